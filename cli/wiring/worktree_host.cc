/*
 * Binds one run to the working-tree library. WorktreeHost copies the run's plain settings into a
 * host and fills the rest with lambdas that share ownership of the run, so state files, cache and
 * mount records are reached when a callback is called, not while the host is built. The mount
 * folder helpers derive their paths from the run's invocation, and the host's mount callbacks go
 * through them. SnapshotEdits and ResolveStackAncestorEdits build a new host for each call; the
 * functions after them need no run and pass straight to the library.
 */
#include "cli/wiring/worktree_host.h"

#include "cli/dial.h"
#include "cli/interceptors.h"
#include "cli/internal/cachepolicy/cachepolicy.h"
#include "cli/internal/worktree/daemon_view.h"
#include "cli/mount_paths.h"
#include "cli/mountd/control.h"
#include "cli/mountd/records.h"
#include "cli/wiring/run_cache.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cli {

// With home /h and no environment beyond a cache folder, this gives
// /h/.local/share/vornwell/mounts.
std::string MountsRoot(const RunPtr& run) { return MountsRootOf(run->inv()); }

std::string MountRuntimeDir(const RunPtr& run) {
  return MountRuntimeDirOf(run->inv());
}

std::string MountStateDir(const RunPtr& run, std::string_view id) {
  return mountd::StateDir(MountsRoot(run), id);
}

// Lies inside the state folder of the same id: id 00000000000000aa gives 00000000000000aa/vn below
// the mounts root.
std::string MountVnDir(const RunPtr& run, std::string_view id) {
  return mountd::VnDir(MountsRoot(run), id);
}

namespace {

// The run's side of a lazy workspace's layered view: its mounts root, its
// object cache and its way to the mount daemons' control sockets.
worktree::DaemonViewDeps DaemonViewDepsOf(const RunPtr& run) {
  worktree::DaemonViewDeps d;
  d.mounts_root = MountsRoot(run);
  // A failure to open the cache reaches the view that asks for it, not the code that builds the
  // view.
  d.object_cache = [run] { return ObjectCacheOf(run); };
  d.call_daemon = [run](std::string_view id, const mountd::ControlRequest& req,
                        mountd::ControlReply* reply) {
    return mountd::CallDaemon(MountRuntimeDir(run), id, req, reply);
  };
  return d;
}

}  // namespace

worktree::Host WorktreeHost(const RunPtr& run) {
  // Every callback of one host sees the same run.
  const Invocation& inv = run->inv();
  // Borrowed from the run. The lambdas below capture run beside store, though their bodies don't
  // use it, because that capture is what keeps the pointer valid after the caller drops its own
  // reference.
  const workspace::Store* store = &run->store();
  worktree::Host h;
  h.dir = inv.dir;
  h.home = inv.home;
  // The host holds bare addresses of the run's streams, so the streams must outlive it.
  h.stdout_stream = &inv.Out();
  h.stderr_stream = &inv.Err();
  h.exclude_patterns = inv.exclude_patterns;
  h.auth_context = [](const Context& ctx, const workspace::UserConfig& cfg) {
    return AuthContext(ctx, cfg);
  };
  h.cwd = [run] { return run->inv().dir; };
  h.home_dir = [run] { return Result<std::string>(run->inv().home); };
  h.object_cache = [run] { return ObjectCacheOf(run); };
  h.read_user_config = [run, store] { return store->ReadUserConfig(); };
  h.read_workspace_config = [run, store] {
    return store->ReadWorkspaceConfig();
  };
  h.read_workspace_state = [run, store] { return store->ReadWorkspaceState(); };
  h.write_workspace_state = [run, store](const workspace::State& st) {
    return store->WriteWorkspaceState(st);
  };
  // No read_base_snapshot: the store reads the snapshot from the workspace
  // root, as the worktree code does without one, and a scan then reads it
  // into its compact index instead of the editable map.
  h.write_base_snapshot = [run, store](const workspace::BaseSnapshot& s) {
    return store->WriteBaseSnapshot(s);
  };
  h.read_workspace_conflict_state =
      [run, store]() -> Result<workspace::ConflictState> {
    // The store returns a pair and the host takes only its second half. The lambda spells out its
    // return type because VN_TRY may return an error where the last line returns a state.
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
  h.new_daemon_layer_view = [run](const mountd::Record& rec,
                                  const std::string& mount_root,
                                  std::shared_ptr<lazyfs::Manifest> manifest)
      -> std::unique_ptr<worktree::LayerView> {
    // Each view gets its own deps, whose callbacks hold the run and not this host, so they stay
    // usable after the host is gone.
    return std::make_unique<worktree::DaemonLayerView>(
        DaemonViewDepsOf(run), rec, rec.id, std::move(manifest), mount_root);
  };
  h.read_mount_record = [run](const std::string& id) {
    return mountd::ReadRecord(MountsRoot(run), id);
  };
  h.load_mount_manifest = [run](const mountd::Record& rec) {
    return mountd::LoadManifest(MountsRoot(run), rec);
  };
  // Needs no run, since the answer depends on the given root alone. The id is empty for a
  // workspace that isn't lazy.
  h.lazy_workspace_id = [](const std::string& root) {
    return mountd::LazyWorkspaceID(root);
  };
  h.mount_vn_dir = [run](const std::string& id) { return MountVnDir(run, id); };
  h.mount_state_dir = [run](const std::string& id) {
    return MountStateDir(run, id);
  };
  // Fields that aren't a JSON object are dropped, and the record then carries the event name
  // alone.
  h.trace_event = [run](std::string_view event, const encoding::Json& fields) {
    encoding::Json rec = encoding::Json::object();
    rec["event"] = std::string(event);
    // The fields come after the name, so a field called "event" wins.
    if (fields.is_object()) {
      for (const auto& [k, v] : fields.items()) rec[k] = v;
    }
    const Invocation& inv = run->inv();
    // The path is looked up for each event, so a VN_TRACE set after the host was built still takes
    // effect.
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
  // The temporary host lives until the call returns.
  return worktree::SnapshotEdits(ctx, std::move(conn), upload,
                                 WorktreeHost(run), user, ws);
}

Result<worktree::FileEdits> ResolveStackAncestorEdits(
    const RunPtr& run, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view base_commit, ::vornwell::core::v1::ChangesetStack* tree,
    std::string_view changeset_id, const workspace::UserConfig& user) {
  // The client below keeps the address of this host and a bare pointer to the changeset client, so
  // both are locals declared before it. With a null conn the changeset pointer stays null.
  const worktree::Host host = WorktreeHost(run);
  std::unique_ptr<::vornwell::core::v1::ChangesetServiceClient> changesets;
  if (conn != nullptr) {
    changesets = ::vornwell::core::v1::NewChangesetServiceClient(conn);
  }
  worktree::StackClient client{changesets.get(), &host, user};
  return worktree::ResolveStackAncestorEdits(ctx, client, base_commit, tree,
                                             changeset_id);
}

Result<std::string> EnsureConfinedDir(const std::string& root,
                                      std::string_view rel_dir) {
  return worktree::EnsureConfinedDir(root, rel_dir);
}

Result<workspace::PlacedFile> WriteConfinedWorkspaceFile(
    const std::string& root, std::string_view rel, uint32_t mode,
    std::string_view content) {
  return worktree::WriteConfinedFile(root, rel, mode, content);
}

Result<std::string> WorkspaceInputToGlobalPath(const workspace::Config& ws,
                                               std::string_view input) {
  // The library takes the input first and the config second. With /acct/dir included, " file "
  // becomes /acct/dir/file, while /other/x fails with the code outside_slice.
  return worktree::InputToGlobalPath(input, ws);
}

Result<std::string> ReadWorkingFile(cache::ObjectCache* cache,
                                    const worktree::WorkingFile& f) {
  return worktree::ReadWorkingFile(cache, f);
}

}  // namespace vn::cli
