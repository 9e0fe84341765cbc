/*
 * Runs the host and its helpers against real files in temporary folders, with no mount daemon and
 * no server. The first test binds a plain workspace, and the last covers path mapping and confined
 * writes. The two between share LazyRun, which lays out a lazy workspace on disk whose sources
 * disagree on purpose: the snapshot in .vn, the manifest and the local layer each hold something
 * different, so a result shows which of them was read.
 */
#include "cli/wiring/worktree_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/worktree/daemon_view.h"
#include "cli/mountd/records.h"
#include "cli/mountd/tree_loader.h"
#include "cli/runner.h"
#include "cli/scoped_env_test_util.h"
#include "cli/wiring/hooks_deps.h"
#include "cli/wiring/run_cache.h"
#include "client/lazyfs/fs.h"
#include "testing/testutil/testutil.h"

namespace vn::cli {
namespace {

namespace fs = std::filesystem;

TEST(WorktreeHostTest, BindsTheRunsStateAndTrace) {
  testutil::TempDir tmp;
  const std::string ws = tmp / "ws";
  testutil::WriteFile(
      ws + "/.vn/slice.json",
      R"({"account":"acct","slice":"s","included_paths":["/acct"]})");
  testutil::WriteFile(ws + "/acct/a.txt", "a");
  std::ostringstream out, err;
  Runner r;
  r.Stdout = &out;
  r.Stderr = &err;
  r.Dir = ws + "/acct";
  r.Home = tmp / "home";
  // Keeps the object cache inside the temporary folder; the scan below is checked by looking for
  // its objects there.
  r.Env = std::map<std::string, std::string>{
      {"VN_CLIENT_CACHE_DIR", tmp / "cache"}};
  r.excludePatterns = {"scratch"};
  const worktree::Host h =
      WorktreeHost(std::make_shared<RunState>(r.MakeInvocation()));
  r.Dir = tmp.path();  // the host keeps its own copy of the run
  EXPECT_EQ(h.cwd(), ws + "/acct");
  EXPECT_EQ(*h.home_dir(), tmp / "home");
  EXPECT_EQ(h.exclude_patterns, std::vector<std::string>{"scratch"});
  EXPECT_EQ(h.stderr_stream, &err);
  auto root = h.workspace_root();
  ASSERT_TRUE(root) << root.error().Text();
  // Both sides are made canonical because a temporary folder may be reached through a symbolic
  // link, which gives one folder two spellings.
  EXPECT_EQ(fs::canonical(*root), fs::canonical(ws));
  auto cfg = h.read_workspace_config();
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->account, "acct");
  // This workspace has no .vn/lazy.json marker, so its id is empty.
  EXPECT_EQ(h.lazy_workspace_id(*root), "");

  // The scan through the host sees the file and puts its content into the
  // run's object cache.
  auto files = worktree::ScanFiles(h, *cfg);
  ASSERT_TRUE(files) << files.error().Text();
  EXPECT_TRUE(files->contains("/acct/a.txt"));
  EXPECT_TRUE(fs::exists(tmp / "cache/objects"));

  const std::string trace = tmp / "trace.jsonl";
  // Set after the host was built: trace_event must look up the path when it is called.
  ScopedEnv env("VN_TRACE", trace.c_str());
  h.trace_event("sync", nlohmann::ordered_json{{"event", "kept"}, {"n", 2}});
  // Parsing the whole file as one JSON value also checks that a single event wrote a single
  // record.
  auto line = nlohmann::json::parse(testutil::ReadAll(trace));
  EXPECT_EQ(line["event"], "kept");
  EXPECT_EQ(line["n"], 2);
  // The host's callback adds no time itself, so this key comes from TraceEvent.
  EXPECT_TRUE(line.contains("time"));
}

// A lazy workspace of the run's home: its marker, a stale base snapshot in
// .vn, its record and base manifest, and a local layer that rewrote a.txt.
struct LazyRun {
  // The marker, the record and the manifest's path must all carry this id, or the workspace and
  // its mount state would not be matched.
  static constexpr const char* kID = "00000000000000aa";
  testutil::TempDir tmp;
  std::string ws = tmp / "ws";
  std::ostringstream out, err;
  Runner r;
  RunPtr run;
  std::string mounts;
  std::shared_ptr<cache::ObjectCache> cache;
  // Hash of the bytes "base", which both files of the manifest share.
  std::string base_hash;

  // The steps build on each other: the run gives the mounts root, the record and manifest are
  // written below it, and the layer opens over the loaded manifest. Checks are EXPECT because
  // googletest's ASSERT macros can't be used in a constructor.
  LazyRun() {
    testutil::WriteFile(
        ws + "/.vn/slice.json",
        R"({"account":"acct","slice":"s","included_paths":["/acct"]})");
    testutil::WriteFile(ws + "/.vn/lazy.json",
                        std::string(R"({"id":")") + kID + R"("})");
    // An empty snapshot under the commit "stale", where the manifest has "c1", so the commit id
    // alone tells the two apart.
    workspace::BaseSnapshotFiles stale;
    EXPECT_TRUE(
        workspace::WriteBaseSnapshotCached(ws, "stale", &stale, "", ""));
    r.Stdout = &out;
    r.Stderr = &err;
    r.Dir = ws;
    r.Home = tmp / "home";
    r.Env = std::map<std::string, std::string>{
        {"VN_CLIENT_CACHE_DIR", tmp / "cache"}};
    // Made only once the runner is filled in, since the invocation doesn't follow later changes to
    // it.
    run = std::make_shared<RunState>(r.MakeInvocation());
    mounts = MountsRoot(run);
    EXPECT_EQ(mounts, tmp / "home/.local/share/vornwell/mounts");
    cache = *ObjectCacheOf(run);
    mountd::Record rec;
    rec.id = kID;
    rec.account = "acct";
    rec.slice = "s";
    rec.mount_path = ws;
    rec.base_commit = "c1";
    rec.included_paths = {"/acct"};
    EXPECT_TRUE(mountd::WriteRecord(mounts, rec));
    base_hash = cache->PutBytes("base")->content_hash;
    // The size 4 is the length of "base". The two entries start out alike, so only the layer's
    // write can make them differ.
    const std::vector<lazyfs::BaseEntry> entries = {
        {"/acct/a.txt", lazyfs::Kind::kFile, 0100644, 4, base_hash, ""},
        {"/acct/b.txt", lazyfs::Kind::kFile, 0100644, 4, base_hash, ""}};
    // The path is built from the id and the commit, so "c1" here has to equal the record's
    // base_commit for LoadManifest to find the file.
    EXPECT_TRUE(mountd::WriteManifest(mountd::ManifestPath(mounts, kID, "c1"),
                                      entries));
    auto m = mountd::LoadManifest(mounts, rec);
    EXPECT_TRUE(m);
    auto layer =
        lazyfs::FS::Open(MountStateDir(run, kID) + "/local", *m,
                         std::make_shared<mountd::CacheContent>(cache));
    EXPECT_TRUE(layer);
    EXPECT_TRUE((*layer)->WriteFile("/acct/a.txt", "local"));
    // Closed here so that the tests open the layer again from what is on disk.
    EXPECT_TRUE((*layer)->Close());
  }
};

TEST(WorktreeHostTest, LazyWorkspaceThroughTheRunsHost) {
  LazyRun l;
  const worktree::Host h = WorktreeHost(l.run);
  EXPECT_EQ(h.mount_state_dir(LazyRun::kID), l.mounts + "/" + LazyRun::kID);
  EXPECT_EQ(h.mount_vn_dir(LazyRun::kID),
            l.mounts + "/" + LazyRun::kID + "/vn");
  auto rec = h.read_mount_record(LazyRun::kID);
  ASSERT_TRUE(rec) << rec.error().Text();
  auto m = h.load_mount_manifest(*rec);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ((*m)->CommitID(), "c1");

  // No daemon serves the workspace, so its edits come from the layer on
  // disk, against the manifest's base.
  workspace::Config cfg;
  cfg.account = "acct";
  cfg.slice = "s";
  cfg.included_paths = {"/acct"};
  auto src = worktree::EditSourceFor(h, cfg);
  ASSERT_TRUE(src) << src.error().Text();
  auto edits = (*src)->GetEdits(Context::Background(),
                                worktree::ManifestSnapshot(**m), 0);
  ASSERT_TRUE(edits) << edits.error().Text();
  // Only a.txt was rewritten in the layer; b.txt still matches the manifest and gives no edit.
  ASSERT_EQ(edits->edits.size(), 1u);
  EXPECT_EQ(edits->edits[0].path(), "/acct/a.txt");
  // Without cli:: the argument's namespace would bring worktree::ReadWorkingFile into the lookup
  // as well. Reading "local" and not "base" shows that the layer's content wins.
  auto bytes =
      cli::ReadWorkingFile(l.cache.get(), edits->files.at("/acct/a.txt"));
  ASSERT_TRUE(bytes) << bytes.error().Text();
  EXPECT_EQ(*bytes, "local");
}

TEST(WorktreeHostTest, HooksReadALazyWorkspacesManifest) {
  LazyRun l;
  // Left empty: the lazy workspace is found through the run, not through this config.
  workspace::Config cfg;
  auto snap = LoadWorkspaceBaseSnapshotForHooks(l.run, cfg);
  ASSERT_TRUE(snap) << snap.error().Text();
  EXPECT_EQ(snap->commit_id, "c1");
  EXPECT_EQ(snap->files.at("/acct/b.txt").content_hash, l.base_hash);

  // Without its manifest the workspace's own snapshot serves, without error.
  fs::remove(mountd::ManifestPath(l.mounts, LazyRun::kID, "c1"));
  // The same run is asked again, so the changed answer shows that the manifest's absence is
  // noticed on a later call.
  snap = LoadWorkspaceBaseSnapshotForHooks(l.run, cfg);
  ASSERT_TRUE(snap) << snap.error().Text();
  EXPECT_EQ(snap->commit_id, "stale");

  // With the skip switch nothing runs and nothing is read.
  const clibase::Options opts;
  const CommandEnv env{NewRunnerApp(l.run), opts, l.run};
  // The final true is the skip switch, given together with a hook name and a path that could
  // otherwise call for work.
  auto ran =
      RunWorkspaceHooks(env, Context::Background(), opts, nullptr, {}, cfg,
                        l.ws, *snap, {"pre-create"}, {"/acct/a"}, "msg", true);
  EXPECT_EQ(ran.ran, 0);
  EXPECT_FALSE(ran.autofix);
  EXPECT_FALSE(ran.error);
}

TEST(WorktreeHostTest, PathAndConfinedWriteOperations) {
  testutil::TempDir tmp;
  workspace::Config cfg;
  cfg.included_paths = {"/acct/dir"};
  // The spaces around the name are trimmed, and the relative path is placed below the included
  // folder.
  auto g = WorkspaceInputToGlobalPath(cfg, " file ");
  ASSERT_TRUE(g) << g.error().Text();
  EXPECT_EQ(*g, "/acct/dir/file");
  auto outside = WorkspaceInputToGlobalPath(cfg, "/other/x");
  ASSERT_FALSE(outside);
  // Checked with ASSERT because the next line dereferences the same pointer.
  ASSERT_NE(outside.error().As<clibase::Error>(), nullptr);
  EXPECT_EQ(outside.error().As<clibase::Error>()->code, "outside_slice");

  // Neither a nor a/b exists yet, so one call has to make both levels.
  auto dir = EnsureConfinedDir(tmp.path(), "a/b");
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_TRUE(fs::is_directory(*dir));
  auto placed =
      WriteConfinedWorkspaceFile(tmp.path(), "a/b/c.txt", 0100755, "data");
  ASSERT_TRUE(placed) << placed.error().Text();
  EXPECT_EQ(testutil::ReadAll(tmp / "a/b/c.txt"), "data");
  // The ".." would climb out of the root, so the write must fail.
  auto escape = WriteConfinedWorkspaceFile(tmp.path(), "../x", 0100644, "");
  EXPECT_FALSE(escape);
}

}  // namespace
}  // namespace vn::cli
