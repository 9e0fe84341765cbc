// `vn auth web-login`: a short-lived web-purpose API key carried in the
// fragment of a sign-in address of the web app.
#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/auth/internal.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.vnrpc.h"

namespace vn::cmd::auth {

namespace v1 = ::vornwell::core::v1;

namespace {

// Mints an API key through the session's auth service and prints a sign-in address that carries
// the key's secret after "#key=". The command builder binds the flags to one shared options
// struct, and the run callback hands that struct to RunWebLogin. Lifetime, role, path and address
// are checked first, then the key is requested, then the result is printed. The session callback
// fills the result record, while the browser launch and the printing wait until the session call
// has succeeded.
struct WebLoginOptions {
  std::string agent, name;
  std::vector<std::string> slices;
  std::string max_role, expires, path, web_url;
  bool open = false;
};

// The url member holds the secret in its fragment, so the whole record has to be handled as a
// credential.
struct WebLoginOutput {
  std::string account, agent_subject_id;
  clibase::APIKeyOutput key;
  std::string expires_at, url, revoke_command;

  static const clibase::FieldTable<WebLoginOutput>& JSONFields() {
    using F = clibase::FieldTable<WebLoginOutput>;
    using O = WebLoginOutput;
    // Built once, on the first call, and valid until the program ends. Readers of the JSON must
    // accept a missing expires_at; the other fields appear even when empty.
    static const F table{F::Always("account", &O::account),
                         F::Always("agent_subject_id", &O::agent_subject_id),
                         F::Always("key", &O::key),
                         F::OmitEmpty("expires_at", &O::expires_at),
                         F::Always("url", &O::url),
                         F::Always("revoke_command", &O::revoke_command)};
    return table;
  }
};

// Returns the trimmed path, or an empty string for blank input, which the caller takes as "no
// return path". " /slices/acme/app " gives "/slices/acme/app", while "slices/acme" and "//host/x"
// fail.
Result<std::string> ValidateWebLoginPath(std::string_view raw) {
  std::string p = strings::Trim(raw);
  if (p.empty()) return p;
  // A browser reads two leading slashes as the start of a host name, so that prefix is refused
  // although it begins with '/'. The explicit length 3 keeps the NUL in the set; without it the
  // literal would end after the line feed.
  if (!p.starts_with('/') || p.starts_with("//") ||
      p.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return UserFail("invalid_path",
                    "invalid --path " + encoding::Quote(raw) +
                        ": must be a relative path starting with '/'",
                    "Pass a Vornwell web path such as /slices/acme/app or "
                    "/accounts/my-agent.");
  }
  return p;
}

// Once CreateApiKey has succeeded a key exists, and a later step that fails could leave it behind
// without the user seeing its revoke command. New checks therefore belong above the session call.
Status RunWebLogin(clibase::App& app, const Context& ctx, const Deps& deps,
                   const clibase::Options& opts, const WebLoginOptions& o) {
  std::string expires = strings::Trim(o.expires);
  // A blank --expires falls back to the same 24h that the flag declares as its default, so change
  // both together.
  VN_TRY(lifetime, ParseAPIKeyDuration(expires.empty() ? "24h" : expires));
  auto role = model::NormalizeAPIKeyMaxRole(o.max_role);
  if (!role) {
    return UserFail("invalid_role", role.error().Text(),
                    "Use reader, contributor, or writer.");
  }
  VN_TRY(path, ValidateWebLoginPath(o.path));
  std::string route = "agent-login";
  // The path becomes a query value, so it is escaped to keep a '?' or '&' of its own out of the
  // outer query.
  if (!path.empty()) route += "?returnTo=" + clibase::QueryEscape(path);
  // The address is checked before a key exists, so no key is minted for a
  // link that would then be refused.
  VN_TRY(base, clibase::WebRouteURL(o.web_url, route, app.EnvLookup()));
  std::string name = strings::Trim(o.name);
  if (name.empty()) name = "web-session";

  WebLoginOutput out;
  // The callback captures locals by reference and fills out, which is read right after this call.
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::CreateApiKeyRequest req;
    req.set_agent(o.agent);
    req.set_name(name);
    for (const auto& sl : o.slices) req.add_slices(sl);
    req.set_max_role(*role);
    req.set_expires_in_seconds(lifetime);
    req.set_purpose("web");
    auto resp = s.Auth().CreateApiKey(s.Ctx(), req);
    if (!resp) return Fail(AuthKeysError(resp.error()));
    const auto& r = **resp;
    out.account = r.account();
    out.agent_subject_id = r.agent_subject_id();
    // has_key tells an absent key message from an empty one; an absent one is passed on as null.
    out.key = clibase::APIKeyToOutput(r.has_key() ? &r.key() : nullptr);
    out.url = base + "#key=" + clibase::QueryEscape(r.secret());
    return Ok();
  }));
  out.expires_at = out.key.expires_at;
  out.revoke_command = "vn auth keys revoke " + out.key.id;
  // The printed command has to name the account the key was made for. Key id k1 with agent
  // release-bot gives "vn auth keys revoke k1 --agent release-bot".
  if (std::string agent = strings::Trim(o.agent); !agent.empty()) {
    out.revoke_command += " --agent " + agent;
  }
  // The result is dropped because the key already exists and the URL is still printed below, so a
  // browser that does not start must not fail the command.
  if (o.open) (void)OpenBrowserURLOf(app, deps, out.url);
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
    app.Stdout() << out.url << "\n";
    const std::string who =
        out.account.empty() ? out.agent_subject_id : out.account;
    app.Stderr() << "web session key " << out.key.id << " for " << who;
    if (!out.key.expires_at.empty()) {
      app.Stderr() << " (expires " << out.key.expires_at << ")";
    }
    app.Stderr() << "\ntreat this URL as a secret; sign out in the "
                    "browser or run: "
                 << out.revoke_command << "\n";
    return Ok();
  });
}

}  // namespace

CommandPtr WebLoginCommand(const Builder& b) {
  // The flags keep raw pointers into this struct and the run callback reads it after this function
  // has returned; the callback's shared pointer keeps it alive.
  auto o = std::make_shared<WebLoginOptions>();
  auto cmd = b.New("web-login",
                   "Mint a short-lived browser sign-in link for an agent");
  cmd->Long =
      "Mint a short-lived, revocable API key (purpose \"web\") and print a "
      "browser sign-in URL\nthat sets an HttpOnly web session cookie for the "
      "agent. The credential travels in\nthe URL fragment (#key=...), so it "
      "is never sent in HTTP requests, server logs or\nReferer headers, and "
      "the page strips it from the browser history as soon as it\nloads. The "
      "URL is printed alone on standard output so that scripts can capture "
      "it;\nthe session details and the revoke command go to standard error.";
  cmd->Example =
      "  vn auth web-login\n"
      "  vn auth web-login --expires 2h --slice acme/payments --role reader\n"
      "  vn auth web-login --agent release-bot --open";
  SetArgs(*cmd,
          clibase::NoArgs(
              "vn auth web-login [--agent username] [--expires 24h] [--name "
              "label] [--slice account/slice]... [--role "
              "reader|contributor|writer] [--path /...] [--web-url url] "
              "[--open]"));
  clibase::WithSchemaOutput<WebLoginOutput>(&cmd->Annotations);
  auto& f = cmd->Flags();
  f.String(&o->agent, "agent", "",
           "agent account name (for owners creating a web link for an agent); "
           "omit for yourself");
  f.String(&o->name, "name", "web-session",
           "label for the web session API key");
  f.StringArray(&o->slices, "slice", {},
                "limit the web session to a slice (<account>/<slice>); "
                "repeatable");
  f.String(&o->max_role, "role", "",
           "cap maximum role in the web session to reader, contributor, or "
           "writer");
  f.String(&o->expires, "expires", "24h",
           "web session lifetime as a duration (e.g. 1h, 24h, or 7d)");
  f.String(&o->path, "path", "",
           "relative web path to open after signing in (e.g. "
           "/slices/acme/app)");
  // The default address is worked out when the command is built, not when it runs.
  f.String(&o->web_url, "web-url", b.app().DefaultWebURL(), "web app base URL");
  f.Bool(&o->open, "open", false, "open the sign-in URL in the local browser");
  // b is captured by copy, since the callback outlives this call and the reference may not.
  cmd->Run = [b, o](command::Command& c, const std::vector<std::string>&) {
    return RunWebLogin(b.app(), c.Context(), b.deps(), b.options(), *o);
  };
  return cmd;
}

}  // namespace vn::cmd::auth
