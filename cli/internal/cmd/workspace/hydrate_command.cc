// `vn workspace hydrate`: the files below the named paths of a full
// workspace written again as the workspace stands on them (the base, with
// the active changeset's patchsets applied), the uncommitted edits it
// writes over backed up first and named.

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/init_folder.h"
#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/workspace/message_json.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/worktree/checkout.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/scan.h"
#include "cli/internal/worktree/stack.h"
#include "cli/internal/worktree/tree_answer.h"
#include "core/encoding/quote.h"
#include "core/objectid/objectid.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::workspacecmd {

namespace meta = ::vn::workspace;
using strings::Trim;

std::string HydrateLine(const worktree::HydrateResult& h) {
  // Hits count files, misses contents (files that share one are fetched
  // once, empty ones not at all): the line says so, so that its numbers add
  // up.
  std::string line = fmt::format(
      "hydrated {} file(s): {} from the cache, the rest from {} fetched "
      "content(s)",
      h.file_count, h.cache_hits, h.cache_misses);
  if (h.cow_clones > 0)
    line += fmt::format(" [{} copy-on-write]", h.cow_clones);
  return line + "\n";
}

namespace {

// The active changeset's dependency tree: the server's, or one made of the
// changeset alone when it stands in none; none without an active changeset.
Result<std::optional<v1::ChangesetStack>> ActiveTree(const Context& auth,
                                                     Conn conn,
                                                     const State& state) {
  if (!Trim(state.active_stack_id).empty()) {
    v1::ChangesetStackServiceClient stacks(conn);
    v1::GetStackRequest req;
    req.set_stack_id(Trim(state.active_stack_id));
    VN_TRY(tree, worktree::GetTree(auth, stacks, req,
                                   {Trim(state.current_patchset_id)}));
    return std::optional<v1::ChangesetStack>(std::move(*tree));
  }
  if (Trim(state.current_changeset_id).empty()) return std::nullopt;
  v1::ChangesetServiceClient changesets(conn);
  v1::GetChangesetRequest req;
  req.set_changeset_id(Trim(state.current_changeset_id));
  VN_TRY(cs, changesets.GetChangeset(auth, req));
  return std::optional<v1::ChangesetStack>(LoneChangesetTree(*cs));
}

// What the workspace stands on below the paths, against the base commit
// the hydration fetches: the stood-on snapshot, the paths where the active
// changeset has other contents than the base (written from the snapshot,
// never from the commit) and the uncommitted edits the run writes over.
struct HydratePlan {
  BaseSnapshot base;
  BaseSnapshot stood_on;
  std::set<std::string> changed;
  std::vector<std::string> overwritten;
  // The files of the stood-on snapshot the user removed: written back.
  std::vector<std::string> restored;
  // The checkout as the plan's scan read it: what the writes replace.
  worktree::WorkingFiles working;
};

// The file or link of the user's at a path the scan leaves out (a refused
// path), put into read as the scan would have read it: it is what the
// writes replace there, once backed up.
void NoteRead(const std::string& root, const std::string& path,
              const Config& cfg, worktree::WorkingFiles* read) {
  auto rel = worktree::RelPath(path, cfg);
  if (!rel) return;
  const std::string abs = platform::Join(root, *rel);
  auto info = platform::Lstat(abs);
  if (!info) return;
  std::string content;
  uint32_t mode = worktree::kModeRegular;
  if (info->IsSymlink()) {
    auto target = platform::Readlink(abs);
    if (!target) return;
    content = std::move(*target);
    mode = worktree::kModeSymlink;
  } else if (info->IsRegular()) {
    auto data = platform::ReadFile(abs);
    if (!data) return;
    content = std::move(*data);
    if ((info->Perm() & 0111) != 0) mode = worktree::kModeExecutable;
  } else {
    return;
  }
  const std::string hash = objectid::RawContentHash(content);
  read->insert_or_assign(
      path, worktree::WorkingFile{path, *rel, hash, mode,
                                  static_cast<int64_t>(content.size()), abs});
}

Result<HydratePlan> PlanHydrate(clibase::App& app, const Context& auth,
                                Conn conn, const worktree::Host& host,
                                const LocalState& local,
                                const std::vector<std::string>& paths) {
  const Config& cfg = local.workspace;
  HydratePlan plan;
  VN_TRY(base, ReadBaseSnapshot(app));
  plan.base = std::move(base);
  plan.stood_on = plan.base;
  VN_TRY(tree, ActiveTree(auth, conn, local.state));
  if (tree) {
    v1::ChangesetServiceClient changesets(conn);
    worktree::StackClient client{&changesets, &host, local.user};
    VN_TRY(through, worktree::StackSnapshotThroughChangesetFromBase(
                        auth, client, plan.base, &*tree,
                        Trim(local.state.current_changeset_id), cfg));
    plan.stood_on = std::move(through);
  }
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
  for (const auto& [path, f] : plan.base.files) {
    auto it = plan.stood_on.files.find(path);
    if (below(path) && (it == plan.stood_on.files.end() ||
                        !worktree::SameSnapshotFile(f, it->second)))
      plan.changed.insert(path);
  }
  for (const auto& [path, f] : plan.stood_on.files) {
    if (below(path) && !plan.base.files.contains(path))
      plan.changed.insert(path);
  }
  // An edit the run writes over: a file of the stood-on snapshot that the
  // scan finds otherwise. A file no tree has is left where it is.
  VN_TRY(working, worktree::ScanFiles(host, cfg, &plan.stood_on.files));
  for (const std::string& path :
       worktree::ChangedPathsFromSnapshot(plan.stood_on.files, working)) {
    if (!plan.stood_on.files.contains(path) || !below(path)) continue;
    (working.contains(path) ? plan.overwritten : plan.restored).push_back(path);
  }
  plan.working = std::move(working);
  VN_TRY(root, app.Workspace().WorkspaceRoot());
  // A file of the user's at a path left out of the checkout is no edit the
  // scan shows, but the path may be written now that the folder or file in
  // its way is gone: it is kept too.
  const auto record = ::vn::workspace::ReadRefusedPaths(root);
  const ::vn::workspace::RefusedPlaces places(root, record);
  for (const auto& r : record) {
    if (r.code != "folder_in_the_way" && r.code != "path_blocked") continue;
    auto b = plan.stood_on.files.find(r.path);
    if (b != plan.stood_on.files.end() && below(r.path) &&
        places.HeldByUser(r.path, {b->second.content_hash})) {
      plan.overwritten.push_back(r.path);
      NoteRead(root, r.path, cfg, &plan.working);
    }
  }
  std::sort(plan.overwritten.begin(), plan.overwritten.end());
  plan.overwritten.erase(
      std::unique(plan.overwritten.begin(), plan.overwritten.end()),
      plan.overwritten.end());
  return plan;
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
  VN_TRY(plan, PlanHydrate(app, auth, conn, host, local, paths));
  VN_TRY(root, app.Workspace().WorkspaceRoot());
  // Hydration writes over the paths: the uncommitted edits below them are
  // first copied into the sync backup folder, as a sync does.
  std::string backup;
  if (!plan.overwritten.empty()) {
    VN_TRY(dir,
           ::vn::workspace::BackupUncommittedEdits(root, plan.overwritten));
    backup = std::move(dir);
  }
  // The base's files, but where the active changeset differs: those are
  // written from what the workspace stands on, never from the bare commit,
  // so that a captured edit is not undone (nor a path the changeset removed
  // brought back).
  // Each path is looked at again right before it is written: a file saved
  // since the plan's scan is left as it is, backed up and named.
  VN_TRY(hydrated, worktree::HydrateWorkspacePaths(
                       auth, conn, base, paths, cache.get(), host,
                       local.workspace, plan.changed, &plan.working));
  app.Stdout().flush();
  VN_CHECK_OK(::vn::workspace::BackupSavedWhileWriting(
      root, hydrated.saved_while_writing, app.Stderr()));
  std::set<std::string> written;
  for (const std::string& p : plan.changed)
    if (plan.stood_on.files.contains(p)) written.insert(p);
  if (!written.empty()) {
    if (!deps.MaterializeSnapshotDeltaAt) {
      return Fail(NotConfigured("snapshot delta materialization"));
    }
    VN_CHECK_OK(deps.MaterializeSnapshotDeltaAt(
        ctx, conn, local.user, local.workspace, root, plan.base, plan.stood_on,
        written, &plan.working));
    hydrated.file_count += static_cast<int>(written.size());
  }
  // Named in either form, whatever --quiet says: the user's removal is
  // undone.
  for (const std::string& p : plan.restored) {
    app.Stderr() << "warning: hydrate restored " << encoding::EscapeControls(p)
                 << ", which you had removed; remove it again to keep it "
                    "gone\n";
  }
  if (opts.JSONOutput()) {
    encoding::Json j = encoding::Json::object();
    j["workspace"] = local.workspace.account + ":" + local.workspace.slice;
    j["base_commit_id"] = base;
    j["client_object_cache"] = cache->Root();
    j["hydrated"] = worktree::ToJson(hydrated);
    if (!backup.empty()) {
      j["backup_dir"] = backup;
      j["overwritten_edits"] = plan.overwritten;
    }
    if (!hydrated.refused.empty())
      j["refused_paths"] = meta::ToJson(hydrated.refused);
    return app.WriteJSONOutput(opts, SortedKeys(j));
  }
  if (!backup.empty()) {
    // Named whatever --quiet says: the files no longer hold what the user
    // wrote.
    for (const std::string& p : plan.overwritten) {
      app.Stderr() << "warning: hydrate wrote over your uncommitted edit of "
                   << encoding::EscapeControls(p) << "; a copy is in " << backup
                   << "\n";
    }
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
