/*
 * Lends sign-in's probe and notice to vn context without conversion: the probe fills the caller's
 * StatusOutput directly and its result is returned unchanged.
 */
#include "cli/wiring/context_deps.h"

#include "cli/wiring/auth_deps.h"

namespace vn::cli {

cmd::contextcmd::Deps ContextDeps(const CommandEnv& env) {
  cmd::contextcmd::Deps d;
  d.ProbeAuthStatus = [env](const Context& ctx, cmd::auth::StatusOutput* out) {
    return cmd::auth::ProbeAuthStatus(ctx, *env.app, AuthDeps(env), out);
  };
  d.FormatPendingInvitationsNotice = cmd::auth::FormatPendingInvitationsNotice;
  return d;
}

}  // namespace vn::cli
