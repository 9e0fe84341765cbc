// The working-tree host of a run: the settings and callbacks through which
// the working-tree library reaches the run's streams, directories, local state
// files, object cache, credentials and trace file, and the small operations
// built on it that the command wiring hands out.
#include <memory>

#include "cli/dial.h"
#include "cli/interceptors.h"
#include "cli/internal/cmd/cache/cache.h"
#include "cli/internal/cmd/hooks/hooks.h"
#include "cli/mountd/records.h"
#include "cli/runner.h"

namespace vn::cli {

worktree::Host Runner::worktreeHost() const {
  // Every callback of one host sees the same copy of the run.
  auto r = std::make_shared<const Runner>(*this);
  worktree::Host h;
  h.dir = r->Dir;
  h.home = r->Home;
  h.stdout_stream = &r->out();
  h.stderr_stream = &r->err();
  h.exclude_patterns = r->excludePatterns;
  h.auth_context = [](const Context& ctx, const workspace::UserConfig& cfg) {
    return AuthContext(ctx, cfg);
  };
  h.cwd = [r] { return r->cwd(); };
  h.home_dir = [r] { return Result<std::string>(r->homeDir()); };
  h.object_cache = [r] {
    auto app = r->asApp();
    return cmd::cache::ObjectCache(app.get());
  };
  h.read_user_config = [r] { return r->readUserConfig(); };
  h.read_workspace_config = [r] { return r->readWorkspaceConfig(); };
  h.read_workspace_state = [r] { return r->readWorkspaceState(); };
  h.write_workspace_state = [r](const workspace::State& st) {
    return r->writeWorkspaceState(st);
  };
  h.read_base_snapshot = [r] { return r->readBaseSnapshot(); };
  h.write_base_snapshot = [r](const workspace::BaseSnapshot& s) {
    return r->writeBaseSnapshot(s);
  };
  h.read_workspace_conflict_state = [r]() -> Result<workspace::ConflictState> {
    VN_TRY(got, r->readWorkspaceConflictState());
    return std::move(got.second);
  };
  h.write_workspace_conflict_state = [r](const workspace::ConflictState& cs) {
    return r->writeWorkspaceConflictState(cs);
  };
  h.clear_workspace_conflict_state = [r] {
    return r->clearWorkspaceConflictState();
  };
  h.workspace_root = [r] { return r->workspaceRoot(); };
  h.lazy_workspace_id = [](const std::string& root) {
    return mountd::LazyWorkspaceID(root);
  };
  h.trace_event = [](std::string_view event, const encoding::Json& fields) {
    encoding::Json rec = encoding::Json::object();
    rec["event"] = std::string(event);
    // The fields come after the name, so a field called "event" wins.
    if (fields.is_object()) {
      for (const auto& [k, v] : fields.items()) rec[k] = v;
    }
    TraceEvent(std::move(rec));
  };
  return h;
}

Result<worktree::Edits> Runner::snapshotEdits(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn, bool upload,
    const workspace::UserConfig& user, const workspace::Config& ws) const {
  return worktree::SnapshotEdits(ctx, std::move(conn), upload, worktreeHost(),
                                 user, ws);
}

Result<workspace::BaseSnapshot> Runner::loadWorkspaceBaseSnapshotForHooks(
    const workspace::Config&) const {
  // A lazy workspace's manifest would stand here once the lazy workspace
  // commands lend it; until then the full workspace's snapshot is used.
  return readBaseSnapshot();
}

Result<std::vector<std::string>> Runner::hookChangedPaths(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const workspace::UserConfig& user, const workspace::Config& ws) const {
  VN_TRY(edits, snapshotEdits(ctx, std::move(conn), false, user, ws));
  return cmd::hooks::EditSlicePaths(edits.edits);
}

}  // namespace vn::cli
