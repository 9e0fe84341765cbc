#include "cli/clibase/progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace vn::clibase {
namespace {

using namespace std::chrono_literals;

TEST(ProgressTest, Lines) {
  struct Case {
    int64_t done, total;
    std::string want;
  } cases[] = {
      {12, 0, "syncing 12 paths"},
      {12, -1, "syncing 12 paths"},
      {12, 40, "syncing 12/40 paths (30%)"},
      {50, 40, "syncing 40/40 paths (100%)"},
      {1, 3, "syncing 1/3 paths (33%)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProgressLine("syncing", "paths", c.done, c.total), c.want);
}

TEST(ProgressTest, QuickOperationsPrintNothing) {
  std::ostringstream out;
  auto r = StartProgressEvery(out, false, "hashing", "files", 10, 10s, 10s);
  r.Add(10);
  r.Finish();
  r.Finish();
  EXPECT_EQ(out.str(), "");
  // Without a sink the reporter is empty and does nothing.
  ProgressReporter none = StartProgress(vn::Context::Background(), "x", "y", 1);
  EXPECT_FALSE(none);
  none.Add(1);
  none.Finish();
  // A reporter dropped without Finish stops its ticker at once: were the
  // ticker left to run, this would wait the hour and then print.
  { auto dropped = StartProgressEvery(out, false, "a", "b", 1, 1h, 1h); }
  EXPECT_EQ(out.str(), "");
}

TEST(ProgressTest, PlainStreamShowsLinesThenTheFinalOne) {
  std::ostringstream out;
  auto ctx = WithProgress(vn::Context::Background(), out, false);
  ASSERT_NE(ProgressSinkOf(ctx), nullptr);
  auto r = StartProgressEvery(out, false, "syncing", "paths", 10, 20ms, 1h);
  r.Add(4);
  std::this_thread::sleep_for(150ms);
  r.Add(6);
  r.Finish();
  std::string s = out.str();
  // A line after the delay (4 of 10 unless the machine is very slow), then the
  // final one with the elapsed time.
  EXPECT_TRUE(s.starts_with("syncing ")) << s;
  EXPECT_NE(s.find("\nsyncing 10/10 paths (100%), done in "), std::string::npos)
      << s;
  EXPECT_TRUE(s.ends_with("s\n")) << s;
  r.Finish();
  EXPECT_EQ(out.str(), s);
}

TEST(ProgressTest, TerminalRewritesTheLine) {
  std::ostringstream out;
  auto r = StartProgressEvery(out, true, "hydrating", "files", 0, 10ms, 10ms);
  for (int i = 0; i < 10; i++) {
    r.Add(1);
    std::this_thread::sleep_for(20ms);
  }
  r.Finish();
  std::string s = out.str();
  EXPECT_TRUE(s.starts_with("\r\x1b[Khydrating ")) << s;
  EXPECT_NE(s.find("\r\x1b[Khydrating 10 files, done in "), std::string::npos)
      << s;
  EXPECT_EQ(s.find('\n'),
            s.size() - 1);  // only the final line ends with a line feed
}

// An operation cut short (a failure, Ctrl-C) drops its reporter without
// Finish: a line that was shown ends as stopped, never as done, on a line of
// its own so that the error printed next starts at the left.
TEST(ProgressTest, ALineCutShortEndsAsStopped) {
  for (bool tty : {true, false}) {
    std::ostringstream out;
    {
      auto r = StartProgressEvery(out, tty, "listing", "tree entries", 0, 10ms,
                                  10ms);
      std::this_thread::sleep_for(60ms);
    }
    const std::string s = out.str();
    EXPECT_EQ(s.find("done"), std::string::npos) << s;
    EXPECT_NE(s.find("listing 0 tree entries, stopped after "),
              std::string::npos)
        << s;
    EXPECT_TRUE(s.ends_with("s\n")) << s;
  }
}

}  // namespace
}  // namespace vn::clibase
