#include "cli/internal/workspace/stat_cache.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/workspace/records_form.h"
#include "cli/internal/workspace/stat_cache_format.h"
#include "cli/internal/workspace/workspace_test_util.h"
#include "core/objectid/objectid.h"

namespace vn::workspace {
namespace {

using testutil::Put;
using testutil::RunShell;
using testutil::TempDir;

const std::string kH1 = objectid::RawContentHash("one");
const std::string kH2 = objectid::RawContentHash("two");
constexpr int64_t kSec = 1000000000;

BaseSnapshotFiles Base(const std::string& a_hash) {
  return {{"/acct/a",
           {.path = "/acct/a",
            .rel_path = "acct/a",
            .content_hash = a_hash,
            .mode = kModeRegular}},
          {"/acct/b",
           {.path = "/acct/b",
            .rel_path = "acct/b",
            .content_hash = kH2,
            .mode = kModeRegular}}};
}

// A base no entry of the tests' caches is alike in: a cache written with it
// is of the older form (version 1) and holds no reference.
const BaseSnapshotFiles kUnrelated = {
    {"/zz", {.path = "/zz", .rel_path = "zz", .content_hash = kH1,
             .mode = kModeRegular}}};

// Every entry a cursor visits, checking that they come in path order and
// that their number is the one the cursor gives.
StatCacheFiles Visit(StatCacheCursor& cursor) {
  StatCacheFiles out;
  StatCacheView v;
  std::string prev;
  size_t n = 0;
  while (cursor.Next(&v)) {
    if (n++ > 0) {
      EXPECT_LT(prev, v.path);
    }
    prev = std::string(v.path);
    out[prev] = {v.size, v.mtime_ns, v.mode, v.hash.ToText()};
  }
  EXPECT_EQ(n, cursor.size());
  return out;
}

TEST(StatCache, RoundTripThroughBaseReferences) {
  TempDir t;
  const BaseSnapshotFiles base = Base(kH1);
  StatCacheFiles files = {
      {"acct/a",
       {.size = 3,
        .mtime_ns = 50 * kSec,
        .mode = kModeRegular,
        .content_hash = kH1}},  // by reference
      {"acct/b",
       {.size = 4,
        .mtime_ns = 10 * kSec,
        .mode = kModeExecutable,
        .content_hash = kH1}},
      {"acct/c",
       {.size = 0,
        .mtime_ns = -5,
        .mode = 0120000,
        .content_hash = "not-a-sha"}},
      {"acct/d",
       {.size = 1,
        .mtime_ns = 7,
        .mode = kModeRegular,
        .content_hash = ""}},  // dropped
  };
  std::string data = EncodeStatCache(files, &base);
  EXPECT_EQ(data.substr(0, 5), std::string("VNSC\x01", 5));
  Put(t / "f.zst", data.substr(5));
  int rc = -1;
  std::string payload = RunShell("zstd -q -d -c " + (t / "f.zst"), &rc);
  ASSERT_EQ(rc, 0);
  // count, then the first entry: flags "base reference", no prefix, "acct/a",
  // size 3, time 50 s as a zigzag varint, and no hash bytes.
  EXPECT_EQ(payload.substr(0, 11), std::string("\x04\x02\x00\x06"
                                               "acct/a\x03",
                                               11));

  auto back = DecodeStatCache(data, &base);
  ASSERT_TRUE(back);
  StatCacheFiles want = files;
  want.erase("acct/d");
  EXPECT_EQ(*back, want);

  // A reference to a path the base no longer has reads as no hash and is
  // dropped.
  BaseSnapshotFiles other = base;
  other.erase("/acct/a");
  EXPECT_EQ(DecodeStatCache(data, &other)->count("acct/a"), 0u);
  EXPECT_FALSE(DecodeStatCache(data.substr(0, data.size() - 1), &base));
}

// Entries whose numbers and texts take their long forms (a path's rest and
// a hash text past 127 bytes, sizes and times of ten-byte varints, a mode
// stored) read back beside short ones, through the whole decoder and the
// cursor alike.
TEST(StatCache, EveryFormOfAnEntryReadsBack) {
  TempDir t;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::string long_dir(200, 'd');
  const StatCacheFiles files = {
      {"a", {.size = 1, .mtime_ns = 5, .mode = kModeRegular,
             .content_hash = kH1}},
      {"a/" + long_dir + "/x",
       {.size = kMax, .mtime_ns = -kMax - 1, .mode = 0120000,
        .content_hash = std::string(150, 'h')}},
      {"a/" + long_dir + "/y",
       {.size = 0, .mtime_ns = kMax, .mode = kModeExecutable,
        .content_hash = kH2}},
      {"b", {.size = 300, .mtime_ns = 0, .mode = 0100600,
             .content_hash = "short"}},
      {"c" + std::string(140, 'c'),
       {.size = 2, .mtime_ns = 7, .mode = kModeRegular, .content_hash = kH1}},
  };
  for (const BaseSnapshotFiles* form : {static_cast<const BaseSnapshotFiles*>(
                                            nullptr),
                                        &kUnrelated}) {
    const char* name = form == nullptr ? "records" : "older form";
    WriteStatCacheWithBase(t.path(), files, form);
    EXPECT_EQ(DecodeStatCache(*platform::ReadFile(StatCachePath(t.path())),
                              nullptr),
              files)
        << name;
    auto cursor = StatCacheCursor::Open(t.path(), nullptr);
    EXPECT_TRUE(cursor.streamed()) << name;
    EXPECT_EQ(Visit(cursor), files) << name;
  }
}

TEST(StatCache, TrustRule) {
  TempDir t;
  StatCacheFiles files = {{"x",
                           {.size = 3,
                            .mtime_ns = 100 * kSec,
                            .mode = kModeRegular,
                            .content_hash = kH1}}};
  WriteStatCacheWithBase(t.path(), files, nullptr);
  const std::string file = t / ".vn/stat_cache.bin";
  EXPECT_EQ(platform::Stat(file)->Perm(), 0600u);
  struct Case {
    int64_t written_at, size, mtime;
    uint32_t mode;
    bool trusted;
  } cases[] = {
      {101 * kSec, 3, 100 * kSec, kModeRegular, true},
      {100 * kSec, 3, 100 * kSec, kModeRegular,
       false},  // same tick as the write
      {101 * kSec, 3, 100 * kSec, kModeExecutable, false},
      {101 * kSec, 4, 100 * kSec, kModeRegular, false},
      {101 * kSec, 3, 99 * kSec, kModeRegular, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::SetTimes(file, c.written_at, c.written_at));
    StatCache sc = ReadStatCacheWithBase(t.path(), nullptr);
    EXPECT_EQ(sc.Hash("x", c.size, c.mtime, c.mode).has_value(), c.trusted)
        << c.written_at << " " << c.size << " " << c.mtime << " " << c.mode;
    auto cursor = StatCacheCursor::Open(t.path(), nullptr);
    StatCacheView v;
    ASSERT_TRUE(cursor.Next(&v));
    EXPECT_EQ(cursor.Trusts(v, c.size, c.mtime, c.mode), c.trusted)
        << c.written_at << " " << c.size << " " << c.mtime << " " << c.mode;
  }
  EXPECT_FALSE(StatCache{.files = files}.Hash("x", 3, 100 * kSec,
                                              kModeRegular));  // unknown time
}

// A cache of full hashes in path order is read entry by entry as it comes,
// a raw hash staying raw; one that refers to the base is read whole. Both
// give the same entries; a damaged or missing cache gives none.
TEST(StatCache, CursorReadsAsItComesOrWhole) {
  TempDir t;
  const BaseSnapshotFiles base = Base(kH1);
  const StatCacheFiles files = {
      {"acct/a",
       {.size = 3, .mtime_ns = 5, .mode = kModeRegular, .content_hash = kH1}},
      {"acct/b",
       {.size = 4,
        .mtime_ns = -2,
        .mode = kModeExecutable,
        .content_hash = kH2}},
      {"acct/c",
       {.size = 0,
        .mtime_ns = 9,
        .mode = 0120000,
        .content_hash = "not-a-sha"}},
      {"acct/d", {.size = 1, .mode = kModeRegular, .content_hash = ""}},
  };
  StatCacheFiles want = files;
  want.erase("acct/d");
  struct Case {
    const char* name;
    const BaseSnapshotFiles* written_with;
    bool streamed;
  } cases[] = {{"records", nullptr, true},
               {"older form, full hashes", &kUnrelated, true},
               {"references to the base", &base, false}};
  const std::string file = t / ".vn/stat_cache.bin";
  for (const Case& c : cases) {
    WriteStatCacheWithBase(t.path(), files, c.written_with);
    auto cursor = StatCacheCursor::Open(t.path(), &base);
    EXPECT_EQ(cursor.streamed(), c.streamed) << c.name;
    EXPECT_EQ(Visit(cursor), want) << c.name;
    auto again = StatCacheCursor::Open(t.path(), &base);
    StatCacheView v;
    ASSERT_TRUE(again.Next(&v) && again.Next(&v)) << c.name;
    EXPECT_EQ(v.path, "acct/b");
    EXPECT_EQ(v.hash.raw, c.streamed) << c.name;
    // Cut short, the file gives nothing.
    const std::string whole = *platform::ReadFile(file);
    Put(file, whole.substr(0, whole.size() - 3));
    auto damaged = StatCacheCursor::Open(t.path(), &base);
    EXPECT_EQ(damaged.size(), 0u) << c.name;
    EXPECT_FALSE(damaged.Next(&v)) << c.name;
  }
  WriteStatCacheWithBase(t.path(), files, &kUnrelated);
  const std::string data = *platform::ReadFile(file);
  // The same payload in a frame whose literals are entropy-coded, as older
  // writers made it, reads alike.
  {
    Put(t / "f.zst", data.substr(5));
    int rc = -1;
    Put(t / "payload", RunShell("zstd -q -d -c " + (t / "f.zst"), &rc));
    ASSERT_EQ(rc, 0);
    Put(file, data.substr(0, 5) + RunShell("zstd -q -c " + (t / "payload")));
    auto older = StatCacheCursor::Open(t.path(), &base);
    EXPECT_TRUE(older.streamed());
    EXPECT_EQ(Visit(older), want);
  }
  std::remove(file.c_str());
  EXPECT_EQ(StatCacheCursor::Open(t.path(), &base).size(), 0u);
}

// A writer of a few files patches the cache: its entries replace the
// cache's, removals drop them, and the patch's own time vouches for its
// entries. Every reader sees the same entries; a later patch keeps the
// earlier one's entries but for those its time did not vouch for; a full
// write removes the patch.
TEST(StatCache, PatchIsLaidOverTheCache) {
  TempDir t;
  const std::string kH3 = objectid::RawContentHash("three");
  auto entry = [](int64_t size, int64_t mtime, const std::string& hash) {
    return StatCacheEntry{.size = size,
                          .mtime_ns = mtime,
                          .mode = kModeRegular,
                          .content_hash = hash};
  };
  const StatCacheFiles files = {{"a", entry(1, 10 * kSec, kH1)},
                                {"b", entry(2, 10 * kSec, kH1)},
                                {"c", entry(3, 10 * kSec, kH1)}};
  PatchStatCache(t.path(), {{"x", entry(1, kSec, kH1)}}, {});
  EXPECT_FALSE(platform::Stat(StatCachePatchPath(t.path())))
      << "no cache, no patch";
  WriteStatCacheWithBase(t.path(), files, nullptr);
  const std::string cache = StatCachePath(t.path());
  const std::string patch = StatCachePatchPath(t.path());
  ASSERT_TRUE(platform::SetTimes(cache, 20 * kSec, 20 * kSec));
  PatchStatCache(t.path(),
                 {{"b", entry(5, 30 * kSec, kH2)},
                  {"d", entry(4, 31 * kSec, kH3)},
                  {"e", entry(4, 29 * kSec, kH3)}},
                 {"c", "zz"});
  ASSERT_TRUE(platform::SetTimes(patch, 31 * kSec, 31 * kSec));
  // d was written in the patch's tick.
  StatCacheFiles want = {{"a", files.at("a")},
                         {"b", entry(5, 30 * kSec, kH2)},
                         {"d", entry(4, 31 * kSec, kH3)},
                         {"e", entry(4, 29 * kSec, kH3)}};
  auto cursor = StatCacheCursor::Open(t.path(), nullptr);
  EXPECT_TRUE(cursor.streamed());
  EXPECT_EQ(Visit(cursor), want);
  EXPECT_EQ(cursor.removed_from_cache(), std::vector<std::string>{"c"});
  struct Trust {
    std::string path;
    int64_t size, mtime;
    bool trusted;
  } trust[] = {{"a", 1, 10 * kSec, true},
               {"b", 5, 30 * kSec, true},   // the patch vouches for it
               {"d", 4, 31 * kSec, false},  // the patch's tick
               {"e", 4, 29 * kSec, true}};
  auto again = StatCacheCursor::Open(t.path(), nullptr);
  StatCacheView v;
  for (const Trust& c : trust) {
    ASSERT_TRUE(again.Next(&v));
    EXPECT_EQ(v.path, c.path);
    EXPECT_EQ(again.Trusts(v, c.size, c.mtime, kModeRegular), c.trusted)
        << c.path;
  }
  // The list leaves out what its own file's time did not vouch for, and
  // trusts the rest.
  StatCache whole = ReadStatCacheWithBase(t.path(), nullptr);
  StatCacheFiles listed = want;
  listed.erase("d");
  EXPECT_EQ(whole.files, listed);
  for (const Trust& c : trust) {
    EXPECT_EQ(whole.Hash(c.path, c.size, c.mtime, kModeRegular).has_value(),
              c.trusted)
        << c.path;
  }

  // A second patch drops d (its time did not vouch for it) and keeps the
  // rest of the first.
  PatchStatCache(t.path(), {{"a", entry(7, 40 * kSec, kH3)}}, {"e"});
  ASSERT_TRUE(platform::SetTimes(patch, 50 * kSec, 50 * kSec));
  auto second = StatCacheCursor::Open(t.path(), nullptr);
  EXPECT_EQ(Visit(second), (StatCacheFiles{{"a", entry(7, 40 * kSec, kH3)},
                                           {"b", entry(5, 30 * kSec, kH2)}}));

  // A damaged patch is passed over: the cache alone is read.
  const std::string data = *platform::ReadFile(patch);
  Put(patch, data.substr(0, data.size() - 1));
  auto damaged = StatCacheCursor::Open(t.path(), nullptr);
  EXPECT_EQ(Visit(damaged), files);

  WriteStatCacheWithBase(t.path(), files, nullptr);
  EXPECT_FALSE(platform::Stat(patch));
}

// Parts of one pass, read each from its own place up to the next part's
// first path, give together exactly the whole pass: the same entries with the same indexes, and the same
// removals, wherever the parts are cut (at a place a pass marked, next to
// one, at a path of the patch or one it removed, at a path nobody has,
// before the first or after the last entry), whether AgreeWith passed over
// the cache first or not, and for a cache read
// whole as well.
TEST(StatCache, PartsTogetherAreTheWholePass) {
  TempDir t;
  const std::string kH3 = objectid::RawContentHash("three");
  constexpr int kFiles = 5000;
  auto name = [](int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "d%02d/f%04d", i / 100, i % 100 * 7);
    return std::string(buf);
  };
  auto entry = [](int64_t size, int64_t mtime, const std::string& hash) {
    return StatCacheEntry{.size = size,
                          .mtime_ns = mtime,
                          .mode = kModeRegular,
                          .content_hash = hash};
  };
  StatCacheFiles files;
  BaseSnapshotFiles base;
  for (int i = 0; i < kFiles; ++i) {
    // Every 97th entry holds no hash: the pass skips it.
    files[name(i)] = entry(i, (i % 13) * kSec, i % 97 == 5 ? "" : kH1);
    if (i % 3 == 0) {
      base["/" + name(i)] = {.path = "/" + name(i),
                             .rel_path = name(i),
                             .content_hash = kH1,
                             .mode = kModeRegular};
    }
  }
  const int stride = static_cast<int>(StatCacheCursor::kPartStride);
  // The patch replaces entries at and next to the places a pass marks,
  // adds paths between the cache's and after its last, and removes the
  // first entry and some at and next to marked places.
  std::vector<StatCachePatchEntry> put;
  std::vector<std::string> removed = {name(0), name(stride - 1),
                                      name(2 * stride), name(3 * stride + 1)};
  for (int i : {stride, stride + 1, 2 * stride - 1, 4 * stride})
    put.push_back({name(i), entry(7, 40 * kSec, kH2)});
  for (int i : {10, stride, 3 * stride})
    put.push_back({name(i) + "a", entry(8, 41 * kSec, kH3)});
  put.push_back({"zz/last", entry(9, 42 * kSec, kH3)});
  std::vector<std::string> cuts_at = {
      name(1), name(stride), name(stride + 1), name(stride - 1),
      name(2 * stride), name(2 * stride + 1), name(10) + "a", name(3 * stride) + "a",
      name(3 * stride + 1), name(3 * stride + 1) + "0",  // nobody's path
      "a",  // before the first entry
      name(4 * stride), "zz/last", "zzz"};
  std::vector<std::string> every;
  for (int i = 1; i < kFiles; i += 613) every.push_back(name(i));

  struct Seen {
    std::string path;
    size_t index;
    int64_t size, mtime;
    std::string hash;
    bool from_patch, over_cache;
    bool operator==(const Seen&) const = default;
  };
  auto seen = [](const StatCacheView& v) {
    return Seen{std::string(v.path), v.index,    v.size,
                v.mtime_ns,          v.hash.ToText(), v.from_patch,
                v.over_cache};
  };
  // Open marks the places as it reads the file through; AgreeWith passes
  // over it again without moving them.
  enum class Marks { kOpen, kAgree };
  struct Case {
    const char* name;
    const BaseSnapshotFiles* written_with;
    bool with_patch;
  } cases[] = {{"streamed, with a patch", nullptr, true},
               {"streamed, no patch", nullptr, false},
               {"read whole (references to the base)", &base, true}};
  for (const Case& c : cases) {
    WriteStatCacheWithBase(t.path(), files, c.written_with);
    ASSERT_TRUE(
        platform::SetTimes(StatCachePath(t.path()), 50 * kSec, 50 * kSec));
    if (c.with_patch) PatchStatCache(t.path(), put, removed);
    auto whole = StatCacheCursor::Open(t.path(), &base);
    EXPECT_EQ(whole.streamed(), c.written_with == nullptr) << c.name;
    std::vector<Seen> want;
    StatCacheView v;
    while (whole.Next(&v)) want.push_back(seen(v));
    ASSERT_GT(want.size(), 4000u) << c.name;
    const std::vector<std::string> want_removed = whole.removed_from_cache();
    if (c.with_patch && whole.streamed()) {
      EXPECT_EQ(want_removed,
                (std::vector<std::string>{name(0), name(stride - 1),
                                          name(2 * stride),
                                          name(3 * stride + 1)}))
          << c.name;
    }
    for (Marks marks : {Marks::kOpen, Marks::kAgree}) {
      auto cursor = StatCacheCursor::Open(t.path(), &base);
      if (marks == Marks::kAgree) (void)cursor.AgreeWith(&base);
      if (cursor.streamed()) {
        EXPECT_GT(cursor.marks(), 3u) << c.name;
      }
      std::vector<std::vector<std::string>> cut_sets = {{}, every};
      for (const std::string& at : cuts_at) cut_sets.push_back({at});
      for (const auto& cuts : cut_sets) {
        std::vector<Seen> got;
        std::vector<std::string> got_removed;
        for (size_t k = 0; k <= cuts.size(); ++k) {
          const std::string from = k == 0 ? "" : cuts[k - 1];
          std::optional<std::string_view> to;
          if (k < cuts.size()) to = cuts[k];
          auto part = cursor.PartOf(from, to);
          while (part.Next(&v) && (!to || v.path < *to)) got.push_back(seen(v));
          for (const std::string& r : part.removed_from_cache())
            got_removed.push_back(r);
        }
        const std::string where = std::string(c.name) + ", cut at " +
                                  (cuts.empty() ? "nothing" : cuts[0]) +
                                  " and " + std::to_string(cuts.size()) +
                                  " cuts, marks " +
                                  std::to_string(static_cast<int>(marks));
        EXPECT_EQ(got, want) << where;
        if (cursor.streamed()) {
          EXPECT_EQ(got_removed, want_removed) << where;
        }
      }
    }
  }
  // An empty cache, and none at all, give empty parts.
  WriteStatCacheWithBase(t.path(), {}, nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    auto empty = StatCacheCursor::Open(t.path(), nullptr);
    StatCacheView v;
    EXPECT_FALSE(empty.PartOf("", std::nullopt).Next(&v));
    EXPECT_FALSE(empty.PartOf("a", "b").Next(&v));
    std::remove(StatCachePath(t.path()).c_str());
  }
}

TEST(StatCache, EntriesOnlyForRegularFiles) {
  TempDir t;
  Put(t / "f", "x");
  ::chmod((t / "f").c_str(), 0750);
  ::symlink("f", (t / "l").c_str());
  ::mkfifo((t / "p").c_str(), 0600);
  auto e = StatCacheEntryFor(*platform::Lstat(t / "f"), kH1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->mode, kModeExecutable);
  for (const char* n : {"l", "p", ""})
    EXPECT_FALSE(StatCacheEntryFor(*platform::Lstat(t / n), kH1)) << n;
}

TEST(StatCache, DamagedBinaryHidesTheOlderForm) {
  TempDir t;
  Put(t / ".vn/stat_cache.json",
      R"({"files":{"x":{"size":1,"mtime_ns":2,"mode":33188,"content_hash":"h"}}})");
  StatCache legacy = ReadStatCacheWithBase(t.path(), nullptr);
  EXPECT_EQ(legacy.files.at("x").content_hash, "h");
  EXPECT_TRUE(legacy.written_at_ns);
  Put(t / ".vn/stat_cache.bin", "VNSC\x01junk");
  StatCache damaged = ReadStatCacheWithBase(t.path(), nullptr);
  EXPECT_TRUE(damaged.files.empty());
  EXPECT_FALSE(damaged.written_at_ns);
  WriteStatCacheWithBase(t.path(), legacy.files, nullptr);
  EXPECT_FALSE(platform::Stat(t / ".vn/stat_cache.json"));
}

// A file of records is trusted only whole: a byte changed anywhere fails
// its checksum, and a record out of bounds or of an unknown form damages it
// even under a checksum made right. Every reader then gives nothing (and the
// cursor no entry). Paths out of order under a right checksum are read
// whole and put in order, as in the older form.
TEST(StatCache, RecordsAreTrustedOnlyWhole) {
  TempDir t;
  const StatCacheFiles files = {
      {"a", {.size = 1, .mtime_ns = 5, .mode = kModeRegular,
             .content_hash = kH1}},
      {"b", {.size = 2, .mtime_ns = 6, .mode = kModeExecutable,
             .content_hash = "text"}},
  };
  const std::string good = EncodeStatCache(files, nullptr);
  ASSERT_EQ(good.substr(0, 5), std::string("VNSC\x02", 5));
  ASSERT_EQ(good.size(), 32u + 2 * 64 + 2 + 4);
  const auto sign = [](std::string d) {
    const uint64_t sum = Checksum64(std::string_view(d).substr(16));
    std::memcpy(d.data() + 8, &sum, 8);
    return d;
  };
  const auto with = [&](size_t at, char byte, bool signed_again) {
    std::string d = good;
    d[at] = byte;
    return signed_again ? sign(d) : d;
  };
  const std::string file = t / ".vn/stat_cache.bin";
  struct Case {
    const char* name;
    std::string data;
    bool damaged;
  } cases[] = {
      {"as written", good, false},
      {"empty", EncodeStatCache({}, nullptr), false},
      {"a pad byte set", with(6, 1, true), true},
      {"the checksum changed", with(9, good[9] ^ 1, false), true},
      {"the count changed", with(16, 3, false), true},
      {"the count made to fit", with(16, 3, true), true},
      {"the text's size changed", with(24, 7, true), true},
      {"a path byte changed", with(32 + 2 * 64, 'z', false), true},
      {"a hash byte changed", with(32 + 40, good[72] ^ 1, false), true},
      {"a size changed", with(32 + 16, 9, false), true},
      {"a path past the text", with(32 + 64, 9, true), true},
      {"a path of no bytes", with(32 + 4, 0, true), true},
      {"an unknown form of hash", with(32 + 6, 7, true), true},
      {"a hash text past the text", with(32 + 64 + 32, 30, true), true},
      {"one byte more", good + "x", true},
      {"cut short", good.substr(0, good.size() - 1), true},
  };
  for (const Case& c : cases) {
    Put(file, c.data);
    auto cursor = StatCacheCursor::Open(t.path(), nullptr);
    StatCache whole = ReadStatCacheWithBase(t.path(), nullptr);
    if (c.damaged) {
      EXPECT_EQ(cursor.size(), 0u) << c.name;
      EXPECT_TRUE(whole.files.empty()) << c.name;
      EXPECT_FALSE(DecodeStatCache(c.data, nullptr)) << c.name;
    } else {
      EXPECT_TRUE(cursor.streamed()) << c.name;
      EXPECT_EQ(Visit(cursor), whole.files) << c.name;
      EXPECT_EQ(whole.files.size(), cursor.size()) << c.name;
    }
  }
  // The two records swapped, with the checksum made right.
  std::string swapped = good;
  std::swap_ranges(swapped.begin() + 32, swapped.begin() + 96,
                   swapped.begin() + 96);
  Put(file, sign(swapped));
  auto cursor = StatCacheCursor::Open(t.path(), nullptr);
  EXPECT_FALSE(cursor.streamed());
  EXPECT_EQ(Visit(cursor), files);
}

// A cache whose one entry is followed by 64 MiB of zeros, a file of a few
// kilobytes, is damaged: its payload never inflates beyond what one entry
// can hold.
TEST(StatCache, InflationIsBoundedByTheEntryCount) {
  TempDir t;
  const std::string one("\x01\x08\x00\x01x\x01\x00\xa4\x83\x02\x01h", 12);
  Put(t / "payload", one);
  ASSERT_TRUE(DecodeStatCache(
      std::string("VNSC\x01", 5) + RunShell("zstd -q -c " + (t / "payload")),
      nullptr));
  for (std::string flags : {"", "--no-content-size"}) {
    const std::string bomb =
        std::string("VNSC\x01", 5) +
        RunShell("(cat " + (t / "payload") +
                 "; head -c 67108864 /dev/zero) | zstd -q -c " + flags);
    ASSERT_LT(bomb.size(), 16u << 10);
    rusage before{}, after{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
    EXPECT_FALSE(DecodeStatCache(bomb, nullptr)) << flags;
    ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024)
        << flags << ": peak memory in KiB grew by that much";
  }
}

TEST(StatCache, NumbersOutOfRangeDamageTheCache) {
  TempDir t;
  // One entry "x" with an explicit mode and a literal hash "h", made by the
  // zstd program.
  auto frame = [&](std::string_view size, std::string_view mode) {
    std::string payload = std::string("\x01\x08\x00\x01x", 5);
    payload += size;
    payload += std::string("\x00", 1);
    payload += mode;
    payload += "\x01h";
    Put(t / "payload", payload);
    return std::string("VNSC\x01", 5) +
           RunShell("zstd -q -c " + (t / "payload"));
  };
  const std::string kSmall("\x01", 1), kMode("\xa4\x83\x02", 3);
  auto good = DecodeStatCache(frame(kSmall, kMode), nullptr);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->at("x").mode, 0100644u);
  EXPECT_FALSE(DecodeStatCache(frame(kSmall, "\x80\x80\x80\x80\x10"), nullptr));

  for (const char* field :
       {R"("mode":4294967296)", R"("mode":-1)", R"("size":9223372036854775808)",
        R"("mtime_ns":1e300)"}) {
    Put(t / ".vn/stat_cache.json",
        std::string(R"({"files":{"x":{"content_hash":"h",)") + field + "}}}");
    EXPECT_TRUE(ReadStatCacheWithBase(t.path(), nullptr).files.empty())
        << field;
  }
}

TEST(StatCache, NewBaseNeverLendsItsHashToAnOldFile) {
  TempDir t;
  // The scan saw acct/a holding the old base's content and stored it by
  // reference.
  BaseSnapshotFiles old_base = Base(kH1);
  ASSERT_TRUE(WriteBaseSnapshotCached(t.path(), "c1", &old_base, "", ""));
  StatCacheFiles files = {
      {"acct/a",
       {.size = 3,
        .mtime_ns = 10 * kSec,
        .mode = kModeRegular,
        .content_hash = kH1}},
      {"acct/b",
       {.size = 3,
        .mtime_ns = 10 * kSec,
        .mode = kModeRegular,
        .content_hash = kH2}},
  };
  WriteStatCacheWithBase(t.path(), files, &old_base);
  const std::string file = t / ".vn/stat_cache.bin";
  ASSERT_TRUE(platform::SetTimes(file, 20 * kSec, 20 * kSec));

  // The remote side changed acct/a; the local file was kept as it was.
  BaseSnapshotFiles new_base = Base(objectid::RawContentHash("remote"));
  ASSERT_TRUE(WriteBaseSnapshotCached(t.path(), "c2", &new_base, "", ""));

  for (const BaseSnapshotFiles* b :
       std::vector<const BaseSnapshotFiles*>{&new_base, nullptr}) {
    StatCache sc = ReadStatCacheWithBase(t.path(), b);
    EXPECT_FALSE(sc.Hash("acct/a", 3, 10 * kSec, kModeRegular));
    EXPECT_EQ(sc.Hash("acct/b", 3, 10 * kSec, kModeRegular), kH2);
    EXPECT_EQ(sc.written_at_ns, 20 * kSec);
  }
}

// Opened with a base to agree with, the cursor tells in the one pass that
// reads the file through which entries the base has alike (path, hash and
// mode), as AgreeWith tells on a cursor opened without: for a cache read as
// it comes, with and without a patch, and for one found only late in that
// pass to need reading whole (a path out of order or an entry stored by
// reference after many good ones) or to be damaged.
TEST(StatCache, OpenTellsWhatTheBaseHasAlikeInItsOnePass) {
  TempDir t;
  const std::string kH3 = objectid::RawContentHash("three");
  auto name = [](int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "acct/d%d/f%04d", i % 7, i);
    return std::string(buf);
  };
  // The base: a file of every path but every fifth, its hash kH1 but every
  // seventh file's, executable every eleventh; and paths that sort between
  // the cache's ("-" before "/").
  BaseSnapshotFiles base;
  StatCacheFiles files;
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    files[name(i)] = {.size = i, .mtime_ns = i * kSec, .mode = kModeRegular,
                      .content_hash = kH1};
    if (i % 5 == 0) continue;
    const std::string key = "/" + name(i);
    base[key] = {.path = key,
                 .rel_path = name(i),
                 .content_hash = i % 7 == 0 ? kH2 : kH1,
                 .mode = i % 11 == 0 ? kModeExecutable : kModeRegular};
    base[key + "-x"] = {.path = key + "-x", .rel_path = name(i) + "-x",
                        .content_hash = kH1, .mode = kModeRegular};
  }
  base["/acct-"] = {.path = "/acct-", .rel_path = "acct-",
                    .content_hash = kH1, .mode = kModeRegular};
  // Each entry a hand-made payload holds: flags (2 = the base's hash, else
  // a literal hash), no shared prefix, the whole path, the size, no change
  // of time and the hash.
  auto entry = [](uint8_t flags, std::string_view path, std::string_view hash) {
    std::string e{static_cast<char>(flags), '\0',
                  static_cast<char>(path.size())};
    e += path;
    e += std::string("\x01\0", 2);
    if (flags != 2) {
      e += static_cast<char>(hash.size());
      e += hash;
    }
    return e;
  };
  auto uvarint = [](uint64_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7) out += static_cast<char>(v | 0x80);
    out += static_cast<char>(v);
    return out;
  };
  // A payload of every file in path order, then last (as is, or cut off
  // when truncate).
  auto write = [&](const std::string& last, bool truncate) {
    std::string body;
    for (const auto& [path, e] : files) body += entry(0, path, kH1);
    std::string tail = last;
    if (truncate) tail.resize(tail.size() - 2);
    Put(t / "payload", uvarint(files.size() + 1) + body + tail);
    Put(t / ".vn/stat_cache.bin",
        std::string("VNSC\x01", 5) + RunShell("zstd -q -c " + (t / "payload")));
    ASSERT_TRUE(
        platform::SetTimes(StatCachePath(t.path()), 5000 * kSec, 5000 * kSec));
  };
  enum class Form { kWritten, kPatched, kOutOfOrder, kReference, kDamaged };
  struct Case {
    const char* name;
    Form form;
    bool streamed;
    size_t entries;
  } cases[] = {
      {"in path order", Form::kWritten, true, kFiles},
      {"with a patch", Form::kPatched, true, kFiles - 1},
      {"a path out of order at the end", Form::kOutOfOrder, false, kFiles},
      {"a reference at the end", Form::kReference, false, kFiles + 1},
      {"damaged at the end", Form::kDamaged, false, 0},
  };
  for (const Case& c : cases) {
    std::remove(StatCachePatchPath(t.path()).c_str());
    switch (c.form) {
      case Form::kWritten:
      case Form::kPatched:
        WriteStatCacheWithBase(t.path(), files, nullptr);
        if (c.form == Form::kPatched) {
          PatchStatCache(t.path(),
                         {{name(3), {1, kSec, kModeExecutable, kH1}},
                          {name(7) + "-x", {1, kSec, kModeRegular, kH1}},
                          {name(14), {1, kSec, kModeRegular, kH2}}},
                         {name(1), name(2)});
        }
        break;
      case Form::kOutOfOrder:
        write(entry(0, name(kFiles / 2), kH3), false);
        break;
      case Form::kReference:
        write(entry(2, "acct/zz", ""), false);
        base["/acct/zz"] = {.path = "/acct/zz", .rel_path = "acct/zz",
                            .content_hash = kH3, .mode = kModeRegular};
        break;
      case Form::kDamaged:
        write(entry(0, "acct/zz", kH3), true);
        break;
    }
    std::vector<bool> agrees = {true};  // replaced, not added to
    const BaseFilesRef files(&base);
    auto cursor = StatCacheCursor::Open(t.path(), &base, &files, &agrees);
    EXPECT_EQ(cursor.streamed(), c.streamed) << c.name;
    EXPECT_EQ(cursor.size(), c.entries) << c.name;
    auto plain = StatCacheCursor::Open(t.path(), &base);
    const std::vector<bool> want = plain.AgreeWith(&base);
    EXPECT_EQ(want.size(), c.entries) << c.name;
    EXPECT_EQ(agrees, want) << c.name;
    // Entry by entry, against the base looked up.
    StatCacheView v;
    size_t agreeing = 0;
    while (cursor.Next(&v)) {
      ASSERT_LT(v.index, agrees.size());
      auto it = base.find("/" + std::string(v.path));
      const bool alike = it != base.end() && it->second.mode == v.mode &&
                         v.hash.Is(it->second.content_hash);
      EXPECT_EQ(agrees[v.index], alike) << c.name << ": " << v.path;
      agreeing += alike;
    }
    if (c.entries > 0) {
      EXPECT_GT(agreeing, c.entries / 2) << c.name;
      EXPECT_LT(agreeing, c.entries) << c.name;
    }
    base.erase("/acct/zz");
  }
}

// References resolve whatever the base's layout and whatever order the file
// lists its paths in; of a path listed twice the later entry counts.
TEST(StatCache, ReferencesAndRepeatsInAnyOrder) {
  TempDir t;
  // One entry: flags (2 = the base's hash, else a literal hash), no shared
  // prefix, the whole path, the size and no change of time.
  auto entry = [](uint8_t flags, std::string_view path, char size,
                  std::string_view hash = "") {
    std::string e{static_cast<char>(flags), '\0',
                  static_cast<char>(path.size())};
    e += path;
    e += size;
    e += '\0';
    if (flags != 2) {
      e += static_cast<char>(hash.size());
      e += hash;
    }
    return e;
  };
  BaseSnapshotFiles odd;  // a relative path that is not the key without "/"
  odd["/acct/a"] = {.path = "/acct/a",
                    .rel_path = "a",
                    .content_hash = kH1,
                    .mode = kModeRegular};
  const BaseSnapshotFiles usual = Base(kH1);
  struct Case {
    const char* name;
    const BaseSnapshotFiles* base;
    std::vector<std::string> entries;
    StatCacheFiles want;
  } cases[] = {
      {"backwards with a repeat",
       &usual,
       {entry(2, "acct/b", 1), entry(2, "acct/a", 2),
        entry(0, "acct/b", 3, "h3"), entry(2, "acct/zz", 4)},
       {{"acct/a", {.size = 2, .mode = kModeRegular, .content_hash = kH1}},
        {"acct/b", {.size = 3, .mode = kModeRegular, .content_hash = "h3"}}}},
      {"a repeat without a hash keeps the earlier entry",
       &usual,
       {entry(0, "x", 1, "h1"), entry(0, "x", 2, "")},
       {{"x", {.size = 1, .mode = kModeRegular, .content_hash = "h1"}}}},
      {"base keyed apart from its relative paths",
       &odd,
       {entry(2, "a", 1), entry(2, "acct/a", 2)},
       {{"a", {.size = 1, .mode = kModeRegular, .content_hash = kH1}}}},
  };
  for (const Case& c : cases) {
    std::string payload(1, static_cast<char>(c.entries.size()));
    for (const auto& e : c.entries) payload += e;
    Put(t / "payload", payload);
    const std::string data =
        std::string("VNSC\x01", 5) + RunShell("zstd -q -c " + (t / "payload"));
    auto files = DecodeStatCache(data, c.base);
    ASSERT_TRUE(files) << c.name;
    EXPECT_EQ(*files, c.want) << c.name;
    Put(t / ".vn/stat_cache.bin", data);
    StatCacheList list = ReadStatCacheListWithBase(t.path(), c.base);
    EXPECT_EQ(StatCacheFiles(list.entries.begin(), list.entries.end()), c.want)
        << c.name;
    EXPECT_TRUE(std::is_sorted(
        list.entries.begin(), list.entries.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; }))
        << c.name;
    auto cursor = StatCacheCursor::Open(t.path(), c.base);
    EXPECT_FALSE(cursor.streamed()) << c.name;
    EXPECT_EQ(Visit(cursor), c.want) << c.name;
  }
  // Written against the odd base, "a" is stored by reference.
  const StatCacheFiles a = {
      {"a", {.size = 1, .mode = kModeRegular, .content_hash = kH1}}};
  const std::string data = EncodeStatCache(a, &odd);
  EXPECT_EQ(*DecodeStatCache(data, &odd), a);
  EXPECT_TRUE(DecodeStatCache(data, nullptr)->empty());
}

}  // namespace
}  // namespace vn::workspace
