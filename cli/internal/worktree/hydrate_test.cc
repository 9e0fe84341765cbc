/*
 * Checks two halves of getting a commit onto disk: receiving its listing from a checkout stream,
 * and hydrating that listing into a folder. The hydration tests commit files through an Env, list
 * them, hydrate, and then compare the disk, the hit and miss counts and the records under .vn with
 * what was committed. The checkout tests mostly replace the server with a client that replays
 * scripted messages and logs the requests it gets. State passes between steps through the object
 * cache: contents and listings left there by one call decide what the next one asks for and
 * counts, so the order of calls inside a test matters.
 */
#include "cli/internal/worktree/hydrate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/worktree/checkout.h"
#include "cli/internal/worktree/remote.h"
#include "cli/internal/worktree/scan.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"
#include "testing/testutil/worktree_test_util.h"

namespace vn::worktree {
namespace {

namespace fs = std::filesystem;
using testenv::Env;
using Op = fakeserver::FileChange::Op;

// Runs a command through the shell and returns its standard output; error text is included only
// where the command itself redirects it with 2>&1. The exit code exists only once pclose has
// waited for the command, so rc is filled last. For a pipeline it is the code of the last stage.
std::string Shell(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  // A wait status is not the exit code itself: on Linux an exit code of 1 arrives as 256, and
  // WEXITSTATUS takes the 1 back out.
  if (rc != nullptr) *rc = WEXITSTATUS(status);
  return out;
}

// Makes repeatable lowercase text from a seed. The sequence depends on the seed alone, so two
// calls with one seed and different sizes share a prefix, and equal seed and size give equal
// bytes. Tests rely on this to build duplicate contents and to get the same tree on each run.
std::string Bytes(int seed, size_t size) {
  std::string s(size, '\0');
  // The arithmetic is unsigned so that overflow wraps modulo 2^32, which is well defined; signed
  // overflow would not be.
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 7;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // The letter comes from the high bits because the low bits of this kind of generator repeat
    // after very short cycles.
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

// A source tree on disk and the same files committed on the server.
struct Tree {
  std::string dir;
  std::vector<fakeserver::FileChange> changes;

  // Builds files + 4 entries: the numbered files, two links and two large twins. With 2500 files
  // that makes 2504 changes, the number the counts in the first test are derived from.
  Tree(const std::string& d, int files) : dir(d) {
    for (int i = 0; i < files; ++i) {
      // Spreads the files over 13 folders with 5 subfolders each. File 18 lands at acct/d5/s3/f18,
      // since 18 % 13 is 5 and 18 % 5 is 3.
      std::string rel = "acct/d" + std::to_string(i % 13) + "/s" +
                        std::to_string(i % 5) + "/f" + std::to_string(i);
      // One file in fifty is empty. The others have sizes that do not repeat for i below 3000,
      // because 37 shares no factor with 3000: file 1 has 38 bytes, file 18 has 667. Distinct
      // sizes mean distinct contents, so among the non-empty files only the large twins are
      // duplicates. The hit and miss counts of the first test depend on that.
      std::string data = i % 50 == 0 ? "" : Bytes(i % 400, 1 + (i * 37) % 3000);
      // File 0 is both empty and executable, so acct/d0/s0/f0 also covers setting the executable
      // bit on a file without contents.
      uint32_t mode = i % 17 == 0 ? 0100755 : 0100644;
      Add(rel, data, mode);
    }
    // A link target is relative to the folder holding the link, so s0/f0 means acct/d0/s0/f0,
    // which exists. The other link points at nothing and still has to come out as a link.
    Link("acct/d0/link", "s0/f0");
    Link("acct/dangling", "nowhere");
    // One byte over 4 MiB, 4194305 bytes, and the same seed and size twice, so both paths have one
    // content hash.
    Add("acct/big", Bytes(1, (4 << 20) + 1), 0100644);
    Add("acct/big-twin", Bytes(1, (4 << 20) + 1), 0100644);
  }
  // Writes the file locally and queues the same path, bytes and mode for the commit, which keeps
  // the two sides comparable. The explicit chmod makes the permission bits exact whatever the
  // umask left, as they are compared later.
  void Add(const std::string& rel, const std::string& data, uint32_t mode) {
    testutil::WriteFile(dir + "/" + rel, data);
    ::chmod((dir + "/" + rel).c_str(), mode == 0100755 ? 0755 : 0644);
    changes.push_back({.path = "/" + rel, .content = data, .mode = mode});
  }
  // The parent folder is created first because create_symlink does not create it. For a link the
  // committed content is the target text, and no mode is given.
  void Link(const std::string& rel, const std::string& target) {
    fs::create_directories(fs::path(dir + "/" + rel).parent_path());
    fs::create_symlink(target, dir + "/" + rel);
    changes.push_back(
        {.path = "/" + rel, .op = Op::kSymlink, .content = target});
  }
};

// The recursive listing of a commit, as a checkout stream would hand it over.
ReceivedCheckout ListingOf(Env& e, const std::string& commit) {
  v1::ListDirectoryRequest req;
  req.set_commit_id(commit);
  req.set_path("/acct");
  req.set_recursive(true);
  // Asks for more entries per page than the largest tree in these tests holds, which is 2504 files
  // and links plus fewer than a hundred folders.
  req.set_page_size(10000);
  ReceivedCheckout co;
  co.commit_id = commit;
  co.entries = *ListDirectoryPages(e.ctx, *e.repo, &req, nullptr);
  return co;
}

// Hydrates one large tree three times against one cache: first with the cache cold, then warm,
// then with some objects taken out. The order matters, since the later counts rest on what the
// earlier runs stored.
TEST(HydrateTest, RealTreeMatchesByteForByteAndModeForMode) {
  Env e;
  Tree src(e.tmp / "src", 2500);
  const std::string commit = e.Commit(src.changes);
  ReceivedCheckout co = ListingOf(e, commit);
  auto r = HydrateListing(e.ctx, e.channel, e.root, &co, e.cache.get(), e.cfg);
  ASSERT_TRUE(r) << r.error().Text();
  // Links count as files here: 2500 numbered files, two links and two large twins give 2504.
  EXPECT_EQ(r->file_count, static_cast<int>(src.changes.size()));
  // Large twins: the first is streamed (a miss), the second placed from the
  // cache (a hit).
  EXPECT_EQ(r->cache_hits, 1);
  int rc = 0;
  // Without --no-dereference diff would follow the links and compare what they point at, and the
  // dangling one would be reported as an error. With it, link targets are compared as text.
  std::string diff = Shell("diff -r --no-dereference '" + src.dir + "/acct' '" +
                               e.root + "/acct' 2>&1",
                           &rc);
  EXPECT_EQ(rc, 0) << diff;
  auto listing = [&](const std::string& d) {
    // diff ignores permissions, so this prints path, permission bits, type and size for each item.
    // The sort is needed because find reports items in directory order, which can differ between
    // two equal trees.
    return Shell("cd '" + d + "' && find acct -printf '%p %m %y %s\\n' | sort");
  };
  EXPECT_EQ(listing(src.dir), listing(e.root));

  // The snapshot records every file, and the next scan hashes nothing.
  auto snap = workspace::ReadBaseSnapshot(e.root);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->commit_id, commit);
  EXPECT_EQ(snap->files.size(), src.changes.size());
  // The committed links carried no mode, yet the snapshot holds the symlink file type, 0120000,
  // for them.
  EXPECT_EQ(snap->files.at("/acct/d0/link").mode, 0120000u);
  EXPECT_EQ(snap->files.at("/acct/d0/s0/f0").mode, 0100755u);
  ScanStats stats;
  auto scanned = ScanFilesWithStats(e.ctx, e.host, e.cfg, 0, nullptr, &stats);
  ASSERT_TRUE(scanned) << scanned.error().Text();
  EXPECT_EQ(stats.hash_workers, 2) << "only the two links are hashed";
  // Compares hash and mode path by path. For regular files the scan takes the hash from the record
  // made at hydration, so a wrong hash stored there would show up as a difference here.
  for (const auto& [path, f] : snap->files) {
    ASSERT_TRUE(scanned->contains(path)) << path;
    EXPECT_EQ(scanned->at(path).content_hash, f.content_hash) << path;
    EXPECT_EQ(scanned->at(path).mode, f.mode) << path;
  }

  // A second hydration into an empty folder comes from the cache alone.
  const std::string again = e.tmp / "again";
  // The records of a workspace are kept under .vn, for example .vn/base_snapshot.bin, so a new
  // root gets that folder before it is hydrated.
  fs::create_directories(again + "/.vn");
  auto r2 = HydrateListing(e.ctx, e.channel, again, &co, e.cache.get(), e.cfg);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->cache_misses, 0);
  // The two links are neither hits nor misses, which leaves 2504 - 2 = 2502 hits. Empty files and
  // both twins count as hits here, one for each path.
  EXPECT_EQ(r2->cache_hits, r2->file_count - 2);

  // With some objects gone from the cache, those are fetched and the rest
  // placed from it: the tree is the same.
  int removed = 0;
  // Takes every 97th entry so that the removed objects are scattered over the listing and fetched
  // files are mixed with cached ones.
  for (size_t i = 0; i < co.entries.size(); i += 97) {
    const auto& entry = co.entries[i];
    // Only regular files are eligible. Empty ones are skipped because all fifty share a single
    // object, and removing it would affect fifty paths while adding one to the count.
    if (entry.kind() != v1::ENTRY_KIND_FILE || entry.size() == 0) continue;
    // Counts an object only if it is really there to be removed, so that removed equals the number
    // of contents the next run has to fetch.
    if (e.cache->Lookup(entry.content_hash())) {
      ASSERT_TRUE(e.cache->Remove(entry.content_hash()));
      ++removed;
    }
  }
  ASSERT_GT(removed, 5);
  const std::string third = e.tmp / "third";
  fs::create_directories(third + "/.vn");
  auto r3 = HydrateListing(e.ctx, e.channel, third, &co, e.cache.get(), e.cfg);
  ASSERT_TRUE(r3) << r3.error().Text();
  EXPECT_EQ(r3->cache_misses, removed);
  // The hits and misses add up to the files without the two links: with 20 objects removed it
  // would be 20 misses and 2482 hits.
  EXPECT_EQ(r3->cache_hits, r3->file_count - 2 - removed);
  diff = Shell("diff -r --no-dereference '" + src.dir + "/acct' '" + third +
                   "/acct' 2>&1",
               &rc);
  EXPECT_EQ(rc, 0) << diff;
}

// Links to links are placed as links whatever the order of the listing:
// each is judged once what it points through is in place, so a chain whose
// last link points at a regular file (or at a link placed after it) does not
// come out as a file holding its target, which the next scan would report
// as an edit.
TEST(HydrateTest, ChainsOfLinksArePlacedAsLinks) {
  Env e;
  // Two chains end at regular files: w/n.h to n.h to c.h, and a to b to d to f. The link out
  // climbs two levels from acct, which takes it above the workspace root.
  const std::string commit = e.Commit({
      {.path = "/acct/c.h", .content = "see"},
      {.path = "/acct/n.h", .op = Op::kSymlink, .content = "c.h"},
      {.path = "/acct/w/n.h", .op = Op::kSymlink, .content = "../n.h"},
      {.path = "/acct/f", .content = "eff"},
      {.path = "/acct/d", .op = Op::kSymlink, .content = "f"},
      {.path = "/acct/b", .op = Op::kSymlink, .content = "d"},
      {.path = "/acct/a", .op = Op::kSymlink, .content = "b"},
      {.path = "/acct/out", .op = Op::kSymlink, .content = "../../x"},
  });
  ReceivedCheckout co = ListingOf(e, commit);
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "listed backwards" : "listed in order");
    const std::string root = e.tmp / (reversed ? "backwards" : "in-order");
    fs::create_directories(root + "/.vn");
    // This reverses the shared listing in place, which works because the reversed pass runs last
    // and happens once.
    if (reversed) std::reverse(co.entries.begin(), co.entries.end());
    auto r = HydrateListing(e.ctx, e.channel, root, &co, e.cache.get(), e.cfg);
    ASSERT_TRUE(r) << r.error().Text();
    for (const char* link : {"n.h", "w/n.h", "d", "b", "a"}) {
      const std::string at = root + "/acct/" + link;
      EXPECT_TRUE(fs::is_symlink(at)) << link;
    }
    // Reading follows links, so getting the final file's text shows that the whole chain resolves,
    // while the checks above show that each step of it is a link.
    EXPECT_EQ(*platform::ReadFile(root + "/acct/w/n.h"), "see");
    EXPECT_EQ(*platform::ReadFile(root + "/acct/a"), "eff");
    // A link that leaves the workspace is still placed as its target's text.
    EXPECT_FALSE(fs::is_symlink(root + "/acct/out"));
    Host host = e.host;
    // The scan finds its root through the host, so a copy of the host is pointed at this pass's
    // folder; the Env's own host is left as it was.
    host.workspace_root = [root] { return Result<std::string>(root); };
    auto snap = workspace::ReadBaseSnapshot(root);
    ASSERT_TRUE(snap) << snap.error().Text();
    auto scanned = ScanFiles(host, e.cfg, &snap->files);
    ASSERT_TRUE(scanned) << scanned.error().Text();
    // Equal sizes together with the lookup of each path below mean that the scan neither lost a
    // recorded path nor found one that was not recorded.
    ASSERT_EQ(scanned->size(), snap->files.size());
    for (const auto& [path, f] : snap->files) {
      ASSERT_TRUE(scanned->contains(path)) << path;
      EXPECT_TRUE(SameAsBaseFile(f, scanned->at(path))) << path;
    }
  }
}

// Shows how contents shared by several paths enter the counts, first when they are fetched and
// then when the stream has already delivered them.
TEST(HydrateTest, DuplicatesAndInlineContentsAreCountedOnce) {
  Env e;
  const std::string commit =
      e.Commit({{.path = "/acct/a", .content = "same"},
                {.path = "/acct/b", .content = "same"},
                {.path = "/acct/z", .content = ""},
                {.path = "/acct/zero", .content = "m", .mode = 0}});
  ReceivedCheckout co = ListingOf(e, commit);
  auto r = HydrateListing(e.ctx, e.channel, e.root, &co, e.cache.get(), e.cfg);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->file_count, 4);
  // Three distinct contents, "same", the empty one and "m", give three misses for four files. The
  // second path with "same" adds neither a miss nor a hit, unlike the second large twin in the
  // first test, which counts as a hit.
  EXPECT_EQ(r->cache_misses, 3);
  EXPECT_EQ(r->cache_hits, 0);
  EXPECT_EQ(e.server->controls().Calls("RepositoryService/ReadFiles").size(),
            1u);
  // A file committed with mode 0 is recorded as an ordinary 0100644 file.
  EXPECT_EQ(workspace::ReadBaseSnapshot(e.root)->files.at("/acct/zero").mode,
            0100644u);

  // Contents a checkout stream delivered inline: the first file counts a
  // miss, the second nothing.
  Env f;
  const std::string c2 = f.Commit({{.path = "/acct/a", .content = "same"},
                                   {.path = "/acct/b", .content = "same"}});
  ReceivedCheckout inl = ListingOf(f, c2);
  // Storing the bytes and then marking their hash in fetched reproduces what a receive with inline
  // contents leaves behind. The mark is what makes the first file a miss; an object merely found
  // in the cache would count as a hit.
  auto put = f.cache->PutBytes("same");
  inl.fetched[put->content_hash] = true;
  auto r2 =
      HydrateListing(f.ctx, f.channel, f.root, &inl, f.cache.get(), f.cfg);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->cache_misses, 1);
  EXPECT_EQ(r2->cache_hits, 0);
  EXPECT_EQ(encoding::Json(ToJson(*r2)).dump(),
            R"({"file_count":2,"cache_hits":0,"cache_misses":1})");
}

// Adds selected paths to a workspace that already has a snapshot, which has to be extended rather
// than replaced.
TEST(HydrateTest, PathsIntoAnExistingWorkspace) {
  Env e;
  const std::string commit =
      e.Commit({{.path = "/acct/x/1", .content = "one"},
                {.path = "/acct/x/2", .content = "two"},
                {.path = "/acct/empty", .op = Op::kMkdir},
                {.path = "/acct/y", .content = "why"}});
  BaseSnapshotFiles keep;
  // This entry exists in the snapshot only and is not among the requested paths, so finding it
  // afterwards shows that old records were carried over.
  keep["/acct/old"] = {"/acct/old", "acct/old", "sha256:o", 0100644, 1};
  ASSERT_TRUE(workspace::WriteBaseSnapshotCached(e.root, "c0", &keep, "", ""));
  // The list mixes a folder, a path without its leading slash, an empty folder and a path the
  // commit does not have. The last one is no error and creates nothing.
  auto r = HydrateWorkspacePaths(
      e.ctx, e.channel, commit,
      {"/acct/x", "acct/y", "/acct/empty", "/acct/missing"}, e.cache.get(),
      e.host, e.cfg);
  ASSERT_TRUE(r) << r.error().Text();
  // x/1, x/2 and y are counted; the empty folder is created but is not a file.
  EXPECT_EQ(r->file_count, 3);
  EXPECT_EQ(testutil::ReadAll(e.P("acct/x/2")), "two");
  EXPECT_TRUE(fs::is_directory(e.P("acct/empty")));
  EXPECT_FALSE(fs::exists(e.P("acct/missing")));
  auto snap = workspace::ReadBaseSnapshot(e.root);
  // The snapshot keeps its own commit c0 although the new files came from another commit, because
  // only some paths were brought in.
  EXPECT_EQ(snap->commit_id, "c0");
  EXPECT_TRUE(snap->files.contains("/acct/old"));
  EXPECT_TRUE(snap->files.contains("/acct/y"));
}

TEST(HydrateTest, DamagedCacheObjectAndDirectoryInTheWay) {
  Env e;
  const std::string commit =
      e.Commit({{.path = "/acct/f", .content = "12345"}});
  ReceivedCheckout co = ListingOf(e, commit);
  // A cached object cut short, grown or changed in place is not placed as if
  // it were whole: the file gets the listed bytes and the cache holds them
  // again.
  for (const std::string damaged : {"123", "1234567", "12344"}) {
    SCOPED_TRACE(damaged);
    auto put = e.cache->PutBytes("12345");
    auto path = *e.cache->Path(put->content_hash);
    // Write permission is added first so that the object can be overwritten in place even if the
    // cache stores it read-only.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    testutil::WriteFile(path, damaged);
    const std::string into = e.tmp / ("into-" + damaged);
    fs::create_directories(into + "/.vn");
    auto r = HydrateListing(e.ctx, e.channel, into, &co, e.cache.get(), e.cfg);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(testutil::ReadAll(into + "/acct/f"), "12345");
    EXPECT_EQ(*e.cache->Read(put->content_hash), "12345");
  }

  Env d;
  const std::string c2 = d.Commit({{.path = "/acct/f", .content = "x"}});
  // Creating acct/f/inside makes acct/f a non-empty folder at the very path where the commit has a
  // file.
  fs::create_directories(d.P("acct/f/inside"));
  ReceivedCheckout co2 = ListingOf(d, c2);
  // A folder in the way keeps the file out, named with the reason; the
  // folder stays, and the record and the snapshot keep the path.
  auto kept =
      HydrateListing(d.ctx, d.channel, d.root, &co2, d.cache.get(), d.cfg);
  // A refused path does not fail the call. It is reported in the result, and the refused file is
  // left out of file_count.
  ASSERT_TRUE(kept) << kept.error().Text();
  ASSERT_EQ(kept->refused.size(), 1u);
  EXPECT_EQ(kept->refused[0].path, "/acct/f");
  EXPECT_EQ(kept->refused[0].code, "folder_in_the_way");
  EXPECT_EQ(kept->file_count, 0);
  EXPECT_TRUE(fs::is_directory(d.P("acct/f/inside")));
  // Reads the refusal back from the workspace itself, so it is known to outlast the result object.
  EXPECT_EQ(workspace::RefusedPathSet(d.root),
            std::set<std::string>{"/acct/f"});
  auto snap = workspace::ReadBaseSnapshot(d.root);
  ASSERT_TRUE(snap) << snap.error().Text();
  EXPECT_TRUE(snap->files.contains("/acct/f"));
}

// A fresh checkout's records are written as the maps a later run reads
// would write them: paths in byte order, a path listed twice once, and the
// stat cache vouching for every regular file with its hash.
TEST(HydrateTest, AFreshCheckoutRecordsEachPathOnceInOrder) {
  Env e;
  const std::string commit =
      e.Commit({{.path = "/acct/b", .content = "bee"},
                {.path = "/acct/a/x", .content = "ex", .mode = 0100755},
                {.path = "/acct/a-", .content = "dash"},
                {.path = "/acct/l", .op = Op::kSymlink, .content = "b"}});
  ReceivedCheckout co = ListingOf(e, commit);
  // The listing is put in reverse order and its files are then listed twice, so neither order nor
  // uniqueness can come from the input.
  std::reverse(co.entries.begin(), co.entries.end());
  const size_t listed = co.entries.size();
  // The bound is fixed beforehand so that the copies are not copied again. Indexes are used
  // because push_back may reallocate the vector and invalidate iterators.
  for (size_t i = 0; i < listed; ++i) {
    if (co.entries[i].kind() == v1::ENTRY_KIND_FILE)
      co.entries.push_back(co.entries[i]);
  }
  auto r = HydrateListing(e.ctx, e.channel, e.root, &co, e.cache.get(), e.cfg);
  ASSERT_TRUE(r) << r.error().Text();
  auto snap = workspace::ReadBaseSnapshot(e.root);
  ASSERT_TRUE(snap) << snap.error().Text();
  std::vector<std::string> paths;
  for (const auto& [path, f] : snap->files) paths.push_back(path);
  // Byte order puts a- before a/x, because '-' is 0x2D and '/' is 0x2F. Ordering by folder first
  // would give a different result.
  EXPECT_EQ(paths, (std::vector<std::string>{"/acct/a-", "/acct/a/x",
                                             "/acct/b", "/acct/l"}));
  EXPECT_EQ(snap->files.at("/acct/a/x").rel_path, "acct/a/x");
  EXPECT_EQ(snap->files.at("/acct/a/x").mode, 0100755u);
  EXPECT_EQ(snap->files.at("/acct/l").mode, 0120000u);
  // Compares the raw file with a fresh encoding of the map just read from it, so entries in
  // another order or written twice would be noticed even if the reader tolerated them.
  EXPECT_EQ(testutil::ReadAll(e.root + "/.vn/base_snapshot.bin"),
            workspace::EncodeBaseSnapshot(commit, &snap->files));

  auto stats = workspace::ReadStatCacheWithBase(e.root, &snap->files);
  std::vector<std::string> vouched;
  // Stat cache keys have no leading slash while snapshot keys do, hence the "/" added for the
  // lookup.
  for (const auto& [rel, entry] : stats.files) {
    vouched.push_back(rel);
    EXPECT_EQ(entry.content_hash, snap->files.at("/" + rel).content_hash)
        << rel;
  }
  // The link is absent: only regular files are vouched for, which is why a scan still hashes
  // links.
  EXPECT_EQ(vouched,
            (std::vector<std::string>{"acct/a-", "acct/a/x", "acct/b"}));
  EXPECT_EQ(testutil::ReadAll(e.root + "/.vn/stat_cache.bin"),
            workspace::EncodeStatCache(stats.files, nullptr));
}

// ---- Checkout streams ----

// A stream that answers from a script; Recv past the end is the clean end.
class ScriptedStream : public rpc::ClientStream {
 public:
  explicit ScriptedStream(std::deque<v1::CheckoutResponse> msgs)
      : msgs_(std::move(msgs)) {}
  Status SendMsg(const google::protobuf::Message&) override { return Ok(); }
  // Copies the next message out and returns true, or returns false with no error at the end. Only
  // delivered messages are counted, so the counter tells how far the receiver read before it
  // stopped.
  Result<bool> RecvMsg(google::protobuf::Message* m) override {
    if (msgs_.empty()) return false;
    m->CopyFrom(msgs_.front());
    msgs_.pop_front();
    ++*received;
    return true;
  }
  Status CloseSend() override { return Ok(); }
  Result<rpc::Metadata> Header() override { return rpc::Metadata{}; }
  rpc::Metadata Trailer() override { return {}; }
  const Context& context() const override { return ctx_; }
  // Has to be set before the first message is received, since RecvMsg increments through it. It
  // points at a counter owned by the client, which therefore has to outlive the stream.
  int* received = nullptr;

 private:
  std::deque<v1::CheckoutResponse> msgs_;
  Context ctx_ = Context::Background();
};

// A client that needs no server: the base gets a null channel, and the two overridden calls answer
// from the fields below. The logs are mutable because those calls are const.
class ScriptedCheckout : public v1::RepositoryServiceClient {
 public:
  ScriptedCheckout() : v1::RepositoryServiceClient(nullptr) {}
  std::deque<v1::CheckoutResponse> script;
  mutable std::vector<v1::CheckoutRequest> requests;
  mutable int received = 0;
  std::string head;  // what GetRef answers
  mutable std::vector<std::string> refs_asked;
  Result<std::unique_ptr<v1::Ref>> GetRef(
      const Context&, const v1::GetRefRequest& req,
      const rpc::CallOptions&) const override {
    refs_asked.push_back(req.ref_name());
    auto r = std::make_unique<v1::Ref>();
    r->set_commit_id(head);
    return r;
  }
  Result<std::unique_ptr<v1::RepositoryService_CheckoutClient>> Checkout(
      const Context&, const v1::CheckoutRequest& req,
      const rpc::CallOptions&) const override {
    requests.push_back(req);
    // The stream gets its own copy of the script, so the script stays whole and another call
    // replays it from the start. The received count belongs to the client and keeps adding up over
    // calls until a test resets it.
    auto s = std::make_unique<ScriptedStream>(script);
    s->received = &received;
    return std::make_unique<v1::RepositoryService_CheckoutClient>(std::move(s));
  }
};

// The slice and its definition hash are the same in each header, so tests vary only the commit and
// whether the stream is a delta.
v1::CheckoutResponse Header(std::string commit, bool delta = false) {
  v1::CheckoutResponse r;
  auto* h = r.mutable_header();
  h->mutable_slice()->set_id("slice-1");
  h->mutable_slice()->set_definition_hash("def1");
  h->mutable_slice()->mutable_definition()->add_included_paths("/acct");
  h->set_commit_id(commit);
  h->set_delta(delta);
  return r;
}
// Derives each field from the path, so equal paths give equal entries. "/acct/d/x" ends in x and
// becomes an executable of size 9 whose hash is that of the path text. No such bytes are stored;
// the entries serve listing tests only.
v1::CheckoutResponse Entries(std::vector<std::string> paths) {
  v1::CheckoutResponse r;
  for (auto& p : paths) {
    auto* e = r.mutable_entries()->add_entries();
    e->set_path(p);
    e->set_kind(v1::ENTRY_KIND_FILE);
    e->set_mode(p.ends_with("x") ? 0100755 : 0100644);
    e->set_size(static_cast<int64_t>(p.size()));
    e->set_content_hash(objectid::RawContentHash(p));
    e->set_blob_id("blob" + p);
  }
  return r;
}
// Each entry in its wire form, so that a listing compares field by field.
std::vector<std::string> Wire(const std::vector<v1::TreeEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.SerializeAsString());
  return out;
}
v1::CheckoutResponse Removed(std::vector<std::string> paths) {
  v1::CheckoutResponse r;
  for (auto& p : paths) r.mutable_removed()->add_paths(p);
  return r;
}
std::vector<std::string> Paths(const ReceivedCheckout& r) {
  std::vector<std::string> out;
  for (const auto& e : r.entries) out.push_back(e.path());
  return out;
}

TEST(CheckoutTest, ListingCacheAndDeltas) {
  testutil::TempDir tmp;
  auto cache = *cache::ObjectCache::New(tmp / "cache");
  // Any object in the cache is enough for the receive to leave contents out of its request, as the
  // check on include_content below shows.
  ASSERT_TRUE(cache->PutBytes("not empty"));
  v1::SliceRef ref;
  ref.set_account("acct");
  ref.set_slice("s");
  ScriptedCheckout repo;
  repo.script = {Header("sha256:c1"), Entries({"/acct/b", "/acct/d/x"}),
                 Entries({"/acct/a"})};
  auto full =
      ReceiveCheckoutAt(Context::Background(), repo, ref, "", cache.get());
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_FALSE(repo.requests[0].include_content());
  EXPECT_TRUE(repo.requests[0].since_commit_id().empty());
  // A full listing keeps the order in which the entries arrived, across messages and unsorted.
  EXPECT_EQ(Paths(*full),
            (std::vector<std::string>{"/acct/b", "/acct/d/x", "/acct/a"}));

  // The same commit again: served from the cache at the header.
  repo.received = 0;
  repo.script = {Header("sha256:c1"), Entries({"/acct/ignored"})};
  // The request now names the commit and definition hash of the stored listing. The header answers
  // with the same commit, so reading stops after one message and the queued /acct/ignored is never
  // seen.
  auto cached = ReceiveCheckoutListingAt(Context::Background(), repo, ref, "",
                                         cache.get());
  ASSERT_TRUE(cached) << cached.error().Text();
  EXPECT_TRUE(cached->from_listing_cache);
  EXPECT_EQ(repo.received, 1);
  EXPECT_EQ(repo.requests[1].since_commit_id(), "sha256:c1");
  EXPECT_EQ(repo.requests[1].since_definition_hash(), "def1");
  EXPECT_EQ(Wire(cached->entries), Wire(full->entries));
  EXPECT_EQ(cached->slice->SerializeAsString(),
            Header("sha256:c1").header().slice().SerializeAsString());

  // A delta: a removed folder takes everything below it.
  repo.script = {Header("sha256:c2", true), Removed({"/acct/d"}),
                 Entries({"/acct/c"})};
  auto delta = ReceiveCheckoutListingAt(Context::Background(), repo, ref, "",
                                        cache.get());
  ASSERT_TRUE(delta) << delta.error().Text();
  EXPECT_EQ(delta->delta_entries, 1);
  EXPECT_EQ(delta->delta_removed, 1);
  // Of b, d/x and a, the removal of /acct/d drops d/x, and c is added. The merged listing comes
  // out in path order, while the full one kept the order of arrival.
  EXPECT_EQ(Paths(*delta),
            (std::vector<std::string>{"/acct/a", "/acct/b", "/acct/c"}));
  std::vector<v1::TreeEntry> want = {full->entries[2], full->entries[0]};
  want.push_back(Entries({"/acct/c"}).entries().entries(0));
  EXPECT_EQ(Wire(delta->entries), Wire(want));
}

// A header without a stream: the slice as resolved and the commit asked for,
// or the head of refs/global/main for a blank one.
TEST(CheckoutTest, HeaderWithoutAStream) {
  class ScriptedSlices : public v1::SliceServiceClient {
   public:
    ScriptedSlices() : v1::SliceServiceClient(nullptr) {}
    std::optional<v1::Slice> answer;  // none: the slice is not found
    mutable std::vector<v1::SliceRef> asked;
    Result<std::unique_ptr<v1::Slice>> ResolveSlice(
        const Context&, const v1::ResolveSliceRequest& req,
        const rpc::CallOptions&) const override {
      asked.push_back(req.ref());
      if (!answer) {
        return Fail(rpc::StatusError(rpc::Code::kNotFound, "slice not found"));
      }
      return std::make_unique<v1::Slice>(*answer);
    }
  };
  v1::SliceRef ref;
  ref.set_account("acct");
  ref.set_slice("s");
  const v1::Slice slice = Header("").header().slice();
  v1::Slice undefined = slice;
  undefined.clear_definition();
  struct Case {
    std::string commit, head;
    std::optional<v1::Slice> answer;
    std::string want_commit;  // empty: the error below
    std::string error;
    bool asks_head;
  };
  // The first two cases show that spaces and line ends are trimmed from the commit and from the
  // head. A blank commit falls back to the head, and a blank head then leaves the header
  // incomplete, as does a slice without a definition. Where a commit is given, the ref is not
  // asked for.
  const Case cases[] = {
      {" c9 ", "head", slice, "c9", "", false},
      {"", " c7\n", slice, "c7", "", true},
      {"  ", "", slice, "", "resolved slice header is incomplete", true},
      {"c9", "", undefined, "", "resolved slice header is incomplete", false},
      {"c9", "", std::nullopt, "", "slice not found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("commit \"" + c.commit + "\" head \"" + c.head + "\"");
    ScriptedCheckout repo;
    repo.head = c.head;
    ScriptedSlices slices;
    slices.answer = c.answer;
    auto r = ReceiveCheckoutHeaderAt(Context::Background(), repo, slices, ref,
                                     c.commit);
    // Checked before the outcome, so it holds for the failing cases too: the slice is resolved
    // exactly once, with the reference unchanged.
    ASSERT_EQ(slices.asked.size(), 1u);
    EXPECT_EQ(slices.asked[0].SerializeAsString(), ref.SerializeAsString());
    EXPECT_EQ(repo.refs_asked, c.asks_head
                                   ? std::vector<std::string>{"refs/global/main"}
                                   : std::vector<std::string>{});
    EXPECT_TRUE(repo.requests.empty());
    if (c.want_commit.empty()) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().Text().find(c.error), std::string::npos)
          << r.error().Text();
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->commit_id, c.want_commit);
    EXPECT_EQ(r->slice->SerializeAsString(), slice.SerializeAsString());
    EXPECT_TRUE(r->entries.empty());
  }
}

TEST(CheckoutTest, ProtocolViolations) {
  testutil::TempDir tmp;
  auto cache = *cache::ObjectCache::New(tmp / "cache");
  v1::SliceRef ref;
  struct Case {
    std::deque<v1::CheckoutResponse> script;
    std::string error;
  };
  v1::CheckoutResponse bad_content;
  auto* c = bad_content.mutable_contents()->add_contents();
  c->set_data("abc");
  c->set_content_hash("");
  // Each script breaks one rule: no header, a delta although the empty cache had no earlier
  // listing to name, removed paths without a delta, and contents whose hash is not the stated one.
  std::vector<Case> cases = {
      {{Entries({"/acct/a"})}, "checkout stream ended without its header"},
      {{Header("c", true)},
       "checkout sent changes since a listing this client did not name"},
      {{Header("c"), Removed({"/acct/a"})},
       "checkout sent removed paths outside a delta"},
      {{Header("c"), bad_content},
       "checkout content hash mismatch: got " +
           objectid::RawContentHash("abc") + ", want "},
  };
  for (auto& tc : cases) {
    // The plain and the compact receive have to fail with exactly the same text.
    for (const bool compact : {false, true}) {
      ScriptedCheckout repo;
      repo.script = tc.script;
      auto r = compact ? ReceiveCheckoutCompactAt(Context::Background(), repo,
                                                  ref, "c", cache.get())
                       : ReceiveCheckoutAt(Context::Background(), repo, ref,
                                           "c", cache.get());
      ASSERT_FALSE(r) << tc.error;
      EXPECT_EQ(r.error().Text(), tc.error);
    }
  }
  // An empty cache asks for contents and stores them.
  ScriptedCheckout repo;
  v1::CheckoutResponse good;
  auto* g = good.mutable_contents()->add_contents();
  g->set_data("abc");
  g->set_content_hash(objectid::RawContentHash("abc"));
  repo.script = {Header("c"), good};
  testutil::TempDir empty;
  auto fresh = *cache::ObjectCache::New(empty / "cache");
  auto r =
      ReceiveCheckoutAt(Context::Background(), repo, ref, "c", fresh.get());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(repo.requests[0].include_content());
  EXPECT_TRUE(r->fetched.at(objectid::RawContentHash("abc")));
}

// What a checkout reads of each entry, from either form of a listing.
template <typename Listing>
std::vector<std::string> Fields(const Listing& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    out.push_back(std::string(e.path()) + "|" + std::to_string(e.kind()) +
                  "|" + std::to_string(e.mode()) + "|" +
                  std::to_string(e.size()) + "|" +
                  std::string(e.content_hash()) + "|" +
                  std::string(e.symlink_target()));
  }
  return out;
}

// The compact receive keeps of every entry what a checkout reads, in the
// order received, whether the entries stream in with their contents, come
// from the listing cache or from a delta over it.
TEST(CheckoutTest, CompactReceiveKeepsWhatACheckoutReads) {
  v1::SliceRef ref;
  ref.set_account("acct");
  ref.set_slice("s");
  v1::CheckoutResponse mixed = Entries({"/acct/b", "/acct/tool-x"});
  auto* link = mixed.mutable_entries()->add_entries();
  link->set_path("/acct/l");
  link->set_kind(v1::ENTRY_KIND_SYMLINK);
  link->set_mode(0120000);
  link->set_symlink_target("b");
  auto* dir = mixed.mutable_entries()->add_entries();
  dir->set_path("/acct/d");
  dir->set_kind(v1::ENTRY_KIND_DIRECTORY);
  // A text larger than the blocks texts are kept in.
  v1::CheckoutResponse long_name = Entries({"/acct/" + std::string(70000, 'n')});
  v1::CheckoutResponse contents;
  // These contents match no listed hash, because Entries hashes paths. They are stored and marked
  // all the same.
  for (const std::string data : {"b-data", "tool-data"}) {
    auto* c = contents.mutable_contents()->add_contents();
    c->set_data(data);
    c->set_content_hash(objectid::RawContentHash(data));
  }

  // Into empty caches: the contents inline, stored and marked alike.
  testutil::TempDir tmp;
  auto plain_cache = *cache::ObjectCache::New(tmp / "plain");
  auto compact_cache = *cache::ObjectCache::New(tmp / "compact");
  ScriptedCheckout repo;
  repo.script = {Header("sha256:c1"), mixed, long_name, Entries({"/acct/a"}),
                 contents};
  auto plain = ReceiveCheckoutAt(Context::Background(), repo, ref, "",
                                 plain_cache.get());
  ASSERT_TRUE(plain) << plain.error().Text();
  // Reset for the second call, which replays the same script into the other cache.
  repo.received = 0;
  auto compact = ReceiveCheckoutCompactAt(Context::Background(), repo, ref, "",
                                          compact_cache.get());
  ASSERT_TRUE(compact) << compact.error().Text();
  EXPECT_TRUE(repo.requests[1].include_content());
  EXPECT_TRUE(compact->entries.empty());
  ASSERT_NE(compact->listed, nullptr);
  // Four entries in mixed, the long name and /acct/a. In the compact form they are reached through
  // listed, and entries stays empty.
  EXPECT_EQ(compact->listed->size(), 6u);
  EXPECT_EQ(Fields(*compact->listed), Fields(plain->entries));
  EXPECT_EQ(compact->fetched, plain->fetched);
  EXPECT_EQ(compact->fetched.size(), 2u);
  for (const auto& [hash, _] : compact->fetched) {
    EXPECT_TRUE(compact_cache->Lookup(hash)) << hash;
  }

  // A listing the cache holds, and a delta over it.
  ASSERT_TRUE(plain_cache->PutBytes("not empty"));
  // The long name is missing from this script and also from the delta's result below, so the delta
  // is laid over this listing and not over the one received with contents.
  repo.script = {Header("sha256:c1"), mixed, Entries({"/acct/a"})};
  auto full = ReceiveCheckoutListingAt(Context::Background(), repo, ref, "",
                                       plain_cache.get());
  ASSERT_TRUE(full) << full.error().Text();
  repo.script = {Header("sha256:c1")};
  auto cached = ReceiveCheckoutCompactAt(Context::Background(), repo, ref, "",
                                         plain_cache.get());
  ASSERT_TRUE(cached) << cached.error().Text();
  EXPECT_TRUE(cached->from_listing_cache);
  EXPECT_TRUE(cached->entries.empty());
  EXPECT_EQ(Fields(*cached->listed), Fields(full->entries));
  repo.script = {Header("sha256:c2", true), Removed({"/acct/b"}),
                 Entries({"/acct/c"})};
  auto delta = ReceiveCheckoutCompactAt(Context::Background(), repo, ref, "",
                                        plain_cache.get());
  ASSERT_TRUE(delta) << delta.error().Text();
  EXPECT_EQ(delta->delta_entries, 1);
  std::vector<std::string> paths;
  for (const ListedEntry& e : *delta->listed) paths.emplace_back(e.path());
  // Removing b from the five entries and adding c leaves these five in path order, with the folder
  // and the link kept as entries of their own.
  EXPECT_EQ(paths, (std::vector<std::string>{"/acct/a", "/acct/c", "/acct/d",
                                             "/acct/l", "/acct/tool-x"}));
}

// A cached object counts only if its size agrees with the entry: 3 matches "abc" and 4 does not. A
// listed size of 0 is accepted with the 3-byte object, so zero does not rule a match out. A null
// cache finds nothing.
TEST(CheckoutTest, LookupCachedEntryChecksSizes) {
  testutil::TempDir tmp;
  auto cache = *cache::ObjectCache::New(tmp / "cache");
  auto abc = cache->PutBytes("abc");
  v1::TreeEntry e;
  e.set_content_hash(abc->content_hash);
  e.set_size(3);
  EXPECT_TRUE(LookupCachedEntry(cache.get(), e));
  e.set_size(4);
  EXPECT_FALSE(LookupCachedEntry(cache.get(), e));
  e.set_size(0);
  EXPECT_TRUE(LookupCachedEntry(cache.get(), e));
  EXPECT_FALSE(LookupCachedEntry(nullptr, e));
}

}  // namespace
}  // namespace vn::worktree

namespace vn::worktree {
namespace {

// The server's checkout stream into an empty cache carries the contents
// inline; hydration then counts each content once and fetches nothing more.
TEST(HydrateTest, FromTheServersCheckoutStream) {
  Env e;
  const std::string commit = e.Commit(
      {{.path = "/acct/a", .content = "alpha"},
       {.path = "/acct/b", .content = "alpha"},
       {.path = "/acct/tool", .content = "#!/bin/sh\n", .mode = 0100755},
       {.path = "/acct/l", .op = Op::kSymlink, .content = "a"}});
  v1::SliceRef ref;
  ref.set_account(e.cfg.account);
  ref.set_slice(e.cfg.slice);
  auto co = ReceiveCheckoutAt(e.ctx, *e.repo, ref, commit, e.cache.get());
  ASSERT_TRUE(co) << co.error().Text();
  EXPECT_EQ(co->commit_id, commit);
  EXPECT_FALSE(co->fetched.empty());
  auto r = HydrateListing(e.ctx, e.channel, e.root, &*co, e.cache.get(), e.cfg);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->file_count, 4);
  EXPECT_EQ(r->cache_hits, 0);
  EXPECT_TRUE(
      e.server->controls().Calls("RepositoryService/ReadFiles").empty());
  EXPECT_EQ(testutil::ReadAll(e.P("acct/b")), "alpha");
  EXPECT_EQ(fs::read_symlink(e.P("acct/l")).string(), "a");

  // A listing-only checkout of the same commit is served by the listing
  // cache the second time.
  auto first =
      ReceiveCheckoutListingAt(e.ctx, *e.repo, ref, commit, e.cache.get());
  ASSERT_TRUE(first) << first.error().Text();
  auto second =
      ReceiveCheckoutListingAt(e.ctx, *e.repo, ref, commit, e.cache.get());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->from_listing_cache);
  EXPECT_EQ(Wire(second->entries), Wire(first->entries));

  auto slices = v1::NewSliceServiceClient(e.channel);
  // The blank commit resolves to the head, which is the single commit made in this test.
  auto header =
      ReceiveCheckoutHeaderAt(e.ctx, *e.repo, *slices, ref, "");
  ASSERT_TRUE(header) << header.error().Text();
  EXPECT_EQ(header->commit_id, commit);
  EXPECT_EQ(header->slice->SerializeAsString(),
            first->slice->SerializeAsString());
}

}  // namespace
}  // namespace vn::worktree
