// vn cache status and vn cache prune over a cache with pins, old and new
// objects, base snapshots and a check cache.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;

// Builds a small cache with chosen sizes and ages, runs vn cache on it and checks both the reports
// and which files remain. Each test makes its own world, so a prune in one cannot affect another.
// Member order matters: box must exist before root is taken from it, and root before the
// constructor calls Put. Every file is written first and aged afterwards, because writing resets
// its modification time.
struct CacheWorld {
  Sandbox box;
  // The directory is relative and resolves below the sandbox's work directory, which is where root
  // points. Status prints it back unresolved, as "cache: cache".
  RunOptions opts{.env = {{"VN_CLIENT_CACHE_DIR", "cache"}}};
  fs::path root = box.Path("work/cache");
  fs::path old_a, old_pinned, recent;

  // An object of n bytes named by 64 digits d, last used hours ago.
  fs::path Put(char d, size_t n, int hours) {
    const std::string digest(64, d);
    // The first two pairs of digits become directories: for 'a' the object lies at
    // objects/sha256/aa/aa/ followed by all 64 digits.
    const fs::path p = root / "objects/sha256" / digest.substr(0, 2) /
                       digest.substr(2, 2) / digest;
    box.WriteFile(p, std::string(n, 'x'));
    Age(p, hours);
    return p;
  }
  static void Age(const fs::path& p, int hours) {
    fs::last_write_time(p, fs::file_time_type::clock::now() -
                               std::chrono::hours(hours));
  }

  CacheWorld() {
    // 30 and 40 hours lie outside the six-hour window that prune spares, 1 hour lies inside. The
    // second object is the oldest, so only its pin can save it.
    old_a = Put('a', 1000, 30);
    old_pinned = Put('b', 1000, 40);
    recent = Put('c', 1000, 1);
    // A workspace whose recorded conflict names the second object: pinned.
    const fs::path conflicts = box.Path("work/ws/.vn/conflicts.json");
    box.WriteFile(conflicts, "{\"conflicts\":[{\"path\":\"/a/x\","
                             "\"base_content_hash\":\"sha256:" +
                                 std::string(64, 'b') + "\"}]}");
    // The pin holds the path of the conflicts file, not a digest; the object is found by reading
    // that file.
    box.WriteFile(root / "pins/conflicts-0123456789abcdef", conflicts.string());
    for (int i = 0; i < 10; ++i) {
      const fs::path s = root / ("snapshots/v1/s" + std::to_string(i) + ".bin");
      box.WriteFile(s, std::string(100, 's'));
      // Ages run from 10 hours for s0 to 19 for s9, so s8 and s9 are the two oldest.
      Age(s, 10 + i);
    }
    box.WriteFile(root / "check-cache/0123/go/pkg", std::string(2000, 'g'));
    // A fresh stamp holds the hourly prune after each command back.
    box.WriteFile(root / "prune.stamp", "");
    // Ages the directory only, after its contents are written, since adding an entry to a
    // directory renews its time.
    Age(root / "check-cache/0123", 20);
  }
};

TEST(CacheCliTest, StatusReportsTheCachesTheLimitAndThePins) {
  CacheWorld w;
  RunResult r = w.box.Vn({"cache", "status"}, w.opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // 3000 / 1024 is 2.93, shown as 2.9 KiB; 2000 / 1024 is 1.95, shown as 2.0; 1000 is below 1024
  // and stays in bytes.
  EXPECT_EQ(r.out, "cache: cache\nobjects: 3 (2.9 KiB)\nsnapshots: 10 (1000 B)\n"
                   "check-cache: 2.0 KiB\nlimit: 10.0 GiB (VN_CACHE_MAX)\n"
                   "pinned: 1 (checkpoints and sync conflicts; never pruned)\n");
  EXPECT_EQ(w.box.Vn({"cache"}, w.opts).out, r.out);

  r = w.box.Vn({"cache", "status", "--json"}, w.opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["objects"], 3);
  EXPECT_EQ(j["pinned"], 1);
  EXPECT_EQ(j["snapshots"], 10);
  EXPECT_EQ(j["total_bytes"], 3000 + 1000 + 2000);
  // Fixes the number of fields, so adding one to the JSON report means changing this line.
  EXPECT_EQ(j.size(), 11u);

  // A copy, so the bad limit does not reach the last run below.
  RunOptions off = w.opts;
  off.env["VN_CACHE_MAX"] = "OFF";
  r = w.box.Vn({"cache", "status", "--json"}, off);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\"code\": \"invalid_cache_max\""), std::string::npos)
      << r.err;
  EXPECT_EQ(w.box.Vn({"cache", "status", "extra"}, w.opts).exit_code, 1);
}

TEST(CacheCliTest, PruneDryRunThenReal) {
  CacheWorld w;
  // 1K is 1024 bytes. Removing the first object leaves 2000, still over the limit, but the others
  // are pinned or recent, so prune stops there.
  RunResult dry = w.box.Vn({"cache", "prune", "--max", "1K", "--dry-run"}, w.opts);
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "would remove 1 objects (1000 B) of 2.9 KiB; limit 1.0 KiB\n"
            "still 2.0 KiB: the rest was used in the last 6h0m0s or is pinned\n"
            "would remove 1 check-cache dir(s) (2.0 KiB)\n"
            "would remove 2 old base snapshot(s)\n");
  // The dry run must leave everything in place, or the real run below would start from a different
  // cache.
  EXPECT_TRUE(fs::exists(w.old_a));
  EXPECT_TRUE(fs::exists(w.root / "check-cache/0123"));
  EXPECT_TRUE(fs::exists(w.root / "snapshots/v1/s9.bin"));

  RunResult real = w.box.Vn({"cache", "prune", "--max", "1K", "--json"}, w.opts);
  ASSERT_EQ(real.exit_code, 0) << real.err;
  auto j = nlohmann::json::parse(real.out);
  EXPECT_EQ(j["removed"], 1);
  EXPECT_EQ(j["pinned"], 1);
  EXPECT_EQ(j["dry_run"], false);
  EXPECT_EQ(j["snapshots_removed"], 2);
  EXPECT_EQ(j["check_cache_removed"], 1);
  EXPECT_FALSE(fs::exists(w.old_a));
  EXPECT_TRUE(fs::exists(w.old_pinned)) << "pinned by a conflict";
  EXPECT_TRUE(fs::exists(w.recent)) << "used within six hours";
  EXPECT_FALSE(fs::exists(w.root / "check-cache/0123"));
  EXPECT_FALSE(fs::exists(w.root / "snapshots/v1/s9.bin"));
  EXPECT_TRUE(fs::exists(w.root / "snapshots/v1/s7.bin"));

  RunResult under = w.box.Vn({"cache", "prune"}, w.opts);
  // The size compared with the limit is that of the objects alone: two of 1000 bytes show as 2.0
  // KiB, without the 800 bytes of remaining snapshots.
  EXPECT_EQ(under.out, "cache is 2.0 KiB, under its 10.0 GiB limit; nothing to prune\n");
  // A limit of 0 means no limit, not an empty cache.
  EXPECT_EQ(w.box.Vn({"cache", "prune", "--max", "0"}, w.opts).out,
            "cache limit is off; 2 objects (2.0 KiB) kept\n");
  RunResult bad = w.box.Vn({"cache", "prune", "--max", "lots", "--json"}, w.opts);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("Pass --max as a size such as 2G or 500M."),
            std::string::npos)
      << bad.err;
}

}  // namespace
}  // namespace vn::e2e
