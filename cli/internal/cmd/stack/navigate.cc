// Moving the workspace along its tree: `vn switch`, `vn up`, `vn down`,
// `vn top` and `vn bottom`. Each picks a target entry and hands it to
// RunSwitchWithStack, which refuses to leave uncaptured edits behind, makes
// the workspace show the target and records it in the state.
#include <fmt/format.h>

#include <memory>
#include <set>
#include <thread>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/workspace/move_journal.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/conflict.h"
#include "contracts/model/model.h"
#include "core/base/discard.h"
#include "rpc/status.h"

namespace vn::cmd::stack {

namespace {

vn::Error EntryNotFound(std::string message) {
  return UserFail("stack_entry_not_found", std::move(message),
                  "Run vn deps to inspect available changesets.");
}

// A changeset typed on the command line that the active tree does not
// hold, named as typed.
Status InTree(const ActiveTree& a, std::string_view typed) {
  if (StackEntryByChangesetSelector(&a.tree, typed) != nullptr) return Ok();
  return Fail(EntryNotFound(fmt::format(
      "no changeset {} in the dependency tree {}", typed, a.tree.id())));
}

vn::Error Ambiguous(std::string message) {
  return UserFail("ambiguous_stack_navigation", std::move(message),
                  "Run vn up <changeset> with the dependent changeset to "
                  "activate.");
}

// A move whose record is damaged, taken as the move to the target a command
// names, from the changeset the state names: what else the record held is
// lost with it.
::vn::workspace::MoveJournal DamagedMoveTo(const State& state,
                                           std::string_view target) {
  return {"", state.current_changeset_id, std::string(target)};
}

// A move onto another tree cut short: the state still names the tree the
// workspace left, the journal the one it moves onto, which is the tree the
// next move works in (MoveCheckout then finishes the journalled move; the
// state keeps naming the tree left until the move is committed).
Status FollowJournalledTree(clibase::App& app, const Context& ctx,
                            const Deps& deps, ActiveTree* active,
                            std::string_view named) {
  VN_TRY(lazy, deps.currentLazyWorkspace());
  auto found = deps.workspaceRoot(&app);
  if (lazy && !found) return Ok();  // no .vn of its own, so no journal
  VN_TRY(root, std::move(found));
  std::optional<::vn::workspace::MoveJournal> pending =
      ::vn::workspace::ReadMoveJournal(root);
  if (!pending) return Ok();
  const bool damaged = pending->damage.has_value();
  if (damaged) {
    // The record no longer says where the move went: the changeset the
    // command names does (the way out the record's error gives), and a
    // command that names none cannot finish it.
    if (Blank(named)) return Fail(*pending->damage);
    pending = DamagedMoveTo(active->state, named);
  }
  const Context actx = deps.authContext(ctx, active->user);
  const std::vector<std::string> held = {active->state.current_patchset_id};
  std::string to_stack = pending->to_stack_id;
  // A run cut short before it could name the tree (a detach whose server
  // half happened): the tree that holds the journalled changeset now.
  if ((to_stack.empty() || to_stack == active->state.active_stack_id) &&
      !Blank(pending->to_changeset_id) &&
      StackEntryByChangesetSelector(&active->tree, pending->to_changeset_id) ==
          nullptr) {
    v1::ChangesetServiceClient changesets(active->conn);
    v1::GetChangesetRequest req;
    req.set_changeset_id(pending->to_changeset_id);
    auto cs = changesets.GetChangeset(actx, req);
    if (cs) {
      to_stack = (*cs)->stack_id();
      // A selector the command named stands for its changeset's id.
      if (damaged) pending->to_changeset_id = (*cs)->id();
    }
  }
  // A tree edit cut short before its first server call changed nothing
  // there: its tree stands as it was recorded and the checkout was never
  // touched, so there is no move to finish. The record goes, and the way
  // out is the edit itself, run again.
  if (!pending->tree_shape.empty() && pending->to_stack_id.empty() &&
      (to_stack.empty() || to_stack == active->state.active_stack_id) &&
      TreeShape(active->tree) == pending->tree_shape) {
    VN_CHECK_OK(::vn::workspace::RemoveMoveJournal(root));
    const std::string cmd =
        pending->command.empty() ? "the tree edit" : pending->command;
    const std::string shown = DisplayID(pending->to_changeset_id);
    return Fail(UserFail(
        "tree_edit_not_made",
        fmt::format("{} of {} was cut short before the server changed the "
                    "tree; the tree and the workspace are as they were",
                    cmd, shown),
        pending->command == kDetachMove
            ? fmt::format("Run vn detach {} again.", shown)
            : fmt::format("Run {} again.", cmd)));
  }
  if (pending->command == kMoveEdit || pending->command == kReorderEdit) {
    // A move or reorder cut short once the server reshaped the tree may not
    // have replayed it yet: the whole tree is replayed now (a replay already
    // made changes nothing), so that the move finishes onto what the edit
    // would have left.
    v1::ChangesetStackServiceClient stacks(active->conn);
    v1::RestackRequest restack;
    restack.set_stack_id(to_stack.empty() ? active->state.active_stack_id
                                          : to_stack);
    VN_TRY(replayed, stacks.Restack(actx, restack));
    (void)replayed;
    if (to_stack.empty() || to_stack == active->state.active_stack_id) {
      v1::GetStackRequest req;
      req.set_stack_id(active->state.active_stack_id);
      VN_TRY(tree, worktree::GetTree(actx, stacks, req, held));
      active->tree = std::move(*tree);
    }
  }
  if (to_stack.empty() || to_stack == active->state.active_stack_id)
    return Ok();
  v1::ChangesetStackServiceClient stacks(active->conn);
  v1::GetStackRequest req;
  req.set_stack_id(to_stack);
  VN_TRY(tree, worktree::GetTree(actx, stacks, req, held));
  if (pending->command == kDetachMove || damaged) {
    // A detach cut short once the server detached the changeset may not
    // have replayed the new tree onto its base yet: it is done now (a
    // replay already made changes nothing), so that the move finishes onto
    // what the detach would have left. A move of a damaged record into
    // another tree may have been such a detach.
    v1::RestackRequest restack;
    restack.set_stack_id(to_stack);
    restack.set_start_changeset_id(pending->to_changeset_id);
    restack.set_target_base_commit_id(tree->base_commit_id());
    VN_TRY(replayed, stacks.Restack(actx, restack));
    (void)replayed;
    VN_TRY(again, worktree::GetTree(actx, stacks, req, held));
    tree = std::move(again);
  }
  active->tree = std::move(*tree);
  return Ok();
}

// Runs one navigation command: the active tree, a target chosen from it,
// then the switch.
// named is the changeset the command names (vn switch, vn up with one),
// which finishes a move whose record is damaged.
using Chooser = std::function<Result<std::string>(const ActiveTree&)>;
// The move of command that a kill cut short (it may have moved already, its
// state written and its record not yet removed), when the record names a
// changeset of the tree: its rerun finishes that move rather than choosing
// again from where the cut move left the state.
std::optional<std::string> CutMoveTarget(clibase::App& app, const Deps& deps,
                                         const ActiveTree& active,
                                         std::string_view command) {
  auto root = deps.workspaceRoot(&app);
  if (!root) return std::nullopt;
  std::optional<::vn::workspace::MoveJournal> cut =
      ::vn::workspace::ReadMoveJournal(*root);
  if (!cut || cut->damage || cut->command != command ||
      StackEntryByChangesetSelector(&active.tree, cut->to_changeset_id) ==
          nullptr) {
    return std::nullopt;
  }
  return cut->to_changeset_id;
}

// A move along the tree: to the changeset choose picks, or, where no
// changeset is named and a run of the same command was cut short, to the
// one that run went to.
Status Navigate(clibase::App& app, const Context& ctx, const Deps& deps,
                const clibase::Options& opts, std::string_view command,
                const Chooser& choose, std::string_view named = {}) {
  VN_TRY(finished, FinishCarriedSwitch(app, ctx, named, deps, opts));
  if (finished) return Ok();
  VN_TRY(active, ActiveStack(app, ctx, deps));
  CommandConn closer{active.conn};
  VN_CHECK_OK(FollowJournalledTree(app, ctx, deps, &active, named));
  std::optional<std::string> target;
  if (Blank(named)) target = CutMoveTarget(app, deps, active, command);
  if (!target) {
    VN_TRY(chosen, choose(active));
    target = std::move(chosen);
  }
  return RunSwitchWithStack(app, ctx, active.conn, &active.tree, *target, deps,
                            opts, active.user, active.config, active.state,
                            command);
}

// The test-only fault point after a stage (VN_TEST_FAIL_AFTER).
Status TestFault(clibase::App& app, std::string_view stage) {
  return ::vn::workspace::TestFaultAfter(
      app.Getenv(::vn::workspace::kTestFailAfterEnv), stage);
}

// A lazy workspace is moved by its mount daemon in one request, which the
// layer carries out whole or not at all; the state is written after it. So
// a move cut short leaves the layer on the changeset the state names or on
// the one the journal names. The move is journalled at root (the folder its
// mount shows .vn in) with the layer as the move found it, before the
// request, and the journal removed once the state names the target; until
// then every other writer refuses, and the next move starts from whichever
// of the two the layer shows, never taking the journalled target's files
// (or, after a tree move whose server half was done, the old chain's) for
// the user's edits.
Status SwitchLazy(clibase::App& app, const Context& ctx, Conn conn,
                  v1::ChangesetStack* tree, const std::string& target_id,
                  const Deps& deps, const UserConfig& user, const Config& cfg,
                  const State& state, const LazyHandle& lazy,
                  const std::string& root, std::string_view command) {
  worktree::Host host = deps.worktreeHost(&app);
  v1::ChangesetServiceClient changesets(conn);
  worktree::StackClient client = StackClientOf(&changesets, &host, user);
  const std::string base = clibase::FirstNonEmpty(
      {state.base_commit_id, cfg.base_commit_id, lazy.BaseCommit});
  VN_CHECK_OK(CheckParentLinks(tree, state.current_changeset_id));
  VN_CHECK_OK(CheckParentLinks(tree, target_id));
  VN_TRY(ancestors, worktree::ResolveStackAncestorEdits(
                        ctx, client, base, tree, state.current_changeset_id));
  VN_TRY(snap, deps.fetchEditsSnapshotAllowOffline(lazy));
  VN_TRY(measured,
         deps.reportedEditsAgainstAncestors(ctx, lazy, cfg, snap, ancestors));
  std::string from = state.current_changeset_id;
  std::optional<::vn::workspace::MoveJournal> pending =
      root.empty() ? std::nullopt : ::vn::workspace::ReadMoveJournal(root);
  if (pending && pending->damage) pending = DamagedMoveTo(state, target_id);
  if (pending && !pending->layer_before.empty() &&
      pending->layer_before == snap.LayerDigest) {
    // The killed move's request never reached the layer, which holds just
    // what that move found free of uncaptured edits, so it is moved as that
    // move would have moved it.
    measured = worktree::Edits{};
  } else if (!changedPathsFromEdits(measured.edits).empty() && pending &&
             pending->to_base_commit_id.empty() &&
             pending->to_changeset_id != state.current_changeset_id &&
             StackEntryByChangesetSelector(tree, pending->to_changeset_id) !=
                 nullptr) {
    // The killed move's request may have been carried out: then the layer
    // is exactly the journalled target's, and this move starts there.
    VN_CHECK_OK(CheckParentLinks(tree, pending->to_changeset_id));
    VN_TRY(moved, worktree::ResolveStackAncestorEdits(
                      ctx, client, base, tree, pending->to_changeset_id));
    VN_TRY(there,
           deps.reportedEditsAgainstAncestors(ctx, lazy, cfg, snap, moved));
    if (changedPathsFromEdits(there.edits).empty()) {
      measured = std::move(there);
      ancestors = std::move(moved);
      from = pending->to_changeset_id;
    }
  }
  if (!changedPathsFromEdits(measured.edits).empty())
    return Fail(DirtyError(state, "switching entries"));
  if (!root.empty()) {
    ::vn::workspace::MoveJournal j{std::string(command), from, target_id};
    j.layer_before = snap.LayerDigest;
    VN_CHECK_OK(::vn::workspace::WriteMoveJournal(root, j));
    VN_CHECK_OK(TestFault(app, "switch_journal"));
  }
  Status moved = [&]() -> Status {
    LazyEditsSnapshot in_hand = snap;
    if (!snap.LiveMount) {
      VN_TRY(live, deps.fetchEditsSnapshot(lazy));
      in_hand = std::move(live);
    }
    if (target_id != from) {
      VN_TRY(again, worktree::ResolveStackAncestorEdits(ctx, client, base, tree,
                                                        target_id));
      ancestors = std::move(again);
    }
    VN_TRY(diff, deps.lazyFileEditsDiff(ctx, conn, user, cfg, lazy, nullptr,
                                        ancestors));
    return deps.switchLazyWorkspaceWithDiff(ctx, lazy, cfg, nullptr, diff,
                                            LazySwitchOptions{&in_hand});
  }();
  if (!moved && !root.empty() && from == state.current_changeset_id) {
    // A move that failed and left the layer as it was (the daemon refused
    // it, or was never asked) leaves the workspace where the state says.
    auto now = deps.fetchEditsSnapshotAllowOffline(lazy);
    if (now && now->LayerDigest == snap.LayerDigest)
      (void)::vn::workspace::RemoveMoveJournal(root);
  }
  VN_CHECK_OK(std::move(moved));
  return TestFault(app, "lazy_switch");
}

// Whether the checkout holds the snapshot's file at path (or none where the
// snapshot has none).
bool HoldsSnapshotFile(const worktree::WorkingFiles& files,
                       const BaseSnapshot& snap, std::string_view path) {
  auto want = snap.files.find(path);
  auto have = files.find(path);
  if (want == snap.files.end()) return have == files.end();
  return have != files.end() &&
         have->second.content_hash == want->second.content_hash &&
         worktree::NormalizeMode(have->second.mode) ==
             worktree::NormalizeMode(want->second.mode);
}

// A move cut short left files of its target in the checkout: the changed
// paths that hold the target's content (or are gone where the target has no
// file) are that move's own writes, not uncaptured edits, and so are the
// paths it had not reached yet, which still hold what the state's own
// patchset chain shows (a restack replays the tree under the checkout, so
// the tree's snapshot of the state's changeset is already the new one).
// When every changed path is one of them, the view is no longer exact, so
// the move writes every file that differs from its new target.
Status DropMoveWrites(clibase::App& app, const Context& ctx, Conn conn,
                      v1::ChangesetStack* tree, const Deps& deps,
                      const UserConfig& user, const Config& cfg,
                      const State& state,
                      const ::vn::workspace::MoveJournal& pending,
                      CheckoutView* view) {
  if (StackEntryByChangesetSelector(tree, pending.to_changeset_id) == nullptr)
    return Ok();
  worktree::Host host = deps.worktreeHost(&app);
  v1::ChangesetServiceClient changesets(conn);
  worktree::StackClient client = StackClientOf(&changesets, &host, user);
  VN_TRY(base, deps.readStackBaseSnapshot(&app));
  VN_TRY(moved, CarryThrough(ctx, client, std::move(base), tree,
                             pending.to_changeset_id, cfg));
  VN_TRY(shown, ChainShownSnapshot(app, ctx, conn, *tree, deps, user, cfg,
                                   state.current_patchset_id));
  std::vector<std::string> left;
  for (const std::string& path : view->changed) {
    const bool ours = HoldsSnapshotFile(view->files, moved, path) ||
                      (shown && HoldsSnapshotFile(view->files, *shown, path));
    if (!ours) left.push_back(path);
  }
  view->changed = std::move(left);
  if (view->changed.empty()) view->exact = false;
  return Ok();
}

// The tree the state names joined with the tree a journalled move goes to,
// for looking up the patchsets of the state's own chain: a move into
// another tree (a detach, a move onto another tree's changeset) leaves part
// of that chain in each. The tree left may be gone; the target alone then
// answers. Of the tree left, the held patchset and those the target's
// patchsets are based on are read with their chains.
Result<v1::ChangesetStack> ChainTrees(const Context& actx, Conn conn,
                                      const v1::ChangesetStack& to,
                                      const std::string& left_id,
                                      const std::string& held) {
  v1::ChangesetStack both = to;
  if (left_id.empty() || left_id == to.id()) return both;
  std::vector<std::string> kept = {held};
  for (const auto& e : to.entries()) {
    for (const auto& p : e.changeset().patchsets())
      kept.push_back(p.base_patchset_id());
  }
  v1::ChangesetStackServiceClient stacks(std::move(conn));
  v1::GetStackRequest req;
  req.set_stack_id(left_id);
  auto left = worktree::GetTree(actx, stacks, req, kept);
  if (!left) {
    if (rpc::CodeOf(left.error()) == rpc::Code::kNotFound) return both;
    return std::unexpected(left.error());
  }
  std::set<std::string> have;
  for (const auto& e : to.entries()) have.insert(e.changeset_id());
  for (const auto& e : (*left)->entries()) {
    if (!have.contains(e.changeset_id())) *both.add_entries() = e;
  }
  return both;
}

// Finishes a move into another tree, or onto a tree of another base commit,
// that was cut short: the state still names the tree and base the
// workspace left. Every path that differs from the target must hold what
// the state's own chain over the old base shows, or what the journalled
// target shows (else it is the user's edit, and the move refuses); the
// checkout is then written as the target shows it, and the state (with the
// new base, when the base moved) and the conflict record are committed.
Result<MovedCheckout> FinishJournalledMove(
    clibase::App& app, const Context& ctx, Conn conn, v1::ChangesetStack* tree,
    const std::string& target_id, const v1::Changeset& target_cs,
    const Deps& deps, const UserConfig& user, const Config& cfg_in, State state,
    const ::vn::workspace::MoveJournal& pending, const std::string& root,
    std::string_view command) {
  const Context actx = deps.authContext(ctx, user);
  const std::string commit =
      clibase::FirstNonEmpty({tree->base_commit_id(), pending.to_base_commit_id,
                              state.base_commit_id});
  const bool base_moved =
      !state.base_commit_id.empty() && commit != state.base_commit_id;
  Config cfg = cfg_in;
  BaseSnapshot new_base;
  if (base_moved) {
    VN_TRY(listed, WorkspaceBaseAt(actx, conn, commit, cfg));
    new_base = std::move(listed);
  } else {
    VN_TRY(stored, deps.readStackBaseSnapshot(&app));
    new_base = std::move(stored);
  }
  worktree::Host host = deps.worktreeHost(&app);
  if (!host.workspace_root) {
    host.workspace_root = [root]() -> Result<std::string> { return root; };
  }
  v1::ChangesetServiceClient changesets(conn);
  worktree::StackClient client = StackClientOf(&changesets, &host, user);
  VN_CHECK_OK(CheckParentLinks(tree, target_id));
  VN_TRY(to, worktree::StackSnapshotThroughChangesetFromBase(
                 ctx, client, new_base, tree, target_id, cfg));
  // The files the killed run already wrote for its own target, when this
  // move goes elsewhere in the tree.
  std::optional<BaseSnapshot> journalled;
  if (!pending.to_changeset_id.empty() &&
      pending.to_changeset_id != target_id &&
      StackEntryByChangesetSelector(tree, pending.to_changeset_id) != nullptr) {
    VN_CHECK_OK(CheckParentLinks(tree, pending.to_changeset_id));
    VN_TRY(snap,
           worktree::StackSnapshotThroughChangesetFromBase(
               ctx, client, new_base, tree, pending.to_changeset_id, cfg));
    journalled = std::move(snap);
  }
  VN_TRY(chain_trees, ChainTrees(actx, conn, *tree, state.active_stack_id,
                                 state.current_patchset_id));
  VN_TRY(shown, ChainShownSnapshot(app, ctx, conn, chain_trees, deps, user, cfg,
                                   state.current_patchset_id));
  VN_TRY(scanned, worktree::ScanFiles(host, cfg, &to.files));
  auto ours = [&](std::string_view path) {
    return HoldsSnapshotFile(scanned, to, path) ||
           (journalled && HoldsSnapshotFile(scanned, *journalled, path)) ||
           (shown && HoldsSnapshotFile(scanned, *shown, path));
  };
  // A path that holds neither side was edited after the move was cut
  // short: the move is finished around it, and the edit stays an edit.
  std::vector<std::string> edited;
  for (const auto& [path, f] : scanned) {
    if (!ours(path)) edited.emplace_back(path);
  }
  for (const auto& [path, f] : to.files) {
    if (!f.content_hash.empty() && !ours(path) && !scanned.contains(path))
      edited.push_back(path);
  }
  VN_TRY(kept, KeepEditsOverCutMove(
                   app, root, edited,
                   pending.command.empty() ? "a move" : pending.command));
  VN_CHECK_OK(::vn::workspace::WriteMoveJournal(
      root, {std::string(command), state.current_changeset_id, target_id,
             tree->id(), base_moved ? commit : std::string()}));
  RefusedList refused;
  VN_CHECK_OK(MaterializeCheckout(app, deps, ctx, conn, user, cfg, to, root,
                                  scanned, &refused, &kept));
  const Conflicted conflicted{&target_cs, CurrentOf(target_cs)};
  std::optional<ConflictState> record;
  if (conflicted.patchset != nullptr &&
      conflicted.patchset->conflicts_size() > 0) {
    record = RestackConflictState(conflicted, state.base_commit_id);
    VN_CHECK_OK(worktree::MaterializeStackRestackConflicts(
        ctx, conn, record->conflicts, host, user, cfg));
  }
  state.current_changeset_id = target_id;
  state.current_patchset_id = target_cs.current_patchset_id();
  state.active_stack_id = tree->id();
  if (base_moved) {
    state.base_commit_id = commit;
    cfg.base_commit_id = commit;
    VN_CHECK_OK(deps.commitWorkspaceBase(&app, cfg, state, new_base,
                                         record.value_or(ConflictState{})));
  } else {
    VN_CHECK_OK(deps.writeWorkspaceState(&app, state));
    if (record) {
      VN_CHECK_OK(deps.writeWorkspaceConflictState(&app, *record));
    } else {
      VN_CHECK_OK(deps.clearWorkspaceConflictState(&app));
    }
  }
  VN_CHECK_OK(::vn::workspace::RemoveMoveJournal(root));
  MovedCheckout out;
  out.target_id = target_id;
  out.target = target_cs;
  out.state = std::move(state);
  out.refused = std::move(refused);
  return out;
}

}  // namespace

Result<MovedCheckout> MoveCheckout(clibase::App& app, const Context& ctx,
                                   Conn conn, v1::ChangesetStack* tree,
                                   std::string_view target, const Deps& deps,
                                   const UserConfig& user, const Config& cfg,
                                   State state, std::string_view command,
                                   bool keep_journal) {
  const v1::ChangesetStackEntry* entry =
      StackEntryByChangesetSelector(tree, target);
  if (entry == nullptr || !entry->has_changeset())
    return Fail(EntryNotFound("changeset not found"));
  // The snapshot builders fill in the tree's changesets, so the entry's
  // fields are copied first.
  const std::string target_id = entry->changeset_id();
  const v1::Changeset target_cs = entry->changeset();
  std::string journal_root;  // set once a checkout move is journalled
  RefusedList refused;
  // A checkout move's state record, written out and flushed while the
  // checkout's files are written and committed once they are (the flush is
  // waited for before the record is dropped).
  std::unique_ptr<::vn::workspace::PreparedFile> prepared;
  std::jthread flusher;

  VN_TRY(lazy, deps.currentLazyWorkspace());
  if (lazy) {
    // A lazy workspace whose mount shows no .vn of its own keeps no journal.
    auto root = deps.workspaceRoot(&app);
    journal_root = root ? *root : std::string();
    VN_CHECK_OK(SwitchLazy(app, ctx, conn, tree, target_id, deps, user, cfg,
                           state, *lazy, journal_root, command));
  } else {
    VN_TRY(root, deps.workspaceRoot(&app));
    std::optional<::vn::workspace::MoveJournal> pending =
        ::vn::workspace::ReadMoveJournal(root);
    if (pending && pending->damage) pending = DamagedMoveTo(state, target_id);
    if (pending &&
        ((!pending->to_base_commit_id.empty() &&
          pending->to_base_commit_id != state.base_commit_id) ||
         (!tree->id().empty() && tree->id() != state.active_stack_id))) {
      return FinishJournalledMove(app, ctx, conn, tree, target_id, target_cs,
                                  deps, user, cfg, std::move(state), *pending,
                                  root, command);
    }
    VN_TRY(view, ViewCheckout(app, ctx, conn, tree, deps, user, cfg, state,
                              target_id));
    if (!view.changed.empty() && pending) {
      VN_CHECK_OK(DropMoveWrites(app, ctx, conn, tree, deps, user, cfg, state,
                                 *pending, &view));
    }
    // What is still changed over a move cut short was edited since: the
    // move is finished around it, and the edit stays an edit.
    std::set<std::string> kept;
    if (!view.changed.empty() && pending) {
      VN_TRY(k, KeepEditsOverCutMove(
                    app, root, view.changed,
                    pending->command.empty() ? "a move" : pending->command));
      kept = std::move(k);
      view.changed.clear();
    }
    if (!view.changed.empty())
      return Fail(DirtyError(state, "switching entries", view.shows_older));
    // Recorded before the first write, removed once the state names the
    // target.
    VN_CHECK_OK(::vn::workspace::WriteMoveJournal(
        root, {std::string(command), state.current_changeset_id, target_id}));
    VN_CHECK_OK(TestFault(app, "switch_journal"));
    State next = state;
    next.current_changeset_id = target_id;
    next.current_patchset_id = target_cs.current_patchset_id();
    VN_TRY(made, deps.prepareWorkspaceState(&app, next));
    prepared = std::move(made);
    if (prepared) {
      flusher = std::jthread([&prepared] { (void)prepared->Flush(); });
    }
    if (view.exact) {
      // The checkout shows the current snapshot: only the touched paths can
      // differ from the target.
      BaseSnapshot to = std::move(view.touched_base);
      VN_CHECK_OK(ApplyPatchsets(&to, view.target_patchsets, cfg));
      VN_CHECK_OK(MaterializeSnapshotDeltaAt(
          app, deps, ctx, conn, user, cfg, root,
          SnapshotPart(view.current, view.touched), to, nullptr, &refused));
    } else {
      // The checkout shows the state's own patchset chain: the scan of the
      // local-edit check tells which files to write.
      BaseSnapshot to = std::move(view.current);
      if (target_id != state.current_changeset_id) {
        worktree::Host host = deps.worktreeHost(&app);
        v1::ChangesetServiceClient changesets(conn);
        worktree::StackClient client = StackClientOf(&changesets, &host, user);
        VN_TRY(base, deps.readStackBaseSnapshot(&app));
        VN_TRY(snap, CarryThrough(ctx, client, std::move(base), tree, target_id,
                                  cfg));
        to = std::move(snap);
      }
      VN_CHECK_OK(MaterializeCheckout(app, deps, ctx, conn, user, cfg, to, root,
                                      view.files, &refused, &kept));
    }
    DiscardInBackground(std::move(view));
    journal_root = root;
  }

  state.current_changeset_id = target_id;
  state.current_patchset_id = target_cs.current_patchset_id();
  if (flusher.joinable()) flusher.join();
  if (prepared) {
    VN_CHECK_OK(prepared->Commit());
  } else {
    VN_CHECK_OK(deps.writeWorkspaceState(&app, state));
  }
  VN_CHECK_OK(TestFault(app, "switch_state"));
  // A patchset that holds conflicts is shown with them recorded and marked,
  // as a restack leaves it.
  const Conflicted conflicted{&target_cs, CurrentOf(target_cs)};
  const bool has_conflicts = conflicted.patchset != nullptr &&
                             conflicted.patchset->conflicts_size() > 0;
  if (has_conflicts) {
    ConflictState rec = RestackConflictState(conflicted, state.base_commit_id);
    worktree::Host host = deps.worktreeHost(&app);
    VN_CHECK_OK(worktree::MaterializeStackRestackConflicts(
        ctx, conn, rec.conflicts, host, user, cfg));
    VN_CHECK_OK(deps.writeWorkspaceConflictState(&app, rec));
  } else {
    VN_CHECK_OK(deps.clearWorkspaceConflictState(&app));
  }
  if (!journal_root.empty() && !keep_journal) {
    VN_CHECK_OK(::vn::workspace::RemoveMoveJournal(journal_root));
    journal_root.clear();
  }
  MovedCheckout out;
  out.journal_root = std::move(journal_root);
  out.target_id = target_id;
  out.target = target_cs;
  out.state = std::move(state);
  out.refused = std::move(refused);
  return out;
}

Status MovedCheckout::ConflictsLeft() const {
  const v1::Patchset* ps = CurrentOf(target);
  if (ps == nullptr || ps->conflicts_size() == 0) return Ok();
  return Fail(ConflictsLeftError(static_cast<size_t>(ps->conflicts_size())));
}

void MovedCheckout::PrintActive(std::ostream& w) const {
  w << "active: "
    << clibase::FirstNonEmpty({model::ShortChangesetID(target.id()), target_id})
    << "\n";
  const v1::Patchset* ps = CurrentOf(target);
  if (ps != nullptr && ps->conflicts_size() > 0)
    PrintRestackConflictGuidance(w, &target, ps);
}

Status RunSwitchWithStack(clibase::App& app, const Context& ctx, Conn conn,
                          v1::ChangesetStack* tree, std::string_view target,
                          const Deps& deps, const clibase::Options& opts,
                          const UserConfig& user, const Config& cfg,
                          State state, std::string_view command) {
  // The move's journal stands until its report is written: a run of a
  // relative move (vn up, vn down) cut short after the state named the
  // target but before the user saw where it went is finished by its rerun,
  // which would otherwise move one changeset further.
  VN_TRY(moved, MoveCheckout(app, ctx, std::move(conn), tree, target, deps,
                             user, cfg, std::move(state), command,
                             /*keep_journal=*/true));
  if (opts.JSONOutput()) {
    SwitchOutput out;
    out.changeset_id = moved.target_id;
    out.patchset_id = moved.target.current_patchset_id();
    out.patchset_number = moved.target.current_patchset_number();
    out.dependency_id = moved.state.active_stack_id;
    out.refused.paths = std::move(moved.refused);
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
  } else if (!opts.quiet) {
    moved.PrintActive(app.Stdout());
  }
  app.Stdout().flush();
  VN_CHECK_OK(TestFault(app, "switch_report"));
  if (!moved.journal_root.empty()) {
    VN_CHECK_OK(::vn::workspace::RemoveMoveJournal(moved.journal_root));
  }
  return moved.ConflictsLeft();
}

Status RunSwitch(clibase::App& app, const Context& ctx,
                 std::string_view selector, Deps deps, clibase::Options opts) {
  const std::string target(selector);
  Status st = Navigate(
      app, ctx, deps, opts, "vn switch",
      [&](const ActiveTree& a) -> Result<std::string> {
        VN_CHECK_OK(InTree(a, target));
        return target;
      },
      target);
  // Said for what was asked: the changeset it could not switch to.
  if (!st && clibase::IsUserErrorCode(st.error(), "no_active_stack")) {
    VN_TRY(joined, SwitchOntoTreeLeft(app, ctx, target, deps, opts));
    if (joined) return Ok();
    return Fail(UserFail(
        "no_active_stack",
        fmt::format("cannot switch to {}: this workspace has no active "
                    "dependency tree",
                    target),
        fmt::format("Run vn create to start one here, or vn init --changeset "
                    "{} ./<new-folder> to check out a changeset of yours "
                    "there.",
                    target)));
  }
  return st;
}

Status RunUp(clibase::App& app, const Context& ctx, std::string_view selector,
             Deps deps, clibase::Options opts) {
  const std::string given(selector);
  return Navigate(
      app, ctx, deps, opts, "vn up",
      [&](const ActiveTree& a) -> Result<std::string> {
        if (!Blank(given)) {
          VN_CHECK_OK(InTree(a, given));
          return given;
        }
        auto children = StackChildren(&a.tree, a.state.current_changeset_id);
        if (children.empty())
          return Fail(EntryNotFound("active changeset has no dependents"));
        if (children.size() > 1)
          return Fail(Ambiguous("active changeset has multiple dependents"));
        return children.front()->changeset_id();
      },
      given);
}

Status RunDown(clibase::App& app, const Context& ctx, int64_t steps, Deps deps,
               clibase::Options opts) {
  return Navigate(
      app, ctx, deps, opts, "vn down",
      [&](const ActiveTree& a) -> Result<std::string> {
        const v1::ChangesetStackEntry* e = StackEntryByChangesetSelector(
            &a.tree, a.state.current_changeset_id);
        if (e == nullptr)
          return Fail(EntryNotFound("active changeset not found"));
        // At the root there is nowhere down to go: said as up says it at
        // the top, rather than moving onto the changeset already shown.
        if (e->parent_changeset_id().empty() ||
            StackEntryByChangesetSelector(&a.tree, e->parent_changeset_id()) ==
                nullptr) {
          return Fail(UserFail(
              "stack_entry_not_found",
              "active changeset is the root of its dependency tree",
              "Run vn up to move to a dependent, or vn deps to inspect "
              "available changesets."));
        }
        std::set<std::string> seen = {e->changeset_id()};
        for (int64_t left = steps;
             left > 0 && !e->parent_changeset_id().empty(); --left) {
          const v1::ChangesetStackEntry* parent =
              StackEntryByChangesetSelector(&a.tree, e->parent_changeset_id());
          if (parent == nullptr) break;
          if (!seen.insert(parent->changeset_id()).second)
            return Fail(ParentLoopError(parent->changeset_id()));
          e = parent;
        }
        return e->changeset_id();
      });
}

Status RunTop(clibase::App& app, const Context& ctx, Deps deps,
              clibase::Options opts) {
  return Navigate(
      app, ctx, deps, opts, "vn top",
      [&](const ActiveTree& a) -> Result<std::string> {
        const v1::ChangesetStackEntry* e = StackEntryByChangesetSelector(
            &a.tree, a.state.current_changeset_id);
        if (e == nullptr)
          e = StackEntryByChangesetSelector(&a.tree, a.tree.root_entry_id());
        if (e == nullptr)
          return Fail(EntryNotFound("dependency tree has no root changeset"));
        // A tree whose links come back on themselves has no top; a walk
        // longer than the tree has entries proves it.
        for (int steps = 0;; ++steps) {
          if (steps > a.tree.entries_size())
            return Fail(ParentLoopError(e->changeset_id()));
          auto children = StackChildren(&a.tree, e->changeset_id());
          if (children.empty()) return e->changeset_id();
          if (children.size() > 1)
            return Fail(Ambiguous("dependency path has multiple dependents"));
          e = children.front();
        }
      });
}

Status RunBottom(clibase::App& app, const Context& ctx, Deps deps,
                 clibase::Options opts) {
  return Navigate(
      app, ctx, deps, opts, "vn bottom",
      [&](const ActiveTree& a) -> Result<std::string> {
        if (a.tree.root_entry_id().empty())
          return Fail(EntryNotFound("dependency tree has no root changeset"));
        return a.tree.root_entry_id();
      });
}

}  // namespace vn::cmd::stack
