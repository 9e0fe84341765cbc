// The check executor: runs one check on this machine, in a host shell or in
// a docker or podman container, and reports the outcome as a CheckResult.
//
// What a caller (the runner, local CI, the job poller) uses:
//   Run                       one check, host or container
//   RunManagedCommand         a prepared command in a killable process group
//   HostScriptCommand         a job script in the host's script shell
//   RequireContainerChecks    whether host checks are refused here
//   DetectRuntime / DetectAvailableRuntimes / MissingRootlessCgroupControllers
//   CacheRoot, PruneCheckCache, CheckCacheMaxBytes   the check cache
//   CheckTempDirPattern, CleanupOrphanedTempDirs      owner-tagged temp folders
//   CleanupOrphanedResources  containers, networks and images left behind
// Every call takes the Host whose environment it reads.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_CHECKEXEC_H_
#define VN_CLI_INTERNAL_CHECKEXEC_CHECKEXEC_H_

#include <chrono>
#include <string_view>

#include "cli/internal/checkexec/check_cache.h"
#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/isolation.h"
#include "cli/internal/checkexec/result.h"
#include "cli/internal/checkexec/run_command.h"
#include "cli/internal/checkexec/runtime.h"
#include "cli/internal/checkexec/services.h"
#include "cli/internal/checkexec/shell.h"
#include "contracts/checks/checks.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::checkexec {

// The time limit of a check whose specification gives none.
inline constexpr std::chrono::minutes kDefaultCheckTimeout{10};

// Runs the check against the workspace at root: in a container when it names
// an image, a build or setup commands, else in the host shell. An error means
// the check could not be attempted (its specification, the workspace or the
// host refused it before any command ran); every outcome of an attempt is a
// CheckResult. Safe to call from several threads at once.
Result<CheckResult> Run(const Context& ctx, const Host& host,
                        std::string_view root, const checks::CheckSpec& spec);

// The host path of Run.
Result<CheckResult> RunHost(const Context& ctx, const Host& host,
                            std::string_view root,
                            std::chrono::nanoseconds limit,
                            const checks::CheckSpec& spec);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_CHECKEXEC_H_
