// vn init killed part-way, end to end: the folder it leaves (a .vn with the
// init's marker and without slice.json) is taken over by the next vn init of
// the same slice into it, and refused, with the way out named, to any other.
// The kills are SIGKILLs from the test-only VN_TEST_FAIL_AFTER=kill:<stage>
// hook, so nothing of the run's own clean-up runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class InitTakeoverTest : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        Land({{"/acme/web/a.txt", "a\n"}, {"/acme/web/d/b.txt", "b\n"}}));
  }
  RunResult KilledInit(const std::string& stage) const {
    return box_.Vn({"init", "acme/web", "ws"},
                   {.env = {{"VN_TEST_FAIL_AFTER", "kill:" + stage}}});
  }
};

TEST_F(InitTakeoverTest, KilledInitIsTakenOverByTheSameInit) {
  for (const std::string stage : {"init.json", "init_hydrated"}) {
    SCOPED_TRACE(stage);
    fs::remove_all(box_.work() / "ws");
    RunResult killed = KilledInit(stage);
    ASSERT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
    ASSERT_TRUE(fs::exists(box_.work() / "ws/.vn/init.json"));
    ASSERT_FALSE(fs::exists(box_.work() / "ws/.vn/slice.json"));

    // No other command takes the folder for a workspace.
    RunResult status = InWs({"status"});
    EXPECT_FALSE(Succeeded(status)) << Describe(status);

    RunResult again = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(again)) << Describe(again);
    EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/a.txt"), "a\n");
    EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/d/b.txt"), "b\n");
    EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/init.json"));
    RunResult clean = InWs({"status", "--json"});
    ASSERT_TRUE(Succeeded(clean)) << Describe(clean);
    EXPECT_THAT(clean.out, ::testing::Not(HasSubstr("a.txt"))) << clean.out;
  }
}

TEST_F(InitTakeoverTest, AnotherSliceIsRefusedNamingTheUnfinishedInit) {
  ASSERT_TRUE(
      server_->Control("seed", {{"slices",
                                 {{{"account", "acme"},
                                   {"name", "api"},
                                   {"included_paths", {"/acme/api"}}}}}}));
  RunResult killed = KilledInit("init_hydrated");
  ASSERT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
  RunResult other = box_.Vn({"init", "acme/api", "ws"});
  EXPECT_FALSE(Succeeded(other)) << Describe(other);
  EXPECT_THAT(other.err, HasSubstr("holds an unfinished vn init of acme:web"))
      << other.err;
  EXPECT_THAT(other.err, HasSubstr("Run vn init acme:web there")) << other.err;
  // The folder is left as it was for the init that owns it.
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/a.txt"), "a\n");
  RunResult same = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(same)) << Describe(same);
}

}  // namespace
}  // namespace vn::e2e
