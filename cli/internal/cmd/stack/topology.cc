// What the commands that change a tree's shape share: the two building blocks
// of every reparenting (the open dependents of a changeset and a parent's
// current patchset), the step that brings the workspace in line with the
// edited tree after its one restack, and the report of a finished edit.
#include "cli/internal/cmd/stack/topology.h"

#include <fmt/format.h>

#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/worktree/checkout.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/remote.h"
#include "cli/mountd/records.h"
#include "cli/mountd/served.h"
#include "core/strings/strings.h"

namespace vn::cmd::stack {

// Keeps the order of StackChildren and drops dependents that are submitted or abandoned. An entry
// without a changeset record has no known status and counts as open. The pointers lead into *tree,
// so collect what is needed from them before the tree is replaced by a newer answer.
std::vector<const v1::ChangesetStackEntry*> OpenStackChildren(
    const v1::ChangesetStack* tree, std::string_view changeset_id) {
  std::vector<const v1::ChangesetStackEntry*> out;
  for (const v1::ChangesetStackEntry* e : StackChildren(tree, changeset_id)) {
    if (e->has_changeset() && (e->changeset().status() == "submitted" ||
                               e->changeset().status() == "abandoned"))
      continue;
    out.push_back(e);
  }
  return out;
}

// Looks in the tree at hand first and asks the server when the entry is missing or lacks a
// patchset id. A blank parent gives an empty id without a request, which stands for having no
// parent.
Result<std::string> ResolveParentPatchsetID(
    const Context& ctx, const v1::ChangesetServiceClient& changesets,
    const v1::ChangesetStack& tree, std::string_view parent_id) {
  const std::string id = Trim(parent_id);
  if (id.empty()) return std::string();
  const v1::ChangesetStackEntry* e = StackEntryByChangesetSelector(&tree, id);
  if (e != nullptr && e->has_changeset() &&
      !e->changeset().current_patchset_id().empty())
    return e->changeset().current_patchset_id();
  v1::GetChangesetRequest req;
  req.set_changeset_id(id);
  VN_TRY(cs, changesets.GetChangeset(ctx, req));
  return cs->current_patchset_id();
}

// The map key keeps the leading slash and the relative path drops one: /acct/a.txt is stored under
// /acct/a.txt with the relative path acct/a.txt. A path without a slash is the same in both.
BaseSnapshot manifestSnapshot(const lazyfs::Manifest& manifest) {
  BaseSnapshot out;
  out.commit_id = manifest.CommitID();
  manifest.Files([&](const lazyfs::BaseEntry& e) {
    std::string rel = e.path;
    if (rel.starts_with("/")) rel.erase(0, 1);
    out.files[e.path] = BaseSnapshotFile{e.path, std::move(rel), e.content_hash,
                                         e.mode, e.size};
  });
  return out;
}

// On success the connection is open and passes to the caller. The login context travels with it,
// so later requests need not build it again.
Result<OpenedTree> OpenTree(clibase::App& app, const Context& ctx,
                            const Deps& deps, const LocalState& local) {
  OpenedTree out;
  VN_TRY(conn, DialFor(app, ctx, local.user));
  out.conn = std::move(conn);
  out.actx = deps.authContext(ctx, local.user);
  v1::ChangesetStackServiceClient stacks(out.conn);
  v1::GetStackRequest req;
  req.set_stack_id(local.state.active_stack_id);
  auto tree = worktree::GetTree(out.actx, stacks, req,
                                {local.state.current_patchset_id});
  // The connection has to be closed before the error goes back, because the caller gets no
  // OpenedTree it could close; that is why the error is handled by hand here.
  if (!tree) {
    out.conn->Close();
    return std::unexpected(tree.error());
  }
  out.tree = std::move(**tree);
  return out;
}

// Belongs before the first change on the server, so that a refusal leaves the tree as it was. The
// files read for the check go back to the caller, who can pass them to FinishStackTopologyEdit.
Result<worktree::WorkingFiles> RefuseLocalEdits(
    clibase::App& app, const Context& ctx, Conn conn, v1::ChangesetStack* tree,
    const Deps& deps, const LocalState& local, std::string_view doing) {
  VN_TRY(read, ReadCheckout(app, ctx, std::move(conn), tree, deps, local.user,
                            local.workspace, local.state));
  if (!read.changed.empty())
    return Fail(DirtyError(local.state, doing, read.shows_older));
  return std::move(read.files);
}

// Reads the tree again, picks the changeset to show, brings the files in line and then stores the
// state. *state is changed along the way, before the files are written, so after a failure it may
// name a changeset that the stored state does not. A null restack means that none was run.
Result<FinishedEdit> FinishStackTopologyEdit(
    clibase::App& app, const Context& ctx, Conn conn, State* state,
    const v1::ChangesetStackServiceClient& stacks,
    const v1::RestackResponse* restack, const Deps& deps,
    const UserConfig& user, const Config& cfg_in, std::string_view target,
    const worktree::WorkingFiles* read) {
  const Context actx = deps.authContext(ctx, user);
  Config cfg = cfg_in;
  // These three are kept because *state is overwritten below: the conflict record needs the old
  // base, the journal the old changeset and the tree request the old patchset.
  const std::string old_base = state->base_commit_id;
  const std::string old_current = state->current_changeset_id;
  const std::string old_patchset = state->current_patchset_id;
  FinishedEdit out;
  if (restack != nullptr) {
    for (const v1::Changeset& cs : restack->entries()) {
      out.rewritten.push_back(cs.id());
      // The new patchset is taken over before the tree is read, because the request below names
      // both the old and the new one.
      if (cs.id() == target)
        state->current_patchset_id = cs.current_patchset_id();
    }
  }
  const Conflicted conflicted = FirstConflicted(restack);

  v1::GetStackRequest get;
  get.set_stack_id(state->active_stack_id);
  VN_TRY(tree, worktree::GetTree(actx, stacks, get,
                                 {old_patchset, state->current_patchset_id}));
  out.tree = std::move(*tree);
  state->current_changeset_id = std::string(target);
  // The tree just read has the last word on the current patchset; without a changeset record in
  // the entry, the id set so far stays.
  if (const v1::ChangesetStackEntry* e =
          StackEntryByChangesetSelector(&out.tree, target);
      e != nullptr && e->has_changeset()) {
    state->current_patchset_id = e->changeset().current_patchset_id();
  }
  std::string snapshot_target(target);
  std::optional<ConflictState> record;
  // A conflict moves the workspace to the changeset that has it instead of the target. If the
  // target is cs_a and the restack stops at cs_b, files, state and record all speak of cs_b.
  if (conflicted.changeset != nullptr) {
    snapshot_target = conflicted.changeset->id();
    state->current_changeset_id = conflicted.changeset->id();
    state->current_patchset_id = conflicted.patchset->id();
    record = RestackConflictState(conflicted, old_base);
    // A copy, because the conflicted changeset is reached through a pointer and the result has to
    // outlive this call.
    out.conflicted = *conflicted.changeset;
  }

  // The links are checked before the first file is touched, so a tree that fails the check leaves
  // the checkout as it is.
  VN_CHECK_OK(CheckParentLinks(&out.tree, snapshot_target));
  worktree::Host host = deps.worktreeHost(&app);
  v1::ChangesetServiceClient changesets(conn);
  worktree::StackClient client = StackClientOf(&changesets, &host, user);
  const std::string& tree_base = out.tree.base_commit_id();
  // Counts as moved when both commits are known and differ: c1 in the state and c2 in the tree is
  // a move, while an empty id on either side takes the other road and keeps the state's base.
  const bool moved = !tree_base.empty() && !state->base_commit_id.empty() &&
                     tree_base != state->base_commit_id;
  BaseSnapshot new_base;
  std::string moving;  // the checkout-move record to end, when one was made
  if (moved) {
    VN_TRY(lazy, deps.currentLazyWorkspace());
    v1::RepositoryServiceClient repo(conn);
    // A lazy workspace is switched and not written file by file, so no journal entry is made and
    // "moving" stays empty.
    if (lazy) {
      VN_TRY(cache, deps.objectCache(&app));
      v1::SliceRef ref;
      ref.set_account(cfg.account);
      ref.set_slice(cfg.slice);
      VN_TRY(listing, worktree::ReceiveCheckoutListingAt(
                          actx, repo, ref, tree_base, cache.get()));
      google::protobuf::RepeatedPtrField<v1::TreeEntry> entries(
          listing.entries.begin(), listing.entries.end());
      VN_TRY(manifest, mountd::ServedManifest(
                           tree_base, mountd::ManifestEntries(entries)));
      // The base snapshot and the switch use the same manifest, so both describe the same commit.
      new_base = manifestSnapshot(*manifest);
      VN_TRY(snap, worktree::StackSnapshotThroughChangesetFromBase(
                       ctx, client, new_base, &out.tree, snapshot_target, cfg));
      VN_CHECK_OK(deps.switchLazyWorkspace(ctx, conn, user, cfg, *lazy,
                                           manifest, snap));
    } else {
      // The new base is fetched first, and the edits up to the target are then laid over it;
      // new_base itself is kept without them, for the commit at the end.
      VN_TRY(base, WorkspaceBaseAt(actx, conn, tree_base, cfg));
      new_base = std::move(base);
      VN_TRY(snap, worktree::StackSnapshotThroughChangesetFromBase(
                       ctx, client, new_base, &out.tree, snapshot_target, cfg));
      // The tree and commit are journalled too: the state names neither
      // until the new base is committed.
      VN_TRY(root, RecordCheckoutMove(app, deps, "the dependency-tree edit",
                                      old_current, snapshot_target,
                                      state->active_stack_id, tree_base));
      moving = root;
      // Runs after the move is journalled, so a stop halfway leaves a trace of where the files
      // were going. Paths that were not replaced are gathered in out.refused for the report.
      VN_CHECK_OK(MaterializeWorkspaceSnapshot(app, deps, ctx, conn, user, cfg,
                                               snap, &out.refused, read));
    }
    // State and configuration move to the new base together, since the conflict step and the
    // commit below are given the configuration as well.
    state->base_commit_id = tree_base;
    cfg.base_commit_id = tree_base;
  } else {
    // The base stays, so there is no manifest to fetch. A lazy workspace needs no branch here,
    // because MaterializeWorkspaceSnapshot makes the switch itself.
    VN_TRY(snap, worktree::StackBaseSnapshotThroughChangeset(
                     ctx, client, &out.tree, snapshot_target, cfg));
    // The tree is journalled too: an edit may leave the workspace in
    // another tree (a detach, a move onto another tree's changeset), which
    // the state names only once the move is committed.
    VN_TRY(root, RecordCheckoutMove(app, deps, "the dependency-tree edit",
                                    old_current, snapshot_target,
                                    state->active_stack_id));
    moving = root;
    VN_CHECK_OK(MaterializeWorkspaceSnapshot(app, deps, ctx, conn, user, cfg,
                                             snap, &out.refused, read));
  }
  // Comes after the snapshot, which would otherwise write over the files that hold the conflicts.
  if (record) {
    VN_CHECK_OK(worktree::MaterializeStackRestackConflicts(
        ctx, conn, record->conflicts, host, user, cfg));
  }
  if (moved) {
    // Without a conflict an empty record is passed, which removes an older one. Passing nullopt
    // would leave conflicts from before the edit in place.
    VN_CHECK_OK(deps.commitWorkspaceBase(&app, cfg, *state, new_base,
                                         record.value_or(ConflictState{})));
    VN_CHECK_OK(EndCheckoutMove(moving));
  } else {
    VN_CHECK_OK(deps.writeWorkspaceState(&app, *state));
    if (record) {
      VN_CHECK_OK(deps.writeWorkspaceConflictState(&app, *record));
    } else {
      VN_CHECK_OK(deps.clearWorkspaceConflictState(&app));
    }
    // The journal entry ends last: state and conflict record are two separate writes here, and a
    // stop between them still leaves the entry behind.
    VN_CHECK_OK(EndCheckoutMove(moving));
  }
  return out;
}

// Prints the result first and reports conflicts through the returned error afterwards, so the user
// sees the edited tree even when the command fails.
Status ReportFinishedEdit(clibase::App& app, const clibase::Options& opts,
                          const FinishedEdit& done, std::string_view active,
                          const std::string* json_active) {
  StackOutput out = StackOutputFromProto(done.tree);
  out.updated_changesets = done.rewritten;
  out.refused.paths = done.refused;
  if (json_active != nullptr) out.active_changeset_id = *json_active;
  // May stay null although there is a conflict; the count at the end is then 0, and the command
  // still returns the conflict error.
  const v1::Patchset* conflicted_ps =
      done.conflicted ? CurrentOf(*done.conflicted) : nullptr;
  VN_CHECK_OK(
      clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
        std::ostream& w = app.Stdout();
        PrintStackWithActive(w, done.tree, active);
        if (!done.rewritten.empty())
          w << "updated: " << strings::Join(done.rewritten, ", ") << "\n";
        if (done.conflicted)
          PrintRestackConflictGuidance(w, &*done.conflicted, conflicted_ps);
        return Ok();
      }));
  // Conflicts left in the checkout: exit code 3, as a sync that leaves them.
  if (!done.conflicted) return Ok();
  // The count comes from the current patchset: two conflicts recorded there give an error for two.
  return Fail(ConflictsLeftError(
      conflicted_ps == nullptr
          ? 0
          : static_cast<size_t>(conflicted_ps->conflicts_size())));
}

}  // namespace vn::cmd::stack
