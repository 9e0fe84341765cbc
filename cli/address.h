// Where the client connects and how: the default server and web addresses,
// the rule that turns a typed or saved address into a dial target with a
// choice between TLS and plaintext, the loopback test, and the extra trusted
// roots that the environment adds for gRPC and HTTPS.
#ifndef VN_CLI_ADDRESS_H_
#define VN_CLI_ADDRESS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/context.h"

namespace vn::cli {

// Deployment values of this build.
inline constexpr std::string_view kBuiltinServerAddr = "grpc.vornwell.com:443";

// A process environment variable, empty when unset.
std::string ProcessEnv(std::string_view name);
// Reads one environment variable.
using EnvFunc = std::function<std::string(std::string_view)>;

// VN_SERVER_ADDR, VORNWELL_GRPC_ADDR, VORNWELL_SERVER_ADDR (first non-empty,
// untrimmed), else the built-in endpoint.
std::string DefaultServerAddr();
// VN_WEB_URL, VORNWELL_WEB_URL, else the built-in web address.
std::string DefaultWebURL();

struct DialTargetPolicy {
  std::string target;  // trimmed, without scheme and one trailing "/"
  bool use_tls = false;
  // Plaintext was asked for explicitly (scheme, VN_TLS or the insecure
  // switch): the bearer token may then travel without TLS.
  bool plaintext_chosen = false;
};

DialTargetPolicy ResolveDialTargetPolicy(std::string_view addr,
                                         bool insecure_requested);
// Target and TLS choice for the address with insecure not requested.
std::pair<std::string, bool> ResolveDialTarget(std::string_view addr);
// The host of an address ("[::1]:5" gives "::1"; no port: the whole text).
std::string ExtractDialHost(std::string_view addr);
// "localhost" (any case) and the 127.0.0.0/8 and ::1 addresses; no name is
// resolved.
bool IsLoopbackHost(std::string_view host);
// The address would be dialled with TLS to a host that is not loopback.
bool ServerUsesNonLoopbackTLS(std::string_view addr);
// The flag, else VN_INSECURE trimmed being "1" or "true" (any case).
bool InsecureTransportRequested(bool flag);

// The call-context marker of "--insecure".
Context WithInsecureMarker(const Context& ctx);
bool InsecureFromContext(const Context& ctx);

// Certificates added to the system trust store from SSL_CERT_FILE,
// GRPC_DEFAULT_SSL_ROOTS_FILE_PATH, CURL_CA_BUNDLE and SSL_CERT_DIR.
struct RootPool {
  std::string pem;  // every added certificate, PEM encoded
  int count = 0;
};
// The added certificates, or nothing when none was found.
std::optional<RootPool> LoadRootCertPoolFromEnv(const EnvFunc& getenv);

// Takes the certificate variables of the process environment once per
// process and installs the roots they name as the process's extra HTTPS roots
// (platform::HTTPSExtraRoots); every HTTPS client trusts them.
void ConfigureDefaultHTTPTransportTLS();

}  // namespace vn::cli

#endif  // VN_CLI_ADDRESS_H_
