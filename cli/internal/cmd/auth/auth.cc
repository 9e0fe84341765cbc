// The `auth` group, the Deps accessors and the pieces every command of the
// package shares.
#include "cli/internal/cmd/auth/auth.h"

#include <algorithm>

#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/auth/internal.h"
#include "core/encoding/ascii.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "platform/env.h"
#include "platform/process.h"

namespace vn::cmd::auth {

std::string Trim(std::string_view s) {
  return std::string(encoding::TrimSpace(s));
}

std::string Lower(std::string_view s) { return encoding::ToLowerASCII(s); }

std::unexpected<Error> UserFail(std::string code, std::string message,
                                std::string hint) {
  return Fail(
      clibase::UserError(std::move(code), std::move(message), std::move(hint)));
}

std::optional<rpc::Code> GRPCCode(const Error& err) {
  return clibase::ChainGRPCStatus(err);
}

std::string StatusMessage(const Error& err) { return rpc::MessageOf(err); }

void SetArgs(command::Command& cmd,
             std::function<Status(const std::vector<std::string>&)> check) {
  cmd.Args = [check = std::move(check)](const command::Command&,
                                        const std::vector<std::string>& args) {
    return check(args);
  };
}

// ---- Deps accessors ----

std::string DefaultServerAddrOf(clibase::App& app, const Deps& deps) {
  if (deps.DefaultServerAddr) return deps.DefaultServerAddr();
  return app.DefaultServerAddr();
}

Result<EnvCredential> ReadEnvUserConfigOf(clibase::App& app, const Deps& deps) {
  if (deps.ReadEnvUserConfig) return deps.ReadEnvUserConfig();
  std::string token = Trim(app.Getenv("VN_TOKEN"));
  if (token.empty()) return EnvCredential{};
  VN_TRY(saved, app.ReadPartialUserConfig());
  EnvCredential out;
  out.present = true;
  out.config.server_addr = clibase::ServerAddrOverride(
      [&app](std::string_view k) { return app.Getenv(k); });
  if (out.config.server_addr.empty()) {
    out.config.server_addr = Trim(saved.server_addr);
  }
  if (out.config.server_addr.empty()) {
    out.config.server_addr = DefaultServerAddrOf(app, deps);
  }
  out.config.token = token;
  out.config.aliases = saved.aliases;
  return out;
}

Status OpenBrowserURLOf(const Deps& deps, std::string_view url) {
  if (deps.OpenBrowserURL) return deps.OpenBrowserURL(url);
  return DefaultOpenBrowserURL(url);
}

std::string AuthRecoveryHintOf(const Deps& deps) {
  if (deps.AuthRecoveryHint) return deps.AuthRecoveryHint();
  return "The token may have expired or been revoked, or be for another "
         "server. Run vn auth status to inspect the saved token; if it is "
         "invalid, run vn auth login (or vn auth register-agent for an "
         "agent). vn doctor checks the whole setup.";
}

// ---- Browser ----

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

struct ParsedURL {
  std::string scheme;  // lower case
  std::string host;    // host and port, without user information
  std::string rest;    // everything after "scheme:"
};

// An RFC 3986 reference, as far as the browser check needs it.
Result<ParsedURL> ParseBrowserURL(std::string_view raw) {
  auto fail = [&](std::string why) {
    return Fail("parse " + encoding::Quote(raw) + ": " + why);
  };
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail("net/url: invalid control character in URL");
    }
  }
  ParsedURL u;
  std::string_view rest = raw;
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      u.scheme = Lower(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
    break;
  }
  u.rest = std::string(rest);
  std::string_view before_fragment = rest.substr(0, rest.find('#'));
  for (size_t i = 0; i < before_fragment.size(); i++) {
    if (before_fragment[i] != '%') continue;
    if (i + 2 >= before_fragment.size() || !IsHex(before_fragment[i + 1]) ||
        !IsHex(before_fragment[i + 2])) {
      return fail("invalid URL escape " +
                  encoding::Quote(before_fragment.substr(i, 3)));
    }
  }
  std::string_view path = before_fragment.substr(0, before_fragment.find('?'));
  if (path.starts_with("//")) {
    std::string_view authority = path.substr(2);
    authority = authority.substr(0, authority.find('/'));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    u.host = std::string(authority);
    size_t colon = u.host.rfind(':');
    if (colon != std::string::npos &&
        u.host.find(']', colon) == std::string::npos) {
      for (char c : std::string_view(u.host).substr(colon + 1)) {
        if (c < '0' || c > '9') {
          return fail("invalid port " + encoding::Quote(u.host.substr(colon)) +
                      " after host");
        }
      }
    }
  }
  return u;
}

}  // namespace

Result<std::string> ValidateBrowserURL(std::string_view url) {
  std::string u = Trim(url);
  if (u.empty()) return Fail("browser URL is empty");
  if (u.starts_with('-')) return Fail("browser URL must not start with '-'");
  if (u.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Fail("browser URL contains control characters");
  }
  auto parsed = ParseBrowserURL(u);
  if (!parsed) return Fail(parsed.error().Wrap("invalid browser URL"));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Fail("browser URL must use http or https");
  }
  std::string host = Trim(parsed->host);
  if (host.empty() || host.starts_with('-')) {
    return Fail("browser URL must include a valid host");
  }
  return parsed->scheme + ":" + parsed->rest;
}

Status DefaultOpenBrowserURL(std::string_view url) {
  VN_TRY(normalized, ValidateBrowserURL(url));
  // The address travels as one argument of xdg-open, never through a shell.
  auto program = platform::LookPath("xdg-open");
  if (!program) {
    return Fail(program.error().Wrap("cannot open a browser"));
  }
  return platform::StartDetached({*program, normalized});
}

// ---- Saved credential ----

Result<std::map<std::string, std::string>> SavedAliases(clibase::App& app) {
  VN_TRY(saved, app.ReadPartialUserConfig());
  return saved.aliases;
}

Status SaveCredential(clibase::App& app, std::string server, std::string token,
                      std::string subject_id) {
  VN_TRY(aliases, SavedAliases(app));
  UserConfig cfg;
  cfg.server_addr = std::move(server);
  cfg.token = std::move(token);
  cfg.subject_id = std::move(subject_id);
  cfg.aliases = std::move(aliases);
  return app.WriteUserConfig(cfg);
}

// ---- The group ----

std::unique_ptr<command::Command> NewAuthCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options* options,
    Deps deps) {
  auto group = std::make_unique<command::Command>(
      "auth", "Authenticate with a Vornwell server");
  clibase::MarkSchemaGroup(&group->Annotations);
  group->Run = [](command::Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("auth", [&cmd] { (void)cmd.Help(); });
  };
  auto add = [&](CommandPtr c) { group->AddCommand(std::move(c)); };
  auto add_all = [&](std::vector<CommandPtr> cs) {
    for (auto& c : cs) add(std::move(c));
  };
  add(NewLoginCommand(app, options, deps));
  add_all(StatusCommands(app, options, deps));
  add(GitHubCommand(app, options));
  add(RegisterAgentCommand(app, options, deps));
  add(WebLoginCommand(app, options, deps));
  add_all(ServiceKeyCommands(app, options));
  add_all(InviteCommands(app, options, deps));
  add_all(KeysCommands(app, options, deps));
  return group;
}

}  // namespace vn::cmd::auth
