// Agent invites: `create-agent-invite`, `list-agent-invites`,
// `revoke-agent-invite`, and `join`, whose redeeming step `onboard` shares.
#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/auth/internal.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.vnrpc.h"

namespace vn::cmd::auth {

namespace v1 = ::vornwell::core::v1;

// Mints, lists and revokes single-use agent invites, and redeems one for an API key that becomes
// the saved credential. InviteCommands builds the commands, and their Run lambdas pass the parsed
// flags to a Run function that does the remote work and then prints JSON or text. Create, list and
// revoke work inside App::WithSession, while JoinAgentInvite dials the server itself and presents
// the invite token in its request. Redeeming keeps a fixed order: find the token, check that the
// old configuration can be read, call the server, check the answer, save the key.
const clibase::FieldTable<JoinAgentInviteOutput>&
JoinAgentInviteOutput::JSONFields() {
  using F = clibase::FieldTable<JoinAgentInviteOutput>;
  using O = JoinAgentInviteOutput;
  // The table is built on the first call and lives until the program ends, so the returned
  // reference stays valid. Slice and role are registered with OmitEmpty because an invite may
  // grant no slice.
  static const F table{F::Always("server_addr", &O::server_addr),
                       F::Always("agent_subject_id", &O::agent_subject_id),
                       F::Always("account", &O::account),
                       F::OmitEmpty("slice", &O::slice),
                       F::OmitEmpty("role", &O::role)};
  return table;
}

namespace {

// Joins the two halves, so account "acme" and slice "app" give "acme/app". If either half is
// missing the result is "", which callers take to mean that no slice was granted; a half reference
// such as "acme/" is never printed.
std::string SliceText(const v1::SliceRef& ref) {
  if (ref.account().empty() || ref.slice().empty()) return "";
  return ref.account() + "/" + ref.slice();
}

// Builds the JSON of one invite by hand, leaving out what the server left empty, so a reader of
// the output must test for a key before using it. An invite that is not yet redeemed has no
// "consumed_at", for example.
Json InviteJson(const v1::AgentInvite& inv) {
  Json j = Json::object();
  auto put = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  put("id", inv.id());
  // Presence is tested on the message, not on its text: a slice message with both halves empty
  // still yields an empty "slice" object, while an invite without one yields no such key.
  if (inv.has_slice()) {
    Json s = Json::object();
    if (!inv.slice().account().empty()) s["account"] = inv.slice().account();
    if (!inv.slice().slice().empty()) s["slice"] = inv.slice().slice();
    j["slice"] = std::move(s);
  }
  put("role", inv.role());
  put("suggested_username", inv.suggested_username());
  put("expires_at", inv.expires_at());
  put("created_at", inv.created_at());
  put("consumed_at", inv.consumed_at());
  put("revoked_at", inv.revoked_at());
  put("consumed_by_account", inv.consumed_by_account());
  return j;
}

// An unused, unrevoked invite whose expiry has passed can no longer be
// redeemed, so it is listed as expired rather than active.
std::string InviteState(const v1::AgentInvite& inv) {
  // The order decides the answer when several marks are set. Use comes first, so an invite that
  // carries both a consumed and a revoked time is listed as used, with the account that redeemed
  // it.
  if (!inv.consumed_at().empty()) return "used:" + inv.consumed_by_account();
  if (!inv.revoked_at().empty()) return "revoked";
  // An expiry that is missing or does not parse skips this test, and the invite is then listed as
  // active.
  if (auto t = encoding::ParseRFC3339(strings::Trim(inv.expires_at()))) {
    // The comparison uses this machine's clock, and the exact moment of expiry already counts as
    // expired.
    if (t->ToSystem() <= std::chrono::system_clock::now()) return "expired";
  }
  return "active";
}

// Holds the parsed flags of create-agent-invite. The flag set keeps pointers to these fields, so
// the object must live as long as the command does.
struct CreateInviteFlags {
  std::string slice, role, username, web_url;
  std::chrono::nanoseconds expires{0};
};

// Collects what the session callback learns, so that printing can wait until the call has
// succeeded. It is also the type from which the command's output schema is declared.
struct CreateAgentInviteOutput {
  std::string invite_id, token, slice, role, suggested_username, expires_at,
      join_command;
  static const clibase::FieldTable<CreateAgentInviteOutput>& JSONFields() {
    using F = clibase::FieldTable<CreateAgentInviteOutput>;
    using O = CreateAgentInviteOutput;
    static const F table{
        F::Always("invite_id", &O::invite_id),
        F::Always("token", &O::token),
        F::OmitEmpty("slice", &O::slice),
        F::OmitEmpty("role", &O::role),
        F::OmitEmpty("suggested_username", &O::suggested_username),
        F::Always("expires_at", &O::expires_at),
        F::Always("join_command", &O::join_command)};
    return table;
  }
};

// Makes one CreateAgentInvite call, copies the reply into a local result, and prints it in one of
// three forms: JSON, the bare token, or text for a person.
Status RunCreateAgentInvite(clibase::App& app, const Context& ctx,
                            const clibase::Options& opts,
                            const CreateInviteFlags& f) {
  // Checked before the session is opened, so a zero or negative lifetime is refused without any
  // call to the server.
  if (f.expires <= std::chrono::nanoseconds(0)) {
    return UserFail("invalid_args", "--expires must be positive",
                    "Pass a duration such as --expires 24h.");
  }
  // Declared outside the callback, which fills it by reference; the printing below is reached only
  // if the session succeeded.
  CreateAgentInviteOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::CreateAgentInviteRequest req;
    req.set_role(strings::Trim(f.role));
    req.set_suggested_username(strings::Trim(f.username));
    req.set_expires_in_seconds(
        std::chrono::duration_cast<std::chrono::seconds>(f.expires).count());
    // A blank --slice leaves the field unset, which asks for an invite without slice access. Any
    // other value must resolve first, and a failure there ends the command before an invite is
    // made.
    if (!strings::Trim(f.slice).empty()) {
      VN_TRY(ref, s.ResolveSliceRef(f.slice, false));
      *req.mutable_slice() = ref;
    }
    VN_TRY(resp, s.Auth().CreateAgentInvite(s.Ctx(), req));
    const auto& inv = resp->invite();
    out.invite_id = inv.id();
    out.token = resp->token();
    out.slice = SliceText(inv.slice());
    out.role = inv.role();
    out.suggested_username = inv.suggested_username();
    out.expires_at = inv.expires_at();
    // The line the agent will run. With token "vnj_abc" and suggested name "bot" it becomes "vn
    // auth join vnj_abc --username bot"; without a name the option is left off.
    out.join_command = "vn auth join " + out.token;
    if (!out.suggested_username.empty()) {
      out.join_command += " --username " + out.suggested_username;
    }
    return Ok();
  }));
  // JSON is tested before quiet, so when both are set the whole object is written and not just the
  // token.
  if (opts.JSONOutput()) return app.WriteJSONOutput(opts, Json(out));
  std::ostream& w = app.Stdout();
  // Quiet mode still prints the token, alone on its line, because the token is the point of the
  // command and a script can capture it this way.
  if (opts.quiet) {
    w << out.token << "\n";
    return Ok();
  }
  w << "created single-use agent invite " << out.invite_id << " (expires "
    << out.expires_at << ")\n";
  if (!out.slice.empty()) {
    w << "slice access: " << out.slice << " (" << out.role << ")\n";
  }
  w << "\nGive this command to your agent (token shown once):\n  "
    << out.join_command << "\n";
  return Ok();
}

// Fetches and prints within the same session callback, since the rows refer to the response, which
// lives only there.
Status RunListAgentInvites(clibase::App& app, const Context& ctx,
                           const clibase::Options& opts) {
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(resp,
           s.Auth().ListAgentInvites(s.Ctx(), v1::ListAgentInvitesRequest()));
    if (opts.JSONOutput()) {
      // Starts as null and not as an empty array, so a listing without invites is written as null.
      // The first push_back turns it into an array.
      Json list = nullptr;
      for (const auto& inv : resp->invites()) list.push_back(InviteJson(inv));
      return app.WriteJSONOutput(opts, list);
    }
    // Quiet drops just this notice; the rows below are printed in either mode.
    if (resp->invites().empty()) {
      if (!opts.quiet) app.Stdout() << "no agent invites\n";
      return Ok();
    }
    for (const auto& inv : resp->invites()) {
      // The dash keeps the column filled when no slice is granted, so the tab-separated fields
      // stay in the same positions. With a grant the column reads like "acme/app (writer)".
      std::string slice = "-";
      if (inv.has_slice() && !inv.slice().account().empty()) {
        slice = inv.slice().account() + "/" + inv.slice().slice() + " (" +
                inv.role() + ")";
      }
      app.Stdout() << inv.id() << "\t" << InviteState(inv) << "\t" << slice
                   << "\texpires " << inv.expires_at() << "\n";
    }
    return Ok();
  });
}

// Revokes one invite and reports it afterwards. The reply holds nothing that is used here, so the
// output repeats the id that was sent.
Status RunRevokeAgentInvite(clibase::App& app, const Context& ctx,
                            std::string_view id_arg,
                            const clibase::Options& opts) {
  // Trimmed once, so that the request and the printed confirmation carry the same id.
  const std::string id = strings::Trim(id_arg);
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::RevokeAgentInviteRequest req;
    req.set_invite_id(id);
    VN_CHECK_OK(s.Auth().RevokeAgentInvite(s.Ctx(), req));
    return Ok();
  }));
  if (opts.JSONOutput()) {
    Json j = Json::object();
    j["invite_id"] = id;
    j["revoked"] = true;
    return app.WriteJSONOutput(opts, j);
  }
  if (!opts.quiet) app.Stdout() << "revoked agent invite " << id << "\n";
  return Ok();
}

struct JoinFlags {
  std::string server, token, username, display_name;
};

// Command-line side of joining: it settles where the token comes from and prints the result, while
// JoinAgentInvite does the redeeming and saving.
Status RunJoinInvite(clibase::App& app, const Context& ctx, const Deps& deps,
                     const clibase::Options& opts,
                     const std::vector<std::string>& args, const JoinFlags& f) {
  // Two sources are refused instead of ranked, because choosing one silently could spend the wrong
  // single-use token.
  if (!args.empty() && !f.token.empty()) {
    return UserFail(
        "invalid_args",
        "pass the invite token either as an argument or with --token, not "
        "both");
  }
  // The argument check allows at most one argument, so the first is the only one. An empty token
  // is passed on as it is, because JoinAgentInvite still has the environment to try.
  const std::string token = args.empty() ? f.token : args[0];
  VN_TRY(out, JoinAgentInvite(app, ctx, deps, f.server, token, f.username,
                              f.display_name));
  if (opts.JSONOutput()) return app.WriteJSONOutput(opts, Json(out));
  // By now the key is saved, so quiet mode loses no result, just the text.
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  w << "joined Vornwell as agent " << out.agent_subject_id << " (account "
    << out.account << "); API key saved to " << app.UserConfigPath() << "\n";
  // The granted slice decides the suggested next step. Without one the hint names the agent's home
  // slice, so account "bot" is told to run "vn init bot/home".
  if (!out.slice.empty()) {
    w << "granted " << out.role << " access to " << out.slice
      << "\n\nStart working:\n  vn init " << out.slice << "\n";
  } else {
    w << "\nStart working in your home slice:\n  vn init " << out.account
      << "/home\n";
  }
  return Ok();
}

}  // namespace

// Redeems a token and saves the key it buys, without printing, so that both callers can word their
// own output. Nothing is saved unless the server returned both a key and a subject id.
Result<JoinAgentInviteOutput> JoinAgentInvite(
    clibase::App& app, const Context& ctx, const Deps& deps,
    std::string_view server_arg, std::string_view token_arg,
    std::string_view username, std::string_view display_name) {
  std::string token = strings::Trim(token_arg);
  // A dash means standard input, which keeps the token out of the process list. At most 4096 bytes
  // are read, and surrounding white space, such as the newline from echo, is trimmed away.
  if (token == "-") {
    std::istream& in = app.Stdin();
    std::string buf(4096, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.resize(static_cast<size_t>(in.gcount()));
    // Input shorter than the buffer ends in the eof and fail states, which are normal here; only
    // bad() marks a real read error.
    if (in.bad()) return Fail("read invite token from stdin");
    token = strings::Trim(buf);
  }
  // The environment comes last, so an explicit token wins over it. It is also tried when standard
  // input was asked for but turned out blank.
  if (token.empty()) token = strings::Trim(app.Getenv("VN_JOIN_TOKEN"));
  if (token.empty()) {
    return UserFail(
        "invalid_args",
        "an invite token (" + std::string(kInvitePrefix) + "...) is required",
        "Ask your human owner for a join token via 'vn auth "
        "create-agent-invite' or the Vornwell web UI (Connect an "
        "Agent).");
  }
  std::string server = strings::Trim(server_arg);
  if (server.empty()) server = DefaultServerAddrOf(app, deps);
  // A single-use token must not be spent when the credential it buys could
  // not be saved over an unreadable configuration.
  VN_CHECK_OK(SavedAliases(app));
  VN_TRY(conn, app.DialServer(ctx, server));
  // Closes the channel on each way out of the function, the early error returns included.
  ConnCloser closer(conn);
  auto client = v1::NewAuthServiceClient(conn);
  v1::JoinAgentInviteRequest req;
  req.set_token(token);
  req.set_username(strings::Trim(username));
  req.set_display_name(strings::Trim(display_name));
  auto resp = client->JoinAgentInvite(ctx, req);
  if (!resp) {
    const std::string msg = StatusMessage(resp.error());
    // An error without a gRPC status counts as kUnknown and so reaches the default branch, which
    // returns it unchanged. The named codes become user errors with a hint that fits the cause.
    switch (GRPCCode(resp.error()).value_or(rpc::Code::kUnknown)) {
      case rpc::Code::kAlreadyExists:
      case rpc::Code::kFailedPrecondition:
        return UserFail("join_failed", msg,
                        "Try again with a different --username.");
      case rpc::Code::kResourceExhausted:
        return UserFail(
            "rate_limited", msg,
            "Too many agent join attempts from this address; try again "
            "later.");
      case rpc::Code::kUnauthenticated:
        return UserFail("invalid_invite", msg,
                        "Ask your human owner to generate a fresh join token "
                        "(tokens are single-use and expire).");
      default:
        return Fail(resp.error());
    }
  }
  const auto& r = **resp;
  // A successful call is not enough: saving a blank key or subject would replace a working
  // credential with one that cannot sign in.
  if (strings::Trim(r.api_key()).empty() ||
      strings::Trim(r.agent_subject_id()).empty()) {
    return UserFail("join_failed",
                    "server completed join without returning an API key");
  }
  // Saves the same address that was dialed, defaults already applied, because the key belongs to
  // that server.
  VN_CHECK_OK(SaveCredential(app, server, r.api_key(), r.agent_subject_id()));
  JoinAgentInviteOutput out;
  out.server_addr = server;
  out.agent_subject_id = r.agent_subject_id();
  out.account = r.account();
  out.role = r.role();
  if (r.has_slice()) out.slice = SliceText(r.slice());
  return out;
}

// Builds the commands in the order they are returned. The Run lambdas hold their own copy of the
// builder, since they are called after this function has returned.
std::vector<CommandPtr> InviteCommands(const Builder& b) {
  std::vector<CommandPtr> out;
  const std::string prefix(kInvitePrefix);

  // Shared ownership keeps the flags alive: the flag set holds plain pointers into this object,
  // and the Run lambda's copy of the pointer stops it from being destroyed when this function
  // ends.
  auto cf = std::make_shared<CreateInviteFlags>();
  auto create = b.New("create-agent-invite",
                      "Mint a single-use join token (" + prefix +
                          "...) to onboard an agent in one command");
  create->Long = "Create a short-lived, single-use join token (\"" + prefix +
                 "...\") that a coding\nagent can pass to 'vn auth join' or "
                 "'vn onboard --join' to register itself,\nlink ownership to "
                 "your account, and automatically receive access to a slice.";
  SetArgs(*create,
          clibase::NoArgs("vn auth create-agent-invite [--slice account/slice] "
                          "[--role contributor|writer|reader|admin] "
                          "[--username NAME] [--expires 24h]"));
  clibase::WithSchemaOutput<CreateAgentInviteOutput>(&create->Annotations);
  auto& f = create->Flags();
  f.String(&cf->slice, "slice", "",
           "slice to grant the joining agent access to (account/slice)");
  f.String(&cf->role, "role", "",
           "role on --slice: reader, contributor (default), writer, or admin");
  f.String(&cf->username, "username", "",
           "optional suggested username for the joining agent");
  f.Duration(&cf->expires, "expires", std::chrono::hours(24),
             "invite token lifetime (default 24h, max 168h)");
  f.String(&cf->web_url, "web-url", b.app().DefaultWebURL(),
           "web app base URL");
  create->Run = [b, cf](command::Command& c, const std::vector<std::string>&) {
    return RunCreateAgentInvite(b.app(), c.Context(), b.options(), *cf);
  };
  out.push_back(std::move(create));

  auto list =
      b.New("list-agent-invites", "List agent join invites you created");
  SetArgs(*list, clibase::NoArgs("vn auth list-agent-invites [--json]"));
  list->Run = [b](command::Command& c, const std::vector<std::string>&) {
    return RunListAgentInvites(b.app(), c.Context(), b.options());
  };
  out.push_back(std::move(list));

  auto revoke = b.New("revoke-agent-invite <invite-id>",
                      "Revoke an unused agent join invite");
  SetArgs(*revoke,
          clibase::ExactArgs(1, "vn auth revoke-agent-invite <invite-id>"));
  // The call at(0) relies on ExactArgs(1) above, which must stay in step with it.
  revoke->Run = [b](command::Command& c, const std::vector<std::string>& args) {
    return RunRevokeAgentInvite(b.app(), c.Context(), args.at(0), b.options());
  };
  out.push_back(std::move(revoke));

  auto jf = std::make_shared<JoinFlags>();
  auto join =
      b.New("join [token]",
            "Join Vornwell as an agent using a single-use invite token (" +
                prefix + "...)");
  join->Long =
      "Redeem a single-use human-minted join token (\"" + prefix +
      "...\") to register this\nagent, link co-ownership to the inviting "
      "human, grant any invited slice access,\nand save the resulting API key "
      "as the CLI credential.\n\nPass the token as an argument, via --token - "
      "(reads from stdin), or in the\nVN_JOIN_TOKEN environment variable.";
  SetArgs(*join, clibase::MaxArgs(1,
                                  "vn auth join [token] [--token -] "
                                  "[--username NAME] [--display-name NAME] "
                                  "[--server addr]"));
  clibase::WithSchemaOutput<JoinAgentInviteOutput>(&join->Annotations);
  auto& jfl = join->Flags();
  // The default address is worked out when the command is built, so it can appear in the help.
  // JoinAgentInvite asks for it again if the flag is given as blank.
  jfl.String(&jf->server, "server", DefaultServerAddrOf(b.app(), b.deps()),
             "server gRPC address");
  jfl.String(&jf->token, "token", "",
             "invite token (or '-' to read from stdin; also honors "
             "VN_JOIN_TOKEN)");
  jfl.String(&jf->username, "username", "",
             "desired agent username (optional; uses invite suggestion or "
             "auto-generates)");
  jfl.String(&jf->display_name, "display-name", "",
             "human-readable display name");
  join->Run = [b, jf](command::Command& c,
                      const std::vector<std::string>& args) {
    return RunJoinInvite(b.app(), c.Context(), b.deps(), b.options(), args,
                         *jf);
  };
  out.push_back(std::move(join));
  return out;
}

}  // namespace vn::cmd::auth
