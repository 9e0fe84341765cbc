// What the dependency-tree commands need of the runner: each field of their
// Deps calls the one implementation the run offers.
#include "cli/wiring/stack_deps.h"

#include "cli/dial.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/wiring/mount_lazy.h"
#include "cli/wiring/run_cache.h"
#include "cli/wiring/worktree_host.h"

namespace vn::cli {

// Binds the tree commands to one run. The closures take their own share of the run where they need
// it, so the record may outlive the env it was built from.
cmd::stack::Deps StackDeps(const CommandEnv& env) {
  namespace st = cmd::stack;
  RunPtr run = env.run;
  st::Deps d;
  // A bare pointer does not keep the store alive. Each closure that uses it therefore captures run
  // as well, even where the body never names run; dropping that capture could leave the pointer
  // dangling.
  const workspace::Store* store = &run->store();
  d.WorktreeHost = [run] { return WorktreeHost(run); };
  d.AuthContext = [](const Context& ctx, const workspace::UserConfig& cfg) {
    return AuthContext(ctx, cfg);
  };
  d.ObjectCache = [run] { return ObjectCacheOf(run); };
  d.LoadLocalState = [run, store] { return store->LoadLocalState(); };
  d.WorkspaceRoot = [run, store] { return store->WorkspaceRoot(); };
  d.ReadWorkspaceState = [run, store] { return store->ReadWorkspaceState(); };
  d.WriteWorkspaceState = [run, store](const workspace::State& s) {
    return store->WriteWorkspaceState(s);
  };
  d.PrepareWorkspaceState = [run, store](const workspace::State& s)
      -> Result<std::unique_ptr<workspace::PreparedFile>> {
    // The store hands the prepared file back by value, while the field promises a pointer, so the
    // file is moved to the heap and the caller owns it from then on.
    VN_TRY(prepared, store->PrepareWorkspaceState(s));
    return std::make_unique<workspace::PreparedFile>(std::move(prepared));
  };
  d.WriteWorkspaceConfig = [run, store](const workspace::Config& c) {
    return store->WriteWorkspaceConfig(c);
  };
  d.ReadBaseSnapshot = [run, store] { return store->ReadBaseSnapshot(); };
  // Both fields run the same read. The copy must follow the assignment above, or it would copy an
  // empty function.
  d.ReadStackBaseSnapshot = d.ReadBaseSnapshot;
  d.OpenStackBase = [run, store](workspace::LazyBaseSnapshot* out) -> Status {
    // The root is looked up first, so when that fails the caller's snapshot object has not been
    // touched.
    VN_TRY(root, store->WorkspaceRoot());
    return out->Open(root);
  };
  d.WriteBaseSnapshot = [run, store](const workspace::BaseSnapshot& s) {
    return store->WriteBaseSnapshot(s);
  };
  d.ReadWorkspaceConflictState = [run, store]() -> Result<st::ConflictRead> {
    VN_TRY(got, store->ReadWorkspaceConflictState());
    // The store answers with the flag first and the state second, and ConflictRead takes them the
    // other way round: (true, c) becomes {c, true}.
    return st::ConflictRead{std::move(got.second), got.first};
  };
  d.WriteWorkspaceConflictState = [run,
                                   store](const workspace::ConflictState& c) {
    return store->WriteWorkspaceConflictState(c);
  };
  d.ClearWorkspaceConflictState = [run, store] {
    return store->ClearWorkspaceConflictState();
  };
  d.CommitWorkspaceBase =
      [run](const workspace::Config& cfg, const workspace::State& s,
            const workspace::BaseSnapshot& snap,
            const std::optional<workspace::ConflictState>& conflicts) {
        // The metadata store is made for this one commit around the run's shared store, with its
        // other three members left empty. It shares ownership of the store, unlike the closures
        // that use the bare pointer.
        workspace::WorkspaceMetadataStore meta{run->shared_store(), {}, {}, {}};
        return meta.CommitBase(cfg, s, snap, conflicts);
      };
  d.CurrentPatchsetChecks =
      [](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
         std::string_view changeset_id, std::string_view patchset_id) {
        return cmd::changeset::CurrentPatchsetChecks(ctx, std::move(conn),
                                                     changeset_id, patchset_id);
      };
  // Runs after the assignments above, so a field it sets replaces whatever was put there before.
  FillStackLazyRoads(env, d);
  return d;
}

// Builds a new set of tree Deps from env on each call, so the work follows the run of the env
// passed in, including one made for another directory. A null read is handed on as it is.
Status MaterializeWorkspaceSnapshotFor(
    const CommandEnv& env, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const workspace::UserConfig& user, const workspace::Config& cfg,
    const workspace::BaseSnapshot& target, const worktree::WorkingFiles* read) {
  return cmd::stack::MaterializeWorkspaceSnapshot(*env.app, StackDeps(env), ctx,
                                                  std::move(conn), user, cfg,
                                                  target, nullptr, read);
}

// Works on the root the caller names, with from and to as the two ends of the delta. Both paths
// and read are borrowed pointers that are passed on unchanged, null included.
Status MaterializeSnapshotDeltaAtFor(
    const CommandEnv& env, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const workspace::UserConfig& user, const workspace::Config& cfg,
    const std::string& root, const workspace::BaseSnapshot& from,
    const workspace::BaseSnapshot& to, const std::set<std::string>* paths,
    const worktree::WorkingFiles* read) {
  return cmd::stack::MaterializeSnapshotDeltaAt(
      *env.app, StackDeps(env), ctx, std::move(conn), user, cfg, root, from, to,
      paths, nullptr, read);
}

}  // namespace vn::cli
