/*
 * Gives a run its view of the environment and makes its server connections under that view. Getenv
 * and Environ apply the same precedence, and the color choice, address parsing and token check all
 * read variables through Getenv, so an override reaches each of them. Both dial functions parse
 * the address, connect through the run's dial override or the standard dial, and on success pass
 * the target to one shared check that may print the plaintext token warning. The overloads without
 * a token argument supply a check of the run's own sign-in token.
 */
#include "cli/invocation.h"

#include "cli/address.h"
#include "cli/clibase/text.h"
#include "cli/internal/workspace/store.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/env.h"

namespace vn::cli {

namespace {

// Host variables that hold secrets of the machine or the service; with
// environment overrides in place they read as empty unless overridden.
bool IsSensitiveHostEnvKey(std::string_view name) {
  static constexpr std::string_view kKeys[] = {
      "VN_TOKEN",
      "DATABASE_URL",
      "CLERK_SECRET_KEY",
      "VORNWELL_TOKEN",
      "VORNWELL_API_TOKEN",
      "VORNWELL_SECRETS_KEY",
      "VORNWELL_RUNNER_TOKEN",
      "VORNWELL_INTERNAL_TOKEN",
      "VORNWELL_TRIGGER_SECRET",
      "VORNWELL_WEBHOOK_SECRET",
      "VORNWELL_DOORBELL_SECRET",
      "VN_SERVICE_PRIVATE_KEY",
      "VN_SERVICE_PRIVATE_KEY_FILE",
  };
  // Names are compared trimmed and in upper case, so " vn_token " matches too; entries in the list
  // must therefore be written in upper case.
  std::string up = encoding::ToUpperASCII(encoding::TrimSpace(name));
  for (std::string_view k : kKeys) {
    if (up == k) return true;
  }
  return false;
}

}  // namespace

std::string Invocation::Getenv(std::string_view name) const {
  // The order matters: an override is looked up first, so a sensitive name that is overridden
  // returns its override, even an empty one. Without an override map, sensitive names are read
  // from the process like the others.
  if (env) {
    auto it = env->find(std::string(name));
    if (it != env->end()) return it->second;
    if (IsSensitiveHostEnvKey(name)) return "";
  }
  return ProcessEnv(name);
}

std::vector<std::string> Invocation::Environ() const {
  std::vector<std::string> out;
  for (std::string& kv : platform::Environ()) {
    if (!env) {
      out.push_back(std::move(kv));
      continue;
    }
    const std::string name = kv.substr(0, kv.find('='));
    // Overridden names are dropped here so that each appears once, with its override value: a
    // process with A=1 and B=2 and an override B=3 yields A=1, then B=3.
    if (env->contains(name) || IsSensitiveHostEnvKey(name)) continue;
    out.push_back(std::move(kv));
  }
  if (env) {
    // Overrides are added without the sensitive-name test, which matches what Getenv returns for
    // them.
    for (const auto& [k, v] : *env) out.push_back(k + "=" + v);
  }
  return out;
}

bool Invocation::ColorEnabled(const clibase::Options& opts) const {
  if (opts.no_color || !Getenv("NO_COLOR").empty()) return false;
  if (Getenv("TERM") == "dumb") return false;
  return clibase::IsTerminal(Out());
}

clibase::DialTarget Invocation::ParseDialTarget(std::string_view addr,
                                                bool insecure_requested) const {
  return clibase::ParseDialTarget(
      addr, insecure_requested,
      [this](std::string_view k) { return Getenv(k); });
}

clibase::EnvReader EnvOf(InvocationPtr inv) {
  // The lambda owns a share of the invocation, so the reader may outlive the caller's pointer.
  return [inv = std::move(inv)](std::string_view k) { return inv->Getenv(k); };
}

namespace {

// A connection to target is made: the warning when the sign-in token would
// travel on it in clear, printed once however many connections the run
// makes.
// Whether the run holds a sign-in token: VN_TOKEN or the saved one.
bool HoldsSignInToken(const Invocation& inv) {
  const workspace::Store store(
      inv.home, inv.dir, [&inv](std::string_view k) { return inv.Getenv(k); },
      nullptr);
  // A configuration that can't be read counts as holding no token, so the dial goes on without a
  // warning instead of failing.
  auto cfg = store.ReadUserConfig();
  return cfg && !strings::Blank(cfg->token);
}

void WarnOfTokenInClear(const Invocation& inv, const Context& ctx,
                        const clibase::DialTarget& target,
                        const TokenHeldFunc& token) {
  // The token is asked about last because finding out may mean reading the saved configuration; an
  // empty function counts as no token. The once-per-run test follows, reached only when a warning
  // is due.
  if (!target.TokenTravelsInClear() || !token || !token()) return;
  if (!FirstPlaintextTokenWarning(ctx)) return;
  inv.Err() << kPlaintextTokenWarning << target.host << "\n";
}

}  // namespace

Result<std::shared_ptr<rpc::Channel>> DialServer(const Invocation& inv,
                                                 const Context& ctx,
                                                 std::string_view addr,
                                                 const TokenHeldFunc& token) {
  // The target is parsed even when a dial override is set, since the warning needs it; the
  // override itself receives the address as given. Either the run's switch or the context's marker
  // is enough to request plaintext.
  const clibase::DialTarget target =
      inv.ParseDialTarget(addr, inv.insecure || InsecureFromContext(ctx));
  auto ch = inv.dial ? inv.dial(ctx, addr)
                     : DialWithOptions(ctx, target, [&inv](std::string_view k) {
                         return inv.Getenv(k);
                       });
  if (ch) WarnOfTokenInClear(inv, ctx, target, token);
  return ch;
}

Result<std::shared_ptr<rpc::Channel>> DialServerLazy(
    const Invocation& inv, const Context& ctx, std::string_view addr,
    const TokenHeldFunc& token) {
  const clibase::DialTarget target =
      inv.ParseDialTarget(addr, inv.insecure || InsecureFromContext(ctx));
  auto ch = inv.dial ? inv.dial(ctx, addr)
                     : DialLazy(target, [&inv](std::string_view k) {
                         return inv.Getenv(k);
                       });
  // Without an override the channel has not connected yet, so the warning can appear for a server
  // that is never reached.
  if (ch) WarnOfTokenInClear(inv, ctx, target, token);
  return ch;
}

Result<std::shared_ptr<rpc::Channel>> DialServer(const Invocation& inv,
                                                 const Context& ctx,
                                                 std::string_view addr) {
  // Capturing by reference is enough here, because the token check is called before DialServer
  // returns and is not kept.
  return DialServer(inv, ctx, addr, [&inv] { return HoldsSignInToken(inv); });
}

Result<std::shared_ptr<rpc::Channel>> DialServerLazy(const Invocation& inv,
                                                     const Context& ctx,
                                                     std::string_view addr) {
  return DialServerLazy(inv, ctx, addr,
                        [&inv] { return HoldsSignInToken(inv); });
}

}  // namespace vn::cli
