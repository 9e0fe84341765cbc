/*
 * Checks the lazy sync from its plan down to the rebase callback, with no server and no mounted
 * layer. Small builders make manifests, a slice config and local edits whose hashes come from the
 * given text, so equal text gives equal hashes. The plan test cases hand these to
 * BuildLazySyncPlan, while the SyncLazyWorkspace test starts from a plan written by hand and
 * records what the resolver answers for each path. The last test runs the whole lazy sync with
 * empty callbacks to reach its error.
 */
#include <gtest/gtest.h>

#include <map>

#include "cli/internal/cmd/workspace/sync.h"
#include "core/objectid/objectid.h"
#include "rpc/channel.h"
#include "testing/testutil/fake_app.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::workspacecmd {
namespace {

using Paths = std::vector<std::string>;

// Size and hash both come from data, so a file given the same text in two manifests counts as
// unchanged between them.
lazyfs::BaseEntry File(std::string path, std::string_view data,
                       uint32_t mode = 0100644) {
  lazyfs::BaseEntry e;
  e.path = std::move(path);
  e.kind = lazyfs::Kind::kFile;
  e.mode = mode;
  e.size = static_cast<int64_t>(data.size());
  e.content_hash = objectid::RawContentHash(data);
  return e;
}

// Callers pass the entries in no particular path order.
ManifestPtr ManifestOf(std::string commit,
                       std::vector<lazyfs::BaseEntry> entries) {
  auto m = lazyfs::Manifest::New(std::move(commit), entries);
  EXPECT_TRUE(m) << m.error().Text();
  return *m;
}

// The single included path is what puts a file such as /other/x outside the slice.
Config SliceConfig() {
  Config cfg;
  cfg.account = "acme";
  cfg.slice = "web";
  cfg.included_paths = {"/acme/web"};
  return cfg;
}

// One local edit of the layer, as the edit source reports it.
void Edit(worktree::Edits* edits, std::string path, std::string_view data) {
  // Empty data means a delete: the edit then has neither hash nor mode, and no working file is
  // recorded for the path.
  v1::FileEdit e;
  e.set_op(data.empty() ? "delete" : "upsert");
  e.set_path(path);
  if (!data.empty()) {
    e.set_content_hash(objectid::RawContentHash(data));
    e.set_mode(0100644);
    // A second edit of the same path replaces the working file here, while the edits list keeps
    // both in call order. The relative path is the path without its leading slash.
    edits->files.insert_or_assign(path, worktree::WorkingFile{path,
                          path.substr(1),
                          e.content_hash(),
                          0100644,
                          static_cast<int64_t>(data.size()),
                          ""});
  }
  edits->edits.push_back(std::move(e));
}

TEST(LazySyncPlan, OnlyPathsThatDifferOrCarryAnEditAppear) {
  // Each name is one case: same is untouched, moved changes on the server, mine is edited locally,
  // both changes on the two sides, and added exists in c2 alone.
  ManifestPtr old_m = ManifestOf(
      "c1", {File("/acme/web/same", "s"), File("/acme/web/moved", "1"),
             File("/acme/web/mine", "1"), File("/acme/web/both", "1"),
             File("/acme/web/.vornwell/merge.yaml", "version: 1\n")});
  ManifestPtr new_m = ManifestOf(
      "c2", {File("/acme/web/same", "s"), File("/acme/web/moved", "2"),
             File("/acme/web/mine", "1"), File("/acme/web/both", "2"),
             File("/acme/web/added", "a"),
             File("/acme/web/.vornwell/merge.yaml", "version: 1\n")});
  worktree::Edits edits;
  Edit(&edits, "/acme/web/mine", "local");
  Edit(&edits, "/acme/web/both", "local");
  auto got =
      BuildLazySyncPlan("c1", "c2", *old_m, *new_m, SliceConfig(), edits);
  ASSERT_TRUE(got) << got.error().Text();
  const SyncPlan& plan = got->plan;
  // The expected lists are in path order, not in the order the manifests were given.
  EXPECT_EQ(plan.updated_paths, (Paths{"/acme/web/added", "/acme/web/moved"}));
  // The conflicted path is listed among the local paths as well as in the conflicts.
  EXPECT_EQ(plan.local_paths, (Paths{"/acme/web/both", "/acme/web/mine"}));
  ASSERT_EQ(plan.conflicts.size(), 1u);
  EXPECT_EQ(plan.conflicts[0].path, "/acme/web/both");
  // The base handed on with the plan leaves out paths that neither side touched.
  EXPECT_FALSE(got->base.files.contains("/acme/web/same"));
  // The unchanged merge rules file of the conflict's folder chain is there
  // for the rule lookup.
  EXPECT_TRUE(got->remote.contains("/acme/web/.vornwell/merge.yaml"));
}

TEST(LazySyncPlan, ARemoteFileOutsideTheSliceFailsThePlan) {
  ManifestPtr old_m = ManifestOf("c1", {});
  // The old manifest is empty, so this file counts as added by the target. It must fail the plan
  // and not be skipped.
  ManifestPtr new_m = ManifestOf("c2", {File("/other/x", "x")});
  auto got = BuildLazySyncPlan("c1", "c2", *old_m, *new_m, SliceConfig(),
                               worktree::Edits{});
  EXPECT_FALSE(got);
}

TEST(ManifestViews, SnapshotAndRemoteFilesOfAManifest) {
  // An executable mode shows that the mode is carried over and not replaced by the default one.
  ManifestPtr m = ManifestOf("c1", {File("/acme/web/a", "a", 0100755)});
  BaseSnapshot snap = manifestSnapshot(*m);
  EXPECT_EQ(snap.commit_id, "c1");
  EXPECT_EQ(snap.files.at("/acme/web/a").mode, 0100755u);
  EXPECT_EQ(snap.files.at("/acme/web/a").rel_path, "acme/web/a");
  auto remote = ManifestRemoteFiles(*m, SliceConfig());
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->at("/acme/web/a").rel_path, "acme/web/a");
  // Both views must give the same hash for one entry, or an unchanged file would look changed when
  // the sides are compared.
  EXPECT_EQ(remote->at("/acme/web/a").content_hash,
            snap.files.at("/acme/web/a").content_hash);
}

// The resolutions a rebase receives for each local edit of a plan.
TEST(SyncLazyWorkspace, OneResolutionPerEditFromThePlan) {
  testutil::TempDir dir;
  auto cache = *cache::ObjectCache::New(dir / "cache");
  // The client has no channel to call through, so the bytes of the three sides are put into the
  // cache beforehand.
  v1::RepositoryServiceClient repo(nullptr);
  BaseSnapshot base;
  WorkingFiles working;
  RemoteFiles remote;
  // A conflicted binary path: no conflict text, the local edit stays.
  for (auto* files : {&base.files}) {
    (*files)["/acme/web/bin"] = {
        "/acme/web/bin", "acme/web/bin",
        cache->PutBytes(std::string("\0b", 2))->content_hash, 0100644, 2};
  }
  // The explicit length of 2 is needed because the literal begins with a NUL byte; without it the
  // string would end there and be empty.
  working.insert_or_assign("/acme/web/bin", worktree::WorkingFile{
      "/acme/web/bin",
      "acme/web/bin",
      cache->PutBytes(std::string("\0l", 2))->content_hash,
      0100644,
      2,
      ""});
  remote["/acme/web/bin"].path = "/acme/web/bin";
  remote["/acme/web/bin"].content_hash =
      cache->PutBytes(std::string("\0r", 2))->content_hash;
  SyncPlan plan;
  // The mode is 0 on purpose: the resolution is expected to come back with 0100644.
  plan.merged_files.push_back({"/acme/web/merged", "m\n", 0});
  // The merged path is also an updated path, so the resolver has to prefer the merged content over
  // the remote version.
  plan.updated_paths = {"/acme/web/merged", "/acme/web/theirs"};
  plan.conflicts.push_back(
      worktree::NewConflict("c1", "c2", "/acme/web/bin", true, true, true,
                            worktree::SideOf(base.files["/acme/web/bin"]),
                            worktree::SideOf(working.at("/acme/web/bin")),
                            worktree::SideOf(remote["/acme/web/bin"])));

  std::map<std::string, mountd::Resolution> asked;
  Deps deps;
  // Plays the rebase: it asks the resolver about one path of each kind and keeps the answers.
  // /acme/web/other is in no list of the plan, which tests the fallback.
  deps.RebaseLazyWorkspace =
      [&](const LazyHandle&, ManifestPtr,
          const EditResolver& resolve) -> Result<mountd::ControlReply> {
    for (std::string p : {"/acme/web/merged", "/acme/web/bin",
                          "/acme/web/theirs", "/acme/web/other"}) {
      lazyfs::Edit e;
      e.path = p;
      asked[p] = resolve(e);
    }
    return mountd::ControlReply{};
  };
  // The sides are plain pointers, so the maps and the cache must outlive both sync calls below.
  MergeSides sides{&repo, cache.get(), "c1", "c2", &base, &working, &remote};
  ASSERT_TRUE(SyncLazyWorkspace(Context::Background(), sides, LazyHandle{},
                                nullptr, deps, plan, false));
  EXPECT_EQ(asked["/acme/web/merged"].content, "m\n");
  EXPECT_EQ(asked["/acme/web/merged"].mode, 0100644u);
  EXPECT_TRUE(asked["/acme/web/bin"].conflict);
  EXPECT_TRUE(asked["/acme/web/bin"].keep);
  EXPECT_TRUE(asked["/acme/web/theirs"].theirs);
  EXPECT_TRUE(asked["/acme/web/other"].keep);

  // A landed tree takes the new base everywhere.
  asked.clear();
  // The same plan is used again with the last argument true, and even the merged content must then
  // give way to the remote version.
  ASSERT_TRUE(SyncLazyWorkspace(Context::Background(), sides, LazyHandle{},
                                nullptr, deps, plan, true));
  EXPECT_TRUE(asked["/acme/web/merged"].theirs);
  EXPECT_TRUE(asked["/acme/web/other"].theirs);

  // With no callback set, the sync must return an error of its own instead of calling it.
  Status missing = SyncLazyWorkspace(Context::Background(), sides, LazyHandle{},
                                     nullptr, Deps{}, plan, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "lazy workspace rebase callback is not configured");
}

// A server that answers every call with an empty reply: the main line's
// commit is then "".
class EmptyAnswers : public rpc::Channel {
 public:
  // The reply message is left as the caller made it, so its fields keep their default values.
  Status Invoke(const Context&, std::string_view,
                const google::protobuf::Message&, google::protobuf::Message*,
                const rpc::CallOptions&) override {
    return Ok();
  }
  Result<std::unique_ptr<rpc::ClientStream>> NewStream(
      const Context&, const rpc::StreamDesc&, std::string_view,
      const rpc::CallOptions&) override {
    return Fail("no streams");
  }
  void Close() override {}
  // Returns a reference, so the name has to live in a member.
  const std::string& target() const override { return target_; }

 private:
  std::string target_ = "test";
};

// Answers the dial without a network and gives the config from a field that the test sets.
class LazyWorkspaceApp : public testutil::FakeApp {
 public:
  Result<std::shared_ptr<rpc::Channel>> DialServer(const Context&,
                                                   std::string_view) override {
    return std::make_shared<EmptyAnswers>();
  }
  Result<Config> ReadWorkspaceConfig() override { return cfg; }
  Config cfg;
};

TEST(LazyWorkspaceSync, AMovingSyncNamesTheMissingCallbacks) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / ".vn/slice.json", "{}");
  LazyWorkspaceApp app;
  app.dir = dir.path();
  app.cfg = SliceConfig();
  // Config and handle agree on c1 while the server answers "", so the sync has a different commit
  // to move to and gets as far as the callbacks.
  app.cfg.base_commit_id = "c1";
  LazyHandle lazy;
  lazy.BaseCommit = "c1";
  Status st =
      runLazyWorkspaceSync(app, Context::Background(), "line", false, lazy,
                           Deps{}, clibase::Options{}, UserConfig{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "lazy workspace sync callbacks are not configured");
}

}  // namespace
}  // namespace vn::cmd::workspacecmd
