/*
 * Supplies the hooks commands with the run's cache, credentials, base snapshot and changed paths,
 * and runs local hooks for other commands with those same deps. The snapshot comes from a lazy
 * workspace's manifest or from the store, and the changed paths come from a snapshot of the
 * working tree's edits.
 */
#include "cli/wiring/hooks_deps.h"

#include "cli/dial.h"
#include "cli/internal/worktree/daemon_view.h"
#include "cli/mountd/records.h"
#include "cli/wiring/run_cache.h"
#include "cli/wiring/worktree_host.h"

namespace vn::cli {

cmd::hooks::Deps HooksDeps(const CommandEnv& env) {
  RunPtr run = env.run;
  cmd::hooks::Deps d;
  d.ObjectCache = [run] { return ObjectCacheOf(run); };
  d.AuthContext = [](const Context& ctx, const workspace::UserConfig& cfg) {
    return AuthContext(ctx, cfg);
  };
  d.LoadBaseSnapshot = [run](const workspace::Config& ws) {
    return LoadWorkspaceBaseSnapshotForHooks(run, ws);
  };
  // The base snapshot the caller passes is ignored; the changed paths are worked out from the run
  // and the workspace config.
  d.ChangedPaths = [run](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
                         const workspace::UserConfig& user,
                         const workspace::Config& ws,
                         const workspace::BaseSnapshot&) {
    return HookChangedPaths(run, ctx, std::move(conn), user, ws);
  };
  return d;
}

// The by-value arguments are moved into the request, while the configs and the snapshot are
// copied, so the caller's own objects stay as they were.
cmd::hooks::LocalHooksResult RunWorkspaceHooks(
    const CommandEnv& env, const Context& ctx, const clibase::Options& opts,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& user,
    const workspace::Config& ws, const std::string& root,
    const workspace::BaseSnapshot& base, std::vector<std::string> events,
    std::vector<std::string> paths, std::string message, bool skip) {
  cmd::hooks::LocalHooksRequest req;
  req.options = opts;
  req.conn = std::move(conn);
  req.user_config = user;
  req.config = ws;
  req.root = root;
  req.snapshot = base;
  req.events = std::move(events);
  req.changed_paths = std::move(paths);
  req.message = std::move(message);
  // Skipping isn't decided here: RunLocalHooks is called either way and receives the choice in the
  // request.
  req.no_verify = skip;
  return cmd::hooks::RunLocalHooks(*env.app, HooksDeps(env), ctx, req);
}

Result<workspace::BaseSnapshot> LoadWorkspaceBaseSnapshotForHooks(
    const RunPtr& run, const workspace::Config&) {
  // Any failure on the way to a lazy workspace's manifest falls back to the
  // full workspace's snapshot.
  if (auto root = run->store().WorkspaceRoot()) {
    // An empty id means the root isn't a lazy workspace, so no mount record is looked up.
    const std::string id = mountd::LazyWorkspaceID(*root);
    if (!id.empty()) {
      const std::string mounts = MountsRoot(run);
      if (auto rec = mountd::ReadRecord(mounts, id)) {
        if (auto m = mountd::LoadManifest(mounts, *rec)) {
          // The first dereference opens the result, the second the manifest pointer it holds.
          return worktree::ManifestSnapshot(**m);
        }
      }
    }
  }
  // An error from this read is the only one the caller can see, since the earlier steps drop
  // theirs.
  return run->store().ReadBaseSnapshot();
}

Result<std::vector<std::string>> HookChangedPaths(
    const RunPtr& run, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const workspace::UserConfig& user, const workspace::Config& ws) {
  VN_TRY(edits, SnapshotEdits(run, ctx, std::move(conn), false, user, ws));
  // Reached only when the edits were gathered; otherwise their error is returned, not an empty
  // list that would look like an unchanged tree.
  return cmd::hooks::EditSlicePaths(edits.edits);
}

}  // namespace vn::cli
