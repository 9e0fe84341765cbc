// What the workspace commands receive from the runner: the workspace family's
// Deps for one run, each field bound to that run's invocation and store.
// The lazy-workspace fields stay empty until the lazy workspace commands lend
// their operations; the workspace commands then report the callback as not
// configured.
// stack_deps.h names vn::cache as cache::, so it comes before the cache
// command package declares vn::cmd::cache.
#include "cli/stack_deps.h"
// (keep)
#include "cli/dial.h"
#include "cli/internal/cmd/cache/cache.h"
#include "cli/internal/cmd/hooks/hooks.h"
#include "cli/internal/cmd/intent/intent.h"
#include "cli/internal/cmd/workspace/workspace.h"
#include "cli/mountd/records.h"
#include "cli/runner.h"
#include "cli/session.h"

namespace vn::cli {

// Each callback that needs the run captures the shared pointer by value, so the returned Deps
// keeps the run alive after this function has ended. Callbacks without a capture work from their
// arguments alone.
cmd::workspacecmd::Deps WorkspaceDeps(const RunPtr& run) {
  cmd::workspacecmd::Deps d;
  // Copies the invocation and changes only its directory, so the first run keeps its own. The
  // nested WorkspaceDeps call does not recurse further by itself: it only builds callbacks, and
  // another run appears when the new WithDir is called. The app and the Deps are built from the
  // same new run and so agree on the directory.
  d.WithDir = [run](const std::string& dir) {
    auto inv = std::make_shared<Invocation>(run->inv());
    inv->dir = dir;
    auto other = std::make_shared<RunState>(std::move(inv));
    return cmd::workspacecmd::BoundRun{NewRunnerApp(other), WorkspaceDeps(other)};
  };
  d.WorktreeHost = [run] { return WorktreeHost(run); };
  d.AuthContext = [](const Context& ctx, const workspace::UserConfig& cfg) {
    return AuthContext(ctx, cfg);
  };
  d.DialServerLazy = [run](const Context& ctx, std::string_view addr) {
    return DialServerLazy(run->inv(), ctx, addr);
  };
  d.ObjectCache = [run] { return ObjectCacheOf(run); };
  // The context is given the user's credentials here because a bare slice name may need a call to
  // the server to find its account.
  d.ResolveSliceRefInput =
      [](const Context& ctx, const workspace::UserConfig& cfg,
         cmd::workspacecmd::Conn conn, std::string_view slice) {
        return resolveSliceRefInput(AuthContext(ctx, cfg), conn, slice, cfg);
      };
  d.CommitWorkspaceBase =
      [run](const workspace::Config& cfg, const workspace::State& st,
            const workspace::BaseSnapshot& snap,
            const std::optional<workspace::ConflictState>& conflicts) {
        return run->store().CommitWorkspaceBase(cfg, st, snap, conflicts);
      };
  // The store gives the flag first and the state second, while the workspace commands expect the
  // state first, so the pair is turned round here.
  d.ReadWorkspaceConflictState =
      [run]() -> Result<std::pair<workspace::ConflictState, bool>> {
    VN_TRY(got, run->store().ReadWorkspaceConflictState());
    return std::pair{std::move(got.second), got.first};
  };
  d.MaterializeWorkspaceSnapshot =
      [run](const Context& ctx, cmd::workspacecmd::Conn conn,
            const workspace::UserConfig& user, const workspace::Config& cfg,
            const workspace::BaseSnapshot& target) {
        return MaterializeWorkspaceSnapshotFor(run, ctx, std::move(conn), user,
                                               cfg, target);
      };
  d.MaterializeSnapshotDeltaAt =
      [run](const Context& ctx, cmd::workspacecmd::Conn conn,
            const workspace::UserConfig& user, const workspace::Config& cfg,
            const std::string& root, const workspace::BaseSnapshot& from,
            const workspace::BaseSnapshot& to,
            const std::optional<std::set<std::string>>& paths) {
        // An absent path set becomes a null pointer, which stays distinct from a set that is
        // present but empty. The pointer refers to the caller's optional, so it must not be kept
        // beyond this call.
        return MaterializeSnapshotDeltaAtFor(run, ctx, std::move(conn), user,
                                             cfg, root, from, to,
                                             paths ? &*paths : nullptr);
      };
  d.CollectPathOverlapWarnings =
      [](const Context& ctx, cmd::workspacecmd::Conn conn,
         const workspace::UserConfig& user, const v1::SliceRef& slice,
         const std::vector<std::string>& paths,
         const std::vector<std::string>& exclude) {
        std::vector<cmd::workspacecmd::OverlapWarningOutput> out;
        for (auto& w : cmd::intent::CollectPathOverlapWarnings(
                 ctx, AuthContext, std::move(conn), user, &slice, paths,
                 exclude)) {
          // The fields are filled by position, so their order here must follow the declaration of
          // OverlapWarningOutput. Swapping two strings would still compile and would mix up the
          // output. The moves are possible because the loop owns the returned list.
          out.push_back({std::move(w.kind), std::move(w.id),
                         std::move(w.owner), std::move(w.pattern),
                         std::move(w.message), std::move(w.expires_at),
                         std::move(w.matched_paths), std::move(w.summary)});
        }
        return out;
      };
  d.IsMounted = [](const std::string& path) {
    return mountd::IsMounted(path);
  };
  // The path of the trusted hooks file is worked out from the store's user config path at each
  // call, not when the Deps is built.
  d.RegenerateTrusted = [run](std::string_view root, std::string_view path,
                              std::string_view sha256_hex) {
    return cmd::hooks::IsRegenerateTrusted(
        cmd::hooks::TrustedHooksPath(run->store().UserConfigPath()), root,
        path, sha256_hex);
  };
  return d;
}

}  // namespace vn::cli
