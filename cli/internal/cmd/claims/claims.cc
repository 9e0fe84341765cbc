/*
 * Builds the claims command group, whose two subcommands each make one RPC inside a session and
 * then print JSON or plain text. The session callbacks copy what they need out of the response
 * into locals of the enclosing function, and the output code works from those copies after the
 * session call. A failed RPC goes through WrapError before it leaves the callback. NewCommand only
 * wires things up: the Run closures hold the builder and the flag value they need when a command
 * runs later.
 */
#include "cli/internal/cmd/claims/claims.h"

#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::claims {

namespace v1 = ::vornwell::core::v1;

// Chooses by the status code that ChainGRPCStatus reports for err. A code outside the three
// handled here, such as kPermissionDenied, falls through to the end, and the caller gets err
// itself back.
Error WrapError(const Error& err) {
  auto code = clibase::ChainGRPCStatus(err);
  if (code == rpc::Code::kNotFound) {
    return clibase::UserError(
        "claim_not_found", rpc::MessageOf(err),
        "Run vn claims list to see agents registered with your verified "
        "email.");
  }
  if (code == rpc::Code::kFailedPrecondition ||
      code == rpc::Code::kUnavailable) {
    clibase::Error e = clibase::UserError(
        "claim_unavailable", rpc::MessageOf(err),
        "The server could not verify your email; try again later.");
    // An unavailable server is worth another try, as any other command
    // reports it.
    e.retriable = code == rpc::Code::kUnavailable;
    // Keeps the RPC error attached behind the one shown to the user.
    e.cause = err;
    return e;
  }
  return err;
}

namespace {

using command::Command;

// One row of the list output. RunList fills it by position and the members are all strings, so a
// changed order here would compile and put values under the wrong keys.
struct PendingClaimOutput {
  std::string agent_subject_id, agent_display_name, account, owner_email,
      created_at, requested_slice, requested_role;
  static const clibase::FieldTable<PendingClaimOutput>& JSONFields() {
    using F = clibase::FieldTable<PendingClaimOutput>;
    using O = PendingClaimOutput;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const F table{
        F::Always("agent_subject_id", &O::agent_subject_id),
        F::Always("agent_display_name", &O::agent_display_name),
        F::Always("account", &O::account),
        F::Always("owner_email", &O::owner_email),
        F::Always("created_at", &O::created_at),
        F::OmitEmpty("requested_slice", &O::requested_slice),
        F::OmitEmpty("requested_role", &O::requested_role)};
    return table;
  }
};

// "account/slice" when both parts are given, else empty.
std::string SlashSlice(const v1::SliceRef& r) {
  // Half a reference counts as none: account "acme" with no slice gives "", not "acme/". Callers
  // test the result for emptiness to decide whether there is a slice to show.
  if (r.account().empty() || r.slice().empty()) return "";
  return r.account() + "/" + r.slice();
}

Status RunList(clibase::App& app, const Context& ctx,
               const clibase::Options& opts) {
  std::vector<PendingClaimOutput> claims;
  std::vector<std::string> emails;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    auto got =
        s.Auth().ListPendingClaims(s.Ctx(), v1::ListPendingClaimsRequest());
    if (!got) return Fail(WrapError(got.error()));
    for (const v1::PendingClaim& c : (*got)->claims()) {
      claims.push_back({c.agent_subject_id(), c.agent_display_name(),
                        c.account(), c.owner_email(), c.created_at(),
                        SlashSlice(c.requested_slice()), c.requested_role()});
    }
    // The addresses are copied because the response is destroyed when this callback returns, while
    // the hint for an empty list needs them later.
    emails.assign((*got)->verified_emails().begin(),
                  (*got)->verified_emails().end());
    return Ok();
  }));
  // JSON is handled before any look at --quiet, and no claims gives an empty array instead of the
  // hint text.
  if (opts.JSONOutput()) {
    clibase::Json list = clibase::Json::array();
    for (const auto& c : claims) list.push_back(c);
    return app.WriteJSONOutput(opts, list);
  }
  std::ostream& w = app.Stdout();
  // Pending claims are the result: --quiet keeps them.
  for (const PendingClaimOutput& c : claims) {
    w << c.agent_subject_id << "\t" << c.account << "\t" << c.agent_display_name
      << "\t" << c.created_at;
    // The role is printed only with a complete slice; the JSON form carries a requested role even
    // when the slice is empty.
    if (!c.requested_slice.empty()) {
      w << "\trequests " << c.requested_role << " on " << c.requested_slice;
    }
    w << "\n";
  }
  // What follows is advice on an empty list, not a result, so --quiet drops it.
  if (!claims.empty() || opts.quiet) return Ok();
  if (emails.empty()) {
    w << "no agent accounts are waiting to be claimed: your account has no "
         "verified email.\nhint: add and verify the email the agent was "
         "registered with in your profile, then run vn claims list again.\n";
  } else {
    w << "no agent accounts are waiting to be claimed for your verified "
         "email(s): "
      << strings::Join(emails, ", ")
      << "\nhint: an agent can be claimed only by an account with the email "
         "it was registered with as a verified email.\n      If it was "
         "registered with another address, add and verify that address in "
         "your profile, then run vn claims list again.\n";
  }
  return Ok();
}

Status RunAccept(clibase::App& app, const Context& ctx,
                 std::string_view subject, bool grant,
                 const clibase::Options& opts) {
  // Trimmed once, so that the id sent to the server and the id echoed in the JSON are the same
  // text.
  const std::string id = strings::Trim(subject);
  std::string account, role, slice;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::AcceptClaimRequest req;
    req.set_agent_subject_id(id);
    req.set_grant_requested_slice(grant);
    auto got = s.Auth().AcceptClaim(s.Ctx(), req);
    if (!got) return Fail(WrapError(got.error()));
    account = (*got)->account();
    // What gets reported is the grant in the response, not the grant flag that was sent, so a
    // request that led to no grant prints no access line.
    slice = SlashSlice((*got)->granted_slice());
    if (!slice.empty()) role = (*got)->granted_role();
    return Ok();
  }));
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    j["account"] = account;
    j["agent_subject_id"] = id;
    if (!slice.empty()) {
      j["granted_role"] = role;
      j["granted_slice"] = slice;
    }
    return app.WriteJSONOutput(opts, j);
  }
  // Here --quiet drops the text result altogether; the JSON form has already returned above.
  if (opts.quiet) return Ok();
  app.Stdout() << "you now co-own account " << account << "\n";
  if (!slice.empty())
    app.Stdout() << "granted " << role << " access to " << slice << "\n";
  return Ok();
}

}  // namespace

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  // The app is moved into the builder, so later code must reach it through b.app(). The closures
  // below capture b by copy and do not depend on this local.
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto group = b.New("claims",
                     "Claim co-ownership of agents registered with your email");
  clibase::MarkSchemaGroup(&group->Annotations);
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("claims", [&cmd] { (void)cmd.Help(); });
  };
  auto list =
      b.New("list", "List agent accounts waiting for you to claim them");
  clibase::SetArgs(*list, clibase::NoArgs("vn claims list [--json]"));
  list->Run = [b](Command& cmd, const std::vector<std::string>&) {
    return RunList(b.app(), cmd.Context(), b.options());
  };
  group->AddCommand(std::move(list));

  auto accept = b.New(
      "accept <agent-subject-id>",
      "Become a co-owner of an agent's account (and grant its requested slice "
      "access if any)");
  clibase::SetArgs(*accept,
                   clibase::ExactArgs(1,
                                      "vn claims accept <agent-subject-id> "
                                      "[--grant-slice=true|false]"));
  // The flag parser writes through the raw pointer after this function has returned. The closure
  // shares ownership to keep the bool alive and reads it at run time; a bool captured by value
  // would stay true whatever the user passed.
  auto grant = std::make_shared<bool>(true);
  accept->Flags().Bool(grant.get(), "grant-slice", true,
                       "also grant the agent's requested slice role when "
                       "present");
  // Reading args[0] relies on the ExactArgs(1) check set above.
  accept->Run = [b, grant](Command& cmd, const std::vector<std::string>& args) {
    return RunAccept(b.app(), cmd.Context(), args[0], *grant, b.options());
  };
  group->AddCommand(std::move(accept));
  return group;
}

}  // namespace vn::cmd::claims
