// What vn rpc needs of the run: the bearer-token attachment.
#ifndef VN_CLI_WIRING_RPC_DEPS_H_
#define VN_CLI_WIRING_RPC_DEPS_H_

#include "cli/internal/cmd/rpc/rpc.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::rpccmd::Deps RpcDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_RPC_DEPS_H_
