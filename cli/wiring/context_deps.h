// What vn context needs of the run: sign-in's own probe and notice.
#ifndef VN_CLI_WIRING_CONTEXT_DEPS_H_
#define VN_CLI_WIRING_CONTEXT_DEPS_H_

#include "cli/internal/cmd/contextcmd/contextcmd.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::contextcmd::Deps ContextDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_CONTEXT_DEPS_H_
