// Container runtimes: which of docker and podman runs container checks (a
// preference from VORNWELL_CONTAINER_RUNTIME, or automatic detection), what a
// probe finds out about it (does it answer, is it rootless, does rootless
// podman use CNI), the answer kept for the life of the process, the list of
// usable runtimes for a runner's registration, and the environment under
// which the runtime's command-line tool runs.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_RUNTIME_H_
#define VN_CLI_INTERNAL_CHECKEXEC_RUNTIME_H_

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::checkexec {

struct RuntimeInfo {
  std::string path;  // the executable found on the search path; may be empty
  std::string name;  // "docker" or "podman"; may be empty
  bool rootless = false;
  bool podman_cni = false;  // rootless podman on the CNI network backend
  std::optional<Error> err;

  bool OK() const { return !err.has_value() && !path.empty(); }
};

// The cached runtime with the preference it was found under. Only usable
// answers are kept; one mutex serialises detections, probes included.
class RuntimeCache {
 public:
  RuntimeCache() = default;
  RuntimeCache(const RuntimeCache&) = delete;
  RuntimeCache& operator=(const RuntimeCache&) = delete;

 private:
  friend RuntimeInfo DetectRuntime(const Context& ctx, const Host& host);
  friend std::vector<RuntimeInfo> DetectAvailableRuntimes(const Context& ctx,
                                                          const Host& host);
  std::mutex mu_;
  bool cached_ = false;
  std::string preference_;
  RuntimeInfo info_;
};

// "" (automatic; also for "auto"), "docker" or "podman", trimmed and lowered;
// "invalid container runtime %q (expected auto, docker, or podman)".
Result<std::string> ValidateRuntimePreference(std::string_view text);
Result<std::string> ConfiguredRuntimePreference(const Host& host);

// The runtime for container checks; failures are in err. A usable answer is
// cached per preference.
RuntimeInfo DetectRuntime(const Context& ctx, const Host& host);
// Every usable runtime, docker before podman.
std::vector<RuntimeInfo> DetectAvailableRuntimes(const Context& ctx,
                                                 const Host& host);
// One probe of the runtime at path, bounded by 15 seconds.
RuntimeInfo ProbeRuntime(const Context& ctx, const Host& host,
                         std::string_view name, const std::string& path);

// The environment of runtime commands that may pull images: the client
// environment, with a fallback registries file for podman when the host's
// configuration names no unqualified-search registries.
std::vector<std::string> ContainerEnvForRuntime(const Host& host,
                                                const RuntimeInfo& rt);
std::vector<std::string> ContainerEnvForBinary(const Host& host,
                                               std::string_view program);
// The fallback decision on given files (for tests).
std::vector<std::string> PodmanClientEnvWithPaths(
    const Host& host, std::vector<std::string> env,
    const std::vector<std::string>& registries_paths);
bool HasUnqualifiedSearchRegistries(const std::string& path);

// Whether the check container needs HOME=/tmp/vornwell-home: asked only of
// rootless runtimes, whose mapped user cannot write a home of "/" or
// "/root".
bool NeedsHome(const Context& ctx, const Host& host, std::string_view image,
               const RuntimeInfo& rt);

// The root of the check cache: VORNWELL_CHECK_CACHE_DIR when set, else
// vornwell/check-cache in the user's cache folder.
Result<std::string> CacheRoot(const Host& host);

// What one runtime command printed and how it ended.
struct RuntimeOutput {
  bool ok = false;
  std::string out;       // standard output, or both streams when merged
  std::string err_text;  // the failure's text when !ok
};
// Runs the runtime's program with the arguments and environment in a process
// group of its own; merge puts standard error into out. It runs in dir, or in
// the root folder when dir is empty, never in the folder vn was started from:
// the engine leaves files where it runs (an empty "oom" file when a
// container is killed for memory), so a command that starts a container runs
// in its check's private folder (MakeContainerRunFolder).
RuntimeOutput RunRuntime(const Context& ctx, const std::string& program,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& env, bool merge,
                         std::optional<std::string> stdin_data = {},
                         const std::string& dir = {});

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_RUNTIME_H_
