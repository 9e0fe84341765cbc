// A file an editor or an agent saves while vn sync is replacing it: the
// sync looks again right before its rename over the path (or its removal),
// and a file that no longer holds what the scan read is never replaced. It
// is copied to the sync backup as an uncommitted edit and becomes a conflict
// of the sync, its conflict file holding what was saved as the local side.
// The save is made at a test-only pause of vn sync between its scan and its
// writes, so that the race is met every time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

class SyncRaceTest : public WorkspaceFixture {};

TEST_F(SyncRaceTest, AFileSavedDuringTheSyncIsKeptAndConflicted) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/edited.txt", "v1\n"},
                                {"/acme/web/deleted.txt", "old\n"},
                                {"/acme/web/other.txt", "o1\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/edited.txt", "v2 from main\n"},
                                {"/acme/web/deleted.txt", nullptr},
                                {"/acme/web/other.txt", "o2\n"}}));

  const fs::path web = box_.work() / "ws/acme/web";
  const fs::path journal = box_.work() / "ws/.vn/sync-journal.json";
  RunResult sync;
  std::thread run([&] {
    sync =
        box_.Vn({"sync", "--json"},
                {.cwd = "ws",
                 .env = {{"VN_TEST_FAIL_AFTER", "sleep:2000:sync_planned"}}});
  });
  // The journal is written once the sync has read the workspace and planned
  // its writes; it then pauses before the first of them.
  bool planned = false;
  for (int i = 0; i < 3000 && !planned; ++i) {
    planned = fs::exists(journal);
    if (!planned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (planned) {
    box_.WriteFile(web / "edited.txt", "saved during the sync\n");
    box_.WriteFile(web / "deleted.txt", "kept by the user\n");
  }
  run.join();
  ASSERT_TRUE(planned) << Describe(sync);

  // Conflicts, exit code 3; the untouched file is synced.
  EXPECT_TRUE(ExitedWith(sync, 3)) << Describe(sync);
  EXPECT_EQ(box_.ReadFile(web / "other.txt"), "o2\n");
  const json out = json::parse(sync.out, nullptr, false);
  EXPECT_EQ(out["conflict_paths"],
            json({"/acme/web/deleted.txt", "/acme/web/edited.txt"}))
      << sync.out;

  // Both saves are in the backup and in the conflict files.
  const fs::path backup = box_.work() / "ws" / out.value("backup_dir", "-");
  EXPECT_EQ(box_.ReadFile(backup / "acme/web/edited.txt"),
            "saved during the sync\n");
  EXPECT_EQ(box_.ReadFile(backup / "acme/web/deleted.txt"),
            "kept by the user\n");
  const std::string edited = box_.ReadFile(web / "edited.txt");
  EXPECT_THAT(edited, HasSubstr("<<<<<<< vornwell local\nsaved during the "
                                "sync\n"));
  EXPECT_THAT(edited, HasSubstr("=======\nv2 from main\n>>>>>>> vornwell "
                                "remote\n"));
  EXPECT_THAT(box_.ReadFile(web / "deleted.txt"),
              HasSubstr("kept by the user\n"));

  // vn status names both as conflicts.
  RunResult st = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_EQ(OutputJSON(st)["conflict_paths"],
            json({"/acme/web/deleted.txt", "/acme/web/edited.txt"}))
      << st.out;
}

// The same save while vn modify --sync writes the checkout, at its pause
// between the journal and the upload: reported as vn sync reports it, in the
// exit code and the conflict record, with the save as the local side.
TEST_F(SyncRaceTest, AFileSavedDuringModifySyncIsKeptAndConflicted) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/edited.txt", "v1\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  const fs::path web = box_.work() / "ws/acme/web";
  box_.WriteFile(web / "mine.txt", "mine\n");
  ASSERT_TRUE(Succeeded(InWs({"create", "-m", "mine"})));
  box_.WriteFile(web / "mine.txt", "mine, more\n");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/edited.txt", "v2 from main\n"}}));

  const fs::path journal = box_.work() / "ws/.vn/sync-journal.json";
  RunResult modify;
  std::thread run([&] {
    modify = box_.Vn(
        {"modify", "--sync", "--json"},
        {.cwd = "ws",
         .env = {{"VN_TEST_FAIL_AFTER", "sleep:2000:modify_sync_journal"}}});
  });
  bool planned = false;
  for (int i = 0; i < 3000 && !planned; ++i) {
    planned = fs::exists(journal);
    if (!planned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (planned) box_.WriteFile(web / "edited.txt", "saved during the sync\n");
  run.join();
  ASSERT_TRUE(planned) << Describe(modify);

  EXPECT_TRUE(ExitedWith(modify, 3)) << Describe(modify);
  EXPECT_THAT(box_.ReadFile(web / "edited.txt"),
              HasSubstr("<<<<<<< vornwell local\nsaved during the sync\n"));
  RunResult st = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_EQ(OutputJSON(st)["conflict_paths"], json({"/acme/web/edited.txt"}))
      << st.out;
}

}  // namespace
}  // namespace vn::e2e
