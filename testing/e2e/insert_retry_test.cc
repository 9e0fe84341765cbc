// vn insert cut short, on the tree a -> b -> c -> d of the stack fixture with
// the workspace on b: killed after each of its steps, with the answer of one
// of its server calls lost after the server did the work, or killed once it
// was done, before it reported. Run again, as the user would, it finishes
// the insert once: one new changeset x below a with one patchset holding the
// workspace's edit, b moved onto x exactly once, the workspace on x, and no
// journal left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "testing/e2e/stack_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct CutInsert {
  std::string name;
  std::string fail_after;  // VN_TEST_FAIL_AFTER of the first run
  std::string lost_reply;  // the method whose answer is lost
  // The user edits another file after the cut and before the rerun.
  bool edit_after = false;
};
void PrintTo(const CutInsert& c, std::ostream* os) { *os << c.name; }

class InsertRetryTest : public StackFixture,
                        public ::testing::WithParamInterface<CutInsert> {};

TEST_P(InsertRetryTest, TheRerunFinishesTheInsertOnce) {
  const CutInsert& c = GetParam();
  ASSERT_TRUE(Succeeded(Vn({"switch", ids_["b"]})));
  Write("x.txt", "x\n");
  if (!c.lost_reply.empty()) {
    ASSERT_TRUE(server_->Control(
        "fault", {{"method", c.lost_reply}, {"lose_reply", true}}));
  }
  RunResult cut =
      box_.Vn({"insert", "--base", ids_["a"], "-m", "insert x"},
              {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", c.fail_after}}});
  ASSERT_FALSE(Succeeded(cut)) << Describe(cut);
  if (c.edit_after) Write("y.txt", "y\n");

  RunResult again = Vn({"insert", "--base", ids_["a"], "-m", "insert x"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);

  // One new changeset, x, between a and b.
  RunResult deps = Vn({"deps", "--json"});
  ASSERT_TRUE(Succeeded(deps)) << Describe(deps);
  std::map<std::string, std::string> letter;
  for (const auto& [k, v] : ids_) letter[v] = k;
  std::string x;
  json shape = json::array();
  const json listed = OutputJSON(deps);
  for (const auto& e : listed["changesets"]) {
    const std::string id = e["changeset_id"];
    if (!letter.contains(id)) {
      EXPECT_TRUE(x.empty()) << "a second new changeset: " << deps.out;
      x = id;
    }
    shape.push_back(
        json::array({letter.contains(id) ? letter[id] : "x", e["depth"]}));
  }
  ASSERT_FALSE(x.empty()) << deps.out;
  EXPECT_EQ(shape, json::array({json::array({"a", 0}), json::array({"x", 1}),
                                json::array({"b", 2}), json::array({"c", 3}),
                                json::array({"d", 4})}))
      << deps.out;
  const json cs = Changeset(x);
  EXPECT_EQ(cs["title"], "insert x");
  ASSERT_EQ(cs["patchsets"].size(), 1u) << cs.dump();
  // An insert takes the workspace as it stands over the base: b's file
  // and the new one, as an uninterrupted insert does.
  std::vector<std::string> paths;
  for (const auto& e : cs["patchsets"][0]["file_edits"])
    paths.push_back(e["path"]);
  EXPECT_THAT(paths, ::testing::UnorderedElementsAre("/acme/web/b.txt",
                                                     "/acme/web/x.txt"))
      << cs.dump();
  // An edit made after the cut stays in the checkout, uncaptured.
  if (c.edit_after) {
    EXPECT_EQ(Read("y.txt"), "y\n");
  }
  EXPECT_EQ(State()["current_changeset_id"], x);
  EXPECT_EQ(State()["current_patchset_id"], cs["current_patchset_id"]);
  EXPECT_EQ(Read("x.txt"), "x\n");
  EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/insert-journal.json"));
  RunResult st = Vn({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, InsertRetryTest,
    ::testing::Values(
        CutInsert{"KilledAfterTheEntry", "kill:insert_added", ""},
        CutInsert{"KilledAfterThePatchset", "kill:insert_uploaded", ""},
        CutInsert{"KilledAfterTheReparent", "kill:insert_reparented", ""},
        // Its work done, before it said so: the rerun made a second x
        // below a, holding x's edits again.
        CutInsert{"KilledAsItReports", "kill:insert_done", ""},
        // The same with a file edited before the rerun: the workspace no
        // longer held x's edits alone, so the rerun took it for a new
        // insert and made a second x.
        CutInsert{"KilledAsItReportsThenEdited", "kill:insert_done", "", true},
        CutInsert{"EntryAnswerLost", "", "AddStackEntry"},
        CutInsert{"PatchsetAnswerLost", "", "UpdateChangeset"},
        CutInsert{"ReparentAnswerLost", "", "ReparentStackEntry"},
        CutInsert{"RestackAnswerLost", "", "Restack"}),
    [](const ::testing::TestParamInfo<CutInsert>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace vn::e2e
