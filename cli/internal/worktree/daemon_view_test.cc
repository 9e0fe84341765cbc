/*
 * Runs the view against real state in a temporary directory, with the daemon played by a lambda or
 * left out. Each test builds its own LazyDisk, which writes the record and the manifests of c1 and
 * c2; a test that needs local edits calls WriteLayer before it asks the view. The offline tests
 * call EditsWithBase before ReadFile, because that call installs the reader for the disk.
 */
#include "cli/internal/worktree/daemon_view.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/mountd/errors.h"
#include "cli/mountd/tree_loader.h"
#include "platform/fs.h"
#include "testing/testutil/testutil.h"

namespace vn::worktree {
namespace {

const std::string kID = "00000000000000aa";

// Gives an empty string for an error that is not a clibase::Error, so a comparison with an
// expected code fails as a normal test failure instead of dereferencing null.
std::string CodeOf(const vn::Error& e) {
  const auto* d = e.As<clibase::Error>();
  return d == nullptr ? "" : d->code;
}

// A lazy workspace's state on disk: its record, the manifests of two
// commits and a local layer, with every base content in the object cache.
struct LazyDisk {
  // Declared first because the members below are initialized from it in declaration order; it is
  // also destroyed after them.
  testutil::TempDir tmp;
  std::string mounts = tmp / "mounts";
  std::shared_ptr<cache::ObjectCache> cache =
      *cache::ObjectCache::New(tmp / "cache");
  mountd::Record rec;
  std::shared_ptr<lazyfs::Manifest> c1, c2;

  LazyDisk() {
    rec.id = kID;
    rec.account = "acct";
    rec.slice = "s";
    rec.mount_path = tmp / "ws";
    rec.base_commit = "c1";
    rec.included_paths = {"/acct"};
    // Needed by the test that passes an empty record, where the view has to find this one by id.
    EXPECT_TRUE(mountd::WriteRecord(mounts, rec));
    c1 = Manifest("c1", "base a");
    c2 = Manifest("c2", "base a at c2");
  }

  // Only a.txt differs between commits, so c.txt reads as "base c" on either base. The manifest is
  // written and then loaded back, which leaves the file on disk for the view to find.
  std::shared_ptr<lazyfs::Manifest> Manifest(const std::string& commit,
                                             std::string_view a) {
    std::vector<lazyfs::BaseEntry> entries;
    for (auto [path, content] :
         {std::pair<std::string, std::string_view>{"/acct/a.txt", a},
          {"/acct/b.txt", "base b"},
          {"/acct/c.txt", "base c"}}) {
      auto obj = cache->PutBytes(content);
      entries.push_back({path, lazyfs::Kind::kFile, kModeRegular,
                         static_cast<int64_t>(content.size()),
                         obj->content_hash, ""});
    }
    // The size 5 is the length of the link target "a.txt", which is also stored as the link's
    // content.
    entries.push_back({"/acct/link", lazyfs::Kind::kSymlink, kModeSymlink, 5,
                       cache->PutBytes("a.txt")->content_hash, "a.txt"});
    EXPECT_TRUE(mountd::WriteManifest(mountd::ManifestPath(mounts, kID, commit),
                                      entries));
    return *mountd::LoadManifest(
        mounts, mountd::Record{.id = kID, .base_commit = commit});
  }

  // Writes a.txt and removes b.txt in a local layer on base m.
  void WriteLayer(std::shared_ptr<lazyfs::Manifest> m) {
    // The layer is opened on m whatever the record names, which lets a test put the layer and the
    // record on different bases.
    auto layer =
        lazyfs::FS::Open(mountd::StateDir(mounts, kID) + "/local", std::move(m),
                         std::make_shared<mountd::CacheContent>(cache));
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(layer) << layer.error().Text();
    ASSERT_TRUE((*layer)->WriteFile("/acct/a.txt", "local a"));
    ASSERT_TRUE((*layer)->Remove("/acct/b.txt"));
    ASSERT_TRUE((*layer)->Close());
  }

  DaemonViewDeps Deps(std::function<Status(const mountd::ControlRequest&,
                                           mountd::ControlReply*)>
                          daemon = nullptr) {
    DaemonViewDeps d;
    d.mounts_root = mounts;
    // Captures this, so the LazyDisk has to outlive each view built from these deps; the tests
    // declare it first.
    d.object_cache = [this] {
      return Result<std::shared_ptr<cache::ObjectCache>>(cache);
    };
    // Without a daemon call_daemon stays empty, which the view treats as no daemon answering.
    if (daemon) {
      d.call_daemon = [daemon](std::string_view,
                               const mountd::ControlRequest& req,
                               mountd::ControlReply* reply) {
        EXPECT_EQ(req.op, "edits");
        return daemon(req, reply);
      };
    }
    return d;
  }
};

TEST(DaemonViewTest, OfflineReadsTheLayerOnDisk) {
  LazyDisk d;
  d.WriteLayer(d.c1);
  // No daemon answers; the record is read from disk.
  DaemonLayerView view(d.Deps(), {}, kID, nullptr, d.rec.mount_path);
  // Has to come before the ReadFile loop: without it the view would look under the mount path,
  // which this test never fills.
  auto got = view.EditsWithBase(Context::Background());
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->edits.size(), 2u);
  EXPECT_EQ(got->edits[0].op + " " + got->edits[0].path, "upsert /acct/a.txt");
  EXPECT_EQ(got->edits[1].op + " " + got->edits[1].path, "delete /acct/b.txt");
  EXPECT_EQ(got->base_commit, "c1");
  // Only a live reply can carry base files, so the offline answer leaves them unset.
  EXPECT_FALSE(got->base_files);
  EXPECT_FALSE(got->live);
  // The view was given no manifest; the offline read loaded one and kept it.
  ASSERT_NE(view.Manifest(), nullptr);

  struct Case {
    std::string path;
    std::string want;  // empty: the file does not exist
  };
  const Case cases[] = {
      {"/acct/a.txt", "local a"},  // the layer's own content
      {"/acct/b.txt", ""},         // deleted, though the base lists it
      {"/acct/c.txt", "base c"},   // the base, from the object cache
      {"/acct/link", ""},          // links are not read as files
      {"/acct/none", ""},
  };
  for (const Case& c : cases) {
    auto r = view.ReadFile(Context::Background(), c.path);
    if (c.want.empty()) {
      ASSERT_FALSE(r) << c.path;
      // The error made by lazyfs has to satisfy the platform's check, so callers can test for a
      // missing file in one way.
      EXPECT_TRUE(platform::IsNotExist(r.error())) << r.error().Text();
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
  // Covers a rooted and a relative spelling. The offline reader is installed by now, so this also
  // shows that the name check runs ahead of it.
  for (const char* p : {"/acct/.vn/x", ".vn/state.json"}) {
    auto r = view.ReadFile(Context::Background(), p);
    ASSERT_FALSE(r);
    EXPECT_EQ(CodeOf(r.error()), "reserved_path");
  }
}

TEST(DaemonViewTest, OfflineFollowsTheLayersRecordedBase) {
  LazyDisk d;
  // The layer moved to c2 while the record still names c1.
  d.WriteLayer(d.c2);
  DaemonLayerView view(d.Deps(), d.rec, kID, nullptr, d.rec.mount_path);
  auto got = view.EditsWithBase(Context::Background());
  ASSERT_TRUE(got) << got.error().Text();
  // The record passed in says c1, so c2 can only come from the base the layer recorded.
  EXPECT_EQ(got->base_commit, "c2");
  auto c = view.ReadFile(Context::Background(), "/acct/c.txt");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "base c");

  // Without the manifest file of c2 the record's base is tried, which the
  // layer refuses: its edits are never read against another base.
  std::filesystem::remove(mountd::ManifestPath(d.mounts, kID, "c2"));
  DaemonLayerView again(d.Deps(), d.rec, kID, nullptr, d.rec.mount_path);
  got = again.EditsWithBase(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_EQ(CodeOf(got.error()), "lazy_workspace_not_mounted");
}

TEST(DaemonViewTest, OfflineFailureIsNotMounted) {
  // The offline read stops at the missing directory, yet the message below is built from the
  // daemon's error.
  LazyDisk d;  // no local layer
  DaemonLayerView view(d.Deps(), d.rec, kID, nullptr, "/w");
  auto got = view.Edits(Context::Background());
  ASSERT_FALSE(got);
  const auto* e = got.error().As<clibase::Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, "lazy_workspace_not_mounted");
  EXPECT_EQ(
      e->message.rfind("cannot reach the mount of this lazy workspace: ", 0),
      0u);
  EXPECT_EQ(e->hint,
            "This build of vn does not serve lazy workspaces, so no mount "
            "answers; vn mount status /w shows its record.");

  // A daemon failure of another kind is returned as it is.
  DaemonLayerView refused(
      d.Deps([](const mountd::ControlRequest&, mountd::ControlReply*) {
        return Status(Fail("daemon says no"));
      }),
      d.rec, kID, nullptr, "/w");
  // This error is not kErrNoMountDaemon, so the disk is not tried and the text arrives without the
  // "cannot reach the mount" wrapping.
  got = refused.Edits(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "daemon says no");
}

TEST(DaemonViewTest, LiveAnswers) {
  LazyDisk d;
  mountd::ControlReply answer;
  answer.edits = {lazyfs::Edit{"delete", "/acct/b.txt", "", 0, ""}};
  // Differs from the record's c1 on purpose, so the checks below can tell an adopted base from the
  // one passed in.
  answer.base_commit = "c2";
  answer.base_files["/acct/a.txt"] = {"/acct/a.txt", "acct/a.txt", "h",
                                      kModeRegular, 3};
  answer.base_files_digest = "1:a:b:c";
  auto daemon = [&](const mountd::ControlRequest&,
                    mountd::ControlReply* reply) {
    *reply = answer;
    return Ok();
  };
  DaemonLayerView view(d.Deps(daemon), d.rec, kID, nullptr, "/w");
  auto got = view.EditsWithBase(Context::Background());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->live);
  EXPECT_EQ(got->base_commit, "c2");
  EXPECT_EQ(got->base_digest, "1:a:b:c");
  ASSERT_TRUE(got->base_files);
  EXPECT_EQ(got->base_files->at("/acct/a.txt").size, 3);
  // With no manifest loaded there is nothing to contradict the reply, so the view takes over its
  // base, and it does so without loading a manifest.
  EXPECT_EQ(view.Record().base_commit, "c2");
  EXPECT_EQ(view.Manifest(), nullptr);

  // A live base other than the loaded manifest's: the workspace moved.
  DaemonLayerView loaded(d.Deps(daemon), d.rec, kID, d.c1, "/w");
  // The same reply now meets a view that holds c1, and c2 against c1 is refused.
  got = loaded.EditsWithBase(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_EQ(CodeOf(got.error()), "workspace_changed");
}

TEST(DaemonViewTest, ManifestSnapshotListsFilesAndLinks) {
  LazyDisk d;
  const BaseSnapshot s = ManifestSnapshot(*d.c1);
  EXPECT_EQ(s.commit_id, "c1");
  // Three files and one link; "/acct" itself gets no entry.
  ASSERT_EQ(s.files.size(), 4u);  // no folders
  EXPECT_EQ(s.files.at("/acct/link").mode, kModeSymlink);
  EXPECT_EQ(s.files.at("/acct/b.txt").rel_path, "acct/b.txt");
}

}  // namespace
}  // namespace vn::worktree
