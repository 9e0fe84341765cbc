#include "cli/internal/runnerops/poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/internal/checkexec/podman_test_util.h"
#include "platform/env.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/archive_test_util.h"
#include "testing/testutil/testutil.h"

namespace vn::runnerops {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

TEST(ServerHTTPBaseURLTest, MapsServerAddresses) {
  struct Case {
    const char* addr;
    bool insecure;
    const char* want;
  };
  for (const Case& c : {Case{"localhost:8080", false, "http://localhost:8080"},
                        Case{"127.0.0.1:9", false, "http://127.0.0.1:9"},
                        Case{"host:443", false, "https://host"},
                        Case{"host:8443", false, "https://host:8443"},
                        Case{"host", false, "https://host"},
                        Case{" https://host/ ", false, "https://host"},
                        Case{"http://x:1//", false, "http://x:1"},
                        Case{"host:8443", true, "http://host:8443"}}) {
    EXPECT_EQ(ServerHTTPBaseURL(c.addr, c.insecure), c.want) << c.addr;
  }
}

TEST(ClaimedJobTest, KeysAreMatchedWithoutCase) {
  auto job = ParseClaimedJob(
      R"({"RUN_ID":"r1","Script":"true","unknown":1,"timeout_ms":1500,
          "build":{"context":"ctx","Dockerfile":"D","Timeout":2000000000},
          "services":{"db":{"Image":"pg","ReadyTimeout":5}},
          "caches":[{"key":"k","paths":["/a"]}],"allow_network":true})");
  ASSERT_TRUE(job) << job.error().Text();
  EXPECT_EQ(job->run_id, "r1");
  EXPECT_EQ(job->script, "true");
  EXPECT_EQ(job->timeout_ms, 1500);
  ASSERT_TRUE(job->build);
  EXPECT_EQ(job->build->context, "ctx");
  EXPECT_EQ(job->build->timeout, std::chrono::seconds(2));
  EXPECT_EQ(job->services.at("db").image, "pg");
  EXPECT_TRUE(job->HasContainer());
  EXPECT_TRUE(job->allow_network);
  EXPECT_FALSE(ParseClaimedJob("[1]"));
  EXPECT_FALSE(ParseClaimedJob(R"({"image":"  "})")->HasContainer());
}

class PollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = fakeserver::FakeServer::Start();
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    auto alice = server_->AddUser("alice");
    ASSERT_TRUE(alice);
    settings_.base_url = server_->http_base();
    settings_.token = alice->token;
    settings_.account = "acme";
    settings_.once = true;
    settings_.version = "v9.9.9";
    settings_.err = &err_;
    settings_.run_call_waits = {milliseconds(1), milliseconds(1)};
    env_ = {"PATH=" + platform::Getenv("PATH"), "HOME=" + tmp_.path(),
            "TMPDIR=" + tmp_.path(), "VN_TOKEN=must-not-leak"};
    settings_.host = checkexec::EnvHost(env_);
  }

  json Queue(json job) {
    auto r = server_->Control("runner-job", job);
    EXPECT_TRUE(r) << r.error().Text();
    return *r;
  }
  json Runs() {
    auto r = server_->Control("runner-jobs", json::object());
    EXPECT_TRUE(r);
    return *r;
  }
  std::vector<std::string> LogTexts(const json& run) {
    std::vector<std::string> out;
    for (const json& l : run["logs"]) out.push_back(l["text"]);
    return out;
  }

  testutil::TempDir tmp_;
  std::unique_ptr<fakeserver::FakeServer> server_;
  std::ostringstream err_;
  std::vector<std::string> env_;
  PollSettings settings_;
};

TEST_F(PollerTest, HostJobRunsInItsFolderWithTheBridgeAndIsFinished) {
  MakeArchive(
      tmp_ / "src.tar.gz",
      json::array({{{"name", "tools/data.txt"}, {"data", "checked out"}},
                   {{"name", "../escape"}, {"data", "x"}}}));
  const std::string script = R"SH(
echo "run=$VORNWELL_RUN_ID input=$INPUT_MY_INPUT ref=$VORNWELL_REF"
echo "commit=$VORNWELL_COMMIT def=$VORNWELL_DEFINITION_COMMIT"
case "$PWD" in */work/tools/scripts) echo "in the folder";; esac
cat ../data.txt; echo
echo "secret=$(cat "$VORNWELL_SECRETS_DIR/API_KEY")"
ls "$VORNWELL_SECRETS_DIR"
cat "$VORNWELL_EVENT_FILE"; echo
echo "vn_token=${VN_TOKEN:-unset}"
base=${VORNWELL_BRIDGE_URL%/*}
echo "without secret: $(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{}' "$base/vn/state/get")"
echo "with secret: $(curl -s -X POST -d '{"key":"out","value":"v1"}' "$VORNWELL_BRIDGE_URL/vn/output/set")"
printf 'no newline at the end'
)SH";
  json queued =
      Queue({{"account", "acme"},
             {"automation_id", "tools/lint"},
             {"folder", "/acme/tools"},
             {"working_dir", "scripts"},
             {"event_kind", "push"},
             {"definition_commit_id", "c_def"},
             {"target_ref", "refs/global/main"},
             {"event_json", "   "},
             {"checkout", "full"},
             {"script", script},
             {"inputs", {{"my-input", "in1"}}},
             {"secrets", {{"API_KEY", "sup3rsecret"}, {"a/b", "nofile"}}},
             {"archive_path", tmp_ / "src.tar.gz"}});
  ASSERT_TRUE(RunPollLoop(Context::Background(), settings_));
  json runs = Runs();
  ASSERT_EQ(runs["runs"].size(), 1u);
  const json& run = runs["runs"][0];
  EXPECT_EQ(run["finish"]["outcome"], "succeeded") << run.dump(2);
  EXPECT_EQ(run["finish"]["error"], "");
  EXPECT_EQ(run["finish"]["finish"], true);
  EXPECT_EQ(run["finish_calls"], 1);
  EXPECT_EQ(run["outputs"]["out"], "v1");
  EXPECT_THAT(LogTexts(run),
              ::testing::ElementsAre(
                  "run=" + queued["run_id"].get<std::string>() +
                      " input=in1 ref=refs/global/main",
                  "commit=c_def def=c_def", "in the folder", "checked out",
                  "secret=***", "API_KEY", "{}", "vn_token=unset",
                  "without secret: 401", "with secret: {\"ok\":true}",
                  "no newline at the end"));
  const json& claim = run["claim"];
  EXPECT_EQ(claim["account"], "acme");
  EXPECT_EQ(claim["version"], "v9.9.9");
  EXPECT_FALSE(claim.contains("daemon_id"));
  EXPECT_EQ(claim["metadata"]["os"], "linux");
  EXPECT_EQ(claim["metadata"]["check_concurrency"], 1);
  EXPECT_EQ(claim["metadata"]["allow_host_exec"], true);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "escape"));
  // The job folder is gone.
  for (const auto& e : std::filesystem::directory_iterator(tmp_.path()))
    EXPECT_THAT(e.path().filename().string(),
                ::testing::Not(::testing::StartsWith("vornwell-runner-")));
  EXPECT_THAT(err_.str(), HasSubstr("runner listening for acme against "));
  EXPECT_THAT(err_.str(), HasSubstr("running tools/lint (" +
                                    queued["run_id"].get<std::string>() + ")"));
}

TEST_F(PollerTest, EveryRoadEndsWithAFinishCall) {
  // A time limit that expires.
  Queue({{"account", "acme"},
         {"script", "echo started; sleep 20"},
         {"timeout_ms", 1500}});
  // A checkout that fails: the service has no archive.
  Queue({{"account", "acme"}, {"script", "true"}, {"checkout", "full"}});
  // A folder that leaves the work folder.
  Queue({{"account", "acme"},
         {"folder", "../x"},
         {"script", "true"},
         {"secrets", {{"S", "leaky-secret"}}},
         {"working_dir", "../../x"}});
  // A failing script whose error names a secret.
  Queue({{"account", "acme"}, {"script", "exit 7"}});
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(RunPollLoop(Context::Background(), settings_));
  }
  json runs = Runs()["runs"];
  ASSERT_EQ(runs.size(), 4u);
  for (const json& r : runs) EXPECT_EQ(r["finish_calls"], 1) << r.dump();
  EXPECT_EQ(runs[0]["finish"]["outcome"], "failed");
  EXPECT_EQ(runs[0]["finish"]["error"], "bash runner timed out after 1.5s");
  EXPECT_EQ(LogTexts(runs[0]), std::vector<std::string>{"started"});
  EXPECT_EQ(runs[1]["finish"]["outcome"], "errored");
  EXPECT_THAT(runs[1]["finish"]["error"].get<std::string>(),
              ::testing::StartsWith("checkout failed: "));
  EXPECT_EQ(runs[2]["finish"]["outcome"], "errored");
  EXPECT_EQ(runs[2]["finish"]["error"],
            "working_dir \"../../x\" escapes workspace root");
  EXPECT_EQ(runs[3]["finish"]["outcome"], "failed");
  EXPECT_EQ(runs[3]["finish"]["error"], "exit status 7");
}

TEST_F(PollerTest, LogsGoInBatchesAndHostJobsHonourTheContainerSwitch) {
  Queue({{"account", "acme"},
         {"script",
          "i=0; while [ $i -lt 250 ]; do echo line$i; i=$((i+1)); done"}});
  ASSERT_TRUE(RunPollLoop(Context::Background(), settings_));
  json run = Runs()["runs"][0];
  std::vector<size_t> batches;
  for (const json& c : run["calls"]) {
    if (c["method"] == "AppendRunLog")
      batches.push_back(c["body"]["lines"].size());
  }
  EXPECT_EQ(batches, (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(run["logs"][249]["text"], "line249");
  EXPECT_EQ(run["logs"][0]["stream"], "stdout");

  env_.push_back("VORNWELL_CHECKS_REQUIRE_CONTAINER=true");
  settings_.host = checkexec::EnvHost(env_);
  Queue({{"account", "acme"},
         {"automation_id", "a1"},
         {"script", "touch /tmp/ran"}});
  ASSERT_TRUE(RunPollLoop(Context::Background(), settings_));
  json refused = Runs()["runs"][1];
  EXPECT_EQ(refused["finish"]["outcome"], "errored");
  EXPECT_THAT(refused["finish"]["error"].get<std::string>(),
              HasSubstr("host-mode execution is disabled"));
  EXPECT_FALSE(refused["claim"]["metadata"].contains("allow_host_exec"));
}

TEST_F(PollerTest, ClaimsWithoutJobsAndRefusedClaims) {
  ASSERT_TRUE(RunPollLoop(Context::Background(), settings_)) << "204: no job";
  EXPECT_EQ(Runs()["claims"].size(), 1u);
  settings_.token = "wrong";
  Status refused = RunPollLoop(Context::Background(), settings_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "HTTP 401: unauthenticated");
  EXPECT_THAT(err_.str(), HasSubstr("runner claim error: HTTP 401"));

  settings_.base_url = "http://runner.example.com";
  Status plaintext = RunPollLoop(Context::Background(), settings_);
  ASSERT_FALSE(plaintext);
  EXPECT_THAT(plaintext.error().Text(), HasSubstr("plaintext HTTP"));
}

TEST_F(PollerTest, TheDaemonStartsThePollerOnceAndStopsIt) {
  settings_.once = false;
  settings_.poll_interval = milliseconds(10);
  JobPoller poller(settings_);
  EXPECT_FALSE(poller.started());
  poller.Start(Context::Background(), "dmn_1");
  poller.Start(Context::Background(), "dmn_2");
  EXPECT_TRUE(poller.started());
  Queue({{"account", "acme"}, {"script", "echo hi"}});
  for (int i = 0; i < 500 && Runs()["runs"][0]["finish_calls"] != 1; i++)
    std::this_thread::sleep_for(milliseconds(20));
  json run = Runs()["runs"][0];
  EXPECT_EQ(run["finish"]["outcome"], "succeeded");
  EXPECT_EQ(run["claim"]["daemon_id"], "dmn_1") << "the first registration";
  poller.Stop();
  poller.Stop();
  ASSERT_TRUE(poller.Result().has_value());
  EXPECT_TRUE(*poller.Result());
}

TEST_F(PollerTest, ContainerJobRunsThroughTheCheckExecutor) {
  if (!checkexec::testing::PodmanFixture::Problem().empty()) {
    GTEST_SKIP() << checkexec::testing::PodmanFixture::Problem();
  }
  checkexec::RuntimeCache cache;
  settings_.host =
      checkexec::testing::PodmanFixture::MakeHost(tmp_ / "cc", &cache);
  settings_.host.temp_dir = tmp_.path();
  Queue({{"account", "acme"},
         {"automation_id", "c1"},
         {"folder", "/acme"},
         {"image", checkexec::testing::kBusyboxImage},
         {"inputs", {{"x", "1"}}},
         {"secrets", {{"TOKEN_X", "container-secret"}}},
         {"script",
          "echo input=$INPUT_X run=$VORNWELL_RUN_ID; echo $TOKEN_X; "
          "echo bridge=${VORNWELL_BRIDGE_URL:-none}; exit 3"}});
  ASSERT_TRUE(RunPollLoop(Context::Background(), settings_));
  json run = Runs()["runs"][0];
  EXPECT_EQ(run["finish"]["outcome"], "failed") << run.dump(2);
  EXPECT_EQ(run["finish"]["error"], "exit 3");
  std::vector<std::string> logs = LogTexts(run);
  EXPECT_THAT(logs, ::testing::Contains(HasSubstr("input=1 run=")));
  EXPECT_THAT(logs, ::testing::Contains("***"));
  EXPECT_THAT(logs, ::testing::Contains("bridge=none"));
}

}  // namespace
}  // namespace vn::runnerops
