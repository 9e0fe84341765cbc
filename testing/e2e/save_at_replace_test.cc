// A save an editor makes (a new file renamed over the old one) while vn sync
// replaces that file: whatever the moment, the save stays in the file or,
// left out of it, in the sync backup, never replaced unseen. vn's main
// thread, which writes the checkout, is stopped after its nth call of one
// system call on the file's folder (the calls name the file relative to a
// descriptor of the folder), the save made then. The calls are the ones the
// replacement makes: the look at the file, the look at the new copy beside
// it, the exchange of the two, the look at what came out and the removal of
// the old copy, and the closing of the folder after each.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;

class SaveAtReplaceTest
    : public WorkspaceFixture,
      public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(SaveAtReplaceTest, TheSaveIsKeptOrBackedUp) {
  const auto& [syscall, nth] = GetParam();
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", "one\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", "one\nremote\n"}}));
  const fs::path file = box_.work() / "ws/acme/web/f.txt";
  const std::string save = "saved by an editor\n";
  bool held = false;
  RunResult r = box_.VnHeldAt(
      {"sync"}, syscall, nth,
      [&] {
        box_.WriteFile(box_.work() / "ws/acme/web/.f.txt.swp", save);
        fs::rename(box_.work() / "ws/acme/web/.f.txt.swp", file);
      },
      &held, {.cwd = "ws"},
      {.on_path = file.parent_path(), .main_thread = true});
  ASSERT_TRUE(held) << "vn made no call " << syscall << " #" << nth
                    << " on the file's folder" << Describe(r);
  // The sync may end in a conflict over the save; the file is what counts.
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1 || r.exit_code == 3)
      << Describe(r);
  if (box_.ReadFile(file).find(save) != std::string::npos) return;
  bool copied = false;
  const fs::path backups = box_.work() / "ws/.vn/sync-backup";
  if (fs::exists(backups)) {
    for (const auto& e : fs::directory_iterator(backups)) {
      const fs::path copy = e.path() / "acme/web/f.txt";
      if (fs::exists(copy) && box_.ReadFile(copy) == save) copied = true;
    }
  }
  EXPECT_TRUE(copied) << "the save was replaced: the file holds "
                      << box_.ReadFile(file) << Describe(r);
  EXPECT_NE((r.out + r.err).find("acme/web/f.txt"), std::string::npos)
      << Describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCallOnTheFile, SaveAtReplaceTest,
    ::testing::Values(std::tuple{"newfstatat", 1}, std::tuple{"newfstatat", 2},
                      std::tuple{"newfstatat", 3}, std::tuple{"close", 1},
                      std::tuple{"close", 2}, std::tuple{"close", 3},
                      std::tuple{"close", 4}, std::tuple{"close", 5},
                      std::tuple{"renameat2", 1}, std::tuple{"unlinkat", 1}),
    [](const ::testing::TestParamInfo<std::tuple<const char*, int>>& info) {
      return std::string(std::get<0>(info.param)) + "_" +
             std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace vn::e2e
