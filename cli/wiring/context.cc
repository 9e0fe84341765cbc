/*
 * Adapts sign-in's status probe and pending-invitations notice to the types vn context declares
 * for itself, copying field by field in each direction.
 */
#include "cli/wiring/context.h"

#include "cli/wiring/auth.h"

namespace vn::cli {

cmd::contextcmd::Deps ContextDeps(const CommandEnv& env) {
  cmd::contextcmd::Deps d;
  d.ProbeAuthStatus = [env](const Context& ctx,
                            cmd::contextcmd::AuthStatus* out) -> Status {
    cmd::auth::StatusOutput s;
    // The status is held back until the fields are copied, so a failed probe still hands over
    // whatever it had filled in. The auth deps are built anew for each probe.
    Status st = cmd::auth::ProbeAuthStatus(ctx, *env.app, AuthDeps(env), &s);
    out->SignedIn = s.signed_in;
    out->ServerAddr = s.server_addr;
    out->SubjectID = s.subject_id;
    out->Accounts = s.accounts;
    out->Reason = s.reason;
    for (const auto& i : s.pending_invitations)
      out->PendingInvitations.push_back({i.account, i.role, i.username});
    return st;
  };
  d.FormatPendingInvitationsNotice =
      [](const std::vector<cmd::contextcmd::InvitationOutput>& invitations,
         const std::vector<std::string>& accounts) {
        std::vector<cmd::auth::InvitationOutput> in;
        for (const auto& i : invitations)
          in.push_back({i.Account, i.Role, i.Username});
        return cmd::auth::FormatPendingInvitationsNotice(in, accounts);
      };
  return d;
}

}  // namespace vn::cli
