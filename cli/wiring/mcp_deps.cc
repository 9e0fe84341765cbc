/*
 * Fills the MCP command's Deps with closures that hold the run or the app by pointer rather than
 * by reference to the environment, so they do not depend on its lifetime; slice lookup takes
 * everything from its call arguments.
 */
#include "cli/wiring/mcp_deps.h"

#include "cli/errors.h"
#include "cli/interceptors.h"
#include "cli/session.h"
#include "cli/wiring/run_cache.h"

namespace vn::cli {

cmd::mcp::Deps MCPDeps(const CommandEnv& env) {
  RunPtr run = env.run;
  std::shared_ptr<clibase::App> app = env.app;
  cmd::mcp::Deps d;
  d.object_cache = [run] { return ObjectCacheOf(run); };
  d.trace = [app](const encoding::Json& record) {
    TraceEvent(TracePath(app->EnvLookup()), record);
  };
  d.format_error = [app](const Error& err) {
    return MCPToolError(err, app->EnvLookup());
  };
  d.resolve_slice_ref = [](const Context& ctx, clibase::Session& session,
                           std::string_view text) {
    return resolveSliceRefInput(ctx, session.Conn(), text, session.Config());
  };
  return d;
}

}  // namespace vn::cli
