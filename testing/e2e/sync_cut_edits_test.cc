// An edit made after a vn sync (or vn modify --sync) was cut short, at a
// path the run was going to write: the run's journal owes a write there, but
// the path holds neither what the run read nor what it would write. The
// rerun that finishes the run takes it as the user's edit, as a running sync
// takes a local edit: merged with the new base's change where the two meet
// cleanly, else a conflict whose file holds both sides; it is copied to the
// sync backup and named, and never replaced by the new base's file.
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
using ::testing::HasSubstr;
using ::testing::Not;

class SyncCutEditsTest : public WorkspaceFixture {
 protected:
  fs::path Ws(const std::string& rel) const {
    return box_.work() / "ws/acme/web" / rel;
  }
  std::string Read(const std::string& rel) const {
    return box_.ReadFile(Ws(rel));
  }
  bool Executable(const std::string& rel) const {
    return (fs::status(Ws(rel)).permissions() & fs::perms::owner_exec) !=
           fs::perms::none;
  }
  // The base the checkout was made at, then a main line that changes each
  // file at its top and adds one.
  void LandTwoCommits() {
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/merged.txt", "m1\nm2\nm3\n"},
                                  {"/acme/web/clash.txt", "c1\n"},
                                  {"/acme/web/gone.txt", "g1\n"},
                                  {"/acme/web/exec.txt", "x1\n"},
                                  {"/acme/web/other.txt", "o1\n"}}));
    ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/merged.txt", "main\nm2\nm3\n"},
                                  {"/acme/web/clash.txt", "c1 from main\n"},
                                  {"/acme/web/gone.txt", "g1 from main\n"},
                                  {"/acme/web/exec.txt", "x1 from main\n"},
                                  {"/acme/web/other.txt", "o1 from main\n"},
                                  {"/acme/web/added.txt", "added by main\n"}}));
  }
  // The user's edits of every kind at paths the sync was going to write:
  // one that merges, one that clashes, a deletion, a mode change and a
  // file at the path the main line adds.
  void EditAfterTheCut() const {
    box_.WriteFile(Ws("merged.txt"), "m1\nm2\nm3 mine\n");
    box_.WriteFile(Ws("clash.txt"), "c1 mine\n");
    fs::remove(Ws("gone.txt"));
    fs::permissions(Ws("exec.txt"), fs::perms::owner_exec,
                    fs::perm_options::add);
    box_.WriteFile(Ws("added.txt"), "added by me\n");
  }
  // What the rerun leaves of the edits: each kept, merged or in a conflict,
  // a copy in the backup, each named.
  void ExpectEditsKept(const RunResult& rerun) const {
    EXPECT_EQ(Read("merged.txt"), "main\nm2\nm3 mine\n");
    EXPECT_THAT(Read("clash.txt"), HasSubstr("c1 mine\n"));
    EXPECT_THAT(Read("clash.txt"), HasSubstr("c1 from main\n"));
    EXPECT_THAT(Read("clash.txt"), HasSubstr("<<<<<<<"));
    EXPECT_THAT(Read("added.txt"), HasSubstr("added by me\n"));
    EXPECT_THAT(Read("added.txt"), HasSubstr("added by main\n"));
    // A change of mode against a change of content is a conflict of the
    // sync too; its file keeps the mode.
    EXPECT_TRUE(Executable("exec.txt"));
    EXPECT_THAT(Read("exec.txt"), HasSubstr("x1 from main\n"));
    EXPECT_THAT(Read("exec.txt"), HasSubstr("<<<<<<<"));
    EXPECT_NE(fs::exists(Ws("gone.txt")) ? Read("gone.txt") : "",
              "g1 from main\n");
    EXPECT_EQ(Read("other.txt"), "o1 from main\n");
    for (const char* name :
         {"merged.txt", "clash.txt", "gone.txt", "exec.txt", "added.txt"}) {
      EXPECT_THAT(rerun.err, HasSubstr(std::string("/acme/web/") + name +
                                       " was edited after the sync was cut "
                                       "short"));
    }
    const fs::path backups = box_.work() / "ws/.vn/sync-backup";
    std::string backed;
    for (const auto& e : fs::directory_iterator(backups)) {
      if (fs::exists(e.path() / "acme/web/clash.txt"))
        backed = box_.ReadFile(e.path() / "acme/web/clash.txt");
    }
    EXPECT_EQ(backed, "c1 mine\n");
    RunResult st = InWs({"status", "--json"});
    const json out = json::parse(st.out, nullptr, false);
    EXPECT_THAT(out.dump(), HasSubstr("/acme/web/clash.txt")) << st.out;
    EXPECT_THAT(out.dump(), Not(HasSubstr("sync-journal")));
    EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/sync-journal.json"));
  }
};

// The point a first vn sync is killed at: before its first write (the
// journal owes every write), or after its last (each path holds what the
// run wrote, edited since).
class SyncCutAtTest : public SyncCutEditsTest,
                      public ::testing::WithParamInterface<const char*> {};

TEST_P(SyncCutAtTest, TheRerunKeepsTheEditsMadeSince) {
  ASSERT_NO_FATAL_FAILURE(LandTwoCommits());
  RunResult cut = box_.Vn(
      {"sync"}, {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", GetParam()}}});
  ASSERT_EQ(cut.exit_code, 128 + 9) << Describe(cut);
  ASSERT_TRUE(fs::exists(box_.work() / "ws/.vn/sync-journal.json"));
  EditAfterTheCut();

  RunResult rerun = InWs({"sync"});
  EXPECT_TRUE(ExitedWith(rerun, 3)) << Describe(rerun);
  ExpectEditsKept(rerun);
}

INSTANTIATE_TEST_SUITE_P(Stages, SyncCutAtTest,
                         ::testing::Values("kill:sync_planned",
                                           "kill:checkout"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param).substr(5);
                         });

TEST_F(SyncCutEditsTest, TheRerunOfACutModifySyncKeepsTheEditsMadeSince) {
  ASSERT_NO_FATAL_FAILURE(LandTwoCommits());
  box_.WriteFile(Ws("mine.txt"), "mine\n");
  ASSERT_TRUE(Succeeded(InWs({"create", "-m", "mine"})));
  box_.WriteFile(Ws("mine.txt"), "mine, modified\n");
  RunResult cut =
      box_.Vn({"modify", "--sync"},
              {.cwd = "ws",
               .env = {{"VN_TEST_FAIL_AFTER", "kill:modify_sync_uploaded"}}});
  ASSERT_EQ(cut.exit_code, 128 + 9) << Describe(cut);
  EditAfterTheCut();

  RunResult rerun = InWs({"modify", "--sync"});
  EXPECT_TRUE(ExitedWith(rerun, 3)) << Describe(rerun);
  ExpectEditsKept(rerun);
  EXPECT_EQ(Read("mine.txt"), "mine, modified\n");
}

// A workspace on a changeset: the sync restacks the tree onto the main
// line and writes the tree's new state, one file after the other. Killed
// after the first, with the second edited since: the rerun merges the edit
// with what the tree's state brings there.
TEST_F(SyncCutEditsTest, TheRerunOfACutTreeSyncKeepsTheEditsMadeSince) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/first.txt", "f1\n"},
                                {"/acme/web/second.txt", "s1\ns2\ns3\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  box_.WriteFile(Ws("mine.txt"), "mine\n");
  ASSERT_TRUE(Succeeded(InWs({"create", "-m", "mine"})));
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/first.txt", "f1 from main\n"},
                                {"/acme/web/second.txt", "main\ns2\ns3\n"}}));
  RunResult cut = box_.Vn(
      {"sync"},
      {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", "kill:snapshot_file"}}});
  ASSERT_EQ(cut.exit_code, 128 + 9) << Describe(cut);
  ASSERT_EQ(Read("first.txt"), "f1 from main\n");
  ASSERT_EQ(Read("second.txt"), "s1\ns2\ns3\n");
  box_.WriteFile(Ws("second.txt"), "s1\ns2\ns3 mine\n");

  RunResult rerun = InWs({"sync"});
  EXPECT_TRUE(Succeeded(rerun)) << Describe(rerun);
  EXPECT_EQ(Read("second.txt"), "main\ns2\ns3 mine\n");
  EXPECT_THAT(rerun.err, HasSubstr("/acme/web/second.txt was edited after "
                                   "the sync was cut short"));
  EXPECT_EQ(Read("mine.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/sync-journal.json"));
}

}  // namespace
}  // namespace vn::e2e
