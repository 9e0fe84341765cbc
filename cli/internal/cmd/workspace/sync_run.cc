// The road of one sync once the command has found the workspace, its old
// base, the target commit and the driver: working and remote files, the plan
// and its strategy, the refusal that protects uncommitted edits, the sync
// patchset or the tree update, the writes into the workspace, the new base in
// .vn, the inherited agent guides and the overlap warnings. A journal in .vn
// names what the run is about to change before its first effect (a tree
// update: before its first write into the checkout) and is removed once the
// new base is committed, so that the next sync can finish a run that was cut
// short (see sync_journal.cc).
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

namespace {

// One sync from the scan to the output: what the steps share, each step a
// member that says what it does. Run calls them in their order; a step that
// fails ends the sync.
struct SyncRun {
  SyncRun(clibase::App& app, SyncRunInputs inputs, SyncDriver& driver)
      : app(app),
        in(std::move(inputs)),
        driver(driver),
        deps(*in.deps),
        ctx(in.ctx),
        actx(in.actx),
        repo(in.conn),
        changesets(in.conn),
        stacks(in.conn),
        blob(in.conn),
        slice(SliceRefOf(in.cfg)),
        state(in.state),
        cfg(in.cfg),
        base(std::move(in.base)),
        base_read(std::move(in.base_read)),
        base_index(base_read ? base_read->Index() : nullptr) {
    // An index with no map yet: base holds the commit id alone.
    if (base_read && base_index == nullptr) {
      base = base_read->Take();
      base_read.reset();
    }
  }
  SyncRun(const SyncRun&) = delete;
  SyncRun& operator=(const SyncRun&) = delete;
  // The listing is cancelled and waited for on every early return.
  ~SyncRun() {
    if (cancel_list) cancel_list();
    if (lister.joinable()) lister.join();
  }

  Status Run();

  void StartTargetListing();
  Status ScanWorkingFiles();
  Status TakeDependencyTree();
  void TakeLandedTree(BaseSnapshot pre);
  Status FindSyncChangeset();
  Status PlanAgainstTarget();
  void DescribePlan();
  Status StartJournal();
  Status WriteJournal();
  Status CreateSyncPatchset();
  Status ApplyPlan(bool skip);
  void TakeSavedDuringSync(SavedDuringSync saved);
  Status RunRegenerators();
  Status RestackDependencyTree(const NextOpenChangeset& next);
  std::vector<WorkspaceConflict> TakeRestackResult(
      const v1::RestackResponse& reply, const NextOpenChangeset& next);
  Status CommitNewBase();
  Status CommitPatchedBase();
  Status WriteOutput();
  // The new base is built from the listing when first needed; a sync that
  // needs it only for the commit builds it then, from the listing's own
  // strings.
  const BaseSnapshot& NewBase() {
    TakeBaseMap();
    if (!new_base_built) {
      new_base_built =
          remote_filtered
              ? PatchedNewBase(in.target, base, RemoteFiles(remote), &removed)
              : NewBaseSnapshot(in.target, remote, &base.files);
    }
    return *new_base_built;
  }

  // The base's files for lookups, in whichever form they are held.
  ::vn::workspace::BaseFilesRef BaseFiles() const {
    return base_index != nullptr ? ::vn::workspace::BaseFilesRef(base_index)
                                 : ::vn::workspace::BaseFilesRef(&base.files);
  }
  // The editable map of the base, built from the index where a step needs
  // it; the index itself stays until the listing that reads it is done.
  void TakeBaseMap() {
    if (base_index == nullptr) return;
    base = base_read->Take();
    base_index = nullptr;
  }

  clibase::App& app;
  SyncRunInputs in;
  SyncDriver& driver;
  const Deps& deps;
  const Context& ctx;
  const Context& actx;
  v1::RepositoryServiceClient repo;
  v1::ChangesetServiceClient changesets;
  v1::ChangesetStackServiceClient stacks;
  v1::BlobServiceClient blob;
  const v1::SliceRef slice;
  State state;
  Config cfg;
  BaseSnapshot base;
  // A clean checkout's sync outside a tree plans on the base's compact
  // index (base_index, while base holds no files) and builds the map only
  // to commit the new base.
  std::shared_ptr<::vn::workspace::LazyBaseSnapshot> base_read;
  const ::vn::workspace::BaseSnapshotIndex* base_index = nullptr;

  CancelFunc cancel_list;
  std::optional<Result<worktree::RemoteFiles>> listed;
  std::jthread lister;

  WorkingFiles working;
  // The checkout's files are exactly the base's; working then holds only
  // the base's files of the paths the plan changes.
  bool working_is_base = false;
  std::vector<std::string> backup;
  std::vector<std::string> warn_paths;
  SyncOutput out;
  // With a dependency tree, the scanned files are kept for the journal of a
  // tree update: they are what the checkout holds before it.
  WorkingFiles scanned;
  std::optional<v1::ChangesetStack> tree;
  const v1::ChangesetStack* tree_ptr = nullptr;
  bool landed = false;
  // With a landed tree: the paths whose base content is what the tree
  // landed, not the old base commit's.
  std::set<std::string> landed_paths;
  std::optional<v1::Changeset> active;
  std::shared_ptr<::vn::cache::ObjectCache> cache;
  RemoteFiles remote;
  // Without a dependency tree the listing holds only the files that differ
  // from the base (see SyncListingFilter); removed are the base's paths the
  // target lacks, and every other base file is the target's unchanged.
  bool remote_filtered = false;
  std::vector<const BaseSnapshotFile*> seen;
  // The listing's marks on the index, when it was filtered against that.
  bool filtered_on_index = false;
  std::vector<uint8_t> seen_index;
  std::vector<std::string> removed;
  SyncPlan plan;
  std::optional<MergeSides> sides;
  std::set<std::string> keep_local;
  std::optional<BaseSnapshot> new_base_built;

  bool patchset_due = false;
  bool backup_due = false;
  bool regenerate = false;
  // The conflict record: absent leaves .vn/conflicts.json alone.
  std::optional<ConflictState> record;
  SyncJournal journal;
  bool journaled = false;
};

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

// The dependency tree of the workspace, when it has one: it must hold every
// local change, and the working files become the tree's files. A tree whose
// changeset landed is left (see TakeLandedTree).
Status SyncRun::TakeDependencyTree() {
  if (state.active_stack_id.empty()) return Ok();
  v1::GetStackRequest req;
  req.set_stack_id(state.active_stack_id);
  // What the checkout shows before the sync is found along the held
  // patchset's chain, and where that chain leaves off, by the last patchset
  // of a changeset on the workspace's base, which may be one the changeset
  // has since superseded: both are kept.
  VN_TRY(got, worktree::GetTree(actx, stacks, req, {state.current_patchset_id},
                                base.commit_id));
  tree = std::move(*got);
  VN_TRY(is_landed,
         StackLanded(actx, changesets, &*tree, state.current_changeset_id));
  landed = is_landed;
  VN_TRY(pre, SyncStackPreSnapshot(app, ctx, in.conn, base, &*tree, deps,
                                   in.user, cfg, state.current_changeset_id,
                                   state.current_patchset_id, landed));
  // The workspace's own changeset landed: what the checkout holds beyond it
  // stays. A tree closed with no current changeset (its last one abandoned)
  // landed nothing of the checkout's, and must hold every edit as any other.
  if (landed && !strings::Trim(state.current_changeset_id).empty()) {
    TakeLandedTree(std::move(pre));
    return Ok();
  }
  worktree::Host host = WorktreeHostOf(deps, &app);
  host.dir = in.root;
  VN_TRY(edits, worktree::SnapshotEditsAgainstBase(ctx, in.conn, pre, false,
                                                   host, in.user, cfg));
  edits.edits =
      EditsBeyondNewerPatchset(*tree, state.current_changeset_id,
                               state.current_patchset_id, std::move(edits.edits));
  if (!ChangedPathsFromEdits(edits.edits).empty()) {
    VN_TRY(marked, worktree::MarkedEditPaths(host, cfg, edits.edits));
    // The workspace's changeset landed while others of its tree are still
    // open: moving onto one of them would write over the edits it never
    // held, so the sync takes in the landing alone and leaves the tree.
    if (marked.empty()) {
      VN_TRY(own, ChangesetLanded(actx, changesets, &*tree,
                                  state.current_changeset_id));
      if (own) {
        VN_TRY(what_landed,
               SyncStackPreSnapshot(app, ctx, in.conn, base, &*tree, deps,
                                    in.user, cfg, state.current_changeset_id,
                                    state.current_patchset_id, true));
        landed = true;
        TakeLandedTree(std::move(what_landed));
        return Ok();
      }
    }
    return Fail(UncapturedEditsError(marked, state, *tree));
  }
  if (landed) {
    TakeLandedTree(std::move(pre));
    return Ok();
  }
  WorkingFiles synthetic;
  for (const auto& [path, f] : base.files) {
    worktree::WorkingFile w = worktree::WorkingFileOf(f);
    if (auto it = working.find(path); it != working.end()) {
      w.abs_path = it->second.abs_path;
      if (!it->second.rel_path.empty()) w.rel_path = it->second.rel_path;
    }
    synthetic.insert_or_assign(path, w);
  }
  scanned = std::move(working);
  working = std::move(synthetic);
  backup.clear();
  return Ok();
}

// A landed tree, or the workspace's landed changeset of a tree that holds
// others still open: its edits are the main line's now, so the sync merges
// against what landed (the base with the tree's changesets down to the
// current one applied). The files that hold exactly that are no local
// edits; whatever the checkout holds beyond it (an edit never captured)
// stays a local edit on the new base, backed up first and merged as
// without a changeset, and the workspace leaves the tree.
void SyncRun::TakeLandedTree(BaseSnapshot pre) {
  // The base's content at a path the tree changed is no file of the old
  // base commit: a merge reads it by its content alone.
  for (const auto& [path, f] : pre.files) {
    auto old = base.files.find(path);
    if (old == base.files.end() || old->second.content_hash != f.content_hash)
      landed_paths.insert(path);
  }
  base.files = std::move(pre.files);
  base.commit_id = in.old_base;
  backup = worktree::ChangedPathsFromSnapshot(base.files, working);
  warn_paths = backup;
  out.LandedChangesetID = state.current_changeset_id;
  out.LandedStackID = state.active_stack_id;
  if (tree) out.OpenDependents = OpenDependentsOf(*tree, out.LandedChangesetID);
  state.current_changeset_id.clear();
  state.current_patchset_id.clear();
  state.active_stack_id.clear();
  tree.reset();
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

// The restacked changesets and their conflicts into the output and the
// state; gives the conflicts of the first conflicted changeset, which the
// workspace moves to.
std::vector<WorkspaceConflict> SyncRun::TakeRestackResult(
    const v1::RestackResponse& reply, const NextOpenChangeset& next) {
  const v1::Changeset* first_conflicted = nullptr;
  const v1::Patchset* first_patchset = nullptr;
  for (const auto& cs : reply.entries()) {
    out.RestackedChangesets.push_back(cs.id());
    const v1::Patchset* ps = nullptr;
    for (const auto& p : cs.patchsets())
      if (p.id() == cs.current_patchset_id()) ps = &p;
    if (ps == nullptr && cs.patchsets_size() > 0)
      ps = &cs.patchsets(cs.patchsets_size() - 1);
    if (ps != nullptr && ps->conflicts_size() > 0) {
      std::vector<const v1::PatchsetConflict*> pcs;
      for (const auto& pc : ps->conflicts()) pcs.push_back(&pc);
      AddChangesetConflicts(cs.id(), worktree::ConflictsFromProto(pcs), &out);
      if (first_conflicted == nullptr) {
        first_conflicted = &cs;
        first_patchset = ps;
      }
    }
    if (cs.id() == state.current_changeset_id)
      state.current_patchset_id = cs.current_patchset_id();
  }
  if (out.Status == "up_to_date" &&
      (!out.RestackedChangesets.empty() || next.restack))
    out.Status = "synced";
  std::vector<WorkspaceConflict> restack_conflicts;
  if (first_conflicted != nullptr) {
    state.current_changeset_id = first_conflicted->id();
    state.current_patchset_id = first_patchset->id();
    std::vector<const v1::PatchsetConflict*> pcs;
    for (const auto& pc : first_patchset->conflicts()) pcs.push_back(&pc);
    restack_conflicts = worktree::ConflictsFromProto(pcs);
    record = ConflictState{in.old_base, in.target, first_conflicted->id(),
                           first_patchset->id(), restack_conflicts};
  }
  return restack_conflicts;
}

// The tree update: the tree restacked onto the target and its state written
// into the checkout, the workspace on the next open changeset.
Status SyncRun::RestackDependencyTree(const NextOpenChangeset& next) {
  out.TreeLanded = LandedOnPath(*tree_ptr, state.current_changeset_id);
  VN_CHECK_OK(
      changeset::PromoteOpenChildrenOfSubmittedParents(actx, stacks, tree_ptr));
  if (!next.changeset_id.empty() &&
      next.changeset_id != state.current_changeset_id) {
    state.current_changeset_id = next.changeset_id;
  }
  v1::RestackRequest req;
  req.set_stack_id(state.active_stack_id);
  req.set_target_base_commit_id(in.target);
  VN_TRY(reply, stacks.Restack(actx, req));
  VN_CHECK_OK(SyncFaultAfter(app, "restack"));
  std::vector<WorkspaceConflict> restack_conflicts =
      TakeRestackResult(*reply, next);
  v1::GetStackRequest again;
  again.set_stack_id(state.active_stack_id);
  VN_TRY(restacked,
         worktree::GetTree(actx, stacks, again, {state.current_patchset_id}));
  // The changeset shown may hold conflicts that this restack did not make
  // (a submit of its parents restacked it): they are recorded and marked
  // all the same.
  if (restack_conflicts.empty()) {
    ShownConflicts shown =
        ShownChangesetConflicts(*restacked, state.current_changeset_id);
    if (!shown.conflicts.empty()) {
      AddShownConflicts(state.current_changeset_id, shown, &out);
      restack_conflicts = shown.conflicts;
      state.current_patchset_id = shown.patchset_id;
      record = ConflictState{in.old_base, in.target, state.current_changeset_id,
                             shown.patchset_id, restack_conflicts};
    }
  }
  // Before the first write of the tree's state into a checkout, the
  // journal names every path's content before and after it, with the state
  // and conflict record to commit: a run cut short from here on is
  // finished by the next sync, which the restacked tree would otherwise
  // refuse.
  auto journal_tree_write = [&](const BaseSnapshot& shown) -> Status {
    if (driver.IsLazy()) return Ok();
    journaled = true;
    journal.old_base = in.old_base;
    journal.target = in.target;
    journal.tree = true;
    journal.writes = SnapshotSyncWrites(scanned, shown);
    return WriteJournal();
  };
  VN_CHECK_OK(driver.ApplyStackSnapshot(
      ctx, in.conn, in.user, cfg, restacked.get(), &state, in.target, NewBase(),
      journal_tree_write, &scanned));
  if (!restack_conflicts.empty()) {
    out.ShownChangesetID = state.current_changeset_id;
    worktree::Host host = WorktreeHostOf(deps, &app);
    host.dir = in.root;
    VN_CHECK_OK(worktree::MaterializeStackRestackConflicts(
        ctx, in.conn, restack_conflicts, host, in.user, cfg));
  }
  return SyncFaultAfter(app, "checkout");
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

}  // namespace

Status runWorkspaceSyncWithDriver(clibase::App& app, SyncRunInputs in,
                                  SyncDriver& driver) {
  return SyncRun(app, std::move(in), driver).Run();
}

}  // namespace vn::cmd::workspacecmd
