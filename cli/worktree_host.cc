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

worktree::Host WorktreeHost(const RunPtr& run) {
  // Every callback of one host sees the same run.
  const Invocation& inv = run->inv();
  const workspace::Store* store = &run->store();
  worktree::Host h;
  h.dir = inv.dir;
  h.home = inv.home;
  h.stdout_stream = &inv.Out();
  h.stderr_stream = &inv.Err();
  h.exclude_patterns = inv.exclude_patterns;
  h.auth_context = [](const Context& ctx, const workspace::UserConfig& cfg) {
    return AuthContext(ctx, cfg);
  };
  h.cwd = [run] { return run->inv().dir; };
  h.home_dir = [run] { return Result<std::string>(run->inv().home); };
  h.object_cache = [run] {
    auto app = NewRunnerApp(run);
    return cmd::cache::ObjectCache(app.get());
  };
  h.read_user_config = [run, store] { return store->ReadUserConfig(); };
  h.read_workspace_config = [run, store] {
    return store->ReadWorkspaceConfig();
  };
  h.read_workspace_state = [run, store] { return store->ReadWorkspaceState(); };
  h.write_workspace_state = [run, store](const workspace::State& st) {
    return store->WriteWorkspaceState(st);
  };
  h.read_base_snapshot = [run, store] { return store->ReadBaseSnapshot(); };
  h.write_base_snapshot = [run, store](const workspace::BaseSnapshot& s) {
    return store->WriteBaseSnapshot(s);
  };
  h.read_workspace_conflict_state =
      [run, store]() -> Result<workspace::ConflictState> {
    VN_TRY(got, store->ReadWorkspaceConflictState());
    return std::move(got.second);
  };
  h.write_workspace_conflict_state =
      [run, store](const workspace::ConflictState& cs) {
        return store->WriteWorkspaceConflictState(cs);
      };
  h.clear_workspace_conflict_state = [run, store] {
    return store->ClearWorkspaceConflictState();
  };
  h.workspace_root = [run, store] { return store->WorkspaceRoot(); };
  h.lazy_workspace_id = [](const std::string& root) {
    return mountd::LazyWorkspaceID(root);
  };
  h.trace_event = [run](std::string_view event, const encoding::Json& fields) {
    encoding::Json rec = encoding::Json::object();
    rec["event"] = std::string(event);
    // The fields come after the name, so a field called "event" wins.
    if (fields.is_object()) {
      for (const auto& [k, v] : fields.items()) rec[k] = v;
    }
    const Invocation& inv = run->inv();
    TraceEvent(TracePath([&inv](std::string_view k) { return inv.Getenv(k); }),
               std::move(rec));
  };
  return h;
}

Result<worktree::Edits> SnapshotEdits(const RunPtr& run, const Context& ctx,
                                      std::shared_ptr<rpc::Conn> conn,
                                      bool upload,
                                      const workspace::UserConfig& user,
                                      const workspace::Config& ws) {
  return worktree::SnapshotEdits(ctx, std::move(conn), upload,
                                 WorktreeHost(run), user, ws);
}

Result<workspace::BaseSnapshot> LoadWorkspaceBaseSnapshotForHooks(
    const RunState& run, const workspace::Config&) {
  // A lazy workspace's manifest would stand here once the lazy workspace
  // commands lend it; until then the full workspace's snapshot is used.
  return run.store().ReadBaseSnapshot();
}

Result<std::vector<std::string>> HookChangedPaths(
    const RunPtr& run, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const workspace::UserConfig& user, const workspace::Config& ws) {
  VN_TRY(edits, SnapshotEdits(run, ctx, std::move(conn), false, user, ws));
  return cmd::hooks::EditSlicePaths(edits.edits);
}

}  // namespace vn::cli
