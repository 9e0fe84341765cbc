// `vn auth login`: the browser road (a one-time code that the command polls
// for) and the session-token road, both ending in the saved credential.
#include <iterator>

#include "cli/clibase/args.h"
#include "cli/clibase/dial_target.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/auth/internal.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.vnrpc.h"

namespace vn::cmd::auth {

namespace v1 = ::vornwell::core::v1;

namespace {

struct LoginFlags {
  std::string server, clerk_token, web_url;
  bool clerk = false;
};

Status PersistAndReportLogin(clibase::App& app, const clibase::Options& opts,
                             const std::string& server,
                             const std::string& token,
                             const std::string& subject_id) {
  VN_CHECK_OK(SaveCredential(app, server, token, subject_id));
  if (opts.JSONOutput()) {
    Json j = Json::object();
    j["server_addr"] = server;
    j["subject_id"] = subject_id;
    return app.WriteJSONOutput(opts, j);
  }
  if (!opts.quiet) app.Stdout() << "logged in as " << subject_id << "\n";
  return Ok();
}

// The connection a sign-in makes. A server it cannot reach is named with
// the address tried: no saved sign-in names one yet, so the hint says how to
// choose another.
Result<std::shared_ptr<rpc::Channel>> DialForLogin(clibase::App& app,
                                                   const Context& ctx,
                                                   const std::string& server) {
  auto conn = app.DialServer(ctx, server);
  if (conn || ctx.Done()) return conn;
  clibase::Error e = clibase::UserError(
      "server_unavailable",
      "could not reach the server at " + server + ": " +
          clibase::ConnectFailureText(conn.error()),
      "Check your network, or sign in to another server with vn auth login "
      "--server <host:port> (VN_SERVER_ADDR sets the default).");
  e.retriable = true;
  e.cause = conn.error();
  return Fail(e);
}

Result<std::string> VerifyToken(clibase::App& app, const Context& ctx,
                                const std::string& server,
                                const std::string& token, const Deps& deps) {
  VN_TRY(conn, DialForLogin(app, ctx, server));
  ConnCloser closer(conn);
  UserConfig cfg;
  cfg.token = token;
  auto client = v1::NewAuthServiceClient(conn);
  VN_TRY(resp, client->GetAuthStatus(AuthContextOf(app, deps, ctx, cfg),
                                     v1::GetAuthStatusRequest()));
  return resp->subject_id();
}

Status FinishClerkLogin(clibase::App& app, const Context& ctx,
                        const std::string& server, std::string_view raw_token,
                        const Deps& deps, const clibase::Options& opts) {
  std::string token = strings::Trim(raw_token);
  if (token.empty()) {
    return UserFail(
        "invalid_args", "clerk token is empty",
        "Pass a Clerk session JWT to --clerk-token, or '-' to read it from "
        "stdin.");
  }
  auto subject = VerifyToken(app, ctx, server, token, deps);
  if (!subject &&
      clibase::IsUserErrorCode(subject.error(), "server_unavailable")) {
    return Fail(subject.error());
  }
  if (!subject) {
    // The cause is left out on purpose: a refused token exits with 1, never
    // with the code of an Unauthenticated status.
    return UserFail(
        "clerk_login_failed",
        "token was not accepted by " + server + ": " + subject.error().Text(),
        "Check that the token is a current Clerk session JWT and "
        "that the server runs AUTH_PROVIDER=clerk.");
  }
  return PersistAndReportLogin(app, opts, server, token, *subject);
}

std::unexpected<Error> LoginExpired() {
  return UserFail("cli_login_expired", "CLI login session expired",
                  "Run vn auth login again to start a new sign-in.");
}

Status RunLoginBrowser(clibase::App& app, const Context& ctx,
                       const std::string& server, const std::string& web_base,
                       const Deps& deps, const clibase::Options& opts) {
  VN_TRY(conn, DialForLogin(app, ctx, server));
  ConnCloser closer(conn);
  auto client = v1::NewAuthServiceClient(conn);
  VN_TRY(start, client->StartCliLogin(ctx, v1::StartCliLoginRequest()));
  const std::string code = strings::Trim(start->code());
  if (code.empty()) {
    return UserFail("clerk_login_failed",
                    "server did not return a CLI login code",
                    "Try vn auth login --clerk again.");
  }
  VN_TRY(url, clibase::WebRouteURL(
                  web_base, "cli-login?code=" + clibase::QueryEscape(code),
                  app.EnvLookup()));
  std::ostream& progress = opts.JSONOutput() ? app.Stderr() : app.Stdout();
  if (!opts.quiet) {
    // Flushed at once: written to a pipe or a file, the address must show
    // while the sign-in waits.
    progress << "Open this URL on any device to sign in:\n"
             << url << "\n"
             << std::flush;
  }
  // A refused address or a missing opener does not stop the sign-in: the
  // printed address works on any device.
  (void)OpenBrowserURLOf(app, deps, url);
  if (!opts.quiet) progress << "Waiting for sign-in...\n" << std::flush;

  auto wall_deadline =
      std::chrono::system_clock::now() + std::chrono::minutes(10);
  if (std::string exp = strings::Trim(start->expires_at()); !exp.empty()) {
    if (auto t = encoding::ParseRFC3339(exp)) wall_deadline = t->ToSystem();
  }
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         wall_deadline - std::chrono::system_clock::now());
  const std::chrono::seconds interval(
      start->poll_interval_seconds() > 0 ? start->poll_interval_seconds() : 1);
  auto [pctx, cancel] = Context::WithDeadline(ctx, deadline);
  struct Cancel {
    CancelFunc f;
    ~Cancel() { f(); }
  } release{cancel};

  v1::PollCliLoginRequest req;
  req.set_code(code);
  for (;;) {
    auto poll = client->PollCliLogin(pctx, req);
    if (!poll) {
      if (Clock::now() >= deadline) return LoginExpired();
      if (Status s = ctx.Err(); !s) return Fail(s.error());
      return Fail(poll.error());
    }
    const std::string& status = (*poll)->status();
    if (status == "approved") {
      if (strings::Trim((*poll)->token()).empty() ||
          strings::Trim((*poll)->subject_id()).empty()) {
        return UserFail("clerk_login_failed",
                        "server approved CLI login without a session token",
                        "Try vn auth login --clerk again.");
      }
      return PersistAndReportLogin(app, opts, server, (*poll)->token(),
                                   (*poll)->subject_id());
    }
    if (status == "expired") return LoginExpired();
    if (status != "pending") {
      return UserFail("clerk_login_failed",
                      "server returned unknown CLI login status: " + status,
                      "Try vn auth login --clerk again.");
    }
    if (pctx.WaitFor(interval)) {
      if (Clock::now() >= deadline) return LoginExpired();
      if (Status s = ctx.Err(); !s) return Fail(s.error());
      return LoginExpired();
    }
  }
}

// The server the saved configuration still names (a logout keeps it) when
// neither --server nor the environment names one: signing in again goes back
// to it rather than to the built-in address.
Result<std::string> SavedServerAddr(clibase::App& app) {
  if (!clibase::ServerAddrOverride([&app](std::string_view k) {
         return app.Getenv(k);
       }).empty()) {
    return std::string();
  }
  VN_TRY(saved, app.ReadPartialUserConfig());
  return std::string(encoding::TrimSpace(saved.server_addr));
}

Status RunLogin(clibase::App& app, const Context& ctx, const Deps& deps,
                const clibase::Options& opts, const LoginFlags& f) {
  // An unreadable configuration stops the sign-in before anything is asked of
  // the server, since it could not be kept afterwards.
  VN_CHECK_OK(SavedAliases(app));
  if (!f.clerk_token.empty()) {
    std::string token = f.clerk_token;
    if (token == "-") {
      std::istream& in = app.Stdin();
      token.assign(std::istreambuf_iterator<char>(in), {});
      if (in.bad()) return Fail("read clerk token from stdin");
    }
    return FinishClerkLogin(app, ctx, f.server, token, deps, opts);
  }
  // The browser road waits for a person to approve a code; with
  // --non-interactive nobody will, so say at once what signs in without one.
  if (opts.non_interactive) {
    return UserFail(
        "interactive_login_required",
        "vn auth login signs in through a browser, which --non-interactive "
        "rules out",
        "Sign in without a browser: vn auth login --clerk-token <JWT> (or '-' "
        "to read it from stdin), VN_TOKEN=<token> for one run, or vn auth "
        "use-key for an agent's API key.");
  }
  return RunLoginBrowser(app, ctx, f.server, f.web_url, deps, opts);
}

}  // namespace

CommandPtr NewLoginCommand(const Builder& b) {
  auto f = std::make_shared<LoginFlags>();
  auto cmd = b.New(
      "login", "Log in to a Vornwell server (Clerk browser flow by default)");
  SetArgs(*cmd, clibase::NoArgs("vn auth login [--server addr] [--clerk | "
                                "--clerk-token JWT]"));
  auto& fl = cmd->Flags();
  fl.String(&f->server, "server", DefaultServerAddrOf(b.app(), b.deps()),
            "server gRPC address");
  fl.String(&f->clerk_token, "clerk-token", "",
            "log in with a Clerk session JWT (use '-' to read from stdin)");
  fl.Bool(&f->clerk, "clerk", false, "log in via the browser-based Clerk flow");
  fl.String(&f->web_url, "web-url", b.app().DefaultWebURL(),
            "web base URL for the --clerk browser flow");
  cmd->Run = [b, f](command::Command& c,
                    const std::vector<std::string>&) -> Status {
    LoginFlags flags = *f;
    const command::Flag* server = c.LookupFlag("server");
    if (server == nullptr || !server->Changed) {
      VN_TRY(saved, SavedServerAddr(b.app()));
      if (!saved.empty()) flags.server = std::move(saved);
    }
    return RunLogin(b.app(), c.Context(), b.deps(), b.options(), flags);
  };
  return cmd;
}

}  // namespace vn::cmd::auth
