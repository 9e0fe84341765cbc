#include "cli/wiring/importcmd_deps.h"

#include "cli/address.h"
#include "cli/dial.h"
#include "cli/session.h"

namespace vn::cli {

cmd::importcmd::Deps ImportDeps(const CommandEnv& env) {
  std::shared_ptr<clibase::App> app = env.app;
  RunPtr run = env.run;
  cmd::importcmd::Deps d;
  // The blocking dial of the run (every connection has keepalive pings, so a
  // stream that waits long for the server's next message keeps its
  // connection).
  d.DialStream =
      [run](const Context& ctx,
            std::string_view addr) -> Result<std::shared_ptr<rpc::Channel>> {
    const Invocation& inv = run->inv();
    return DialWithOptions(
        ctx, inv.ParseDialTarget(addr, inv.insecure),
        [&inv](std::string_view k) { return inv.Getenv(k); });
  };
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  d.ResolveSliceRefInput =
      [](const Context& ctx, const workspace::UserConfig& cfg,
         std::shared_ptr<rpc::Channel> conn, std::string_view text) {
        return resolveSliceRefInput(ctx, conn, text, cfg);
      };
  return d;
}

}  // namespace vn::cli
