// Installing a container runtime on a runner without docker or podman: which
// runtime, which package manager, which commands (with or without sudo), and
// running them with the terminal attached. The runner commands ask first and
// only offer it to a person at a terminal.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_CONTAINER_INSTALL_H_
#define VN_CLI_INTERNAL_RUNNEROPS_CONTAINER_INSTALL_H_

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/checkexec/runtime.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::runnerops {

struct ContainerInstallProbes {
  std::string os_name;  // "linux", "darwin", ...
  std::function<int()> uid;
  std::function<Result<std::string>(std::string_view)> look_path;
  std::function<checkexec::RuntimeInfo(const Context&)> detect_runtime;
  std::function<std::vector<std::string>(const checkexec::RuntimeInfo&)>
      missing_cgroup_controllers;
  // Runs the program with the three streams attached and waits for it.
  std::function<Status(const Context&, const std::string& program,
                       const std::vector<std::string>& args)>
      run_interactive;
  // Whether a person is at the terminal; unset: standard input is a terminal.
  std::function<bool()> interactive;
};

// The defaults over host (its PATH, its runtime detection) with every set
// function of override laid over them; an override with its own runtime
// detection and no cgroup probe gets none.
ContainerInstallProbes MergeContainerInstallProbes(
    const ContainerInstallProbes* override, const checkexec::Host& host);

struct ContainerInstallStep {
  std::string name;
  std::vector<std::string> args;
  std::string String() const;
};

struct ContainerInstallPlan {
  std::string runtime;  // "docker" or "podman"
  std::vector<ContainerInstallStep> steps;
  std::string command;  // the steps joined by " && "
  std::string docs_url;
  bool CanRun() const { return !steps.empty(); }
};

// Whether neither a usable runtime nor its program is there (a program whose
// daemon is down is not missing: installing would not help), and what the
// detection found.
std::pair<bool, checkexec::RuntimeInfo> MissingContainerRuntime(
    const Context& ctx, std::string_view preference,
    const ContainerInstallProbes& p);
ContainerInstallPlan PlanContainerInstall(const ContainerInstallProbes& p,
                                          std::string_view preference);
// Runs the steps in order; the first failure stops with "<step>: <error>".
Status ExecuteContainerInstall(const Context& ctx,
                               const ContainerInstallProbes& p,
                               const ContainerInstallPlan& plan);

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_CONTAINER_INSTALL_H_
