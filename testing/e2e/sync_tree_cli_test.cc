// `vn sync` of a workspace on a dependency tree, end to end: a tree that
// need not move is left alone, a moved main line restacks the tree and
// writes the checkout, and a tree update cut short is finished by the next
// sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/stack_fixture.h"
#include "testing/e2e/sync_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;

// A workspace on a dependency tree: the working side is the tree's state, so
// an edit the active changeset does not hold stops the sync, and a tree that
// need not move is neither restacked nor written.
TEST_F(SyncTest, ADependencyTreeThatNeedNotMoveIsLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", "a\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  json state = VnFile("ws", "state.json");
  json stack_req = {
      {"authoring_slice", {{"account", "acme"}, {"slice", "web"}}},
      {"target_ref", "refs/global/main"},
      {"base_commit_id", state["base_commit_id"]},
      {"title", "tree"}};
  RunResult stack = box_.Vn({"rpc", "call", "ChangesetStackService/CreateStack",
                             stack_req.dump(), "--json"},
                            {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(stack)) << Describe(stack);
  const std::string stack_id = OutputJSON(stack)["id"];
  RunResult entry = box_.Vn(
      {"rpc", "call", "ChangesetStackService/AddStackEntry",
       json({{"stack_id", stack_id}, {"title", "root"}}).dump(), "--json"},
      {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(entry)) << Describe(entry);
  state["active_stack_id"] = stack_id;
  state["current_changeset_id"] = OutputJSON(entry)["id"];
  box_.WriteFile(box_.work() / "ws/.vn/state.json", state.dump());

  Write("ws", "f.txt", "uncaptured\n");
  RunResult refused = Sync("ws", {"--json"});
  EXPECT_TRUE(ExitedWith(refused, 1)) << Describe(refused);
  EXPECT_EQ(ErrorJSON(refused)["code"], "sync_needs_modify");
  EXPECT_EQ(Read("ws", "f.txt"), "uncaptured\n");

  Write("ws", "f.txt", "a\n");
  RunResult same = Sync("ws", {"--json"});
  ASSERT_TRUE(Succeeded(same)) << Describe(same);
  EXPECT_EQ(OutputJSON(same)["status"], "up_to_date");
  EXPECT_GT(server_->CallCount("ChangesetStackService/GetStack"), 0u);
  EXPECT_EQ(server_->CallCount("ChangesetStackService/Restack"), 0u);
  EXPECT_EQ(VnFile("ws", "state.json")["active_stack_id"], stack_id);
}

// A workspace on a tree of four changesets (A to D, each on the one before;
// the workspace on D) whose main line moves.
class SyncTreeTest : public StackFixture {
 protected:
  void Land(const json& files) const {
    auto r = server_->Control("commit", {{"files", files}});
    ASSERT_TRUE(r) << r.error().Text();
  }
  std::string Head() const {
    auto r = server_->Control("head");
    EXPECT_TRUE(r) << r.error().Text();
    return r ? (*r)["commit_id"].get<std::string>() : "";
  }
  size_t Patchsets(const std::string& name) const {
    return Changeset(ids_.at(name))["patchsets"].size();
  }
  // The checkout shows D over the new main line, and .vn stands on it.
  void ExpectOnD(const std::vector<std::string>& main_files) const {
    std::vector<std::string> want = {"a.txt", "b.txt", "c.txt", "d.txt",
                                     "shared.txt"};
    want.insert(want.end(), main_files.begin(), main_files.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Files(), want);
    EXPECT_EQ(Read("shared.txt"), "one\nC\nthree\n");
    EXPECT_EQ(State()["base_commit_id"], Head());
    EXPECT_EQ(State()["current_changeset_id"], ids_.at("d"));
    EXPECT_EQ(State()["current_patchset_id"], PatchsetOf("d"));
    EXPECT_FALSE(
        std::filesystem::exists(box_.work() / "ws/.vn/sync-journal.json"));
  }
};

TEST_F(SyncTreeTest, AMovedMainLineRestacksTheTreeAndWritesTheCheckout) {
  const std::string before = PatchsetOf("d");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/main.txt", "m\n"}}));
  RunResult r = Vn({"sync", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json out = OutputJSON(r);
  EXPECT_EQ(out["status"], "synced");
  EXPECT_EQ(out["new_base_commit_id"], Head());
  EXPECT_THAT(out["updated_changesets"].get<std::vector<std::string>>(),
              ::testing::UnorderedElementsAre(ids_["a"], ids_["b"], ids_["c"],
                                              ids_["d"]));
  EXPECT_EQ(Read("main.txt"), "m\n");
  ExpectOnD({"main.txt"});
  EXPECT_NE(PatchsetOf("d"), before);
  json a = Changeset(ids_["a"])["patchsets"].back();
  EXPECT_EQ(a["kind"], "restack");
  EXPECT_EQ(a["base_commit_id"], Head());

  // Nothing new: the tree is left alone.
  RunResult again = Vn({"sync", "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(OutputJSON(again)["status"], "up_to_date");
  EXPECT_EQ(Requests("Restack").size(), 1u);
}

// A tree update cut short after each of its write stages is finished by the
// next sync: each changeset gets one restack patchset, not two, the checkout
// keeps every changeset's edits and gets the main line's new files (one the
// cut run had not yet written among them), and .vn stands on D.
TEST_F(SyncTreeTest, AnInterruptedTreeUpdateIsFinishedByTheNextSync) {
  const std::vector<std::string> stages = {"restack",    "checkout",
                                           "slice.json", "base_snapshot.bin",
                                           "state.json", "conflicts.json"};
  std::vector<std::string> main_files;
  for (const std::string& stage : stages) {
    SCOPED_TRACE(stage);
    const std::string file = "main-" + stage + ".txt";
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/" + file, stage + "\n"}}));
    main_files.push_back(file);
    std::map<std::string, size_t> counts;
    for (const char* name : {"a", "b", "c", "d"})
      counts[name] = Patchsets(name);

    RunOptions fail;
    fail.cwd = "ws";
    fail.env["VN_TEST_FAIL_AFTER"] = stage;
    RunResult cut = box_.Vn({"sync"}, fail);
    EXPECT_TRUE(ExitedWith(cut, 1)) << Describe(cut);
    EXPECT_THAT(cut.err,
                ::testing::HasSubstr("injected failure after " + stage));
    // As if the run had been cut short before this write.
    if (stage == "checkout") std::filesystem::remove(File(file));

    RunResult next = Vn({"sync", "--json"});
    ASSERT_TRUE(Succeeded(next)) << Describe(next);
    EXPECT_EQ(OutputJSON(next)["status"], "synced");
    EXPECT_EQ(Read(file), stage + "\n");
    ExpectOnD(main_files);
    for (const char* name : {"a", "b", "c", "d"})
      EXPECT_EQ(Patchsets(name), counts[name] + 1) << name;

    RunResult after = Vn({"sync", "--json"});
    ASSERT_TRUE(Succeeded(after)) << Describe(after);
    EXPECT_EQ(OutputJSON(after)["status"], "up_to_date");
  }
}

}  // namespace
}  // namespace vn::e2e
