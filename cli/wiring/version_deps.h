// What vn version needs of the run: the build stamps, the latest release
// known without waiting long and the upgrade instruction.
#ifndef VN_CLI_WIRING_VERSION_DEPS_H_
#define VN_CLI_WIRING_VERSION_DEPS_H_

#include "cli/internal/cmd/version/version.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::version::Deps VersionDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_VERSION_DEPS_H_
