// Paths a server lists that no file can have: a NUL byte ends a path at the
// system's calls, so "a\0b" would name "a" and "sub/x/.vn\0" would plant a
// .vn folder. vn init and vn sync leave the path out, name it escaped and
// write the rest; the file the path would name is left as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

class ServerPathsTest : public WorkspaceFixture {};

TEST_F(ServerPathsTest, SyncLeavesOutAListedPathWithANulByte) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a", "mine\n"}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);

  ASSERT_NO_FATAL_FAILURE(
      Land({{std::string("/acme/web/a\0b", 13), "evil\n"}}));
  RunResult r = InWs({"sync"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("a\\x00b")) << Describe(r);
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/a"), "mine\n");
}

TEST_F(ServerPathsTest, CheckoutPlantsNoMetadataThroughALinkWithANulByte) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/sub/x/keep", "k\n"},
            {std::string("/acme/web/sub/x/.vn\0", 20),
             {{"symlink", "../../.."}, {"mode", 0120000}}}}));
  RunResult r = box_.Vn({"init", "acme/web", "ws"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr(".vn\\x00")) << Describe(r);
  EXPECT_FALSE(
      fs::exists(fs::symlink_status(box_.work() / "ws/acme/web/sub/x/.vn")));
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/sub/x/keep"), "k\n");
}

}  // namespace
}  // namespace vn::e2e
