// `vn workspace hydrate`: the base's files written over the named paths of
// a full workspace, the uncommitted edits below them backed up first.

#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/init_folder.h"
#include "cli/internal/workspace/message_json.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/worktree/checkout.h"
#include "platform/fs.h"

namespace vn::cmd::workspacecmd {

namespace meta = ::vn::workspace;

std::string HydrateLine(const worktree::HydrateResult& h) {
  std::string line =
      fmt::format("hydrated {} file(s) through cache ({} hit(s), {} miss(es))",
                  h.file_count, h.cache_hits, h.cache_misses);
  if (h.cow_clones > 0)
    line += fmt::format(" [{} copy-on-write]", h.cow_clones);
  return line + "\n";
}

namespace {

// Hydration writes the base's files over the paths: the uncommitted edits
// below them are first copied into the sync backup folder, as a sync does;
// gives that folder (empty when nothing was copied).
Result<std::string> BackUpEditsBelow(clibase::App& app,
                                     const worktree::Host& host,
                                     const Config& cfg,
                                     const std::vector<std::string>& paths) {
  VN_TRY(base, ReadBaseSnapshot(app));
  VN_TRY(working, worktree::ScanFiles(host, cfg, &base.files));
  std::vector<std::string> globals;
  for (const auto& p : paths) {
    VN_TRY(global, worktree::InputToGlobalPath(p, cfg));
    globals.push_back(global == "/" ? "" : global);
  }
  auto below = [&](const std::string& path) {
    for (const std::string& g : globals)
      if (path == g || path.starts_with(g + "/")) return true;
    return false;
  };
  std::vector<std::string> edited;
  for (const std::string& path :
       worktree::ChangedPathsFromSnapshot(base.files, working)) {
    if (!working.contains(path)) continue;  // deleted: nothing to keep
    if (below(path)) edited.push_back(path);
  }
  VN_TRY(root, app.Workspace().WorkspaceRoot());
  // A file of the user's at a path left out of the checkout is no edit the
  // scan shows, but the path may be written now that the folder or file in
  // its way is gone: it is kept too.
  const auto record = ::vn::workspace::ReadRefusedPaths(root);
  const ::vn::workspace::RefusedPlaces places(root, record);
  for (const auto& r : record) {
    if (r.code != "folder_in_the_way" && r.code != "path_blocked") continue;
    auto b = base.files.find(r.path);
    if (b != base.files.end() && below(r.path) &&
        places.HeldByUser(r.path, {b->second.content_hash}))
      edited.push_back(r.path);
  }
  if (edited.empty()) return std::string();
  return ::vn::workspace::BackupUncommittedEdits(root, edited);
}

}  // namespace

Status RunHydrate(clibase::App& app, const Context& ctx,
                  const std::vector<std::string>& paths, const Deps& deps,
                  const clibase::Options& opts) {
  VN_CHECK_OK(RefuseInLazyWorkspace(
      app.Cwd(), "vn workspace hydrate",
      "A lazy workspace fetches files when they are read; vn fetch "
      "[path...] fetches them ahead of time."));
  VN_TRY(local, app.Workspace().LoadLocalState());
  VN_TRY(cache, ObjectCacheOf(deps, &app));
  VN_TRY(conn, app.DialServer(ctx, local.user.server_addr));
  ConnCloser closer{conn};
  std::string base = local.state.base_commit_id;
  if (base.empty()) base = local.workspace.base_commit_id;
  if (base.empty()) {
    return Fail(clibase::UserError("invalid_workspace_state",
                                   "workspace has no base commit",
                                   "Run vn init <slice|account:slice> again."));
  }
  const Context auth = AuthContextOf(deps, &app, ctx, local.user);
  worktree::Host host = WorktreeHostOf(deps, &app);
  VN_TRY(backup, BackUpEditsBelow(app, host, local.workspace, paths));
  VN_TRY(hydrated,
         worktree::HydrateWorkspacePaths(auth, conn, base, paths, cache.get(),
                                         host, local.workspace));
  if (opts.JSONOutput()) {
    encoding::Json j = encoding::Json::object();
    j["workspace"] = local.workspace.account + ":" + local.workspace.slice;
    j["base_commit_id"] = base;
    j["client_object_cache"] = cache->Root();
    j["hydrated"] = worktree::ToJson(hydrated);
    if (!backup.empty()) j["backup_dir"] = backup;
    if (!hydrated.refused.empty())
      j["refused_paths"] = meta::ToJson(hydrated.refused);
    return app.WriteJSONOutput(opts, SortedKeys(j));
  }
  if (!opts.quiet) {
    if (!backup.empty()) {
      app.Stdout() << "your uncommitted edits were copied to " << backup
                   << " first\n";
    }
    app.Stdout() << HydrateLine(hydrated);
    app.Stdout().flush();
    if (!hydrated.refused.empty())
      app.Stderr() << "warning: " << meta::RefusedPathsText(hydrated.refused);
  }
  return Ok();
}

}  // namespace vn::cmd::workspacecmd
