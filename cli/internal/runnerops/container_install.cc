/*
 * Works out and runs the commands that install docker or podman. What is asked of the machine goes
 * through one set of probes: defaults over a host, with a caller's overrides laid on top. The
 * probes tell whether a runtime is missing, then shape a plan of steps, and finally run those
 * steps one by one. Planning runs no command, so a plan can be shown before it is carried out. An
 * empty step list means that no automated install is possible, and the plan then still carries the
 * documentation address.
 */
#include "cli/internal/runnerops/container_install.h"

#include <fmt/format.h>

#include "cli/internal/checkexec/isolation.h"
#include "core/strings/strings.h"
#include "platform/process.h"
#include "platform/unix_socket.h"

namespace vn::runnerops {

namespace {

constexpr std::string_view kDockerDocs =
    "https://docs.docker.com/engine/install/";
constexpr std::string_view kPodmanDocs = "https://podman.io/docs/installation";
// Debian's and Ubuntu's package of the docker engine.
constexpr std::string_view kAptDockerPackage = "docker.io";

// The first manager in the list that is on PATH wins, so the list order is the order of
// preference. The result is empty if none is found, or if the user is not root and has no sudo.
std::vector<ContainerInstallStep> PlanLinux(const ContainerInstallProbes& p,
                                            const std::string& runtime) {
  const bool sudo = p.uid() != 0;
  if (sudo && !p.look_path("sudo")) return {};
  struct Manager {
    const char* name;
    std::vector<std::vector<std::string>> steps;  // without the package
  };
  const std::vector<Manager> managers = {
      {"apt-get", {{"update"}, {"install", "-y"}}},
      {"dnf", {{"install", "-y"}}},
      {"pacman", {{"-Sy", "--noconfirm"}}},
      {"apk", {{"add"}}},
      {"zypper", {{"install", "-y"}}},
  };
  for (const Manager& m : managers) {
    if (!p.look_path(m.name)) continue;
    // Only docker under apt-get has another package name; dnf, for one, is given "docker" as it
    // stands.
    std::string package = runtime;
    if (runtime == "docker" && std::string_view(m.name) == "apt-get")
      package = std::string(kAptDockerPackage);
    std::vector<ContainerInstallStep> out;
    for (size_t i = 0; i < m.steps.size(); i++) {
      std::vector<std::string> args = m.steps[i];
      // Only the last step of a manager installs; apt-get's first updates.
      if (i + 1 == m.steps.size()) args.push_back(package);
      ContainerInstallStep step{m.name, args};
      // The manager moves to the front of the arguments: "apt-get" with {"update"} becomes "sudo"
      // with {"apt-get", "update"}.
      if (sudo) {
        step.args.insert(step.args.begin(), m.name);
        step.name = "sudo";
      }
      out.push_back(std::move(step));
    }
    return out;
  }
  return {};
}

}  // namespace

// Joins with single spaces and quotes nothing. The text serves the plan's command line and error
// messages, while running uses name and args separately.
std::string ContainerInstallStep::String() const {
  if (args.empty()) return name;
  return name + " " + strings::Join(args, " ");
}

ContainerInstallProbes MergeContainerInstallProbes(
    const ContainerInstallProbes* o, const checkexec::Host& host) {
  ContainerInstallProbes p;
  p.os_name = "linux";
  p.uid = [] { return static_cast<int>(platform::CurrentUID()); };
  // The functions capture host by value, since the returned probes may be used after the caller's
  // reference is gone.
  p.look_path = [host](std::string_view n) { return host.LookPath(n); };
  p.detect_runtime = [host](const Context& ctx) {
    return checkexec::DetectRuntime(ctx, host);
  };
  p.missing_cgroup_controllers = [](const checkexec::RuntimeInfo& rt) {
    return checkexec::MissingRootlessCgroupControllers(rt);
  };
  p.run_interactive = [host](const Context& ctx, const std::string& program,
                             const std::vector<std::string>& args) -> Status {
    platform::Command cmd;
    VN_TRY(path, host.LookPath(program));
    cmd.argv.push_back(path);
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env = host.Environ();
    cmd.stdin_mode = platform::Stdio::kInherit;
    cmd.stdout_mode = platform::Stdio::kInherit;
    cmd.stderr_mode = platform::Stdio::kInherit;
    // Package managers and sudo read the terminal.
    cmd.own_process_group = false;
    VN_TRY(res, platform::RunCommand(ctx, cmd));
    // A program that ran but exited with a failure becomes an error here; a failure to run it at
    // all has already returned above.
    return res.Err();
  };
  if (o == nullptr) return p;
  if (!o->os_name.empty()) p.os_name = o->os_name;
  if (o->uid) p.uid = o->uid;
  if (o->look_path) p.look_path = o->look_path;
  // Dropping the default cgroup probe has to come before the next check, so that a probe given
  // along with the detection still takes effect.
  if (o->detect_runtime) {
    p.detect_runtime = o->detect_runtime;
    p.missing_cgroup_controllers = nullptr;
  }
  if (o->missing_cgroup_controllers)
    p.missing_cgroup_controllers = o->missing_cgroup_controllers;
  if (o->run_interactive) p.run_interactive = o->run_interactive;
  if (o->interactive) p.interactive = o->interactive;
  return p;
}

std::pair<bool, checkexec::RuntimeInfo> MissingContainerRuntime(
    const Context& ctx, std::string_view preference,
    const ContainerInstallProbes& p) {
  checkexec::RuntimeInfo rt = p.detect_runtime(ctx);
  // Any usable runtime settles the question, even one other than the preferred, because the
  // detection is not passed the preference.
  if (rt.OK()) return {false, rt};
  auto pref = checkexec::ValidateRuntimePreference(preference);
  if (!pref) return {false, rt};
  // With a preference only that program counts: "podman" is missing on a machine that has just
  // docker. Without one, either program is enough.
  if (!pref->empty()) return {!p.look_path(*pref), rt};
  return {!p.look_path("docker") && !p.look_path("podman"), rt};
}

ContainerInstallPlan PlanContainerInstall(const ContainerInstallProbes& p,
                                          std::string_view preference) {
  ContainerInstallPlan plan;
  auto pref = checkexec::ValidateRuntimePreference(preference);
  // An invalid preference is treated like an empty one and gives podman.
  plan.runtime = pref && !pref->empty() ? *pref : "podman";
  plan.docs_url =
      std::string(plan.runtime == "docker" ? kDockerDocs : kPodmanDocs);
  if (p.os_name == "linux") {
    plan.steps = PlanLinux(p, plan.runtime);
  } else if (p.os_name == "darwin" && p.look_path("brew")) {
    if (plan.runtime == "docker") {
      plan.steps = {{"brew", {"install", "--cask", "docker"}}};
    } else {
      // On macOS podman runs its containers in a virtual machine, which has to be created and
      // started after the install.
      plan.steps = {{"brew", {"install", "podman"}},
                    {"podman", {"machine", "init"}},
                    {"podman", {"machine", "start"}}};
    }
  }
  // The joined text is for display; execution goes by steps, so changing command alone has no
  // effect on what runs.
  std::vector<std::string> texts;
  for (const ContainerInstallStep& s : plan.steps) texts.push_back(s.String());
  plan.command = strings::Join(texts, " && ");
  return plan;
}

Status ExecuteContainerInstall(const Context& ctx,
                               const ContainerInstallProbes& p,
                               const ContainerInstallPlan& plan) {
  if (!plan.CanRun()) {
    return Fail(fmt::format("no automated installer available for {} on {}",
                            plan.runtime, p.os_name));
  }
  // Steps that already succeeded are not undone when a later one fails.
  for (const ContainerInstallStep& s : plan.steps) {
    if (Status st = p.run_interactive(ctx, s.name, s.args); !st)
      return Fail(st.error().Wrap(s.String()));
  }
  return Ok();
}

}  // namespace vn::runnerops
