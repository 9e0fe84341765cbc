/*
 * Connects the history commands to the run, the workspace family and the changeset family. Simple
 * needs go straight to the app, the run or the worktree helpers, while loading local edits and
 * showing or diffing a changeset run the other families' own code with deps built at each call.
 * Results and options are repacked where the families' types differ, so history needs none of
 * their types.
 */
#include "cli/wiring/history_deps.h"

#include "cli/dial.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/workspace/workspace.h"
#include "cli/wiring/changeset_deps.h"
#include "cli/wiring/run_cache.h"
#include "cli/wiring/workspace_deps.h"

namespace vn::cli {

cmd::history::Deps HistoryDeps(const CommandEnv& env) {
  std::shared_ptr<clibase::App> app = env.app;
  RunPtr run = env.run;
  cmd::history::Deps d;
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  // The invocation is read when the dial happens, not when the deps are built.
  d.DialServerLazy = [run](const Context& ctx, std::string_view addr) {
    return DialServerLazy(run->inv(), ctx, addr);
  };
  d.ObjectCache = [run]() { return ObjectCacheOf(run); };
  d.WorkspaceInputToGlobalPath = [](const workspace::Config& cfg,
                                    std::string_view input) {
    return worktree::InputToGlobalPath(input, cfg);
  };
  d.LoadLocalState = [run] { return run->store().LoadLocalState(); };
  // Capturing env by value keeps the app and run for later calls, but its options member is a
  // reference and must still be alive then.
  d.LoadWorkspaceEdits =
      [env](const Context& ctx, std::shared_ptr<rpc::Channel> conn,
            const workspace::UserConfig& user, const workspace::Config& ws,
            const workspace::State& st) -> Result<cmd::history::LocalEdits> {
    // A failed load returns here, so the caller never receives partly filled edits.
    VN_TRY(loaded, cmd::workspacecmd::LoadWorkspaceEdits(
                       *env.app, ctx, std::move(conn), WorkspaceDeps(env), user,
                       ws, st));
    cmd::history::LocalEdits out;
    // Each part is moved out of the loaded result, which is local and not used again. Only the
    // commit id and the files of Base are set; its other members, if it has any, keep their
    // defaults.
    out.Base.commit_id = std::move(loaded.BaseCommit);
    out.Base.files = std::move(loaded.BaseFiles);
    out.Edits = std::move(loaded.Edits);
    out.Current = std::move(loaded.Files);
    out.Unreadable = std::move(loaded.Unreadable);
    return out;
  };
  d.ReadWorkingFile = [](const worktree::WorkingFile& f,
                         cache::ObjectCache* c) {
    return worktree::ReadWorkingFile(c, f);
  };
  d.ShowChangeset = [env](const Context& ctx, const clibase::Options& opts,
                          std::string_view ref,
                          const cmd::history::CommitShowOptions& so) {
    // Filled by position, so this order must match the member order of the changeset family's
    // struct.
    cmd::changeset::CommitShowOptions show{so.Full, so.NameOnly, so.Stat,
                                           so.Patch, so.DiffContext};
    return cmd::changeset::RunShowChangeset(*env.app, ctx, ref,
                                            ChangesetDeps(env), opts, show);
  };
  d.DiffChangeset = [env](const Context& ctx, const clibase::Options& opts,
                          std::string_view ref, std::string_view patchset,
                          std::string_view from, std::string_view to,
                          const std::vector<std::string>& paths, bool name_only,
                          bool stat, clibase::DiffContext dc) {
    // The argument order differs from the callback's: deps and opts come between patchset and
    // from. The adjacent string views share one type, so a swap would still compile.
    return cmd::changeset::RunChangesetDiff(*env.app, ctx, ref, patchset,
                                            ChangesetDeps(env), opts, from, to,
                                            paths, name_only, stat, dc);
  };
  return d;
}

}  // namespace vn::cli
