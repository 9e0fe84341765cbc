// Ctrl-C in a real terminal (tmux) while a command shows its progress line:
// the line is not finished as done, the error starts on a line of its own and
// the command ends with the code of a canceled command, 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vn::e2e
