/*
 * Lends vn rpc the App's AuthContext through a closure that shares ownership of the App.
 */
#include "cli/wiring/rpc_deps.h"

namespace vn::cli {

cmd::rpccmd::Deps RpcDeps(const CommandEnv& env) {
  std::shared_ptr<clibase::App> app = env.app;
  cmd::rpccmd::Deps d;
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  return d;
}

}  // namespace vn::cli
