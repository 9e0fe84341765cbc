// `vn restack --continue`: the resolved files become a new patchset of the
// conflicted changeset, the whole tree is restacked again, and the workspace
// moves onto the next conflicted changeset when there is one.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/overlay.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::cmd::stack {

namespace {

// The paths of the record and of the patchset's conflicts that still hold
// markers in the workspace, workspace-relative and sorted.
Result<std::vector<std::string>> MarkedPaths(clibase::App& app,
                                             const Deps& deps,
                                             const Config& cfg,
                                             const ConflictRead& record,
                                             const v1::Patchset* current) {
  // The set drops a path that both the record and the patchset name, and its order is the order of
  // the answer.
  std::set<std::string> paths;
  for (const auto& c : record.State.conflicts)
    if (!Blank(c.path)) paths.insert(c.path);
  // A changeset without any patchset gives null here, and the record alone then decides.
  if (current != nullptr) {
    for (const auto& c : current->conflicts())
      if (!Blank(c.path())) paths.insert(c.path());
  }
  std::vector<std::string> marked;
  if (paths.empty()) return marked;
  VN_TRY(root, deps.workspaceRoot(&app));
  for (const std::string& p : paths) {
    // A path with no workspace-relative form under this config is passed over, so it cannot hold
    // up the continue.
    auto rel = worktree::RelPath(p, cfg);
    if (!rel) continue;
    auto data = worktree::ReadConfinedFile(root, *rel);
    if (!data) {
      // A missing file counts as resolved, since deleting it is one way to settle a conflict. Any
      // other read error ends the check, because markers might stand in the file unseen.
      if (platform::IsNotExist(data.error())) continue;
      return std::unexpected(data.error());
    }
    if (worktree::HasConflictMarkers(*data)) marked.push_back(*rel);
  }
  return marked;
}

// The workspace's whole content as edits against the changeset's parent,
// with every new content uploaded.
Result<worktree::FileEdits> ResolutionEdits(
    const Context& ctx, Conn conn, worktree::StackClient& client,
    const worktree::Host& host, v1::ChangesetStack* tree,
    const v1::Changeset& cs, const UserConfig& user, const Config& cfg,
    const State& st) {
  // The edits are measured from the parent, not from the changeset's last patchset, so they carry
  // its whole change and not just the resolution. The links are checked first because the builders
  // below walk the same path.
  const std::string parent = cs.parent_changeset_id();
  VN_CHECK_OK(CheckParentLinks(tree, parent));
  VN_TRY(lazy, worktree::LazyLayerEditSourceFor(host, cfg, {}));
  if (lazy.lazy && lazy.source != nullptr) {
    // The state's base wins over the config's: with "c2" in the state and "c1" in the config, the
    // edits start from "c2".
    const std::string base =
        clibase::FirstNonEmpty({st.base_commit_id, cfg.base_commit_id});
    VN_TRY(ancestors, worktree::ResolveStackAncestorEdits(ctx, client, base,
                                                          tree, parent));
    // The snapshot handed over below names only the base commit and holds no files, so the
    // parent's content comes in through these ancestor edits. Without them the ancestors' changes
    // would show up as this changeset's own.
    lazy.source->ancestor_edits = std::move(ancestors);
    BaseSnapshot from;
    from.commit_id = base;
    const int hash_workers = worktree::DefaultHashWorkers();
    const int upload_workers = worktree::DefaultCloneWorkers();
    VN_TRY(edits, worktree::SnapshotEditsFromSourceWithStats(
                      ctx, conn, *lazy.source, &from, true, host, user, cfg,
                      hash_workers, upload_workers, nullptr, nullptr));
    return edits.edits;
  }
  // A full checkout is compared with the parent's snapshot, built by carrying the base through the
  // tree up to the parent.
  VN_TRY(parent_snap, worktree::StackBaseSnapshotThroughChangeset(
                          ctx, client, tree, parent, cfg));
  VN_TRY(edits, worktree::SnapshotEditsAgainstBase(ctx, conn, parent_snap, true,
                                                   host, user, cfg));
  return edits.edits;
}

}  // namespace

Status RunRestackContinue(clibase::App& app, const Context& ctx, Deps deps,
                          clibase::Options opts) {
  // A rewrite of the checkout that was cut short is finished first, and that is then the whole
  // run: half-moved files must not be taken for a resolution.
  VN_TRY(finished, FinishCutShortRestack(app, ctx, deps, opts));
  if (finished) return Ok();
  VN_TRY(local, LoadTreeState(app, deps, true));
  State st = local.state;
  const UserConfig& user = local.user;
  const Config& cfg = local.workspace;
  if (st.current_changeset_id.empty()) return Fail(NoActiveStackError());
  VN_TRY(record, deps.readWorkspaceConflictState(&app));

  VN_TRY(conn, DialFor(app, ctx, user));
  CommandConn closer{conn};
  const Context actx = deps.authContext(ctx, user);
  v1::ChangesetServiceClient changesets(conn);
  v1::ChangesetStackServiceClient stacks(conn);
  v1::GetChangesetRequest get_cs;
  get_cs.set_changeset_id(st.current_changeset_id);
  VN_TRY(cs, changesets.GetChangeset(actx, get_cs));
  const v1::Patchset* current = CurrentOf(*cs);
  // Either source is enough to go on. With no record but two conflicts listed on the patchset the
  // run continues; with no record and none listed it is refused.
  if (!record.Found && (current == nullptr || current->conflicts_size() == 0)) {
    return Fail(UserFail("no_restack_in_progress",
                         "no unresolved conflicts to continue from",
                         "Run vn restack to update dependent changesets."));
  }
  // This check stands before the first call that changes anything on the server, so a refusal
  // leaves changeset, state and record as they were.
  VN_TRY(marked, MarkedPaths(app, deps, cfg, record, current));
  if (!marked.empty()) {
    return Fail(UserFail(
        "unresolved_conflicts",
        fmt::format("conflict markers remain in {}",
                    strings::Join(marked, ", ")),
        "Remove <<<<<<< / ======= / >>>>>>> conflict markers in the file(s) "
        "above, then run vn restack --continue."));
  }

  v1::GetStackRequest get_tree;
  get_tree.set_stack_id(st.active_stack_id);
  VN_TRY(tree,
         worktree::GetTree(actx, stacks, get_tree, {st.current_patchset_id}));
  v1::UpdateChangesetRequest up;
  up.set_changeset_id(cs->id());
  // The patchset the workspace was written for is named ahead of the one just read. If the state
  // holds "p3" and the server already has "p4", the request says "p3" and does not claim to have
  // seen the newer one.
  up.set_expected_current_patchset_id(clibase::FirstNonEmpty(
      {st.current_patchset_id, cs->current_patchset_id()}));
  up.set_base_commit_id(clibase::FirstNonEmpty(
      {st.base_commit_id, tree->base_commit_id(), cs->base_commit_id()}));
  // A root changeset has no parent, so its update names no base patchset. For the others, the base
  // and the expected parent patchset are one id from a single read.
  if (!cs->parent_changeset_id().empty()) {
    v1::GetChangesetRequest get_parent;
    get_parent.set_changeset_id(cs->parent_changeset_id());
    VN_TRY(parent, changesets.GetChangeset(actx, get_parent));
    if (parent->current_patchset_id().empty()) {
      return Fail(UserFail("parent_has_no_patchset",
                           "base changeset has no current patchset",
                           "Run vn restack after the base changeset has a "
                           "patchset."));
    }
    up.set_base_kind("patchset");
    up.set_base_patchset_id(parent->current_patchset_id());
    up.set_expected_parent_patchset_id(parent->current_patchset_id());
  }
  worktree::Host host = deps.worktreeHost(&app);
  worktree::StackClient client = StackClientOf(&changesets, &host, user);
  VN_TRY(edits,
         ResolutionEdits(ctx, conn, client, host, &*tree, *cs, user, cfg, st));
  for (auto& e : edits) *up.add_file_edits() = std::move(e);
  VN_TRY(ps, changesets.UpdateChangeset(actx, up));

  // The state is written before the record goes, and both before the restack. Cut short between
  // the two writes, the workspace names the new patchset and still has its record, so another
  // --continue is accepted. If the restack fails, the state already names the resolved patchset.
  st.current_patchset_id = ps->id();
  VN_CHECK_OK(deps.writeWorkspaceState(&app, st));
  VN_CHECK_OK(deps.clearWorkspaceConflictState(&app));

  v1::RestackRequest again;
  again.set_stack_id(st.active_stack_id);
  again.set_include_siblings(true);
  VN_TRY(answer, stacks.Restack(actx, again));
  // The resolved changeset stays at index 0, which the printed list below relies on to leave it
  // out.
  std::vector<std::string> updated = {cs->id()};
  for (const v1::Changeset& e : answer->entries()) {
    // The restack may have given the current changeset another patchset, and the state has to
    // follow it.
    if (e.id() == st.current_changeset_id)
      st.current_patchset_id = e.current_patchset_id();
    if (e.id() != cs->id()) updated.push_back(e.id());
  }
  // The result points into the answer, so the answer must live until the last use of next, which
  // is in left().
  const Conflicted next = FirstConflicted(&*answer);
  RefusedList refused;
  if (next.changeset != nullptr) {
    ConflictState rec = RestackConflictState(next, st.base_commit_id);
    // The tree is read again because the restack made new patchsets, which the copy read before
    // the update lacks.
    VN_TRY(after,
           worktree::GetTree(actx, stacks, get_tree, {st.current_patchset_id}));
    VN_CHECK_OK(CheckParentLinks(&*after, next.changeset->id()));
    VN_TRY(snap, worktree::StackBaseSnapshotThroughChangeset(
                     ctx, client, &*after, next.changeset->id(), cfg));
    // From here until EndCheckoutMove a kill leaves a journal, which FinishCutShortRestack picks
    // up at the start of the next run.
    VN_TRY(moving,
           RecordCheckoutMove(app, deps, "vn restack --continue",
                              st.current_changeset_id, next.changeset->id()));
    VN_CHECK_OK(MaterializeWorkspaceSnapshot(app, deps, ctx, conn, user, cfg,
                                             snap, &refused));
    // The conflicted files are written after the snapshot; the other way round the snapshot would
    // write over their markers.
    VN_CHECK_OK(worktree::MaterializeStackRestackConflicts(
        ctx, conn, rec.conflicts, host, user, cfg));
    st.current_changeset_id = next.changeset->id();
    st.current_patchset_id = next.patchset->id();
    // State and conflict record both stand before the journal is removed, so a cut between these
    // steps still leaves the move on record.
    VN_CHECK_OK(deps.writeWorkspaceState(&app, st));
    VN_CHECK_OK(deps.writeWorkspaceConflictState(&app, rec));
    VN_CHECK_OK(EndCheckoutMove(moving));
  } else {
    // With no conflict left the checkout is not rewritten; just the patchset id in the state can
    // have changed.
    VN_CHECK_OK(deps.writeWorkspaceState(&app, st));
  }

  // Conflicts on the next changeset make the command fail although its work is done, so this is
  // returned after the report is written. Two conflicts on the patchset give
  // ConflictsLeftError(2).
  auto left = [&]() -> Status {
    if (next.patchset == nullptr || next.patchset->conflicts_size() == 0)
      return Ok();
    return Fail(ConflictsLeftError(
        static_cast<size_t>(next.patchset->conflicts_size())));
  };
  if (opts.JSONOutput()) {
    // As the restack's: no entry list, so changesets is written as null.
    StackOutput out;
    out.dependency_id = answer->stack_id();
    out.status = answer->status();
    out.updated_changesets = updated;
    out.refused.paths = std::move(refused);
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
    return left();
  }
  if (opts.quiet) return left();
  std::ostream& w = app.Stdout();
  w << fmt::format("resolved {} (patchset {})\n", DisplayID(cs->id()),
                   ps->number());
  // For updated = {a, b, c} this prints "updated: b, c", as the line above has already named a.
  if (updated.size() > 1) {
    std::vector<std::string> others(updated.begin() + 1, updated.end());
    w << fmt::format("updated: {}\n", strings::Join(others, ", "));
  }
  if (next.changeset != nullptr) {
    PrintRestackConflictGuidance(w, next.changeset, next.patchset);
  } else {
    w << "restack complete\n";
  }
  return left();
}

}  // namespace vn::cmd::stack
