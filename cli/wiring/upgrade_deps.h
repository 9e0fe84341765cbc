// What vn upgrade needs of the run: the release key the build carries and
// the refresh of the installed skill files.
#ifndef VN_CLI_WIRING_UPGRADE_DEPS_H_
#define VN_CLI_WIRING_UPGRADE_DEPS_H_

#include "cli/internal/cmd/upgrade/upgrade.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::upgrade::Deps UpgradeDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_UPGRADE_DEPS_H_
