/*
 * Checks what a rebase and a switch of a lazy workspace send to the mount daemon, and that a
 * failed checkpoint stops both. The move tests share a fixture whose hooks record the checkpoint
 * reasons and decide which edits count as reported, while a daemon handler captures the requests
 * for the assertions. Edits reach the code through a cached or passed snapshot, so the handler
 * sees the move request alone. The changeset test goes further: it runs a layer daemon and a fake
 * server, then reads back the edits and state files left on disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "cli/internal/cmd/mount/layer_daemon_test_util.h"
#include "cli/internal/workspace/refused.h"
#include "core/objectid/objectid.h"
#include "testing/testutil/mount_test_util.h"

namespace vn::cmd::mount {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CodeOf;
using testing::Env;
using testing::Reply;

std::string H(std::string_view s) { return objectid::RawContentHash(s); }

// The hooks capture `this`, so an instance must stay where it was built; a copy or a move would
// leave them writing to the old object.
struct MoveEnv : Env {
  std::unique_ptr<testing::LazyWorkspaceOnDisk> disk;
  LazyWorkspacePtr ws;
  std::vector<std::string> checkpoints;  // the reasons asked for
  // Read when a hook runs, not when it is installed, so a test can flip it between two calls.
  bool fail_checkpoint = false;
  MoveEnv() {
    disk = Workspace({{"/acme/web/a", "A"}, {"/acme/web/b", "B"}});
    // The workspace lookup at the end gets only app and deps, no path, so the working directory
    // has to be inside the mount first.
    app->dir = disk->mount_path();
    // The reason is noted before the failure is returned, so `checkpoints` counts failed attempts
    // too.
    auto checkpoint = [this](std::string_view reason) -> Status {
      checkpoints.emplace_back(reason);
      if (fail_checkpoint) return Fail("disk full");
      return Ok();
    };
    // A rebase asks this hook and a switch asks the next one; both end in the same list, where the
    // reason text tells them apart.
    deps.AutoCheckpoint = [checkpoint](const Context&, LazyWorkspace&,
                                       std::string_view reason,
                                       LazyEditsSnapshot*) {
      return checkpoint(reason);
    };
    deps.TakeSwitchCheckpoint = [checkpoint](const Context&, LazyWorkspace&,
                                             const Config&,
                                             std::string_view reason,
                                             const std::any&, bool,
                                             const std::any&) {
      return checkpoint(reason);
    };
    // Reports every edit but two, so a switch can consider only those two paths for keeping.
    deps.ComputeReportedEdits = [](const Context&, LazyWorkspace&,
                                   const Config&, LazyEditsSnapshot* snap)
        -> Result<ReportedPaths> {
      ReportedPaths r;
      for (const auto& e : snap->Raw) {
        if (e.path != "/acme/web/unreported" &&
            e.path != "/acme/web/gone-unreported") {
          r.paths.insert(e.path);
        }
      }
      return r;
    };
    ws = *CurrentLazyWorkspace(app, deps);
  }
};

TEST(RebaseTest, ResolvesCollisionsAfterItsCheckpoint) {
  MoveEnv env;
  auto snap = std::make_shared<LazyEditsSnapshot>();
  // Only a collides: its content is "mine" here and "theirs" in the target.
  snap->Raw = {{"upsert", "/acme/web/a", H("mine"), 0100644, ""},
               {"upsert", "/acme/web/b", H("B2"), 0100644, ""},
               {"delete", "/acme/web/c", "", 0, ""}};
  // A cached snapshot is used as it is, which spares a fetch that would otherwise need an answer
  // from the daemon.
  env.ws->EditsCache = snap;
  // The checkpoint label drops the seven characters of "sha256:" and keeps the next twelve, hence
  // the twelve f's expected below.
  auto target = *lazyfs::Manifest::New(
      "sha256:" + std::string(64, 'f'),
      std::vector<lazyfs::BaseEntry>{
          {"/acme", lazyfs::Kind::kDir, 040755, 0, "", ""},
          {"/acme/web", lazyfs::Kind::kDir, 040755, 0, "", ""},
          {"/acme/web/a", lazyfs::Kind::kFile, 0100644, 5, H("theirs"), ""},
          {"/acme/web/b", lazyfs::Kind::kFile, 0100644, 2, H("B2"), ""}});
  std::vector<mountd::ControlRequest> seen;
  auto daemon = env.Daemon(env.disk->id(), [&](const mountd::ControlRequest& r) {
    seen.push_back(r);
    return Reply({});
  });
  // Asked only about edits that need a merge. It leaves `ours` unset because the rebase fills that
  // in afterwards.
  auto reply = RebaseLazyWorkspace(*env.ws, target, [](const lazyfs::Edit&) {
    return mountd::Resolution{.keep = true};
  });
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_THAT(env.checkpoints,
              ElementsAre("before vn moved the workspace to ffffffffffff"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].op, "rebase");
  // b takes the same content as the target; c is gone there anyway.
  ASSERT_EQ(seen[0].resolutions.size(), 1u);
  // The fingerprint is the content hash and the octal mode of the local edit, joined by a colon.
  EXPECT_EQ(seen[0].resolutions.at("/acme/web/a").ours,
            H("mine") + ":100644");
  // The base moves and the cached edits are dropped only after the daemon has answered, since the
  // old snapshot describes the layer before the rebase.
  EXPECT_EQ(env.ws->BaseCommit(), target->CommitID());
  EXPECT_EQ(env.ws->EditsCache, nullptr);
}

TEST(RebaseTest, StopsWhenItsCheckpointFails) {
  MoveEnv env;
  env.fail_checkpoint = true;
  // Even an empty set of edits leads to a checkpoint request, so the failure shows without any
  // collision.
  env.ws->EditsCache = std::make_shared<LazyEditsSnapshot>();
  int requests = 0;
  auto daemon = env.Daemon(env.disk->id(), [&](const mountd::ControlRequest&) {
    ++requests;
    return Reply({});
  });
  auto got = RebaseLazyWorkspace(*env.ws, env.disk->base(),
                                 [](const lazyfs::Edit&) {
                                   return mountd::Resolution{};
                                 });
  ASSERT_FALSE(got);
  EXPECT_EQ(CodeOf(got.error()), "checkpoint_failed");
  EXPECT_EQ(requests, 0) << "nothing may be replaced without the checkpoint";
  EXPECT_EQ(env.ws->BaseCommit(), "c1");
}

TEST(SwitchTest, KeepsOnlyUnreportedWorkTheDiffLeaves) {
  MoveEnv env;
  auto snap = std::make_shared<LazyEditsSnapshot>();
  // Of these four, the first and third are reported and the last is a delete, which is never put
  // in `keep`; that leaves one path.
  snap->Raw = {{"upsert", "/acme/web/reported", "h", 0100644, ""},
               {"upsert", "/acme/web/unreported", "h", 0100644, ""},
               {"upsert", "/acme/web/a", "h", 0100644, ""},
               {"delete", "/acme/web/gone-unreported", "", 0, ""}};
  LayerDiff diff;
  diff["/acme/web/a"] = lazyfs::BaseEntry{"/acme/web/a", lazyfs::Kind::kFile,
                                          0100644, 1, H("x"), ""};
  // An entry without a value removes the path. Unlike an entry with a value, it would not stop an
  // unreported local edit there from being kept.
  diff["/acme/web/removed"] = std::nullopt;
  std::vector<mountd::ControlRequest> seen;
  auto daemon = env.Daemon(env.disk->id(), [&](const mountd::ControlRequest& r) {
    seen.push_back(r);
    return Reply({});
  });
  SwitchOptions opts;
  // A switch clears the workspace's cached edits, so passing the snapshot in the options lets each
  // later call in this test reuse it.
  opts.snapshot = snap;
  ASSERT_TRUE(SwitchLazyWorkspaceWithDiff(Context::Background(), *env.ws,
                                          nullptr, diff, opts));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].op, "switch");
  EXPECT_EQ(seen[0].commit, "") << "no target: the base stays";
  EXPECT_THAT(seen[0].keep, ElementsAre("/acme/web/unreported"));
  // `expect` carries the whole layer, with reported edits and deletes, not just what is kept.
  EXPECT_EQ(seen[0].expect.size(), 4u);
  EXPECT_EQ(seen[0].diff.size(), 2u);
  EXPECT_THAT(env.checkpoints,
              ElementsAre("before vn replaced the workspace's files"));

  // A failing checkpoint stops the switch before anything is sent; a skipped
  // one is not asked for.
  env.fail_checkpoint = true;
  auto st = SwitchLazyWorkspaceWithDiff(Context::Background(), *env.ws,
                                        nullptr, diff, opts);
  ASSERT_FALSE(st);
  EXPECT_EQ(CodeOf(st.error()), "checkpoint_failed");
  // Still the one request from the first switch.
  EXPECT_EQ(seen.size(), 1u);
  // Stays set for the rest of the test. As `fail_checkpoint` is still true, the switches below
  // succeed only because the hook is not called.
  opts.skip_checkpoint = true;
  env.checkpoints.clear();
  ASSERT_TRUE(SwitchLazyWorkspaceWithDiff(Context::Background(), *env.ws,
                                          nullptr, diff, opts));
  EXPECT_THAT(env.checkpoints, IsEmpty());

  // A path the workspace may not hold is left out of what it is switched
  // to and recorded; the rest is switched.
  LayerDiff hostile = diff;
  for (const std::string p :
       {"/acme/web/x/.vn/state.json", "/acme/web/.git/config"}) {
    hostile[p] =
        lazyfs::BaseEntry{p, lazyfs::Kind::kFile, 0100644, 1, H("x"), ""};
  }
  // A removal of a reserved path is dropped from the diff but not recorded, as there is no content
  // to leave out; it is therefore missing from the expected record below.
  hostile["/acme/.vn/x"] = std::nullopt;
  ASSERT_TRUE(SwitchLazyWorkspaceWithDiff(Context::Background(), *env.ws,
                                          nullptr, hostile, opts));
  // Five entries go in and the three reserved ones are dropped, which leaves a and removed.
  EXPECT_EQ(seen.back().diff.size(), 2u);
  EXPECT_FALSE(seen.back().diff.contains("/acme/web/.git/config"));
  std::map<std::string, std::string> recorded;
  for (const auto& r :
       workspace::ReadRefusedPathsIn(env.disk->StateDir() + "/vn"))
    recorded[r.path] = r.code;
  EXPECT_EQ(recorded, (std::map<std::string, std::string>{
                          {"/acme/web/.git/config", "reserved_path"},
                          {"/acme/web/x/.vn/state.json", "reserved_path"}}));
}

// With no snapshot passed or cached, the edits must be fetched from the daemon. That fetch comes
// before the checkpoint, so its failure leaves the checkpoint list empty.
TEST(SwitchTest, WithoutADaemonNothingIsTakenOrSent) {
  MoveEnv env;
  auto st = SwitchLazyWorkspaceWithDiff(Context::Background(), *env.ws, nullptr,
                                        {}, SwitchOptions{});
  ASSERT_FALSE(st);
  EXPECT_EQ(CodeOf(st.error()), "lazy_workspace_not_mounted");
  EXPECT_THAT(env.checkpoints, IsEmpty());
}


TEST(InitChangesetTest, LaysTheTreeOverTheBaseAndNamesTheChangeset) {
  Env env;
  auto server = std::move(*fakeserver::FakeServer::Start());
  auto alice = *server->AddUser("alice");
  env.app->server_addr = server->address();
  env.app->token = alice.token;
  auto disk = env.Workspace({{"/acme/web/a", "A"}, {"/acme/web/gone", "G"}});
  // The resolved edit names its content by hash alone, so the bytes are put in the cache
  // beforehand.
  env.cache->PutBytes("new content");
  std::vector<std::string> asked;
  // Notes the base, stack and changeset it was asked for, then answers with one add and one delete
  // against the base files.
  env.deps.ResolveStackAncestorEdits =
      [&](const Context&, Conn, const UserConfig&, std::string_view base,
          const v1::ChangesetStack& tree,
          std::string_view cs) -> Result<std::vector<v1::FileEdit>> {
    asked.push_back(std::string(base) + " " + tree.id() + " " + std::string(cs));
    std::vector<v1::FileEdit> out(2);
    out[0].set_op("add");
    out[0].set_path("/acme/web/new");
    out[0].set_content_hash(H("new content"));
    out[1].set_op("delete");
    out[1].set_path("/acme/web/gone");
    return out;
  };
  testing::LayerDaemon daemon(env.runtime, disk.get());
  InitChangesetTarget target;
  target.changeset.set_id("cs_0123456789abcdef");
  target.changeset.set_current_patchset_id("ps_1");
  target.changeset.set_stack_id("stk_1");
  target.stack = v1::ChangesetStack();
  target.stack->set_id("stk_1");
  target.stack->add_entries()->set_depth(2);
  ASSERT_TRUE(ApplyInitChangesetToLazyWorkspace(
      WithCwd(env.app, disk->mount_path()), Context::Background(), target,
      env.deps, disk->record()));
  EXPECT_THAT(asked, ElementsAre("c1 stk_1 cs_0123456789abcdef"));
  // The hook returned the add first, but the layer lists gone before new.
  auto edits = *disk->Edits();
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].op + " " + edits[0].path, "delete /acme/web/gone");
  EXPECT_EQ(edits[1].path, "/acme/web/new");
  EXPECT_EQ(edits[1].content_hash, H("new content"));
  State st;
  const std::string vn = disk->StateDir() + "/vn";
  ASSERT_TRUE(workspace::ReadJSONFile(vn + "/state.json", &st));
  EXPECT_EQ(st.current_changeset_id, "cs_0123456789abcdef");
  EXPECT_EQ(st.current_patchset_id, "ps_1");
  EXPECT_EQ(st.active_stack_id, "stk_1");
  // The changeset is laid over the base as local edits, so the base commit does not move.
  EXPECT_EQ(st.base_commit_id, "c1");
  EXPECT_THAT(testutil::ReadAll(vn + "/dependency-tree.json"),
              ::testing::HasSubstr("\"depth\": 2"));
  // The handle drops "cs_" and keeps ten characters. An id without the prefix comes back whole,
  // and so does a bare prefix, rather than as an empty handle.
  EXPECT_EQ(ChangesetHandle("cs_0123456789abcdef"), "0123456789");
  EXPECT_EQ(ChangesetHandle("short"), "short");
  EXPECT_EQ(ChangesetHandle("cs_"), "cs_");
  server->Shutdown();
}

}  // namespace
}  // namespace vn::cmd::mount
