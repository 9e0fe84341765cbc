// `vn auth github`: link, show or remove the GitHub identity the server keeps
// for the signed-in account, with the token from a flag, standard input or the
// GitHub CLI.
#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/auth/internal.h"
#include "core/strings/strings.h"
#include "platform/process.h"
#include "proto/core/v1/auth.vnrpc.h"

namespace vn::cmd::auth {

namespace v1 = ::vornwell::core::v1;

namespace {

struct GitHubOptions {
  std::string host, token;
  bool token_stdin = false, from_gh = false, status = false, del = false;
};

struct GitHubOutput {
  std::string host;
  bool connected = false;
  int64_t github_user_id = 0;
  std::string github_login, github_email, auth_kind, updated_at;
  bool deleted = false;

  static const clibase::FieldTable<GitHubOutput>& JSONFields() {
    using F = clibase::FieldTable<GitHubOutput>;
    using O = GitHubOutput;
    static const F table{F::Always("host", &O::host),
                         F::Always("connected", &O::connected),
                         F::OmitEmpty("github_user_id", &O::github_user_id),
                         F::OmitEmpty("github_login", &O::github_login),
                         F::OmitEmpty("github_email", &O::github_email),
                         F::OmitEmpty("auth_kind", &O::auth_kind),
                         F::OmitEmpty("updated_at", &O::updated_at),
                         F::OmitEmpty("deleted", &O::deleted)};
    return table;
  }
};

GitHubOutput FromIdentity(const v1::GitHubIdentity& id) {
  GitHubOutput o;
  o.host = id.host();
  o.connected = id.connected();
  o.github_user_id = id.github_user_id();
  o.github_login = id.github_login();
  o.github_email = id.github_email();
  o.auth_kind = id.auth_kind();
  o.updated_at = id.updated_at();
  return o;
}

constexpr std::string_view kGHHint =
    "Sign in with 'gh auth login', or pass a fine-grained PAT via 'vn auth "
    "github --token-stdin'.";

Result<std::string> ReadTokenFromGHCLI(const Context& ctx,
                                       std::string_view host) {
  platform::Command cmd;
  cmd.argv = {"gh", "auth", "token"};
  if (!host.empty() && host != kPublicGitHubHost) {
    cmd.argv.push_back("--hostname");
    cmd.argv.emplace_back(host);
  }
  auto run = platform::RunCommand(ctx, cmd);
  std::string reason;
  if (!run) {
    reason = run.error().Text();
  } else if (Status s = run->Err(); !s) {
    reason = strings::Trim(run->stderr_data);
    if (reason.empty()) reason = s.error().Text();
  } else {
    std::string token = strings::Trim(run->stdout_data);
    if (token.empty()) {
      return UserFail("gh_auth_failed", "gh auth token returned an empty token",
                      std::string(kGHHint));
    }
    return token;
  }
  return UserFail("gh_auth_failed",
                  "could not read token from GitHub CLI: " + reason,
                  std::string(kGHHint));
}

Status RunGitHub(clibase::App& app, const Context& ctx,
                 const clibase::Options& opts, const GitHubOptions& o) {
  const bool token_given = o.token_stdin || !o.token.empty();
  const int count = int(o.from_gh) + int(token_given) + int(o.del);
  if (count > 1) {
    return UserFail(
        "invalid_args",
        "choose only one of --from-gh, --token/--token-stdin, or --delete");
  }
  if (o.status && count == 1) {
    return UserFail(
        "invalid_args",
        "--status cannot be combined with --from-gh, --token, or --delete");
  }
  std::string host = strings::Trim(o.host);
  if (host.empty()) host = std::string(kPublicGitHubHost);

  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    auto write = [&](const GitHubOutput& out,
                     const std::function<void()>& text) -> Status {
      if (opts.JSONOutput()) return app.WriteJSONOutput(opts, Json(out));
      if (!opts.quiet) text();
      return Ok();
    };
    if (count == 0) {
      v1::GetGitHubIdentityRequest req;
      req.set_host(host);
      VN_TRY(id, s.Auth().GetGitHubIdentity(s.Ctx(), req));
      GitHubOutput out = FromIdentity(*id);
      if (strings::Trim(out.host).empty()) out.host = host;
      return write(out, [&] {
        std::ostream& w = app.Stdout();
        if (out.connected) {
          w << "GitHub (" << out.host << "): connected as @"
            << out.github_login;
          if (!out.github_email.empty()) w << " <" << out.github_email << ">";
          w << "\n";
        } else {
          w << "GitHub (" << out.host << "): not linked\n"
            << "Run 'vn auth github --from-gh' or 'vn auth github "
               "--token-stdin' to connect.\n";
        }
      });
    }
    if (o.del) {
      v1::DeleteGitHubIdentityRequest req;
      req.set_host(host);
      VN_CHECK_OK(s.Auth().DeleteGitHubIdentity(s.Ctx(), req));
      GitHubOutput out;
      out.host = host;
      out.deleted = true;
      return write(out, [&] {
        app.Stdout() << "disconnected GitHub identity for " << host << "\n";
      });
    }
    std::string token = strings::Trim(o.token);
    if (o.from_gh) {
      VN_TRY(t, ReadTokenFromGHCLI(ctx, host));
      token = std::move(t);
    } else if (o.token_stdin || token == "-") {
      std::istream& in = app.Stdin();
      std::string buf(16384, '\0');
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.resize(static_cast<size_t>(in.gcount()));
      if (in.bad()) return Fail("read token from stdin: input error");
      token = strings::Trim(buf);
    }
    if (token.empty()) {
      return UserFail(
          "invalid_args", "GitHub token is empty",
          "Pass --from-gh or pipe a fine-grained PAT to --token-stdin.");
    }
    v1::SetGitHubIdentityRequest req;
    req.set_host(host);
    req.set_token(token);
    VN_TRY(id, s.Auth().SetGitHubIdentity(s.Ctx(), req));
    GitHubOutput out = FromIdentity(*id);
    return write(out, [&] {
      app.Stdout() << "linked GitHub (" << out.host << ") as @"
                   << out.github_login;
      if (!out.github_email.empty()) {
        app.Stdout() << " <" << out.github_email << ">";
      }
      app.Stdout() << "\n";
    });
  });
}

}  // namespace

CommandPtr GitHubCommand(const Builder& b) {
  auto o = std::make_shared<GitHubOptions>();
  const std::string use =
      "github [--from-gh | --token TOKEN | --token-stdin | --status | "
      "--delete] [--host " +
      std::string(kPublicGitHubHost) + "]";
  auto cmd =
      b.New(use,
            "Link or inspect your GitHub identity for per-user pull request "
            "attribution");
  cmd->Long =
      "Link a personal GitHub token (encrypted at rest on the server) so that "
      "slices with\n--open-prs open pull requests and push draft branches "
      "under your own GitHub account\ninstead of a shared slice bot token.";
  cmd->Example =
      "  vn auth github --from-gh          # import the token from the GitHub "
      "CLI (gh auth token)\n"
      "  vn auth github --token-stdin < tok  # read a fine-grained personal "
      "access token from stdin\n"
      "  vn auth github --status           # check the linked GitHub account\n"
      "  vn auth github --delete           # disconnect the linked GitHub "
      "account";
  SetArgs(*cmd, clibase::NoArgs("vn auth " + use));
  auto& f = cmd->Flags();
  f.String(&o->host, "host", std::string(kPublicGitHubHost),
           "GitHub host name (github.com or a GitHub Enterprise Server host)");
  f.String(&o->token, "token", "",
           "GitHub personal access token (use '-' or --token-stdin to read "
           "from stdin)");
  f.Bool(&o->token_stdin, "token-stdin", false,
         "read GitHub personal access token from stdin");
  f.Bool(&o->from_gh, "from-gh", false,
         "import the current token from GitHub CLI ('gh auth token')");
  f.Bool(&o->status, "status", false, "show current linked GitHub identity");
  f.Bool(&o->del, "delete", false,
         "disconnect your linked GitHub identity for this host");
  cmd->Run = [b, o](command::Command& c, const std::vector<std::string>&) {
    return RunGitHub(b.app(), c.Context(), b.options(), *o);
  };
  return cmd;
}

}  // namespace vn::cmd::auth
