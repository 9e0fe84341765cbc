// vn modify --sync cut short: killed after its journal, killed once the
// server took its patchset, its UpdateChangeset reply lost on the way, or
// the restack that moves its tree onto the new base refused.
// The command it is run again as, the one its failure leaves the user with,
// finishes the run: one patchset on the new base with the workspace's
// edits, the workspace moved onto that base, and nothing left owed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ModifySyncJournalTest : public WorkspaceFixture {
 protected:
  std::string Head() const {
    auto h = server_->Control("head");
    EXPECT_TRUE(h);
    return h ? (*h).value("commit_id", "") : "";
  }
};

TEST_F(ModifySyncJournalTest, TheRerunFinishesTheRunOnce) {
  struct Case {
    std::string name;
    std::string fail_after;  // VN_TEST_FAIL_AFTER of the first run
    json fault;              // the server's fault plan for the first run
  };
  const Case cases[] = {
      {"killed after the journal", "kill:modify_sync_journal"},
      {"killed after the upload", "kill:modify_sync_uploaded"},
      {"UpdateChangeset reply lost",
       "",
       {{"method", "UpdateChangeset"}, {"lose_reply", true}}},
      // After the commit of the new base: a plain modify's restack carried
      // the changeset back onto the tree's old base in a third patchset.
      {"Restack refused",
       "",
       {{"method", "Restack"}, {"code", "Unavailable"}, {"message", "down"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "ws" + std::to_string(n);
    const std::string file = "/acme/web/a" + std::to_string(n) + ".txt";
    ++n;
    ASSERT_NO_FATAL_FAILURE(Land({{file, "a1\n"}}));
    ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", dir})));
    const fs::path web = box_.work() / dir / "acme/web";
    box_.WriteFile(web / fs::path(file).filename(), "a2\n");
    RunResult made = box_.Vn({"create", "-m", "a", "--json"}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(made)) << Describe(made);
    const std::string id = OutputJSON(made)["changeset_id"];
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/other" + dir, "other\n"}}));
    const std::string head = Head();
    box_.WriteFile(web / fs::path(file).filename(), "a3\n");

    if (!c.fault.is_null()) {
      ASSERT_TRUE(server_->Control("fault", c.fault));
    }
    RunResult cut =
        box_.Vn({"modify", "--sync"},
                {.cwd = dir, .env = {{"VN_TEST_FAIL_AFTER", c.fail_after}}});
    ASSERT_FALSE(Succeeded(cut)) << Describe(cut);
    ASSERT_TRUE(server_->Control("clear-faults"));

    RunResult again = box_.Vn({"modify", "--sync"}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(again)) << Describe(again);

    auto cs = server_->Control("changeset", {{"id", id}});
    ASSERT_TRUE(cs);
    ASSERT_EQ((*cs)["patchsets"].size(), 2u) << cs->dump();
    const json ps = (*cs)["patchsets"].back();
    EXPECT_EQ(ps["base_commit_id"], head);
    ASSERT_EQ(ps["file_edits"].size(), 1u) << ps.dump();
    EXPECT_EQ(ps["file_edits"][0]["path"], file);
    const json st =
        json::parse(box_.ReadFile(box_.work() / dir / ".vn/state.json"));
    EXPECT_EQ(st["base_commit_id"], head);
    EXPECT_EQ(st["current_patchset_id"], (*cs)["current_patchset_id"]);
    EXPECT_EQ(box_.ReadFile(web / fs::path(file).filename()), "a3\n");
    EXPECT_EQ(box_.ReadFile(web / ("other" + dir)), "other\n");
    EXPECT_FALSE(fs::exists(box_.work() / dir / ".vn/sync-journal.json"));
  }
}

// The rerun that finishes a sync cut short says what the sync would have
// said: synced from the old base to the new one, with neither left blank,
// for a sync outside a tree and one that moves a tree.
TEST_F(ModifySyncJournalTest, TheRerunOfACutSyncNamesBothBases) {
  auto short_commit = [](std::string id) {
    if (id.starts_with("sha256:")) id = id.substr(7);
    return id.substr(0, 12);
  };
  for (const bool in_tree : {false, true}) {
    SCOPED_TRACE(in_tree ? "in a tree" : "outside a tree");
    const std::string dir = in_tree ? "tree" : "plain";
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/" + dir + ".txt", "1\n"}}));
    const std::string old_base = Head();
    ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", dir})));
    if (in_tree) {
      box_.WriteFile(box_.work() / dir / "acme/web/mine.txt", "mine\n");
      ASSERT_TRUE(Succeeded(box_.Vn({"create", "-m", "mine"}, {.cwd = dir})));
    }
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/" + dir + ".txt", "2\n"}}));
    const std::string head = Head();

    RunResult cut =
        box_.Vn({"sync"},
                {.cwd = dir, .env = {{"VN_TEST_FAIL_AFTER", "kill:checkout"}}});
    ASSERT_EQ(cut.exit_code, 128 + 9) << Describe(cut);
    ASSERT_TRUE(fs::exists(box_.work() / dir / ".vn/sync-journal.json"));

    RunResult again = box_.Vn({"sync"}, {.cwd = dir});
    ASSERT_TRUE(Succeeded(again)) << Describe(again);
    EXPECT_THAT(
        again.out,
        ::testing::StartsWith("synced acme:web from " + short_commit(old_base) +
                              " to " + short_commit(head) + "\n"));
    EXPECT_FALSE(fs::exists(box_.work() / dir / ".vn/sync-journal.json"));
  }
}

}  // namespace
}  // namespace vn::e2e
