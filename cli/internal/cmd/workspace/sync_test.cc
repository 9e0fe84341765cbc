/*
 * Exercises the sync from its path-level plan to its printed result. The fixture holds three views
 * of the same paths (base, checkout, remote), from which a plan is built and then passed through a
 * merge strategy, so tests set up the sides first and resolve afterwards. Further tests require
 * the cheaper routes, planning on the base alone and planning from a filtered listing, to match
 * the full comparison. The last groups build dependency trees by hand to check which changeset and
 * patchset a sync picks, and compare the output text, JSON and exit codes literally.
 */
#include "cli/internal/cmd/workspace/sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>

#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/workspace/line_merge.h"
#include "core/objectid/objectid.h"
#include "testing/testutil/fake_app.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::workspacecmd {
namespace {

using Paths = std::vector<std::string>;

// Three views of a few files: the base, the checkout (real files below a
// temporary root) and the remote side, with every base and remote content in
// an object cache so that no server is needed.
class Sides : public ::testing::Test {
 protected:
  // The cache must exist before the first Base or Remote call, since both store their content
  // through it. The commit id matches the "old" that Plan and View pass.
  void SetUp() override {
    cache_ = *cache::ObjectCache::New(dir_ / "cache");
    base_.commit_id = "old";
  }
  // Storing the bytes is the point as much as the hash: a merge can later read the content back by
  // that hash.
  std::string Hash(std::string_view data) {
    return cache_->PutBytes(data)->content_hash;
  }
  // Only the map entry is made, with no file on disk. The relative path is the path without its
  // leading slash, so "/a/f.txt" gives "a/f.txt". A second call for a path replaces the first.
  void Base(const std::string& path, std::string_view data,
            uint32_t mode = 0100644) {
    base_.files[path] = {path, path.substr(1), Hash(data), mode,
                         static_cast<int64_t>(data.size())};
  }
  // The bytes go to a real file under the temporary root and are not put in the cache. The hash is
  // computed directly and has to equal the one Hash gives for the same bytes, or unchanged files
  // would plan as local edits. The mode is recorded in the map alone; the write is not given it.
  void Local(const std::string& path, std::string_view data,
             uint32_t mode = 0100644) {
    std::string abs = dir_ / ("root" + path);
    testutil::WriteFile(abs, data);
    working_.insert_or_assign(path, worktree::WorkingFile{path,
                      path.substr(1),
                      objectid::RawContentHash(data),
                      mode,
                      static_cast<int64_t>(data.size()),
                      abs});
  }
  // A path that has a Base but no Remote call counts as deleted on the remote side, which is how
  // the tests express a remote deletion.
  void Remote(const std::string& path, std::string_view data,
              uint32_t mode = 0100644) {
    worktree::RemoteFile f;
    f.path = path;
    f.rel_path = path.substr(1);
    f.content_hash = Hash(data);
    f.mode = mode;
    f.size = static_cast<int64_t>(data.size());
    remote_[path] = f;
  }
  // The same content on all three sides.
  void All(const std::string& path, std::string_view data) {
    // All three get the default mode, so the path starts with no difference in content or mode;
    // tests then alter single fields where they need one.
    Base(path, data);
    Local(path, data);
    Remote(path, data);
  }
  // No list of removed paths is passed, so remote_ stands for the complete listing.
  SyncPlan Plan() {
    return BuildSyncPlan("old", "new", base_, working_, remote_);
  }
  // The view points at the fixture's own members, so it shows their present content and must not
  // outlive the fixture.
  MergeSides View() {
    return {&repo_, cache_.get(), "old", "new", &base_, &working_, &remote_};
  }
  // Each call starts from a newly built plan, so one test can resolve the same sides under several
  // strategies without one result leaking into the next.
  SyncPlan Resolve(std::string_view strategy, bool no_regenerate = false) {
    SyncPlan plan = Plan();
    Status st = ApplySyncMergeStrategyWithOptions(
        Context::Background(), View(), strategy, no_regenerate, &plan);
    EXPECT_TRUE(st) << st.error().Text();
    return plan;
  }
  // The result points into the plan's conflict list: it is valid only while that plan lives
  // unchanged, and null when the path has no conflict.
  const WorkspaceConflict* ConflictOf(const SyncPlan& plan,
                                      const std::string& path) {
    for (const auto& c : plan.conflicts)
      if (c.path == path) return &c;
    return nullptr;
  }

  // Declared first and so destroyed last: the cache, whose directory lies below this one, is
  // released before the directory object goes.
  testutil::TempDir dir_;
  std::shared_ptr<cache::ObjectCache> cache_;
  // A client with no connection behind it. Tests that resolve conflicts therefore depend on the
  // contents being found in the cache.
  v1::RepositoryServiceClient repo_{nullptr};
  BaseSnapshot base_;
  WorkingFiles working_;
  RemoteFiles remote_;
};

// ---- The plan ----

TEST_F(Sides, PlanClassifiesEveryCombinationOfSides) {
  All("/a/same", "x");
  Base("/a/remote-changed", "1");
  Local("/a/remote-changed", "1");
  Remote("/a/remote-changed", "2");
  Base("/a/local-changed", "1");
  Local("/a/local-changed", "2");
  Remote("/a/local-changed", "1");
  // Both sides made the same change, so there is no conflict: the path is reported as updated, yet
  // it is missing from the upserts because the checkout already holds the content.
  Base("/a/alike", "1");
  Local("/a/alike", "2");
  Remote("/a/alike", "2");
  Base("/a/both", "1");
  Local("/a/both", "2");
  Remote("/a/both", "3");
  Local("/a/new-local", "n");
  Remote("/a/new-remote", "n");
  // Only the base knows this path. Both sides deleted it, so nothing is left to do and it appears
  // in none of the lists checked below.
  Base("/a/gone-both", "g");
  Base("/a/deleted-remote", "d");
  Local("/a/deleted-remote", "d");
  Base("/a/deleted-local", "d");
  Remote("/a/deleted-local", "d");
  // Without a Local call the checkout has deleted the file, while the remote side changed "d" to
  // "e". That is the delete/modify-local conflict expected last.
  Base("/a/delete-modify", "d");
  Remote("/a/delete-modify", "e");
  // A base mode of 0 does not count as a mode change against 0100644 on the other sides, so this
  // path must stay out of every list.
  Base("/a/mode0", "m", 0);
  Local("/a/mode0", "m", 0100644);
  Remote("/a/mode0", "m", 0100644);
  // The content is the same everywhere and only the remote mode differs, which is enough for an
  // upsert.
  Base("/a/chmod", "m");
  Local("/a/chmod", "m");
  Remote("/a/chmod", "m", 0100755);

  SyncPlan plan = Plan();
  EXPECT_EQ(plan.updated_paths,
            (Paths{"/a/alike", "/a/chmod", "/a/deleted-remote", "/a/new-remote",
                   "/a/remote-changed"}));
  // Conflicted paths count as local too: /a/both and /a/delete-modify stand here beside the plain
  // local edits.
  EXPECT_EQ(plan.local_paths,
            (Paths{"/a/both", "/a/delete-modify", "/a/deleted-local",
                   "/a/local-changed", "/a/new-local"}));
  EXPECT_EQ(plan.remote_deletes, Paths{"/a/deleted-remote"});
  Paths upserts;
  for (const auto& f : plan.remote_upserts) upserts.push_back(f.path);
  EXPECT_EQ(upserts, (Paths{"/a/chmod", "/a/new-remote", "/a/remote-changed"}));
  ASSERT_EQ(plan.conflicts.size(), 2u);
  EXPECT_EQ(plan.conflicts[0].path, "/a/both");
  EXPECT_EQ(plan.conflicts[0].conflict_class, "content");
  EXPECT_EQ(plan.conflicts[0].old_base_commit_id, "old");
  EXPECT_EQ(plan.conflicts[0].new_base_commit_id, "new");
  EXPECT_EQ(plan.conflicts[1].conflict_class, "delete/modify-local");
}

// A checkout that shows its base exactly plans as the full comparison does,
// and the working files taken from the base are those of the updated paths
// the base holds.
TEST_F(Sides, PlanOnTheBaseIsThePlanOfAnUnchangedCheckout) {
  // Puts the same file in the base and the checkout. A base mode of 0 becomes 0100644 on the local
  // side, since a working file has a real mode even where the base recorded none.
  auto both = [&](const std::string& path, std::string_view data,
                  uint32_t mode = 0100644) {
    Base(path, data, mode);
    Local(path, data, mode == 0 ? 0100644 : mode);
  };
  both("/a/same", "x");
  both("/a/changed", "1");
  Remote("/a/changed", "2");
  both("/a/deleted", "d");
  Remote("/a/new/deep/file", "n");
  both("/a/mode0", "m", 0);
  Remote("/a/mode0", "m", 0100644);
  both("/a/chmod", "c");
  Remote("/a/chmod", "c", 0100755);
  both("/a/link", "target", 0120000);
  Remote("/a/link", "other", 0120000);
  Remote("/a/same", "x");

  // The full plan compares the working files; the other is never given them. Equal lists show that
  // the scan adds nothing when the checkout matches its base.
  const SyncPlan full = Plan();
  const SyncPlan on_base = BuildSyncPlanOnBase("old", "new", base_, remote_);
  EXPECT_EQ(on_base.updated_paths, full.updated_paths);
  EXPECT_EQ(on_base.updated_paths,
            (Paths{"/a/changed", "/a/chmod", "/a/deleted", "/a/link",
                   "/a/new/deep/file"}));
  EXPECT_EQ(on_base.remote_deletes, full.remote_deletes);
  Paths full_upserts, upserts;
  for (const auto& f : full.remote_upserts) full_upserts.push_back(f.path);
  for (const auto& f : on_base.remote_upserts) upserts.push_back(f.path);
  EXPECT_EQ(upserts, full_upserts);
  EXPECT_TRUE(on_base.local_paths.empty());
  EXPECT_TRUE(on_base.conflicts.empty());

  // The new remote file is updated as well, but the base has no entry to take for it, so four of
  // the five updated paths come back.
  const WorkingFiles taken = BaseWorkingFilesOf(base_, on_base);
  std::set<std::string> paths;
  for (const auto& [p, w] : taken) {
    paths.emplace(p);
    EXPECT_EQ(w.content_hash, base_.files.at(std::string(p)).content_hash) << p;
    EXPECT_EQ(w.mode, working_.at(p).mode) << p;
    // These entries are derived from the base and not from a scan, so they carry no location on
    // disk.
    EXPECT_TRUE(w.abs_path.empty()) << p;
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/a/changed", "/a/chmod",
                                          "/a/deleted", "/a/link"}));
}

// The new base put in order through the old base's paths is the same
// snapshot as one sorted whole, whatever the two share.
TEST_F(Sides, NewBaseInTheOldBasesOrderIsTheSortedOne) {
  // The remote paths are placed to hit each position of an ordered merge: one before the whole
  // base, one after it, one directly behind a kept path, and one that extends a base path as a
  // prefix. /a/gone must drop out.
  Base("/a/kept", "k");
  Base("/a/gone", "g");
  Base("/b/changed", "1");
  Remote("/a/kept", "k");
  Remote("/b/changed", "2");
  Remote("/0/first-new", "n");
  Remote("/a/kept2", "n");
  Remote("/c/last-new", "n");
  Remote("/b/changed/../odd", "n");
  const BaseSnapshot sorted = NewBaseSnapshot("new", remote_);
  const BaseSnapshot ordered = NewBaseSnapshot("new", remote_, &base_.files);
  EXPECT_EQ(ordered.commit_id, "new");
  EXPECT_EQ(ordered.files, sorted.files);
  EXPECT_EQ(ordered.files.size(), remote_.size());
  // With no old paths to follow, the ordering has to come from the listing alone.
  BaseSnapshot empty;
  EXPECT_EQ(NewBaseSnapshot("new", remote_, &empty.files).files, sorted.files);
  // This call consumes its listing, so it gets a copy; remote_ is needed again below.
  RemoteFiles moved = remote_;
  EXPECT_EQ(NewBaseSnapshot("new", std::move(moved), &base_.files).files,
            sorted.files);
  // Patched from the old base: a base entry whose listing differs only in
  // fields the plan does not compare takes the listing's all the same.
  base_.files["/a/kept"].mode = 0;
  // The plan sees no update in a kept file with a different relative path or size. The new base
  // must still show the listing's values, or stale fields would be carried from one base to the
  // next.
  base_.files["/a/kept"].rel_path = "elsewhere/kept";
  base_.files["/a/kept"].size = 99;
  RemoteFiles again = remote_;
  const BaseSnapshot patched = PatchedNewBase("new", base_, std::move(again));
  EXPECT_EQ(patched.commit_id, "new");
  EXPECT_EQ(patched.files, sorted.files);
}

// A listing filtered against the base holds the files that differ from it
// and those looked up later; with the base's removed paths it plans and
// patches the new base exactly as the listing of every file does, whatever
// order the files come in and though some come twice.
TEST_F(Sides, FilteredListingPlansAndPatchesAsTheFullOne) {
  All("/a/same", "x");
  All("/a/same2", "y");
  Base("/a/changed", "1");
  Local("/a/changed", "1");
  Remote("/a/changed", "2");
  // A local edit over an unchanged remote file: the filter compares the listing with the base
  // only, so it drops this path even though the checkout differs.
  Base("/a/local", "1");
  Local("/a/local", "9");
  Remote("/a/local", "1");
  Base("/a/both", "1");
  Local("/a/both", "2");
  Remote("/a/both", "3");
  Base("/a/deleted", "d");
  Local("/a/deleted", "d");
  Base("/a/deleted-both", "d");
  Remote("/a/new", "n");
  Local("/a/new-local", "n");
  All("/a/rel", "r");
  // Content and mode still agree with the base here and for /a/size below. The filter has to keep
  // both files nevertheless, because the patched base takes these fields from the listing.
  remote_["/a/rel"].rel_path = "elsewhere/rel";
  All("/a/size", "s");
  remote_["/a/size"].size = 77;
  All("/a/link", "t");
  // The link is equal on both sides and is kept all the same, as are merge.yaml and the path named
  // to the filter: these are files looked up later, not differences.
  base_.files["/a/link"].mode = remote_["/a/link"].mode = 0120000;
  All("/a/.vornwell/merge.yaml", "rules");
  All("/a/refused", "r");

  // The base as its map and as its compact index, read back from the file.
  const std::string root = dir_ / "root";
  // The index is written from the same base the map holds, so any difference between the two
  // filters comes from the filters and not from their data.
  testutil::WriteFile(
      ::vn::workspace::BaseSnapshotPath(root),
      ::vn::workspace::EncodeBaseSnapshot(base_.commit_id, &base_.files));
  ::vn::workspace::LazyBaseSnapshot lazy;
  ASSERT_TRUE(lazy.Open(root));
  ASSERT_NE(lazy.Index(), nullptr);
  // The filter notes here the base entries it met in the listing. They are pointers into
  // base_.files, so those entries must stay in place until the removed paths are worked out.
  std::vector<const BaseSnapshotFile*> seen;
  // The index form of the same record: one byte for each index entry, all unseen at first. It must
  // have the index's size, since entries are marked by position.
  std::vector<uint8_t> seen_index(lazy.Index()->size(), 0);
  auto keep = SyncListingFilter(&base_.files, {"/a/refused"}, &seen);
  auto keep_index =
      SyncListingFilterOnIndex(lazy.Index(), {"/a/refused"}, &seen_index);
  RemoteFiles kept, kept_index;
  std::vector<const worktree::RemoteFile*> order;
  for (const auto& [p, f] : remote_) order.push_back(&f);
  // Descending order is the reverse of how the base is sorted, so a filter that merely walks
  // forward through the base would miss entries.
  std::sort(order.begin(), order.end(),
            [](auto* a, auto* b) { return a->path > b->path; });
  order.push_back(order.front());
  order.push_back(order.back());
  // In path order too, as a listing normally comes.
  const std::vector<const worktree::RemoteFile*> backwards(order.rbegin() + 2,
                                                           order.rend());
  // The whole listing follows once more in ascending order, so every file is offered at least
  // twice. It is built as a separate vector because a vector may not insert a range of its own
  // elements.
  order.insert(order.end(), backwards.begin(), backwards.end());
  // Both filters get the same sequence. Storing by path makes repeats harmless, provided a filter
  // gives a file the same answer each time.
  for (const auto* f : order) {
    if (keep(*f)) kept[f->path] = *f;
    if (keep_index(*f)) kept_index[f->path] = *f;
  }
  std::set<std::string> kept_paths, kept_index_paths;
  for (const auto& [p, f] : kept) kept_paths.insert(p);
  for (const auto& [p, f] : kept_index) kept_index_paths.insert(p);
  EXPECT_EQ(kept_paths,
            (std::set<std::string>{"/a/.vornwell/merge.yaml", "/a/both",
                                   "/a/changed", "/a/link", "/a/new",
                                   "/a/refused", "/a/rel", "/a/size"}));
  EXPECT_EQ(kept_index_paths, kept_paths);
  // A base path is removed when it was neither kept nor seen. /a/same was dropped by the filter
  // but seen, so it is not mistaken for a deletion; /a/deleted never came in the listing.
  const Paths removed = RemovedFromBase(base_.files, kept, seen);
  EXPECT_EQ(removed, (Paths{"/a/deleted", "/a/deleted-both"}));
  EXPECT_EQ(RemovedFromIndex(*lazy.Index(), kept_index, seen_index), removed);

  // Upserts and conflicts are compared by path alone; the other lists are compared whole.
  auto same_plan = [](const SyncPlan& a, const SyncPlan& b) {
    auto upserts = [](const SyncPlan& p) {
      Paths out;
      for (const auto& f : p.remote_upserts) out.push_back(f.path);
      return out;
    };
    EXPECT_EQ(a.updated_paths, b.updated_paths);
    EXPECT_EQ(a.local_paths, b.local_paths);
    EXPECT_EQ(a.remote_deletes, b.remote_deletes);
    EXPECT_EQ(upserts(a), upserts(b));
    EXPECT_EQ(worktree::ConflictPaths(a.conflicts),
              worktree::ConflictPaths(b.conflicts));
  };
  // The filtered listing alone cannot tell an unchanged file from a deleted one, so the removed
  // paths have to go in with it.
  same_plan(BuildSyncPlan("old", "new", base_, working_, kept, &removed),
            Plan());
  const SyncPlan on_base = BuildSyncPlanOnBase("old", "new", base_, remote_);
  same_plan(BuildSyncPlanOnBase("old", "new", base_, kept, &removed), on_base);
  const SyncPlan on_index = BuildSyncPlanOnBaseFiles(
      "old", "new", lazy.Index(), kept_index, removed);
  same_plan(on_index, on_base);
  // The extra path is one the plan does not update. Both forms must supply it on request in
  // addition to the updated paths.
  const WorkingFiles from_map = BaseWorkingFilesOf(base_, on_base, {"/a/same"});
  const WorkingFiles from_index =
      BaseWorkingFilesOf(lazy.Index(), on_index, {"/a/same"});
  // Equal sizes, together with each path of one being found in the other, prove that the two hold
  // the same paths.
  ASSERT_EQ(from_index.size(), from_map.size());
  for (const auto& [p, w] : from_map) {
    ASSERT_TRUE(from_index.contains(p)) << p;
    const worktree::WorkingFile& x = from_index.at(p);
    EXPECT_EQ(std::tie(x.path, x.rel_path, x.content_hash, x.mode, x.size),
              std::tie(w.path, w.rel_path, w.content_hash, w.mode, w.size))
        << p;
  }
  // The removed list holds /a/deleted-both as well, but the checkout no longer has that file, so
  // there is nothing to delete there.
  EXPECT_EQ(Plan().remote_deletes, Paths{"/a/deleted"});

  // The patched base must equal the one built from the full listing, including the relative path
  // of /a/rel and the size of /a/size, which the plan ignores.
  const BaseSnapshot full = NewBaseSnapshot("new", remote_);
  RemoteFiles moved = kept;
  const BaseSnapshot patched =
      PatchedNewBase("new", base_, std::move(moved), &removed);
  EXPECT_EQ(patched.commit_id, "new");
  EXPECT_EQ(patched.files, full.files);

  // A listing the driver did not filter is one too: nothing seen, every
  // base path it lacks removed.
  EXPECT_EQ(RemovedFromBase(base_.files, remote_, {}),
            (Paths{"/a/deleted", "/a/deleted-both"}));
}

TEST(SyncStrategyName, IsNormalisedOrRefused) {
  struct Case {
    std::string in, want;
  };
  // Surrounding blanks and letter case do not matter: " Theirs " becomes "theirs".
  for (const Case& c : std::vector<Case>{{"", "line"},
                                         {" Theirs ", "theirs"},
                                         {"OURS", "ours"},
                                         {"manual", "manual"}}) {
    auto got = NormalizeSyncMergeStrategy(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want);
  }
  // Union is a valid merge in a merge.yaml rule but not a strategy for the whole sync. The message
  // shows the name already in lower case.
  auto bad = NormalizeSyncMergeStrategy("Union");
  ASSERT_FALSE(bad);
  auto texts = clibase::AsError(bad.error());
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->code, "invalid_args");
  EXPECT_EQ(texts->message, "invalid sync merge strategy union");
}

// ---- Strategies ----

class Strategies : public Sides {
 protected:
  // The base fixture's setup has to run first, as it creates the cache. f.txt changes its first
  // line locally and its third remotely, so its text can be merged; g.txt has no remote side,
  // which makes it a local edit against a remote deletion.
  void SetUp() override {
    Sides::SetUp();
    Base("/a/f.txt", "one\ntwo\nthree\n");
    Local("/a/f.txt", "ONE\ntwo\nthree\n");
    Remote("/a/f.txt", "one\ntwo\nTHREE\n");
    Base("/a/g.txt", "x\n");
    Local("/a/g.txt", "local\n");
  }
};

TEST_F(Strategies, OursTheirsAndManual) {
  SyncPlan ours = Resolve("ours");
  EXPECT_TRUE(ours.conflicts.empty());
  EXPECT_EQ(ours.local_paths, (Paths{"/a/f.txt", "/a/g.txt"}));

  // Taking the remote side of g.txt means taking its deletion, so it lands in remote_deletes as
  // well as in updated_paths, and no local path remains.
  SyncPlan theirs = Resolve("theirs");
  EXPECT_TRUE(theirs.conflicts.empty());
  EXPECT_EQ(theirs.local_paths, Paths{});
  EXPECT_EQ(theirs.updated_paths, (Paths{"/a/f.txt", "/a/g.txt"}));
  EXPECT_EQ(theirs.remote_deletes, Paths{"/a/g.txt"});

  // Even f.txt, whose changes do not overlap, stays a conflict, and no text merge is run to
  // produce hunks for it.
  SyncPlan manual = Resolve("manual");
  ASSERT_EQ(manual.conflicts.size(), 2u);
  EXPECT_TRUE(manual.conflicts[0].hunks.empty());
}

TEST_F(Strategies, LineMergesCleanTextAndKeepsThePathLocal) {
  SyncPlan plan = Resolve("line");
  ASSERT_EQ(plan.merged_files.size(), 1u);
  EXPECT_EQ(plan.merged_files[0].data, "ONE\ntwo\nTHREE\n");
  // A merged file holds content that neither the base nor the remote side has, so it remains a
  // local path and is not reported as updated.
  EXPECT_EQ(plan.merged_paths, Paths{"/a/f.txt"});
  EXPECT_EQ(plan.local_paths, (Paths{"/a/f.txt", "/a/g.txt"}));
  EXPECT_EQ(plan.updated_paths, Paths{});
  // The deleted-remotely file has no three sides to merge.
  ASSERT_EQ(plan.conflicts.size(), 1u);
  EXPECT_EQ(plan.conflicts[0].path, "/a/g.txt");
  EXPECT_TRUE(plan.conflicts[0].hunks.empty());
}

TEST_F(Sides, LineConflictCarriesHunksAndModeMismatchNone) {
  Base("/a/f.txt", "a\nb\nc\n");
  Local("/a/f.txt", "a\nlocal\nc\n");
  Remote("/a/f.txt", "a\nremote\nc\n");
  // The local mode is 0100755 against 0100644 on the other two sides. The texts clash as well, but
  // with differing modes the conflict carries no hunks.
  Base("/a/x.sh", "a\n");
  Local("/a/x.sh", "b\n", 0100755);
  Remote("/a/x.sh", "c\n");
  SyncPlan plan = Resolve("line");
  ASSERT_EQ(plan.conflicts.size(), 2u);
  const WorkspaceConflict* text = ConflictOf(plan, "/a/f.txt");
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->hunks.size(), 1u);
  EXPECT_EQ(text->hunks[0].ours, "local\n");
  EXPECT_EQ(text->hunks[0].theirs, "remote\n");
  EXPECT_EQ(text->hunks[0].base, "b\n");
  EXPECT_TRUE(ConflictOf(plan, "/a/x.sh")->hunks.empty());
}

TEST_F(Sides, FortyConflictingRegionsGiveThirtyTwoHunks) {
  // Three unchanged lines separate the clashing ones, so the 40 clashes stay separate regions. The
  // file is still a single conflict, and its hunks stop at 32.
  std::string base, local, remote;
  for (int i = 0; i < 40; ++i) {
    base += "keep\nkeep\nkeep\nline\n";
    local += "keep\nkeep\nkeep\nlocal\n";
    remote += "keep\nkeep\nkeep\nremote\n";
  }
  Base("/a/f.txt", base);
  Local("/a/f.txt", local);
  Remote("/a/f.txt", remote);
  SyncPlan plan = Resolve("line");
  ASSERT_EQ(plan.conflicts.size(), 1u);
  EXPECT_EQ(plan.conflicts[0].hunks.size(), 32u);
}

// A conflicted path whose merge.yaml (read from the remote side) has a rule.
class Rules : public Sides {
 protected:
  // The rules file is the same on all three sides, so it adds no change of its own to the plan.
  // The rule text must be indented by four spaces to belong to the list item begun here. Calling
  // it again replaces the earlier rule.
  void Rule(std::string_view rule) {
    All("/a/.vornwell/merge.yaml",
        std::string("version: 1\nrules:\n  - paths: [\"*.txt\"]\n") +
            std::string(rule));
  }
  void Conflicting(bool mergeable) {
    Base("/a/f.txt", "a\nb\nc\n");
    Local("/a/f.txt", mergeable ? "A\nb\nc\n" : "a\nlocal\nc\n");
    Remote("/a/f.txt", mergeable ? "a\nb\nC\n" : "a\nremote\nc\n");
  }
};

TEST_F(Rules, RegenerateTakesTheRemoteSideAndRecordsTheTarget) {
  Rule("    merge: regenerate\n    command: make gen\n    recheck: [lint]\n");
  Conflicting(false);
  SyncPlan plan = Resolve("line");
  EXPECT_TRUE(plan.conflicts.empty());
  ASSERT_EQ(plan.regenerate_targets.size(), 1u);
  EXPECT_EQ(plan.regenerate_targets[0].command, "make gen");
  // The command belongs to the directory that holds the .vornwell folder, not to the folder
  // itself.
  EXPECT_EQ(plan.regenerate_targets[0].rule_dir, "/a");
  // The path stands in both lists: the remote content is taken into the checkout, while the file
  // still counts as local because the command is to produce it anew.
  EXPECT_EQ(plan.updated_paths, Paths{"/a/f.txt"});
  EXPECT_EQ(plan.local_paths, Paths{"/a/f.txt"});
  EXPECT_EQ(plan.recheck_checks, Paths{"lint"});

  // With regeneration off the path stays a conflict under its own class, without hunks although
  // the texts overlap, and is still listed for a recheck.
  SyncPlan off = Resolve("line", /*no_regenerate=*/true);
  ASSERT_EQ(off.conflicts.size(), 1u);
  EXPECT_EQ(off.conflicts[0].conflict_class, "sync_regenerate");
  EXPECT_TRUE(off.conflicts[0].hunks.empty());
  EXPECT_EQ(off.recheck_paths, Paths{"/a/f.txt"});
}

TEST_F(Rules,
       ARegenerateTargetThatWillNotRunStaysAConflictAndKeepsTheLocalFile) {
  Rule("    merge: regenerate\n    command: make gen\n");
  Conflicting(false);
  SyncPlan plan = Resolve("line");
  ASSERT_EQ(plan.regenerate_targets.size(), 1u);
  // Demotion undoes the choice of the remote side: the upsert, the target and the updated path all
  // go, and the conflict comes back. The returned set names the paths whose local file must not be
  // overwritten.
  std::set<std::string> keep =
      DemoteRegenerateTargets(&plan, plan.regenerate_targets, View());
  EXPECT_EQ(keep, std::set<std::string>{"/a/f.txt"});
  EXPECT_TRUE(plan.remote_upserts.empty());
  EXPECT_TRUE(plan.regenerate_targets.empty());
  EXPECT_EQ(plan.updated_paths, Paths{});
  EXPECT_EQ(plan.local_paths, Paths{"/a/f.txt"});
  ASSERT_EQ(plan.conflicts.size(), 1u);
  EXPECT_EQ(plan.conflicts[0].conflict_class, "sync_regenerate");
  // The conflict has to describe the file the checkout keeps, so its local hash is that of the
  // working file.
  EXPECT_EQ(plan.conflicts[0].local_content_hash,
            working_.at("/a/f.txt").content_hash);
}

TEST_F(Rules, FailKeepsEvenMergeableSidesAsManualConflicts) {
  Rule("    merge: fail\n");
  // These sides would merge without a clash, but the rule demands a decision by hand, so the path
  // is a conflict with no hunks to show.
  Conflicting(true);
  SyncPlan clean = Resolve("line");
  ASSERT_EQ(clean.conflicts.size(), 1u);
  EXPECT_EQ(clean.conflicts[0].conflict_class, "sync_manual");
  EXPECT_TRUE(clean.conflicts[0].hunks.empty());
  // Replaces the sides from above under the same rule. Now the texts do overlap, and the conflict
  // carries the one clashing hunk.
  Conflicting(false);
  SyncPlan unclean = Resolve("line");
  ASSERT_EQ(unclean.conflicts.size(), 1u);
  EXPECT_EQ(unclean.conflicts[0].hunks.size(), 1u);
}

TEST_F(Rules, FallbackResolutionsOfTheRule) {
  struct Case {
    std::string rule;
    bool resolved;
    Paths merged, updated, local;
  };
  const std::vector<Case> cases = {
      {"    merge: ours\n", true, {}, {}, {"/a/f.txt"}},
      {"    merge: newest\n", true, {}, {"/a/f.txt"}, {}},
      {"    merge: union\n", true, {"/a/f.txt"}, {}, {"/a/f.txt"}},
      {"    merge: line\n", false, {}, {}, {"/a/f.txt"}},
  };
  for (const Case& c : cases) {
    // Rule and sides are both written again in each round, replacing the entries of the round
    // before.
    Rule(c.rule);
    Conflicting(false);
    SyncPlan plan = Resolve("line");
    EXPECT_EQ(plan.conflicts.empty(), c.resolved) << c.rule;
    EXPECT_EQ(plan.merged_paths, c.merged) << c.rule;
    EXPECT_EQ(plan.updated_paths, c.updated) << c.rule;
    EXPECT_EQ(plan.local_paths, c.local) << c.rule;
  }
}

TEST_F(Rules, RecheckRuleMergesAndAsksForChecksOnce) {
  // The check is named twice on purpose: it must be asked for once. The sides merge without a
  // clash, so the recheck is requested although no conflict remains.
  Rule("    merge: recheck\n    recheck: [unit, unit]\n");
  Conflicting(true);
  SyncPlan plan = Resolve("line");
  EXPECT_TRUE(plan.conflicts.empty());
  EXPECT_EQ(plan.recheck_paths, Paths{"/a/f.txt"});
  EXPECT_EQ(plan.recheck_checks, Paths{"unit"});
}

TEST(SemanticHunk, OneWholeFileHunkNamingTheReason) {
  std::vector<ConflictHunk> h = buildSemanticWorkspaceConflictHunks(
      "a\n", "a\nb\nc\n", "a\nd\n", "duplicate key");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].start_line, 1);
  EXPECT_EQ(h[0].end_line, 3);
  EXPECT_EQ(h[0].symbol, "semantic: duplicate key");
  EXPECT_EQ(buildSemanticWorkspaceConflictHunks("", "", "", "")[0].symbol,
            "semantic");
}

// ---- The line merge and the hunk merge decide alike ----

TEST(MergeSyncText, CleanExactlyWhenThereIsNothingToMark) {
  // Changes on adjacent lines: the line merge combines them while the hunk
  // merge marks a block; the sync takes one answer for both.
  ASSERT_TRUE(
      ::vn::workspace::MergeTextLines("a\nb\nc\n", "A\nb\nc\n", "a\nB\nc\n"));
  // The hunk merge marks the very input the line merge has just combined, which shows that the two
  // disagree when asked separately.
  ASSERT_FALSE(
      diffutil::Merge3WithHunks("a\nb\nc\n", "A\nb\nc\n", "a\nB\nc\n", "l", "r")
          .hunks.empty());

  struct Case {
    std::string name, base, ours, theirs;
  };
  const std::vector<Case> cases = {
      {"apart", "a\nb\nc\nd\ne\n", "A\nb\nc\nd\ne\n", "a\nb\nc\nd\nE\n"},
      {"adjacent", "a\nb\nc\n", "A\nb\nc\n", "a\nB\nc\n"},
      {"same change", "a\nb\n", "a\nX\n", "a\nX\n"},
      {"overlap", "a\nb\nc\n", "a\nL\nc\n", "a\nR\nc\n"},
      {"insert same place", "a\nc\n", "a\nL\nc\n", "a\nR\nc\n"},
      {"one side deletes", "a\nb\nc\n", "a\nc\n", "a\nb\nc\nd\n"},
      {"no final newline", "a\nb", "a\nB", "A\nb"},
      {"empty base", "", "x\n", "y\n"},
  };
  // Three rules hold for each case: a merge is clean exactly when it has no hunks, a clean text
  // contains no conflict marker, and wherever the line merge succeeds its text is the result. The
  // last settles the adjacent case in favour of the line merge.
  for (const Case& c : cases) {
    TextMerge m = MergeSyncText(c.base, c.ours, c.theirs);
    EXPECT_EQ(m.clean, m.hunks.empty()) << c.name;
    if (m.clean) {
      EXPECT_EQ(m.merged.find("<<<<<<<"), std::string::npos) << c.name;
    }
    auto lines = ::vn::workspace::MergeTextLines(c.base, c.ours, c.theirs);
    if (lines) {
      EXPECT_EQ(m.merged, *lines) << c.name;
    }
  }
}

// ---- Dependency trees ----

v1::ChangesetStackEntry* Entry(v1::ChangesetStack* t, std::string id,
                               std::string status, std::string parent = "") {
  // Gives the changeset one patchset, named "ps_" plus its id, and makes it the current one. The
  // parent is only an id and is not looked up. The returned entry belongs to the tree, so the
  // caller must not free it.
  v1::ChangesetStackEntry* e = t->add_entries();
  e->set_changeset_id(id);
  e->set_parent_changeset_id(parent);
  e->mutable_changeset()->set_id(id);
  e->mutable_changeset()->set_status(status);
  v1::Patchset* p = e->mutable_changeset()->add_patchsets();
  p->set_id("ps_" + id);
  e->mutable_changeset()->set_current_patchset_id(p->id());
  return e;
}

TEST(SyncTree, NextOpenChangesetAndRestack) {
  v1::ChangesetStack tree;
  Entry(&tree, "cs_aaaa1111", "submitted");
  Entry(&tree, "cs_bbbb2222", "draft", "cs_aaaa1111");
  Entry(&tree, "cs_cccc3333", "draft", "cs_bbbb2222");

  // The current changeset is itself still open, so the sync stays on it.
  NextOpenChangeset open = NextOpenStackChangesetForSync(&tree, "cs_bbbb2222");
  EXPECT_EQ(open.changeset_id, "cs_bbbb2222");
  EXPECT_TRUE(open.restack);  // its parent was submitted

  // The current changeset was submitted, so the sync moves on to its open child cs_bbbb2222 and
  // not to the grandchild.
  NextOpenChangeset moved = NextOpenStackChangesetForSync(&tree, "cs_aaaa1111");
  EXPECT_EQ(moved.changeset_id, "cs_bbbb2222");
  EXPECT_TRUE(moved.restack);

  v1::ChangesetStack quiet;
  Entry(&quiet, "cs_dddd4444", "draft");
  NextOpenChangeset stay = NextOpenStackChangesetForSync(&quiet, "cs_dddd4444");
  EXPECT_EQ(stay.changeset_id, "cs_dddd4444");
  EXPECT_FALSE(stay.restack);

  // Nothing in this tree is open, so the given changeset comes back unchanged and no restack is
  // asked for.
  v1::ChangesetStack closed;
  Entry(&closed, "cs_eeee5555", "submitted");
  NextOpenChangeset none =
      NextOpenStackChangesetForSync(&closed, "cs_eeee5555");
  EXPECT_EQ(none.changeset_id, "cs_eeee5555");
  EXPECT_FALSE(none.restack);
}

TEST(SyncTree, PreSnapshotPatchsetChoice) {
  v1::Changeset cs;
  // p2 and p3 share the base c2, which makes the choice between patchsets of one base visible.
  for (auto [id, base] : std::vector<std::pair<std::string, std::string>>{
           {"p1", "c1"}, {"p2", "c2"}, {"p3", "c2"}, {"p4", "c3"}}) {
    v1::Patchset* p = cs.add_patchsets();
    p->set_id(id);
    p->set_base_commit_id(base);
  }
  cs.set_current_patchset_id("p4");
  // A patchset the workspace holds wins even when its base, c1 for p1, differs from the base asked
  // for. Otherwise the last patchset on that base is taken, p3 for c2, and when no base matches,
  // the current one.
  EXPECT_EQ(SelectSyncPreSnapshotPatchset(&cs, "p1", "c2")->id(), "p1");
  EXPECT_EQ(SelectSyncPreSnapshotPatchset(&cs, "", "c2")->id(), "p3");
  EXPECT_EQ(SelectSyncPreSnapshotPatchset(&cs, "", "zz")->id(), "p4");
  // A current id that no patchset carries falls back to the last patchset in the list. A changeset
  // with no patchsets gives null, so callers have to check for it.
  cs.set_current_patchset_id("gone");
  EXPECT_EQ(SelectSyncPreSnapshotPatchset(&cs, "", "")->id(), "p4");
  v1::Changeset empty;
  EXPECT_EQ(SelectSyncPreSnapshotPatchset(&empty, "", ""), nullptr);
}

TEST(SyncTree, ClosedTreeLandsWithoutACurrentChangeset) {
  // The client has no connection, so these answers have to come from the statuses in the tree
  // itself.
  v1::ChangesetServiceClient none(nullptr);
  v1::ChangesetStack tree;
  tree.set_status("closed");
  // A closed status alone is not enough: with no entries, nothing has landed. One submitted entry
  // turns the answer around.
  EXPECT_FALSE(*StackLanded(Context::Background(), none, &tree, ""));
  Entry(&tree, "cs_aaaa1111", "submitted");
  EXPECT_TRUE(*StackLanded(Context::Background(), none, &tree, ""));
  EXPECT_TRUE(*StackLanded(Context::Background(), none, &tree, "cs_aaaa1111"));
  // The tree is still closed, but an abandoned changeset never reached the main line, so it does
  // not count as landed.
  tree.mutable_entries(0)->mutable_changeset()->set_status("abandoned");
  EXPECT_FALSE(*StackLanded(Context::Background(), none, &tree, "cs_aaaa1111"));
}

// ---- Output ----

TEST(SyncOutputText, LinesInOrderAndExitCodes) {
  testutil::FakeApp app;
  SyncOutput out;
  out.Workspace = "acme:web";
  out.Status = "conflicts";
  out.UpdatedPaths = {"/acme/web/a"};
  out.LocalPaths = {"/acme/web/b", "/acme/web/c"};
  out.MergedPaths = {"/acme/web/b"};
  out.MergeStrategy = "line";
  out.PatchsetID = "ps_1";
  out.PatchsetNumber = 2;
  out.ChangesetID = "cs_0123456789abcdef";
  out.ConflictPaths = {"/acme/web/c", "/acme/web/d", "/acme/web/e"};
  out.ConflictCount = 3;
  WorkspaceConflict manual, regen;
  manual.path = "/acme/web/c";
  manual.conflict_class = "sync_manual";
  regen.path = "/acme/web/d";
  regen.conflict_class = "sync_regenerate";
  // Details are given for two of the three conflict paths. /acme/web/e has none and is printed as
  // a bare path without a reason.
  out.Conflicts = {manual, regen};
  // The long commit id loses its "sha256:" prefix and is cut to 12 characters, while the
  // 8-character one is printed whole. Conflicts make the call return an error after the text has
  // been written.
  Status st = WriteSyncOutput(app, "sha256:" + std::string(64, 'a'), "abcdefgh",
                              clibase::Options{}, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(clibase::ExitCodeForError(st), 3);
  EXPECT_EQ(app.out.str(),
            "synced acme:web from aaaaaaaaaaaa to abcdefgh\n"
            "updated 1 remote path(s)\n"
            "preserved 2 local path(s)\n"
            "merged 1 path(s) with line strategy\n"
            "created sync patchset 2 for 0123456789\n"
            "conflicts: 3 path(s)\n"
            "  /acme/web/c (merge: fail \u2014 manual resolution required)\n"
            "  /acme/web/d (merge: regenerate \u2014 regeneration required)\n"
            "  /acme/web/e\n");

  clibase::Options quiet;
  quiet.quiet = true;
  testutil::FakeApp q;
  // Quiet suppresses the text but not the outcome: the same conflicts still return an error, with
  // the code workspace_synced and exit code 1 where the printed form gives 3.
  Status qs = WriteSyncOutput(q, "a", "b", quiet, out);
  EXPECT_TRUE(clibase::IsUserErrorCode(qs.error(), "workspace_synced"));
  EXPECT_EQ(clibase::ExitCodeForError(qs), 1);
  EXPECT_EQ(q.out.str(), "");

  // Copied from the quiet options, so this also shows that the JSON record is written despite
  // quiet.
  clibase::Options json = quiet;
  json.format = "json";
  testutil::FakeApp j;
  Status js = WriteSyncOutput(j, "a", "b", json, SyncOutput{});
  EXPECT_TRUE(js);
  auto parsed = nlohmann::json::parse(j.out.str());
  // A list with no paths is still written as an array, whereas conflicts and the patchset number
  // are left out when there are none.
  EXPECT_TRUE(parsed["updated_paths"].is_array());
  EXPECT_FALSE(parsed.contains("conflicts"));
  EXPECT_FALSE(parsed.contains("patchset_number"));
}

// The files the structural mergers merged are reported apart from those the
// strategy merged, and kept in the JSON record beside merged_paths.
TEST(SyncOutputText, ToldStructuralMergesFromTheStrategy) {
  struct Case {
    std::vector<std::string> merged, structural;
    std::string lines;
  } cases[] = {
      {{"/acme/web/a"}, {}, "merged 1 path(s) with line strategy\n"},
      {{"/acme/web/a", "/acme/web/b.go"},
       {"/acme/web/b.go"},
       "merged 1 path(s) with line strategy\nmerged 1 path(s) by structure\n"},
      {{"/acme/web/b.go"},
       {"/acme/web/b.go"},
       "merged 1 path(s) by structure\n"},
  };
  // MergedPaths includes the structural ones, so the strategy's count is the difference: two
  // merged with one structural gives one each. A count of zero prints no line, as the first and
  // last cases show.
  for (const Case& c : cases) {
    testutil::FakeApp app;
    SyncOutput out;
    out.Workspace = "acme:web";
    out.MergedPaths = c.merged;
    out.StructuralPaths = c.structural;
    out.MergeStrategy = "line";
    ASSERT_TRUE(WriteSyncOutput(app, "a", "b", clibase::Options{}, out));
    EXPECT_EQ(app.out.str(), "synced acme:web from a to b\n" + c.lines);

    clibase::Options json;
    json.format = "json";
    testutil::FakeApp j;
    ASSERT_TRUE(WriteSyncOutput(j, "a", "b", json, out));
    // Reading the record back shows that the structural paths survive writing and parsing, not
    // merely that a key is present.
    SyncOutput back;
    ASSERT_TRUE(FromJson(nlohmann::json::parse(j.out.str()), &back));
    EXPECT_EQ(back.StructuralPaths, c.structural);
  }
}

TEST(SyncOutputText, ShortForms) {
  // Only the part after the prefix is shortened: 64 characters become 12, and an id of 8 stays as
  // it is.
  EXPECT_EQ(ShortCommit("sha256:" + std::string(64, 'f')), "ffffffffffff");
  EXPECT_EQ(ShortCommit("12345678"), "12345678");
  // The label drops "cs_" and keeps ten characters. When nothing follows the prefix, the id is
  // returned whole so that the label is not blank.
  EXPECT_EQ(ShortChangesetLabel("cs_" + std::string(20, 'b')),
            std::string(10, 'b'));
  EXPECT_EQ(ShortChangesetLabel("cs_"), "cs_");
}

}  // namespace
}  // namespace vn::cmd::workspacecmd
