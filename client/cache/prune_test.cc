#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "client/cache/object_cache.h"
#include "testing/testutil/file_ages.h"

namespace vn::cache {
namespace {

using testutil::AgeFile;
using testutil::Files;
using testutil::TempDir;
using testutil::WriteFile;

// A cache of n objects of 100 bytes, object i last used n - i hours (plus 2)
// ago, so object 0 is the least recently used.
struct Fixture {
  TempDir t;
  std::shared_ptr<ObjectCache> cache = *ObjectCache::New(t / "c");
  std::vector<std::string> hashes;

  explicit Fixture(int n) {
    for (int i = 0; i < n; ++i) {
      std::string data(100, static_cast<char>('a' + i));
      auto o = cache->PutBytes(data);
      hashes.push_back(o->content_hash);
      AgeFile(*cache->Path(o->content_hash), std::chrono::hours(n - i + 2));
    }
  }
  std::set<int> Present() const {
    std::set<int> out;
    for (size_t i = 0; i < hashes.size(); ++i) {
      if (platform::Lstat(*cache->Path(hashes[i])))
        out.insert(static_cast<int>(i));
    }
    return out;
  }
};

TEST(Prune, MissingObjectsFolderCountsNothing) {
  TempDir t;
  auto cache = *ObjectCache::New(t / "c");
  auto usage = cache->Usage();
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->objects, 0);
  auto r = cache->Prune({.max_bytes = 1});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->objects, 0);
  EXPECT_EQ(r->removed, 0);
}

// The least recently used objects go first, down to the target (4/5 of the
// limit when none is given), and pinned objects are skipped without lowering
// the size, so others go in their place.
TEST(Prune, RemovesLeastRecentlyUsedDownToTheTarget) {
  struct Case {
    std::string name;
    PruneOptions opts;
    std::set<int> want_present;
  };
  std::vector<Case> cases = {
      {"no limit", {.max_bytes = 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"at the limit", {.max_bytes = 1000}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // 1000 bytes above 999: down to 799 (999/5*4), so 3 objects go.
      {"default target", {.max_bytes = 999}, {3, 4, 5, 6, 7, 8, 9}},
      {"explicit target",
       {.max_bytes = 999, .target_bytes = 500},
       {5, 6, 7, 8, 9}},
      {"target above the limit",
       {.max_bytes = 999, .target_bytes = 2000},
       {3, 4, 5, 6, 7, 8, 9}},
      {"every object within the age floor",
       {.max_bytes = 100, .min_age = std::chrono::hours(100)},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(10);
    auto r = f.cache->Prune(c.opts);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->objects, 10);
    EXPECT_EQ(r->bytes, 1000);
    EXPECT_EQ(r->removed, static_cast<int64_t>(10 - c.want_present.size()));
    EXPECT_EQ(r->removed_bytes, r->removed * 100);
    EXPECT_EQ(f.Present(), c.want_present);
  }
}

// Objects used less than two hours ago stay whatever smaller age floor the
// caller gives, and every use of an object older than an hour renews it, so
// an object used just before a prune survives it.
TEST(Prune, AgeFloorAndRecentUse) {
  struct Case {
    std::string name;
    std::chrono::minutes age;
    std::function<void(ObjectCache&, const std::string& hash)> use;
    bool want_kept;
  };
  const auto none = [](ObjectCache&, const std::string&) {};
  const Case cases[] = {
      {"ninety minutes old", std::chrono::minutes(90), none, true},
      {"three hours old", std::chrono::minutes(180), none, false},
      {"read", std::chrono::minutes(300),
       [](ObjectCache& c, const std::string& h) { (void)c.Read(h); }, true},
      {"opened", std::chrono::minutes(300),
       [](ObjectCache& c, const std::string& h) { (void)c.Open(h); }, true},
      {"looked up", std::chrono::minutes(300),
       [](ObjectCache& c, const std::string& h) { (void)c.Lookup(h); }, true},
      {"asked for", std::chrono::minutes(300),
       [](ObjectCache& c, const std::string& h) { (void)c.Exists(h); }, true},
      {"stored again", std::chrono::minutes(300),
       [](ObjectCache& c, const std::string&) {
         (void)c.PutBytes(std::string(100, 'a'));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(1);
    AgeFile(*f.cache->Path(f.hashes[0]), c.age);
    c.use(*f.cache, f.hashes[0]);
    auto r = f.cache->Prune(
        {.max_bytes = 1, .min_age = std::chrono::minutes(30)});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->objects, 1);
    EXPECT_EQ(f.Present().size(), c.want_kept ? 1u : 0u);
  }
}

TEST(Prune, PinsAndDryRun) {
  Fixture f(10);
  const std::set<std::string> pins = {f.hashes[0], f.hashes[2]};
  PruneOptions opts{.max_bytes = 999, .keep = [&](std::string_view h) {
                      return pins.contains(std::string(h));
                    }};
  WriteFile(f.t / "c/tmp/object-stale", "x");
  WriteFile(f.t / "c/tmp/object-fresh", "x");
  AgeFile(f.t / "c/tmp/object-stale", std::chrono::hours(25));
  AgeFile(f.t / "c/tmp/object-fresh", std::chrono::hours(23));

  opts.dry_run = true;
  auto dry = f.cache->Prune(opts);
  ASSERT_TRUE(dry.has_value());
  EXPECT_EQ(f.Present().size(), 10u) << "a dry run removes no object";
  EXPECT_EQ(Files(f.t / "c/tmp"), std::vector<std::string>{"object-fresh"})
      << "but it removes stale temporary files";

  opts.dry_run = false;
  auto real = f.cache->Prune(opts);
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->kept, 2);
  EXPECT_EQ(real->removed, 3);
  EXPECT_EQ(f.Present(), (std::set<int>{0, 2, 5, 6, 7, 8, 9}));
  EXPECT_EQ(dry->kept, real->kept);
  EXPECT_EQ(dry->removed, real->removed);
  EXPECT_EQ(dry->removed_bytes, real->removed_bytes);
}

// Emptied shard folders go with their last object, and a first-level folder
// when it is empty too; files whose names do not fit their folders are neither
// counted nor removed.
TEST(Prune, RemovesEmptiedShardsAndIgnoresStrangers) {
  Fixture f(3);
  const std::string d0 = f.hashes[0].substr(7);
  const std::string top = f.t / ("c/objects/sha256/" + d0.substr(0, 2));
  const std::string stranger =
      top + "/" + d0.substr(2, 2) + "/" + std::string(64, 'f');
  const std::string short_name =
      top + "/" + d0.substr(2, 2) + "/" + d0.substr(0, 10);
  WriteFile(stranger, "s");
  WriteFile(short_name, "s");
  AgeFile(stranger, std::chrono::hours(100));
  AgeFile(short_name, std::chrono::hours(100));
  auto usage = f.cache->Usage();
  EXPECT_EQ(usage->objects, 3);
  EXPECT_EQ(usage->bytes, 300);

  auto r = f.cache->Prune({.max_bytes = 1});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->objects, 3);
  EXPECT_EQ(r->removed, 3);
  EXPECT_TRUE(platform::Lstat(stranger) && platform::Lstat(short_name));
  // Only the shard that still holds the strangers is left.
  EXPECT_EQ(Files(f.t / "c/objects/sha256"),
            std::vector<std::string>{d0.substr(0, 2)});
  EXPECT_EQ(Files(top), std::vector<std::string>{d0.substr(2, 2)});
  // The cache still works after its shards went away.
  ASSERT_TRUE(f.cache->PutBytes(std::string(100, 'a')).has_value());
  EXPECT_TRUE(f.cache->Exists(f.hashes[0]));
}

}  // namespace
}  // namespace vn::cache
