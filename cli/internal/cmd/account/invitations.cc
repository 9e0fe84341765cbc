// `vn account invite`, `invitations`, `accept`, `decline` and
// `cancel-invite`: joining an organisation by invitation.
#include <fmt/format.h>

#include "cli/clibase/output.h"
#include "cli/internal/cmd/account/internal.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.vnrpc.h"

namespace vn::cmd::account {

namespace {

// Sends, lists, answers and cancels invitations to an account; accepting and declining share
// RunRespond. Each runner calls the Auth service inside app.WithSession, turns a failed call into
// a CLI error through AccountError, and copies what it needs from the reply into locals declared
// outside the lambda. Output comes after the session step, as JSON or as plain text. JSON is
// tested before opts.quiet, so asking for both still gives the JSON.
struct InvitationOutput {
  std::string account, username, role, invited_by, created_at;
  static const clibase::FieldTable<InvitationOutput>& JSONFields() {
    using F = clibase::FieldTable<InvitationOutput>;
    using O = InvitationOutput;
    static const F table{
        F::Always("account", &O::account), F::Always("username", &O::username),
        F::Always("role", &O::role), F::OmitEmpty("invited_by", &O::invited_by),
        F::OmitEmpty("created_at", &O::created_at)};
    return table;
  }
};

// The braces fill the members by position, so this order must match the declaration in
// InvitationOutput. The members are all strings, so two swapped values would still compile.
InvitationOutput FromProto(const v1::AccountInvitation& i) {
  return {i.account(), i.username(), i.role(), i.invited_by(), i.created_at()};
}

}  // namespace

Status RunInvite(clibase::App& app, const Context& ctx, std::string_view org,
                 std::string_view username, const clibase::Options& opts,
                 std::string_view role_flag) {
  // Passing false means a blank flag is not reported as role_required; it goes on to the same
  // kAccountRoles lookup as a typed role. This runs before the session, so a rejected role costs
  // no request.
  VN_TRY(role, NormalizeRole(role_flag, false));
  InvitationOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::InviteAccountMemberRequest req;
    req.set_account(strings::Trim(org));
    req.set_username(DropAt(username));
    req.set_role(role);
    auto got = s.Auth().InviteAccountMember(s.Ctx(), req);
    if (!got) return Fail(AccountError(got.error()));
    // What is printed later comes from the reply, not from the arguments: "@ann" is sent as "ann"
    // and then shown in whatever form the service returns.
    out = FromProto((*got)->invitation());
    return Ok();
  }));
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (!opts.quiet) {
    app.Stdout() << fmt::format(
        "invited {} to {} as {}; they join when they run vn account accept {} "
        "or accept in the web app\n",
        out.username, out.account, out.role, out.account);
  }
  return Ok();
}

// The trimmed account name picks the request: "acme" lists the invitations of acme, while a blank
// name lists those addressed to the caller.
Status RunInvitations(clibase::App& app, const Context& ctx,
                      std::string_view org, const clibase::Options& opts) {
  const std::string account = strings::Trim(org);
  std::vector<InvitationOutput> list;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    // The two replies have different types and each r ends with its branch, so the invitations are
    // copied into got, which both branches share and which outlives them.
    google::protobuf::RepeatedPtrField<v1::AccountInvitation> got;
    if (!account.empty()) {
      v1::ListAccountInvitationsRequest req;
      req.set_account(account);
      auto r = s.Auth().ListAccountInvitations(s.Ctx(), req);
      if (!r) return Fail(AccountError(r.error()));
      got = (*r)->invitations();
    } else {
      auto r =
          s.Auth().ListMyInvitations(s.Ctx(), v1::ListMyInvitationsRequest());
      if (!r) return Fail(AccountError(r.error()));
      got = (*r)->invitations();
    }
    for (const auto& i : got) list.push_back(FromProto(i));
    return Ok();
  }));
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    // Starting from an array rather than a default value makes an empty result print as an empty
    // list under "invitations".
    clibase::Json items = clibase::Json::array();
    for (const auto& i : list) items.push_back(i);
    j["invitations"] = std::move(items);
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  if (list.empty()) app.Stdout() << "no pending invitations\n";
  for (const InvitationOutput& i : list) {
    // The first column shows what the reader does not know yet: the inviting account when listing
    // one's own invitations, the invited username when the account was given.
    app.Stdout() << fmt::format("{}\t{}\tinvited by {}\n",
                                account.empty() ? i.account : i.username,
                                i.role, i.invited_by);
  }
  return Ok();
}

// Handles both answers; accept goes into the request unchanged and later picks the wording of the
// output.
Status RunRespond(clibase::App& app, const Context& ctx, std::string_view org,
                  bool accept, const clibase::Options& opts) {
  const std::string account = strings::Trim(org);
  // Stays unset unless the reply carries a membership. The JSON then has no "role" key at all,
  // which differs from a key with an empty value.
  std::optional<std::string> role;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::RespondToInvitationRequest req;
    req.set_account(account);
    req.set_accept(accept);
    auto got = s.Auth().RespondToInvitation(s.Ctx(), req);
    if (!got) return Fail(AccountError(got.error()));
    if ((*got)->has_membership()) role = (*got)->membership().role();
    return Ok();
  }));
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    j["accepted"] = accept;
    j["account"] = account;
    if (role) j["role"] = *role;
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  if (accept) {
    app.Stdout() << "joined " << account << " as " << role.value_or("") << "\n";
  } else {
    app.Stdout() << "declined the invitation to " << account << "\n";
  }
  return Ok();
}

Status RunCancelInvite(clibase::App& app, const Context& ctx,
                       std::string_view org, std::string_view username,
                       const clibase::Options& opts) {
  const std::string account = strings::Trim(org);
  // Kept for the output next to the cleaned name in the request: for " @ann " the service gets
  // "ann", while the message and the JSON say "@ann".
  const std::string typed = strings::Trim(username);
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::CancelAccountInvitationRequest req;
    req.set_account(account);
    req.set_username(DropAt(username));
    auto got = s.Auth().CancelAccountInvitation(s.Ctx(), req);
    if (!got) return Fail(AccountError(got.error()));
    return Ok();
  }));
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    j["account"] = account;
    j["cancelled"] = true;
    j["username"] = typed;
    return app.WriteJSONOutput(opts, j);
  }
  if (!opts.quiet) {
    app.Stdout() << "cancelled the invitation of " << typed << " to " << account
                 << "\n";
  }
  return Ok();
}

}  // namespace vn::cmd::account
