// Where the client connects and how, beyond the dial target of
// cli/clibase/dial_target.h: the web address, the insecure marker of a call
// context, and the extra trusted roots that the environment adds for gRPC and
// HTTPS.
#ifndef VN_CLI_ADDRESS_H_
#define VN_CLI_ADDRESS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/clibase/dial_target.h"
#include "core/base/context.h"

namespace vn::cli {

// A process environment variable, empty when unset. Only the invocation reads
// it, for the names its overrides lack; a run reads its own environment.
std::string ProcessEnv(std::string_view name);
// Reads one environment variable.
using EnvFunc = clibase::EnvReader;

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

// Takes the run's certificate variables and installs the roots they name as
// the extra HTTPS roots (platform::HTTPSExtraRoots) that every HTTPS client of
// the run trusts.
void ConfigureDefaultHTTPTransportTLS(const EnvFunc& getenv);

}  // namespace vn::cli

#endif  // VN_CLI_ADDRESS_H_
