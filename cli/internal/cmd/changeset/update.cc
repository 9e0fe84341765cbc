// `vn cs update`: the workspace's edits against its own base snapshot as a
// new patchset of the current changeset, with no regard for a dependency
// tree; an upload that changes nothing is reported as such.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/modify.h"
#include "cli/internal/cmd/changeset/modify_internal.h"
#include "cli/internal/worktree/source.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

Status RunChangesetUpdate(clibase::App& app, const Context& ctx,
                          const Deps& deps, const clibase::Options& opts) {
  VN_TRY(local, deps.loadLocalState(app));
  const UserConfig& user = local.user;
  const workspace::Config& ws = local.workspace;
  // A copy that is changed and written back only after the server has accepted the update.
  State state = local.state;
  if (state.current_changeset_id.empty()) {
    return Fail(clibase::UserError("no_current_changeset",
                                   "no current changeset in workspace",
                                   "Run vn cs create first."));
  }
  worktree::Host host = deps.worktreeHost(app);
  // Runs before the connection is opened, so unresolved conflicts stop the command without
  // reaching the server. The result is kept to decide, after the upload, whether the recorded
  // conflict state is cleared.
  VN_TRY(own_conflicts,
         RefuseUnresolvedOwnConflicts(
             app, deps, host, ws, state,
             "Resolve conflict markers, then run vn cs update again."));

  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  ConnCloser closer{conn};
  VN_TRY(got, worktree::SnapshotEdits(ctx, conn, true, host, user, ws));
  // Must precede UpdateChangeset, so that a refusal leaves the changeset as it was.
  VN_CHECK_OK(RefuseMarkedEdits(host, ws, got.edits, "vn cs update"));
  Context call = deps.authContext(app, ctx, user);
  v1::ChangesetServiceClient changesets(conn);
  {
    v1::GetChangesetRequest get;
    get.set_changeset_id(state.current_changeset_id);
    VN_TRY(cs, changesets.GetChangeset(call, get));
    // Stops here when the changeset has moved on past the patchset this checkout holds. The
    // request below also names that patchset as the expected one, which covers a change made
    // between this read and the update.
    VN_CHECK_OK(RefuseNewerPatchset(*cs, state));
  }
  v1::UpdateChangesetRequest req;
  req.set_changeset_id(state.current_changeset_id);
  req.set_expected_current_patchset_id(state.current_patchset_id);
  req.set_base_commit_id(state.base_commit_id);
  for (const auto& e : got.edits) *req.add_file_edits() = e;
  req.set_conversation_id(ws.conversation_id);
  VN_TRY(ps, changesets.UpdateChangeset(call, req));

  const std::string display = PatchsetDisplayID(state.current_changeset_id);
  ChangesetOutput out;
  out.changeset_id = state.current_changeset_id;
  out.patchset_id = ps->id();
  out.patchset_number = ps->number();
  out.web_url = WebLink(app, "/cs/" + display);

  // Getting the recorded patchset id back means the upload added nothing, so the state file is not
  // rewritten. A workspace with no recorded patchset skips this branch and always saves the id it
  // receives. Conflict state is cleared on both routes.
  if (!state.current_patchset_id.empty() &&
      ps->id() == state.current_patchset_id) {
    if (own_conflicts) VN_CHECK_OK(deps.clearWorkspaceConflictState(app));
    if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
    if (!opts.quiet) app.Stdout() << "no changes since last patchset\n";
    return Ok();
  }

  state.current_patchset_id = ps->id();
  // Saved before the conversation step, which can fail. In the other order, such a failure would
  // leave the checkout recording an older patchset than the server has, and the next run would be
  // checked against that old id.
  VN_CHECK_OK(deps.writeWorkspaceState(app, state));
  if (own_conflicts) VN_CHECK_OK(deps.clearWorkspaceConflictState(app));
  VN_TRY(conv, maybeAttachOrAdvanceConversation(app, ctx, conn,
                                                state.current_changeset_id,
                                                &*ps, deps, opts, user));
  out.conversation = conv;
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  // Tested only after the state and conversation work, so --quiet drops the text and nothing else.
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  w << fmt::format("updated changeset {} patchset {}\n", display, ps->number());
  if (!out.web_url.empty()) w << fmt::format("view: {}\n", out.web_url);
  if (conv)
    w << fmt::format("conversation: {}\n", formatConversationBrief(*conv));
  return Ok();
}

}  // namespace vn::cmd::changeset
