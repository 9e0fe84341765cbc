// A new lazy workspace that starts on a changeset: once it is mounted, the
// edits of the changeset and of its ancestors in the dependency tree are laid
// over the base, and its state names the changeset, its patchset and its tree.
#include "cli/internal/cmd/mount/internal.h"
#include "cli/internal/workspace/message_json.h"
#include "core/strings/strings.h"

namespace vn::cmd::mount {

// Drops one leading "cs_" and keeps at most ten characters of the rest: "cs_0123456789ab" gives
// "0123456789". An id with nothing but blanks left, such as "cs_" itself, comes back whole, so a
// non-empty id never gives an empty handle.
std::string ChangesetHandle(std::string_view id) {
  std::string_view s = id;
  if (s.starts_with("cs_")) s.remove_prefix(3);
  std::string h(s.substr(0, 10));
  if (strings::Trim(h).empty()) return std::string(id);
  return h;
}

Status ApplyInitChangesetToLazyWorkspace(AppPtr app, const Context& ctx,
                                         const InitChangesetTarget& target,
                                         const Deps& deps,
                                         const mountd::Record& rec) {
  VN_TRY(user, app->ReadUserConfig());
  VN_TRY(conn, app->DialServer(ctx, user.server_addr));
  rpc::ChannelCloser closer(conn);
  Config cfg;
  cfg.account = rec.account;
  cfg.slice = rec.slice;
  cfg.slice_id = rec.slice_id;
  cfg.definition_hash = rec.definition_hash;
  cfg.included_paths = rec.included_paths;
  cfg.base_commit_id = rec.base_commit;
  cfg.conversation_id = rec.conversation_id;
  // The hook may be unset; this check turns that into an "unsupported" error before any edit is
  // worked out.
  if (!deps.ResolveStackAncestorEdits) {
    return Fail(
        UserErr("unsupported", "stack ancestor resolution is not configured"));
  }
  // A target without a stack takes the same path, with an empty message in its place.
  const v1::ChangesetStack tree =
      target.stack ? *target.stack : v1::ChangesetStack();
  VN_TRY(edits, deps.ResolveStackAncestorEdits(ctx, conn, user, rec.base_commit,
                                               tree, target.changeset.id()));
  LazyWorkspace ws;
  ws.app = app;
  ws.deps = deps;
  ws.ID = rec.id;
  ws.Root = rec.mount_path;
  ws.Rec = rec;
  VN_TRY(diff, LazyFileEditsDiff(ctx, conn, &ws, nullptr, edits, deps, user,
                                 cfg));
  SwitchOptions opts;
  opts.config = cfg;
  // The workspace is new, so it holds no edits of its own that a checkpoint would have to keep.
  opts.skip_checkpoint = true;
  VN_CHECK_OK(SwitchLazyWorkspaceWithDiff(ctx, ws, nullptr, diff, opts));
  const std::string vn_dir = VnDir(*app, deps, rec.id);
  State st;
  st.current_changeset_id = target.changeset.id();
  st.current_patchset_id = target.changeset.current_patchset_id();
  st.base_commit_id = rec.base_commit;
  st.active_stack_id = target.changeset.stack_id();
  // Written after the switch, so a failed switch returns before state.json names a changeset whose
  // edits are not in place.
  VN_CHECK_OK(workspace::WriteJSONFile(vn_dir + "/state.json", st, 0644));
  // The tree file needs both a stack id that is not blank and the stack itself. Its write result
  // is dropped on purpose: the workspace already stands, and a failure here does not fail the
  // command.
  if (!strings::Trim(target.changeset.stack_id()).empty() && target.stack) {
    (void)workspace::WriteJSONFile(vn_dir + "/dependency-tree.json",
                                   workspace::MessageFieldJSON(*target.stack), 0644);
  }
  return Ok();
}

}  // namespace vn::cmd::mount
