// What vn browse needs of the run: the bearer-token attachment.
#ifndef VN_CLI_WIRING_BROWSE_DEPS_H_
#define VN_CLI_WIRING_BROWSE_DEPS_H_

#include "cli/internal/cmd/browse/browse.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::browse::Deps BrowseDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_BROWSE_DEPS_H_
