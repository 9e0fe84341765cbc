// Container check runs: a check whose specification names an image, a build
// or setup commands runs inside a docker or podman container with the
// workspace mounted at /workspace (or copied into a memory file system inside
// it), no added privileges, a process limit, memory and CPU limits, no network
// unless it asks for one, its own persistent cache folders, and its variables
// through a private environment file removed afterwards.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_CONTAINER_RUN_H_
#define VN_CLI_INTERNAL_CHECKEXEC_CONTAINER_RUN_H_

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/isolation.h"
#include "cli/internal/checkexec/result.h"
#include "contracts/checks/checks.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::checkexec {

inline constexpr std::string_view kStageSource = "/.vornwell-workspace-src";
inline constexpr std::string_view kReplacementHome = "/tmp/vornwell-home";

// What the argument builder is handed besides the check.
struct ContainerRunOptions {
  std::vector<std::string> extra_args;  // --userns=keep-id for rootless podman
  bool rootless = false;
  bool needs_home = false;
  std::string env_file;
  std::string network;                     // chosen by the services
  std::vector<std::string> service_hosts;  // mapped to 127.0.0.1
  std::vector<std::pair<std::string, std::string>> service_addresses;
  std::map<std::string, std::string> cache_dirs;  // container path -> host
  std::string stage_tmpfs;  // empty: the workspace is mounted directly
  CgroupFiles cgroup;
};

// The runtime's arguments for the check container (without the program).
Result<std::vector<std::string>> ContainerRunArgs(
    const Host& host, std::string_view root, std::string_view image,
    std::string_view name, const checks::CheckSpec& spec,
    const ContainerRunOptions& opts);

// rm -f -v -- NAME, at once: podman first asks the container to stop and
// waits ten seconds for it, which a shell or a server that runs as the
// container's first process never answers, so podman is told not to wait.
std::vector<std::string> RemoveContainerArgs(const RuntimeInfo& rt,
                                             std::string_view name);
// Runs a removal (a container's or a network's) to its end: each attempt has
// fifteen seconds of its own and a failed one is tried again, twice, so that
// a loaded engine's slowness does not leave the resource behind; what still
// fails is left to the orphan clean-up of a later run. A resource the engine
// no longer knows counts as removed. Gives whether it went.
bool RemoveRuntimeResource(const Host& host, const RuntimeInfo& rt,
                           const std::vector<std::string>& args);
// Removes a container with RemoveRuntimeResource; an unsafe name is ignored.
void RemoveContainer(const Host& host, const RuntimeInfo& rt,
                     std::string_view name);

// The check's cache paths cleaned, absolute, without repeats, in order.
Result<std::vector<std::string>> NormalizedContainerCachePaths(
    const std::vector<std::string>& cache);
// The host folder of each cache path below the check cache root, created.
Result<std::map<std::string, std::string>> CheckCacheDirs(
    const Host& host, const checks::CheckSpec& spec);
// 24 hex digits of SHA-256(scope NUL path).
std::string CheckCacheDirName(std::string_view scope, std::string_view path);

// Staging: VORNWELL_CHECK_STAGE_WORKSPACE, unless a cache path lies in the
// workspace.
bool ShouldStageWorkspace(const Host& host,
                          const std::vector<std::string>& cache_paths);
std::string StageSize(const Host& host);
std::string WorkspaceStageTmpfs(const Host& host,
                                const std::vector<std::string>& cache_paths);
// The script that copies the read-only source into the memory file system
// (links as links, .vn left out), enters the working folder ($1) and runs the
// command ($2).
std::string StageScript(std::string_view src, std::string_view dst,
                        std::string_view size);

// The container path of a check (see Run).
Result<CheckResult> RunContainer(const Context& ctx, const Host& host,
                                 std::string_view root,
                                 std::chrono::nanoseconds limit,
                                 const checks::CheckSpec& spec);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_CONTAINER_RUN_H_
