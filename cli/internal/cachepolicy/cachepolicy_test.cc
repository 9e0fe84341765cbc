/*
 * Checks the cache's size parsing, root lookup, pinning, pruning and the reports of the prune and
 * status commands against real files in temporary folders. Tests that need objects build a World,
 * whose fake app points the cache into its own folder, and back-date files to stand for past use.
 * Expected counts follow from objects of 100 bytes each and from the six-hour minimum age below
 * which contents are kept. Several tests run in stages on one cache, so a later check depends on
 * what the earlier prune left behind.
 */
#include "cli/internal/cachepolicy/cachepolicy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"
#include "core/objectid/objectid.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "testing/testutil/fake_app.h"
#include "testing/testutil/file_ages.h"
#include "testing/testutil/testutil.h"

namespace vn::cachepolicy {
namespace {

using testutil::AgeFile;
using testutil::TempDir;
using testutil::WriteFile;

using TestApp = testutil::FakeApp;

// A throw-away home and cache for one test. The folder is declared before the app, so it is made
// first and outlives the app.
struct World {
  TempDir t;
  TestApp app;
  World() {
    app.dir = t / "home";
    // This variable wins over the home, so the cache lies beside app.dir and not below it, at the
    // path Root() gives.
    app.env["VN_CLIENT_CACHE_DIR"] = t / "cache";
  }
  std::string Root() const { return t / "cache"; }
  // Objects of 100 bytes, each used the given hours ago.
  std::vector<std::string> Objects(std::initializer_list<int> hours_ago) {
    auto c = *ObjectCache(&app);
    std::vector<std::string> out;
    int i = 0;
    for (int h : hours_ago) {
      // Every object is filled with its own letter, 'a', then 'b' and so on: equal contents would
      // have one hash and be a single object.
      auto o = *c->PutBytes(std::string(100, static_cast<char>('a' + i++)));
      // The ageing comes after the write, which would otherwise leave the file with the present
      // time.
      AgeFile(*c->Path(o.content_hash), std::chrono::hours(h));
      out.push_back(o.content_hash);
    }
    // The hashes come in the order of the ages given, so h[0] belongs to the first number.
    return out;
  }
  bool Has(const std::string& hash) {
    // Looks for the object's file itself, so the answer does not depend on the cache's own reading
    // of an object.
    return platform::Lstat(*(*ObjectCache(&app))->Path(hash)).has_value();
  }
};

TEST(CacheAdmin, ParseByteSize) {
  // Units are powers of 1024 however they are spelt: 10G, 10GB and 10GiB are each 10 * 1073741824
  // = 10737418240. Case and spaces make no difference, and fractions are taken: 1.5G is
  // 1610612736.
  const std::pair<std::string, int64_t> good[] = {
      {"10G", 10737418240},  {"10GB", 10737418240}, {"10GiB", 10737418240},
      {"10 g", 10737418240}, {"10g", 10737418240},  {"1.5G", 1610612736},
      {"500M", 524288000},   {"100B", 100},         {"0", 0},
      {"2GiB", 2147483648},  {" 7k ", 7168},        {"1T", 1099511627776}};
  for (const auto& [text, want] : good) {
    auto got = ParseByteSize(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, want) << text;
  }
  // A sign, a unit without a number and an unknown unit are all refused. "nan" and "1e30T" look
  // like numbers to a floating-point parser, but no int64_t can hold them as a count of bytes.
  for (const std::string bad :
       {"-1G", "", "G", "ten", "OFF", "1X", "nan", "1e30T"}) {
    auto got = ParseByteSize(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(
        got.error().Text(),
        "invalid size \"" + bad + "\" (use a number of bytes, or 500M, 10G)");
  }
  TestApp app;
  // Without VN_CACHE_MAX the limit is 10 GiB.
  EXPECT_EQ(*ObjectCacheLimit(&app), int64_t{10} << 30);
  app.env["VN_CACHE_MAX"] = "off";
  // Zero is how "off" is expressed to the callers. Only the lower-case word is known: "OFF" below
  // is an error and not a limit.
  EXPECT_EQ(*ObjectCacheLimit(&app), 0);
  app.env["VN_CACHE_MAX"] = "OFF";
  EXPECT_FALSE(ObjectCacheLimit(&app).has_value());
  EXPECT_EQ(HumanBytes(1023), "1023 B");
  EXPECT_EQ(HumanBytes(1024), "1.0 KiB");
  EXPECT_EQ(HumanBytes(1572864), "1.5 MiB");
  // The unit is chosen before rounding: 1048575 is one byte short of a MiB, so it stays in KiB and
  // 1023.999 is then shown as 1024.0.
  EXPECT_EQ(HumanBytes(1048575), "1024.0 KiB");
  EXPECT_EQ(HumanBytes(int64_t{3} << 30), "3.0 GiB");
}

TEST(CacheAdmin, RootFollowsTheEnvironmentAndTheHome) {
  TestApp app;
  app.dir = "/somewhere/else";
  // With no variable set, the cache goes below the app's own folder.
  EXPECT_EQ(ObjectCacheRoot(&app), "/somewhere/else/.cache/vornwell");
  app.env["VORNWELL_CLIENT_CACHE_DIR"] = "/v";
  EXPECT_EQ(ObjectCacheRoot(&app), "/v");
  app.env["VN_CLIENT_CACHE_DIR"] = "/vn";
  // Both overrides are set at this point, so this shows that the VN_ name wins over the VORNWELL_
  // one.
  EXPECT_EQ(ObjectCacheRoot(&app), "/vn");
  // The run's own home is no override: the user's cache folder of the run's
  // environment applies.
  app.env = {{"HOME", "/home/u"}};
  app.dir = "/home/u";
  EXPECT_EQ(ObjectCacheRoot(&app), "/home/u/.cache/vornwell");
  // XDG_CACHE_HOME takes the place of ~/.cache and still gets the "vornwell" folder below it,
  // whereas the two overrides above are used exactly as given.
  app.env["XDG_CACHE_HOME"] = "/xdg";
  EXPECT_EQ(ObjectCacheRoot(&app), "/xdg/vornwell");
}

// A conflicts file pinned once keeps the contents it names through prunes,
// until its workspace folder is gone; lazy workspaces' conflicts and
// checkpoints pin theirs.
TEST(CacheAdmin, PinsKeepConflictAndCheckpointContents) {
  World w;
  // All six are older than six hours, so age protects none of them. The four that get pinned are
  // the oldest, the first to go if the prune overlooked the pins.
  auto h = w.Objects({30, 29, 28, 27, 26, 25});
  workspace::ConflictState cs;
  cs.conflicts.push_back(
      {.path = "/a/f", .base_content_hash = h[0], .remote_content_hash = h[1]});
  const std::string conflicts = w.t / "ws/.vn/conflicts.json";
  WriteFile(conflicts, encoding::MarshalIndentJSON(workspace::ToJson(cs)));
  PinConflictContent(&w.app, conflicts);
  PinConflictContent(&w.app, conflicts);
  auto pins =
      testutil::ReadAll(w.Root() + "/pins/" +
                        platform::ReadDirNames(w.Root() + "/pins")->front());
  // Pinning the same file twice must leave one pin.
  EXPECT_EQ(platform::ReadDirNames(w.Root() + "/pins")->size(), 1u);
  // The pin holds only the path of the conflicts file. The hashes are read from that file whenever
  // the pins are collected, so it must still be there to protect anything.
  EXPECT_EQ(pins, conflicts);

  const std::string mount = w.t / "mounts/0123456789abcdef";
  workspace::ConflictState lazy;
  lazy.conflicts.push_back({.path = "/a/g", .local_content_hash = h[2]});
  WriteFile(mount + "/vn/conflicts.json",
            encoding::MarshalIndentJSON(workspace::ToJson(lazy)));
  WriteFile(mount + "/checkpoints/1.json",
            "{\"edits\": [{\"content_hash\": \"" + h[3] + "\"}]}");
  // A folder whose name is not an id, with a conflicts file that names no contents, must neither
  // add pins nor make the collection fail.
  WriteFile(w.t / "mounts/not-a-mount-id/vn/conflicts.json", "{}");
  const MountsRootFunc mounts = [&] { return w.t / "mounts"; };
  // h[4] and h[5] are named nowhere and so must be missing here.
  EXPECT_EQ(CachePins(&w.app, "", mounts, {}),
            (std::unordered_set<std::string>{h[0], h[1], h[2], h[3]}));

  // 600 bytes against a limit of 150: the two unpinned objects go, and the 400 pinned bytes stay
  // although they are over the limit.
  auto pruned = PruneObjectCache(&w.app, "", mounts, {}, 150, false);
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(pruned->limit, 150);
  EXPECT_EQ(pruned->result.kept, 4);
  EXPECT_EQ(pruned->result.removed, 2);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(w.Has(h[static_cast<size_t>(i)])) << i;

  // A pin whose workspace folder is gone goes; one whose conflicts file is
  // unreadable but whose folder exists stays.
  std::filesystem::remove(conflicts);
  // Called for its side effect: collecting the pins also clears away dead ones. Here the ws folder
  // still exists, so the pin stays.
  CachePins(&w.app, "", mounts, {});
  EXPECT_EQ(platform::ReadDirNames(w.Root() + "/pins")->size(), 1u);
  std::filesystem::remove_all(w.t / "ws");
  // h[2] and h[3] are still found, since they come from the mounts folder and need no pin file.
  EXPECT_EQ(CachePins(&w.app, "", mounts, {}),
            (std::unordered_set<std::string>{h[2], h[3]}));
  EXPECT_TRUE(platform::ReadDirNames(w.Root() + "/pins")->empty());
}

// The automatic prune runs at most once an hour and only on a cache that has
// objects; it keeps contents younger than six hours.
TEST(CacheAdmin, AutomaticPruneFollowsTheStamp) {
  World w;
  w.app.env["VN_CACHE_MAX"] = "250";
  // The limit is valid and there is no stamp, so only the lack of a cache can hold the prune back.
  MaybePruneObjectCache(&w.app, "", {}, {});
  EXPECT_FALSE(platform::Stat(w.Root()).has_value())
      << "no cache, nothing created";

  auto h = w.Objects({10, 9, 8, 1});
  const std::string stamp = w.Root() + "/prune.stamp";
  WriteFile(stamp, "");
  // 59 and 61 minutes lie on either side of the hour, with a minute to spare for the test's own
  // running time.
  AgeFile(stamp, std::chrono::minutes(59));
  MaybePruneObjectCache(&w.app, "", {}, {});
  EXPECT_TRUE(w.Has(h[0])) << "the stamp is fresh";

  AgeFile(stamp, std::chrono::minutes(61));
  MaybePruneObjectCache(&w.app, "", {}, {});
  // AgeFile gives back the time it set, one minute ago. A stamp later than that was renewed by the
  // prune, as it stood at 61 minutes before.
  EXPECT_GT(platform::Stat(stamp)->mtime_ns,
            AgeFile(w.t / "probe", std::chrono::minutes(1)));
  // 400 bytes over a limit of 250, down to 200: the two oldest go, and the
  // object used an hour ago could not have gone anyway.
  EXPECT_FALSE(w.Has(h[0]));
  // Removing h[0] alone would leave 300 bytes, still over 250.
  EXPECT_FALSE(w.Has(h[1]));
  EXPECT_TRUE(w.Has(h[2]));
  EXPECT_TRUE(w.Has(h[3]));

  // An invalid limit makes it do nothing, silently.
  std::filesystem::remove(stamp);
  // With the stamp gone the hourly wait cannot be what stops the prune, so the invalid limit must
  // be.
  w.app.env["VN_CACHE_MAX"] = "lots";
  MaybePruneObjectCache(&w.app, "", {}, {});
  EXPECT_TRUE(w.Has(h[2]));
  EXPECT_TRUE(w.app.err.str().empty());
}

TEST(CacheAdmin, AuxiliaryCaches) {
  TempDir t;
  const std::string root = t / "c";
  // Five templates aged 10 to 14 hours, and below nine snapshots aged 10 to 18. One of each is
  // expected to go, the oldest: t4 and s8. A template's age is set on its ready.json and not on
  // its folder.
  for (int i = 0; i < 5; ++i) {
    const std::string d = root + "/trees/v1/t" + std::to_string(i);
    WriteFile(d + "/ready.json", "{}");
    AgeFile(d + "/ready.json", std::chrono::hours(10 + i));
  }
  WriteFile(root + "/trees/v1/.tmp-new/x", "");
  WriteFile(root + "/trees/v1/.tmp-old/x", "");
  // The folder is aged after its file is written, because creating an entry renews the folder's
  // time. Seven hours is past the minimum age, while .tmp-new is fresh.
  AgeFile(root + "/trees/v1/.tmp-old", std::chrono::hours(7));
  for (int i = 0; i < 9; ++i) {
    const std::string f = root + "/snapshots/v1/s" + std::to_string(i) + ".bin";
    WriteFile(f, "s");
    AgeFile(f, std::chrono::hours(10 + i));
  }
  // The check cache: one old entry of 300 bytes and one young of 300.
  WriteFile(root + "/check-cache/old/a", std::string(300, 'o'));
  AgeFile(root + "/check-cache/old", std::chrono::hours(8));
  WriteFile(root + "/check-cache/young/b", std::string(300, 'y'));

  // The dry run must give the counts of the real one and leave the files alone. The real run then
  // works on the same tree.
  AuxPrune dry =
      PruneAuxCaches(root, root + "/check-cache", 500, 100, kPruneMinAge, true);
  EXPECT_EQ(dry.trees_removed, 1);
  EXPECT_EQ(dry.snapshots_removed, 1);
  EXPECT_EQ(dry.check_cache_removed, 1);
  EXPECT_TRUE(platform::Stat(root + "/trees/v1/t4").has_value());
  EXPECT_TRUE(platform::Stat(root + "/check-cache/old").has_value());

  AuxPrune real = PruneAuxCaches(root, root + "/check-cache", 500, 100,
                                 kPruneMinAge, false);
  // The old .tmp- folder is removed as well but is not counted as a template, so this stays 1.
  EXPECT_EQ(real.trees_removed, 1);
  EXPECT_FALSE(platform::Stat(root + "/trees/v1/t4").has_value())
      << "the oldest template";
  EXPECT_TRUE(platform::Stat(root + "/trees/v1/t3").has_value());
  EXPECT_FALSE(platform::Stat(root + "/trees/v1/.tmp-old").has_value());
  EXPECT_TRUE(platform::Stat(root + "/trees/v1/.tmp-new").has_value());
  EXPECT_FALSE(platform::Stat(root + "/snapshots/v1/s8.bin").has_value());
  EXPECT_EQ(real.check_cache_removed, 1);
  // The check cache's 600 bytes alone exceed the limit of 500. Only the old entry is past the
  // minimum age, so just its 300 bytes go.
  EXPECT_EQ(real.check_cache_removed_bytes, 300);
  EXPECT_FALSE(platform::Stat(root + "/check-cache/old").has_value());
  EXPECT_TRUE(platform::Stat(root + "/check-cache/young/b").has_value());

  // Without a limit the check cache is left alone.
  AgeFile(root + "/check-cache/young", std::chrono::hours(9));
  // The last entry is now nine hours old, so its age no longer protects it: only the limit of 0
  // does.
  EXPECT_EQ(
      PruneAuxCaches(root, root + "/check-cache", 0, 0, kPruneMinAge, false)
          .check_cache_removed,
      0);
}

TEST(CacheAdmin, PruneCommandReports) {
  struct Case {
    std::string name, max, want;
    bool dry_run = false;
  };
  // Each case starts with three objects of 100 bytes. At a limit of 150, one removal would leave
  // 200, so two go and 100 bytes stay.
  const Case cases[] = {
      {"off", "0", "cache limit is off; 3 objects (300 B) kept\n"},
      {"under the limit", "1G",
       "cache is 300 B, under its 1.0 GiB limit; nothing to prune\n"},
      {"dry run", "150",
       "would remove 2 objects (200 B) of 300 B; limit 150 B\n", true},
      {"real", "150", "removed 2 objects (200 B) of 300 B; limit 150 B\n"},
  };
  for (const auto& c : cases) {
    // A new world for each case, as the real prune would change what the next one finds.
    World w;
    w.Objects({9, 8, 7});
    clibase::Options opts;
    ASSERT_TRUE(
        RunPrune(&w.app, "", {}, {}, c.max, c.dry_run, opts).has_value())
        << c.name;
    EXPECT_EQ(w.app.out.str(), c.want) << c.name;
  }
  World w;
  // Three old objects and one used an hour ago: 400 bytes, of which the three old ones go.
  auto h = w.Objects({9, 8, 7, 1});
  clibase::Options opts;
  opts.format = "json";
  ASSERT_TRUE(RunPrune(&w.app, "", {}, {}, "150", false, opts).has_value());
  auto j = nlohmann::json::parse(w.app.out.str());
  EXPECT_EQ(j["objects"], 4);
  EXPECT_EQ(j["bytes"], 400);
  EXPECT_EQ(j["max_bytes"], 150);
  EXPECT_EQ(j["removed"], 3);
  EXPECT_EQ(j["pinned"], 0);
  EXPECT_EQ(j["dry_run"], false);
  // Every field of the table must appear in the JSON, those with a value of zero included.
  EXPECT_EQ(j.size(), PruneOutput::JSONFields().Names().size());
  // The young object stays though the cache is still above the limit.
  w.app.out.str("");
  opts.format = "text";
  // Goes on with the 100 bytes that the JSON run left.
  ASSERT_TRUE(RunPrune(&w.app, "", {}, {}, "50", false, opts).has_value());
  EXPECT_EQ(w.app.out.str(),
            "removed 0 objects (0 B) of 100 B; limit 50 B\n"
            "still 100 B: the rest was used in the last 6h0m0s or is pinned\n");

  auto bad = RunPrune(&w.app, "", {}, {}, "lots", false, opts);
  ASSERT_FALSE(bad.has_value());
  auto u = clibase::AsError(bad.error());
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->code, "invalid_cache_max");
  EXPECT_EQ(u->hint, "Pass --max as a size such as 2G or 500M.");
}

TEST(CacheAdmin, RunStatus) {
  World w;
  clibase::Options opts;
  // On an empty cache the lines of the auxiliary caches are left out, while objects, limit and
  // pins are shown even at zero.
  ASSERT_TRUE(RunStatus(&w.app, "", {}, {}, opts).has_value());
  EXPECT_EQ(w.app.out.str(), "cache: " + w.Root() +
                                 "\nobjects: 0 (0 B)\nlimit: 10.0 GiB "
                                 "(VN_CACHE_MAX)\npinned: 0 (checkpoints and "
                                 "sync conflicts; never pruned)\n");

  w.Objects({1, 2});
  WriteFile(w.Root() + "/snapshots/v1/a.bin", std::string(1024, 's'));
  // Not a .bin file, so it must not count as a snapshot. The .tmp- folder below must likewise not
  // count as a tree.
  WriteFile(w.Root() + "/snapshots/v1/skip.txt", "x");
  WriteFile(w.Root() + "/listings/x/y", std::string(2048, 'l'));
  WriteFile(w.Root() + "/trees/v1/t1/ready.json", "{}");
  WriteFile(w.Root() + "/trees/v1/.tmp-t2/f", "");
  // 3000 / 1024 = 2.93, shown as 2.9 KiB.
  WriteFile(w.Root() + "/check-cache/abc/f", std::string(3000, 'c'));
  w.app.env["VN_CACHE_MAX"] = "off";
  w.app.out.str("");
  ASSERT_TRUE(RunStatus(&w.app, "", {}, {}, opts).has_value());
  EXPECT_EQ(w.app.out.str(),
            "cache: " + w.Root() +
                "\nobjects: 2 (200 B)\nsnapshots: 1 (1.0 KiB)\ncow trees: 1 "
                "(APFS templates; shares object blocks)\nlistings: 2.0 "
                "KiB\ncheck-cache: 2.9 KiB\nlimit: off (VN_CACHE_MAX)\npinned: "
                "0 (checkpoints and sync conflicts; never pruned)\n");

  opts.format = "json";
  w.app.out.str("");
  ASSERT_TRUE(RunStatus(&w.app, "", {}, {}, opts).has_value());
  auto j = nlohmann::json::parse(w.app.out.str());
  EXPECT_EQ(j.size(), 11u);
  EXPECT_EQ(j["total_bytes"], 200 + 1024 + 2048 + 3000);
  EXPECT_EQ(j["trees"], 1);
  // JSON gives an "off" limit as 0, where the text says "off".
  EXPECT_EQ(j["max_bytes"], 0);

  w.app.env["VN_CACHE_MAX"] = "OFF";
  auto bad = RunStatus(&w.app, "", {}, {}, opts);
  ASSERT_FALSE(bad.has_value());
  auto u = clibase::AsError(bad.error());
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->code, "invalid_cache_max");
  EXPECT_EQ(u->hint, "Set VN_CACHE_MAX to a size such as 10G, or off.");
}

}  // namespace
}  // namespace vn::cachepolicy
