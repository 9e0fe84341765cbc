#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/cache/object_cache.h"
#include "core/objectid/objectid.h"
#include "testing/testutil/file_ages.h"

namespace vn::cache {
namespace {

using testutil::AgeFile;
using testutil::Files;
using testutil::TempDir;
using testutil::WriteFile;

std::shared_ptr<ObjectCache> Open(const std::string& root) {
  auto c = ObjectCache::New(root);
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  return *c;
}

// n distinct small contents of varied sizes, the empty one among them.
std::vector<std::string> Contents(size_t n, char tag = 'x') {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(i == 0 ? std::string()
                         : std::string(i * 37 % 4000, tag) + std::to_string(i));
  return out;
}

std::string LoosePath(const std::string& root, const std::string& hash) {
  const std::string d = hash.substr(7);
  return root + "/objects/sha256/" + d.substr(0, 2) + "/" + d;
}

std::vector<std::string> Packs(const std::string& root) {
  return Files(root + "/objects/sha256/packs");
}

// The loose objects below the objects folder, the packs aside.
size_t LooseCount(const std::string& root) {
  size_t n = 0;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(root + "/objects")) {
    if (e.is_regular_file() && e.path().parent_path().filename() != "packs")
      ++n;
  }
  return n;
}

void PackAll(ObjectCache& cache, const std::vector<std::string>& contents) {
  auto pack = cache.StartPack();
  for (const auto& c : contents) {
    auto got = pack->Put(c);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->content_hash, objectid::RawContentHash(c));
    EXPECT_EQ(got->size, static_cast<int64_t>(c.size()));
  }
  auto done = pack->Finish();
  ASSERT_TRUE(done.has_value()) << done.error().Text();
}

// Many small objects go into one pack file and no loose file; few, and any
// larger one, stand loose. Each is read back by a process that opens the
// cache afresh, counted by the usage, and written out loose for a caller that
// needs a file; nothing is left in tmp.
TEST(PackWriter, PacksManySmallObjectsAndReadsThemBack) {
  struct Case {
    std::string name;
    size_t count;
    bool large;  // one object past the pack's object size too
    size_t packs;
  };
  const size_t many = PackWriter::kMinObjects + 40;
  for (const Case& c : {Case{"few", PackWriter::kMinObjects - 2, false, 0},
                        Case{"many", many, false, 1},
                        Case{"many and a large one", many, true, 1},
                        Case{"more than one pack holds",
                             PackWriter::kMaxPackObjects + 5, false, 2}}) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string root = t / "c";
    std::vector<std::string> contents = Contents(c.count);
    // The same content twice in one pack is stored once.
    contents.insert(contents.begin() + 10, contents[5]);
    if (c.large)
      contents.push_back(std::string(PackWriter::kMaxObject + 1, 'L'));
    PackAll(*Open(root), contents);
    EXPECT_EQ(Packs(root).size(), c.packs);
    const size_t loose =
        c.packs == 0 ? c.count + (c.large ? 1 : 0) : (c.large ? 1 : 0);
    EXPECT_EQ(LooseCount(root), loose);
    EXPECT_TRUE(Files(root + "/tmp").empty());

    auto cache = Open(root);
    for (const auto& data : contents) {
      const std::string hash = objectid::RawContentHash(data);
      EXPECT_TRUE(cache->Exists(hash));
      auto read = cache->Read(hash);
      ASSERT_TRUE(read.has_value()) << read.error().Text();
      EXPECT_EQ(*read, data);
    }
    auto usage = cache->Usage();
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->objects,
              static_cast<int64_t>(c.count + (c.large ? 1 : 0)));
    // A file of a packed object is written out where its loose one stands.
    const std::string hash = objectid::RawContentHash(contents[7]);
    auto found = cache->Lookup(hash);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, LoosePath(root, hash));
    EXPECT_EQ(found->info.size, static_cast<int64_t>(contents[7].size()));
    EXPECT_EQ(testutil::ReadAll(found->path), contents[7]);
    const std::string other = objectid::RawContentHash(contents[8]);
    auto opened = cache->Open(other);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened->ReadAll(), contents[8]);
    EXPECT_EQ(
        testutil::ReadAll(*cache->Path(objectid::RawContentHash(contents[9]))),
        contents[9]);
  }
}

// A writer dropped before it finished leaves nothing: no pack, no temporary
// file, no object.
TEST(PackWriter, ADroppedWriterLeavesNothing) {
  TempDir t;
  const std::string root = t / "c";
  auto cache = Open(root);
  const auto contents = Contents(PackWriter::kMinObjects * 2);
  {
    auto pack = cache->StartPack();
    for (const auto& c : contents) ASSERT_TRUE(pack->Put(c).has_value());
  }
  EXPECT_TRUE(Packs(root).empty());
  EXPECT_TRUE(Files(root + "/tmp").empty());
  EXPECT_FALSE(Open(root)->Exists(objectid::RawContentHash(contents[3])));
}

// A pack cut short anywhere, or whose index was altered, is no pack: none of
// its objects is found. One whose object bytes lie serves none of the lying
// objects (a look after the failed read finds none either) and the others
// as they are; a loose copy stored afterwards is read.
TEST(PackWriter, TornAndLyingPacksServeNothingFalse) {
  struct Case {
    std::string name;
    std::function<void(std::string*)> spoil;
    bool whole_pack_ignored;
  };
  const std::vector<Case> cases = {
      {"cut in its objects", [](std::string* b) { b->resize(b->size() / 2); },
       true},
      {"cut in its index", [](std::string* b) { b->resize(b->size() - 100); },
       true},
      {"cut in its trailer", [](std::string* b) { b->resize(b->size() - 1); },
       true},
      {"empty", [](std::string* b) { b->clear(); }, true},
      {"an index byte changed",
       [](std::string* b) { (*b)[b->size() - 60] ^= 1; }, true},
      {"object bytes changed", [](std::string* b) { (*b)[9] ^= 1; }, false},
  };
  const auto contents = Contents(PackWriter::kMinObjects + 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string root = t / "c";
    PackAll(*Open(root), contents);
    ASSERT_EQ(Packs(root).size(), 1u);
    const std::string pack = root + "/objects/sha256/packs/" + Packs(root)[0];
    std::string bytes = testutil::ReadAll(pack);
    c.spoil(&bytes);
    std::filesystem::permissions(pack, std::filesystem::perms::owner_all);
    WriteFile(pack, bytes);

    auto cache = Open(root);
    int served = 0;
    for (const auto& data : contents) {
      const std::string hash = objectid::RawContentHash(data);
      auto read = cache->ReadIfPresent(hash);
      ASSERT_TRUE(read.has_value()) << read.error().Text();
      if (*read) {
        EXPECT_EQ(**read, data);
        ++served;
      } else {
        EXPECT_FALSE(cache->Exists(hash));
        ASSERT_TRUE(cache->PutBytes(data).has_value());
        EXPECT_EQ(*cache->Read(hash), data);
      }
    }
    if (c.whole_pack_ignored) {
      EXPECT_EQ(served, 0);
    } else {
      EXPECT_EQ(served, static_cast<int>(contents.size()) - 1);
    }
  }
}

// A pack is pruned whole, by its own last use: an old one goes when the cache
// is over its limit, unless a pin keeps one of its objects; a dry run only
// counts; one used lately stays.
TEST(PackWriter, PacksArePrunedWhole) {
  struct Case {
    std::string name;
    std::chrono::hours age;
    bool pin;
    bool dry_run;
    bool removed;
  };
  const auto contents = Contents(PackWriter::kMinObjects + 10);
  const std::string pinned = objectid::RawContentHash(contents[4]);
  for (const Case& c :
       {Case{"old", std::chrono::hours(3), false, false, true},
        Case{"pinned", std::chrono::hours(3), true, false, false},
        Case{"dry run", std::chrono::hours(3), false, true, false},
        Case{"recent", std::chrono::hours(1), false, false, false}}) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string root = t / "c";
    auto cache = Open(root);
    PackAll(*cache, contents);
    const std::string pack = root + "/objects/sha256/packs/" + Packs(root)[0];
    AgeFile(pack, c.age);
    PruneOptions opts{.max_bytes = 1, .target_bytes = 1};
    if (c.pin) opts.keep = [&](std::string_view h) { return h == pinned; };
    opts.dry_run = c.dry_run;
    auto pruned = cache->Prune(opts);
    ASSERT_TRUE(pruned.has_value()) << pruned.error().Text();
    EXPECT_EQ(pruned->objects, static_cast<int64_t>(contents.size()));
    const bool counted = c.removed || c.dry_run;
    EXPECT_EQ(pruned->removed,
              counted ? static_cast<int64_t>(contents.size()) : 0);
    EXPECT_EQ(pruned->kept, c.pin ? 1 : 0);
    EXPECT_EQ(Packs(root).empty(), c.removed);
    EXPECT_EQ(cache->Exists(pinned), !c.removed);
  }
}

// Reading a packed object renews its pack's last use by the touch rule.
TEST(PackWriter, ReadsRenewThePacksUse) {
  TempDir t;
  const std::string root = t / "c";
  const auto contents = Contents(PackWriter::kMinObjects);
  PackAll(*Open(root), contents);
  const std::string pack = root + "/objects/sha256/packs/" + Packs(root)[0];
  const int64_t young = AgeFile(pack, std::chrono::minutes(59));
  ASSERT_TRUE(Open(root)->Read(objectid::RawContentHash(contents[1])));
  EXPECT_EQ(platform::Stat(pack)->mtime_ns, young);
  const int64_t old = AgeFile(pack, std::chrono::minutes(61));
  ASSERT_TRUE(Open(root)->Read(objectid::RawContentHash(contents[1])));
  EXPECT_GT(platform::Stat(pack)->mtime_ns, old);
}

}  // namespace
}  // namespace vn::cache
