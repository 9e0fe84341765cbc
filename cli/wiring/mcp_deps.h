// What vn mcp needs of the run: the machine's object cache, the trace file,
// the MCP form of the user-facing error and the slice-reference reader.
#ifndef VN_CLI_WIRING_MCP_DEPS_H_
#define VN_CLI_WIRING_MCP_DEPS_H_

#include "cli/internal/cmd/mcp/mcp.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::mcp::Deps MCPDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_MCP_DEPS_H_
