// `vn account choose-username`, `create-org`, `use`, `current`, `profile`
// and `set-profile`.
#include <fmt/format.h>

#include "cli/clibase/output.h"
#include "cli/internal/cmd/account/internal.h"
#include "cli/internal/workspace/store.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.vnrpc.h"

namespace vn::cmd::account {

// Covers choosing a username, creating an organization, picking the default account, and reading
// or editing a profile. The runners check their arguments, call the Auth service inside
// app.WithSession and print from locals filled there. RunUse is the one that also writes local
// state: it confirms membership during the session and afterwards stores the account in the user
// config. RunCurrent reports the account in effect, and the two profile commands share
// ProfileFromProto and WriteProfile, so they print alike.
const clibase::FieldTable<ChooseUsernameOutput>&
ChooseUsernameOutput::JSONFields() {
  using F = clibase::FieldTable<ChooseUsernameOutput>;
  static const F table{
      F::Always("subject_id", &ChooseUsernameOutput::subject_id),
      F::Always("account", &ChooseUsernameOutput::account)};
  return table;
}

namespace {

struct ProfileOutput {
  std::string account, kind, display_name, description, website, created_at;
  static const clibase::FieldTable<ProfileOutput>& JSONFields() {
    using F = clibase::FieldTable<ProfileOutput>;
    using O = ProfileOutput;
    static const F table{F::Always("account", &O::account),
                         F::Always("kind", &O::kind),
                         F::OmitEmpty("display_name", &O::display_name),
                         F::OmitEmpty("description", &O::description),
                         F::OmitEmpty("website", &O::website),
                         F::OmitEmpty("created_at", &O::created_at)};
    return table;
  }
};

// Filled by position from six strings, so a new or moved member of ProfileOutput needs the same
// change here; the compiler would not notice a swap.
ProfileOutput ProfileFromProto(const v1::AccountProfile& p) {
  return {p.account(),     p.kind(),    p.display_name(),
          p.description(), p.website(), p.created_at()};
}

// The kind and account always appear in the text form, while the other fields get a line only if
// they hold something. This mirrors the Always and OmitEmpty choices in the JSON table.
Status WriteProfile(clibase::App& app, const ProfileOutput& p,
                    const clibase::Options& opts) {
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, p);
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  w << p.account << " (" << p.kind << ")\n";
  // The pairs hold pointers into p, so no strings are copied. The list needs one common pair type,
  // which works because each label decays to a character pointer and each value is a pointer to a
  // const string.
  for (auto [label, value] : {std::pair{"name", &p.display_name},
                              std::pair{"description", &p.description},
                              std::pair{"website", &p.website},
                              std::pair{"created", &p.created_at}}) {
    if (!value->empty()) w << label << ": " << *value << "\n";
  }
  return Ok();
}

}  // namespace

Status RunChooseUsername(clibase::App& app, const Context& ctx,
                         std::string_view username,
                         const clibase::Options& opts) {
  const std::string name = DropAt(username);
  // Tested after DropAt, so a lone "@" is refused just like a blank argument, before a session is
  // opened.
  if (name.empty()) {
    return Fail(
        clibase::UserError("invalid_args", "username is required",
                           "Usage: vn account choose-username <username>"));
  }
  ChooseUsernameOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::ChooseUsernameRequest req;
    req.set_username(name);
    auto got = s.Auth().ChooseUsername(s.Ctx(), req);
    if (!got) return Fail(AccountError(got.error()));
    // Assigned by position: subject ID first, then account.
    out = {(*got)->subject_id(), (*got)->account()};
    return Ok();
  }));
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
    app.Stdout() << fmt::format(
        "created personal account {} (home slice {}/home)\n", out.account,
        out.account);
    return Ok();
  });
}

Status RunCreateOrg(clibase::App& app, const Context& ctx,
                    std::string_view slug,
                    const std::vector<std::string>& owners,
                    const clibase::Options& opts) {
  MembersOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::CreateOrganizationRequest req;
    req.set_slug(strings::Trim(slug));
    // Owner names are passed on exactly as given, with no trimming and no removal of a leading @,
    // unlike the username in RunChooseUsername.
    for (const std::string& o : owners) req.add_owner_usernames(o);
    auto got = s.Auth().CreateOrganization(s.Ctx(), req);
    if (!got) return Fail(AccountError(got.error()));
    out.account = (*got)->account();
    // Set here rather than read from the reply, since this command creates nothing else. It fills
    // the "kind" key that MembersOutput shares with the members command.
    out.kind = "organization";
    out.members = MembersFromProto((*got)->members());
    return Ok();
  }));
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (opts.quiet) return Ok();
  app.Stdout() << "created organization " << out.account << "\n";
  PrintMembers(app.Stdout(), out.members);
  return Ok();
}

// Works in two stages, and the order matters: membership is confirmed with the service first, so a
// mistyped account fails before the saved config is touched.
Status RunUse(clibase::App& app, const Context& ctx, std::string_view account,
              bool clear, const clibase::Options& opts) {
  const std::string acct = strings::Trim(account);
  // True when both or neither are given. No account and no --clear compares true with true; "acme"
  // with --clear compares false with false. Both end in the error, which leaves exactly one of the
  // two for the code below.
  if (acct.empty() == !clear) {
    return Fail(clibase::UserError(
        "invalid_arguments", "pass an account or --clear",
        "Run vn account use <account>, or vn account use --clear."));
  }
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    // Clearing names no account, so there is no membership to confirm.
    if (clear) return Ok();
    VN_TRY(status, s.Auth().GetAuthStatus(s.Ctx(), v1::GetAuthStatusRequest()));
    for (const std::string& a : status->accounts()) {
      // Case is ignored in the comparison, so "Acme" matches an account listed as "acme".
      if (strings::ToLower(a) == strings::ToLower(acct)) return Ok();
    }
    return Fail(clibase::UserError("not_found", "you do not belong to " + acct,
                                   "Run vn auth status to see your accounts."));
  }));
  // The saved file changes in one locked step, whatever credential the
  // session used: a VN_TOKEN credential never lands in it, and its other
  // fields stay as they are.
  VN_CHECK_OK(app.Workspace().UpdateUserConfig(
      [&](workspace::UserConfig& cfg) -> Status {
        // Either a saved server address or a saved token counts as a sign-in. Returning the error
        // from inside the callback ties the check to the same config that would be changed.
        if (cfg.server_addr.empty() && cfg.token.empty()) {
          return Fail(clibase::UserError(
              "not_logged_in",
              "the active account is kept with a saved sign-in, and there is "
              "none",
              "Run vn auth login, or name the account in each command."));
        }
        cfg.active_account = clear ? "" : acct;
        return Ok();
      }));
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    j["active_account"] = clear ? "" : acct;
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  if (clear) {
    app.Stdout() << "commands default to your personal account again\n";
  } else {
    app.Stdout() << "commands now default to " << acct << "\n";
  }
  return Ok();
}

// Asks for the active account first and falls back to the personal one if that is empty. The
// source value records which was used, for the JSON and for the wording of the text.
Status RunCurrent(clibase::App& app, const Context& ctx,
                  const clibase::Options& opts) {
  std::string account, source;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(active, s.ActiveAccount());
    if (!active.empty()) {
      account = std::move(active);
      source = "active";
      return Ok();
    }
    VN_TRY(personal, s.PersonalAccountSlug());
    account = std::move(personal);
    source = "personal";
    return Ok();
  }));
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    j["account"] = account;
    j["source"] = source;
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  if (source == "personal") {
    app.Stdout() << account << " (your personal account, the default)\n";
  } else {
    app.Stdout() << account << "\n";
  }
  return Ok();
}

Status RunProfile(clibase::App& app, const Context& ctx,
                  std::string_view account, const clibase::Options& opts) {
  ProfileOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::GetAccountProfileRequest req;
    req.set_account(strings::Trim(account));
    auto got = s.Auth().GetAccountProfile(s.Ctx(), req);
    if (!got) return Fail(AccountError(got.error()));
    // The result wraps a pointer to the reply, so the first star reaches the pointer and the
    // second the message.
    out = ProfileFromProto(**got);
    return Ok();
  }));
  return WriteProfile(app, out, opts);
}

// An unset option means "leave it alone" and an empty string is a real value, which is why these
// are optionals and not plain strings.
Status RunSetProfile(clibase::App& app, const Context& ctx,
                     std::string_view account,
                     const std::optional<std::string>& name,
                     const std::optional<std::string>& description,
                     const std::optional<std::string>& website,
                     const clibase::Options& opts) {
  if (!name && !description && !website) {
    return Fail(clibase::UserError("nothing_to_change", "nothing to change",
                                   "Pass --name, --description or --website."));
  }
  ProfileOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    // The update request below is filled with all three fields, so the current profile is fetched
    // to supply the ones not passed.
    v1::GetAccountProfileRequest get;
    get.set_account(strings::Trim(account));
    auto cur = s.Auth().GetAccountProfile(s.Ctx(), get);
    if (!cur) return Fail(AccountError(cur.error()));
    v1::UpdateAccountProfileRequest req;
    req.set_account(strings::Trim(account));
    // With only --website given, the name and description are sent back as just read. With --name
    // "" the option is set, so value_or yields the empty string and not the current name.
    req.set_display_name(name.value_or((*cur)->display_name()));
    req.set_description(description.value_or((*cur)->description()));
    req.set_website(website.value_or((*cur)->website()));
    auto got = s.Auth().UpdateAccountProfile(s.Ctx(), req);
    if (!got) return Fail(AccountError(got.error()));
    // Taken from the update's reply, so the output shows the profile as the service returned it
    // after the change.
    out = ProfileFromProto(**got);
    return Ok();
  }));
  return WriteProfile(app, out, opts);
}

}  // namespace vn::cmd::account
