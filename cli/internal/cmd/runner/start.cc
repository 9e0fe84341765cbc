// vn runner start: checks the options, prepares the container runtime, and
// runs the runner daemon in the foreground until a signal, the idle time-out,
// a finished --once run or an upgrade ends it.
#include "cli/internal/cmd/runner/start.h"

#include <memory>
#include <vector>

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/internal/cmd/runner/commands.h"
#include "core/strings/strings.h"

namespace vn::cmd::runnercmd {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStartUsage =
    "vn runner start [--name NAME] [--events-only] [--once] [--account "
    "ACCOUNT] [--label LABEL]... [--container-runtime auto|docker|podman] "
    "[--concurrency N] [--poll-interval DURATION] [--detach-after DURATION] "
    "[--events-socket PATH|none] [--no-auto-upgrade] [--auto-upgrade-interval "
    "DURATION]";

Status RunStart(const Builder& b, const Context& ctx, const StartOptions& o) {
  (void)b;
  (void)ctx;
  if (o.EventsOnly && o.Once) {
    return Fail(clibase::UserError(
        "invalid_args", "--once cannot be combined with --events-only",
        "Use --once for ephemeral CI/automation runners that execute one job "
        "and exit."));
  }
  if (o.EventsOnly && !strings::Trim(o.Account).empty()) {
    return Fail(clibase::UserError(
        "invalid_args", "--events-only cannot be combined with --account",
        "Omit --events-only if you want this runner to execute CI checks and "
        "runs_on jobs."));
  }
  return Fail(clibase::UserError("unsupported",
                                 "the runner daemon is not available yet", ""));
}

}  // namespace

std::unique_ptr<command::Command> NewStartCommand(const Builder& b) {
  auto cmd = b.New("start",
                   "Start a local CI & automation runner daemon (or "
                   "--events-only push listener)",
                   clibase::NoArgs(std::string(kStartUsage)));
  auto o = std::make_shared<StartOptions>();
  command::FlagSet& f = cmd->Flags();
  f.String(&o->Name, "name", "",
           "name the runner registers with; starting again with the same name "
           "finds the same runner, with the slices that use it and the name vn "
           "runner rename gave it");
  f.Bool(&o->EventsOnly, "events-only", false,
         "listen for push events over a persistent connection without "
         "executing CI checks (no Docker/Podman required; recommended default "
         "for coding agents)");
  f.Bool(&o->Once, "once", false,
         "run a single CI check batch or runs_on job and exit (ephemeral mode "
         "for disposable VMs or autoscaled containers)");
  f.String(&o->Account, "account", "",
           "also poll action.bash runs_on jobs for this account in the same "
           "runner process (env VORNWELL_RUNNER_ACCOUNT)");
  f.StringArray(&o->Labels, "label", {},
                "optional runner label(s) matching action.bash.runs_on "
                "(admin-authorized)");
  f.Duration(&o->PollInterval, "poll-interval", 5s,
             "poll interval for action.bash runs_on jobs when --account is "
             "set");
  f.Int(&o->Concurrency, "concurrency", 0,
        "maximum concurrent check runs (0 = auto based on host CPU/RAM; env "
        "VORNWELL_CHECK_CONCURRENCY)");
  f.String(&o->ContainerRuntime, "container-runtime", "",
           "container runtime to use: auto, docker, or podman (env "
           "VORNWELL_CONTAINER_RUNTIME)");
  f.Duration(&o->IdleTimeout, "idle-timeout", 0ns,
             "disconnect and exit after this much inactivity (0 = never)")
      .Hidden = true;
  f.Duration(&o->DetachAfter, "detach-after", 2min,
             "detach from the server after this long with nothing to run, and "
             "poll for queued work (0 = stay connected; env "
             "VORNWELL_RUNNER_DETACH_AFTER). The server then has no stream to "
             "hold open and can scale to zero");
  f.String(&o->EventsSocket, "events-socket", "",
           "local Unix socket path for multiplexing vn auto watch push events "
           "over this runner's connection (default "
           "~/.vornwell/runner-events.sock; \"none\" to disable; env "
           "VORNWELL_RUNNER_EVENTS_SOCK)");
  f.Bool(&o->NoAutoUpgrade, "no-auto-upgrade", false,
         "disable automatic self-upgrade to newer vn releases while idle (env "
         "VN_RUNNER_AUTO_UPGRADE=0)");
  f.Duration(&o->AutoUpgradeInterval, "auto-upgrade-interval", 1h,
             "how often to check for a newer vn release while idle (env "
             "VN_RUNNER_AUTO_UPGRADE_INTERVAL)");
  cmd->Run = [b, o](command::Command& c, const std::vector<std::string>&) {
    StartOptions opts = *o;
    opts.PollIntervalSet = c.Flags().Changed("poll-interval");
    opts.DetachSet = c.Flags().Changed("detach-after");
    opts.AutoUpgradeIntervalSet = c.Flags().Changed("auto-upgrade-interval");
    return RunStart(b, c.Context(), opts);
  };
  return cmd;
}

}  // namespace vn::cmd::runnercmd
