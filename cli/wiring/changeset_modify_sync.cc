// The preparation of `vn modify --sync`: the three-way sync of `vn sync`
// (merge strategy "line") from the workspace's base to the new base, computed
// without touching the workspace, as the file edits of one patchset on the
// new base and the conflicts it leaves; and the step that afterwards writes
// the synced files and commits the new base to .vn.
#include <memory>
#include <set>
#include <utility>

#include "cli/dial.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/edits.h"
#include "cli/wiring/changeset_deps.h"
#include "cli/wiring/workspace_deps.h"
#include "platform/fs.h"
#include "rpc/channel.h"

namespace vn::cli {

namespace {

namespace ws = cmd::workspacecmd;
namespace v1 = ::vornwell::core::v1;

// Everything one preparation computed, kept for its commit step.
struct PreparedSync {
  std::shared_ptr<clibase::App> app;
  ws::Deps deps;
  ws::Conn conn;
  workspace::UserConfig user;
  std::unique_ptr<ws::SyncDriver> driver;
  std::shared_ptr<cache::ObjectCache> cache;
  std::string old_base, new_base;
  workspace::BaseSnapshot base, next;
  worktree::WorkingFiles working;
  worktree::RemoteFiles remote;
  worktree::SyncPlan plan;
  std::set<std::string> keep_local;
  // The checkout's root (empty in a lazy workspace, which keeps no
  // journal), its binding and the patchset's edits, for the journal.
  std::string root;
  workspace::Config cfg;
  std::vector<v1::FileEdit> edits;
};

}  // namespace

Result<cmd::changeset::ModifySyncPrepared> PrepareModifySync(
    const CommandEnv& env, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const workspace::UserConfig& user, const workspace::Config& cfg_in,
    const workspace::State& state_in, std::string_view old_base,
    std::string_view new_base, const std::vector<std::string>& exclude,
    const std::vector<v1::FileEdit>& ancestor_edits) {
  const std::shared_ptr<clibase::App>& app = env.app;
  const RunPtr& run = env.run;
  auto p = std::make_shared<PreparedSync>();
  p->app = app;
  p->user = user;
  p->old_base = std::string(old_base);
  p->new_base = std::string(new_base);
  p->conn = std::dynamic_pointer_cast<rpc::Channel>(conn);
  if (p->conn == nullptr) return Fail("modify sync needs a server channel");

  VN_TRY(root, run->store().WorkspaceRoot());
  if (platform::Lstat(workspace::SyncJournalPathOf(root))) {
    cmd::changeset::ModifySyncPrepared unfinished;
    unfinished.Unfinished = true;
    return unfinished;
  }
  p->deps = WorkspaceDeps(env);
  VN_TRY(lazy, ws::CurrentLazyWorkspaceOf(p->deps));
  workspace::Config cfg = cfg_in;
  if (lazy) {
    if (ws::EffectiveBaseCommit(&*lazy) == old_base) {
      ws::ManifestPtr manifest = lazy->Manifest;
      if (manifest == nullptr) {
        if (!p->deps.LazyBaseManifest)
          return Fail(ws::NotConfigured("lazy base manifest"));
        VN_TRY(m, p->deps.LazyBaseManifest(*lazy));
        manifest = std::move(m);
      }
      p->base = ws::manifestSnapshot(*manifest);
    } else {
      VN_TRY(snap, run->store().ReadBaseSnapshot());
      p->base = std::move(snap);
    }
    p->driver = ws::NewLazySyncDriver(*app, p->deps, *lazy);
    root.clear();  // the lazy driver writes through the mount layer
  } else {
    // A checkout is synced from what .vn holds now.
    VN_TRY(meta, run->store().OpenWorkspaceMetadataStore());
    cfg = meta.Config;
    p->base = std::move(meta.Snapshot);
    VN_TRY(driver, ws::NewSyncDriver(*app, root, p->deps));
    p->driver = std::move(driver);
  }
  (void)state_in;

  Context actx = AuthContext(ctx, user);
  VN_TRY(working, p->driver->WorkingFiles(ctx, p->conn, user, cfg, p->base));
  p->working = std::move(working);
  if (!ancestor_edits.empty()) {
    workspace::BaseSnapshot carried = p->base;
    VN_CHECK_OK(
        worktree::ApplyFileEditsToSnapshot(&carried, ancestor_edits, cfg));
    p->base = std::move(carried);
  }
  VN_TRY(cache, ws::ObjectCacheOf(p->deps, app.get()));
  p->cache = std::move(cache);
  v1::RepositoryServiceClient repo(p->conn);
  v1::BlobServiceClient blob(p->conn);
  VN_TRY(remote,
         p->driver->RemoteFiles(ctx, actx, p->conn, user, repo, cfg, new_base));
  p->remote = std::move(remote);
  p->plan =
      ws::BuildSyncPlan(old_base, new_base, p->base, p->working, p->remote);
  v1::SliceRef slice;
  slice.set_account(cfg.account);
  slice.set_slice(cfg.slice);
  ws::PrefetchInputs pin{p->old_base, p->new_base, &p->base, &p->plan,
                         p->driver->IsLazy()};
  VN_CHECK_OK(ws::PrefetchSyncPlanBlobs(actx, repo, blob, slice, p->cache.get(),
                                        p->remote, pin));
  ws::MergeSides sides{&repo,    p->cache.get(), p->old_base, p->new_base,
                       &p->base, &p->working,    &p->remote};
  VN_CHECK_OK(ws::ApplySyncMergeStrategyWithOptions(actx, sides, "line", false,
                                                    &p->plan));
  // No regenerate command runs here: its target stays a conflict with the
  // local file kept, so the patchset and the workspace hold the same content.
  const std::vector<worktree::SyncRegenerateTarget> targets =
      p->plan.regenerate_targets;
  p->keep_local = ws::DemoteRegenerateTargets(&p->plan, targets, sides);

  p->next.commit_id = p->new_base;
  for (const auto& [path, f] : p->remote) {
    p->next.files[path] = {f.path, f.rel_path, f.content_hash, f.mode, f.size};
  }
  ws::SyncEditInputs ein{root, &p->next, &p->plan, p->keep_local};
  VN_TRY(edits, ws::BuildSyncChangesetEdits(actx, sides, blob, slice, ein));
  if (!exclude.empty())
    edits = worktree::FilterExcludedEdits(std::move(edits), exclude, cfg);

  cmd::changeset::ModifySyncPrepared out;
  out.Edits = std::move(edits);
  out.Conflicts = p->plan.conflicts;
  p->root = root;
  p->cfg = cfg;
  p->edits = out.Edits;
  out.Journal = [p](const Context& c, const workspace::State& state,
                    std::string_view patchset_id, int64_t number) -> Status {
    if (p->root.empty()) return Ok();
    Context actx = AuthContext(c, p->user);
    v1::RepositoryServiceClient repo(p->conn);
    ws::MergeSides sides{&repo,    p->cache.get(), p->old_base, p->new_base,
                         &p->base, &p->working,    &p->remote};
    ws::ModifySyncJournalInputs in;
    in.sides = &sides;
    in.root = p->root;
    in.plan = &p->plan;
    in.keep_local = &p->keep_local;
    in.cfg = p->cfg;
    in.state = state;
    in.edits = p->edits;
    in.patchset_id = std::string(patchset_id);
    in.patchset_number = number;
    return ws::WriteModifySyncJournal(actx, in);
  };
  out.Discard = [p]() -> Status {
    if (p->root.empty()) return Ok();
    return ws::RemoveSyncJournal(p->root);
  };
  out.Commit = [p](const Context& c, const workspace::Config& cfg,
                   const workspace::State& state, std::string_view patchset_id,
                   const std::vector<workspace::Conflict>& planned)
      -> Result<std::vector<workspace::Conflict>> {
    Context actx = AuthContext(c, p->user);
    v1::RepositoryServiceClient repo(p->conn);
    VN_CHECK_OK(p->driver->ApplySyncPlan(
        c, actx, repo, p->cache.get(), cfg, p->old_base, p->new_base, p->base,
        p->working, p->remote, p->plan, false, false, p->keep_local));
    // A file saved while the checkout was written was kept and marked, as
    // vn sync keeps it: its conflict stands in place of any the plan had.
    std::vector<workspace::Conflict> conflicts = planned;
    for (workspace::Conflict& late : p->driver->Saved().conflicts) {
      std::erase_if(conflicts, [&](const workspace::Conflict& c) {
        return c.path == late.path;
      });
      conflicts.push_back(std::move(late));
    }
    workspace::ConflictState record;
    if (!conflicts.empty()) {
      record = workspace::ConflictState{p->old_base, p->new_base,
                                        state.current_changeset_id,
                                        std::string(patchset_id), conflicts};
    }
    workspace::Config c2 = cfg;
    workspace::State s2 = state;
    c2.base_commit_id = p->new_base;
    s2.base_commit_id = p->new_base;
    VN_CHECK_OK(
        ws::CommitWorkspaceBaseOf(p->deps, *p->app, c2, s2, p->next, record));
    if (!p->root.empty()) VN_CHECK_OK(ws::RemoveSyncJournal(p->root));
    return conflicts;
  };
  return out;
}

}  // namespace vn::cli
