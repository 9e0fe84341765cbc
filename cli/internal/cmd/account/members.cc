// `vn account members`, `set-member` and `remove-member`, and what every
// account subcommand shares: roles, hints and the member records.
#include <fmt/format.h>

#include "cli/clibase/output.h"
#include "cli/internal/cmd/account/internal.h"
#include "cli/internal/workspace/metadata.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::account {

namespace {

// Lists, changes and removes account members, and supplies the role check, error hints, name
// cleanup and member records that the other account commands reuse. Each runner checks its flags
// first, then makes its Auth call inside app.WithSession and keeps the result in locals for the
// output step. RunMembers does more work after its call: it marks the caller's own row and the
// people behind an agent account, and for a not-found answer it asks the Slice service what the
// account shares with the caller.
constexpr std::string_view kRoleHint =
    "Pass --role owner, admin, writer, member, contributor or reader.";

}  // namespace

// Returns the role in the form sent to the service: " Writer " becomes "writer". With
// empty_is_required a blank role fails early as role_required; without it, a blank role goes
// through the table lookup like any other value.
Result<std::string> NormalizeRole(std::string_view role,
                                  bool empty_is_required) {
  std::string r = strings::TrimLower(role);
  // This test has to come before the lookup, otherwise a missing flag could be answered with the
  // less helpful invalid_role.
  if (r.empty() && empty_is_required) {
    return Fail(clibase::UserError("role_required", "--role is required",
                                   std::string(kRoleHint)));
  }
  if (std::find(std::begin(kAccountRoles), std::end(kAccountRoles), r) ==
      std::end(kAccountRoles)) {
    return Fail(clibase::UserError(
        "invalid_role",
        fmt::format("role must be one of {}", fmt::join(kAccountRoles, ", ")),
        std::string(kRoleHint)));
  }
  return r;
}

// Picks the advice by RPC code and attaches it to err. The table is built on the first call and
// shared by later ones, so an entry must not depend on one particular error; advice that varies
// goes through the function slot, which receives the message at the time of the call.
Error AccountError(const Error& err) {
  static const clibase::DomainErrorOverrides kHints = [] {
    clibase::DomainErrorOverrides o;
    o[rpc::Code::kPermissionDenied] = {
        "", "",
        "Members, invitations and organization profiles are managed by "
        "owners and admins.",
        nullptr};
    o[rpc::Code::kNotFound] = {
        "", "", "Check the account and username, and that you are a member.",
        nullptr};
    o[rpc::Code::kAlreadyExists] = {
        "", "",
        "Pick another name, or change an existing member's role with vn "
        "account set-member.",
        nullptr};
    o[rpc::Code::kResourceExhausted] = {"limit_reached", "", "", nullptr};
    o[rpc::Code::kFailedPrecondition] = {
        "", "", "", [](std::string_view msg) -> std::string {
          // The code alone does not tell why the precondition failed, so the hint hangs on the
          // words "invite them" in the message. If the service rewords that text, the hint
          // silently disappears.
          if (msg.find("invite them") == std::string_view::npos) return "";
          return "Run vn account invite <org> <username> --role <role>; they "
                 "join when they accept.";
        }};
    return o;
  }();
  return clibase::WithDomainErrorHints(err, kHints);
}

// Trims before looking for the sign, so " @ann" gives "ann". One leading @ is removed at most:
// "@@ann" gives "@ann", and a lone "@" gives an empty string that the caller has to deal with.
std::string DropAt(std::string_view name) {
  std::string n = strings::Trim(name);
  if (n.starts_with("@")) n.erase(0, 1);
  return n;
}

const clibase::FieldTable<MemberOutput>& MemberOutput::JSONFields() {
  using F = clibase::FieldTable<MemberOutput>;
  using O = MemberOutput;
  // A static local is built once and outlives the call, which makes returning it by reference
  // valid. OmitEmpty keeps you and claimed_agent out of the rows where they are false.
  static const F table{F::Always("username", &O::username),
                       F::Always("subject_id", &O::subject_id),
                       F::Always("role", &O::role),
                       F::OmitEmpty("display_name", &O::display_name),
                       F::OmitEmpty("kind", &O::kind),
                       F::OmitEmpty("you", &O::you),
                       F::OmitEmpty("claimed_agent", &O::claimed_agent)};
  return table;
}

const clibase::FieldTable<MembersOutput>& MembersOutput::JSONFields() {
  using F = clibase::FieldTable<MembersOutput>;
  using O = MembersOutput;
  static const F table{F::Always("account", &O::account),
                       F::OmitEmpty("kind", &O::kind),
                       F::Always("members", &O::members)};
  return table;
}

std::vector<MemberOutput> MembersFromProto(
    const google::protobuf::RepeatedPtrField<v1::AccountMember>& in) {
  std::vector<MemberOutput> out;
  for (const v1::AccountMember& m : in) {
    // Filled by position, so the order must follow MemberOutput's declaration. The you and
    // claimed_agent fields are not set here, as they depend on the caller and on the whole list;
    // RunMembers sets them afterwards.
    out.push_back(
        {m.username(), m.subject_id(), m.role(), m.display_name(), m.kind()});
  }
  return out;
}

// Writes one tab-separated line per member, with the notes in brackets only if there are some. A
// person named ann who owns the account and runs the command gives "ann", "owner" and "(person,
// you)".
void PrintMembers(std::ostream& w, const std::vector<MemberOutput>& members) {
  for (const MemberOutput& m : members) {
    std::vector<std::string> notes;
    if (!m.display_name.empty()) notes.push_back(m.display_name);
    if (!m.kind.empty()) notes.push_back(m.kind);
    if (m.claimed_agent) notes.push_back("claimed this agent");
    if (m.you) notes.push_back("you");
    // A member without a username is shown by subject ID, so the first column still identifies the
    // row.
    w << (m.username.empty() ? m.subject_id : m.username) << "\t" << m.role;
    if (!notes.empty()) w << "\t(" << strings::Join(notes, ", ") << ")";
    w << "\n";
  }
}

namespace {

// A not-found answer to members of an account the caller is not in, told
// with the account's slices that are shared with the caller.
Error AccountNotFoundError(clibase::Session& s, std::string_view account,
                           const Error& err) {
  const std::string message = rpc::MessageOf(err);
  std::vector<std::string> refs, entries;
  // This lookup only improves the message. If it fails, refs stays empty and the plain not-found
  // error below is returned, so the second failure does not hide the first.
  if (auto shared =
          s.Slice().ListSharedSlices(s.Ctx(), v1::ListSharedSlicesRequest())) {
    for (const v1::SharedSlice& sh : (*shared)->slices()) {
      const v1::SliceRef& r = sh.slice().ref();
      std::string ref = r.account() + ":" + r.slice();
      // The colon is part of the prefix so that only whole account names match: for "acme",
      // "acme:web" is kept and "acme2:web" is skipped.
      if (!ref.starts_with(std::string(account) + ":")) continue;
      // refs and entries grow together: entries carries the role for the message, refs the bare
      // name that the suggested command needs.
      refs.push_back(ref);
      entries.push_back(fmt::format("{} ({})", ref, sh.role()));
    }
  }
  if (!refs.empty()) {
    return clibase::UserError(
        "not_found",
        fmt::format("you are not a member of account {}, but it shares {} "
                    "with you",
                    account, strings::Join(entries, ", ")),
        fmt::format("vn slice members {} shows who else has it; vn slice "
                    "list --shared lists every slice shared with you.",
                    refs.front()));
  }
  return clibase::UserError(
      "not_found", message,
      "Check the account and username, and that you are a member. Slices "
      "shared with you from accounts you are not in: vn slice list --shared.");
}

}  // namespace

Status RunMembers(clibase::App& app, const Context& ctx,
                  std::string_view account, const clibase::Options& opts) {
  const std::string acct = strings::Trim(account);
  MembersOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::ListAccountMembersRequest req;
    req.set_account(acct);
    auto got = s.Auth().ListAccountMembers(s.Ctx(), req);
    if (!got) {
      // Only a not-found answer gets the extra slice lookup; other codes go straight to the shared
      // hints.
      if (clibase::ChainGRPCStatus(got.error()) == rpc::Code::kNotFound)
        return Fail(AccountNotFoundError(s, acct, got.error()));
      return Fail(AccountError(got.error()));
    }
    out.account = (*got)->account();
    out.kind = (*got)->kind();
    out.members = MembersFromProto((*got)->members());
    const std::string& me = s.Config().subject_id;
    bool agent_account = false;
    // Needs its own pass before the flags are set, because the agent's row may come after the
    // people it affects. In account "bot" with rows ann (person) and bot (agent), the second row
    // is what lets ann be marked as having claimed the agent.
    for (const MemberOutput& m : out.members) {
      if (m.kind == "agent" && m.username == out.account) agent_account = true;
    }
    for (MemberOutput& m : out.members) {
      // Without the check for an empty me, a config with no subject ID would match a member whose
      // subject ID is empty too.
      m.you = !me.empty() && me == m.subject_id;
      m.claimed_agent = agent_account && m.kind == "person";
    }
    return Ok();
  }));
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  // The member lines are the command's result: --quiet keeps them.
  PrintMembers(app.Stdout(), out.members);
  return Ok();
}

Status RunSetMember(clibase::App& app, const Context& ctx,
                    std::string_view account, std::string_view username,
                    const clibase::Options& opts, std::string_view role_flag) {
  // The role must be given here, so a blank one stops with role_required before a session is
  // opened.
  VN_TRY(role, NormalizeRole(role_flag, true));
  MemberOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::SetAccountMemberRequest req;
    req.set_account(strings::Trim(account));
    req.set_username(strings::Trim(username));
    req.set_role(role);
    auto got = s.Auth().SetAccountMember(s.Ctx(), req);
    if (!got) return Fail(AccountError(got.error()));
    const v1::AccountMember& m = (*got)->member();
    // Just these three fields are copied; the remaining ones keep their defaults, and the
    // OmitEmpty entries drop them from the JSON.
    out.username = m.username();
    out.subject_id = m.subject_id();
    out.role = m.role();
    return Ok();
  }));
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (!opts.quiet) {
    app.Stdout() << fmt::format("{} is now {} of {}\n", out.username, out.role,
                                strings::Trim(account));
  }
  return Ok();
}

Status RunRemoveMember(clibase::App& app, const Context& ctx,
                       std::string_view account, std::string_view username,
                       bool yes, const clibase::Options& opts) {
  // Checked before anything else, so without --yes no session is opened and no request is sent.
  if (!yes) {
    return Fail(clibase::UserError(
        "confirmation_required", "remove-member requires --yes",
        "Run vn account remove-member <account> <username> --yes."));
  }
  const std::string acct = strings::Trim(account);
  const std::string user = strings::Trim(username);
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::RemoveAccountMemberRequest req;
    req.set_account(acct);
    req.set_username(user);
    auto got = s.Auth().RemoveAccountMember(s.Ctx(), req);
    if (!got) return Fail(AccountError(got.error()));
    return Ok();
  }));
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    j["account"] = acct;
    j["removed"] = true;
    j["username"] = user;
    return app.WriteJSONOutput(opts, j);
  }
  if (!opts.quiet)
    app.Stdout() << "removed " << user << " from " << acct << "\n";
  return Ok();
}

}  // namespace vn::cmd::account
