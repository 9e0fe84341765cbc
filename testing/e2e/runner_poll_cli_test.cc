// `vn runner poll` end to end: the real vn claims a job from the test server
// over HTTP, runs it on the host and finishes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/e2e/admin_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

TEST_F(AdminCliTest, RunnerPollClaimsRunsAndFinishesOneJob) {
  auto queued = server_->Control(
      "runner-job",
      {{"account", "acme"},
       {"automation_id", "web/deploy"},
       {"folder", "/acme/web"},
       {"secrets", {{"DEPLOY_KEY", "k-123456"}}},
       {"script",
        "echo deploying $VORNWELL_AUTOMATION_ID with $DEPLOY_KEY; "
        "curl -s -X POST -d '{\"key\":\"url\",\"value\":\"x\"}' "
        "\"$VORNWELL_BRIDGE_URL/vn/output/set\""}});
  ASSERT_TRUE(queued) << queued.error().Text();
  // The test server serves HTTP on a port of its own.
  const std::string base = server_->http_base() + "/";
  RunResult r = alice_.Vn({"runner", "poll", "--account", " acme ", "--once",
                           "--server-url", base});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("runner listening for acme against http://"));
  EXPECT_THAT(r.err, HasSubstr("running web/deploy ("));
  auto runs = server_->Control("runner-jobs");
  ASSERT_TRUE(runs);
  const json& run = (*runs)["runs"][0];
  EXPECT_EQ(run["finish"]["outcome"], "succeeded") << run.dump(2);
  EXPECT_EQ(run["logs"][0]["text"], "deploying web/deploy with ***");
  EXPECT_EQ(run["outputs"]["url"], "x");

  // Nothing queued: once mode ends at once; --quiet says nothing.
  RunResult idle = alice_.Vn({"runner", "poll", "--account", "acme", "--once",
                              "--quiet", "--server-url", base});
  EXPECT_TRUE(Succeeded(idle)) << Describe(idle);
  EXPECT_EQ(idle.err, "");

  RunResult no_account = alice_.Vn({"runner", "poll", "--json"});
  EXPECT_EQ(ErrorCode(no_account), "invalid_args");
  EXPECT_EQ(ErrorJSON(no_account)["message"], "--account is required");
  RunResult extra = alice_.Vn({"runner", "poll", "x", "--json"});
  EXPECT_EQ(ErrorCode(extra), "unexpected_args");
  Sandbox stranger;
  stranger.UseServer(*server_);
  RunResult signed_out =
      stranger.Vn({"runner", "poll", "--account", "acme", "--json"});
  EXPECT_EQ(ErrorCode(signed_out), "not_logged_in");
  // Hidden from the listing, yet it runs when named.
  EXPECT_THAT(alice_.Vn({"runner", "--help"}).out,
              ::testing::Not(HasSubstr("poll")));
}

}  // namespace
}  // namespace vn::e2e
