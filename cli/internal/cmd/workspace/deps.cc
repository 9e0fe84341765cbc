// The Deps fields with their fallbacks, and the readers of a workspace's
// local metadata.
#include "cli/internal/cmd/workspace/deps.h"

#include "cli/clibase/error.h"
#include "cli/internal/cachepolicy/cachepolicy.h"
#include "cli/internal/workspace/store.h"
#include "core/encoding/utf8.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace vn::cmd::workspacecmd {

namespace meta = ::vn::workspace;

std::string EffectiveBaseCommit(const LazyHandle* h) {
  if (h == nullptr) return "";
  // The loaded manifest wins because it is what the handle actually works with; the two stored
  // commits are only consulted without one.
  if (h->Manifest) return h->Manifest->CommitID();
  if (!h->BaseCommit.empty()) return h->BaseCommit;
  return h->Rec.base_commit;
}

// A plain error without a code or hint, unlike UserError, since a missing callback is a matter of
// wiring that the user cannot act on.
Error NotConfigured(std::string_view what) {
  return Error(std::string(what) + " callback is not configured");
}

Context AuthContextOf(const Deps& d, clibase::App* app, const Context& ctx,
                      const UserConfig& cfg) {
  if (d.AuthContext) return d.AuthContext(ctx, cfg);
  if (app != nullptr) return app->AuthContext(ctx, cfg);
  return ctx;
}

Result<Conn> DialServerLazyOf(const Deps& d, clibase::App& app,
                              const Context& ctx, std::string_view addr) {
  if (d.DialServerLazy) return d.DialServerLazy(ctx, addr);
  return app.DialServer(ctx, addr);
}

// app may be null, as when delete.cc opens an unmounted layer; it is only passed on to the
// fallback.
Result<std::shared_ptr<::vn::cache::ObjectCache>> ObjectCacheOf(const Deps& d,
                                                          clibase::App* app) {
  if (d.ObjectCache) return d.ObjectCache();
  return ::vn::cachepolicy::ObjectCache(app);
}

worktree::Host WorktreeHostOf(const Deps& d, clibase::App* app) {
  if (d.WorktreeHost) return d.WorktreeHost();
  worktree::Host h;
  // The callbacks copy d, so they stay valid after the caller's Deps is gone, but they hold app as
  // a bare pointer: the App has to outlive the returned host.
  h.object_cache = [d, app] { return ObjectCacheOf(d, app); };
  h.auth_context = [d, app](const Context& ctx, const UserConfig& cfg) {
    return AuthContextOf(d, app, ctx, cfg);
  };
  // Without an App the host can still provide the cache and the context, which AuthContextOf then
  // returns unchanged if d has no callback for it. Directories, streams and readers stay at their
  // defaults.
  if (app == nullptr) return h;
  h.dir = app->Cwd();
  h.home = app->HomeDir();
  h.stdout_stream = &app->Stdout();
  h.stderr_stream = &app->Stderr();
  // Asks the App at each call, whereas h.dir above is fixed when the host is made.
  h.cwd = [app] { return app->Cwd(); };
  h.home_dir = [app] { return Result<std::string>(app->HomeDir()); };
  h.read_user_config = [app] { return app->ReadUserConfig(); };
  h.read_workspace_config = [app] { return app->ReadWorkspaceConfig(); };
  return h;
}

// Has no fallback: running against another directory needs an App and Deps bound to it, and
// continuing with the current ones would act on the wrong workspace.
Result<BoundRun> WithDirOf(const Deps& d, const std::string& dir) {
  if (!d.WithDir) {
    return Fail("workspace directory switching callback is not configured");
  }
  return d.WithDir(dir);
}

Result<std::pair<ConflictState, bool>> ReadWorkspaceConflictStateOf(
    const Deps& d, clibase::App& app) {
  if (d.ReadWorkspaceConflictState) return d.ReadWorkspaceConflictState();
  VN_TRY(got, app.Workspace().ReadWorkspaceConflictState());
  // The store returns the flag first and the state second; the pair is swapped to match the
  // callback's order.
  return std::pair{std::move(got.second), got.first};
}

Status CommitWorkspaceBaseOf(const Deps& d, clibase::App& app,
                             const Config& cfg, const State& state,
                             const BaseSnapshot& snap,
                             const std::optional<ConflictState>& conflicts) {
  if (d.CommitWorkspaceBase) {
    return d.CommitWorkspaceBase(cfg, state, snap, conflicts);
  }
  return app.Workspace().CommitWorkspaceBase(cfg, state, snap, conflicts);
}

Result<std::optional<LazyHandle>> CurrentLazyWorkspaceOf(const Deps& d) {
  // An unset callback reads as "not a lazy workspace", the same answer a checkout gives.
  if (!d.CurrentLazyWorkspace) return std::optional<LazyHandle>();
  return d.CurrentLazyWorkspace();
}

bool IsMountedOf(const Deps& d, const std::string& mount_path) {
  // Without a callback nothing counts as mounted, so a deletion reads edits from the state on disk
  // and skips the unmount.
  return d.IsMounted ? d.IsMounted(mount_path) : false;
}

std::vector<OverlapWarningOutput> CollectPathOverlapWarningsOf(
    const Deps& d, const Context& ctx, Conn conn, const UserConfig& user,
    const v1::SliceRef& slice, const std::vector<std::string>& paths,
    const std::vector<std::string>& exclude) {
  // Returns before any query is made, so an empty path list costs no request.
  if (paths.empty()) return {};
  // The lambda refers to paths and exclude without copying them, so the query may only be run
  // during this call.
  return CollectPathOverlapWarningsOf(d, ctx, std::move(conn), user, slice, [&] {
    return std::optional<intent::OverlapQuery>(
        intent::OverlapQuery{paths, exclude});
  });
}

std::vector<OverlapWarningOutput> CollectPathOverlapWarningsOf(
    const Deps& d, const Context& ctx, Conn conn, const UserConfig& user,
    const v1::SliceRef& slice,
    const std::function<std::optional<intent::OverlapQuery>()>& query,
    const std::function<void(intent::ListedDrafts)>& listed) {
  if (!d.CollectPathOverlapWarnings) return {};
  return d.CollectPathOverlapWarnings(ctx, std::move(conn), user, slice, query,
                                      listed);
}

Result<std::string> WorkspaceRootFrom(const std::string& dir) {
  // FindRoot's raw failure goes through Translate, so callers can return the error to the user as
  // it is.
  return worktree::Translate(meta::FindRoot(dir));
}

Result<State> ReadWorkspaceState(clibase::App& app) {
  return app.Workspace().ReadWorkspaceState();
}

Result<BaseSnapshot> ReadBaseSnapshot(clibase::App& app) {
  return app.Workspace().ReadBaseSnapshot();
}

Status RefuseInLazyWorkspace(const std::string& dir, std::string_view command,
                             std::string_view hint) {
  auto root = meta::FindRoot(dir);
  // Finding no workspace is not refused here; the guard answers only the lazy question and leaves
  // that failure to the command itself.
  if (!root) return Ok();
  // An empty id marks the root as an ordinary checkout, to which the command applies.
  if (mountd::LazyWorkspaceID(*root).empty()) return Ok();
  return Fail(clibase::UserError(
      "lazy_workspace_unsupported",
      std::string(command) + " does not apply to a lazy workspace (vn mount)",
      std::string(hint)));
}

}  // namespace vn::cmd::workspacecmd
