/*
 * Wires doctor to the run through callbacks that hold their own app and run handles, so they don't
 * depend on env afterwards.
 */
#include "cli/wiring/doctor_deps.h"

#include "cli/wiring/run_cache.h"

namespace vn::cli {

cmd::doctor::Deps DoctorDeps(const CommandEnv& env) {
  std::shared_ptr<clibase::App> app = env.app;
  cmd::doctor::Deps d;
  d.DefaultServerAddr = [app] { return app->DefaultServerAddr(); };
  d.ResolveDialTarget = [app](std::string_view addr) {
    return app->ParseDialTarget(addr, false);
  };
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  RunPtr run = env.run;
  d.ObjectCacheRoot = [run] { return ObjectCacheRoot(run); };
  d.ServerHTTPBaseURL = cmd::doctor::DefaultServerHTTPBaseURL;
  // Copied once, here: unlike the callbacks, it won't follow a later change to the invocation.
  d.Insecure = env.run->inv().insecure;
  return d;
}

}  // namespace vn::cli
