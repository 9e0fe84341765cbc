// `vn fork <checkpoint> <dir>`: a lazy workspace mounted at dir that shows a
// checkpoint on the base it was taken on; the source workspace is left alone.
#include <fmt/format.h>

#include <filesystem>

#include "cli/internal/cmd/checkpoint/internal.h"
#include "cli/internal/worktree/daemon_view.h"
#include "core/paths/paths.h"

namespace vn::cmd::checkpoint {

namespace {

// Runs fn on every way out unless disarmed.
struct CleanUp {
  // An empty function means disarmed: the fork steps set fn to nullptr once nothing can fail any
  // more.
  std::function<void()> fn;
  ~CleanUp() {
    if (fn) fn();
  }
};

vn::Error CannotOpen(const std::string& dir, const std::string& why) {
  return vn::Error(
      fmt::format("the fork mounted at {} but vn cannot open it: {}", dir, why));
}

Result<LazyHandle> OpenFork(const Deps& deps, const std::string& dir) {
  // Two layers are checked: the lookup itself can fail, or succeed and find no lazy workspace.
  // Only after both checks is the handle moved out.
  auto fork = deps.CurrentLazyWorkspace(dir);
  if (!fork) return Fail(CannotOpen(dir, fork.error().Text()));
  if (!*fork) return Fail(CannotOpen(dir, "no lazy workspace there"));
  return std::move(**fork);
}

Status WriteForkOutput(clibase::App& app, const std::string& dir,
                       const clibase::Options& opts, const Record& cp) {
  // JSON is tested before quiet, so a caller who asks for both still gets the object.
  if (opts.JSONOutput()) {
    VN_TRY(j, clibase::ToJSON(Summary(cp)));
    j["mount_path"] = dir;
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  app.Stdout() << fmt::format(
      "forked checkpoint {} into a new lazy workspace at {} ({} on base {}); "
      "vn unmount {} to stop\n",
      cp.number, dir, EditCountText(cp.edits.size()),
      ShortCommitLabel(cp.base_commit), dir);
  return Ok();
}

Status ForkIntoNewDir(clibase::App& app, const Context& ctx,
                      const LazyHandle& source, const std::string& dir,
                      const Record& cp, const Deps& deps,
                      const clibase::Options& mount_opts) {
  // This refusal comes before the cleanup is armed; otherwise a failed fork would unmount what was
  // already there.
  if (IsMountedOf(deps, dir)) {
    return Fail(UserErr("already_mounted", dir + " is already a mount point",
                        "Run vn mount list, or vn unmount " + dir + " first."));
  }
  if (deps.CheckMountDir) VN_CHECK_OK(deps.CheckMountDir(dir));
  // The record and state folder must exist before the mount, which is handed only the new id and
  // an empty source.
  VN_TRY(prep, PrepareForkMountRecord(app, ctx, source, dir, deps, cp));
  CleanUp cleanup;
  // The record is copied into the closure because the unmount needs it. Unmounting comes before
  // the state folder is deleted, and both results are dropped so that the caller sees the error
  // that ended the fork.
  cleanup.fn = [&deps, dir, rec = prep.record] {
    if (IsMountedOf(deps, dir) && deps.UnmountLazyWorkspace) {
      (void)deps.UnmountLazyWorkspace(rec);
    }
    std::error_code ec;
    std::filesystem::remove_all(MountStateDirOf(deps, rec.id), ec);
  };
  VN_CHECK_OK(RunForkMount(ctx, "", dir, prep.record.id, deps, mount_opts));
  VN_TRY(fork, OpenFork(deps, dir));
  fork.manifest = prep.manifest;
  // With no edits the mounted base already equals the checkpoint, so no server connection is
  // opened.
  if (!cp.edits.empty()) {
    VN_TRY(cfg, ReadWorkspaceConfigAt(app, dir, deps));
    VN_TRY(remote, deps.LazyRemote());
    auto& [channel, user] = remote;
    rpc::ChannelCloser closer(channel);
    VN_TRY(diff, deps.LazyCheckpointEditsDiff(ctx, channel, fork, prep.manifest,
                                              cp.edits, user, cfg));
    SwitchOptions sw;
    sw.config = cfg;
    sw.skip_checkpoint = true;
    // The mount already sits on the checkpoint's base, so no target manifest is passed and only
    // the edits are applied.
    VN_CHECK_OK(deps.SwitchLazyWorkspaceWithDiff(ctx, fork, nullptr, diff, sw));
  }
  cleanup.fn = nullptr;
  return Ok();
}

Status ForkIntoKnown(clibase::App& app, const Context& ctx,
                     LazyHandle& source, const std::string& dir,
                     const Record& cp, const Deps& deps,
                     const clibase::Options& mount_opts) {
  // A directory with a known workspace is mounted by name, such as "acme:web", with an empty id,
  // unlike the new directory, which has an id prepared.
  VN_CHECK_OK(RunForkMount(ctx, source.rec.account + ":" + source.rec.slice,
                           dir, "", deps, mount_opts));
  CleanUp cleanup;
  // Armed only after the mount succeeded. The record is looked up when the cleanup runs, with a
  // forced unmount if none is found. The state folder is kept, since the workspace was known
  // before this fork.
  cleanup.fn = [&deps, dir] {
    if (auto rec = deps.LazyWorkspaceAt ? deps.LazyWorkspaceAt(dir)
                                        : std::nullopt;
        rec && deps.UnmountLazyWorkspace) {
      (void)deps.UnmountLazyWorkspace(*rec);
    } else if (IsMountedOf(deps, dir)) {
      (void)ForceUnmountOf(deps, dir);
    }
  };
  VN_TRY(fork, OpenFork(deps, dir));
  VN_TRY(remote, deps.LazyRemote());
  auto& [channel, user] = remote;
  rpc::ChannelCloser closer(channel);
  ManifestPtr base;
  ManifestPtr target;
  // When the fork is already on the checkpoint's commit, target stays null and the base is not
  // moved. Otherwise base and target are the same manifest, and the switch moves the fork there as
  // it applies the edits.
  if (fork.EffectiveBaseCommit() == cp.base_commit) {
    VN_TRY(m, LoadHandleManifest(fork, deps));
    base = m;
  } else {
    // A copy from the source's state folder saves a listing from the server; null just means that
    // the next way is tried.
    base = CopyLocalManifestToWorkspace(source, fork.id, cp.base_commit, deps);
    if (!base) {
      VN_TRY(m, LazyListingAtOf(ctx, channel, fork, cp.base_commit, deps, user));
      base = m;
    }
    target = base;
  }
  VN_TRY(cfg, ReadWorkspaceConfigAt(app, dir, deps));
  VN_TRY(diff, deps.LazyCheckpointEditsDiff(ctx, channel, fork, base, cp.edits,
                                            user, cfg));
  SwitchOptions sw;
  sw.config = cfg;
  VN_CHECK_OK(deps.SwitchLazyWorkspaceWithDiff(ctx, fork, target, diff, sw));
  // The new base is committed to the metadata if it differs from the source's base or from the
  // fork's configuration. With the source and checkpoint on A but the fork's configuration on B,
  // the second test triggers the write; with all three on A nothing is written.
  if (base->CommitID() != source.EffectiveBaseCommit() ||
      base->CommitID() != cfg.base_commit_id) {
    State st;
    st.base_commit_id = base->CommitID();
    VN_CHECK_OK(CommitWorkspaceBaseAt(dir, base->CommitID(),
                                      worktree::ManifestSnapshot(*base).files,
                                      deps, cfg, st));
  }
  cleanup.fn = nullptr;
  return Ok();
}

}  // namespace

Status RunFork(AppPtr app, const Context& ctx, std::string_view text,
               std::string_view dir_arg, const Deps& deps,
               const clibase::Options& opts) {
  VN_TRY(ws, RequireLazyWorkspace(*app, "vn fork", deps));
  LazyHandle& source = ws.first;
  VN_TRY(cp, FindCheckpoint(source.id, text, deps));
  std::string dir(dir_arg);
  // The path is made absolute and clean first, because the lookup, the mount and the record all
  // use this one string.
  if (!dir.starts_with('/')) dir = platform::Join(app->Cwd(), dir);
  dir = paths::Clean(dir);
  // The mount gets a quiet copy of the options, while the closing output still follows what the
  // user asked for.
  clibase::Options mount_opts = opts;
  mount_opts.quiet = true;
  std::optional<mountd::Record> known;
  if (deps.LazyWorkspaceAt) known = deps.LazyWorkspaceAt(dir);
  if (known) {
    VN_CHECK_OK(ForkIntoKnown(*app, ctx, source, dir, cp, deps, mount_opts));
  } else {
    VN_CHECK_OK(ForkIntoNewDir(*app, ctx, source, dir, cp, deps, mount_opts));
  }
  return WriteForkOutput(*app, dir, opts, cp);
}

}  // namespace vn::cmd::checkpoint
