// The sync of a lazy workspace: nothing to do when it is current; the moving
// sync, which plans from the old and target manifests and the layer's edits
// and rebases the layer onto the target; otherwise the general road with the
// lazy driver.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "contracts/model/model.h"
#include "contracts/vornwellcfg/resolver.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::cmd::workspacecmd {

namespace {

using strings::Blank;

// Returned when the state, the config, the lazy handle and the stored base snapshot all give a
// blank commit id, so there is no base to plan from.
Error NoBaseCommitError() {
  return clibase::UserError("invalid_workspace_state",
                            "workspace has no base commit",
                            "Run vn init <slice|account:slice> again.");
}

// Works on the text alone: "/acme/app/a.go" gives "/acme/app", "/a" gives "/", and "a" gives ".",
// which the caller below takes to mean that there is no directory to load.
std::string ParentDir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Loads the directories around edited paths into both manifests before the plan looks those paths
// up. Parents are gathered in a set first, so many edits in one directory cost one LoadDir per
// manifest.
Status preloadLazyManifestEditDirs(const Context& actx,
                                   const lazyfs::Manifest* old_manifest,
                                   const lazyfs::Manifest* new_manifest,
                                   const std::vector<lazyfs::Edit>& raw,
                                   const worktree::FileEdits& edits) {
  std::set<std::string> dirs;
  auto add = [&](std::string_view path) {
    if (path.empty() || path == "/") return;
    std::string dir = ParentDir(path);
    if (dir == ".") return;
    dirs.insert(dir);
  };
  for (const auto& e : raw) add(e.path);
  for (const auto& e : edits) {
    add(e.path());
    // A moved file touches two directories; an empty old_path is dropped by add.
    add(e.old_path());
  }
  for (const lazyfs::Manifest* m : {old_manifest, new_manifest}) {
    if (m == nullptr) continue;
    for (const auto& dir : dirs) {
      Status st = m->LoadDir(actx, dir);
      // A directory may exist in one commit and be absent, or be a file, in the other. Both
      // answers are normal here; other errors end the sync, because planning on a partly loaded
      // manifest could mistake a file for a missing one.
      if (!st && !platform::IsNotExist(st.error()) &&
          st.error().Text().find("not a directory") == std::string::npos)
        return st;
    }
  }
  return Ok();
}

// Gives the manifest of the commit the layer sits on. The LazyBaseManifest road takes no commit
// and so ignores old_base; it fits only while old_base is the handle's own base, which
// runLazyWorkspaceSync checks before it starts the moving sync.
Result<ManifestPtr> OldManifest(const Context& ctx, Conn conn,
                                const UserConfig& user, const Deps& deps,
                                const LazyHandle& lazy,
                                std::string_view old_base) {
  if (lazy.LazyTree) {
    if (!deps.LazyListingAt) return Fail(NotConfigured("lazy listing"));
    return deps.LazyListingAt(ctx, conn, user, lazy, old_base);
  }
  if (!deps.LazyBaseManifest) return Fail(NotConfigured("lazy base manifest"));
  return deps.LazyBaseManifest(lazy);
}

// Filled by position in runLazyWorkspaceSync, so the order of the fields matters. The deps and
// lazy pointers are borrowed and must outlive the call.
struct MovingInputs {
  Context ctx, actx;
  Conn conn;
  const Deps* deps;
  clibase::Options opts;
  UserConfig user;
  Config cfg;
  State state;
  const LazyHandle* lazy;
  std::string old_base, target, strategy;
  bool no_regenerate = false;
};

// Plans first, then moves the layer and updates the changeset, and records the new base last. An
// error before that final commit returns with the old base still recorded in state and config.
Status runLazyMovingSync(clibase::App& app, const MovingInputs& in) {
  const Deps& deps = *in.deps;
  if (!deps.FetchEditsSnapshot || !deps.ReportedEditsFromSnapshot ||
      !deps.LazyListingAt) {
    return Fail(Error("lazy workspace sync callbacks are not configured"));
  }
  VN_TRY(snap, deps.FetchEditsSnapshot(*in.lazy));
  VN_TRY(edits,
         deps.ReportedEditsFromSnapshot(in.ctx, *in.lazy, in.cfg, &snap));
  // Withdraws the cached pointer to snap on every return, including the early ones inside the
  // VN_TRY macros. It is declared after snap and so is destroyed before it, which keeps the cache
  // from pointing at a dead snapshot.
  struct ClearCache {
    const Deps& deps;
    const LazyHandle& lazy;
    bool set = false;
    ~ClearCache() {
      if (set) deps.SetLazyEditsCache(lazy, nullptr);
    }
  } clear{deps, *in.lazy};
  if (deps.SetLazyEditsCache) {
    deps.SetLazyEditsCache(*in.lazy, &snap);
    clear.set = true;
  }
  VN_TRY(old_manifest,
         OldManifest(in.ctx, in.conn, in.user, deps, *in.lazy, in.old_base));
  // Taken from the reported edits, before any planning; it decides below whether a changeset is
  // needed and which paths are checked for overlaps.
  std::vector<std::string> local = ChangedPathsFromEdits(edits.edits);
  v1::RepositoryServiceClient repo(in.conn);
  v1::ChangesetServiceClient changesets(in.conn);
  v1::BlobServiceClient blob(in.conn);
  VN_TRY(active, activeWorkspaceChangeset(in.actx, changesets, in.state));
  VN_TRY(cache, ObjectCacheOf(deps, &app));
  VN_TRY(new_manifest,
         deps.LazyListingAt(in.ctx, in.conn, in.user, *in.lazy, in.target));
  // Must come before BuildLazySyncPlan, whose lookups are given no context and have no way to
  // return a load error.
  if (in.lazy->LazyTree) {
    VN_CHECK_OK(preloadLazyManifestEditDirs(in.actx, old_manifest.get(),
                                            new_manifest.get(), snap.Raw,
                                            edits.edits));
  }
  VN_TRY(lp, BuildLazySyncPlan(in.old_base, in.target, *old_manifest,
                               *new_manifest, in.cfg, edits));
  const v1::SliceRef slice = SliceRefOf(in.cfg);
  PrefetchInputs pin{in.old_base, in.target, &lp.base, &lp.plan, true};
  VN_CHECK_OK(PrefetchSyncPlanBlobs(in.actx, repo, blob, slice, cache.get(),
                                    lp.remote, pin));
  MergeSides sides{&repo,    cache.get(), in.old_base, in.target,
                   &lp.base, &lp.working, &lp.remote};
  // This step and SettleRegenerateTargets both receive the plan by pointer and may change it, so
  // the decisions that depend on its conflicts come after them.
  VN_CHECK_OK(ApplySyncMergeStrategyWithOptions(in.actx, sides, in.strategy,
                                                in.no_regenerate, &lp.plan));
  SyncPlan& plan = lp.plan;
  VN_TRY(keep_local,
         SettleRegenerateTargets(app, deps, in.lazy->Root, in.opts,
                                 !plan.conflicts.empty(), sides, &plan));
  // Conflicts with local edits need a changeset to be recorded on. Stopping here comes before the
  // layer is moved and before a changeset update is sent.
  if (!local.empty() && !active && !plan.conflicts.empty()) {
    return Fail(NeedsChangesetError(plan.conflicts));
  }
  SyncOutput out;
  out.Workspace = WorkspaceLabel(in.cfg);
  out.PreviousBaseCommitID = in.old_base;
  out.NewBaseCommitID = in.target;
  FillPlanOutput(plan, &out);
  out.MergeStrategy = in.strategy;
  if (in.old_base == in.target && plan.updated_paths.empty() &&
      plan.conflicts.empty())
    out.Status = "up_to_date";
  // Set after the up_to_date test, though the two cannot both apply, since that test requires an
  // empty conflict list.
  if (!plan.conflicts.empty()) out.Status = "conflicts";
  BaseSnapshot new_base = manifestSnapshot(*new_manifest);
  State state = in.state;
  bool applied = false;
  // Regenerators run in the workspace root, so the layer has to show the target's files before
  // they start. With conflicts left in the plan they are not run at all.
  if (!plan.regenerate_targets.empty() && plan.conflicts.empty()) {
    VN_CHECK_OK(SyncLazyWorkspace(in.actx, sides, *in.lazy, new_manifest, deps,
                                  plan, false, keep_local));
    applied = true;
    VN_TRY(regen,
           worktree::RunSyncRegenerators(
               in.ctx, in.lazy->Root, plan.regenerate_targets, &plan, in.cfg,
               RegenerateTrust(deps, in.lazy->Root, lp.remote), app.Stderr()));
    out.RegeneratedPaths = regen.regenerated;
    // FillPlanOutput copied these lists before the regenerators got the plan to change, so they
    // are copied again.
    out.MergedPaths = plan.merged_paths;
    out.LocalPaths = plan.local_paths;
  }
  // Three outcomes: a filled record when an active changeset took conflicts, an empty one when the
  // plan has none, and no value when there are conflicts but no active changeset.
  std::optional<ConflictState> record;
  // An active changeset gets a new patchset if the base moves or conflicts must be stored; with
  // the same base and no conflicts it is left as it is.
  if (active && (in.old_base != in.target || !plan.conflicts.empty())) {
    SyncEditInputs ein{"", &new_base, &plan, keep_local};
    VN_TRY(file_edits,
           BuildSyncChangesetEdits(in.actx, sides, blob, slice, ein));
    v1::UpdateChangesetRequest req;
    req.set_changeset_id(state.current_changeset_id);
    req.set_expected_current_patchset_id(state.current_patchset_id);
    req.set_base_commit_id(in.target);
    for (auto& e : file_edits) *req.add_file_edits() = std::move(e);
    for (auto& c : worktree::ConflictsToProto(plan.conflicts))
      *req.add_conflicts() = std::move(c);
    req.set_patchset_kind("sync");
    VN_TRY(ps, changesets.UpdateChangeset(in.actx, req));
    // Kept in the local copy of the state, so that CommitWorkspaceBaseOf stores the new patchset
    // along with the new base.
    state.current_patchset_id = ps->id();
    out.ChangesetID = state.current_changeset_id;
    out.PatchsetID = ps->id();
    out.PatchsetNumber = ps->number();
    record = plan.conflicts.empty() ? ConflictState{}
                                    : ConflictState{in.old_base, in.target,
                                                    state.current_changeset_id,
                                                    ps->id(), plan.conflicts};
  } else if (plan.conflicts.empty()) {
    record = ConflictState{};
  }
  // Without regeneration the layer moves only now, so a failed UpdateChangeset leaves it where it
  // was. The applied flag prevents a second move.
  if (!applied) {
    VN_CHECK_OK(SyncLazyWorkspace(in.actx, sides, *in.lazy, new_manifest, deps,
                                  plan, false, keep_local));
  }
  Config cfg = in.cfg;
  // State and config must both name the target: the check for a current workspace in
  // runLazyWorkspaceSync compares each of them with it.
  state.base_commit_id = in.target;
  cfg.base_commit_id = in.target;
  VN_CHECK_OK(CommitWorkspaceBaseOf(deps, app, cfg, state, new_base, record));
  out.AncestorAgentGuides = worktree::HydrateAncestorAgentGuides(
      in.actx, &repo, in.lazy->Root, in.target, cfg.included_paths);
  // The workspace's own changeset is excluded, since overlapping with itself is no news to the
  // user.
  out.OverlapWarnings = CollectPathOverlapWarningsOf(
      deps, in.ctx, in.conn, in.user, slice, local,
      ExcludeChangesetIDsFromStack(state.current_changeset_id, nullptr));
  return WriteSyncOutput(app, in.old_base, in.target, in.opts, std::move(out));
}

}  // namespace

// Settles the old base and the target, then picks one of three roads: report a current workspace,
// run the moving sync, or hand a base snapshot to the general sync.
Status runLazyWorkspaceSync(clibase::App& app, const Context& ctx,
                            std::string_view strategy, bool no_regenerate,
                            const LazyHandle& lazy, const Deps& deps,
                            const clibase::Options& opts,
                            const UserConfig& user) {
  VN_TRY(cfg, app.ReadWorkspaceConfig());
  VN_TRY(state, ReadWorkspaceState(app));
  std::string old_base;
  std::optional<BaseSnapshot> stored;
  const std::string effective = EffectiveBaseCommit(&lazy);
  // The first id that is not blank wins: state, then config, then the lazy handle. If state has B
  // and config has A, the old base is B.
  for (const std::string* c : std::initializer_list<const std::string*>{
           &state.base_commit_id, &cfg.base_commit_id, &effective}) {
    if (!Blank(*c)) {
      old_base = *c;
      break;
    }
  }
  // Only a non-blank id was assigned above, so empty means that none was found. The snapshot is
  // kept in stored to spare a second read below.
  if (old_base.empty()) {
    VN_TRY(snap, ReadBaseSnapshot(app));
    old_base = snap.commit_id;
    stored = std::move(snap);
  }
  if (Blank(old_base)) return Fail(NoBaseCommitError());
  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  ConnCloser closer{conn};
  Context actx = AuthContextOf(deps, &app, ctx, user);
  v1::RepositoryServiceClient repo(conn);
  v1::GetRefRequest ref;
  ref.set_ref_name(std::string(model::kMainRef));
  VN_TRY(head, repo.GetRef(actx, ref));
  const std::string target = head->commit_id();

  // Equal commits are not enough. If state and target are B but config still says A, the sync must
  // run to bring config to B, and a changed definition or path list also calls for a run.
  const bool current = old_base == target && state.active_stack_id.empty() &&
                       state.base_commit_id == target &&
                       cfg.base_commit_id == target && effective == target &&
                       cfg.definition_hash == lazy.Rec.definition_hash &&
                       cfg.included_paths == lazy.Rec.included_paths;
  if (current) {
    VN_TRY(conflicts, ReadWorkspaceConflictStateOf(deps, app));
    // With a recorded conflict, or without these callbacks, control falls through. The stack is
    // empty and old_base equals effective here, so the moving sync takes over, and it reports
    // missing callbacks as an error.
    if (!conflicts.second && deps.FetchEditsSnapshot &&
        deps.ReportedEditsFromSnapshot) {
      VN_TRY(snap, deps.FetchEditsSnapshot(lazy));
      VN_TRY(edits, deps.ReportedEditsFromSnapshot(ctx, lazy, cfg, &snap));
      std::vector<std::string> paths = ChangedPathsFromEdits(edits.edits);
      SyncOutput out;
      out.Status = "up_to_date";
      out.Workspace = WorkspaceLabel(cfg);
      out.PreviousBaseCommitID = old_base;
      out.NewBaseCommitID = target;
      out.LocalPaths = paths;
      out.MergeStrategy = std::string(strategy);
      out.OverlapWarnings = CollectPathOverlapWarningsOf(
          deps, ctx, conn, user, SliceRefOf(cfg), paths,
          ExcludeChangesetIDsFromStack(state.current_changeset_id, nullptr));
      return WriteSyncOutput(app, old_base, target, opts, std::move(out));
    }
  }
  // The reported edits belong to the layer's own base, so planning from them needs old_base to be
  // that base. An active stack goes to the general sync instead.
  if (state.active_stack_id.empty() && old_base == effective) {
    MovingInputs mi{ctx,          actx,     conn,   &deps,
                    opts,         user,     cfg,    state,
                    &lazy,        old_base, target, std::string(strategy),
                    no_regenerate};
    return runLazyMovingSync(app, mi);
  }
  BaseSnapshot base;
  // A stored snapshot means the handle's base was blank, so the moving sync above was not taken.
  if (stored) {
    base = std::move(*stored);
  } else if (old_base == effective) {
    // Reached only with an active stack, as the moving sync has already taken the other case of
    // equal bases.
    ManifestPtr m;
    if (lazy.LazyTree) {
      if (!deps.LazyListingAt) return Fail(NotConfigured("lazy listing"));
      VN_TRY(got, deps.LazyListingAt(ctx, conn, user, lazy, old_base));
      m = got;
    } else {
      if (!deps.LazyBaseManifest)
        return Fail(NotConfigured("lazy base manifest"));
      VN_TRY(got, deps.LazyBaseManifest(lazy));
      m = got;
    }
    base = manifestSnapshot(*m);
  } else {
    // Here the layer sits on another commit than old_base, so its manifest cannot describe the old
    // base and the snapshot on disk is used.
    VN_TRY(snap, ReadBaseSnapshot(app));
    base = std::move(snap);
  }
  std::unique_ptr<SyncDriver> driver = NewLazySyncDriver(app, deps, lazy);
  SyncRunInputs in{ctx,           actx,     conn,   &deps,
                   opts,          user,     cfg,    state,
                   base,          old_base, target, std::string(strategy),
                   no_regenerate, lazy.Root};
  return runWorkspaceSyncWithDriver(app, std::move(in), *driver);
}

// Builds base, working and remote views of just the paths that can matter, then plans on those. A
// file that is the same in both manifests and has no edit is left out, so the plan grows with the
// changes, not with the tree.
Result<LazySyncPlan> BuildLazySyncPlan(std::string_view old_base,
                                       std::string_view target,
                                       const lazyfs::Manifest& old_manifest,
                                       const lazyfs::Manifest& new_manifest,
                                       const Config& cfg,
                                       const worktree::Edits& edits) {
  // Holds pointers into edits.edits, which must stay unchanged meanwhile; if a path occurs twice,
  // the later edit wins.
  std::map<std::string, const v1::FileEdit*> by_path;
  for (const auto& e : edits.edits) by_path[e.path()] = &e;
  auto is_file = [](const std::optional<lazyfs::BaseEntry>& e) {
    return e && e->kind != lazyfs::Kind::kDir && e->kind != lazyfs::Kind::kNone;
  };
  std::set<std::string> candidates;
  // Finds files removed, changed or edited. Modes are normalized on both sides, so two spellings
  // of one mode do not count as a change.
  old_manifest.Files([&](const lazyfs::BaseEntry& e) {
    auto n = new_manifest.Lookup(e.path);
    if (!is_file(n) || n->content_hash != e.content_hash ||
        worktree::NormalizeMode(n->mode) != worktree::NormalizeMode(e.mode) ||
        by_path.contains(e.path))
      candidates.insert(e.path);
  });
  // Adds files that are new in the target, including a path that was a directory before.
  new_manifest.Files([&](const lazyfs::BaseEntry& e) {
    auto o = old_manifest.Lookup(e.path);
    if (!is_file(o)) candidates.insert(e.path);
  });
  // Covers edits on paths that neither manifest lists, such as a file created locally.
  for (const auto& [p, _] : by_path) candidates.insert(p);

  LazySyncPlan out;
  out.base.commit_id = std::string(old_base);
  for (const std::string& path : candidates) {
    auto o = old_manifest.Lookup(path);
    if (is_file(o)) {
      out.base.files[path] = {path, path.substr(path.starts_with("/") ? 1 : 0),
                              o->content_hash, o->mode, o->size};
    }
    auto n = new_manifest.Lookup(path);
    if (is_file(n)) {
      VN_TRY(rel, worktree::RelPath(path, cfg));
      worktree::RemoteFile r;
      r.path = path;
      r.rel_path = rel;
      r.content_hash = n->content_hash;
      r.mode = worktree::NormalizeMode(n->mode);
      r.size = n->size;
      out.remote[path] = std::move(r);
    }
    // An edited path takes its content from the edits, and a deleted one gets no working entry. A
    // path without an edit counts as equal to its base, so a file found only in the target ends up
    // in remote alone.
    if (auto e = by_path.find(path); e != by_path.end()) {
      if (e->second->op() != "delete") {
        if (auto w = edits.files.find(path); w != edits.files.end())
          out.working.insert_or_assign(path, w->second);
      }
    } else if (auto b = out.base.files.find(path); b != out.base.files.end()) {
      worktree::WorkingFile w = worktree::WorkingFileOf(b->second);
      w.path = path;
      out.working.insert_or_assign(path, w);
    }
  }
  out.plan = BuildSyncPlan(old_base, target, out.base, out.working, out.remote);
  // The merge step reads out.remote, which lacks a merge config that the target left unchanged.
  // Adding configs after BuildSyncPlan makes them available without their being planned as
  // updates.
  for (const auto& c : out.plan.conflicts) {
    for (const std::string& p :
         vornwellcfg::ConfigPaths("", c.path, ".vornwell/merge.yaml")) {
      if (out.remote.contains(p)) continue;
      auto e = new_manifest.Lookup(p);
      if (!e || e->kind != lazyfs::Kind::kFile) continue;
      auto rel = worktree::RelPath(p, cfg);
      // A config path that RelPath rejects is skipped, whereas the same failure for a candidate
      // above ends the planning.
      if (!rel) continue;
      worktree::RemoteFile r;
      r.path = p;
      r.rel_path = *rel;
      r.content_hash = e->content_hash;
      r.mode = worktree::NormalizeMode(e->mode);
      r.size = e->size;
      out.remote[p] = std::move(r);
    }
  }
  return out;
}

}  // namespace vn::cmd::workspacecmd
