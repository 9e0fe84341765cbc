// `vn modify` and `vn create` over a checkout that still shows the
// changesets below as they stood before the tree changed: a parent's newer
// patchset recorded in another workspace, or a move the server made whose
// answer was lost. Measured against the tree as it is now, the edits would
// carry the older files and undo the tree's change; the command refuses,
// and the road its hint names records the user's edit alone, over the tree
// as it stands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/e2e/stack_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// How the tree changed without the workspace ("parent_newer" or
// "move_lost"), the command that records the edit, what the refusal says
// and whom it names, the parent of the changeset that takes the edit in the
// end, and a file of the tree as it stands.
struct TreeChange {
  std::string change;
  std::string command;
  std::string message;
  std::string named;
  std::string parent;
  std::string kept_file;
  std::string kept;
};
void PrintTo(const TreeChange& c, std::ostream* os) {
  *os << c.change << "_" << c.command;
}

class ModifyTreeTest : public StackFixture,
                       public ::testing::WithParamInterface<TreeChange> {
 protected:
  RunResult VnIn(const std::string& ws, std::vector<std::string> args) const {
    return box_.Vn(args, {.cwd = ws});
  }
  void ChangeTheTree(const std::string& change) {
    if (change == "parent_newer") {
      // Another workspace records C's newer patchset and leaves D alone.
      RunResult r =
          box_.Vn({"init", "acme/web", "ws2", "--changeset", ids_["c"]});
      ASSERT_TRUE(Succeeded(r)) << Describe(r);
      box_.WriteFile(box_.work() / "ws2/acme/web/c.txt", "c2\n");
      r = VnIn("ws2", {"modify", "--no-update-dependents"});
      ASSERT_TRUE(Succeeded(r)) << Describe(r);
    } else {
      // The server moves D onto B; the answer never reaches the workspace.
      ASSERT_TRUE(server_->Control(
          "fault", {{"method", "ReparentStackEntry"}, {"lose_reply", true}}));
      ASSERT_FALSE(Succeeded(Vn({"move", ids_["d"], "--onto", ids_["b"]})));
    }
  }
  std::vector<std::string> Record(const std::string& command) const {
    if (command == "create") return {"create", "-m", "change e"};
    return {command};
  }
};

TEST_P(ModifyTreeTest, EditsOverAnOlderViewOfTheTreeAreRefusedUntilRestacked) {
  const TreeChange& c = GetParam();
  ChangeTheTree(c.change);
  if (HasFatalFailure()) return;
  const std::string before = PatchsetOf("d");
  Write("d.txt", "d edited\n");

  json e = VnError(Record(c.command));
  EXPECT_EQ(e["code"], "patchset_out_of_date");
  EXPECT_THAT(e["message"].get<std::string>(), HasSubstr(c.message));
  // Named by its short id: "cs_" and ten hex digits, less "cs_".
  EXPECT_THAT(e["message"].get<std::string>(),
              HasSubstr(ids_[c.named].substr(3, 10)));
  EXPECT_THAT(e["hint"].get<std::string>(),
              HasSubstr("run vn restack to show the tree as it stands"));
  EXPECT_THAT(e["hint"].get<std::string>(), HasSubstr("run vn " + c.command));
  EXPECT_EQ(PatchsetOf("d"), before) << "nothing recorded";
  EXPECT_EQ(State()["current_changeset_id"], ids_["d"]);
  EXPECT_EQ(Read("d.txt"), "d edited\n");

  // The hint's road: the edit aside and undone, the restack, the edit
  // back, the command records that edit alone over the tree as it stands.
  Write("d.txt", "d\n");
  RunResult r = Vn({"restack"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(Read(c.kept_file), c.kept);
  Write("d.txt", "d edited\n");
  r = Vn(Record(c.command));
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  const json got =
      Changeset(State()["current_changeset_id"].get<std::string>());
  EXPECT_EQ(got["parent_changeset_id"], ids_[c.parent]);
  const json& last = got["patchsets"][got["patchsets"].size() - 1];
  ASSERT_EQ(last["file_edits"].size(), 1u) << last.dump();
  EXPECT_EQ(last["file_edits"][0]["path"], "/acme/web/d.txt");
  EXPECT_EQ(last["base_patchset_id"], PatchsetOf(c.parent));
  EXPECT_EQ(Read(c.kept_file), c.kept);
  EXPECT_EQ(Read("d.txt"), "d edited\n");
}

INSTANTIATE_TEST_SUITE_P(
    TreeChanges, ModifyTreeTest,
    ::testing::Values(
        TreeChange{"parent_newer", "modify",
                   "has a newer patchset (2) than the one this workspace "
                   "shows (1)",
                   "c", "c", "c.txt", "c2\n"},
        TreeChange{"move_lost", "modify", "now stands on changeset", "b", "b",
                   "shared.txt", "one\ntwo\nthree\n"},
        TreeChange{"parent_newer", "create",
                   "shows the changesets below changeset", "d", "d", "c.txt",
                   "c2\n"}),
    [](const auto& info) {
      return info.param.change + "_" + info.param.command;
    });

}  // namespace
}  // namespace vn::e2e
