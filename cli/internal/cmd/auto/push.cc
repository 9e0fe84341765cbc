// The changeset wake-up the changeset commands sleep on while they wait for
// required checks.
#include "cli/internal/cmd/auto/internal.h"
#include "cli/internal/events/events.h"

namespace vn::cmd::autocmd {

std::function<void()> StartChangesetPushWakeup(
    clibase::App& app, const Deps& deps, const Context& ctx,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& user,
    std::string_view changeset_id, std::function<void()> offer) {
  const workspace::UserConfig cfg = user;
  return events::StartChangesetPushWakeup(
      ctx, std::move(conn),
      [&app, deps, cfg](const Context& c) {
        return AuthContextOf(app, deps, c, cfg);
      },
      cfg.server_addr, cfg.token, app.HomeDir(),
      [&app](std::string_view k) { return app.Getenv(k); },
      std::string(changeset_id), std::move(offer));
}

}  // namespace vn::cmd::autocmd
