// The checkpoint commands in a full checkout, end to end: each refuses, and
// its hint names what keeps a full checkout's edits in this build, which
// serves no lazy workspace (vn init --lazy is refused here), and what it
// names works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class CheckpointCliTest : public WorkspaceFixture {};

TEST_F(CheckpointCliTest, InAFullCheckoutTheHintNamesWhatWorks) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  box_.WriteFile(box_.work() / "ws/acme/web/a.txt", "mine\n");

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"checkpoint", "--json"},
           {"checkpoint", "list", "--json"},
           {"rewind", "--json"},
           {"fork", "1", "../copy", "--json"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = InWs(args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    json err = ErrorJSON(r);
    EXPECT_EQ(err.value("code", ""), "checkpoints_unsupported");
    EXPECT_THAT(err.value("message", ""), HasSubstr("full checkout"));
    const std::string hint = err.value("hint", "");
    EXPECT_THAT(hint, HasSubstr("vn create keeps your edits"));
    EXPECT_THAT(hint, Not(HasSubstr("Mount the slice with vn init --lazy")));
  }

  // What the hint names keeps the edits.
  RunResult created = InWs({"create", "-m", "kept", "--json"});
  ASSERT_TRUE(Succeeded(created)) << Describe(created);
  box_.WriteFile(box_.work() / "ws/acme/web/a.txt", "mine, later\n");
  RunResult modified = InWs({"modify"});
  ASSERT_TRUE(Succeeded(modified)) << Describe(modified);
  auto cs = server_->Control("changeset",
                             {{"id", OutputJSON(created)["changeset_id"]}});
  ASSERT_TRUE(cs) << cs.error().Text();
  EXPECT_EQ((*cs)["patchsets"].size(), 2u) << cs->dump();
}

}  // namespace
}  // namespace vn::e2e
