// The machine's object cache as every run of the real vn sees it: found under
// VN_CLIENT_CACHE_DIR, VORNWELL_CLIENT_CACHE_DIR or the user's cache folder,
// and pruned after a command at most once an hour.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;

// An object file of n bytes under root whose name starts with the digit d,
// last used the given number of hours ago. Prunes go by names and times only.
fs::path PutOldObject(const Sandbox& box, const fs::path& root, char d,
                      size_t n, int hours) {
  const std::string digest(64, d);
  const fs::path p = root / "objects/sha256" / digest.substr(0, 2) /
                     digest.substr(2, 2) / digest;
  box.WriteFile(p, std::string(n, 'x'));
  fs::last_write_time(p, fs::file_time_type::clock::now() -
                             std::chrono::hours(hours));
  return p;
}

// After any command the cache under its configured root is pruned to
// VN_CACHE_MAX, keeping contents used within six hours; the stamp then holds
// the next prune back for an hour, and a cache folder without objects is left
// untouched.
TEST(ObjectCacheTest, CommandsPruneTheCacheOncePerHour) {
  struct Case {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
    fs::path root;  // below the sandbox root
  };
  // Relative roots are taken as they are, below the working folder.
  const Case cases[] = {
      {"VN_CLIENT_CACHE_DIR first",
       {{"VN_CLIENT_CACHE_DIR", "cache-vn"},
        {"VORNWELL_CLIENT_CACHE_DIR", "cache-vornwell"},
        {"VN_CACHE_MAX", "1K"}},
       "work/cache-vn"},
      {"VORNWELL_CLIENT_CACHE_DIR",
       {{"VORNWELL_CLIENT_CACHE_DIR", "cache-vornwell"}, {"VN_CACHE_MAX", "1K"}},
       "work/cache-vornwell"},
      {"the user's cache folder", {{"VN_CACHE_MAX", "1K"}},
       "home/.cache/vornwell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    RunOptions opts{.env = c.env};
    // Configured but never used: nothing is created.
    const fs::path root = box.Path(c.root);
    fs::create_directories(root);
    ASSERT_TRUE(Succeeded(box.Vn({"version"}, opts)));
    EXPECT_FALSE(fs::exists(root / "prune.stamp"));
    EXPECT_FALSE(fs::exists(root / "objects"));

    const fs::path old1 = PutOldObject(box, root, 'a', 800, 30);
    const fs::path old2 = PutOldObject(box, root, 'b', 800, 20);
    const fs::path recent = PutOldObject(box, root, 'c', 800, 3);
    ASSERT_TRUE(Succeeded(box.Vn({"version"}, opts)));
    EXPECT_TRUE(fs::exists(root / "prune.stamp"));
    EXPECT_FALSE(fs::exists(old1));
    EXPECT_FALSE(fs::exists(old2));
    EXPECT_TRUE(fs::exists(recent)) << "used within six hours";

    // Within the hour the next run leaves the cache alone, even after a
    // failing command.
    const fs::path old3 = PutOldObject(box, root, 'd', 800, 30);
    RunResult failed = box.Vn({"no-such-command"}, opts);
    EXPECT_FALSE(Succeeded(failed));
    EXPECT_TRUE(fs::exists(old3));

    // Once the stamp is an hour old, the next run prunes again.
    fs::last_write_time(root / "prune.stamp", fs::file_time_type::clock::now() -
                                                  std::chrono::minutes(61));
    ASSERT_TRUE(Succeeded(box.Vn({"version"}, opts)));
    EXPECT_FALSE(fs::exists(old3));
  }
}

// VN_CACHE_MAX=off prunes nothing however large the cache is; a limit that
// does not parse is ignored by the automatic prune and never fails the run.
TEST(ObjectCacheTest, AutomaticPruneNeverFailsTheRun) {
  for (const std::string max : {"off", "lots"}) {
    SCOPED_TRACE(max);
    Sandbox box;
    const fs::path root = box.Path("cache");
    RunOptions opts{.env = {{"VN_CLIENT_CACHE_DIR", root.string()},
                            {"VN_CACHE_MAX", max}}};
    const fs::path old = PutOldObject(box, root, 'e', 4000, 30);
    RunResult r = box.Vn({"version"}, opts);
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(fs::exists(old));
  }
}

}  // namespace
}  // namespace vn::e2e
