// The restack of a modified changeset's dependents and the move of the
// workspace to the first dependent that comes out with conflicts: its files
// and conflict markers first, then the state and the conflict record, so
// that the state never names a dependent whose files the workspace does not
// hold; and the report of it, in text lines and in the command's result.
#include "cli/internal/cmd/changeset/dependents_restack.h"

#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/modify_internal.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/stack.h"
#include "cli/internal/worktree/tree_answer.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

const v1::Patchset* DependentsRestack::ConflictedPatchset() const {
  if (!conflicted) return nullptr;
  for (const auto& ps : conflicted->patchsets()) {
    if (ps.id() == conflicted_patchset_id) return &ps;
  }
  return nullptr;
}

Result<DependentsRestack> RestackDependents(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const Deps& deps, const UserConfig& user, const workspace::Config& ws,
    std::string_view stack_id, std::string_view changeset_id,
    std::string_view target_base, bool keeps_unrecorded_edits,
    workspace::State* state) {
  Context call = deps.authContext(app, ctx, user);
  v1::ChangesetStackServiceClient stacks(conn);
  v1::RestackRequest req;
  req.set_stack_id(std::string(stack_id));
  req.set_start_changeset_id(std::string(changeset_id));
  req.set_target_base_commit_id(std::string(target_base));
  VN_TRY(answer, stacks.Restack(call, req));

  DependentsRestack out;
  for (const auto& cs : answer->entries()) {
    out.updated.push_back(cs.id());
    // The restack may rewrite the changeset itself (onto a new target
    // base): the state follows, so that the next modify names the patchset
    // the server holds.
    if (cs.id() == state->current_changeset_id &&
        !cs.current_patchset_id().empty() &&
        cs.current_patchset_id() != state->current_patchset_id) {
      state->current_patchset_id = cs.current_patchset_id();
      VN_CHECK_OK(deps.writeWorkspaceState(app, *state));
    }
    const v1::Patchset* ps = CurrentPatchset(cs);
    if (!out.conflicted && ps != nullptr && ps->conflicts_size() > 0) {
      out.conflicted = cs;
      out.conflicted_patchset_id = ps->id();
    }
  }
  if (!out.conflicted) return out;
  // Moving writes the dependent's files over the whole checkout, so edits
  // left out of the patchset would be overwritten or removed: the workspace
  // stays, and vn switch (which refuses to drop them) is the way on.
  if (keeps_unrecorded_edits) {
    out.kept_unrecorded_edits = true;
    out.not_moved =
        Fail(
            "the workspace keeps edits left out of the patchset with "
            "--exclude, which moving to it would overwrite")
            .error();
    return out;
  }

  const v1::Patchset* ps = out.ConflictedPatchset();
  workspace::State moved = *state;
  moved.current_changeset_id = out.conflicted->id();
  moved.current_patchset_id = ps->id();
  std::vector<const v1::PatchsetConflict*> pcs;
  for (const auto& c : ps->conflicts()) pcs.push_back(&c);
  const std::string record_base =
      clibase::FirstNonEmpty({ps->base_commit_id(), state->base_commit_id});
  workspace::ConflictState record{record_base, record_base,
                                  out.conflicted->id(), ps->id(),
                                  worktree::ConflictsFromProto(pcs)};

  // The state names the dependent only once its files are in the workspace:
  // a dependent that cannot be read or written is reported instead.
  worktree::Host host = deps.worktreeHost(app);
  auto materialize = [&]() -> Status {
    v1::GetStackRequest get;
    get.set_stack_id(std::string(stack_id));
    VN_TRY(tree,
           worktree::GetTree(call, stacks, get, {state->current_patchset_id}));
    v1::ChangesetServiceClient changesets(conn);
    worktree::StackClient sc{&changesets, &host, user};
    VN_TRY(snap, worktree::StackBaseSnapshotThroughChangeset(
                     call, sc, tree.get(), out.conflicted->id(), ws));
    if (!deps.MaterializeWorkspaceSnapshot)
      return Fail("snapshot materializer callback is not configured");
    return deps.MaterializeWorkspaceSnapshot(ctx, conn, user, ws, snap);
  };
  if (Status st = materialize(); !st) {
    out.not_moved = st.error();
    return out;
  }
  // The files are the dependent's now: the state and the record follow them
  // even when the markers cannot be written, and the conflicted paths are
  // still listed for a resolution by hand.
  if (Status marked = worktree::MaterializeStackRestackConflicts(
          ctx, conn, record.conflicts, host, user, ws);
      !marked) {
    out.unmarked = marked.error();
  }
  VN_CHECK_OK(deps.writeWorkspaceState(app, moved));
  *state = moved;
  VN_CHECK_OK(deps.writeWorkspaceConflictState(app, record));
  return out;
}

void PrintDependentsRestack(clibase::App& app, const DependentsRestack& r) {
  std::ostream& w = app.Stdout();
  if (!r.updated.empty()) {
    w << fmt::format("updated dependents: {}\n", fmt::join(r.updated, ", "));
  }
  if (!r.conflicted) return;
  const std::string id = PatchsetDisplayID(r.conflicted->id());
  if (r.not_moved) {
    app.Stderr() << fmt::format(
        "warning: dependent {} has restack conflicts, but the workspace could "
        "not be moved to it ({})\n",
        id, r.not_moved->Text());
    return;
  }
  PrintRestackConflictGuidance(w, &*r.conflicted, r.ConflictedPatchset());
  if (r.unmarked) {
    app.Stderr() << fmt::format(
        "warning: the workspace moved to dependent {}, but the conflict "
        "markers could not be written ({}); the files listed hold its own "
        "version\n",
        id, r.unmarked->Text());
  }
}

Status DependentsRestackResult(const DependentsRestack& r) {
  if (!r.conflicted) return Ok();
  std::string id = PatchsetDisplayID(r.conflicted->id());
  if (r.not_moved) {
    // Files left out with --exclude are what kept the workspace from moving.
    const std::string hint =
        r.kept_unrecorded_edits
            ? fmt::format(
                  "Move the files left out with --exclude out of the "
                  "workspace (vn switch refuses to overwrite them), "
                  "then run vn switch {} to resolve its conflicts and "
                  "vn restack --continue.",
                  id)
            : fmt::format(
                  "Run vn switch {} to resolve its conflicts, then vn "
                  "restack --continue.",
                  id);
    return Fail(clibase::UserError(
        "restack_conflicts_not_materialized",
        fmt::format("dependent {} was restacked with conflicts, but its files "
                    "could not be written: {}",
                    id, r.not_moved->Text()),
        hint));
  }
  if (r.unmarked) {
    return Fail(clibase::UserError(
        "restack_conflict_markers_not_written",
        fmt::format("the workspace moved to dependent {}, but the conflict "
                    "markers could not be written into its files: {}",
                    id, r.unmarked->Text()),
        "Resolve the listed files by hand, then run vn restack --continue."));
  }
  // The workspace shows the dependent with its conflicts marked: exit code
  // 3, as a sync that leaves conflicts.
  const v1::Patchset* ps = r.ConflictedPatchset();
  clibase::Error e = clibase::UserError(
      "sync_conflicts",
      fmt::format("dependent {} has {} conflicted path(s)", id,
                  ps == nullptr ? 0 : ps->conflicts_size()),
      "Resolve the conflicts, then run vn restack --continue.");
  e.remediation_command = "vn restack --continue";
  return Fail(std::move(e));
}
}  // namespace vn::cmd::changeset
