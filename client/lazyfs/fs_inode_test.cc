// Inode numbers of base objects and lazily loaded bases under the view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/lazyfs/codec.h"
#include "client/lazyfs/errors.h"
#include "client/lazyfs/fs.h"
#include "client/lazyfs/lazyfs_test_util.h"
#include "testing/testutil/testutil.h"

namespace vn::lazyfs {
namespace {

using testing::Dir;
using ::testing::ElementsAre;
using testing::FakeLoader;
using testing::File;
using testing::MemContent;

// Checks which numbers base paths get: the path hash as a rule, or a counter number below this
// limit when the hash is taken. The tests build a manifest over in-memory content, open a layer in
// a temporary folder and compare what the view reports. The last one uses a manifest with a loader
// and follows its files through reading, moving, eviction and the edit list.
constexpr uint64_t kHashed = 1ULL << 62;

// /x and /y share one inode hash while a test runs.
class CollidingHash {
 public:
  CollidingHash() {
    SetBasePathHashForTesting([](std::string_view p) -> uint64_t {
      if (p == "/x" || p == "/y") return 0x4000000000000007ULL;
      // Other paths keep 62 hash bits and get bit 62 set, so their numbers start at kHashed.
      return (Fnv1a64(p) & 0x3FFFFFFFFFFFFFFFULL) | 0x4000000000000000ULL;
    });
  }
  // Takes the fake away again before later tests run in this process.
  ~CollidingHash() { SetBasePathHashForTesting(nullptr); }
};

TEST(InodeTest, CollidingBasePathsGetACounterNumber) {
  // Declared first and so destroyed last, the fake hash covers the whole life of the view.
  CollidingHash h;
  testutil::TempDir tmp;
  auto content = std::make_shared<MemContent>();
  auto base = *Manifest::New(
      "c", std::vector<BaseEntry>{File("/x"), File("/y"), File("/z")});
  auto f = *FS::Open(tmp / "layer", base, content, {});
  auto x = f->Stat("/x");
  auto y = f->Stat("/y");
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->ino, 0x4000000000000007ULL) << "the first path keeps the hash";
  EXPECT_GE(y->ino, 2u);
  EXPECT_LT(y->ino, kHashed);
  EXPECT_EQ(f->Stat("/y")->ino, y->ino) << "the number is recorded";
  // A listing in a read pass cannot settle /y and takes the write pass; it
  // gives the same numbers.
  auto es = f->ReadDir("/");
  ASSERT_TRUE(es);
  ASSERT_EQ(es->size(), 3u);
  EXPECT_EQ((*es)[0].attr.ino, x->ino);
  EXPECT_EQ((*es)[1].attr.ino, y->ino);
  EXPECT_EQ((*es)[2].attr.ino, HashBasePath("/z"));
}

// A file moved away keeps its base number; the base object shown again at
// the old path cannot have that number too.
TEST(InodeTest, MovedFileHoldsItsHash) {
  testutil::TempDir tmp;
  auto content = std::make_shared<MemContent>();
  auto base = *Manifest::New(
      "c", std::vector<BaseEntry>{File("/a", content->Put("a"))});
  auto f = *FS::Open(tmp / "layer", base, content, {});
  const uint64_t h = HashBasePath("/a");
  ASSERT_TRUE(f->Rename("/a", "/b"));
  EXPECT_EQ(f->Stat("/b")->ino, h);
  EXPECT_EQ(f->LocalEntryForTesting("/b")->ino, h);
  // Restore shows the base /a again while /b still holds the hash in local_by_ino, so
  // BaseInoRLocked gives no number and the counter supplies one.
  ASSERT_TRUE(f->Restore("/a"));
  auto a = f->Stat("/a");
  ASSERT_TRUE(a);
  EXPECT_NE(a->ino, h);
  EXPECT_LT(a->ino, kHashed);
  EXPECT_EQ(*f->ReadFile(Context::Background(), "/b"), "a");
}

TEST(InodeTest, JournaledCounterOnlyRises) {
  testutil::TempDir tmp;
  auto content = std::make_shared<MemContent>();
  auto base = *Manifest::New("c", {});
  // 1 and 2^62 lie outside the counter's range, which runs from 2 to just below 2^62, and leave it
  // at 2; 5000 lies inside and is taken over.
  for (uint64_t next : {uint64_t{1}, kHashed, uint64_t{5000}}) {
    const std::string layer = tmp / ("l" + std::to_string(next));
    testutil::WriteFile(layer + "/index",
                        "{\"snapshot\":true,\"base\":\"c\",\"next_ino\":" +
                            std::to_string(next) + ",\"set\":{}}\n");
    auto f = *FS::Open(layer, base, content, {});
    EXPECT_EQ(f->NextInoForTesting(), next == 5000 ? 5000u : 2u) << next;
  }
}

TEST(LazyViewTest, LoadsWhatItShows) {
  testutil::TempDir tmp;
  auto content = std::make_shared<MemContent>();
  auto loader = std::make_shared<FakeLoader>(std::vector<BaseEntry>{
      Dir("/d"), File("/d/f", content->Put("f")), Dir("/d/e"),
      File("/d/e/g", content->Put("g")), File("/top", content->Put("t"))});
  auto base = *Manifest::NewLazy("c", nullptr, loader);
  auto f = *FS::Open(tmp / "layer", base, content, {});
  EXPECT_EQ(*f->ReadFile(Context::Background(), "/d/e/g"), "g");
  std::vector<std::string> names;
  auto listing = f->ReadDir("/d");
  ASSERT_TRUE(listing);
  for (auto& e : *listing) names.push_back(e.name);
  EXPECT_THAT(names, ElementsAre("e", "f"));
  ASSERT_TRUE(f->Unlink("/d/f"));
  ASSERT_TRUE(f->Rename("/d/e", "/moved"));
  // Evicted after the changes, so the deletes under /d must be listed without relying on the
  // children loaded earlier.
  base->EvictDir("/d");
  auto edits = f->Edits(Context::Background());
  ASSERT_TRUE(edits) << edits.error().Text();
  std::vector<std::string> got;
  for (auto& e : *edits) got.push_back(e.op + " " + e.path);
  // A moved folder shows as its files, deleted at the old path and upserted at the new one, in
  // path order.
  EXPECT_THAT(got,
              ElementsAre("delete /d/e/g", "delete /d/f", "upsert /moved/g"));
}

}  // namespace
}  // namespace vn::lazyfs
