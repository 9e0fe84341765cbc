#include "cli/internal/checkexec/check_cache.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fs.h"
#include "testing/testutil/testutil.h"

namespace vn::checkexec {
namespace {

using testutil::TempDir;
using testutil::WriteFile;

void SetAge(const std::string& path, std::chrono::nanoseconds age) {
  int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch() - age)
                  .count();
  (void)platform::SetTimes(path, t, t);
}

// Oldest files go first (equal times in path order) until the cache fits;
// young files and the metadata of cache folders stay, and emptied folders
// below the cache folders are removed, deepest first.
TEST(CheckCache, PrunesOldestFilesUnderTheCap) {
  TempDir t;
  const std::string root = t / "cc";
  const auto hours = [](int h) { return std::chrono::hours(h); };
  struct File {
    std::string rel;
    int hours_old;
  };
  const File files[] = {{"go/a/deep/x", 9},
                        {"go/b", 9},
                        {"go/README", 10},
                        {"go/c", 8},
                        {"npm/d", 7},
                        {"npm/young", 0},
                        {"npm/sub/trim.txt", 11}};
  for (const auto& f : files) {
    WriteFile(root + "/" + f.rel, std::string(100, 'x'));
    SetAge(root + "/" + f.rel, hours(f.hours_old));
  }
  SetAge(root + "/go/a/deep", hours(9));
  SetAge(root + "/go/a", hours(9));

  // Within the cap, or without one, nothing happens.
  EXPECT_EQ(PruneCheckCache(root, 700, hours(1), false).files_removed, 0);
  EXPECT_EQ(PruneCheckCache(root, 700, hours(1), false).total_bytes, 700);
  EXPECT_EQ(PruneCheckCache(root, 0, hours(1), false).total_bytes, 0);
  EXPECT_EQ(PruneCheckCache(t / "missing", 10, hours(1), false).total_bytes, 0);

  CheckCachePrune dry = PruneCheckCache(root, 150, hours(1), true);
  EXPECT_EQ(dry.files_removed, 5);
  EXPECT_TRUE(platform::Stat(root + "/go/a/deep/x").has_value());

  CheckCachePrune real = PruneCheckCache(root, 150, hours(1), false);
  EXPECT_EQ(real.total_bytes, 700);
  // The trim.txt two levels down is an ordinary file; README stays, and so
  // does the young file, so the cache ends above the cap.
  EXPECT_EQ(real.files_removed, 5);
  EXPECT_EQ(real.bytes_removed, 500);
  EXPECT_TRUE(platform::Stat(root + "/go/README").has_value());
  EXPECT_TRUE(platform::Stat(root + "/npm/young").has_value());
  EXPECT_FALSE(platform::Stat(root + "/go/a").has_value())
      << "emptied folders go";
  EXPECT_TRUE(platform::Stat(root + "/npm").has_value())
      << "cache folders stay";
}

TEST(CheckCache, RootAndRemovals) {
  // Every variable comes from the environment given, never the process's.
  auto env = [](std::string v, std::string xdg = "") {
    return [v, xdg](std::string_view name) {
      if (name == "VORNWELL_CHECK_CACHE_DIR") return v;
      if (name == "XDG_CACHE_HOME") return xdg;
      return name == "HOME" ? std::string("/home/u") : std::string();
    };
  };
  EXPECT_EQ(*CacheRoot(env(" /x/cc ")), "/x/cc");
  EXPECT_EQ(*CacheRoot(env("")), "/home/u/.cache/vornwell/check-cache");
  EXPECT_EQ(*CacheRoot(env("", "/xdg")), "/xdg/vornwell/check-cache");

  TempDir t;
  WriteFile(t / "tree/a/b/c", "x");
  ASSERT_TRUE(platform::Chmod(t / "tree/a/b", 0500).has_value());
  EXPECT_TRUE(RemoveAllWritable(t / "tree").has_value());
  EXPECT_FALSE(platform::Stat(t / "tree").has_value());
  EXPECT_TRUE(RemoveFileWritable(t / "gone").has_value());
}

}  // namespace
}  // namespace vn::checkexec
