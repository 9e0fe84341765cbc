// A fixed small sample of the crash test: a few kill points of every command
// on a small checkout, so that a command that loses work when killed fails
// the suite. scripts/crash-test runs every point on a few thousand files.
#include "testing/crashtest/crashtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace vn::crashtest {
namespace {

TEST(CrashTest, SampleOfKillPointsLosesNothing) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  }
  Options opts;
  opts.files = 300;
  // Every command whose killed run the next run finishes today; restack
  // joins once a rerun of restack finishes its own cut-short checkout move.
  opts.commands = {"init", "create", "modify", "switch", "sync"};
  opts.syscalls = {"renameat", "write"};
  opts.points = 1;
  opts.random_kills = 1;
  opts.faults = false;
  opts.workers = 4;
  std::ostringstream log;
  auto reports = crashtest::Run(opts, log);
  ASSERT_TRUE(reports) << reports.error().Text() << "\n" << log.str();
  EXPECT_EQ(reports->size(), opts.commands.size());
  for (const auto& r : *reports) {
    EXPECT_GT(r.cases, 0) << r.command;
    for (const auto& f : r.failures) {
      ADD_FAILURE() << r.command << " " << f.point << ": " << f.what;
    }
  }
}

}  // namespace
}  // namespace vn::crashtest
