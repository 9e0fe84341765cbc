/*
 * Supplies browse with one function, which holds the app and forwards to its AuthContext when
 * called.
 */
#include "cli/wiring/browse_deps.h"

namespace vn::cli {

cmd::browse::Deps BrowseDeps(const CommandEnv& env) {
  std::shared_ptr<clibase::App> app = env.app;
  cmd::browse::Deps d;
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  return d;
}

}  // namespace vn::cli
