// Ctrl-C in a real terminal (tmux) while a command shows its progress line,
// serves vn mcp or waits for its server: a line is not finished as done, the
// error starts on a line of its own and the command ends with the code of a
// canceled command, 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

class InterruptTest : public WorkspaceFixture {
 protected:
  // Holds the server's next answer of the method for a minute.
  void Stall(const std::string& method) {
    ASSERT_TRUE(server_->Control(
        "fault", {{"method", method}, {"delay_ms", 60000}, {"times", 1}}));
  }

  // Runs vn with the arguments in a terminal, presses Ctrl-C once the
  // progress text shows, and gives the screen after vn has ended.
  std::string Interrupt(const std::string& args, const std::string& progress,
                        const std::string& cwd = "") {
    Terminal term(box_, "interrupt");
    EXPECT_TRUE(term.Start(
        VnBinary().string() + " " + args + "; echo \"exit=$?\"; sleep 60",
        cwd));
    EXPECT_TRUE(term.WaitFor(progress)) << term.Screen();
    term.Keys({"C-c"});
    EXPECT_TRUE(term.WaitFor("exit=")) << term.Screen();
    return term.Screen();
  }
};

TEST_F(InterruptTest, CtrlCOfInitAndSyncEndsTheProgressLineAsStopped) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  // The listing of a checkout waits on the server; Ctrl-C cuts it short.
  Stall("RepositoryService/Checkout");
  std::string screen = Interrupt("init acme/web ws", "listing 0 tree entries");
  EXPECT_THAT(screen, Not(HasSubstr("done in"))) << screen;
  EXPECT_THAT(screen, ContainsRegex("(^|\n)listing 0 tree entries, stopped "
                                    "after [0-9.]+m?s\n[^\n]*canceled"))
      << screen;
  EXPECT_THAT(screen, HasSubstr("exit=2")) << screen;

  // A sync fetching the new contents of the main line, cut short.
  RunResult init = box_.Vn({"init", "acme/web", "ws2"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/b.txt", "b\n"}}));
  Stall("RepositoryService/ReadFiles");
  screen = Interrupt("sync", "fetching 0/1 files (0%)", "ws2");
  EXPECT_THAT(screen, Not(HasSubstr("done in"))) << screen;
  EXPECT_THAT(screen, ContainsRegex("(^|\n)fetching 0/1 files \\(0%\\), "
                                    "stopped after [0-9.]+m?s\n[^\n]*canceled"))
      << screen;
  EXPECT_THAT(screen, HasSubstr("exit=2")) << screen;
}

// vn mcp run by hand serves its input until Ctrl-C, which ends it as it ends
// every command: exit code 2, the message on a line of its own rather than
// after the terminal's ^C.
TEST_F(InterruptTest, CtrlCEndsMcpRunByHand) {
  Terminal term(box_, "mcp");
  ASSERT_TRUE(
      term.Start(VnBinary().string() + " mcp; echo \"exit=$?\"; sleep 60"));
  // A request answered shows the serve loop waiting for the next line.
  term.Keys({R"({"jsonrpc":"2.0","id":7,"method":"ping"})", "Enter"});
  ASSERT_TRUE(term.WaitFor(R"("id":7,"result")")) << term.Screen();
  term.Keys({"C-c"});
  ASSERT_TRUE(term.WaitFor("exit=")) << term.Screen();
  const std::string screen = term.Screen();
  EXPECT_THAT(screen, HasSubstr("exit=2")) << screen;
  EXPECT_THAT(screen, ContainsRegex("\n[a-z ]*canceled\n")) << screen;
}

// A server that refuses the connection: after a second at a terminal vn says
// what it waits for; Ctrl-C ends the wait with exit code 2 and the message on
// a line of its own.
TEST_F(InterruptTest, AWaitForTheServerSaysSoAndEndsOnCtrlC) {
  const std::string closed = ClosedLoopbackAddress();
  box_.WriteFile(
      box_.home() / ".vornwell/config.json",
      nlohmann::json({{"server_addr", closed}, {"token", "vnsess_alice"}})
          .dump());
  Terminal term(box_, "dial");
  ASSERT_TRUE(term.Start(VnBinary().string() +
                         " auth status; echo \"exit=$?\"; sleep 60"));
  ASSERT_TRUE(term.WaitFor("waiting for " + closed +
                           " (connection refused, nothing listens at that "
                           "address), up to 10s; Ctrl-C stops\n"))
      << term.Screen();
  term.Keys({"C-c"});
  ASSERT_TRUE(term.WaitFor("exit=")) << term.Screen();
  const std::string screen = term.Screen();
  EXPECT_THAT(screen, HasSubstr("exit=2")) << screen;
  EXPECT_THAT(screen,
              HasSubstr("\n^C\ncould not reach the server at " + closed + ": "))
      << screen;
}

}  // namespace
}  // namespace vn::e2e
