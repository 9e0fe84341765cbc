/*
 * Holds the checks and small readers that turn automation text into model values: HTTP actions,
 * worker paths, durations and network hosts. They trim where blanks are harmless, stop at the
 * first broken rule and return a message that quotes the bad value or names the place. ParseHTTP
 * relies on the secret helpers to make sure that a referenced name is also declared. The only
 * shared state is two regular expressions, built on first use.
 */
#include "contracts/automations/model.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/strings/strings.h"
#include "platform/net.h"

namespace vn::automations {
namespace {

using encoding::Quote;

const RE2& SecretRefRE() {
  static const RE2 re(R"(\$\{\{\s*secrets\.([A-Za-z_][A-Za-z0-9_]*)\s*\}\})");
  return re;
}

// Needs at least one dot, lower case letters, and a last label that starts with a letter. So
// api.example.com and *.example.com match, while *.com does not, because a label must stand
// between the wildcard and the last one.
const RE2& HostRE() {
  static const RE2 re(
      R"(^(\*\.)?([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z][a-z0-9-]{0,62}$)");
  return re;
}

bool Has(const std::vector<std::string>& v, std::string_view s) {
  for (const auto& x : v) {
    if (x == s) return true;
  }
  return false;
}

Status CheckSecretRefs(std::string_view where, std::string_view text,
                       const std::vector<std::string>& secrets) {
  re2::StringPiece input(text.data(), text.size());
  std::string name;
  // Each match moves input past itself, so the loop sees every reference and then ends. Text
  // without references passes, and other expressions are ignored.
  while (RE2::FindAndConsume(&input, SecretRefRE(), &name)) {
    if (!Has(secrets, name))
      return Fail(
          fmt::format("{} uses secret {}: list it in secrets", where, name));
  }
  return Ok();
}

}  // namespace

Error MakeParseError(std::string message) {
  auto detail = std::make_shared<ParseError>();
  // The text is copied before the Error takes it by move; in the other order the detail would lose
  // its message.
  detail->message = message;
  Error e(std::move(message));
  e.With(detail);
  return e;
}

bool AllowsWriter(const ManualPolicy* policy) {
  return policy == nullptr || policy->roles.empty() ||
         Has(policy->roles, "writer");
}

// Order counts: linux then arm gives "linux,arm", and the reverse gives a different key. An empty
// list gives an empty string.
std::string BashAction::RunsOnKey() const {
  std::string out;
  for (size_t i = 0; i < runs_on.size(); i++)
    out += (i ? "," : "") + runs_on[i];
  return out;
}

std::string Automation::EffectiveLocalCI() const {
  std::string p = strings::TrimLower(local_ci);
  if (p == "off" || p == "trusted") return p;
  return "review";
}

Automation CopyAutomation(const Automation& a) {
  Automation c = a;
  auto copy_action = [](Action& act) {
    if (act.bash) {
      // The plain copy above still shares this pointer with the source. The action must be
      // replaced before its build, or the new build would be stored in the source's action.
      act.bash = std::make_shared<BashAction>(*act.bash);
      if (act.bash->build)
        act.bash->build = std::make_shared<checks::Build>(*act.bash->build);
    }
  };
  copy_action(c.action);
  for (StepSpec& s : c.action.steps) copy_action(s.action);
  return c;
}

Result<HTTPAction> ParseHTTP(std::string_view url, const Env& headers,
                             std::string_view sign, bool wait_for_callback,
                             const std::vector<std::string>& secrets) {
  HTTPAction h;
  h.url = strings::Trim(url);
  if (h.url.empty()) return Fail("http.url is required");
  // Events carry repository data and signatures; they go over TLS only, as the
  // message has always said. An expression is checked once it is expanded.
  if (!h.url.starts_with("https://") && !h.url.starts_with("${{"))
    return Fail("http.url must start with https://");
  VN_CHECK_OK(CheckSecretRefs("http.url", h.url, secrets));
  for (const auto& [name, value] : headers) {
    // A colon, space or line break would change where the header name ends, so the name is refused
    // as written and not trimmed into shape.
    if (strings::Trim(name).empty() ||
        vornwellcfg::ContainsAny(name, " :\r\n")) {
      return Fail(fmt::format("invalid header name {}", Quote(name)));
    }
    if (vornwellcfg::ContainsAny(value, "\r\n"))
      return Fail(fmt::format("header {} has a line break", name));
    VN_CHECK_OK(CheckSecretRefs("header " + name, value, secrets));
  }
  h.headers = headers;
  h.sign = strings::Trim(sign);
  // Here sign is the bare name of a secret, not an expression, so it is looked up directly. A
  // blank one is accepted.
  if (!h.sign.empty() && !Has(secrets, h.sign)) {
    return Fail(
        fmt::format("http.sign uses secret {}: list it in secrets", h.sign));
  }
  h.wait_for_callback = wait_for_callback;
  return h;
}

Result<std::string> CleanScriptPath(std::string_view path) {
  std::string p = strings::Trim(path);
  std::string q = Quote(p);
  // The length 3 is given because the set ends in a NUL, which a plain literal would cut off.
  if (p.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return Fail(fmt::format("worker contains invalid path {}", q));
  if (p.starts_with("/"))
    return Fail(fmt::format("worker {} must be a relative path", q));
  std::string_view rest = p;
  if (rest.starts_with("./")) rest.remove_prefix(2);
  // The folder test must follow the cleaning: a/../x.js becomes x.js and passes, while
  // a/../../x.js becomes ../x.js and is refused.
  std::string c = paths::Clean(rest);
  if (c == "." || c == ".." || c.starts_with("../"))
    return Fail(fmt::format("worker {} must stay inside its folder", q));
  std::string_view last = c;
  if (size_t s = last.rfind('/'); s != std::string_view::npos)
    last.remove_prefix(s + 1);
  // Only the last path segment is searched, so a dot in a folder name, as in lib.js/run, does not
  // count as an extension.
  size_t dot = last.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : last.substr(dot);
  if (ext != ".js" && ext != ".mjs")
    return Fail(fmt::format("worker {} must be a .js or .mjs module", q));
  return c;
}

Result<Duration> ParseDuration(std::string_view text) {
  std::string t = strings::Trim(text);
  auto invalid = [&] {
    return Fail(fmt::format("invalid duration {}", Quote(t)));
  };
  if (t.ends_with("d")) {
    std::string_view n = std::string_view(t).substr(0, t.size() - 1);
    bool neg = false;
    if (!n.empty() && (n[0] == '-' || n[0] == '+')) {
      neg = n[0] == '-';
      n.remove_prefix(1);
    }
    if (n.empty()) return invalid();
    int64_t days = 0;
    for (char c : n) {
      if (c < '0' || c > '9') return invalid();
      // Day counts beyond what 64-bit nanoseconds hold are refused, not
      // wrapped.
      if (days > 106751) return invalid();
      days = days * 10 + (c - '0');
    }
    // The test in the loop runs before a digit is added, so the last digit needs this one: 106752
    // gets through the loop and stops here. 106751 days are 9,223,286,400,000,000,000 nanoseconds,
    // which fits; one day more does not.
    if (days > 106751) return invalid();
    auto d =
        std::chrono::duration_cast<Duration>(std::chrono::hours(24) * days);
    // Negative values pass, so "-2d" gives minus 48 hours and a caller that needs a positive
    // duration must check for it.
    return neg ? -d : d;
  }
  auto d = encoding::ParseDuration(t);
  if (!d) return invalid();
  return *d;
}

bool ValidNetworkHostPattern(std::string_view text) {
  if (text.empty() || vornwellcfg::ContainsAny(text, "[]")) return false;
  std::string host(text);
  if (host.starts_with("*.")) host = host.substr(2);
  if (platform::IsIpAddress(host)) return false;
  // The whole text is matched, wildcard included, whereas the tests around it use the host without
  // its "*." prefix. Nothing is trimmed or lowered here, so the caller has to do that first.
  if (!RE2::FullMatch(text, HostRE())) return false;
  for (std::string_view bad : {"localhost", "internal", "local"}) {
    // The added dot keeps the match on whole labels: db.local is refused, db.notlocal is not.
    if (host == bad || host.ends_with("." + std::string(bad))) return false;
  }
  return true;
}

std::string NetworkHostMessage(std::string_view host) {
  return fmt::format(
      "network host {} must be a public host name such as api.example.com or "
      "*.example.com",
      Quote(host));
}

}  // namespace vn::automations
