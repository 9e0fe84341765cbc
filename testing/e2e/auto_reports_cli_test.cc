// The check reports the changeset commands borrow from the automation
// commands, end to end: the failure excerpts and last lines of a failing
// required check after a submit, and the wait woken by a push event.
#include <nlohmann/json.hpp>
#include <thread>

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
