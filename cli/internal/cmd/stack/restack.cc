// The active tree of a workspace, `vn deps` and `vn update-dependents`
// (`vn restack`) without --continue.
#include <fmt/format.h>

#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/workspace/move_journal.h"
#include "cli/internal/worktree/conflict.h"
#include "core/strings/strings.h"

namespace vn::cmd::stack {

// Loads the state, dials and fetches the active tree for a caller. On success the connection is
// returned open inside ActiveTree, and closing it falls to the caller; FinishCutShortRestack hands
// it to a CommandConn.
Result<ActiveTree> ActiveStack(clibase::App& app, const Context& ctx,
                               const Deps& deps) {
  VN_TRY(local, LoadTreeState(app, deps, true));
  VN_TRY(conn, DialFor(app, ctx, local.user));
  v1::ChangesetStackServiceClient stacks(conn);
  v1::GetStackRequest req;
  req.set_stack_id(local.state.active_stack_id);
  auto tree = worktree::GetTree(deps.authContext(ctx, local.user), stacks, req,
                                {local.state.current_patchset_id});
  if (!tree) {
    // No CommandConn guards this function, since success hands the connection on; the failure path
    // closes it by hand.
    conn->Close();
    return std::unexpected(tree.error());
  }
  return ActiveTree{std::move(local.state), std::move(local.user),
                    std::move(local.workspace), std::move(**tree),
                    std::move(conn)};
}

Status RunShow(clibase::App& app, const Context& ctx, std::string_view selector,
               Deps deps, clibase::Options opts) {
  // A missing active tree is no error yet: the selector may name the tree to show.
  VN_TRY(local, LoadTreeState(app, deps, false));
  const State& st = local.state;
  std::string id = Trim(selector);
  if (id.empty()) id = st.active_stack_id;
  if (id.empty()) {
    return Fail(NoActiveStackError(
        "Run vn create first or pass a dependency tree id."));
  }
  VN_TRY(conn, DialFor(app, ctx, local.user));
  CommandConn closer{conn};
  v1::ChangesetStackServiceClient stacks(conn);
  VN_TRY(tree, GetTypedTree(deps.authContext(ctx, local.user), stacks, id,
                            st.current_patchset_id));
  std::string active;
  // The workspace's changeset is marked active when the shown tree is its own and still holds that
  // changeset. Otherwise active stays empty and the server's active entry is shown.
  if (tree.id() == st.active_stack_id && !st.current_changeset_id.empty() &&
      StackEntryByChangesetSelector(&tree, st.current_changeset_id) != nullptr)
    active = st.current_changeset_id;
  StackOutput out = StackOutputFromProto(tree);
  if (!active.empty()) out.active_changeset_id = active;
  // JSON is written even with quiet, which is tested after it.
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (opts.quiet) return Ok();
  PrintStackWithActive(app.Stdout(), tree, active);
  return Ok();
}

// Completes a restack whose checkout half was left undone, working from the move journal. True
// means the work is done and RunRestack returns without asking for another restack; false means
// there was nothing to finish.
Result<bool> FinishCutShortRestack(clibase::App& app, const Context& ctx,
                                   const Deps& deps,
                                   const clibase::Options& opts) {
  VN_TRY(lazy, deps.currentLazyWorkspace());
  auto found = deps.workspaceRoot(&app);
  // A lazy workspace without a root has no journal to read, so there is nothing to finish. When it
  // is not lazy, the next line returns the missing root as an error.
  if (lazy && !found) return false;
  VN_TRY(root, std::move(found));
  const std::optional<::vn::workspace::MoveJournal> pending =
      ::vn::workspace::ReadMoveJournal(root);
  // A journal of another kind of move is left as it is and does not stop the restack here.
  if (!pending || !::vn::workspace::IsRestackMove(*pending)) return false;
  // Without a target changeset there is nothing to move the checkout onto, so the interruption is
  // reported instead.
  if (pending->to_changeset_id.empty()) {
    return Fail(::vn::workspace::InterruptedMoveError(*pending));
  }
  VN_TRY(active, ActiveStack(app, ctx, deps));
  CommandConn closer{active.conn};
  VN_TRY(moved, MoveCheckout(app, ctx, active.conn, &active.tree,
                             pending->to_changeset_id, deps, active.user,
                             active.config, active.state, pending->command));
  if (opts.JSONOutput()) {
    // The server half was done by the run that was cut short: this run
    // updated nothing there.
    StackOutput out;
    out.dependency_id = active.tree.id();
    out.status = active.tree.status();
    out.refused.paths = std::move(moved.refused);
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
    // Conflicts are reported after the JSON, so the output is complete even when the command
    // fails.
    VN_CHECK_OK(moved.ConflictsLeft());
    return true;
  }
  if (!opts.quiet) {
    app.Stdout() << fmt::format("finished the {} that was cut short\n",
                                pending->command);
    moved.PrintActive(app.Stdout());
  }
  VN_CHECK_OK(moved.ConflictsLeft());
  return true;
}

namespace {

Status ConflictsLeft(const std::optional<ConflictState>& record) {
  if (!record || record->conflicts.empty()) return Ok();
  return Fail(ConflictsLeftError(record->conflicts.size()));
}

}  // namespace

Status RunRestack(clibase::App& app, const Context& ctx,
                  std::string_view changeset, bool children, bool all,
                  Deps deps, clibase::Options opts) {
  VN_TRY(finished, FinishCutShortRestack(app, ctx, deps, opts));
  if (finished) return Ok();
  VN_TRY(local, LoadTreeState(app, deps, true));
  State st = local.state;
  const UserConfig& user = local.user;
  const Config& cfg = local.workspace;
  std::string start = Trim(changeset);
  // An explicit changeset wins over children. With neither, start stays empty and is sent that
  // way.
  if (start.empty() && children) start = st.current_changeset_id;

  VN_TRY(conn, DialFor(app, ctx, user));
  CommandConn closer{conn};
  const Context actx = deps.authContext(ctx, user);
  v1::ChangesetStackServiceClient stacks(conn);
  v1::GetStackRequest get;
  get.set_stack_id(st.active_stack_id);

  // Edits not captured in the current changeset would be overwritten by the
  // replayed state, so they stop the command before the server is asked.
  // A state behind the tree's current patchset of its own changeset is an
  // earlier restack whose server half happened and whose checkout half did
  // not: this run shows that patchset too.
  std::string behind;
  worktree::WorkingFiles read;  // what the check found in the checkout
  {
    VN_TRY(before,
           worktree::GetTree(actx, stacks, get, {st.current_patchset_id}));
    VN_TRY(r, ReadCheckout(app, ctx, conn, &*before, deps, user, cfg, st));
    if (!r.changed.empty())
      return Fail(DirtyError(st, "restacking", r.shows_older));
    read = std::move(r.files);
    // The tree's patchset for the current changeset is compared with the one in the state: state
    // at p1 and tree at p2 gives behind = p2. An entry without a changeset reads as an empty
    // patchset id and is skipped.
    for (const auto& e : before->entries()) {
      if (e.changeset_id() == st.current_changeset_id &&
          !e.changeset().current_patchset_id().empty() &&
          e.changeset().current_patchset_id() != st.current_patchset_id)
        behind = e.changeset().current_patchset_id();
    }
  }

  v1::RestackRequest req;
  req.set_stack_id(st.active_stack_id);
  req.set_start_changeset_id(start);
  req.set_include_siblings(all);
  VN_TRY(answer, stacks.Restack(actx, req));

  // Comes before RecordCheckoutMove, so a run that stops here leaves no journal of its own; the
  // next one notices the gap through behind.
  VN_CHECK_OK(::vn::workspace::TestFaultAfter(
      app.Getenv(::vn::workspace::kTestFailAfterEnv), "restack_server"));

  std::vector<std::string> updated;
  // behind is applied first and the answer after it, so a patchset made by this restack replaces
  // the older one.
  bool current_replayed = !behind.empty();
  if (current_replayed) st.current_patchset_id = behind;
  for (const v1::Changeset& cs : answer->entries()) {
    updated.push_back(cs.id());
    if (cs.id() == st.current_changeset_id) {
      st.current_patchset_id = cs.current_patchset_id();
      current_replayed = true;
    }
  }
  const Conflicted conflicted = FirstConflicted(&*answer);
  std::optional<ConflictState> record;
  // A conflict takes precedence over the changeset the workspace was on: the state now names the
  // conflicted one. The fallback base comes from local.state, which the changes to st do not
  // touch.
  if (conflicted.changeset != nullptr) {
    st.current_changeset_id = conflicted.changeset->id();
    st.current_patchset_id = conflicted.patchset->id();
    record = RestackConflictState(conflicted, local.state.base_commit_id);
  }
  // The workspace follows its changeset: onto the conflicted one, or onto
  // the replayed current one, so that its files and state agree.
  std::string moving;
  RefusedList refused;
  if (record || current_replayed) {
    VN_TRY(root, RecordCheckoutMove(app, deps, "vn restack",
                                    local.state.current_changeset_id,
                                    st.current_changeset_id));
    moving = root;
    // Fetched again because the tree read earlier predates the restack.
    VN_TRY(tree, worktree::GetTree(actx, stacks, get,
                                   {local.state.current_patchset_id,
                                    st.current_patchset_id}));
    VN_CHECK_OK(CheckParentLinks(&*tree, st.current_changeset_id));
    worktree::Host host = deps.worktreeHost(&app);
    v1::ChangesetServiceClient changesets(conn);
    worktree::StackClient client = StackClientOf(&changesets, &host, user);
    VN_TRY(snap, worktree::StackBaseSnapshotThroughChangeset(
                     ctx, client, &*tree, st.current_changeset_id, cfg));
    // The snapshot goes first and the conflicts are written after it; the other way round it could
    // replace the files that hold the markers.
    VN_CHECK_OK(MaterializeWorkspaceSnapshot(app, deps, ctx, conn, user, cfg,
                                             snap, &refused, &read));
    if (record) {
      VN_CHECK_OK(worktree::MaterializeStackRestackConflicts(
          ctx, conn, record->conflicts, host, user, cfg));
    }
  }
  // State and conflict record follow the files, and the journal is ended last. A run stopped in
  // between leaves the journal for FinishCutShortRestack to find on the next restack. When the
  // checkout did not move, moving is empty and st is still as loaded.
  VN_CHECK_OK(deps.writeWorkspaceState(&app, st));
  if (record) {
    VN_CHECK_OK(deps.writeWorkspaceConflictState(&app, *record));
  } else {
    // A restack without conflicts drops the record an earlier one may have left.
    VN_CHECK_OK(deps.clearWorkspaceConflictState(&app));
  }
  VN_CHECK_OK(EndCheckoutMove(moving));

  if (opts.JSONOutput()) {
    // The restack builds no entry list: changesets is written as null.
    StackOutput out;
    out.dependency_id = answer->stack_id();
    out.status = answer->status();
    out.updated_changesets = updated;
    out.refused.paths = std::move(refused);
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
    return ConflictsLeft(record);
  }
  if (opts.quiet) return ConflictsLeft(record);
  std::ostream& w = app.Stdout();
  // An empty answer has no conflicted changeset either, so there is no record to pass to
  // ConflictsLeft.
  if (updated.empty()) {
    w << "nothing to update\n";
    return Ok();
  }
  w << fmt::format("updated: {}\n", strings::Join(updated, ", "));
  if (conflicted.changeset != nullptr)
    PrintRestackConflictGuidance(w, conflicted.changeset, conflicted.patchset);
  return ConflictsLeft(record);
}

}  // namespace vn::cmd::stack
