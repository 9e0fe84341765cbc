// `vn runner install` and `vn runner uninstall`: the runner as a background
// service of the user (a systemd user unit, a launchd agent).
#include "cli/internal/runnerops/service.h"

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/internal/checkexec/runtime.h"
#include "cli/internal/cmd/runner/commands.h"
#include "cli/internal/cmd/runner/container_prompt.h"
#include "platform/fs.h"

namespace vn::cmd::runnercmd {

namespace {

// This text is written by hand and not built from the flags, so a flag added to NewInstallCommand
// has to be added here as well.
constexpr std::string_view kInstallUsage =
    "vn runner install [--name NAME] [--events-only] [--account ACCOUNT] "
    "[--label LABEL]... [--concurrency N] [--container-runtime "
    "auto|docker|podman] [--poll-interval DURATION] [--detach-after "
    "DURATION] [--no-auto-upgrade] [--print]";

// Takes the options by value, so the mark set for --detach-after stays out of the struct that the
// command's flags write to. The name and the runtime are checked before the prompt, so a bad
// argument ends the command before the user is asked anything.
Status RunInstall(const Builder& b, command::Command& cmd,
                  runnerops::InstallOptions o) {
  clibase::App& app = b.app();
  // Called for its check alone: a bad name returns here, while InstallService is still given the
  // name as it was typed.
  VN_TRY(name, runnerops::NormalizedServiceName(o.name));
  (void)name;
  if (auto rt = checkexec::ValidateRuntimePreference(o.container_runtime);
      !rt) {
    return Fail(clibase::UserError("invalid_args", rt.error().Text(),
                                   "Use --container-runtime auto, docker, or "
                                   "podman."));
  }
  // --print just shows the definition and an events-only runner needs no containers, so neither
  // has a reason to ask about a container runtime.
  if (!o.print && !o.events_only) {
    MaybePromptInstallContainerRuntime(cmd.Context(), app, o.container_runtime,
                                       b.deps(), b.options());
  }
  // The flag has a default of two minutes, so the value alone cannot tell a typed 2m from no flag
  // at all.
  o.detach_set = cmd.Flags().Changed("detach-after");
  VN_TRY(wd, platform::Absolute(app.HomeDir()));
  runnerops::ServiceProbes probes =
      runnerops::MergeServiceProbes(b.deps().ServiceProbes.get());
  return runnerops::InstallService(cmd.Context(), app.HomeDir(), wd,
                                   b.options().quiet, app.Stdout(), probes, o);
}

}  // namespace

std::unique_ptr<command::Command> NewInstallCommand(const Builder& b) {
  auto cmd = b.New("install",
                   "Install a CI & automation runner (or --events-only "
                   "listener) as a background user service",
                   clibase::NoArgs(std::string(kInstallUsage)));
  // The flags write through raw pointers into this struct. The Run closure holds a share of it,
  // which keeps it alive after this function returns.
  auto o = std::make_shared<runnerops::InstallOptions>();
  command::FlagSet& f = cmd->Flags();
  f.String(&o->name, "name", "", "runner name (defaults to this machine name)");
  f.Bool(&o->events_only, "events-only", false,
         "install an event-listener-only daemon (no Docker/Podman required; "
         "never executes CI checks)");
  f.String(&o->account, "account", "",
           "also poll action.bash runs_on jobs for this account in the same "
           "runner service");
  f.StringArray(&o->labels, "label", {},
                "optional runner label(s) matching action.bash.runs_on "
                "(admin-authorized)");
  // Zero is the default here, where start uses five seconds, so an interval that was not given
  // reaches InstallService as zero.
  f.Duration(&o->poll_interval, "poll-interval", std::chrono::nanoseconds(0),
             "optional poll interval for action.bash runs_on jobs when "
             "--account is set");
  f.Int(&o->concurrency, "concurrency", 0,
        "maximum concurrent check runs (0 = auto based on host CPU/RAM)");
  f.String(&o->container_runtime, "container-runtime", "",
           "container runtime to use: auto, docker, or podman (env "
           "VORNWELL_CONTAINER_RUNTIME)");
  f.Duration(&o->detach_after, "detach-after", std::chrono::minutes(2),
             "detach from the server after this long idle (0 = stay "
             "connected)");
  f.Bool(&o->no_auto_upgrade, "no-auto-upgrade", false,
         "disable automatic self-upgrade to newer vn releases while idle");
  f.Bool(&o->print, "print", false,
         "print the service definition without installing it");
  cmd->Run = [b, o](command::Command& c, const std::vector<std::string>&) {
    return RunInstall(b, c, *o);
  };
  return cmd;
}

std::unique_ptr<command::Command> NewUninstallCommand(const Builder& b) {
  auto cmd =
      b.New("uninstall [NAME]", "Stop and remove an installed runner service",
            clibase::MaxArgs(1, "vn runner uninstall [NAME]"));
  // The builder is captured by copy, since the command runs after this function's reference may
  // have ended. MaxArgs allows one name at most, and an absent one is passed on as an empty
  // string.
  cmd->Run = [b](command::Command& c, const std::vector<std::string>& args) {
    runnerops::ServiceProbes probes =
        runnerops::MergeServiceProbes(b.deps().ServiceProbes.get());
    return runnerops::UninstallService(
        c.Context(), b.app().HomeDir(), args.empty() ? "" : args[0],
        b.options().quiet, b.app().Stdout(), probes);
  };
  return cmd;
}

}  // namespace vn::cmd::runnercmd
