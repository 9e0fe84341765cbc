#include "cli/internal/runnerops/maintenance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "testing/testutil/testutil.h"

namespace vn::runnerops {
namespace {

using namespace std::chrono_literals;

struct Fake {
  std::atomic<int> runs{0};
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::ostringstream err;

  DiskMaintenance::Options Options(bool quiet = false) {
    DiskMaintenance::Options o;
    o.err = &err;
    o.quiet = quiet;
    o.now = [this] { return now; };
    o.cleanup_resources = [this](const Context&) {
      runs++;
      return 2;
    };
    o.cleanup_temp = [] { return 1; };
    o.prune_cache = [] {
      return std::pair<int, int64_t>{3, 1572864};  // 1.5 MiB
    };
    return o;
  }
};

TEST(DiskMaintenanceTest, StartUpRunThenAtMostEveryThirtyMinutes) {
  Fake f;
  DiskMaintenance m(f.Options());
  m.MaybeTrigger();
  m.Wait();
  EXPECT_EQ(f.runs, 0) << "nothing before the start-up run enables it";
  m.RunAtStart(Context::Background());
  EXPECT_EQ(f.runs, 1);
  EXPECT_EQ(f.err.str(),
            "cleaned up 2 orphaned vornwell container resource(s)\n"
            "cleaned up 1 orphaned check temp dir(s)\n"
            "pruned 3 old check-cache file(s) (1 MiB)\n");
  f.err.str("");
  f.now += 10min;
  m.MaybeTrigger();
  m.Wait();
  EXPECT_EQ(f.runs, 1);
  f.now += 21min;
  m.MaybeTrigger();
  m.MaybeTrigger();  // a second check run ending at the same moment
  m.Wait();
  EXPECT_EQ(f.runs, 2);
  EXPECT_EQ(f.err.str(),
            "cleaned up 1 orphaned check temp dir(s)\n"
            "pruned 3 old check-cache file(s) (1 MiB)\n")
      << "only the start-up run reports containers";
}

TEST(DiskMaintenanceTest, QuietRunsSayNothingAndAnOffCacheIsNotPruned) {
  Fake f;
  DiskMaintenance quiet(f.Options(true));
  quiet.RunAtStart(Context::Background());
  EXPECT_EQ(f.runs, 1);
  EXPECT_EQ(f.err.str(), "");

  testutil::TempDir tmp;
  testutil::WriteFile(tmp / "cache/old", std::string(4096, 'x'));
  DiskMaintenance::Options o = f.Options();
  o.prune_cache = nullptr;
  for (const char* cap : {"off", "lots"}) {
    o.host = checkexec::EnvHost({"VORNWELL_CHECK_CACHE_MAX=" + std::string(cap),
                                 "VORNWELL_CHECK_CACHE_DIR=" + tmp / "cache"});
    DiskMaintenance m(o);
    f.err.str("");
    m.Run(Context::Background(), false);
    EXPECT_EQ(f.err.str(), "cleaned up 1 orphaned check temp dir(s)\n") << cap;
  }
  EXPECT_EQ(testutil::ReadAll(tmp / "cache/old").size(), 4096u);
}

}  // namespace
}  // namespace vn::runnerops
