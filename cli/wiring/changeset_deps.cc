// What the changeset commands need of the run: each field of their Deps calls
// the one implementation the run offers: the check runs attached to an upload
// and the reports of failing checks, the offline-daemon notice and the push
// wake-up come from the automation commands.
#include "cli/wiring/changeset_deps.h"

#include "cli/internal/cmd/auto/auto.h"
#include "cli/internal/cmd/history/history.h"
#include "cli/internal/cmd/intent/intent.h"
#include "cli/internal/cmd/workspace/workspace.h"
#include "cli/internal/workspace/target.h"
#include "cli/wiring/auto_deps.h"
#include "cli/wiring/hooks_deps.h"
#include "cli/wiring/mount_lazy.h"
#include "cli/wiring/run_cache.h"
#include "cli/wiring/stack_deps.h"
#include "cli/wiring/workspace_deps.h"
#include "cli/wiring/worktree_host.h"

namespace vn::cli {

namespace v1 = ::vornwell::core::v1;

namespace {

// The automation commands' watch of CI daemons, as the changeset commands'
// watcher: it is told the check it waits for.
class DaemonWatch : public cmd::changeset::CheckDaemonWatcher {
 public:
  // The watch is given the wall clock as its source of time and takes over the function that
  // attaches credentials.
  DaemonWatch(std::ostream* out, cmd::autocmd::CheckDaemonWatch::AuthCtx auth)
      : watch_(out, std::move(auth), [] { return std::chrono::system_clock::now(); }) {}
  void Look(const Context& ctx, std::shared_ptr<rpc::Conn> conn,
            const workspace::UserConfig& cfg, std::string_view changeset_id,
            std::string_view check_name, bool force) override {
    // Hands its reference to the connection on to the wrapped watch, which keeps the state between
    // looks.
    watch_.Look(ctx, std::move(conn), cfg, changeset_id, check_name, force);
  }

 private:
  cmd::autocmd::CheckDaemonWatch watch_;
};

// The workspace's records, read and written through the run's store (the
// run is kept alive by every function that uses its store).
void WireWorkspaceStore(cmd::changeset::Deps& d, const RunPtr& run) {
  namespace cs = cmd::changeset;
  // A plain pointer into the run. The functions below capture run as well, though they do not name
  // it, because without it the store could be gone when they are called.
  const workspace::Store* store = &run->store();
  d.WorkspaceRoot = [run, store] { return store->WorkspaceRoot(); };
  d.LoadLocalState = [run, store] { return store->LoadLocalState(); };
  d.ReadWorkspaceState = [run, store] { return store->ReadWorkspaceState(); };
  d.WriteWorkspaceState = [run, store](const workspace::State& st) {
    return store->WriteWorkspaceState(st);
  };
  d.ReadBaseSnapshot = [run, store] { return store->ReadBaseSnapshot(); };
  d.WriteBaseSnapshot = [run, store](const workspace::BaseSnapshot& s) {
    return store->WriteBaseSnapshot(s);
  };
  // Configuration, state and base snapshot go to the store in one call, so that the store handles
  // the three as one commit.
  d.CommitWorkspaceBase = [run, store](const workspace::Config& cfg,
                                       const workspace::State& st,
                                       const workspace::BaseSnapshot& snap) {
    return store->CommitWorkspaceBase(cfg, st, snap);
  };
  d.ReadWorkspaceConflictState = [run, store]() -> Result<cs::ConflictRead> {
    // The store returns a pair whose halves ConflictRead takes in the opposite order, so the
    // second is moved into the first place. A read error is returned before that.
    VN_TRY(got, store->ReadWorkspaceConflictState());
    return cs::ConflictRead{std::move(got.second), got.first};
  };
  d.WriteWorkspaceConflictState = [run,
                                   store](const workspace::ConflictState& c) {
    return store->WriteWorkspaceConflictState(c);
  };
  d.ClearWorkspaceConflictState = [run, store] {
    return store->ClearWorkspaceConflictState();
  };
}

// The changeset-target and slice-session resolution.
void WireSessions(cmd::changeset::Deps& d, const CommandEnv& env) {
  namespace cs = cmd::changeset;
  std::shared_ptr<clibase::App> app = env.app;
  RunPtr run = env.run;
  const workspace::Store* store = &run->store();
  // Resolves against the local store without opening a session; WithChangesetSession below is the
  // one that runs a callback within a session.
  d.ResolveChangesetTarget = [run, store](std::string_view changeset) {
    return workspace::ResolveChangesetTarget(*store, nullptr, changeset);
  };
  d.WithChangesetSession = [app](const Context& ctx, std::string_view changeset,
                                 const cs::ChangesetSessionFunc& fn) {
    return workspace::WithChangesetSession(*app, ctx, changeset, fn);
  };
  // The callback and the resolve options already have the types the workspace layer expects, so
  // they pass through without an adapter.
  d.WithSliceSessionOpts = [app](const Context& ctx, std::string_view slice,
                                 const cs::SliceResolveOptions& opts,
                                 const cs::SliceSessionFunc& fn) {
    return workspace::WithSliceSession(*app, ctx, slice, opts, fn);
  };
}

// The lazy workspace, the local hooks and the path-overlap warnings.
void WireHooksAndOverlaps(cmd::changeset::Deps& d, const CommandEnv& env) {
  namespace cs = cmd::changeset;
  std::shared_ptr<clibase::App> app = env.app;
  RunPtr run = env.run;
  // Asked for on each call, so the answer is not fixed when the Deps are built.
  d.CurrentLazyWorkspace = [env] { return ChangesetLazyWorkspaceOf(env); };
  d.LoadBaseSnapshotForHooks = [run](const workspace::Config& ws) {
    return LoadWorkspaceBaseSnapshotForHooks(run, ws);
  };
  // Adapts the hook runner's result to the type the changeset commands use. The message is copied
  // into a string, as the runner takes one, and the reference to the connection is handed over.
  d.RunWorkspaceHooks =
      [env](const Context& ctx, const clibase::Options& opts,
            std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& user,
            const workspace::Config& ws, const std::string& root,
            const workspace::BaseSnapshot& snap,
            const std::vector<std::string>& events,
            const std::vector<std::string>& paths, std::string_view msg,
            bool skip) -> Result<cs::HookRunResult> {
    cmd::hooks::LocalHooksResult r =
        RunWorkspaceHooks(env, ctx, opts, std::move(conn), user, ws, root, snap,
                          events, paths, std::string(msg), skip);
    // The runner carries its error inside the result. Here it becomes the error of the Result, and
    // the ran and autofix values are then not reported.
    if (r.error) return std::unexpected(*r.error);
    return cs::HookRunResult{r.ran, r.autofix};
  };
  // The overlap check lives with the intent commands and does not know the App, so it gets a small
  // function that attaches credentials for it.
  d.CollectPathOverlapWarnings =
      [app](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
            const workspace::UserConfig& user, const v1::SliceRef* slice,
            const std::vector<std::string>& paths,
            const std::vector<std::string>& exclude) {
        return cmd::intent::CollectPathOverlapWarnings(
            ctx,
            [app](const Context& c, const workspace::UserConfig& u) {
              return app->AuthContext(c, u);
            },
            std::move(conn), user, slice, paths, exclude);
      };
}

// The check runs of an upload and the reports and waits of the automation
// commands.
void WireChecks(cmd::changeset::Deps& d, const CommandEnv& env) {
  namespace cs = cmd::changeset;
  std::shared_ptr<clibase::App> app = env.app;
  const workspace::Store* store = &env.run->store();
  // Takes the paths only; the resolving function below also takes the base and both lists of
  // edits.
  d.CaptureBundledCheckRuns = [app](const Context& ctx,
                                    const clibase::Options& opts,
                                    const workspace::Config& ws,
                                    const std::vector<std::string>& paths) {
    return cmd::autocmd::CaptureBundledCheckRuns(*app, ctx, opts, ws, paths);
  };
  // Two edit lists of the same type stand side by side, edits before upload, and so do two flags,
  // local_ci before no_local_ci. Swapping either pair would still compile.
  d.ResolveBundledCheckRuns =
      [app](const Context& ctx, const clibase::Options& opts,
            const workspace::Config& ws, std::string_view base,
            const std::vector<v1::FileEdit>& edits,
            const std::vector<v1::FileEdit>& upload, bool local_ci,
            bool no_local_ci) {
        return cmd::autocmd::ResolveBundledCheckRuns(
            *app, ctx, opts, ws, base, edits, upload, local_ci, no_local_ci);
      };
  // The automation Deps are built anew for the call from the captured environment, here and in the
  // other reports below, so no state is shared through them.
  d.ReportFailingChecks = [env](const Context& ctx,
                                std::shared_ptr<rpc::Conn> conn,
                                const workspace::UserConfig& user,
                                const clibase::Options& opts,
                                const v1::SubmitStackResponse& resp) {
    cmd::autocmd::ReportFailingChecks(*env.app, AutoDeps(env), ctx,
                                      std::move(conn), user, opts, resp);
  };
  // The counterpart for one changeset, named by its ID and a reason rather than by a submit
  // response.
  d.ReportSingleFailingCheck =
      [env](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
            const workspace::UserConfig& user, const clibase::Options& opts,
            std::string_view changeset_id, std::string_view reason) {
        cmd::autocmd::ReportSingleFailingCheck(*env.app, AutoDeps(env), ctx,
                                               std::move(conn), user, opts,
                                               changeset_id, reason);
      };
  // Each call makes a new watcher, so what one wait has learned is not carried into another.
  d.NewCheckDaemonWatch = [app](std::ostream* out) {
    return std::make_shared<DaemonWatch>(
        out, [app](const Context& c, const workspace::UserConfig& u) {
          return app->AuthContext(c, u);
        });
  };
  d.PrintCheckRunLogTail = [env](const Context& ctx,
                                 std::shared_ptr<rpc::Conn> conn,
                                 const workspace::UserConfig& user,
                                 const v1::CheckRun& run) {
    cmd::autocmd::PrintCheckRunLogTail(*env.app, AutoDeps(env), ctx,
                                       std::move(conn), user, run);
  };
  // Push events wake a wait for checks; it polls as well.
  d.StartChangesetPushWakeup = [env](const Context& ctx,
                                     std::shared_ptr<rpc::Conn> conn,
                                     const workspace::UserConfig& user,
                                     std::string_view changeset_id) {
    // Shared by the push callback and the returned value, so a late event still finds a live
    // signal after the caller has dropped its copy.
    auto signal = std::make_shared<cs::WakeupSignal>();
    auto stop = cmd::autocmd::StartChangesetPushWakeup(
        *env.app, AutoDeps(env), ctx, std::move(conn), user, changeset_id,
        [signal] { signal->Notify(); });
    // The caller receives both the signal to wait on and the stop function, and so decides when
    // listening ends.
    return cs::PushWakeup{signal, std::move(stop)};
  };
  // The required bash checks that the automation files in the workspace
  // define for the changeset's paths.
  d.WorkspaceRequiredChecksForChangeset = [app, store](const Context& ctx,
                                                       const v1::Changeset& cs) {
    std::set<std::string> out;
    auto root = store->WorkspaceRoot();
    auto ws = app->ReadWorkspaceConfig();
    // Without a workspace root or a readable configuration the answer is an empty set, not an
    // error, so a caller cannot tell this case from a workspace that requires nothing.
    if (!root || !ws) return out;
    std::vector<std::string> paths(cs.affected_paths().begin(),
                                   cs.affected_paths().end());
    std::vector<std::string> included = ws->included_paths;
    // An empty list of included paths means the whole repository, so it is replaced by the root
    // path before the automation files are resolved.
    if (included.empty()) included = {"/"};
    std::vector<checks::CheckSpec> specs;
    // The resolver reports skipped checks separately; they are not passed on, so a skipped check
    // does not appear in the result.
    std::vector<cmd::autocmd::SkippedCheck> skipped;
    cmd::autocmd::ResolveLocalBashAutomations(ctx, *root, included, paths,
                                              &specs, &skipped);
    // Only required checks are kept, and the set drops repeated names and sorts the rest: a
    // required test, an optional lint, a required build and test again give build and test.
    for (const auto& s : specs)
      if (s.required) out.insert(s.name);
    return out;
  };
}

// The workspace sync and the writing of snapshots into the workspace.
void WireSyncAndMaterialize(cmd::changeset::Deps& d, const CommandEnv& env) {
  // Calls the same sync routine that the workspace commands provide, with workspace Deps built for
  // the call. The strategy moves ahead of the options in the argument order.
  d.RunWorkspaceSync = [env](const Context& ctx, const clibase::Options& opts,
                             std::string_view strategy) {
    return cmd::workspacecmd::RunSyncWithOptions(*env.app, ctx, strategy, false,
                                                 WorkspaceDeps(env), opts);
  };
  // The old base comes before the new one; both are string views, so the compiler would not notice
  // a swap.
  d.PrepareModifySync =
      [env](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
            const workspace::UserConfig& user, const workspace::Config& ws,
            const workspace::State& st, std::string_view old_base,
            std::string_view new_base, const std::vector<std::string>& exclude,
            const std::vector<v1::FileEdit>& ancestors) {
        return PrepareModifySync(env, ctx, std::move(conn), user, ws, st,
                                 old_base, new_base, exclude, ancestors);
      };
  // Takes only the target snapshot, whereas the delta function below is given both ends and an
  // explicit root.
  d.MaterializeWorkspaceSnapshot =
      [env](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
            const workspace::UserConfig& user, const workspace::Config& ws,
            const workspace::BaseSnapshot& target) {
        return MaterializeWorkspaceSnapshotFor(env, ctx, std::move(conn), user,
                                               ws, target);
      };
  // Goes from one snapshot to another under the given root, which need not be taken from the run.
  // The direction is from, then to, and paths is passed on as a pointer, so a null reaches the
  // callee as null.
  d.MaterializeSnapshotDeltaAt =
      [env](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
            const workspace::UserConfig& user, const workspace::Config& ws,
            const std::string& root, const workspace::BaseSnapshot& from,
            const workspace::BaseSnapshot& to,
            const std::set<std::string>* paths) {
        return MaterializeSnapshotDeltaAtFor(env, ctx, std::move(conn), user,
                                             ws, root, from, to, paths);
      };
}

// The history commands' diff filters and printers.
void WireDiffPrinting(cmd::changeset::Deps& d) {
  // These functions capture nothing, so they work without a run. This one only reorders: the
  // configuration comes first here and last in the history command's function.
  d.FilterDiffPaths = [](const workspace::Config& ws, bool has_workspace,
                         const std::vector<std::string>& paths,
                         const std::vector<std::string>& globs) {
    return cmd::history::FilterDiffPaths(has_workspace, paths, globs, ws);
  };
  d.FilterUnifiedDiffByPaths = [](std::string_view diff,
                                  const std::set<std::string>& paths) {
    // The history filter wants a map from path to flag, so each path of the set is entered as
    // true: {a.go, b.go} becomes {a.go: true, b.go: true}.
    cmd::history::PathSet keep;
    for (const std::string& p : paths) keep[p] = true;
    return cmd::history::FilterUnifiedDiffByPaths(diff, keep);
  };
  d.PrintPathListColor = [](std::ostream& w,
                            const std::vector<std::string>& paths, bool color) {
    cmd::history::PrintPathListColor(w, paths, color);
  };
  d.PrintUnifiedDiffStatColor = [](std::ostream& w,
                                   const std::vector<std::string>& paths,
                                   std::string_view diff, bool color) {
    cmd::history::PrintUnifiedDiffStatColor(w, paths, diff, color);
  };
  d.CompactUnifiedDiff = [](std::string_view diff, int context) {
    return cmd::history::CompactUnifiedDiff(diff, context);
  };
}

}  // namespace

// Builds the Deps in groups. The Wire functions fill separate fields and do not read one
// another's, so their order does not matter, but a field that none of them sets keeps its default.
cmd::changeset::Deps ChangesetDeps(const CommandEnv& env) {
  cmd::changeset::Deps d;
  std::shared_ptr<clibase::App> app = env.app;
  RunPtr run = env.run;
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  // The cache and the worktree host are obtained from the run on request, so building the Deps
  // does not ask for them.
  d.ObjectCache = [run] { return ObjectCacheOf(run); };
  d.WorktreeHost = [run] { return WorktreeHost(run); };
  // These two are plain values read once, when the Deps are built; a later change to the
  // invocation would not be seen here.
  d.ExcludePatterns = run->inv().exclude_patterns;
  d.WaitAllChecks = run->inv().wait_all_checks;
  WireWorkspaceStore(d, run);
  WireSessions(d, env);
  WireHooksAndOverlaps(d, env);
  WireChecks(d, env);
  WireSyncAndMaterialize(d, env);
  WireDiffPrinting(d);
  return d;
}

}  // namespace vn::cli
