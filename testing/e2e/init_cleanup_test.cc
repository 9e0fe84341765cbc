// vn init that does not finish, end to end: a lazy init this build refuses
// takes away the folders it made, and a run stopped once it has filled its
// folder (by the test-only VN_TEST_FAIL_AFTER failure right after hydrating,
// the road a Ctrl-C there takes too) empties a folder that was there before
// and leaves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;

class InitCleanupTest : public WorkspaceFixture {};

TEST_F(InitCleanupTest, AnInitThatStopsLeavesNoFolderItMadeAndEmptiesItsOwn) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  RunResult lazy = box_.Vn({"init", "--lazy", "acme/web", "lz/deep"});
  EXPECT_EQ(lazy.exit_code, 1) << Describe(lazy);
  EXPECT_FALSE(fs::exists(box_.work() / "lz")) << Describe(lazy);

  // A folder that was there stays, emptied.
  fs::create_directories(box_.work() / "mine");
  RunResult in_mine =
      box_.Vn({"init", "acme/web", "mine"},
              {.env = {{"VN_TEST_FAIL_AFTER", "init_hydrated"}}});
  EXPECT_EQ(in_mine.exit_code, 1) << Describe(in_mine);
  EXPECT_TRUE(fs::is_empty(box_.work() / "mine")) << Describe(in_mine);
}

}  // namespace
}  // namespace vn::e2e
