#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/mountd/errors.h"
#include "testing/testutil/mount_test_util.h"

namespace vn::cmd::mount {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::CodeOf;
using testing::Env;
using testing::HintOf;
using testing::Reply;

// Tests count on these three files: one is edited, one deleted, and one lies in a subfolder so
// that folder entries can be told from files.
const std::map<std::string, std::string> kBase = {
    {"/acme/web/a.txt", "base a"},
    {"/acme/web/b.txt", "base b"},
    {"/acme/web/dir/c.txt", "base c"},
};

// The search starts one folder below the mount, so the root is found only by walking upwards.
TEST(HandleTest, FindsTheWorkspaceAroundTheDirectory) {
  Env env;
  auto disk = env.Workspace(kBase);
  env.app->dir = disk->mount_path() + "/acme";
  platform::MkdirAll(env.app->dir, 0755);
  auto ws = CurrentLazyWorkspace(env.app, env.deps);
  ASSERT_TRUE(ws) << ws.error().Text();
  ASSERT_TRUE(*ws);
  EXPECT_EQ((*ws)->ID, disk->id());
  EXPECT_EQ((*ws)->Root, disk->mount_path());
  EXPECT_EQ((*ws)->BaseCommit(), "c1");
  EXPECT_EQ((*ws)->Manifest, nullptr) << "the manifest loads on first use";

  // A marker whose id is not 16 lower-case hex digits is a full checkout.
  for (const char* id : {"00000000000000AA", "000000000000aa", "x"}) {
    // The ids fail in turn by upper case, by length (14 digits instead of 16) and by not being hex
    // at all. Each gives a successful result holding a null handle, not an error.
    workspace::WriteJSONFile(disk->mount_path() + "/.vn/lazy.json",
                             encoding::Json{{"id", id}}, 0644);
    auto none = CurrentLazyWorkspace(env.app, env.deps);
    ASSERT_TRUE(none) << id;
    EXPECT_FALSE(*none) << id;
  }
  // A valid marker without its record is the record's error.
  workspace::WriteJSONFile(disk->mount_path() + "/.vn/lazy.json",
                           encoding::Json{{"id", "00000000000000bb"}}, 0644);
  // This id has the right form, so the lookup gets past the empty-id return and fails in
  // ReadRecord.
  EXPECT_FALSE(CurrentLazyWorkspace(env.app, env.deps));
}

// The steps build on each other: the offline read leaves a manifest in the handle, and the daemon
// is started only after the unmounted case has been checked.
TEST(HandleTest, SnapshotsLiveAndOffline) {
  Env env;
  auto disk = env.Workspace(kBase);
  ASSERT_TRUE(disk->Write("/acme/web/a.txt", "local a"));
  ASSERT_TRUE(disk->Remove("/acme/web/b.txt"));
  env.app->dir = disk->mount_path();
  auto ws = *CurrentLazyWorkspace(env.app, env.deps);

  // No daemon: live snapshots fail with the mount's own words; the offline
  // road reads the layer on disk.
  auto live = ws->FetchEditsSnapshot();
  ASSERT_FALSE(live);
  EXPECT_EQ(CodeOf(live.error()), "lazy_workspace_not_mounted");
  EXPECT_EQ(HintOf(live.error()),
            "This build of vn does not serve lazy workspaces, so no mount "
            "answers; vn mount status " +
                disk->mount_path() + " shows its record.");
  auto off = ws->FetchEditsSnapshotAllowOffline();
  ASSERT_TRUE(off) << off.error().Text();
  EXPECT_FALSE(off->LiveMount);
  // The layer on disk yields edits but no base file list, so the optional stays unset.
  EXPECT_FALSE(off->BaseFiles);
  EXPECT_EQ(off->BaseCommit, "c1");
  ASSERT_EQ(off->Raw.size(), 2u);
  // The edits are expected in path order, a.txt before b.txt, with a removal shown as a "delete"
  // entry.
  EXPECT_EQ(off->Raw[0].op + " " + off->Raw[0].path, "upsert /acme/web/a.txt");
  EXPECT_EQ(off->Raw[1].op + " " + off->Raw[1].path, "delete /acme/web/b.txt");
  EXPECT_NE(ws->Manifest, nullptr) << "the offline read keeps its manifest";

  // A daemon on another base makes both fail; one that names no base is
  // believed.
  mountd::ControlReply r;
  r.base_commit = "c2";
  // The callback captures r by reference, so later changes to r alter what the daemon answers
  // without starting another one.
  auto daemon = env.Daemon(disk->id(), [&](const mountd::ControlRequest&) {
    return Reply(r);
  });
  // The handle's base is "c1" and the daemon says "c2". The offline-capable read fails too: with a
  // daemon answering, it does not fall back to the layer on disk.
  for (bool offline : {false, true}) {
    auto got = offline ? ws->FetchEditsSnapshotAllowOffline()
                       : ws->FetchEditsSnapshot();
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeOf(got.error()), "workspace_changed");
  }
  // With the base cleared, the comparison is skipped and the same daemon's edits are accepted.
  r.base_commit.clear();
  r.edits = {{"upsert", "/acme/web/n", "sha256:x", 0100644, ""}};
  r.base_files["/acme/web/a.txt"] = {"/acme/web/a.txt", "acme/web/a.txt", "h",
                                     0100644, 3};
  auto got = ws->FetchEditsSnapshot();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->LiveMount);
  ASSERT_TRUE(got->BaseFiles);
  // The size set in the reply arrives intact, which covers the field-by-field copy into
  // BaseSnapshotFile.
  EXPECT_EQ(got->BaseFiles->at("/acme/web/a.txt").size, 3);
}

// One daemon gives two refusals, chosen by op: one that Call rewords and one that it must leave
// alone.
TEST(HandleTest, DaemonRefusalsAreTranslated) {
  Env env;
  auto disk = env.Workspace(kBase);
  env.app->dir = disk->mount_path();
  auto ws = *CurrentLazyWorkspace(env.app, env.deps);
  auto daemon = env.Daemon(disk->id(), [](const mountd::ControlRequest& req) {
    mountd::ControlReply r;
    // The phrase Call looks for stands in the middle of this text, after "switch refused:", so a
    // match on the whole message would miss it.
    r.error = req.op == "rebase" ? "switch refused: the workspace changed "
                                   "meanwhile"
                                 : "boom";
    return Reply(r);
  });
  mountd::ControlReply reply;
  mountd::ControlRequest req;
  req.op = "rebase";
  auto st = ws->Call(req, &reply);
  ASSERT_FALSE(st);
  EXPECT_EQ(CodeOf(st.error()), "workspace_changed");
  EXPECT_EQ(HintOf(st.error()), "Nothing was changed; run the command again.");
  req.op = "status";
  st = ws->Call(req, &reply);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "boom");
  EXPECT_EQ(reply.error, "boom") << "the reply is given back as well";
}

TEST(HandleTest, LazyTreeSwitch) {
  Env env;
  // A handle filled by hand is enough, as IsLazyTree reads only the record's flag and the app's
  // environment.
  LazyWorkspace ws;
  ws.app = env.app;
  EXPECT_FALSE(ws.IsLazyTree());
  env.app->env["VN_LAZY_TREE"] = " Yes ";
  EXPECT_TRUE(ws.IsLazyTree());
  env.app->env["VN_LAZY_TREE"] = "2";
  EXPECT_FALSE(ws.IsLazyTree());
  // The variable still holds "2" here, so the true result can come only from the record.
  ws.Rec.lazy_tree = true;
  EXPECT_TRUE(ws.IsLazyTree());
}

TEST(StateTest, MetadataFolderIsWrittenOnce) {
  Env env;
  auto disk = env.Workspace(kBase);
  const std::string vn = mountd::VnDir(env.mounts, disk->id());
  for (const char* f : {"slice.json", "state.json", "lazy.json"}) {
    EXPECT_TRUE(platform::Stat(vn + "/" + f)) << f;
  }
  auto snap = workspace::ReadBaseSnapshot(disk->mount_path());
  ASSERT_TRUE(snap) << snap.error().Text();
  EXPECT_EQ(snap->commit_id, "c1");
  ASSERT_EQ(snap->files.size(), 3u) << "files only, no folders";
  // The map key keeps its leading slash while rel_path drops it.
  EXPECT_EQ(snap->files.at("/acme/web/dir/c.txt").rel_path, "acme/web/dir/c.txt");
  EXPECT_FALSE(platform::Stat(vn + "/base_snapshot.bin"));

  // With slice.json in place nothing is written again.
  mountd::Record other = disk->record();
  // Only the account differs from the first record, so the account read back tells which call
  // wrote slice.json.
  other.account = "other";
  // Finding the folder already written counts as success, and the first record's account survives.
  ASSERT_TRUE(WriteLazyWorkspaceState(env.mounts, *disk->base(), other));
  Config cfg;
  ASSERT_TRUE(workspace::ReadJSONFile(vn + "/slice.json", &cfg));
  EXPECT_EQ(cfg.account, "acme");
  // A folder whose writing stopped before slice.json is completed.
  ASSERT_TRUE(platform::Remove(vn + "/slice.json"));
  ASSERT_TRUE(WriteLazyWorkspaceState(env.mounts, *disk->base(), other));
  ASSERT_TRUE(workspace::ReadJSONFile(vn + "/slice.json", &cfg));
  // The second record's account shows that slice.json was written afresh, so its presence is what
  // marks the folder as complete.
  EXPECT_EQ(cfg.account, "other");
}

TEST(StateTest, ServingReportsMountUnsupported) {
  Env env;
  // The braced list runs all four entry points before the first check, so the closing look at the
  // mounts folder covers them together.
  for (auto st :
       {ServeMount(env.app, Context::Background(), false, nullptr, env.deps, {}),
        AttachViaSupervisor(env.app, env.deps, {}),
        RunSupervisor(env.app, Context::Background(), env.deps),
        RunSupervisorTakeover(env.app, Context::Background(), env.deps)}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(CodeOf(st.error()), "mount_unsupported");
  }
  EXPECT_FALSE(platform::Stat(env.mounts)) << "nothing is written";
}

TEST(StateTest, DaemonCallsNameTheSentinel) {
  Env env;
  mountd::ControlReply reply;
  auto st = CallDaemon(*env.app, env.deps, "0123456789abcdef", {"status"},
                       &reply);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(mountd::kErrNoMountDaemon));
  // A malformed id gets its own sentinel, so LazyWorkspace::Call would not reword it as a
  // workspace that is not mounted.
  st = CallDaemon(*env.app, env.deps, "xyz", {"status"}, &reply);
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().Is(mountd::kErrNoMountDaemon));
  EXPECT_TRUE(st.error().Is(mountd::kErrInvalidMountID));
}

// A user configuration read that counts its calls.
class CountingApp : public testing::TestApp {
 public:
  int reads = 0;
  // The count goes up before the outcome is known, so failed reads are counted as well.
  Result<UserConfig> ReadUserConfig() override {
    ++reads;
    if (!platform::Stat(UserConfigPath()) && Getenv("VN_TOKEN").empty()) {
      return Fail("not logged in");
    }
    return UserConfig{};
  }
};

// The expected counts are running totals, so inserting or reordering a Get shifts every later
// number.
TEST(StateTest, UserConfigCacheReadsAgainOnlyWhenSomethingChanged) {
  testutil::TempDir tmp;
  auto app = std::make_shared<CountingApp>();
  app->dir = tmp.path();
  UserConfigCache cache(app);
  // Neither file nor token: never cached.
  EXPECT_FALSE(cache.Get());
  EXPECT_FALSE(cache.Get());
  // Two failed Gets cost two reads, so a failure is not remembered.
  EXPECT_EQ(app->reads, 2);
  app->env["VN_TOKEN"] = "t";
  ASSERT_TRUE(cache.Get());
  ASSERT_TRUE(cache.Get());
  // The token allows one successful read (2 + 1), and the second Get is answered from the cache.
  EXPECT_EQ(app->reads, 3);
  app->env["VN_SERVER_ADDR"] = "other:1";
  ASSERT_TRUE(cache.Get());
  EXPECT_EQ(app->reads, 4);
  // A file: its size, time and identity decide.
  testutil::WriteFile(app->UserConfigPath(), "{}");
  ASSERT_TRUE(cache.Get());
  ASSERT_TRUE(cache.Get());
  EXPECT_EQ(app->reads, 5);
  // The content grows from two bytes to three, so the change shows in the size even if the clock
  // has not moved on.
  testutil::WriteFile(app->UserConfigPath(), "{ }");
  ASSERT_TRUE(cache.Get());
  EXPECT_EQ(app->reads, 6);
  // The times are taken before the swap and given to a file with the same three bytes. After the
  // rename only the file's identity differs, and that alone must cause the seventh read.
  auto info = *platform::Stat(app->UserConfigPath());
  testutil::WriteFile(tmp / "other.json", "{ }");
  ASSERT_TRUE(platform::SetTimes(tmp / "other.json", info.mtime_ns,
                                 info.mtime_ns));
  ASSERT_TRUE(platform::Rename(tmp / "other.json", app->UserConfigPath()));
  ASSERT_TRUE(cache.Get());
  EXPECT_EQ(app->reads, 7) << "another file with the same size and time";
}

TEST(ListingTest, OwnBaseNeedsNoServerAndOthersAreKept) {
  Env env;
  auto disk = env.Workspace(kBase);
  env.app->dir = disk->mount_path();
  auto ws = *CurrentLazyWorkspace(env.app, env.deps);
  // The connection is null, so the listing of the handle's own base "c1" has to come from what is
  // already on disk.
  auto m = LazyListingAt(Context::Background(), nullptr, *ws, "c1", {});
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ((*m)->CommitID(), "c1");

  // Another commit needs the object cache first, then the listing callback.
  Deps none = ws->deps;
  // With both the cache and the callback missing, the cache error comes first; restoring the cache
  // then brings out the callback error.
  none.ObjectCache = nullptr;
  ws->deps = none;
  auto got = LazyListingAt(Context::Background(), nullptr, *ws, "c2", {});
  EXPECT_EQ(CodeOf(got.error()), "cache_unavailable");
  ws->deps = env.deps;
  got = LazyListingAt(Context::Background(), nullptr, *ws, "c2", {});
  EXPECT_EQ(CodeOf(got.error()), "unsupported");
  EXPECT_EQ(testing::MessageOf(got.error()),
            "checkout listing callback is not configured");

  ws->deps.ReceiveCheckoutListingAt =
      [](const Context&, Conn, const v1::SliceRef& ref, std::string_view commit,
         ObjectCachePtr) -> Result<CheckoutListing> {
    EXPECT_EQ(ref.account() + ":" + ref.slice(), "acme:web");
    CheckoutListing l;
    // The listing names its commit differently from the request ("c2" becomes "sha256:c2"), so the
    // test can tell which of the two names the result uses.
    l.commit_id = "sha256:" + std::string(commit);
    v1::TreeEntry e;
    e.set_path("/acme/web/x");
    e.set_kind(v1::ENTRY_KIND_FILE);
    e.set_content_hash("sha256:aa");
    l.entries.push_back(e);
    return l;
  };
  got = LazyListingAt(Context::Background(), nullptr, *ws, "c2", {});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ((*got)->CommitID(), "sha256:c2") << "named as the listing says";
  // The manifest is stored under the listing's own name, with the colon turned into an underscore
  // for the folder name.
  EXPECT_TRUE(platform::Stat(disk->StateDir() + "/manifest-sha256_c2"));
  EXPECT_EQ(ws->BaseCommit(), "c1") << "the handle keeps its base";
}

TEST(CachedViewTest, AnswersFromTheSnapshot) {
  Env env;
  auto disk = env.Workspace(kBase);
  env.app->dir = disk->mount_path();
  auto ws = *CurrentLazyWorkspace(env.app, env.deps);
  auto snap = std::make_shared<LazyEditsSnapshot>();
  // Nothing was edited on disk and no daemon runs, so this deletion and the live flag can come
  // only from the snapshot.
  snap->Raw = {{"delete", "/acme/web/a.txt", "", 0, ""}};
  snap->BaseCommit = "c1";
  snap->LiveMount = true;
  CachedLayerView view(ws->LayerView(), snap);
  auto got = view.EditsWithBase(Context::Background());
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->live);
  EXPECT_EQ(got->edits.size(), 1u);
  EXPECT_NE(view.Base(), nullptr);
  // The .vn segment sits below the top folder, so the refusal is not limited to paths that start
  // with it.
  auto vn = view.ReadFile(Context::Background(), "/acme/.vn/x");
  ASSERT_FALSE(vn);
  EXPECT_EQ(CodeOf(vn.error()), "reserved_path");
}

}  // namespace
}  // namespace vn::cmd::mount
