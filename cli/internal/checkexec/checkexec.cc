/*
 * Chooses where a check runs and, for the host, prepares its command. Run hands container checks
 * to RunContainer and the others to RunHost, which settles the folder, the environment and the
 * shell in turn before anything starts, so a failure there is an error and not a CheckResult.
 */
#include "cli/internal/checkexec/checkexec.h"

#include <fmt/format.h>

#include "cli/internal/checkexec/confine.h"
#include "cli/internal/checkexec/container_run.h"
#include "core/encoding/quote.h"

namespace vn::checkexec {

Result<CheckResult> Run(const Context& ctx, const Host& host,
                        std::string_view root, const checks::CheckSpec& spec) {
  std::chrono::nanoseconds limit = spec.timeout;
  // Only a zero timeout gets the default; RunHost uses the limit it is given.
  if (limit.count() == 0) limit = kDefaultCheckTimeout;
  if (!spec.image.empty() || spec.build || !spec.setup.empty()) {
    return RunContainer(ctx, host, root, limit, spec);
  }
  // Reached only without an image, build or setup, so there is no container for the services to go
  // with.
  if (!spec.services.empty()) {
    return Errored("services need a containerized check (image or build)");
  }
  if (RequireContainerChecks(host)) {
    return Fail(fmt::format(
        "check {} must declare an image or setup: host-mode execution is "
        "disabled on this daemon",
        encoding::Quote(spec.name)));
  }
  return RunHost(ctx, host, root, limit, spec);
}

Result<CheckResult> RunHost(const Context& ctx, const Host& host,
                            std::string_view root,
                            std::chrono::nanoseconds limit,
                            const checks::CheckSpec& spec) {
  // Every road to a host shell passes here, so the switch that forbids host
  // checks holds for callers that come in below Run too.
  if (RequireContainerChecks(host)) {
    return Fail(fmt::format(
        "check {} must declare an image or setup: host-mode execution is "
        "disabled on this daemon",
        encoding::Quote(spec.name)));
  }
  // A program receives its arguments as C strings, which end at the first NUL, so the rest of the
  // command would be lost silently.
  if (spec.run.find('\0') != std::string::npos) {
    return Fail(fmt::format("check {} run command contains NUL",
                            encoding::Quote(spec.name)));
  }
  VN_TRY(dir, WorkspaceDir(root, spec.working_dir));
  VN_TRY(env, HostEnv(host, spec.env ? *spec.env : checks::Env{}));
  VN_TRY(cmd, HostShellCommand(host, spec.run));
  cmd.dir = dir;
  cmd.env = std::move(env);
  CheckResult r = RunCheckCommand(ctx, cmd, limit, nullptr);
  r.runtime = "host";
  return r;
}

}  // namespace vn::checkexec
