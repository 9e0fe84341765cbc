// The road of one sync once the command has found the workspace, its old
// base, the target commit and the driver: working and remote files, the plan
// and its strategy, the refusal that protects uncommitted edits, the sync
// patchset or the tree update, the writes into the workspace, the new base in
// .vn, the inherited agent guides and the overlap warnings. A journal in .vn
// names what the run is about to change before its first effect (a tree
// update: before its first write into the checkout) and is removed once the
// new base is committed, so that the next sync can finish a run that was cut
// short (see sync_journal.cc). The steps over a dependency tree stand in
// sync_run_tree.cc.
#include "cli/internal/cmd/workspace/sync_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/changeset/submit.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/workspace/base_snapshot_patch.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/guides.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/tree_answer.h"
#include "core/base/discard.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/env.h"

namespace vn::cmd::workspacecmd {

namespace {

std::string JoinComma(const std::vector<std::string>& v) {
  return strings::Join(v, ", ");
}

}  // namespace

Error NeedsChangesetError(const std::vector<WorkspaceConflict>& conflicts) {
  std::vector<std::string> paths = worktree::ConflictPaths(conflicts);
  return clibase::UserError(
      "sync_needs_changeset",
      fmt::format("the latest commit conflicts with {} of your uncommitted "
                  "edits ({}); nothing was changed",
                  paths.size(), JoinComma(paths)),
      "Run vn create --message <title> first, then run vn sync again: the "
      "conflicts are then recorded on the changeset.");
}

void FillPlanOutput(const SyncPlan& plan, SyncOutput* out) {
  out->UpdatedPaths = plan.updated_paths;
  out->LocalPaths = plan.local_paths;
  out->MergedPaths = plan.merged_paths;
  out->StructuralPaths = plan.structural_paths;
  out->StructuralBound = plan.structural_bound;
  out->ConflictPaths = worktree::ConflictPaths(plan.conflicts);
  out->ConflictCount = static_cast<int64_t>(out->ConflictPaths.size());
  out->Conflicts = plan.conflicts;
  out->RecheckPaths = plan.recheck_paths;
  out->RecheckChecks = plan.recheck_checks;
}

v1::SliceRef SliceRefOf(const Config& cfg) {
  v1::SliceRef ref;
  ref.set_account(cfg.account);
  ref.set_slice(cfg.slice);
  return ref;
}

std::string WorkspaceLabel(const Config& cfg) {
  return cfg.account + ":" + cfg.slice;
}

// The listing of the target depends on nothing before it, and on a large
// slice it takes as long as the scan: a checkout lists on a thread of its own
// beside the scan. (A lazy workspace's listing goes through the same mount
// connection as its working files, and keeps its turn.)
void SyncRun::StartTargetListing() {
  auto [list_ctx, cancel] = Context::WithCancel(actx);
  cancel_list = cancel;
  if (!driver.IsLazy()) {
    // A tree's sync may take another base for the plan (a landed tree's),
    // and its update reads every file of the target: it lists them all.
    worktree::RemoteFileFilter keep;
    if (state.active_stack_id.empty()) {
      remote_filtered = true;
      std::set<std::string> refused = ::vn::workspace::RefusedPathSet(in.root);
      if (base_index != nullptr) {
        filtered_on_index = true;
        seen_index.assign(base_index->size(), 0);
        keep = SyncListingFilterOnIndex(base_index, std::move(refused),
                                        &seen_index);
      } else {
        keep = SyncListingFilter(&base.files, std::move(refused), &seen);
      }
    }
    lister = std::jthread([this, list_ctx = list_ctx, list_cfg = cfg,
                           keep = std::move(keep)] {
      listed = keep ? driver.RemoteFilesKept(ctx, list_ctx, in.conn, in.user,
                                             repo, list_cfg, in.target, keep)
                    : driver.RemoteFiles(ctx, list_ctx, in.conn, in.user, repo,
                                         list_cfg, in.target);
    });
  }
}

// The working files and the local changes against the base. A checkout
// whose files are exactly the base's has none, and its working files are
// taken from the base for the paths the plan changes (see
// PlanAgainstTarget); a dependency tree's update needs every scanned file
// (see TakeDependencyTree), so a tree's sync asks for them all.
Status SyncRun::ScanWorkingFiles() {
  if (state.active_stack_id.empty()) {
    VN_TRY(scan, driver.WorkingFilesUnlessBase(ctx, in.conn, in.user, cfg, base,
                                               BaseFiles(), &working_is_base));
    working = std::move(scan);
  } else {
    TakeBaseMap();
    VN_TRY(scan, driver.WorkingFiles(ctx, in.conn, in.user, cfg, base));
    working = std::move(scan);
  }
  if (!working_is_base) {
    TakeBaseMap();
    backup = worktree::ChangedPathsFromSnapshot(base.files, working);
  }
  warn_paths = backup;
  return Ok();
}

// The changeset that takes a sync patchset (none with a tree).
Status SyncRun::FindSyncChangeset() {
  if (tree) return Ok();
  VN_TRY(a, activeWorkspaceChangeset(actx, changesets, state));
  active = std::move(a);
  return Ok();
}

// The cache, the remote files, the plan, the prefetch of its blobs and the
// merge strategy.
Status SyncRun::PlanAgainstTarget() {
  VN_TRY(c, ObjectCacheOf(deps, &app));
  cache = std::move(c);
  if (lister.joinable()) lister.join();
  if (!listed) {
    listed =
        driver.RemoteFiles(ctx, actx, in.conn, in.user, repo, cfg, in.target);
  }
  VN_TRY(listing, std::move(*listed));
  remote = std::move(listing);
  if (filtered_on_index) {
    removed = RemovedFromIndex(*base_read->Index(), remote, seen_index);
    seen_index = {};
    // The map was built since: the index has served.
    if (base_index == nullptr) base_read->Drop();
  } else if (remote_filtered) {
    removed = RemovedFromBase(base.files, remote, std::move(seen));
  }
  if (!remote_filtered) TakeBaseMap();
  const std::vector<std::string>* gone = remote_filtered ? &removed : nullptr;
  if (working_is_base) {
    plan =
        base_index != nullptr
            ? BuildSyncPlanOnBaseFiles(in.old_base, in.target, BaseFiles(),
                                       remote, removed)
            : BuildSyncPlanOnBase(in.old_base, in.target, base, remote, gone);
    // The scan counts the refused paths as the base's files; so do these.
    working = BaseWorkingFilesOf(
        BaseFiles(), plan,
        driver.IsLazy() ? std::set<std::string>{}
                        : ::vn::workspace::RefusedPathSet(in.root));
  } else {
    plan = BuildSyncPlan(in.old_base, in.target, base, working, remote, gone);
  }
  PrefetchInputs pin{in.old_base, in.target,       &base,
                     &plan,       driver.IsLazy(), &landed_paths};
  VN_CHECK_OK(
      PrefetchSyncPlanBlobs(actx, repo, blob, slice, cache.get(), remote, pin));
  sides = MergeSides{&repo, cache.get(), in.old_base, in.target,
                     &base, &working,    &remote};
  VN_CHECK_OK(ApplySyncMergeStrategyWithOptions(actx, *sides, in.strategy,
                                                in.no_regenerate, &plan));
  // A regenerate command that will not run (conflicts elsewhere, an active
  // tree, or a merge.yaml the user has not trusted) must not have its remote
  // side written over the local file: the target stays a conflict instead.
  VN_TRY(keep, SettleRegenerateTargets(
                   app, deps, in.root, in.opts,
                   !plan.conflicts.empty() || tree.has_value(), *sides, &plan));
  keep_local = std::move(keep);
  return Ok();
}

// The output's plan and status, and what the sync is due to do.
void SyncRun::DescribePlan() {
  out.Workspace = WorkspaceLabel(cfg);
  out.PreviousBaseCommitID = in.old_base;
  out.NewBaseCommitID = in.target;
  FillPlanOutput(plan, &out);
  out.MergeStrategy = in.strategy;
  if (in.old_base == in.target && plan.updated_paths.empty() &&
      plan.conflicts.empty()) {
    out.Status = "up_to_date";
  }
  if (!plan.conflicts.empty()) out.Status = "conflicts";

  patchset_due = active.has_value() &&
                 (in.old_base != in.target || !plan.conflicts.empty());
  backup_due = !active && !backup.empty();
  regenerate =
      !plan.regenerate_targets.empty() && plan.conflicts.empty() && !tree;
  if (!patchset_due && plan.conflicts.empty()) record = ConflictState{};
  // The record of the landed tree is done with; the conflicts over the
  // edits it left behind belong to no changeset, and are recorded so.
  if (landed && plan.conflicts.empty()) record = ConflictState{};
  if (landed && !plan.conflicts.empty())
    record = ConflictState{in.old_base, in.target, "", "", plan.conflicts};
}

// The journal of the writes of a sync without a tree, kept from the first
// effect on; a tree update keeps one from just before its first write into
// the checkout (see RestackDependencyTree).
Status SyncRun::StartJournal() {
  journaled = !tree && !driver.IsLazy();
  if (!journaled) return Ok();
  journal.old_base = in.old_base;
  journal.target = in.target;
  journal.no_regenerate = in.no_regenerate;
  if (regenerate) journal.regenerate = plan.regenerate_targets;
  journal.patchset_due = patchset_due;
  if (patchset_due) {
    journal.changeset_id = state.current_changeset_id;
    journal.expected_patchset_id = state.current_patchset_id;
  }
  journal.conflicts = plan.conflicts;
  journal.backup = backup_due ? backup : std::vector<std::string>{};
  VN_TRY(writes, PlannedSyncWrites(actx, *sides, in.root, plan, keep_local));
  journal.writes = std::move(writes);
  return Ok();
}

Status SyncRun::WriteJournal() {
  if (!journaled) return Ok();
  journal.state = state;
  journal.conflict_record_set = record.has_value();
  if (record) journal.conflict_record = *record;
  journal.output = out;
  return WriteSyncJournal(in.root, journal);
}

// The sync patchset on the active changeset.
Status SyncRun::CreateSyncPatchset() {
  SyncEditInputs ein{driver.IsLazy() ? "" : in.root, &NewBase(), &plan,
                     keep_local};
  VN_TRY(edits, BuildSyncChangesetEdits(actx, *sides, blob, slice, ein));
  if (journaled) {
    journal.edits = edits;
    journal.edits_known = true;
    VN_CHECK_OK(WriteJournal());
  }
  v1::UpdateChangesetRequest req;
  req.set_changeset_id(state.current_changeset_id);
  req.set_expected_current_patchset_id(state.current_patchset_id);
  req.set_base_commit_id(in.target);
  for (auto& e : edits) *req.add_file_edits() = std::move(e);
  for (auto& c : worktree::ConflictsToProto(plan.conflicts))
    *req.add_conflicts() = std::move(c);
  req.set_patchset_kind("sync");
  VN_TRY(ps, changesets.UpdateChangeset(actx, req));
  state.current_patchset_id = ps->id();
  out.ChangesetID = state.current_changeset_id;
  out.PatchsetID = ps->id();
  out.PatchsetNumber = ps->number();
  if (!plan.conflicts.empty()) {
    record = ConflictState{in.old_base, in.target, state.current_changeset_id,
                           ps->id(), plan.conflicts};
  } else {
    record = ConflictState{};
  }
  return SyncFaultAfter(app, "sync_patchset");
}

// The plan into the workspace, after the backup of uncommitted edits.
Status SyncRun::ApplyPlan(bool skip) {
  if (backup_due) {
    VN_TRY(dir, driver.BackupUncommitted(backup));
    out.BackupDir = dir;
  }
  std::set<std::string> refused;
  if (!driver.IsLazy()) {
    // A path left out before that the target drops changes nothing here.
    for (auto& r : ::vn::workspace::ReadRefusedPaths(in.root))
      if (!remote.contains(r.path)) refused.insert(std::move(r.path));
  }
  // The test-only point between the scan and the writes, where a test saves
  // a file the sync is about to replace.
  VN_CHECK_OK(SyncFaultAfter(app, "sync_planned"));
  // A landed tree's edits are taken from the new base wholesale only when
  // the checkout holds nothing beyond them.
  VN_CHECK_OK(driver.ApplySyncPlan(
      ctx, actx, repo, cache.get(), cfg, in.old_base, in.target, base, working,
      remote, plan, skip, landed && backup.empty(), keep_local));
  // A path left out was not updated; the output lists it apart.
  out.RefusedPaths = driver.Refused();
  for (const auto& r : out.RefusedPaths) refused.insert(r.path);
  std::erase_if(out.UpdatedPaths,
                [&](const std::string& p) { return refused.contains(p); });
  TakeSavedDuringSync(driver.Saved());
  return SyncFaultAfter(app, "checkout");
}

// The files saved while the sync wrote: conflicts of this sync like those
// of its plan, in the output and in the conflict record it commits.
void SyncRun::TakeSavedDuringSync(SavedDuringSync saved) {
  if (saved.conflicts.empty()) return;
  if (!saved.backup_dir.empty()) out.BackupDir = saved.backup_dir;
  AddLateConflicts(saved.conflicts,
                   {in.old_base, in.target,
                    active ? std::string_view(state.current_changeset_id) : "",
                    active ? std::string_view(state.current_patchset_id) : ""},
                   &out, &record);
}

// The plan into the workspace and then the regenerate commands.
Status SyncRun::RunRegenerators() {
  VN_CHECK_OK(WriteJournal());
  VN_CHECK_OK(ApplyPlan(false));
  worktree::Host host = WorktreeHostOf(deps, &app);
  VN_TRY(regen, worktree::RunSyncRegenerators(
                    ctx, in.root, plan.regenerate_targets, &plan, cfg,
                    RegenerateTrust(deps, in.root, remote), app.Stderr()));
  out.RegeneratedPaths = regen.regenerated;
  out.MergedPaths = plan.merged_paths;
  out.LocalPaths = plan.local_paths;
  journal.regenerated = true;
  journal.checkout_written = true;
  VN_CHECK_OK(WriteJournal());
  return SyncFaultAfter(app, "regenerate");
}

// The new base into .vn. The scan, the listing and the old base have served
// their purpose: each holds every file of the slice, so they are freed on a
// thread of their own while the commit goes on. A new base not built yet is
// the old one patched with the listing, rather than a second map of every
// file.
Status SyncRun::CommitNewBase() {
  DiscardInBackground(std::move(working));
  DiscardInBackground(std::move(scanned));
  state.base_commit_id = in.target;
  cfg.base_commit_id = in.target;
  if (base_index != nullptr && !new_base_built) return CommitPatchedBase();
  if (!new_base_built) {
    new_base_built =
        PatchedNewBase(in.target, std::move(base), std::move(remote),
                       remote_filtered ? &removed : nullptr);
  } else {
    DiscardInBackground(std::move(base));
  }
  DiscardInBackground(std::move(remote));
  if (journaled) {
    journal.checkout_written = true;
    VN_CHECK_OK(WriteJournal());
  }
  VN_CHECK_OK(
      CommitWorkspaceBaseOf(deps, app, cfg, state, *new_base_built, record));
  if (journaled) VN_CHECK_OK(RemoveSyncJournal(in.root));
  return Ok();
}

// The new base of a sync planned on the base's index: the old base's file
// written anew with the listing's changed files put in and the removed paths
// left out, through the store the workspace's commits go through, as the
// map's commit writes it, and without building that map.
Status SyncRun::CommitPatchedBase() {
  ::vn::workspace::BaseSnapshotPatch patch;
  for (const std::string& path : removed) patch.Remove(path);
  for (auto& [path, f] : remote) {
    patch.Put(BaseSnapshotFile{std::move(f.path), std::move(f.rel_path),
                               std::move(f.content_hash), f.mode, f.size});
  }
  DiscardInBackground(std::move(remote));
  if (journaled) {
    journal.checkout_written = true;
    VN_CHECK_OK(WriteJournal());
  }
  const ::vn::workspace::BaseFilesRef files = BaseFiles();
  VN_CHECK_OK(app.Workspace().CommitWorkspaceBaseWith(
      cfg, state, in.target,
      [&](const std::string& root, std::string_view commit) {
        return ::vn::workspace::WritePatchedBaseSnapshot(root, commit, files,
                                                         patch);
      },
      record));
  if (journaled) VN_CHECK_OK(RemoveSyncJournal(in.root));
  return Ok();
}

// The inherited agent guides, the overlap warnings and the output.
Status SyncRun::WriteOutput() {
  out.AncestorAgentGuides = worktree::HydrateAncestorAgentGuides(
      actx, &repo, in.root, in.target, cfg.included_paths);
  out.OverlapWarnings = CollectPathOverlapWarningsOf(
      deps, ctx, in.conn, in.user, slice, warn_paths,
      ExcludeChangesetIDsFromStack(state.current_changeset_id, tree_ptr));
  out.NoChangeset = strings::Trim(state.current_changeset_id).empty();
  return WriteSyncOutput(app, in.old_base, in.target, in.opts, std::move(out));
}

Status SyncRun::Run() {
  StartTargetListing();
  VN_CHECK_OK(ScanWorkingFiles());
  VN_CHECK_OK(TakeDependencyTree());
  tree_ptr = tree ? &*tree : nullptr;
  VN_CHECK_OK(FindSyncChangeset());
  VN_CHECK_OK(PlanAgainstTarget());
  // Conflicts over edits no changeset holds stop the sync, except those of
  // edits a landed tree left behind: the changeset to record them on is
  // gone, so they are merged into the checkout, backed up first, and a new
  // changeset takes them once resolved.
  if (!active && !backup.empty() && !plan.conflicts.empty() && !landed) {
    return Fail(NeedsChangesetError(plan.conflicts));
  }
  DescribePlan();
  VN_CHECK_OK(StartJournal());
  if (regenerate) VN_CHECK_OK(RunRegenerators());
  if (patchset_due) VN_CHECK_OK(CreateSyncPatchset());
  const NextOpenChangeset next =
      NextOpenStackChangesetForSync(tree_ptr, state.current_changeset_id);
  const bool tree_moves = tree && plan.conflicts.empty() &&
                          (in.old_base != in.target || next.restack ||
                           HoldsAnOlderPatchset(*tree, state));
  if (tree_moves) VN_CHECK_OK(RestackDependencyTree(next));
  if (!regenerate && !tree_moves) {
    if (!patchset_due) VN_CHECK_OK(WriteJournal());
    VN_CHECK_OK(ApplyPlan(tree.has_value()));
  }
  VN_CHECK_OK(CommitNewBase());
  return WriteOutput();
}

Status runWorkspaceSyncWithDriver(clibase::App& app, SyncRunInputs in,
                                  SyncDriver& driver) {
  return SyncRun(app, std::move(in), driver).Run();
}

}  // namespace vn::cmd::workspacecmd
