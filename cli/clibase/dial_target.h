// Where a server address leads: the one parse of an address typed by a user
// or saved in the user configuration into the target that is dialled, its
// host and port, the choice between TLS and plaintext (and what made it), and
// whether the host is this machine. The dial, the session's plaintext-token
// check, the diagnostics and the transport's options all read this value.
// Also the server-address variables and the built-in server address.
#ifndef VN_CLI_CLIBASE_DIAL_TARGET_H_
#define VN_CLI_CLIBASE_DIAL_TARGET_H_

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace vn::clibase {

// Reads one variable of the run's environment; empty when unset.
using EnvReader = std::function<std::string(std::string_view)>;

// The service's production endpoint, a setting of this build.
inline constexpr std::string_view kBuiltinServerAddr = "grpc.vornwell.com:443";
// The variables that name the server, in the order they are consulted.
inline constexpr std::array<std::string_view, 3> kServerAddrVars = {
    "VN_SERVER_ADDR", "VORNWELL_GRPC_ADDR", "VORNWELL_SERVER_ADDR"};

// The first non-empty server variable as it stands (not trimmed), else the
// built-in endpoint.
std::string DefaultServerAddr(const EnvReader& getenv);
// The first server variable that is not blank, trimmed; empty when none is.
std::string ServerAddrOverride(const EnvReader& getenv);

// What decided between TLS and plaintext.
enum class TransportReason {
  kTLSScheme,        // "grpcs://" or "https://"
  kPlaintextScheme,  // "grpc://" or "http://"
  kTLSEnv,           // VN_TLS is 1 or true
  kPlaintextEnv,     // VN_TLS is 0 or false
  kInsecure,         // --insecure or VN_INSECURE
  kPort443,
  kEmpty,  // nothing to dial
  kLoopbackHost,
  kRemoteHost,
};

struct DialTarget {
  std::string target;  // trimmed, without scheme and one trailing "/"
  std::string host;    // of the target, brackets removed; the whole target
                       // when it has no port
  std::string port;    // empty when the target has none
  bool use_tls = false;
  // Plaintext was asked for explicitly (scheme, VN_TLS or the insecure
  // switch): the bearer token may then travel without TLS.
  bool plaintext_chosen = false;
  bool loopback = false;  // the host is "localhost", 127.0.0.0/8 or ::1
  TransportReason reason = TransportReason::kEmpty;

  // A bearer token sent on this connection would travel in clear to another
  // machine.
  bool TokenTravelsInClear() const {
    return !use_tls && !target.empty() && !loopback;
  }
  // The per-call credentials refuse a connection without TLS: true with TLS,
  // and on plaintext unless it was chosen or the host is loopback.
  bool CredentialsRequireTLS() const {
    return use_tls || (!plaintext_chosen && !loopback);
  }
  // TLS to a host that is not this machine (false for an empty address).
  bool NonLoopbackTLS() const {
    return use_tls && !target.empty() && !loopback;
  }
};

// The flag, else VN_INSECURE trimmed being "1" or "true" (any case).
bool InsecureTransportRequested(bool flag, const EnvReader& getenv);

// Parses addr once: scheme prefixes (case-sensitive), one trailing "/",
// VN_TLS over the scheme, the insecure switch over everything but a TLS
// choice, then port 443, an empty target, and the loopback host.
DialTarget ParseDialTarget(std::string_view addr, bool insecure_requested,
                           const EnvReader& getenv);

// The host of an address: trimmed, split at its last colon in the host-port
// syntax, else the whole text; leading and trailing brackets removed.
std::string DialHostOf(std::string_view addr);

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_DIAL_TARGET_H_
