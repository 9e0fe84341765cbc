#include "client/cache/object_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "core/objectid/objectid.h"
#include "platform/env.h"
#include "platform/process.h"
#include "testing/testutil/file_ages.h"

namespace vn::cache {
namespace {

using testutil::AgeFile;
using testutil::Files;
using testutil::TempDir;
using testutil::WriteFile;

const std::string kHashA = objectid::RawContentHash("a");

class StringReader : public Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    n = std::min(n, s_.size() - pos_);
    std::copy_n(s_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

std::shared_ptr<ObjectCache> Open(const std::string& root) {
  auto c = ObjectCache::New(root);
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  return *c;
}

TEST(ObjectCache, RefusesInvalidHashes) {
  TempDir t;
  auto cache = Open(t / "c");
  const std::string digest = kHashA.substr(7);
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
  for (const std::string& bad :
       {"sha256:" + upper, "sha256:" + digest.substr(1),
        "sha256:" + digest + "0", "sha512:" + digest, digest,
        std::string("sha256:") + std::string(64, 'g'), std::string()}) {
    SCOPED_TRACE(bad);
    auto p = cache->Path(bad);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().Text(), "invalid content hash " + ("\"" + bad + "\""));
    EXPECT_FALSE(cache->Exists(bad));
    EXPECT_FALSE(cache->Lookup(bad).has_value());
    EXPECT_FALSE(cache->Read(bad).has_value());
  }
  EXPECT_EQ(ObjectCache::New("").error().Text(),
            "client object cache root is required");
}

// Every put road stores the bytes under their hash, read-only, in the sharded
// layout (one folder level in a cache made now), and leaves no temporary
// file; the sizes straddle the one-buffer
// limit of file puts.
TEST(ObjectCache, PutRoadsStoreAndReadBack) {
  TempDir t;
  auto cache = Open(t / "c");
  // The sizes just past a short string's own buffer are read into a buffer
  // that grows larger than asked for.
  const std::map<std::string, size_t> sizes = {
      {"empty", 0},           {"small", 5},         {"short-16", 16},
      {"short-18", 18},       {"short-29", 29},     {"short-31", 31},
      {"one-buffer", 262144}, {"streamed", 262145}, {"large", (3 << 20) + 17}};
  for (const auto& [name, size] : sizes) {
    for (int road = 0; road < 3; ++road) {
      SCOPED_TRACE(name + " road " + std::to_string(road));
      std::string data(size, '\0');
      for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(
            (i * 131 + size + static_cast<size_t>(road)) % 251);
      Result<Object> got;
      if (road == 0) {
        got = cache->PutBytes(data);
      } else if (road == 1) {
        StringReader r(data);
        got = cache->PutReader(r);
      } else {
        WriteFile(t / "src", data);
        got = cache->PutFile(t / "src");
      }
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      const std::string hash = objectid::RawContentHash(data);
      EXPECT_EQ(got->content_hash, hash);
      EXPECT_EQ(got->size, static_cast<int64_t>(size));
      const std::string d = hash.substr(7);
      const std::string path =
          t / ("c/objects/sha256/" + d.substr(0, 2) + "/" + d);
      EXPECT_EQ(*cache->Path(hash), path);
      auto st = platform::Stat(path);
      ASSERT_TRUE(st.has_value());
      EXPECT_EQ(st->Perm(), 0400u);
      EXPECT_EQ(*cache->Read(hash), data);
      EXPECT_TRUE(cache->Exists(hash));
      auto found = cache->Lookup(hash);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->path, path);
      EXPECT_EQ(found->info.size, static_cast<int64_t>(size));
      EXPECT_TRUE(Files(t / "c/tmp").empty());
    }
  }
}

// A cache made now holds its objects one folder level deep. One that an older
// vn made (two levels deep, without the fanout mark) keeps working as it
// stands: what it holds is found and read, new objects join it two levels
// deep, and every process that opens it agrees. The usage count and the prune
// see objects of both depths, also those an older vn wrote into a cache made
// now.
TEST(ObjectCache, ANewCacheHoldsObjectsOneLevelDeepAndAnOlderOneKeepsTwo) {
  struct Case {
    std::string name;
    bool made_by_older;      // the root and its objects made before the open
    bool older_wrote_after;  // an object two levels deep written after it
    bool two_levels;         // where the cache puts and looks for objects
  };
  const std::vector<Case> cases = {
      {"made now", false, false, false},
      {"made by an older vn", true, false, true},
      {"made now, written into by an older vn", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string root = t / "c";
    auto at = [&](const std::string& hash, bool two) {
      const std::string d = hash.substr(7);
      return root + "/objects/sha256/" + d.substr(0, 2) + "/" +
             (two ? d.substr(2, 2) + "/" : "") + d;
    };
    const std::string held = "held before";
    const std::string held_hash = objectid::RawContentHash(held);
    if (c.made_by_older) WriteFile(at(held_hash, true), held);
    auto cache = Open(root);
    EXPECT_EQ(platform::Lstat(root + "/objects.fanout").has_value(),
              !c.made_by_older);
    if (c.older_wrote_after) WriteFile(at(held_hash, true), held);
    auto put = cache->PutBytes("new");
    ASSERT_TRUE(put.has_value()) << put.error().Text();
    EXPECT_EQ(*cache->Path(put->content_hash),
              at(put->content_hash, c.two_levels));
    EXPECT_TRUE(platform::Lstat(at(put->content_hash, c.two_levels)));
    auto again = Open(root);
    EXPECT_EQ(*again->Read(put->content_hash), "new");
    EXPECT_EQ(again->Exists(held_hash), c.made_by_older);
    if (c.made_by_older) {
      EXPECT_EQ(*again->Read(held_hash), held);
    }
    const int64_t held_count = c.made_by_older || c.older_wrote_after ? 1 : 0;
    auto usage = cache->Usage();
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->objects, 1 + held_count);
    EXPECT_EQ(usage->bytes, 3 + held_count * static_cast<int64_t>(held.size()));
    for (const std::string& path :
         {at(put->content_hash, c.two_levels), at(held_hash, true)}) {
      if (platform::Lstat(path)) AgeFile(path, std::chrono::hours(3));
    }
    auto pruned = cache->Prune({.max_bytes = 1, .target_bytes = 1});
    ASSERT_TRUE(pruned.has_value());
    EXPECT_EQ(pruned->removed, 1 + held_count);
    EXPECT_TRUE(Files(root + "/objects/sha256").empty());
    // Emptied and pruned, it stores where it did.
    ASSERT_TRUE(cache->PutBytes("new").has_value());
    EXPECT_TRUE(platform::Lstat(at(put->content_hash, c.two_levels)));
  }
}

// Storing a content again writes nothing; its last use is renewed only when it
// is at least an hour old. Small contents and large files take different roads.
TEST(ObjectCache, StoringAgainFollowsTheTouchRule) {
  TempDir t;
  auto cache = Open(t / "c");
  WriteFile(t / "big", std::string(300000, 'b'));
  const std::function<Result<Object>()> puts[] = {
      [&] { return cache->PutBytes("again"); },
      [&] { return cache->PutFile(t / "big"); }};
  for (const auto& put : puts) {
    auto first = put();
    ASSERT_TRUE(first.has_value());
    const std::string path = *cache->Path(first->content_hash);
    const ino_t inode = testutil::Inode(path);
    const int64_t young = AgeFile(path, std::chrono::minutes(59));
    ASSERT_TRUE(put().has_value());
    EXPECT_EQ(platform::Stat(path)->mtime_ns, young);
    const int64_t old = AgeFile(path, std::chrono::minutes(61));
    ASSERT_TRUE(put().has_value());
    EXPECT_GT(platform::Stat(path)->mtime_ns, old + int64_t{3600} * 1000000000);
    EXPECT_EQ(testutil::Inode(path), inode)
        << "an existing object was rewritten";
  }
  // Reads and lookups renew an old object too.
  const std::string hash = objectid::RawContentHash("again");
  const std::string path = *cache->Path(hash);
  for (const std::function<bool()>& use :
       {std::function<bool()>([&] { return cache->Read(hash).has_value(); }),
        std::function<bool()>([&] { return cache->Lookup(hash).has_value(); }),
        std::function<bool()>([&] { return cache->Exists(hash); })}) {
    const int64_t old = AgeFile(path, std::chrono::hours(5));
    ASSERT_TRUE(use());
    EXPECT_GT(platform::Stat(path)->mtime_ns, old);
  }
}

TEST(ObjectCache, EmptyUntilTheFirstObject) {
  TempDir t;
  auto cache = Open(t / "c");
  EXPECT_TRUE(cache->Empty());
  ASSERT_TRUE(cache->PutBytes("xy").has_value());
  EXPECT_FALSE(cache->Empty());
  AgeFile(*cache->Path(objectid::RawContentHash("xy")), std::chrono::hours(3));
  auto pruned = cache->Prune({.max_bytes = 1});
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(pruned->removed, 1);
  EXPECT_FALSE(cache->Empty()) << "objects/sha256 itself stays";
}

// A cache found empty stores without looking first: an object another
// writer stored meanwhile is written again, whole and read-only, and shards
// made for the first objects of a folder and of its parent both hold theirs.
// A cache that holds anything keeps looking.
TEST(ObjectCache, ACacheFoundEmptyStoresWithoutLooking) {
  TempDir t;
  auto cache = Open(t / "c");
  auto other = Open(t / "c");
  ASSERT_TRUE(cache->TakeStartedEmpty());
  ASSERT_TRUE(other->PutBytes("a").has_value());
  const std::string path = *cache->Path(kHashA);
  auto again = cache->PutBytes("a");
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(again->content_hash, kHashA);
  EXPECT_EQ(*cache->Read(kHashA), "a");
  EXPECT_EQ(platform::Stat(path)->Perm(), 0400u);
  for (const std::string data : {"b", "c", "d", "e"}) {
    auto put = cache->PutBytes(data);
    ASSERT_TRUE(put.has_value()) << put.error().Text();
    EXPECT_EQ(*cache->Read(put->content_hash), data);
  }
  EXPECT_TRUE(platform::ReadDirNames(t / "c/tmp")->empty());
  EXPECT_FALSE(other->TakeStartedEmpty());
}

// A folder the user named keeps its mode; the folders the cache makes are
// private.
TEST(ObjectCache, EnsureDirLeavesExistingFoldersAlone) {
  TempDir t;
  std::filesystem::create_directories(t / "shared");
  ::chmod((t / "shared").c_str(), 0755);
  auto cache = Open(t / "shared");
  EXPECT_EQ(platform::Stat(t / "shared")->Perm(), 0755u);
  EXPECT_EQ(platform::Stat(t / "shared/objects")->Perm(), 0700u);
  EXPECT_EQ(platform::Stat(t / "shared/tmp")->Perm(), 0700u);
  auto fresh = Open(t / "new/root");
  EXPECT_EQ(platform::Stat(t / "new/root")->Perm(), 0700u);
  EXPECT_FALSE(platform::Stat(t / "new/root/objects/sha256").has_value());
  // A file where the root should be is an error.
  WriteFile(t / "file", "x");
  EXPECT_FALSE(ObjectCache::New(t / "file").has_value());
}

// A cache made now starts its prune hour: the stamp is made with its
// objects folder, and a cache that already had one gets none.
TEST(ObjectCache, ANewCacheIsStampedAsPruned) {
  TempDir t;
  const std::string stamp(ObjectCache::kPruneStamp);
  auto fresh = Open(t / "new");
  EXPECT_TRUE(platform::Stat(t / ("new/" + stamp)).has_value());
  std::filesystem::create_directories(t / "old/objects");
  auto old = Open(t / "old");
  EXPECT_FALSE(platform::Stat(t / ("old/" + stamp)).has_value());
}

TEST(ObjectCache, DefaultRoot) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string home;
    std::string want;
  };
  const Case cases[] = {
      {{{"VN_CLIENT_CACHE_DIR", " /x/vn "}}, "/h", "/x/vn"},
      {{{"VN_CLIENT_CACHE_DIR", "  "}, {"VORNWELL_CLIENT_CACHE_DIR", "/y"}},
       "/h",
       "/y"},
      {{{"VN_CLIENT_CACHE_DIR", "\t"}, {"VORNWELL_CLIENT_CACHE_DIR", " "}},
       "/h",
       "/h/.cache/vornwell"},
      {{}, "/other/home", "/other/home/.cache/vornwell"},
  };
  for (const auto& c : cases) {
    auto getenv = [&](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(ObjectCache::DefaultRoot(c.home, getenv), c.want);
  }
  // Without a home override, the user's cache folder, read from the
  // environment given and never from the process's.
  std::map<std::string, std::string> env = {{"HOME", "/u"}};
  auto from = [&](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
  EXPECT_EQ(ObjectCache::DefaultRoot("", from), "/u/.cache/vornwell");
  env["XDG_CACHE_HOME"] = "/xdg";
  EXPECT_EQ(ObjectCache::DefaultRoot("", from), "/xdg/vornwell");
}

// A shard folder removed behind the process's back (its bit still set) is made
// again by the commit.
TEST(ObjectCache, CommitRecreatesARemovedShard) {
  TempDir t;
  auto cache = Open(t / "c");
  auto first = cache->PutBytes("one");
  ASSERT_TRUE(first.has_value());
  const std::string path = *cache->Path(first->content_hash);
  ASSERT_TRUE(internal::RemoveCacheFile(path).has_value());
  ASSERT_TRUE(platform::Remove(platform::Dir(path)).has_value());
  ASSERT_TRUE(platform::Remove(platform::Dir(platform::Dir(path))).has_value());
  auto again = cache->PutBytes("one");
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(*cache->Read(again->content_hash), "one");
}

// An object cut short is damaged: reading it fails and removes it, and the
// next put stores it whole again.
TEST(ObjectCache, DamagedObjectIsRemovedOnRead) {
  TempDir t;
  auto cache = Open(t / "c");
  const std::string data(1000, 'd');
  auto o = cache->PutBytes(data);
  ASSERT_TRUE(o.has_value());
  const std::string path = *cache->Path(o->content_hash);
  ::chmod(path.c_str(), 0600);
  std::filesystem::resize_file(path, 10);
  // The open file's size says 10 bytes: the read stops there, and only a
  // caller that knows the hash can tell. Remove is that caller's repair.
  auto short_read = cache->Read(o->content_hash);
  ASSERT_TRUE(short_read.has_value());
  EXPECT_EQ(short_read->size(), 10u);
  ASSERT_TRUE(cache->Remove(o->content_hash).has_value());
  EXPECT_FALSE(cache->Exists(o->content_hash));
  EXPECT_TRUE(cache->Remove(o->content_hash).has_value()) << "already gone";
  ASSERT_TRUE(cache->PutBytes(data).has_value());
  EXPECT_EQ(*cache->Read(o->content_hash), data);
}

std::string WriterPath() {
  auto exe = platform::Executable();
  return platform::Dir(platform::Dir(*exe)) + "/bin/vn_cache_test_writer";
}

// Runs the test writer: its error output when it failed, else nothing.
std::string RunWriter(std::vector<std::string> argv) {
  platform::Command cmd;
  cmd.argv = std::move(argv);
  auto r = platform::RunCommand(Context::Background(), cmd);
  return r && r->Success() ? std::string()
                           : (r ? r->stderr_data : r.error().Text());
}

// Real processes storing the same contents at once, while another removes
// objects and shard folders as a foreign prune would: every put succeeds, and
// afterwards each content is one read-only object with no temporary file left.
TEST(ObjectCache, SeveralProcessesWriteOneCache) {
  TempDir t;
  const std::string root = t / "c";
  for (int i = 0; i < 60; ++i) {
    // Sizes on both sides of the one-buffer limit.
    size_t size = i % 4 == 0 ? 262144 + static_cast<size_t>(i) * 1000
                             : static_cast<size_t>(i) * 97;
    WriteFile(
        t / ("src/f" + std::to_string(100 + i)),
        std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(i));
  }
  for (bool sweeping : {true, false}) {
    SCOPED_TRACE(sweeping ? "with a sweeper" : "writers only");
    std::vector<std::string> errors(6);
    {
      std::vector<std::jthread> procs;
      for (int p = 0; p < 5; ++p) {
        procs.emplace_back([&, p] {
          errors[static_cast<size_t>(p)] =
              RunWriter({WriterPath(), "put", root, t / "src",
                         std::to_string(p), sweeping ? "15" : "1"});
        });
      }
      if (sweeping) {
        procs.emplace_back([&] {
          errors[5] = RunWriter({WriterPath(), "sweep", root, "400"});
        });
      }
    }
    for (const auto& e : errors) EXPECT_EQ(e, "");
  }
  auto cache = Open(root);
  int objects = 0;
  for (const auto& name : Files(t / "src")) {
    std::string data = testutil::ReadAll(t / ("src/" + name));
    const std::string hash = objectid::RawContentHash(data);
    EXPECT_EQ(*cache->Read(hash), data) << name;
    EXPECT_EQ(platform::Stat(*cache->Path(hash))->Perm(), 0400u);
    ++objects;
  }
  auto usage = cache->Usage();
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->objects, objects);
  EXPECT_TRUE(Files(root + "/tmp").empty());
}

// n distinct small contents of varied sizes.
std::vector<std::string> SmallContents(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(std::string(i * 37 % 4000, 'x') + std::to_string(i));
  return out;
}

// Processes packing overlapping contents into one cache at once, beside one
// storing them loose, and threads of one process sharing a writer: every put
// succeeds, each content reads back, and no temporary file is left.
TEST(ObjectCache, ConcurrentPackWritersShareOneCache) {
  TempDir t;
  const std::string root = t / "c";
  const auto contents = SmallContents(PackWriter::kMinObjects * 2);
  for (size_t i = 0; i < contents.size(); ++i)
    WriteFile(t / ("src/f" + std::to_string(i)), contents[i]);
  std::vector<std::string> errors(5);
  {
    std::vector<std::jthread> procs;
    for (size_t p = 0; p < 4; ++p) {
      procs.emplace_back([&, p] {
        errors[p] = RunWriter({WriterPath(), "pack", root, t / "src", "3"});
      });
    }
    procs.emplace_back([&] {
      errors[4] = RunWriter({WriterPath(), "put", root, t / "src", "0", "1"});
    });
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");

  auto cache = Open(root);
  auto shared = cache->StartPack();
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < 4; ++w) {
      threads.emplace_back([&, w] {
        for (size_t i = static_cast<size_t>(w); i < contents.size(); i += 2)
          EXPECT_TRUE(shared->Put(contents[i] + "!").has_value());
      });
    }
  }
  ASSERT_TRUE(shared->Finish().has_value());
  auto again = Open(root);
  for (const auto& c : contents) {
    EXPECT_EQ(*again->Read(objectid::RawContentHash(c)), c);
    EXPECT_EQ(*again->Read(objectid::RawContentHash(c + "!")), c + "!");
  }
  EXPECT_TRUE(Files(root + "/tmp").empty());
}

}  // namespace
}  // namespace vn::cache
