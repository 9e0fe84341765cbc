// What the sign-in family needs of the run: each field calls the one
// implementation that the App offers.
#ifndef VN_CLI_WIRING_AUTH_DEPS_H_
#define VN_CLI_WIRING_AUTH_DEPS_H_

#include "cli/internal/cmd/auth/auth.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::auth::Deps AuthDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_AUTH_DEPS_H_
