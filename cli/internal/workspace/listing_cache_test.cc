/*
 * Runs the listing cache against real files in a temporary directory and checks both the results
 * and the files left on disk. The fixture supplies a directory and a cache root pointing at it,
 * and small helpers build entries and slices and reduce listings to their paths for comparison.
 * Where the order of use matters, the tests set file times themselves instead of relying on how
 * fast the writes follow each other. The delta test needs no files and stands outside the fixture.
 */
#include "cli/internal/workspace/listing_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cli/internal/workspace/workspace_test_util.h"
#include "platform/fs.h"

namespace vn::workspace {
namespace {

namespace v1 = vornwell::core::v1;
using testutil::Put;
using testutil::TempDir;

// A root fixed at construction; an empty string stands for a cache with no place to store
// anything.
class FixedRoot : public CacheRoot {
 public:
  explicit FixedRoot(std::string r) : r_(std::move(r)) {}
  std::string Root() const override { return r_; }

 private:
  std::string r_;
};

v1::TreeEntry Entry(const std::string& path) {
  v1::TreeEntry e;
  e.set_path(path);
  // Octal for a regular file with permissions 0644, which is 33188 in decimal, the number used in
  // the JSON listing below.
  e.set_mode(0100644);
  return e;
}

v1::Slice MakeSlice(const std::string& id, const std::string& def) {
  v1::Slice s;
  s.set_id(id);
  s.set_definition_hash(def);
  return s;
}

// Keeps the order, so comparing two results checks sorting as well as content.
std::vector<std::string> Paths(const TreeEntries& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.path());
  return out;
}

class ListingCacheTest : public ::testing::Test {
 protected:
  // Cleared before and after each test, because one test sets the variable and the environment is
  // shared by the whole process.
  void SetUp() override { ::unsetenv("VN_LISTING_CACHE"); }
  void TearDown() override { ::unsetenv("VN_LISTING_CACHE"); }
  TempDir t_;
  // Declared after t_, since members are built in that order and this one needs the directory's
  // path.
  FixedRoot cache_{t_.path()};
};

// The listing file holds exactly the bytes of a CheckoutEntries message with
// the entries (written entry by entry, without a copy of the listing): empty,
// small and large entries, one whose length needs a two-byte varint, links.
TEST_F(ListingCacheTest, WritesTheBytesOfTheListingsMessage) {
  const v1::Slice s = MakeSlice("s1", "d1");
  // The default entry serializes to zero bytes. The last path is 303 bytes long, which takes the
  // entry's length past 127, the largest value a one-byte varint holds.
  TreeEntries entries = {Entry("/a/x"), v1::TreeEntry(),
                         Entry("/a/" + std::string(300, 'p'))};
  v1::TreeEntry link = Entry("/a/l");
  // The file type bits of a symbolic link, with no permission bits.
  link.set_mode(0120000);
  link.set_symlink_target("x");
  entries.push_back(link);
  WriteCachedListing(&cache_, &s, "c", entries);
  v1::CheckoutEntries msg;
  // Builds the same listing through the message itself, as the reference for the bytes.
  for (const auto& e : entries) *msg.add_entries() = e;
  auto bytes = platform::ReadFile(t_ / "listings/s1/d1@c.pb");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, msg.SerializeAsString());
  auto back = DecodeListing(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(Paths(*back), Paths(entries));
  // Index 3 is the link, added after the three entries of the initial list.
  EXPECT_EQ((*back)[3].symlink_target(), "x");
}

TEST_F(ListingCacheTest, StoresAndFindsListings) {
  const v1::Slice s = MakeSlice("s1", "d1");
  WriteCachedListing(&cache_, &s, "sha256:abc", {Entry("/a/x"), Entry("/a/y")});
  EXPECT_TRUE(platform::Stat(t_ / "listings/s1/d1@abc.pb"));
  auto got = ReadCachedListing(&cache_, &s, "abc");
  ASSERT_TRUE(got);
  EXPECT_EQ(Paths(*got), (std::vector<std::string>{"/a/x", "/a/y"}));
  EXPECT_FALSE(ReadCachedListing(&cache_, &s, "other"));
  EXPECT_FALSE(ReadCachedListing(nullptr, &s, "abc"));
  // An empty root must behave like the null cache above.
  FixedRoot empty("");
  EXPECT_FALSE(ReadCachedListing(&empty, &s, "abc"));

  // The older JSON form is read, and replaced when the binary one is written.
  Put(t_ / "listings/s1/d1@j.json",
      R"({"entries":[{"path":"/a/j","mode":33188}]})");
  EXPECT_EQ(Paths(*ReadCachedListing(&cache_, &s, "j")),
            std::vector<std::string>{"/a/j"});
  // Writing the binary form for the same commit must take the JSON file away.
  WriteCachedListing(&cache_, &s, "j", {Entry("/a/k")});
  EXPECT_FALSE(platform::Stat(t_ / "listings/s1/d1@j.json"));

  // One case each for a slash in the id, a parent step in the hash and a missing id.
  for (const v1::Slice& bad :
       {MakeSlice("s/1", "d"), MakeSlice("s", "d/.."), MakeSlice("", "d")}) {
    // The write reports nothing when it is refused, so the read that follows has to show that
    // nothing was stored.
    WriteCachedListing(&cache_, &bad, "c", {Entry("/x")});
    EXPECT_FALSE(ReadCachedListing(&cache_, &bad, "c"))
        << bad.id() << " " << bad.definition_hash();
  }
  // With no commit the name would end at the "@", so no such file may appear.
  WriteCachedListing(&cache_, &s, "", {Entry("/x")});
  EXPECT_FALSE(platform::Stat(t_ / "listings/s1/d1@.pb"));
}

TEST_F(ListingCacheTest, SwitchTurnsOffOnlyOnExactlyOff) {
  // Near misses: other case, a leading space, another common off value and the empty string.
  for (const char* v : {"OFF", " off", "0", ""}) {
    EXPECT_FALSE(ListingCacheOffValue(v)) << v;
  }
  EXPECT_TRUE(ListingCacheOffValue("off"));
  const Context plain = Context::Background();
  EXPECT_FALSE(ListingCacheOff(plain));
  // Marking returns a new context; the check of plain at the end shows that the original stays
  // unmarked.
  EXPECT_TRUE(ListingCacheOff(WithListingCacheOff(plain)));
  // The process environment plays no part.
  ::setenv("VN_LISTING_CACHE", "off", 1);
  // With the variable set to off, the store and the read still work, because these functions look
  // only at the cache they are given.
  const v1::Slice s = MakeSlice("s1", "d1");
  WriteCachedListing(&cache_, &s, "c", {Entry("/x")});
  EXPECT_TRUE(ReadCachedListing(&cache_, &s, "c"));
  EXPECT_FALSE(ListingCacheOff(plain));
}

TEST_F(ListingCacheTest, PruneKeepsTheSixteenMostRecentlyUsed) {
  const v1::Slice s = MakeSlice("s1", "d");
  const std::string dir = t_ / "listings/s1";
  for (int i = 0; i < 16; ++i) {
    WriteCachedListing(&cache_, &s, "c" + std::to_string(i), {Entry("/x")});
    // Gives c0 to c15 the times 100 s to 115 s after the epoch, far older than anything written or
    // touched during the test, so their order is certain.
    ASSERT_TRUE(platform::SetTimes(dir + "/d@c" + std::to_string(i) + ".pb",
                                   (100 + i) * 1000000000LL,
                                   (100 + i) * 1000000000LL));
  }
  Put(dir + "/notes.txt", "x");  // 17 entries, 16 listings: nothing to remove
  // Overwrites an existing listing, so the count stays at 16, but the 17 names in the directory
  // get pruning past its early return.
  WriteCachedListing(&cache_, &s, "c15", {Entry("/x")});
  EXPECT_EQ(platform::ReadDirNames(dir)->size(), 17u);
  ASSERT_TRUE(
      ReadCachedListing(&cache_, &s, "c0"));  // reading makes c0 the newest
  // The seventeenth listing. c0 was just touched, so the oldest is now c1 at 101 s and it alone
  // goes, leaving 16 listings and the notes file.
  WriteCachedListing(&cache_, &s, "c16", {Entry("/x")});
  EXPECT_TRUE(platform::Stat(dir + "/d@c0.pb"));
  EXPECT_FALSE(platform::Stat(dir + "/d@c1.pb"));
  EXPECT_EQ(platform::ReadDirNames(dir)->size(), 17u);
}

TEST_F(ListingCacheTest, NewestListingOfAReference) {
  v1::SliceRef ref;
  ref.set_account("acme");
  ref.set_slice("web");
  const v1::Slice s = MakeSlice("s1", "d1");
  // No reference has been remembered yet, so there is no slice id to look under.
  EXPECT_FALSE(NewestCachedListingMeta(&cache_, &ref));
  RememberListingRef(&cache_, &ref, &s);
  EXPECT_EQ(testutil::Get(t_ / "listings/refs/acme@web"), "s1");

  const std::string dir = t_ / "listings/s1";
  // An empty file is a valid binary listing with no entries, which is enough here.
  Put(dir + "/d1@old.pb", "");
  Put(dir + "/d0@same.json", R"({"entries":[]})");
  Put(dir + "/d1@same.pb", "");
  ASSERT_TRUE(platform::SetTimes(dir + "/d1@old.pb", 1000000000, 1000000000));
  ASSERT_TRUE(
      platform::SetTimes(dir + "/d0@same.json", 5000000000, 5000000000));
  // Same 5 s as the JSON file, so the extension has to decide; the JSON name sorts first and must
  // be replaced by the .pb.
  ASSERT_TRUE(platform::SetTimes(dir + "/d1@same.pb", 5000000000, 5000000000));
  auto b = NewestCachedListingMeta(&cache_, &ref);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->path, dir + "/d1@same.pb");
  EXPECT_EQ(b->commit_id, "sha256:same");
  EXPECT_EQ(b->definition_hash, "d1");
  // Finding the base reads no entries; the LoadEntries call below does.
  EXPECT_FALSE(b->loaded);
  EXPECT_TRUE(b->Matches(&s, "same"));
  EXPECT_TRUE(b->Matches(&s, "sha256:same"));
  EXPECT_FALSE(b->Matches(&s, "old"));
  EXPECT_FALSE(b->Matches(nullptr, "same"));
  const TreeEntries* e = b->LoadEntries();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());
  EXPECT_TRUE(b->loaded);
  b->Remove();
  EXPECT_FALSE(platform::Stat(dir + "/d1@same.pb"));
}

// "/a/b" takes "/a/b/c" with it but not "/a/bc", which only shares its first letters. "/a/b/new"
// lies under the removed directory and still appears, because changes are added after removals.
TEST(ListingDelta, RemovesSubtreesAndSorts) {
  TreeEntries base = {Entry("/a/bc"), Entry("/a/b/c"), Entry("/a/b"),
                      Entry("/z")};
  auto out =
      ApplyListingDelta(base, {"/a/b"}, {Entry("/a/b/new"), Entry("/m")});
  EXPECT_EQ(Paths(out),
            (std::vector<std::string>{"/a/b/new", "/a/bc", "/m", "/z"}));
  // An empty delta still sorts: "/a/b/c" comes before "/a/bc" because a slash orders before "c".
  EXPECT_EQ(Paths(ApplyListingDelta(base, {}, {})),
            (std::vector<std::string>{"/a/b", "/a/b/c", "/a/bc", "/z"}));
}

}  // namespace
}  // namespace vn::workspace
