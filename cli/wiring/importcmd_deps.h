// What vn import and vn migrate need of the run: the dial for long-lived
// streams, the bearer-token attachment and the runner's slice resolver.
#ifndef VN_CLI_WIRING_IMPORTCMD_DEPS_H_
#define VN_CLI_WIRING_IMPORTCMD_DEPS_H_

#include "cli/internal/cmd/importcmd/importcmd.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::importcmd::Deps ImportDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_IMPORTCMD_DEPS_H_
