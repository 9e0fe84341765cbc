// `vn auth status`, `vn auth token` and `vn auth logout`, and the sign-in
// probe that `vn context` shares.
#include <algorithm>

#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/auth/internal.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::auth {

namespace v1 = ::vornwell::core::v1;

const clibase::FieldTable<MembershipOutput>& MembershipOutput::JSONFields() {
  using F = clibase::FieldTable<MembershipOutput>;
  // A static table, built once, so the returned reference stays valid. Kind and role are dropped
  // from the JSON when empty, while the account is shown regardless.
  static const F table{F::Always("account", &MembershipOutput::account),
                       F::OmitEmpty("kind", &MembershipOutput::kind),
                       F::OmitEmpty("role", &MembershipOutput::role)};
  return table;
}

const clibase::FieldTable<SharedSliceOutput>& SharedSliceOutput::JSONFields() {
  using F = clibase::FieldTable<SharedSliceOutput>;
  static const F table{F::Always("slice", &SharedSliceOutput::slice),
                       F::Always("role", &SharedSliceOutput::role)};
  return table;
}

const clibase::FieldTable<InvitationOutput>& InvitationOutput::JSONFields() {
  using F = clibase::FieldTable<InvitationOutput>;
  static const F table{F::Always("account", &InvitationOutput::account),
                       F::OmitEmpty("role", &InvitationOutput::role),
                       F::OmitEmpty("username", &InvitationOutput::username)};
  return table;
}

const clibase::FieldTable<StatusOutput>& StatusOutput::JSONFields() {
  using F = clibase::FieldTable<StatusOutput>;
  // signed_in is the one field that is present in every answer, so a script can test it without
  // checking for the key. An empty list or text is left out, which means that a missing
  // "memberships" says there are none to show.
  static const F table{
      F::Always("signed_in", &StatusOutput::signed_in),
      F::OmitEmpty("server_addr", &StatusOutput::server_addr),
      F::OmitEmpty("subject_id", &StatusOutput::subject_id),
      F::OmitEmpty("accounts", &StatusOutput::accounts),
      F::OmitEmpty("memberships", &StatusOutput::memberships),
      F::OmitEmpty("shared_slices", &StatusOutput::shared_slices),
      F::OmitEmpty("pending_invitations", &StatusOutput::pending_invitations),
      F::OmitEmpty("active_account", &StatusOutput::active_account),
      F::OmitEmpty("reason", &StatusOutput::reason),
      F::OmitEmpty("credential", &StatusOutput::credential)};
  return table;
}

namespace {

// Wraps one name into a list to reuse ContainsFold, so that names are compared here by the same
// rule as the active account in the probe.
bool EqualFold(std::string_view a, std::string_view b) {
  return clibase::ContainsFold({std::string(a)}, b);
}

}  // namespace

// Joins the invitations into one line and ends it with the command to run. An invitation to acme
// as admin gives "acme (admin)" followed by the advice; without invitations the result is empty
// and the caller prints no line.
std::string FormatPendingInvitationsNotice(
    const std::vector<InvitationOutput>& invitations,
    const std::vector<std::string>& accounts) {
  if (invitations.empty()) return "";
  // The first account in the list is taken as the user's own name. Without accounts it is empty,
  // and an invitation that names a username is then treated as meant for someone else.
  const std::string me = accounts.empty() ? "" : accounts.front();
  auto for_me = [&](const InvitationOutput& inv) {
    return inv.username.empty() || (!me.empty() && EqualFold(inv.username, me));
  };
  std::vector<std::string> items;
  for (const auto& inv : invitations) {
    std::string label = inv.role;
    // The username is added only when the invitation is for another name. With the role admin and
    // the username bob the label is "admin for bob", and without a role it is "for bob".
    if (!inv.username.empty() && !for_me(inv)) {
      label = label.empty() ? "for " + inv.username
                            : label + " for " + inv.username;
    }
    items.push_back(label.empty() ? inv.account
                                  : inv.account + " (" + label + ")");
  }
  // The direct accept command is offered only for a single invitation that is meant for this user.
  // With several, or with one for another name, the list command is named instead.
  std::string advice =
      invitations.size() == 1 && for_me(invitations.front())
          ? "run `vn account accept " + invitations.front().account + "`"
          : "run `vn account invitations`";
  return strings::Join(items, ", ") + " \u2014 " + advice;
}

namespace {

// ProbeAuthStatus; when signed in, also runs more in the same session, so
// that a command that needs further calls opens one connection.
Status ProbeAuthStatusThen(
    const Context& ctx, clibase::App& app, const Deps& deps, StatusOutput* out,
    const std::function<void(clibase::Session&, StatusOutput&)>& more) {
  *out = StatusOutput{};
  // A credential from the environment takes precedence, and the saved file is then not looked at,
  // so a broken file does not disturb a run with VN_TOKEN.
  VN_TRY(env, ReadEnvUserConfigOf(app, deps));
  UserConfig cfg = env.config;
  if (!env.present) {
    auto info = platform::Stat(app.UserConfigPath());
    if (!info) {
      // Only a file that does not exist means "not logged in". Another error, such as missing
      // permission, is returned, because it says nothing about the sign-in.
      if (platform::IsNotExist(info.error())) {
        out->reason = "not_logged_in";
        return Ok();
      }
      return Fail(info.error());
    }
    VN_TRY(saved, app.ReadPartialUserConfig());
    cfg = std::move(saved);
  }
  const std::string credential = env.present ? "VN_TOKEN" : "saved";
  // Both values are needed to ask a server. The address is still reported when it is known, and
  // the probe succeeds with a reason instead of an error.
  if (cfg.server_addr.empty() || cfg.token.empty()) {
    out->server_addr = cfg.server_addr;
    out->reason = "invalid_config";
    // A file without a token (as vn auth logout leaves it) holds no
    // sign-in to name.
    if (!cfg.token.empty()) out->credential = credential;
    return Ok();
  }
  StatusOutput result;
  result.server_addr = cfg.server_addr;
  result.credential = credential;
  // Tells a session that could not be opened from a failure inside it. Both arrive as the status
  // of WithConfigSessionOf, but only the first is reported as server_unavailable.
  bool ran = false;
  Status s = WithConfigSessionOf(
      app, deps, ctx, cfg, [&](clibase::Session& session) -> Status {
        ran = true;
        auto st = session.Auth().GetAuthStatus(session.Ctx(),
                                               v1::GetAuthStatusRequest());
        if (!st) {
          // A rejected token is an answer about the sign-in and so a successful probe with
          // signed_in unset. Other failures leave the question open; they set a reason and are
          // also returned as an error.
          if (GRPCCode(st.error()) == rpc::Code::kUnauthenticated) {
            result.reason = "invalid_token";
            return Ok();
          }
          result.reason = "auth_check_failed";
          return Fail(st.error());
        }
        const auto& resp = **st;
        result.signed_in = true;
        result.subject_id = resp.subject_id();
        result.accounts.assign(resp.accounts().begin(), resp.accounts().end());
        // The configured account is reported only if the server lists it for this user. A name
        // left from an earlier sign-in is silently left out.
        if (!cfg.active_account.empty() &&
            clibase::ContainsFold(result.accounts, cfg.active_account)) {
          result.active_account = cfg.active_account;
        }
        for (const auto& m : resp.memberships()) {
          result.memberships.push_back({m.account(), m.kind(), m.role()});
        }
        // Invitations are an extra: if the call fails, the list stays empty and the status is
        // still valid.
        if (auto inv = session.Auth().ListMyInvitations(
                session.Ctx(), v1::ListMyInvitationsRequest())) {
          for (const auto& i : (*inv)->invitations()) {
            result.pending_invitations.push_back(
                {i.account(), i.role(), i.username()});
          }
        }
        // Runs after the result is filled and while the session is still open. It returns nothing,
        // so it can add to the status but cannot make the probe fail.
        if (more) more(session, result);
        return Ok();
      });
  if (!ran) {
    result.reason = "server_unavailable";
    *out = std::move(result);
    // No sign-in was confirmed if the callback did not run. The reason is stored in out before the
    // error is returned, so a caller that tolerates the error can still use it.
    return s ? Status(Ok()) : Fail(s.error());
  }
  *out = std::move(result);
  return s;
}

// The slices shared with the signed-in user; a server without the call, or
// any failure, gives none.
std::vector<SharedSliceOutput> SharedSlicesForStatus(clibase::Session& s) {
  std::vector<SharedSliceOutput> out;
  auto resp =
      s.Slice().ListSharedSlices(s.Ctx(), v1::ListSharedSlicesRequest());
  if (!resp) return out;
  for (const auto& sh : (*resp)->slices()) {
    std::string label;
    // Presence is checked at both levels before the reference is read. An entry without one keeps
    // its role and gets an empty label, so the number of rows matches the answer.
    if (sh.has_slice() && sh.slice().has_ref()) {
      label = sh.slice().ref().account() + ":" + sh.slice().ref().slice();
    }
    out.push_back({label, sh.role()});
  }
  return out;
}

}  // namespace

// The probe without extra calls. The null callback is an empty function, which the probe tests
// before calling, so shared_slices stays empty here.
Status ProbeAuthStatus(const Context& ctx, clibase::App& app, const Deps& deps,
                       StatusOutput* out) {
  return ProbeAuthStatusThen(ctx, app, deps, out, nullptr);
}

namespace {

// The line that names the credential the status is about, so that a
// VN_TOKEN left set is not mistaken for the saved sign-in.
void WriteCredentialLine(clibase::App& app, std::ostream& w,
                         const StatusOutput& s) {
  if (s.credential == "VN_TOKEN") {
    w << "credential: VN_TOKEN (the saved sign-in is not used while it is "
         "set)\n";
  } else if (!s.credential.empty()) {
    w << "credential: saved sign-in (" << app.UserConfigPath() << ")\n";
  }
}

Status WriteAuthStatus(clibase::App& app, const clibase::Options& opts,
                       const StatusOutput& s) {
  // JSON comes first, so quiet does not suppress it. In quiet text mode nothing is printed and the
  // result is Ok even when nobody is signed in.
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, s);
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  if (!s.signed_in) {
    w << "not logged in\n";
    if (!s.server_addr.empty()) w << "server: " << s.server_addr << "\n";
    // "not_logged_in" would repeat the first line and is skipped. Other reasons are made readable
    // by turning underscores into blanks: "invalid_token" becomes "invalid token".
    if (!s.reason.empty() && s.reason != "not_logged_in") {
      std::string reason = s.reason;
      std::replace(reason.begin(), reason.end(), '_', ' ');
      w << "reason: " << reason << "\n";
    }
    WriteCredentialLine(app, w, s);
    return Ok();
  }
  w << (s.subject_id.empty() ? "signed in" : "signed in as " + s.subject_id)
    << "\n";
  w << "server: " << s.server_addr << "\n";
  if (!s.active_account.empty()) {
    w << "active account: " << s.active_account << "\n";
  }
  if (!s.memberships.empty()) {
    std::vector<std::string> items;
    for (const auto& m : s.memberships) {
      // Joined first and then stripped of commas and blanks at both ends, which covers a missing
      // part without separate cases. An empty kind with the role admin gives ", admin" and then
      // "admin"; if both are empty, the search finds nothing and the text is empty.
      std::string inner = m.kind + ", " + m.role;
      size_t b = inner.find_first_not_of(", ");
      size_t e = inner.find_last_not_of(", ");
      inner = b == std::string::npos ? "" : inner.substr(b, e - b + 1);
      items.push_back(m.account + " (" + inner + ")");
    }
    w << "accounts: " << strings::Join(items, ", ") << "\n";
  }
  if (!s.shared_slices.empty()) {
    std::vector<std::string> items;
    for (const auto& sl : s.shared_slices) {
      items.push_back(sl.slice + " (" + sl.role + ")");
    }
    w << "shared with you: " << strings::Join(items, ", ") << "\n";
  }
  if (std::string notice =
          FormatPendingInvitationsNotice(s.pending_invitations, s.accounts);
      !notice.empty()) {
    w << "pending invitations: " << notice << "\n";
  }
  WriteCredentialLine(app, w, s);
  return Ok();
}

// Fetches the shared slices through the callback, so that they come over the connection the probe
// has already opened. An error of the probe ends the command before any status is written.
Status RunStatus(clibase::App& app, const Context& ctx, const Deps& deps,
                 const clibase::Options& opts) {
  StatusOutput s;
  VN_CHECK_OK(ProbeAuthStatusThen(
      ctx, app, deps, &s, [](clibase::Session& session, StatusOutput& out) {
        out.shared_slices = SharedSlicesForStatus(session);
      }));
  return WriteAuthStatus(app, opts, s);
}

// Prints the token only after the server has accepted it in GetAuthStatus. An expired or revoked
// token therefore gives an error and nothing on stdout that a script could mistake for a usable
// one.
Status RunToken(clibase::App& app, const Context& ctx, const Deps& deps,
                const clibase::Options& opts) {
  UserConfig cfg;
  std::string subject;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    // Copied out because the session is not available after the callback, while the output is
    // written below. The token printed is thus the one that was just checked.
    cfg = s.Config();
    auto st = s.Auth().GetAuthStatus(s.Ctx(), v1::GetAuthStatusRequest());
    if (!st) {
      if (GRPCCode(st.error()) == rpc::Code::kUnauthenticated) {
        return UserFail("invalid_token", "saved auth token is invalid",
                        AuthRecoveryHintOf(app, deps));
      }
      return Fail(st.error());
    }
    subject = (*st)->subject_id();
    return Ok();
  }));
  if (opts.JSONOutput()) {
    Json j = Json::object();
    j["token"] = cfg.token;
    j["server_addr"] = cfg.server_addr;
    if (!subject.empty()) j["subject_id"] = subject;
    return app.WriteJSONOutput(opts, j);
  }
  app.Stdout() << cfg.token << "\n";
  return Ok();
}

// Works on the saved configuration alone and calls no server. Token and subject id are cleared and
// the rest is written back, so the server address is still known at the next sign-in.
Status RunLogout(clibase::App& app, const clibase::Options& opts) {
  VN_TRY(saved, app.ReadPartialUserConfig());
  const std::string path = app.UserConfigPath();
  bool exists = true;
  // Without a configuration file there is nothing to clear, and none is created. An error other
  // than a missing file stops the logout, so it does not claim success over a file it could not
  // examine.
  if (auto info = platform::Stat(path); !info) {
    if (!platform::IsNotExist(info.error())) return Fail(info.error());
    exists = false;
  }
  // Must be taken before the fields are cleared, since the output distinguishes a real logout from
  // a repeated one. Either field alone counts as signed in.
  const bool was_signed_in = !saved.token.empty() || !saved.subject_id.empty();
  if (exists) {
    saved.token.clear();
    saved.subject_id.clear();
    VN_CHECK_OK(app.WriteUserConfig(saved));
  }
  if (opts.JSONOutput()) {
    Json j = Json::object();
    j["signed_in"] = false;
    j["was_signed_in"] = was_signed_in;
    j["config_path"] = path;
    if (!saved.server_addr.empty()) j["server_addr"] = saved.server_addr;
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  app.Stdout() << (was_signed_in ? "logged out" : "already logged out") << "\n";
  if (!saved.server_addr.empty()) {
    app.Stdout() << "server: " << saved.server_addr << "\n";
  }
  return Ok();
}

}  // namespace

// Builds the three commands in the order status, token, logout. The closures copy the builder, and
// each command is moved into the list once its Run is set.
std::vector<CommandPtr> StatusCommands(const Builder& b) {
  std::vector<CommandPtr> out;

  auto status = b.New("status", "Show current authentication status");
  SetArgs(*status,
          clibase::NoArgs("vn auth status [--format text|json] [--json]"));
  // Attaches the output schema of StatusOutput to the command, the same type that WriteAuthStatus
  // writes as JSON.
  clibase::WithSchemaOutput<StatusOutput>(&status->Annotations);
  // The run waits only in its calls to the server.
  status->Annotations[std::string(command::kWaitsWatchSignals)] = "true";
  status->Run = [b](command::Command& c, const std::vector<std::string>&) {
    return RunStatus(b.app(), c.Context(), b.deps(), b.options());
  };
  out.push_back(std::move(status));

  auto token = b.New("token", "Print the validated bearer token");
  SetArgs(*token, clibase::NoArgs("vn auth token"));
  token->Run = [b](command::Command& c, const std::vector<std::string>&) {
    return RunToken(b.app(), c.Context(), b.deps(), b.options());
  };
  out.push_back(std::move(token));

  auto logout = b.New("logout", "Clear saved authentication credentials");
  SetArgs(*logout,
          clibase::NoArgs("vn auth logout [--format text|json] [--json]"));
  logout->Run = [b](command::Command&, const std::vector<std::string>&) {
    return RunLogout(b.app(), b.options());
  };
  out.push_back(std::move(logout));
  return out;
}

}  // namespace vn::cmd::auth
