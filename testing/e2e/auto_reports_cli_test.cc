// The check reports the changeset commands borrow from the automation
// commands, end to end: the failure excerpts and last lines of a failing
// required check after a submit, the wait woken by a push event, and the
// log of a finished check, which the server owes at once.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/e2e/changeset_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class AutoReportsTest : public ChangesetCliTest {
 protected:
  std::string Standalone() {
    MakeWorkspace(alice_);
    alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
    RunResult r = alice_.Vn({"cs", "create", "-m", "Add a", "--json"});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return OutputJSON(r)["changeset_id"];
  }
  void Policy(const json& p) {
    json body = p;
    body["slice"] = "acme/web";
    ASSERT_TRUE(server_->Control("submit-policy", body));
  }
};

TEST_F(AutoReportsTest, AFailingRequiredCheckShowsItsFailureExcerpts) {
  Policy({{"required_checks", {"build"}}});
  std::string id = Standalone();
  std::string log = "compiling\npanic: boom\n  at main.go:3\n";
  for (int i = 0; i < 40; i++) log += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(server_->Control("check-result", {{"changeset", id},
                                                {"check", "build"},
                                                {"status", "failed"},
                                                {"summary", "exit 2"},
                                                {"log", log}}));
  std::string run = ServerChangeset(id)["check_runs"][0]["id"];
  RunResult r = alice_.Vn({"cs", "submit", "--no-watch"});
  ASSERT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("--- failure excerpts from build (" + run +
                               "); full log: vn auto logs " + run +
                               " | rerun: vn auto rerun " + run +
                               " ---\n"
                               "panic: boom\n  at main.go:3\nline 0\n"));
  EXPECT_THAT(
      r.err, HasSubstr("--- last lines of build (" + run + ") ---\nline 30\n"));
  EXPECT_THAT(r.err, HasSubstr("line 39\n"));
}

// The log of a run that has ended is all there at once: a server that stops
// sending it fails the command after the idle time of a read, followed or
// not, with what came before printed and the call named.
TEST_F(AutoReportsTest, AFinishedRunsStalledLogFailsAfterAReadsIdleTime) {
  std::string id = Standalone();
  ASSERT_TRUE(server_->Control("check-result", {{"changeset", id},
                                                {"check", "build"},
                                                {"status", "failed"},
                                                {"log", "first part\n"}}));
  std::string run = ServerChangeset(id)["check_runs"][0]["id"];
  ASSERT_TRUE(server_->Control(
      "check-log",
      {{"run", run}, {"chunk", "second part\n"}, {"open", false}}));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"auto", "logs", run},
        std::vector<std::string>{"auto", "logs", run, "--follow"}}) {
    SCOPED_TRACE(args.back());
    ASSERT_TRUE(
        server_->Control("fault", {{"method", "CheckService/StreamCheckRun"},
                                   {"stall", true},
                                   {"stall_after", 1}}));
    RunResult r = alice_.Vn(args, {.timeout = std::chrono::seconds(60),
                                   .env = {{"VN_CALL_TIMEOUT_SCALE", "0.05"}}});
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_EQ(r.out, "first part\n");
    EXPECT_THAT(r.err, HasSubstr("sent nothing on CheckService/StreamCheckRun "
                                 "for 1.5s"));
  }
}

TEST_F(AutoReportsTest, AWaitForARequiredCheckWakesOnItsPushEvent) {
  Policy({{"required_checks", {"build"}}});
  std::string id = Standalone();
  RunResult r;
  std::thread submit([&] { r = alice_.Vn({"cs", "submit", "--json"}); });
  bool refused = server_->WaitForAnsweredCalls("SubmitChangeset", 1);
  for (int i = 0; i < 200 && server_->CallCount("WatchEvents") == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (refused)
    server_->Control(
        "check-result",
        {{"changeset", id}, {"check", "build"}, {"status", "passed"}});
  submit.join();
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_GE(server_->CallCount("WatchEvents"), 1u);
  EXPECT_EQ(ServerChangeset(id)["status"], "submitted");
}

}  // namespace
}  // namespace vn::e2e
