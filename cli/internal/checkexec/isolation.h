// The isolation rules every container of the executor shares: memory and CPU
// limits capped by the machine owner's ceilings, the test whether the
// machine's control groups let a limit apply at all, the private environment
// file through which a container receives its variables, and the extra
// arguments that hand the host's certificate bundle to a podman build.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_ISOLATION_H_
#define VN_CLI_INTERNAL_CHECKEXEC_ISOLATION_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/runtime.h"
#include "core/base/error.h"

namespace vn::checkexec {

inline constexpr int64_t kDefaultMaxMemory = int64_t{16} << 30;
inline constexpr double kDefaultMaxCPUs = 8;

// VORNWELL_CHECK_MAX_MEMORY and VORNWELL_CHECK_MAX_CPUS; a value that does
// not read keeps the default.
int64_t RunnerMaxMemoryBytes(const Host& host);
double RunnerMaxCPUs(const Host& host);
// The request (or the default when it is empty), at most the ceiling: "16g",
// "512m"; "2", "0.5".
Result<std::string> CappedMemoryLimit(const Host& host,
                                      std::string_view requested,
                                      std::string_view fallback);
Result<std::string> CappedCPULimit(const Host& host, std::string_view requested,
                                   std::string_view fallback);

// Where the control-group files are read; tests point it elsewhere.
struct CgroupFiles {
  std::string self_cgroup = "/proc/self/cgroup";
  std::string root = "/sys/fs/cgroup";
};
// Whether a limit of the controller ("cpu", "memory" or "pids") can apply:
// the unified hierarchy's controller lists (this process's own group for a
// rootless runtime), else the first version's files; a host without
// /sys/fs/cgroup counts every controller as available.
bool CgroupControllerAvailableForRuntime(bool rootless,
                                         std::string_view controller,
                                         const CgroupFiles& files = {});
// The controllers among cpu, memory and pids that a usable rootless runtime
// cannot use.
std::vector<std::string> MissingRootlessCgroupControllers(
    const RuntimeInfo& rt, const CgroupFiles& files = {});

// The private environment file of a container: a 0600 file in a 0700 folder
// of the temporary directory whose name carries this process's id, so that
// the next run removes what a killed process left. cleanup removes both, at
// most once however often it is called.
struct EnvFile {
  std::string path;  // empty when no file was needed
  std::function<void()> cleanup;
};
// The private folder of one container check: the container engine runs in it
// (so what it leaves where it runs goes with the folder), and it holds the
// check's environment file. path is the folder; made as an environment
// file's folder is, and removed by cleanup with what is in it.
Result<EnvFile> MakeContainerRunFolder(const Host& host);
// Writes the environment file (as WriteContainerEnvFile) into the folder;
// gives its path, or "" when no file was needed.
Result<std::string> WriteContainerEnvFileIn(
    const std::string& folder, const std::map<std::string, std::string>& vars,
    std::string_view home);
// Writes HOME=home (when home is set and vars has no HOME) and the variables
// in name order; writes nothing for no variables and no home.
Result<EnvFile> WriteContainerEnvFile(
    const Host& host, const std::map<std::string, std::string>& vars,
    std::string_view home);

// For podman with an SSL_CERT_FILE naming a file: --volume F:F:ro --env
// SSL_CERT_FILE=F.
std::vector<std::string> ContainerBuildTLSArgs(const Host& host,
                                               std::string_view program);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_ISOLATION_H_
