/*
 * Looks for a container runtime and, when none is found, plans an install, then asks, hints or
 * stays silent depending on the run. MaybePromptInstallContainerRuntime drives it: cheap exits
 * come first, then the probes from ContainerInstallProbesFor feed both the search and the plan,
 * and CanPromptContainerInstall picks between a question and a hint. Everything shown goes to
 * stderr, so stdout stays free for the calling command's own output. A failed install ends as a
 * warning, because no status is returned.
 */
#include "cli/internal/cmd/runner/container_prompt.h"

#include <fmt/format.h>

#include "cli/clibase/text.h"
#include "cli/internal/checkexec/host.h"
#include "cli/internal/runnerops/service.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"

namespace vn::cmd::runnercmd {

runnerops::ContainerInstallProbes ContainerInstallProbesFor(clibase::App& app,
                                                            const Deps& deps) {
  const checkexec::Host host = checkexec::EnvHost(app.Environ());
  // A complete set of install probes wins outright; the service and doctor probes are then not
  // consulted.
  if (deps.ContainerInstallProbes)
    return runnerops::MergeContainerInstallProbes(
        deps.ContainerInstallProbes.get(), host);
  runnerops::ContainerInstallProbes o;
  if (deps.ServiceProbes) {
    if (!deps.ServiceProbes->os_name.empty())
      o.os_name = deps.ServiceProbes->os_name;
    if (deps.ServiceProbes->uid) o.uid = deps.ServiceProbes->uid;
    if (deps.ServiceProbes->look_path)
      o.look_path = deps.ServiceProbes->look_path;
  }
  // Applied after the service probes, so when both carry a look_path the doctor's replaces it.
  if (deps.DoctorProbes) {
    if (deps.DoctorProbes->detect_runtime)
      o.detect_runtime = deps.DoctorProbes->detect_runtime;
    if (deps.DoctorProbes->look_path)
      o.look_path = deps.DoctorProbes->look_path;
  }
  return runnerops::MergeContainerInstallProbes(&o, host);
}

bool CanPromptContainerInstall(clibase::App& app, const clibase::Options& opts,
                               const runnerops::ContainerInstallProbes& p) {
  // JSON output and --non-interactive rule out a question even at a real terminal, and so do a
  // dumb terminal and a non-empty CI variable below. These tests precede the interactive probe, so
  // a probe that answers true cannot override them.
  if (opts.quiet || opts.non_interactive || opts.JSONOutput()) return false;
  if (app.Getenv("TERM") == "dumb" || !app.Getenv("CI").empty()) return false;
  if (p.interactive) return p.interactive();
  return clibase::IsTerminal(app.Stdin());
}

void MaybePromptInstallContainerRuntime(const Context& ctx, clibase::App& app,
                                        std::string_view container_runtime,
                                        const Deps& deps,
                                        const clibase::Options& opts) {
  // non_interactive is absent here on purpose of the flow below: such a run still gets a hint,
  // while quiet and JSON runs get nothing.
  if (opts.quiet || opts.JSONOutput()) return;
  runnerops::ServiceProbes sp =
      runnerops::MergeServiceProbes(deps.ServiceProbes.get());
  if (runnerops::RunningUnderServiceManager(sp.environ())) return;
  std::string pref = strings::Trim(container_runtime);
  // The argument beats the environment variable, which is read when the argument is blank after
  // trimming.
  if (pref.empty())
    pref = strings::Trim(app.Getenv("VORNWELL_CONTAINER_RUNTIME"));
  if (!checkexec::ValidateRuntimePreference(pref)) return;
  runnerops::ContainerInstallProbes p = ContainerInstallProbesFor(app, deps);
  if (!runnerops::MissingContainerRuntime(ctx, pref, p).first) return;
  // Planned before deciding whether to ask, since the hints name the plan's runtime and command
  // too.
  runnerops::ContainerInstallPlan plan =
      runnerops::PlanContainerInstall(p, pref);
  std::ostream& err = app.Stderr();
  if (!CanPromptContainerInstall(app, opts, p)) {
    if (!plan.CanRun()) {
      err << fmt::format(
          "hint: no container runtime (docker or podman) found; install docker "
          "or podman ({}) to enable containerized CI checks.\n",
          plan.docs_url);
    } else if (opts.non_interactive) {
      err << fmt::format(
          "hint: no container runtime (docker or podman) found; install {} "
          "with {} to enable containerized CI checks.\n",
          plan.runtime, encoding::Quote(plan.command));
    } else {
      err << fmt::format(
          "hint: no container runtime (docker or podman) found; ask the user "
          "whether to install {} ({}) so containerized CI checks can run.\n",
          plan.runtime, plan.command);
    }
    return;
  }
  err << "No container runtime (docker or podman) was found; containerized CI "
         "checks (image/build) will not run on this runner.\n";
  if (!plan.CanRun()) {
    err << fmt::format("Install {} manually: {}\n", plan.runtime,
                       plan.docs_url);
    return;
  }
  err << fmt::format("Install {} now via `{}`? [y/N]: ", plan.runtime,
                     plan.command);
  // The prompt has no newline, so it is flushed to be visible before the read blocks.
  err.flush();
  std::string answer;
  // Input that ends without a line counts as a no. A last line without a newline is still read as
  // an answer.
  if (!std::getline(app.Stdin(), answer) && strings::Blank(answer)) return;
  answer = strings::TrimLower(answer);
  if (answer != "y" && answer != "yes") return;
  if (Status st = runnerops::ExecuteContainerInstall(ctx, p, plan); !st) {
    err << fmt::format(
        "warning: failed to install {}: {}; continuing without a container "
        "runtime.\n",
        plan.runtime, st.error().Text());
    return;
  }
  // Detection runs again because a package manager can succeed while the runtime is not usable
  // yet, for instance with its daemon stopped. That case is reported below with the detector's own
  // error.
  checkexec::RuntimeInfo rt = p.detect_runtime(ctx);
  if (rt.OK()) {
    err << fmt::format(
        "Installed {}; containerized CI checks are now enabled.\n", rt.name);
    if (p.missing_cgroup_controllers) {
      std::vector<std::string> missing = p.missing_cgroup_controllers(rt);
      if (!missing.empty()) {
        err << fmt::format(
            "note: cgroup controllers ({}) are not delegated to your user "
            "session; those limits will be skipped until delegated in "
            "/etc/systemd/system/user@.service.d/delegate.conf.\n",
            strings::Join(missing, ", "));
      }
    }
  } else if (rt.err) {
    err << fmt::format(
        "Installed {}, though it is not ready yet ({}); start its daemon or "
        "restart your session if needed.\n",
        plan.runtime, rt.err->Text());
  }
}

}  // namespace vn::cmd::runnercmd
