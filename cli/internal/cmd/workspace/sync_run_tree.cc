// The steps of a sync over the workspace's dependency tree: the tree taken
// in before the plan (or left when the workspace's changeset landed), and
// the tree update, restacked onto the target and written into the checkout.
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/cmd/changeset/submit.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/cmd/workspace/sync_run.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/tree_answer.h"
#include "core/strings/strings.h"

namespace vn::cmd::workspacecmd {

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
  edits.edits = EditsBeyondNewerPatchset(*tree, state.current_changeset_id,
                                         state.current_patchset_id,
                                         std::move(edits.edits));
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

}  // namespace vn::cmd::workspacecmd
