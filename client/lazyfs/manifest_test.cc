/*
 * Exercises path checking, mode normalisation and the manifest tree in its two forms: the full
 * one, built from a complete entry list, and the lazy one, which asks a loader for a directory
 * when a lookup first needs it. The lazy tests use FakeLoader, whose call count shows whether a
 * directory was fetched or answered from memory, and whose hold makes thread interleavings
 * repeatable. The collision test swaps the process-wide path hash and puts it back through a
 * scoped object.
 */
#include "client/lazyfs/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "client/lazyfs/codec.h"
#include "client/lazyfs/errors.h"
#include "client/lazyfs/lazyfs_test_util.h"

namespace vn::lazyfs {
namespace {

using testing::Dir;
using ::testing::ElementsAre;
using testing::FakeLoader;
using testing::File;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Link;

// Keeps the order of Entries(), which the order tests compare as it stands.
std::vector<std::string> Paths(const Manifest& m) {
  std::vector<std::string> out;
  for (const BaseEntry& e : m.Entries()) out.push_back(e.path);
  return out;
}

TEST(PathTest, CleanPath) {
  struct Case {
    std::string in;
    std::string want;  // empty: refused
  };
  // One trailing slash is dropped, but a doubled slash, "." and ".." segments are refused rather
  // than resolved: "/a/" gives "/a", while "/a//" fails. A backslash is an ordinary character in a
  // name.
  const Case cases[] = {
      {"/", "/"},   {"/a/", "/a"}, {"/a/b", "/a/b"}, {"/a\\b", "/a\\b"},
      {"/a//", ""}, {"//", ""},    {"/a/./b", ""},   {"/a/..", ""},
      {"a/b", ""},  {"", ""},      {"/.", ""},       {"/a//b", ""},
  };
  for (const Case& c : cases) {
    auto got = CleanPath(c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_TRUE(got.error().Is(kErrInvalidArgument)) << c.in;
      // The text up to "is not" is common to both refusals; the two checks after the loop tell
      // "not absolute" from "not clean".
      EXPECT_THAT(got.error().Text(),
                  HasSubstr("lazyfs: path \"" + c.in + "\" is not"));
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_THAT(CleanPath("a").error().Text(), HasSubstr("is not absolute"));
  EXPECT_THAT(CleanPath("/a//").error().Text(), HasSubstr("is not clean"));
}

TEST(PathTest, ReservedVnSegment) {
  // The reserved name is refused at any depth and also as a parent, but only as a whole segment,
  // so names that merely contain it pass in the loop below.
  for (const char* p : {"/.vn", "/.vn/x", "/a/.vn", "/a/.vn/b"}) {
    auto got = CleanWritablePath(p);
    ASSERT_FALSE(got) << p;
    EXPECT_TRUE(got.error().Is(kErrInvalidArgument));
    EXPECT_THAT(got.error().Text(), HasSubstr("uses reserved .vn segment"));
  }
  for (const char* p : {"/.vnx", "/a.vn", "/x.vn/y"})
    EXPECT_TRUE(CleanWritablePath(p)) << p;
}

TEST(ManifestTest, NormalisesModes) {
  struct Case {
    BaseEntry in;
    uint32_t want;
  };
  // File modes collapse to two values: 0100744 has the owner's execute bit and becomes 0100755,
  // while 0 and 0100600 become 0100644. Links and directories keep just their type bits, whatever
  // permissions came in.
  const Case cases[] = {
      {File("/a", "h", 0100744), 0100755},
      {File("/a", "h", 0), 0100644},
      {File("/a", "h", 0100600), 0100644},
      {BaseEntry{"/l", Kind::kSymlink, 0777, 0, "", "t"}, 0120000},
      {BaseEntry{"/d", Kind::kDir, 0755, 0, "", ""}, 040000},
  };
  for (const Case& c : cases) {
    auto got = NormalizeBaseEntry(c.in);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mode, c.want) << c.in.path;
  }
  auto bad = NormalizeBaseEntry(BaseEntry{"/x", Kind::kNone, 0, 0, "", ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "lazyfs: /x has no kind");
}

TEST(ManifestTest, ImpliedDirectoriesAndOrder) {
  auto m = Manifest::New("c1", std::vector<BaseEntry>{File("/a/b/c")});
  ASSERT_TRUE(m);
  EXPECT_THAT(Paths(**m), ElementsAre("/", "/a", "/a/b", "/a/b/c"));
  EXPECT_EQ((*m)->Lookup("/a/b")->kind, Kind::kDir);
  EXPECT_EQ((*m)->Lookup("/a/b")->mode, 040000u);

  // A plain byte sort would put /a/x before /b. Here the root's children come first and /a's child
  // follows them, so the entries of one directory stay next to each other.
  auto m2 = Manifest::New(
      "c2", std::vector<BaseEntry>{File("/b"), File("/a/x"), File("/a-b")});
  ASSERT_TRUE(m2);
  EXPECT_THAT(Paths(**m2), ElementsAre("/", "/a", "/a-b", "/b", "/a/x"));
  EXPECT_THAT((*m2)->Children("/"), ElementsAre("a", "a-b", "b"));
  EXPECT_THAT((*m2)->Children("/a"), ElementsAre("x"));
  EXPECT_THAT((*m2)->Children("/b"), IsEmpty());
  EXPECT_EQ((*m2)->CommitID(), "c2");

  auto empty = Manifest::New("c", {});
  ASSERT_TRUE(empty);
  EXPECT_THAT(Paths(**empty), ElementsAre("/"));
  EXPECT_THAT((*empty)->Children("/"), IsEmpty());
  // A listed root is replaced by the manifest's own.
  auto rooted = Manifest::New(
      "c", std::vector<BaseEntry>{BaseEntry{"/", Kind::kFile, 0, 5, "h", ""}});
  ASSERT_TRUE(rooted);
  EXPECT_EQ((*rooted)->Lookup("/")->kind, Kind::kDir);
}

TEST(ManifestTest, RefusesInvalidTrees) {
  struct Case {
    const char* name;
    std::vector<BaseEntry> entries;
    std::string want;  // empty: accepted
  };
  // A repeated directory is harmless and merged, but a repeated file is an error even when both
  // entries are equal. The deeper case shows that the error names the nearest listed file, /a/f,
  // and not the implied parent /a/f/g.
  const Case cases[] = {
      {"directory twice", {Dir("/d"), Dir("/d"), File("/d/x")}, ""},
      {"file twice", {File("/f"), File("/f")}, "lazyfs: /f is listed twice"},
      {"file and directory",
       {File("/f"), Dir("/f")},
       "lazyfs: /f is listed twice"},
      {"under a file",
       {File("/f"), File("/f/g")},
       "lazyfs: /f/g is under /f, which is not a directory"},
      {"under a deeper file",
       {File("/a/f"), File("/a/f/g/h")},
       "lazyfs: /a/f/g/h is under /a/f, which is not a directory"},
      {"reserved", {File("/.vn/x")}, "uses reserved .vn segment"},
      {"not clean", {File("/a//b")}, "is not clean"},
  };
  for (const Case& c : cases) {
    auto m = Manifest::New("c", c.entries);
    if (c.want.empty()) {
      EXPECT_TRUE(m) << c.name;
    } else {
      ASSERT_FALSE(m) << c.name;
      EXPECT_THAT(m.error().Text(), HasSubstr(c.want)) << c.name;
    }
  }
}

TEST(ManifestTest, FilesVisitsFilesAndLinks) {
  auto m = Manifest::New(
      "c", std::vector<BaseEntry>{File("/a/x"), Link("/l", "a"), Dir("/e")});
  ASSERT_TRUE(m);
  std::vector<std::string> seen;
  (*m)->Files([&](const BaseEntry& e) { seen.push_back(e.path); });
  // Files follows the order of Entries(), where /l stands before /a/x, and leaves out directories
  // such as /e; FilesUnder below walks the tree instead.
  EXPECT_THAT(seen, ElementsAre("/l", "/a/x"));
  auto files = (*m)->FilesUnder(Context::Background(), "/");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, "/a/x");  // walk order: /a's subtree before /l
}

// Makes /x, /y and /z share one inode hash while the test runs.
class CollidingHash {
 public:
  // The other paths keep 62 bits of their FNV-1a hash with bit 62 set, so they have the same top
  // bits as the shared value. The hook is process-wide, which is why the destructor must reset it
  // before another test runs.
  CollidingHash() {
    SetBasePathHashForTesting([](std::string_view p) -> uint64_t {
      if (p == "/x" || p == "/y" || p == "/z") return 0x4000000000000007ULL;
      return (Fnv1a64(p) & 0x3FFFFFFFFFFFFFFFULL) | 0x4000000000000000ULL;
    });
  }
  ~CollidingHash() { SetBasePathHashForTesting(nullptr); }
};

TEST(ManifestTest, HashCollisionsMarkTheLaterPaths) {
  // Declared first so that it is destroyed last: the replaced hash stays in force for as long as
  // the manifests below exist.
  CollidingHash h;
  auto m = Manifest::New("c", std::vector<BaseEntry>{File("/y"), File("/x"),
                                                     File("/z"), File("/w")});
  ASSERT_TRUE(m);
  // List order is path order: /w, /x, /y, /z; /x keeps the hash.
  EXPECT_TRUE((*m)->HasAnyHashCollisions());
  EXPECT_FALSE((*m)->IsHashColliding("/x"));
  EXPECT_TRUE((*m)->IsHashColliding("/y"));
  EXPECT_TRUE((*m)->IsHashColliding("/z"));
  EXPECT_FALSE((*m)->IsHashColliding("/w"));

  auto clean = Manifest::New(
      "c", std::vector<BaseEntry>{File("/x"), File("/w"), File("/v")});
  ASSERT_TRUE(clean);
  EXPECT_FALSE((*clean)->HasAnyHashCollisions());

  // Lazy form: loading order decides.
  auto loader = std::make_shared<FakeLoader>(
      std::vector<BaseEntry>{Dir("/d"), File("/y")});
  std::vector<BaseEntry> seed{File("/x")};
  auto lazy = Manifest::NewLazy("c", &seed, loader);
  ASSERT_TRUE(lazy);
  // The seed marks the root as loaded, so the loader's /y is not fetched and /x has nothing to
  // collide with.
  EXPECT_FALSE((*lazy)->HasAnyHashCollisions());
  auto loader2 = std::make_shared<FakeLoader>(
      std::vector<BaseEntry>{File("/y"), File("/x")});
  auto lazy2 = Manifest::NewLazy("c", nullptr, loader2);
  ASSERT_TRUE(lazy2);
  // This lookup loads the whole root, so both files arrive in one listing. The loader names /y
  // first, but loaded entries are put in path order, and /x keeps the hash.
  EXPECT_TRUE((*lazy2)->Lookup("/y"));
  EXPECT_FALSE((*lazy2)->IsHashColliding("/x"));
  EXPECT_TRUE((*lazy2)->IsHashColliding("/y"));
  // Eviction forgets the entries but not who holds the hash.
  (*lazy2)->EvictDir("/");
  EXPECT_TRUE((*lazy2)->IsHashColliding("/y"));
}

TEST(LazyManifestTest, SeedMarksRootLoaded) {
  auto loader = std::make_shared<FakeLoader>(
      std::vector<BaseEntry>{File("/x"), Dir("/d"), File("/d/f")});
  std::vector<BaseEntry> empty;
  // A pointer to an empty list differs from a null one: it says that the root is known and has no
  // children, so the lookup of /x fails without a loader call.
  auto seeded = Manifest::NewLazy("c", &empty, loader);
  ASSERT_TRUE(seeded);
  EXPECT_TRUE((*seeded)->IsLazy());
  EXPECT_TRUE((*seeded)->IsDirLoaded("/"));
  EXPECT_FALSE((*seeded)->Lookup("/x"));
  EXPECT_EQ(loader->calls(), 0);

  auto unseeded = Manifest::NewLazy("c", nullptr, loader);
  ASSERT_TRUE(unseeded);
  EXPECT_FALSE((*unseeded)->IsDirLoaded("/"));
  auto x = (*unseeded)->Lookup("/x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->kind, Kind::kFile);
  // One call for the root. Looking up /d/f then needs only /d, which makes two, and /d/missing is
  // answered from the loaded /d without a third.
  EXPECT_EQ(loader->calls(), 1);
  // A deeper lookup loads /d on the way; its parent is then loaded.
  EXPECT_TRUE((*unseeded)->Lookup("/d/f"));
  EXPECT_EQ(loader->calls(), 2);
  EXPECT_FALSE((*unseeded)->Lookup("/d/missing"));
  EXPECT_EQ(loader->calls(), 2);

  // Without a loader nothing can be fetched later, so the result is a full manifest.
  auto full = Manifest::NewLazy("c", &empty, nullptr);
  ASSERT_TRUE(full);
  EXPECT_FALSE((*full)->IsLazy());
}

TEST(LazyManifestTest, LoadDirErrors) {
  auto loader = std::make_shared<FakeLoader>(
      std::vector<BaseEntry>{File("/f"), Dir("/d")});
  auto m = *Manifest::NewLazy("c", nullptr, loader);
  auto missing = m->LoadDir(Context::Background(), "/nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kErrFileNotExist));
  // As yields null when the error holds no PathError, so this must stop the test before the
  // pointer is used.
  ASSERT_NE(missing.error().As<PathError>(), nullptr);
  EXPECT_EQ(missing.error().As<PathError>()->op, "loaddir");
  EXPECT_EQ(missing.error().As<PathError>()->path, "/nope");
  auto file = m->LoadDir(Context::Background(), "/f");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().Is(kErrNotDir));
  // The path fails at its parent: /f is a known file, so the answer is "not a directory" and not
  // "does not exist".
  auto under_file = m->LoadDir(Context::Background(), "/f/g");
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().Is(kErrNotDir));
  EXPECT_TRUE(m->LoadDir(Context::Background(), "/d"));
  EXPECT_TRUE(m->IsDirLoaded("/d"));
  EXPECT_FALSE(m->LoadDir(Context::Background(), "d"));
  // Listing the children of a file gives an empty list, where LoadDir on the same path fails.
  auto kids = m->ChildrenEntries(Context::Background(), "/f");
  ASSERT_TRUE(kids);
  EXPECT_TRUE(kids->empty());
}

TEST(LazyManifestTest, ValidatesLoadedEntries) {
  struct Case {
    const char* name;
    std::vector<BaseEntry> listed;
    std::string want;
  };
  const Case cases[] = {
      {"grandchild",
       {File("/a/b/c")},
       "lazyfs: loaded entry /a/b/c is not a direct child of /a"},
      {"twice", {File("/a/x"), File("/a/x")}, "lazyfs: /a/x is listed twice"},
      {"no kind",
       {BaseEntry{"/a/x", Kind::kNone, 0, 0, "", ""}},
       "has no kind"},
  };
  for (const Case& c : cases) {
    auto got = ValidateLoadedDirEntries("/a", c.listed);
    ASSERT_FALSE(got) << c.name;
    EXPECT_THAT(got.error().Text(), HasSubstr(c.want)) << c.name;
  }
  // The listing may name the directory itself, which is dropped, and may repeat a subdirectory,
  // which is merged. What remains is sorted by path.
  auto ok = ValidateLoadedDirEntries(
      "/a", {File("/a/z"), Dir("/a"), Dir("/a/d"), Dir("/a/d"), File("/a/b")});
  ASSERT_TRUE(ok);
  std::vector<std::string> paths;
  for (auto& e : *ok) paths.push_back(e.path);
  EXPECT_THAT(paths, ElementsAre("/a/b", "/a/d", "/a/z"));
}

TEST(LazyManifestTest, ConcurrentLoadsCallTheLoaderOnce) {
  auto loader =
      std::make_shared<FakeLoader>(std::vector<BaseEntry>{File("/x")});
  auto m = *Manifest::NewLazy("c", nullptr, loader);
  loader->Hold();
  std::jthread a([&] { EXPECT_TRUE(m->LoadDir(Context::Background(), "/")); });
  // Waits until a is inside ListDir, so its load is surely under way when b starts. Should b run
  // only after the release, it finds the root loaded, and the count is still 1.
  loader->WaitForWaiting(1);
  std::jthread b([&] { EXPECT_TRUE(m->LoadDir(Context::Background(), "/")); });
  // b cannot become a second loader call: it waits on the flight.
  loader->Release();
  a.join();
  b.join();
  EXPECT_EQ(loader->calls(), 1);
  EXPECT_TRUE(m->Lookup("/x"));
}

TEST(LazyManifestTest, CancelledFlightIsRetriedByALiveWaiter) {
  auto loader =
      std::make_shared<FakeLoader>(std::vector<BaseEntry>{File("/x")});
  auto m = *Manifest::NewLazy("c", nullptr, loader);
  loader->Hold();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The init capture gives the thread its own copy of the context, while the rest is captured by
  // reference.
  std::jthread a([&, ctx = ctx] {
    auto st = m->LoadDir(ctx, "/");
    EXPECT_FALSE(st);
  });
  loader->WaitForWaiting(1);
  Status b_result;
  std::jthread b([&] { b_result = m->LoadDir(Context::Background(), "/"); });
  // b either waits on a's flight or, if it comes late, loads itself; either
  // way it must succeed once a's call is cancelled.
  cancel();
  // Joined while the loader is still held, so it is the cancellation and not the release that ends
  // a's call. Releasing before this join could let a succeed. The release that follows lets b's
  // own call finish.
  a.join();
  loader->Release();
  b.join();
  // Read after b is joined, since b writes it without a lock.
  EXPECT_TRUE(b_result);
  EXPECT_TRUE(m->IsDirLoaded("/"));
}

TEST(LazyManifestTest, EvictDropsTheSubtree) {
  auto loader = std::make_shared<FakeLoader>(
      std::vector<BaseEntry>{Dir("/a"), File("/a/x"), Dir("/a/b"),
                             File("/a/b/y"), File("/a/b/z"), File("/top")});
  auto m = *Manifest::NewLazy("c", nullptr, loader);
  // Loading /a/b also loads the directories above it, as the next check shows for /a.
  ASSERT_TRUE(m->LoadDir(Context::Background(), "/a/b"));
  EXPECT_TRUE(m->IsDirLoaded("/a"));
  EXPECT_EQ(m->EvictDir("/a"), 4u);  // /a/x, /a/b, /a/b/y, /a/b/z
  EXPECT_FALSE(m->IsDirLoaded("/a"));
  EXPECT_FALSE(m->IsDirLoaded("/a/b"));
  // /a itself survives because it belongs to the root's listing, which was not evicted; only what
  // lies below it is gone.
  EXPECT_TRUE(m->Lookup("/a"));
  // A path that is not absolute evicts nothing and reports no error.
  EXPECT_EQ(m->EvictDir("a"), 0u);
  int before = loader->calls();
  EXPECT_TRUE(m->Lookup("/a/b/y"));  // loads /a and /a/b again
  EXPECT_EQ(loader->calls(), before + 2);

  auto full = *Manifest::New("c", std::vector<BaseEntry>{File("/a/x")});
  // A full manifest has no loader to bring entries back, so eviction leaves it alone.
  EXPECT_EQ(full->EvictDir("/a"), 0u);
}

}  // namespace
}  // namespace vn::lazyfs
