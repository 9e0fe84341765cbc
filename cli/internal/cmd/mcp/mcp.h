// `vn mcp`: the Model Context Protocol server on standard input and output,
// for one signed-in user, on behalf of the agent that started it. The command
// opens a session, opens the machine's object cache, chooses the default
// slice, fills the backend of the tools from the session and serves until
// standard input ends.
#ifndef VN_CLI_INTERNAL_CMD_MCP_MCP_H_
#define VN_CLI_INTERNAL_CMD_MCP_MCP_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "client/cache/object_cache.h"
#include "contracts/mcpserver/backend.h"
#include "core/base/error.h"

namespace vn::cmd::mcp {

namespace v1 = ::vornwell::core::v1;
using Json = mcpserver::Json;

// What the runner lends the command.
struct Deps {
  // The machine's object cache.
  std::function<Result<std::shared_ptr<cache::ObjectCache>>()> object_cache;
  // The trace-file writer of one record.
  std::function<void(const Json&)> trace;
  // The error object of a failed tool call.
  std::function<Json(const Error&)> format_error;
  // "account/slice", "account:slice" or a bare slice name as a reference.
  std::function<Result<v1::SliceRef>(const Context&, clibase::Session&,
                                     std::string_view)>
      resolve_slice_ref;
};

// The tools' backend on an open session: every client made on the session's
// connection, the session's credentials on every call, file reads, bulk
// fetches and uploads through the transfer layer and the object cache (which
// may be absent). Links to web pages use the run's web address (getenv reads
// the run's environment).
std::unique_ptr<mcpserver::Backend> NewSessionBackend(
    clibase::Session& session, std::shared_ptr<cache::ObjectCache> cache,
    std::string_view default_slice, const Deps& deps,
    clibase::EnvReader getenv = {});

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

}  // namespace vn::cmd::mcp

#endif  // VN_CLI_INTERNAL_CMD_MCP_MCP_H_
