// The scan against a base snapshot with a patch applied, as a move asks
// whether the checkout shows its current changeset: the workspace's own
// snapshot read into its index, the changeset's files laid over it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "cli/internal/workspace/base_snapshot_patch.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/worktree/scan.h"
#include "core/objectid/objectid.h"
#include "testing/testutil/testutil.h"
#include "testing/testutil/worktree_test_util.h"

namespace vn::worktree {
namespace {

namespace fs = std::filesystem;
using workspace::BaseFilesRef;
using workspace::BaseSnapshotPatch;
using workspace::LazyBaseSnapshot;
using workspace::PatchedBaseFiles;

// Files by workspace-relative path, with their contents.
using Files = std::vector<std::pair<std::string, std::string>>;

struct Checkout {
  testutil::TempDir tmp;
  std::string root = tmp / "ws";
  std::shared_ptr<cache::ObjectCache> cache =
      *cache::ObjectCache::New(tmp / "cache");
  std::ostringstream err;
  Host host;
  Config cfg;

  Checkout() { testenv::SetUpCheckout(root, cache, err, cfg, host); }
  void Put(const std::string& rel, std::string_view data) {
    testutil::WriteFile(root + "/" + rel, data);
    fs::last_write_time(root + "/" + rel, fs::file_time_type::clock::now() -
                                              std::chrono::seconds(60));
  }
  void Put(const Files& files) {
    for (const auto& [rel, data] : files) Put(rel, data);
  }
  Result<WorkingFiles> Scan(BaseFilesRef base, ScanStats* stats) {
    return ScanFilesWithStats(Context::Background(), host, cfg, 0, base, stats,
                              nullptr, {}, /*omit_if_same=*/true);
  }
};

BaseSnapshotFile FileOf(const std::string& rel, std::string_view data) {
  return {"/" + rel, rel, objectid::RawContentHash(data),
          workspace::kModeRegular, static_cast<int64_t>(data.size())};
}

BaseSnapshotFiles BaseOf(const Files& files) {
  BaseSnapshotFiles base;
  for (const auto& [rel, data] : files) base["/" + rel] = FileOf(rel, data);
  return base;
}

// What a scan asked for the edits only must give, from a whole scan against
// the patched map: the scanned files that are not the map's file unchanged
// (with their hashes), and the map's paths no file stands at.
struct WantedEdits {
  std::map<std::string, std::string> files;  // path: content hash
  std::set<std::string> removed;
};

void WantedOf(Checkout& c, const BaseSnapshotFiles& edited, WantedEdits* out) {
  ScanStats whole_stats;
  auto whole = c.Scan(&edited, &whole_stats);
  ASSERT_TRUE(whole) << whole.error().Text();
  for (const auto& [path, f] : *whole) {
    auto b = edited.find(path);
    if (b == edited.end() || b->second.content_hash != f.content_hash)
      out->files.emplace(path, f.content_hash);
  }
  for (const auto& [path, f] : edited)
    if (!whole->contains(path)) out->removed.insert(path);
}

// The scan for the edits only against patched, with an empty stat cache and
// then a full one, gives want: its files with their hashes, and the removed
// paths in path order.
void ExpectEditsOnly(Checkout& c, const PatchedBaseFiles& patched,
                     const WantedEdits& want) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ScanStats stats;
    std::vector<std::string> removed;
    auto got = ScanFilesWithStats(Context::Background(), c.host, c.cfg, 0,
                                  &patched, &stats, nullptr, {},
                                  /*omit_if_same=*/true, &removed);
    ASSERT_TRUE(got) << got.error().Text();
    std::map<std::string, std::string> files;
    for (const auto& [path, f] : *got)
      files.emplace(std::string(path), std::string(f.content_hash));
    EXPECT_EQ(files, want.files);
    EXPECT_TRUE(std::ranges::is_sorted(removed));
    EXPECT_EQ(removed, std::vector<std::string>(want.removed.begin(),
                                                want.removed.end()));
  }
}

// The base holds a, gone, build/kept and the ignore file; the changeset
// changes a, removes gone and adds new and build/added (tracked below a
// folder the ignore file leaves out, so only the patch makes the scan keep
// it). The checkout shows the changeset: the scan finds it equal to the
// patched base and to nothing else, and a change in any patched path is
// seen.
TEST(ScanPatchedTest, CheckoutShowingThePatchedBaseIsTheSame) {
  struct Case {
    const char* name;
    std::function<void(Checkout&)> change;
    bool same;
  };
  const std::vector<Case> cases = {
      {"as the changeset shows it", [](Checkout&) {}, true},
      {"a changed file edited", [](Checkout& c) { c.Put("acct/a", "A3"); },
       false},
      {"a removed file back", [](Checkout& c) { c.Put("acct/gone", "g"); },
       false},
      {"an added file gone",
       [](Checkout& c) { fs::remove(c.root + "/acct/new"); }, false},
      {"a tracked file in an ignored folder gone",
       [](Checkout& c) { fs::remove(c.root + "/acct/build/added"); }, false},
      {"an untracked file in an ignored folder",
       [](Checkout& c) { c.Put("acct/build/junk", "j"); }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Checkout c;
    const BaseSnapshotFiles base = BaseOf({{"acct/.gitignore", "build/\n"},
                                           {"acct/a", "a1"},
                                           {"acct/build/kept", "k"},
                                           {"acct/gone", "g"},
                                           {"acct/z", "z"}});
    ASSERT_TRUE(
        workspace::WriteBaseSnapshotCached(c.root, "c1", &base, "", ""));
    BaseSnapshotPatch patch;
    patch.Put(FileOf("acct/a", "a2"));
    patch.Remove("/acct/gone");
    patch.Put(FileOf("acct/new", "n"));
    patch.Put(FileOf("acct/build/added", "b"));
    c.Put(Files{{"acct/.gitignore", "build/\n"},
                {"acct/a", "a2"},
                {"acct/build/added", "b"},
                {"acct/build/kept", "k"},
                {"acct/new", "n"},
                {"acct/z", "z"}});
    LazyBaseSnapshot own;
    ASSERT_TRUE(own.Open(c.root));
    const PatchedBaseFiles patched(own.Files(), &patch);
    ScanStats first;
    ASSERT_TRUE(c.Scan(&patched, &first));  // fills the stat cache
    k.change(c);

    ScanStats stats;
    auto got = c.Scan(&patched, &stats);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(stats.same_as_base, k.same);
    EXPECT_EQ(got->empty(), k.same);
    // Asked for the edits only, the scan finds none exactly when the
    // checkout shows the changeset.
    std::vector<std::string> removed;
    ScanStats edits_stats;
    auto edits = ScanFilesWithStats(Context::Background(), c.host, c.cfg, 0,
                                    &patched, &edits_stats, nullptr, {},
                                    /*omit_if_same=*/true, &removed);
    ASSERT_TRUE(edits) << edits.error().Text();
    EXPECT_EQ(edits->empty() && removed.empty(), k.same);
    if (!k.same) {
      // The files come back whole, as against the edited map.
      BaseSnapshotFiles edited = base;
      patch.ApplyTo(&edited);
      ScanStats by_map;
      auto want = c.Scan(&edited, &by_map);
      ASSERT_TRUE(want);
      EXPECT_FALSE(by_map.same_as_base);
      ASSERT_EQ(got->size(), want->size());
      for (const auto& [path, f] : *want) {
        ASSERT_TRUE(got->contains(path)) << path;
        EXPECT_EQ(got->at(path).content_hash, f.content_hash) << path;
      }
    }
    // The base alone is not what the checkout shows.
    ScanStats against_base;
    ASSERT_TRUE(c.Scan(own.Files(), &against_base));
    EXPECT_FALSE(against_base.same_as_base);
  }
}

// The scan that gives only the edited files and the removed paths reads the
// patched base beside the checkout's files in path order: folders whose
// names sort around their own "/" ("a-b", "a/b", "a0"), files the patch
// adds, changes and removes, and files the checkout adds or lost all come
// out as a comparison of the whole scan with the patched map says.
TEST(ScanPatchedTest, EditedFilesAndRemovedPathsMatchTheWholeMap) {
  Checkout c;
  BaseSnapshotFiles base;
  for (const char* rel : {"acct/a-b", "acct/a/b", "acct/a/c", "acct/a0",
                          "acct/m/gone", "acct/m/kept", "acct/z"}) {
    base[std::string("/") + rel] = FileOf(rel, rel);
  }
  ASSERT_TRUE(workspace::WriteBaseSnapshotCached(c.root, "c1", &base, "", ""));
  BaseSnapshotPatch patch;
  patch.Put(FileOf("acct/a/b", "changed by the patch"));
  patch.Remove("/acct/a0");
  patch.Put(FileOf("acct/a.", "added by the patch"));
  patch.Put(FileOf("acct/y", "added by the patch, lost"));
  c.Put(Files{{"acct/a-b", "edited"},
              {"acct/a.", "added by the patch"},
              {"acct/a/b", "changed by the patch"},
              {"acct/a/c", "acct/a/c"},
              {"acct/a/new", "new"},
              {"acct/m/kept", "acct/m/kept"},
              {"acct/z", "acct/z"}});
  LazyBaseSnapshot own;
  ASSERT_TRUE(own.Open(c.root));
  const PatchedBaseFiles patched(own.Files(), &patch);
  BaseSnapshotFiles edited = base;
  patch.ApplyTo(&edited);
  WantedEdits want;
  ASSERT_NO_FATAL_FAILURE(WantedOf(c, edited, &want));
  std::set<std::string> want_files;
  for (const auto& [path, hash] : want.files) want_files.insert(path);
  ASSERT_EQ(want_files, (std::set<std::string>{"/acct/a-b", "/acct/a/new"}));
  ASSERT_EQ(want.removed, (std::set<std::string>{"/acct/m/gone", "/acct/y"}));
  ExpectEditsOnly(c, patched, want);
}

// A patched base still being made while the checkout is walked: the walk
// weighs the rules first and waits only where they ignore something, and
// finds what a walk against the finished base finds: tracked files the
// rules ignore kept, untracked ones left out, the patch's own changes in
// both.
TEST(ScanPatchedTest, WalkBesideAPatchedBaseStillBeingMade) {
  Checkout c;
  const Files tracked = {{"acct/.gitignore", "*.gen\nbuild/\n"},
                         {"acct/a.gen", "a"},
                         {"acct/build/kept", "k"},
                         {"acct/src/x.c", "x"},
                         {"acct/src/y.gen", "y"}};
  const BaseSnapshotFiles base = BaseOf(tracked);
  c.Put(tracked);
  ASSERT_TRUE(workspace::WriteBaseSnapshotCached(c.root, "c1", &base, "", ""));
  BaseSnapshotPatch patch;
  patch.Put(FileOf("acct/p.gen", "added by the patch"));
  patch.Remove("/acct/src/y.gen");
  c.Put(Files{{"acct/.b.gen", "untracked, ignored"},
              {"acct/a.gen", "edited"},
              {"acct/build/junk", "untracked, ignored"},
              {"acct/p.gen", "edited after the patch"},
              {"acct/src/z.c", "new"}});
  LazyBaseSnapshot own;
  ASSERT_TRUE(own.Open(c.root));
  auto scan = [&](bool pending) {
    std::optional<PatchedBaseFiles> patched;
    patched.emplace(own.Files(), &patch);
    std::latch made(1);
    std::jthread maker;
    if (pending) {
      maker = std::jthread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        made.count_down();
      });
    } else {
      made.count_down();
    }
    std::vector<std::string> removed;
    ScanStats stats;
    auto got = ScanFilesWithStats(
        Context::Background(), c.host, c.cfg, 0, &*patched, &stats, nullptr,
        [&] { made.wait(); }, /*omit_if_same=*/true, &removed,
        [&] { return made.try_wait(); });
    EXPECT_TRUE(got) << got.error().Text();
    std::set<std::string> files;
    if (got) {
      for (const auto& [path, f] : *got)
        files.insert(std::string(path) + " " + std::string(f.content_hash));
    }
    return std::pair(files, removed);
  };
  const auto ready = scan(false);
  EXPECT_EQ(ready.first.size(), 3u);  // a.gen, p.gen, src/z.c
  EXPECT_TRUE(ready.second.empty());
  for (int round = 0; round < 2; ++round) {  // the stat cache empty, then full
    SCOPED_TRACE(round);
    EXPECT_EQ(scan(true), ready);
  }
}

// A patched base made from a base still being read, standing only once the
// walk is done: the walk asks the base under the patch as it fills, and the
// folders where the patch changes what is tracked are walked again. Every
// folder is walked for its tracked files alone (the top ignore file leaves
// out all that is not tracked), so each change of what is tracked is seen
// only through the patch. What comes out is what the scan against the
// patched base standing from the start finds.
TEST(ScanPatchedTest, WalkBesideTheBaseUnderAPatchStillBeingMade) {
  struct Case {
    const char* name;
    std::function<void(BaseSnapshotPatch&)> patch;
    Files put;                        // what the checkout shows of the patch
    std::vector<std::string> remove;  // what it no longer holds
    std::set<std::string> edited, removed;
  };
  const std::set<std::string> x = {"/acct/d/x"};  // edited in every case
  const std::vector<Case> cases = {
      {"contents only",
       [](BaseSnapshotPatch& p) { p.Put(FileOf("acct/a", "a2")); },
       {{"acct/a", "a2"}}, {}, x, {}},
      {"a file added to a folder",
       [](BaseSnapshotPatch& p) { p.Put(FileOf("acct/d/new", "n")); },
       {{"acct/d/new", "n"}}, {}, x, {}},
      {"a file added, lost",
       [](BaseSnapshotPatch& p) { p.Put(FileOf("acct/d/new", "n")); }, {}, {},
       x, {"/acct/d/new"}},
      {"a folder added",
       [](BaseSnapshotPatch& p) { p.Put(FileOf("acct/n/m/new", "n")); },
       {{"acct/n/m/new", "n"}}, {}, x, {}},
      {"a folder added, edited",
       [](BaseSnapshotPatch& p) { p.Put(FileOf("acct/n/m/new", "n")); },
       {{"acct/n/m/new", "edited"}}, {}, {"/acct/d/x", "/acct/n/m/new"}, {}},
      {"a file removed, left in the checkout",
       [](BaseSnapshotPatch& p) { p.Remove("/acct/d/y"); }, {}, {}, x, {}},
      {"a folder's only file removed, left in the checkout",
       [](BaseSnapshotPatch& p) { p.Remove("/acct/e/f"); }, {}, {}, x, {}},
      {"a file made a folder",
       [](BaseSnapshotPatch& p) {
         p.Remove("/acct/g");
         p.Put(FileOf("acct/g/k", "k"));
       },
       {{"acct/g/k", "k"}}, {"acct/g"}, x, {}},
      {"a folder made a file",
       [](BaseSnapshotPatch& p) {
         p.Remove("/acct/h/i");
         p.Put(FileOf("acct/h", "h"));
       },
       {{"acct/h", "h"}}, {"acct/h"}, x, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Checkout c;
    const Files tracked = {{".gitignore", "/*\n"},  {"acct/a", "a"},
                           {"acct/d/x", "x"},      {"acct/d/y", "y"},
                           {"acct/e/f", "f"},      {"acct/g", "g"},
                           {"acct/h/i", "i"}};
    BaseSnapshotFiles base = BaseOf(tracked);
    base.erase("/.gitignore");
    c.Put(tracked);
    ASSERT_TRUE(
        workspace::WriteBaseSnapshotCached(c.root, "c1", &base, "", ""));
    BaseSnapshotPatch patch;
    k.patch(patch);
    for (const std::string& rel : k.remove) fs::remove_all(c.root + "/" + rel);
    c.Put(k.put);
    c.Put(Files{{"acct/d/x", "edited"}, {"acct/d/junk", "untracked"}});

    // patched: the base under it read as it fills, the patch made from it
    // once read; it stands when the scan first waits for it.
    auto scan = [&](bool pending) {
      LazyBaseSnapshot own;
      const workspace::FillingBaseIndex* under =
          pending ? own.FillAsRead() : nullptr;
      PatchedBaseFiles patched;
      std::latch asked(1), made(1);
      std::once_flag ask;
      std::jthread maker([&] {
        EXPECT_TRUE(own.Open(c.root));
        own.SettleFill();
        if (pending) asked.wait();
        patched = PatchedBaseFiles(own.Files(), &patch);
        made.count_down();
      });
      std::vector<std::string> removed;
      ScanStats stats;
      auto got = ScanFilesWithStats(
          Context::Background(), c.host, c.cfg, 0, &patched, &stats, nullptr,
          [&] {
            std::call_once(ask, [&] { asked.count_down(); });
            made.wait();
          },
          /*omit_if_same=*/true, &removed, [&] { return made.try_wait(); },
          under);
      std::call_once(ask, [&] { asked.count_down(); });
      EXPECT_TRUE(got) << got.error().Text();
      std::set<std::string> files;
      if (got) {
        for (const auto& [path, f] : *got)
          files.insert(std::string(path) + " " + std::string(f.content_hash));
      }
      return std::pair(files, removed);
    };
    const auto want = scan(false);
    std::set<std::string> edited;
    for (const std::string& f : want.first) edited.insert(f.substr(0, f.find(' ')));
    EXPECT_EQ(edited, k.edited);
    EXPECT_EQ(std::set<std::string>(want.second.begin(), want.second.end()),
              k.removed);
    for (int round = 0; round < 2; ++round) {  // the stat cache empty, full
      SCOPED_TRACE(round);
      EXPECT_EQ(scan(true), want);
    }
  }
}

// A checkout large enough that the pass over its files is cut into parts,
// one thread each: the files the base lists and the checkout lost at the
// cut, the edits on both sides of it and the patch's changes there come out
// as the whole scan against the patched map says, in the one pass's order.
TEST(ScanPatchedTest, EditedFilesOfALargeCheckoutCutIntoParts) {
  Checkout c;
  // Of the base's 12,050 files 51 are lost: the pass over the 11,999 that
  // stand is cut in two, before the file that follows the 50 lost together.
  constexpr int kBase = 12050;
  auto rel = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "acct/d%03d/f%05d", i / 100, i);
    return std::string(name);
  };
  BaseSnapshotFiles base;
  for (int i = 0; i < kBase; ++i) base["/" + rel(i)] = FileOf(rel(i), rel(i));
  ASSERT_TRUE(workspace::WriteBaseSnapshotCached(c.root, "c1", &base, "", ""));
  // Lost: the 50 files right before the cut (and one far from it).
  auto lost = [](int i) { return (i >= 6000 && i < 6050) || i == 300; };
  for (int i = 0; i < kBase; ++i) {
    if (lost(i)) continue;
    const bool edited = i == 5999 || i == 6050 || i == 6051 || i % 997 == 0;
    c.Put(rel(i), edited ? "edited" : rel(i));
  }
  BaseSnapshotPatch patch;
  // The patch changes a file the checkout shows as it was, removes one it
  // still holds and adds one it never had.
  patch.Put(FileOf(rel(6052), "changed by the patch"));
  patch.Remove("/" + rel(6053));
  patch.Put(FileOf("acct/d060/f06025x", "added by the patch, never here"));
  LazyBaseSnapshot own;
  ASSERT_TRUE(own.Open(c.root));
  const PatchedBaseFiles patched(own.Files(), &patch);
  BaseSnapshotFiles edited = base;
  patch.ApplyTo(&edited);
  WantedEdits want;
  ASSERT_NO_FATAL_FAILURE(WantedOf(c, edited, &want));
  ASSERT_EQ(want.removed.size(), 52u);
  ASSERT_TRUE(want.files.contains("/" + rel(5999)));
  ASSERT_TRUE(want.files.contains("/" + rel(6052)));
  ASSERT_TRUE(want.files.contains("/" + rel(6053)));
  ExpectEditsOnly(c, patched, want);
}

}  // namespace
}  // namespace vn::worktree
