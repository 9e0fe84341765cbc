// The mount run: one way of bringing a lazy workspace up at a directory for
// `vn mount`, `vn init --lazy` and `vn fork`. It checks the options, finds
// or makes the workspace, checks the directory, records the options and hands
// the record to the supervisor (or serves it in the foreground); where a
// later step fails, a workspace this run made is removed and an existing
// record is put back as it was.
#include <fmt/format.h>

#include "cli/internal/cmd/mount/internal.h"
#include "cli/mountd/errors.h"
#include "core/glob/glob.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"

namespace vn::cmd::mount {

namespace {

vn::Error AlreadyMounted(const std::string& path) {
  return UserErr("already_mounted", path + " is already a mount point",
                 "Run vn mount list, or vn unmount " + path + " first.");
}

// Also serves as a test for life: success means a daemon answers for this id, whatever the reply
// holds. A mount point alone does not prove that.
Status StatusRequest(clibase::App& app, const Deps& deps, std::string_view id,
                     mountd::ControlReply* reply) {
  mountd::ControlRequest req;
  req.op = "status";
  return CallDaemon(app, deps, id, req, reply);
}

// Applies the new redirects on a live mount, one request each.
Status ApplyRedirectsLive(clibase::App& app, const Deps& deps,
                          mountd::Record& rec,
                          const std::vector<mountd::Redirect>& flags) {
  if (flags.empty()) return Ok();
  // The merge checks the flags against the record before the first request goes out, so an invalid
  // flag changes nothing on the live mount.
  VN_TRY(merged, MergeRedirects(flags, rec, RedirectGuardsOf(app, deps)));
  for (const auto& r : merged.added) {
    mountd::ControlRequest req;
    req.op = "redirect_apply";
    req.redirect = r;
    mountd::ControlReply reply;
    if (auto st = CallDaemon(app, deps, rec.id, req, &reply); !st) {
      // An error text in the reply comes from the daemon itself and is shown to the user; with an
      // empty one the error of the call is returned as it is.
      if (!reply.error.empty()) {
        return Fail(UserErr("redirect_failed", reply.error,
                            "Check vn mount redirect list."));
      }
      return st;
    }
  }
  // The record in memory takes the merged list only after each request has succeeded, so the
  // output that follows shows what is live.
  rec.redirects = std::move(merged.merged);
  return Ok();
}

// The options of this run stored in the record; whether anything changed.
Result<bool> UpdateRecord(mountd::Record& rec, const std::string& mount_path,
                          const MountOptions& o,
                          const std::vector<mountd::Redirect>& flags,
                          const mountd::RedirectGuards& guards,
                          const std::optional<std::string>& backend,
                          bool lazy_tree) {
  // Options that were not given leave their field alone, so mounting again without flags keeps the
  // earlier settings. The result tells the caller whether the record needs writing.
  bool changed = false;
  if (rec.mount_path != mount_path) {
    rec.mount_path = mount_path;
    changed = true;
  }
  if (o.read_only && *o.read_only != rec.read_only) {
    rec.read_only = *o.read_only;
    changed = true;
  }
  // Prefetch patterns are stored without a comparison, so giving the option counts as a change
  // even when the list is the same.
  if (o.prefetch) {
    rec.prefetch = *o.prefetch;
    changed = true;
  }
  if (!flags.empty()) {
    VN_TRY(merged, MergeRedirects(flags, rec, guards));
    if (merged.changed) {
      rec.redirects = std::move(merged.merged);
      changed = true;
    }
  }
  if (backend && *backend != rec.backend) {
    rec.backend = *backend;
    changed = true;
  }
  // The passed value may come from the environment, so it is stored only when the option itself
  // was given. With just the environment set, an existing record keeps its own value.
  if (o.lazy_tree && lazy_tree != rec.lazy_tree) {
    rec.lazy_tree = lazy_tree;
    changed = true;
  }
  return changed;
}

}  // namespace

// The search for an enclosing workspace starts at the parent of the directory, so the question is
// whether the mount would sit inside another workspace.
Status CheckMountDir(clibase::App&, const std::string& dir) {
  auto root = WorkspaceRootFrom(platform::Dir(dir));
  if (root) {
    return Fail(UserErr("already_in_workspace",
                        "cannot mount inside the vornwell workspace at " + *root,
                        "Mount at a directory outside any workspace."));
  }
  // Here not_in_workspace is the answer wanted. Any other error means the search itself failed,
  // and it is returned rather than read as "outside".
  if (!clibase::IsUserErrorCode(root.error(), "not_in_workspace")) {
    return Fail(root.error());
  }
  auto names = platform::ReadDirNames(dir);
  if (!names) {
    // A directory that does not exist yet is fine, since PrepareMountDir runs later in the mount.
    if (platform::IsNotExist(names.error())) return Ok();
    return Fail(UserErr("mount_dir_unusable",
                        "cannot use " + dir + ": " + names.error().Text(),
                        "Mount at an empty directory."));
  }
  if (!names->empty()) {
    return Fail(UserErr("mount_dir_not_empty", dir + " is not empty",
                        "Mount at an empty directory."));
  }
  return Ok();
}

// Checks the options first, as they cost nothing to refuse, then finds or makes the workspace, and
// touches the directory and the record after that. From the lookup on, each early return runs the
// cleanup armed at that point.
Status RunMountWithOptions(AppPtr app, const Context& ctx, MountOptions o) {
  const Deps& deps = o.deps;
  if (o.ensure && o.foreground) {
    return Fail(UserErr("invalid_args",
                        "--ensure cannot be used with --foreground",
                        "Remove --foreground to ensure a background mount."));
  }
  if (o.prefetch) {
    for (const std::string& p : *o.prefetch) {
      // The pattern is compiled just to check it; the text is what goes into the record.
      if (!glob::Pattern::Compile(p)) {
        return Fail(UserErr(
            "invalid_args", "invalid --prefetch pattern " + p,
            "Use a glob relative to the mount, such as 'acme/app/**/*.go'."));
      }
    }
  }
  VN_TRY(flags, ParseFlagRedirects(o.redirects));
  // Left without a value when no backend was asked for, which later tells UpdateRecord to keep the
  // one in the record.
  std::optional<std::string> backend;
  if (o.backend) {
    VN_TRY(b, mountd::NormalizeMountBackend(*o.backend));
    backend = std::move(b);
  }
  std::string mount_path =
      o.dir.starts_with('/') ? o.dir : platform::Join(app->Cwd(), o.dir);
  mount_path = paths::Clean(mount_path);
  const bool mounted = is_mounted(mount_path);
  // A directory that is already a mount point is not checked for being empty, as it shows the
  // files of the workspace. That case is sorted out below, once the record is known.
  if (!mounted) VN_CHECK_OK(CheckMountDir(*app, mount_path));
  const bool lazy_tree =
      (o.lazy_tree && *o.lazy_tree) ||
      IsLazyTreeEnv([&](std::string_view k) { return app->Getenv(k); });
  const std::string conversation(strings::Trim(o.agent_conversation));
  const std::string changeset(strings::Trim(o.changeset));
  const bool progress = !o.options.quiet && !o.options.JSONOutput();
  VN_TRY(found, MountRecordForWithChangeset(app, ctx, o.slice, mount_path,
                                            lazy_tree, deps, o.workspace,
                                            conversation, changeset, progress));
  mountd::Record rec = std::move(found.rec);
  // From here, a workspace made by this run goes again on failure.
  bool armed = found.created;
  // Runs its function when this function is left, including the early returns hidden in the VN_
  // macros. Success has to set fn to nullptr, or the new workspace would be deleted after a good
  // mount.
  struct CleanUp {
    std::function<void()> fn;
    ~CleanUp() {
      if (fn) fn();
    }
  } cleanup;
  const std::string state_dir = StateDir(*app, deps, rec.id);
  // The path is captured by value, so the cleanup does not depend on rec, which changes further
  // down.
  if (armed) cleanup.fn = [state_dir] { (void)RemoveAll(state_dir); };

  bool unmounted_dead = false;
  if (mounted) {
    // A mount point that does not belong to the record found is someone else's, so it is neither
    // reused nor unmounted.
    if (found.created || rec.mount_path != mount_path) {
      return Fail(AlreadyMounted(mount_path));
    }
    mountd::ControlReply status;
    Status st = StatusRequest(*app, deps, rec.id, &status);
    // Force is used only when the error says that no daemon is there. Another failure may come
    // from a daemon that still runs, and so it ends in already_mounted. A foreground run never
    // takes a mount away.
    if (!st && !o.foreground && st.error().Is(mountd::kErrNoMountDaemon)) {
      // The daemon is gone: its mount is dead and is taken away by force.
      if (auto f = force_unmount(mount_path); !f) {
        return Fail(UserErr("stale_mount",
                            "a dead mount is left at " + mount_path + ": " +
                                f.error().Text(),
                            "Run fusermount3 -u " + mount_path +
                                " and try again."));
      }
      unmounted_dead = true;
    } else if (!o.ensure || !st || o.foreground) {
      // A live mount is an error unless --ensure was given. With --ensure it is the wanted state:
      // just the new redirects are applied, and the other options of this run are not stored.
      return Fail(AlreadyMounted(mount_path));
    } else {
      VN_CHECK_OK(ApplyRedirectsLive(*app, deps, rec, flags));
      return WriteMountOutput(*app, std::nullopt, &status, true, deps,
                              o.options, rec);
    }
  }
  (void)unmounted_dead;
  VN_CHECK_OK(PrepareMountDir(mount_path));
  // Copied before UpdateRecord changes rec, so the cleanup can write back the old content.
  const mountd::Record before = rec;
  VN_TRY(changed, UpdateRecord(rec, mount_path, o, flags,
                                       RedirectGuardsOf(*app, deps), backend,
                                       lazy_tree));
  if (changed) {
    VN_CHECK_OK(WriteRecord(*app, deps, rec));
    // A run that fails from here leaves the record it found.
    if (!found.created) {
      cleanup.fn = [app, deps, before] {
        (void)WriteRecord(*app, deps, before);
      };
    }
  }
  if (o.foreground) {
    // Passed to ServeMount so that the line is printed when the mount is ready, not before, while
    // the call itself is still serving.
    auto on_ready = [&] {
      if (progress) {
        app->Stderr() << fmt::format("mounted {}:{} at {}; serving until vn "
                                     "unmount\n",
                                     rec.account, rec.slice, rec.mount_path);
      }
    };
    VN_CHECK_OK(ServeMount(app, ctx, o.debug_fuse, on_ready, deps, rec));
    // Serving ended without an error, so the record and the workspace stay. If ServeMount fails,
    // the macro returns first and the cleanup runs.
    cleanup.fn = nullptr;
    return Ok();
  }
  // Said once the supervisor serves it: a build or host that cannot mount
  // refuses with nothing announced.
  VN_CHECK_OK(AttachViaSupervisor(app, deps, rec));
  if (progress) {
    app->Stderr() << fmt::format("mounted {}:{} ({} files) at {}\n",
                                 rec.account, rec.slice, rec.files,
                                 rec.mount_path);
  }
  // The supervisor serves the workspace from its state folder now: it stays,
  // whatever happens below.
  cleanup.fn = nullptr;
  // The changeset is applied through the mounted files, with the working directory set to the
  // mount path, so it has to come after the attach. If it fails, the error is returned but the
  // mount stays up.
  if (found.target) {
    VN_CHECK_OK(ApplyInitChangesetToLazyWorkspace(
        WithCwd(app, rec.mount_path), ctx, *found.target, deps, rec));
  }
  // The status is fetched just for JSON output, and a failed request is not an error: the mount is
  // already up, and the output is written without a status.
  std::optional<mountd::ControlReply> status;
  if (o.options.JSONOutput()) {
    mountd::ControlReply r;
    if (StatusRequest(*app, deps, rec.id, &r)) status = std::move(r);
  }
  return WriteMountOutput(*app, found.target, status ? &*status : nullptr,
                          false, deps, o.options, rec);
}

// Looks in three places, in this order: the workspace named by id, a record already at this path,
// and at last a new workspace. Conversation and changeset matter only for a new one; the first two
// return created as false, which keeps the caller from deleting an existing workspace when a later
// step fails.
Result<RecordLookup> MountRecordForWithChangeset(
    AppPtr app, const Context& ctx, std::string_view slice,
    const std::string& mount_path, bool lazy_tree, const Deps& deps,
    std::string_view workspace, std::string_view conversation,
    std::string_view changeset, bool progress) {
  if (!workspace.empty()) {
    auto rec = ReadRecord(*app, deps, workspace);
    if (!rec) {
      return Fail(UserErr("not_a_lazy_workspace",
                          "no lazy workspace " + std::string(workspace),
                          "Run vn mount list."));
    }
    if (!rec->mount_path.empty() && rec->mount_path != mount_path) {
      mountd::ControlReply reply;
      // Moving a workspace to another path is allowed only when it is not in use. Both signs
      // count: a mount at the old path, or a daemon that still answers for the id.
      if (is_mounted(rec->mount_path) ||
          StatusRequest(*app, deps, rec->id, &reply)) {
        return Fail(UserErr("already_mounted",
                            "lazy workspace " + std::string(workspace) +
                                " is already mounted at " + rec->mount_path,
                            "Run vn unmount " + rec->mount_path +
                                " before mounting it at another path."));
      }
    }
    // One path belongs to one record. Without this check two records could share a path, and the
    // search by path below would return whichever came first.
    VN_TRY(all, Records(*app, deps));
    for (const auto& other : all) {
      if (other.id != rec->id && other.mount_path == mount_path) {
        return Fail(UserErr("mount_path_in_use",
                            mount_path + " belongs to the lazy workspace of " +
                                RefLabel(other),
                            "Use another directory, or discard the other "
                            "workspace first."));
      }
    }
    return RecordLookup{*rec, false, std::nullopt};
  }
  VN_TRY(all, Records(*app, deps));
  for (const auto& r : all) {
    if (r.mount_path != mount_path) continue;
    // Naming a slice is optional when the path already has a workspace, but a named one has to
    // match it. "Acme/App" is lowered to "acme:app" and compared with the label and with the slice
    // name alone, so either form re-attaches.
    if (!slice.empty()) {
      std::string s = strings::ToLower(slice);
      std::replace(s.begin(), s.end(), '/', ':');
      if (s != strings::ToLower(RefLabel(r)) && s != strings::ToLower(r.slice)) {
        return Fail(UserErr("mount_path_in_use",
                            mount_path + " belongs to the lazy workspace of " +
                                RefLabel(r),
                            "Use another directory, or vn mount " +
                                RefLabel(r) + " " + mount_path +
                                " to re-attach it."));
      }
    }
    return RecordLookup{r, false, std::nullopt};
  }
  // With no record at this path there has to be something to create from; a changeset alone is
  // enough, so the slice may then be empty.
  if (slice.empty() && changeset.empty()) {
    return Fail(UserErr("slice_required", "no lazy workspace at " + mount_path,
                        "Run vn mount <slice|account:slice> " + mount_path +
                            "."));
  }
  return CreateWorkspace(std::move(app), ctx, slice, mount_path, lazy_tree,
                         deps, conversation, changeset, progress);
}

}  // namespace vn::cmd::mount
