// A fixed small sample of the crash test: a few kill points of every command
// on a small checkout, so that a command that loses work when killed fails
// the suite. scripts/crash-test runs every point on a few thousand files.
#include "testing/crashtest/crashtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vn::crashtest {
namespace {

TEST(CrashTest, SampleOfKillPointsLosesNothing) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  }
  // Every command whose killed run the next run finishes today; restack
  // joins once a rerun of restack finishes its own cut-short checkout move.
  // Up and down run without the random kills until a rerun of a cut move
  // finishes that move rather than making one more.
  struct Sample {
    std::vector<std::string> commands;
    bool saves = true;
    int random_kills = 1;
  };
  for (const Sample& sample :
       {Sample{{"init", "create", "modify", "switch", "sync", "submit"}},
        Sample{{"up", "down"}, true, 0}}) {
    Options opts;
    opts.files = 300;
    opts.commands = sample.commands;
    opts.saves = sample.saves;
    // Calls vn makes: it replaces files by exchanging them (renameat2).
    opts.syscalls = {"renameat2", "write"};
    opts.points = 1;
    opts.random_kills = sample.random_kills;
    opts.faults = false;
    opts.workers = 4;
    std::ostringstream log;
    auto reports = crashtest::Run(opts, log);
    ASSERT_TRUE(reports) << reports.error().Text() << "\n" << log.str();
    EXPECT_EQ(reports->size(), opts.commands.size());
    for (const auto& r : *reports) {
      EXPECT_GT(r.killed, 0) << r.command << "\n" << log.str();
      for (const auto& f : r.failures) {
        ADD_FAILURE() << r.command << " " << f.point << ": " << f.what;
      }
    }
  }
}

}  // namespace
}  // namespace vn::crashtest
