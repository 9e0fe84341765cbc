// Throwing local work away: `vn restore` asks the mount daemon to drop local
// edits (after a checkpoint of them), `vn mount discard` deletes an unmounted
// workspace's state folder.
#include <fmt/format.h>

#include <filesystem>

#include "cli/internal/cmd/mount/internal.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"

namespace vn::cmd::mount {

namespace {

// Turns a typed path into the form the daemon takes: absolute from the workspace root. With the
// root /w/m and the working directory /w/m/app, "x.go" becomes "/app/x.go" and ".." becomes "/",
// the whole workspace.
Result<std::string> RestorePath(const std::string& cwd, const std::string& root,
                                const std::string& arg) {
  std::string abs = arg.starts_with('/') ? arg : platform::Join(cwd, arg);
  abs = paths::Clean(abs);
  std::string rel =
      std::filesystem::path(abs).lexically_relative(root).string();
  auto refuse = [&] {
    return Fail(UserErr("outside_workspace",
                        arg + " is not a path of this workspace",
                        "Name paths inside " + root + "."));
  };
  // The test runs on the cleaned path, so "app/../.vn" is caught as ".vn". The slash in ".vn/"
  // keeps a name such as ".vnrc" from being refused here.
  if (rel.empty() || rel.starts_with("..") || rel == ".vn" ||
      rel.starts_with(".vn/")) {
    return refuse();
  }
  if (rel == ".") return std::string("/");
  std::string global = "/" + rel;
  // Backslashes become slashes before the reserved-path check, so that check sees the same
  // separators as the path that is returned.
  for (char& c : global) {
    if (c == '\\') c = '/';
  }
  if (!EnsureNotReservedVnPath(global)) return refuse();
  return global;
}

// Each path must name a file or folder of the base or of the workspace as it
// is: restoring a typo is an error, not "nothing to restore". Without a
// readable base the daemon decides alone.
Status CheckRestorePaths(clibase::App& app, const Deps& deps,
                         const std::string& id, const std::string& root,
                         const std::vector<std::string>& typed,
                         const std::vector<std::string>& globals) {
  auto rec = ReadRecord(app, deps, id);
  if (!rec) return Ok();
  auto manifest = LoadManifest(app, deps, *rec);
  if (!manifest) return Ok();
  // typed and globals run in parallel: entry i of both is the same path, once as the user wrote it
  // for the error and once as the daemon gets it.
  for (size_t i = 0; i < globals.size(); ++i) {
    const std::string& g = globals[i];
    // Lookup finds a base file that was deleted locally, and Lstat finds a local file the base
    // never had; either can be restored. Lstat also accepts a dangling link, as it does not follow
    // it.
    if (g == "/" || (*manifest)->Lookup(g) || platform::Lstat(root + g))
      continue;
    return Fail(worktree::PathNotFoundError(typed[i], "in the lazy workspace",
                                            std::string(kReadFromHereHint)));
  }
  return Ok();
}

}  // namespace

// Works in a fixed order: resolve and check every path, save a checkpoint, then ask the daemon. A
// bad path therefore stops the run before anything is saved or dropped.
Status RunRestore(AppPtr app, const Context& ctx,
                  const std::vector<std::string>& paths, bool all,
                  const Deps& deps, const clibase::Options& opts) {
  // True in exactly the two wrong cases: no paths and no --all, or paths together with --all.
  if (paths.empty() == !all) {
    return Fail(UserErr("invalid_args", "name paths to restore, or pass --all",
                        "Usage: vn restore <path>... | vn restore --all"));
  }
  VN_TRY(root, WorkspaceRootFrom(app->Cwd()));
  const std::string id = mountd::LazyWorkspaceID(root);
  if (id.empty()) {
    return Fail(UserErr(
        "restore_unsupported",
        "vn restore works in lazy workspaces (vn mount) for now",
        "In a vn init workspace, copy the file back from vn show or check out "
        "again."));
  }
  mountd::ControlRequest req;
  req.op = "restore";
  if (all) {
    req.paths = {"/"};
  } else {
    for (const std::string& a : paths) {
      VN_TRY(p, RestorePath(app->Cwd(), root, a));
      req.paths.push_back(std::move(p));
    }
    VN_CHECK_OK(CheckRestorePaths(*app, deps, id, root, paths, req.paths));
  }
  if (deps.AutoCheckpoint) {
    // What the restore drops is saved first; without that save nothing is
    // dropped.
    if (auto ws = CurrentLazyWorkspace(app, deps); ws && *ws) {
      auto st = deps.AutoCheckpoint(ctx, **ws, "before vn restore", nullptr);
      if (!st) return Fail(NoCheckpointError(st.error()));
    }
  }
  mountd::ControlReply reply;
  if (auto st = CallDaemon(*app, deps, id, req, &reply); !st) {
    clibase::Error e =
        clibase::UserError("restore_failed", st.error().Text(),
                           "Is the workspace mounted? vn mount status " + root);
    // The daemon error is kept as the cause, so callers can still tell its kind under the
    // restore_failed code.
    e.cause = st.error();
    return Fail(e.ToError());
  }
  // Conflict notes are cleared once the whole workspace is restored, which also happens when a
  // typed path resolves to the root, such as "." there. A restore of single paths keeps them, and
  // a missing file is no error.
  if (std::find(req.paths.begin(), req.paths.end(), "/") != req.paths.end()) {
    auto rm = platform::Remove(root + "/.vn/conflicts.json");
    if (!rm && !platform::IsNotExist(rm.error())) return rm;
  }
  if (opts.JSONOutput()) {
    return app->WriteJSONOutput(
        opts, KeyMap({{"restored", req.paths}, {"dropped", reply.changed}}));
  }
  if (opts.quiet) return Ok();
  std::string suffix;
  if (!all) suffix = " under " + strings::Join(paths, ", ");
  // The daemon reports how many edits it dropped; zero is a success with its own message, not a
  // failure.
  const int64_t n = reply.changed;
  if (n == 0) {
    app->Stdout() << "nothing to restore: no local edits" << suffix << "\n";
  } else if (n == 1) {
    app->Stdout() << "undid 1 local edit" << suffix
                  << "; it matches the base again\n";
  } else {
    app->Stdout() << fmt::format(
        "undid {} local edits{}; they match the base again\n", n, suffix);
  }
  return Ok();
}

// Finds the workspace, refuses a mounted one, asks for confirmation, then deletes. The directory
// it was mounted at is not touched.
Status RunMountDiscard(AppPtr app, const Context&, std::string_view target,
                       bool yes, const Deps& deps,
                       const clibase::Options& opts) {
  std::string id, what;
  if (auto found = FindRecord(*app, deps, target)) {
    const mountd::Record& rec = *found;
    if (is_mounted(rec.mount_path)) {
      return Fail(UserErr("still_mounted", rec.mount_path + " is mounted",
                          "Run vn unmount " + rec.mount_path + " first."));
    }
    id = rec.id;
    what = fmt::format("lazy workspace {} ({}:{} at {})", rec.id, rec.account,
                       rec.slice, rec.mount_path);
  } else {
    // A workspace whose record cannot be read, named by its id, has no mount
    // to check: its state folder goes after the same confirmation.
    const auto* e = found.error().As<clibase::Error>();
    // Just the workspace_damaged code goes on to deletion. Any other lookup failure, such as an
    // unknown name, is returned, so a typo never reaches RemoveAll.
    if (e == nullptr || e->code != "workspace_damaged") {
      return Fail(found.error());
    }
    id = strings::Trim(target);
    what = "damaged lazy workspace " + id;
  }
  // The confirmation comes after the lookup, so an unknown or still mounted workspace is reported
  // as such even without --yes.
  if (!yes) {
    return Fail(UserErr(
        "confirmation_required",
        "discarding deletes the workspace and every local edit "
        "in it, which no changeset holds",
        "Run vn mount discard " + std::string(target) + " --yes to confirm."));
  }
  VN_CHECK_OK(RemoveAll(StateDir(*app, deps, id)));
  if (opts.JSONOutput()) {
    return app->WriteJSONOutput(opts,
                                KeyMap({{"id", id}, {"discarded", true}}));
  }
  if (opts.quiet) return Ok();
  app->Stdout() << "discarded " << what << "\n";
  return Ok();
}

}  // namespace vn::cmd::mount
