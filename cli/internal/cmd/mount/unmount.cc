// `vn unmount`: the mount taken away from its directory, the workspace kept.
#include <fmt/format.h>

#include <thread>

#include "cli/internal/cmd/mount/internal.h"
#include "cli/mountd/errors.h"

namespace vn::cmd::mount {

// Has the mount's daemon do the unmount, then waits for two things in turn: the mount point going
// away and the daemon no longer answering. Running out of time on the first is an error, on the
// second it is not.
Status UnmountLazyWorkspace(clibase::App& app, const Deps& deps,
                            const mountd::Record& rec) {
  mountd::ControlRequest req;
  req.op = "unmount";
  mountd::ControlReply reply;
  if (auto st = CallDaemon(app, deps, rec.id, req, &reply); !st) {
    // Only a mount whose daemon is gone is taken away by force; a daemon that
    // answered with an error keeps its mount and its reason.
    if (!st.error().Is(mountd::kErrNoMountDaemon)) return st;
    return force_unmount(rec.mount_path);
  }
  bool gone = false;
  // Polls up to 100 times, 100 ms apart, so a mount that lingers is given about 10 seconds.
  for (int i = 0; i < 100; ++i) {
    if (!is_mounted(rec.mount_path)) {
      gone = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The loop ends with a sleep after its last look, so the mount is checked once more before it is
  // reported busy.
  if (!gone && is_mounted(rec.mount_path)) {
    return Fail(UserErr("unmount_failed", rec.mount_path + " is still mounted",
                        "A program may be using it (lsof +D " +
                            rec.mount_path + "); close it and try again."));
  }
  req.op = "status";
  // A failed status call is the sign that the daemon has stopped answering; the wait is about 5
  // seconds (100 times 50 ms) plus the calls themselves.
  for (int i = 0; i < 100; ++i) {
    mountd::ControlReply r;
    if (!CallDaemon(app, deps, rec.id, req, &r)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Ok();
}

Status RunUnmount(AppPtr app, const Context&, std::string_view target,
                  const Deps& deps, const clibase::Options& opts) {
  VN_TRY(rec, FindRecord(*app, deps, target));
  // Checked first, so the daemon is not contacted for a record whose directory has no mount.
  if (!is_mounted(rec.mount_path)) {
    return Fail(UserErr("not_mounted", rec.mount_path + " is not mounted",
                        "Its workspace is kept; vn mount list shows it."));
  }
  VN_CHECK_OK(UnmountLazyWorkspace(*app, deps, rec));
  if (opts.JSONOutput()) {
    return app->WriteJSONOutput(opts, KeyMap({{"id", rec.id},
                                              {"mount_path", rec.mount_path},
                                              {"unmounted", true}}));
  }
  if (opts.quiet) return Ok();
  app->Stdout() << fmt::format(
      "unmounted {}; the workspace is kept (vn mount {}:{} {} re-attaches it, "
      "vn workspace delete {} deletes it)\n",
      rec.mount_path, rec.account, rec.slice, rec.mount_path, rec.mount_path);
  return Ok();
}

}  // namespace vn::cmd::mount
