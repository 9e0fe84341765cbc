/*
 * Talks to a running bridge over HTTP as a job's script would, with a fake server standing behind
 * it. The fixture takes a run token from that server and gives it to the bridge, so a test sends
 * requests that carry only the job secret and then asks the server which run calls arrived and
 * with what body. Faults are ordered through the same control channel by path, status and, where
 * given, number of times. The fixture is built anew for each test, so recorded calls and pending
 * faults do not carry over.
 */
#include "cli/internal/runnerops/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/fakeserver/fake_server.h"

namespace vn::runnerops {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Members are destroyed in reverse order of declaration. The bridge holds plain pointers to
// client_ and to the masker inside masker_, so bridge_ has to stay the last member to go first.
class JobBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = fakeserver::FakeServer::Start();
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    auto run = server_->Control("runner-job", {{"account", "acme"}});
    ASSERT_TRUE(run);
    token_ = (*run)["run_token"];
    // The run token is itself a masked value, yet the tests expect it unmasked as "runToken" in
    // the recorded calls. Masking must therefore leave the field the bridge adds alone.
    masker_ = secretmask::New(std::vector<std::string>{"hunter22", token_});
    BridgeOptions o;
    o.client = &client_;
    o.base_url = server_->http_base();
    o.run_token = token_;
    o.masker = &*masker_;
    o.secret = "s3cr3t-job";
    // Five waits allow six attempts, the first and one after each wait. The fault counts in the
    // tests rely on that number, while 1 ms keeps the retries quick.
    o.run_call_waits = {milliseconds(1), milliseconds(1), milliseconds(1),
                        milliseconds(1), milliseconds(1)};
    o.forward_waits = o.run_call_waits;
    auto b = RunnerBridge::Start(o);
    ASSERT_TRUE(b) << b.error().Text();
    bridge_ = std::move(*b);
  }

  // Sends the path exactly as given and adds no secret, so refusals can be tested as well. A
  // transport failure is recorded as a failed expectation and yields a default response, which
  // lets the caller go on reading fields.
  httpclient::Response Send(std::string method, std::string path,
                            std::string body = "",
                            httpclient::Headers headers = {}) {
    httpclient::Request r;
    r.method = std::move(method);
    r.url = bridge_->Address() + path;
    r.body = std::move(body);
    r.headers = std::move(headers);
    if (!r.body.empty())
      r.headers.emplace_back("Content-Type", "application/json");
    auto resp = client_.Do(Context::Background(), r, 1 << 20);
    EXPECT_TRUE(resp) << resp.error().Text();
    return resp ? *resp : httpclient::Response{};
  }
  // Through the address the job is given.
  httpclient::Response Job(std::string method, std::string path,
                           std::string body = "") {
    return Send(std::move(method), "/s3cr3t-job" + path, std::move(body));
  }

  // Gives the recorded calls of the run made in SetUp, which is the only one these tests create,
  // hence index 0.
  json Calls() {
    auto runs = server_->Control("runner-jobs", json::object());
    EXPECT_TRUE(runs);
    return (*runs)["runs"][0]["calls"];
  }

  httpclient::Client client_{httpclient::Client::Options{
      .timeout = std::chrono::seconds(30),
      .wording = httpclient::Client::Wording::kPlain}};
  std::unique_ptr<fakeserver::FakeServer> server_;
  std::string token_;
  std::optional<secretmask::Masker> masker_;
  std::unique_ptr<RunnerBridge> bridge_;
};

TEST_F(JobBridgeTest, RefusesRequestsWithoutTheJobSecret) {
  EXPECT_EQ(bridge_->URL(), bridge_->Address() + "/s3cr3t-job");
  EXPECT_THAT(bridge_->Address(), ::testing::StartsWith("http://127.0.0.1:"));
  // No secret, one character short, one too long, a cache path without it, and the wrong letter
  // case: the first segment must match whole and exactly.
  for (const char* path :
       {"/vn/state/get", "/s3cr3t-jo/vn/state/get", "/s3cr3t-jobx/vn/state/get",
        "/cache", "/S3CR3T-JOB/vn/state/get"}) {
    httpclient::Response r = Send("POST", path, "{}");
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.body, "job bridge secret required\n");
  }
  httpclient::Response wrong =
      Send("POST", "/vn/state/get", "{}", {{"Authorization", "Bearer nope"}});
  EXPECT_EQ(wrong.status, 401);
  // Has to come before the bearer request below, which succeeds and so adds a call.
  EXPECT_TRUE(Calls().empty()) << "nothing reached the service";
  httpclient::Response bearer = Send("POST", "/vn/state/get", "{}",
                                     {{"Authorization", "Bearer s3cr3t-job"}});
  EXPECT_EQ(bearer.status, 200) << bearer.body;
}

TEST_F(JobBridgeTest, RunOperationsCarryTheJobsToken) {
  // A body of "null" counts as an empty object: the recorded call holds nothing but the token.
  httpclient::Response got = Job("POST", "/vn/state/get", "null");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(got.body), json({{"stateJson", ""}}));
  EXPECT_EQ(Calls()[0]["body"], json({{"runToken", token_}}));

  // A "runToken" sent by the script is replaced by the job's own, and text after the first JSON
  // value is ignored.
  ASSERT_EQ(
      Job("POST", "/vn/state/set",
          R"({"runToken":"someone-else","stateJson":"{\"n\":1}"} trailing)")
          .status,
      200);
  EXPECT_EQ(Calls()[1]["body"]["runToken"], token_);
  EXPECT_EQ(json::parse(Job("POST", "/vn/state/get", "{}").body)["stateJson"],
            "{\"n\":1}");

  httpclient::Response set =
      Job("POST", "/vn/output/set", R"({"key":"k","value":"pw=hunter22"})");
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, R"({"ok":true})") << "an empty reply";
  EXPECT_EQ(Calls().back()["body"]["value"], "pw=***");
  // A value that is not text passes through with its type, here the number 5.
  ASSERT_EQ(Job("POST", "/vn/output/set", R"({"key":"n","value":5})").status,
            200);
  EXPECT_EQ(Calls().back()["body"]["value"], 5);

  // Unlike "null", a body with no bytes at all is invalid JSON. The answer is 400 although the
  // method is GET, so the method is not what gets refused.
  httpclient::Response empty = Job("GET", "/vn/check/create");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, "invalid JSON\n");
  EXPECT_EQ(Job("POST", "/vn/check/create", "[1]").status, 400);
  httpclient::Response unknown = Job("POST", "/vn/whatever", "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "unknown bridge endpoint\n");
  // With nothing after the slash this is no cache request, whereas "/cache" without the slash is
  // forwarded below.
  EXPECT_EQ(Job("GET", "/cache/").status, 404);

  // A run call answered 429 is tried again.
  ASSERT_TRUE(server_->Control(
      "runner-http-fault",
      {{"path", "/vornwell.core.v1.AutomationRunService/CreateCheck"},
       {"status", 429},
       {"times", 2}}));
  // The two faults use up the first two attempts and the third reaches the service.
  httpclient::Response check =
      Job("POST", "/vn/check/create", R"({"name":"lint"})");
  EXPECT_EQ(check.status, 200) << check.body;
  EXPECT_EQ(json::parse(check.body)["name"], "lint");
  // A refusal that is not worth repeating is answered 502 with its text,
  // secrets masked.
  ASSERT_TRUE(server_->Control(
      "runner-http-fault",
      {{"path", "/vornwell.core.v1.AutomationRunService/UpdateCheck"},
       {"status", 400}}));
  httpclient::Response bad = Job("POST", "/vn/check/update", "{}");
  EXPECT_EQ(bad.status, 502);
  EXPECT_EQ(bad.body, "UpdateCheck HTTP 400: injected fault\n");
}

TEST_F(JobBridgeTest, CacheAndArtifactRequestsAreForwarded) {
  httpclient::Response plan = Job("POST", "/cache/plan?x=1", R"({"k":1})");
  ASSERT_EQ(plan.status, 200) << plan.body;
  json echo = json::parse(plan.body);
  EXPECT_EQ(echo["path"], "/automation-cache/plan");
  EXPECT_EQ(echo["query"], "") << "the plan's query is not passed on";
  EXPECT_EQ(echo["body"], R"({"k":1})");
  EXPECT_EQ(echo["content_type"], "application/json");
  EXPECT_EQ(plan.Header("X-Cache-Hit"), "1");
  EXPECT_EQ(plan.Header("X-Other"), "") << "only the listed headers";

  // Artifact requests and a plain "/cache" keep their query, in contrast to the plan above.
  json art = json::parse(Job("GET", "/artifacts/a/b.txt?y=2").body);
  EXPECT_EQ(art["path"], "/automation-artifacts/a/b.txt");
  EXPECT_EQ(art["query"], "y=2");
  EXPECT_EQ(json::parse(Job("GET", "/cache?key=v").body)["query"], "key=v");

  // Six faults match the six attempts exactly: the bridge gives up with its own 502, and no fault
  // is left over to disturb the next request.
  ASSERT_TRUE(server_->Control(
      "runner-http-fault",
      {{"path", "/automation-cache"}, {"status", 503}, {"times", 6}}));
  httpclient::Response down = Job("GET", "/cache");
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(down.body, "upstream unavailable\n");
  ASSERT_TRUE(server_->Control(
      "runner-http-fault",
      {{"path", "/automation-cache"}, {"status", 500}, {"times", 1}}));
  // The single fault is spent on the first attempt, so a retry would have brought a different
  // status. Seeing 500 shows there was none.
  EXPECT_EQ(Job("GET", "/cache").status, 500) << "passed back at once";
  ASSERT_TRUE(server_->Control(
      "runner-http-fault",
      {{"path", "/automation-artifacts"}, {"status", 429}, {"times", 1}}));
  // A run call repeats on 429, but a forwarded request hands it back to the script.
  EXPECT_EQ(Job("GET", "/artifacts").status, 429);

  bridge_->Close();
  httpclient::Request r;
  // Address() is read after Close(), so it must still give the old port on a closed bridge.
  r.url = bridge_->Address() + "/s3cr3t-job/cache";
  EXPECT_FALSE(client_.Do(Context::Background(), r, 1024))
      << "a closed bridge answers nothing";
}

}  // namespace
}  // namespace vn::runnerops
