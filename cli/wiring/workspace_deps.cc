// The workspace family's Deps for one run; its lazy-workspace fields are the
// mount package's operations (cli/wiring/mount_lazy.cc).
#include "cli/wiring/workspace_deps.h"

#include "cli/dial.h"
#include "cli/internal/cmd/hooks/hooks.h"
#include "cli/internal/cmd/intent/intent.h"
#include "cli/mountd/records.h"
#include "cli/session.h"
#include "cli/wiring/mount_lazy.h"
#include "cli/wiring/run_cache.h"
#include "cli/wiring/stack_deps.h"
#include "cli/wiring/worktree_host.h"

namespace vn::cli {

// Binds the workspace commands to one run. It calls itself through WithDir, but only when that
// field is invoked, so building a record never recurses.
cmd::workspacecmd::Deps WorkspaceDeps(const CommandEnv& env) {
  RunPtr run = env.run;
  cmd::workspacecmd::Deps d;
  // Gives the same commands bound to another directory. With a run in /a, WithDir("/b") makes a
  // second run and a full record for /b, while the record for /a keeps working on /a.
  d.WithDir = [env](const std::string& dir) {
    // The invocation is copied before dir changes. Setting it on the shared one would move each
    // closure already bound to this run.
    auto inv = std::make_shared<Invocation>(env.run->inv());
    inv->dir = dir;
    const CommandEnv other =
        env.ForRun(std::make_shared<RunState>(std::move(inv)));
    // The App and the Deps come from the same new env and belong together; pairing this record
    // with the first App would mix two directories.
    return cmd::workspacecmd::BoundRun{other.app, WorkspaceDeps(other)};
  };
  d.WorktreeHost = [run] { return WorktreeHost(run); };
  d.AuthContext = [](const Context& ctx, const workspace::UserConfig& cfg) {
    return AuthContext(ctx, cfg);
  };
  d.DialServerLazy = [run](const Context& ctx, std::string_view addr) {
    return DialServerLazy(run->inv(), ctx, addr);
  };
  d.ObjectCache = [run] { return ObjectCacheOf(run); };
  d.ResolveSliceRefInput =
      [](const Context& ctx, const workspace::UserConfig& cfg,
         cmd::workspacecmd::Conn conn, std::string_view slice) {
        // The context is given the user's credentials first, so the lookup of the slice runs with
        // them.
        return resolveSliceRefInput(AuthContext(ctx, cfg), conn, slice, cfg);
      };
  d.CommitWorkspaceBase =
      [run](const workspace::Config& cfg, const workspace::State& st,
            const workspace::BaseSnapshot& snap,
            const std::optional<workspace::ConflictState>& conflicts) {
        return run->store().CommitWorkspaceBase(cfg, st, snap, conflicts);
      };
  d.ReadWorkspaceConflictState =
      [run]() -> Result<std::pair<workspace::ConflictState, bool>> {
    VN_TRY(got, run->store().ReadWorkspaceConflictState());
    // The store's pair is (flag, state) and this field returns (state, flag), so the halves are
    // swapped and the state is moved out rather than copied.
    return std::pair{std::move(got.second), got.first};
  };
  d.MaterializeWorkspaceSnapshot =
      [env](const Context& ctx, cmd::workspacecmd::Conn conn,
            const workspace::UserConfig& user, const workspace::Config& cfg,
            const workspace::BaseSnapshot& target,
            const worktree::WorkingFiles* read) {
        // Goes through the tree package's materializer, which gets tree Deps built from this same
        // env and so works on the same run.
        return MaterializeWorkspaceSnapshotFor(env, ctx, std::move(conn), user,
                                               cfg, target, read);
      };
  d.MaterializeSnapshotDeltaAt =
      [env](const Context& ctx, cmd::workspacecmd::Conn conn,
            const workspace::UserConfig& user, const workspace::Config& cfg,
            const std::string& root, const workspace::BaseSnapshot& from,
            const workspace::BaseSnapshot& to,
            const std::optional<std::set<std::string>>& paths,
            const worktree::WorkingFiles* read) {
        // The optional set becomes a pointer: no value gives null, while a present but empty set
        // gives a pointer to an empty set, so the two stay distinct. The pointer refers to the
        // caller's set and is good only for this call.
        return MaterializeSnapshotDeltaAtFor(env, ctx, std::move(conn), user,
                                             cfg, root, from, to,
                                             paths ? &*paths : nullptr, read);
      };
  d.CollectPathOverlapWarnings =
      [](const Context& ctx, cmd::workspacecmd::Conn conn,
         const workspace::UserConfig& user, const v1::SliceRef& slice,
         const std::function<std::optional<cmd::intent::OverlapQuery>()>& query,
         const std::function<void(cmd::intent::ListedDrafts)>& listed) {
        // AuthContext is passed as a function for the callee to apply, not called here. The slice
        // goes by address and belongs to the caller, so it must outlive the call.
        return cmd::intent::CollectPathOverlapWarningsWhenKnown(
            ctx, AuthContext, std::move(conn), user, &slice, query, listed);
      };
  d.RegenerateTrusted = [run](std::string_view root, std::string_view path,
                              std::string_view sha256_hex) {
    // The path of the trust record is derived from the run's user config path on each call, and
    // the answer depends on root, path and content hash together.
    return cmd::hooks::IsRegenerateTrusted(
        cmd::hooks::TrustedHooksPath(run->store().UserConfigPath()), root, path,
        sha256_hex);
  };
  // Kept last so that the lazy operations are laid over a record whose other fields are already
  // filled.
  FillWorkspaceLazyRoads(env, d);
  return d;
}

}  // namespace vn::cli
