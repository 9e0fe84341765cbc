/*
 * Finds the server address in the environment and decides how an address is dialled. Parsing
 * strips the scheme, then lets VN_TLS and the insecure switch adjust the choice the scheme made,
 * and falls back on the port and host only when nothing explicit was said. The reason is updated
 * along with the choice, so the two must be changed together.
 */
#include "cli/clibase/dial_target.h"

#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "platform/net.h"

namespace vn::clibase {

namespace {

std::string Lowered(const EnvReader& getenv, std::string_view name) {
  return encoding::ToLowerASCII(encoding::TrimSpace(getenv(name)));
}

// Removes either kind of bracket from both ends, so "[::1]" becomes "::1".
std::string_view StripBrackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::string DefaultServerAddr(const EnvReader& getenv) {
  for (std::string_view k : kServerAddrVars) {
    std::string v = getenv(k);
    // A value of only spaces counts as set here and is returned, whereas ServerAddrOverride skips
    // it and goes on to the next variable.
    if (!v.empty()) return v;
  }
  return std::string(kBuiltinServerAddr);
}

std::string ServerAddrOverride(const EnvReader& getenv) {
  for (std::string_view k : kServerAddrVars) {
    std::string v = getenv(k);
    std::string_view t = encoding::TrimSpace(v);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

bool InsecureTransportRequested(bool flag, const EnvReader& getenv) {
  if (flag) return true;
  std::string v = Lowered(getenv, "VN_INSECURE");
  return v == "1" || v == "true";
}

std::string DialHostOf(std::string_view addr) {
  std::string_view t = encoding::TrimSpace(addr);
  // "[::1]:50051" is split into host and port, while a bare "[::1]" does not split and is used
  // whole.
  if (auto hp = platform::SplitHostPort(t)) {
    return std::string(StripBrackets(hp->host));
  }
  return std::string(StripBrackets(t));
}

DialTarget ParseDialTarget(std::string_view addr, bool insecure_requested,
                           const EnvReader& getenv) {
  using R = TransportReason;
  std::string_view s = encoding::TrimSpace(addr);
  bool tls_chosen = false;
  bool plain_chosen = false;
  R reason = R::kEmpty;
  for (std::string_view p : {"grpcs://", "https://"}) {
    if (!tls_chosen && s.starts_with(p)) {
      s.remove_prefix(p.size());
      tls_chosen = true;
      reason = R::kTLSScheme;
    }
  }
  for (std::string_view p : {"grpc://", "http://"}) {
    if (!tls_chosen && !plain_chosen && s.starts_with(p)) {
      s.remove_prefix(p.size());
      plain_chosen = true;
      reason = R::kPlaintextScheme;
    }
  }
  if (s.ends_with("/")) s.remove_suffix(1);

  std::string tls_env = Lowered(getenv, "VN_TLS");
  if (tls_env == "1" || tls_env == "true") {
    tls_chosen = true;
    plain_chosen = false;
    reason = R::kTLSEnv;
  } else if (tls_env == "0" || tls_env == "false") {
    plain_chosen = true;
    tls_chosen = false;
    reason = R::kPlaintextEnv;
  }
  if (!tls_chosen && InsecureTransportRequested(insecure_requested, getenv)) {
    // A plaintext choice made earlier keeps its own reason; the switch is named only when it
    // decided the matter.
    if (!plain_chosen) reason = R::kInsecure;
    plain_chosen = true;
  }

  DialTarget out;
  out.target = std::string(s);
  out.host = DialHostOf(out.target);
  auto hp = platform::SplitHostPort(out.target);
  if (hp) out.port = hp->port;
  out.loopback = platform::IsLoopbackHost(out.host);
  out.plaintext_chosen = plain_chosen;
  // Explicit choices come before the guesses, so "h:443" with the insecure switch is plaintext.
  if (tls_chosen) {
    out.use_tls = true;
  } else if (plain_chosen) {
    // The port is tested before the host, so "localhost:443" gets TLS while "localhost:50051" does
    // not.
    out.use_tls = false;
  } else if (hp && hp->port == "443") {
    out.use_tls = true;
    reason = R::kPort443;
  } else if (out.target.empty()) {
    out.use_tls = false;
    reason = R::kEmpty;
  } else {
    // Plaintext picked here for a loopback host leaves plaintext_chosen false, since nobody asked
    // for it.
    out.use_tls = !out.loopback;
    reason = out.loopback ? R::kLoopbackHost : R::kRemoteHost;
  }
  out.reason = reason;
  return out;
}

}  // namespace vn::clibase
