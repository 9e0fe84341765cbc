// Every gRPC connection of the program is made here: TLS policy, per-call
// bearer-token credentials, the user agent, message limits, flow-control
// windows and the interceptor chains. The token is never bound to a
// connection; it travels in the context of each call.
#ifndef VN_CLI_DIAL_H_
#define VN_CLI_DIAL_H_

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/address.h"
#include "cli/clibase/dial_target.h"
#include "cli/internal/workspace/metadata.h"
#include "core/base/context.h"
#include "rpc/channel.h"
#include "rpc/deadline.h"

namespace vn::cli {

// Replaces the network dial (tests and embedding hosts).
using DialFunc = std::function<Result<std::shared_ptr<rpc::Channel>>(
    const Context&, std::string_view addr)>;

// The context with the token that calls made in it carry.
Context WithBearerToken(const Context& ctx, std::string token);
// The context with the configuration's token (empty when it has none).
Context AuthContext(const Context& ctx, const workspace::UserConfig& cfg);
// The token a call context carries, empty when none.
std::string BearerTokenFrom(const Context& ctx);

// Adds "authorization: Bearer <token>" from the call's context.
class BearerTokenCreds : public rpc::PerCallCredentials {
 public:
  explicit BearerTokenCreds(bool require_tls) : require_tls_(require_tls) {}
  Result<rpc::Metadata> GetRequestMetadata(const Context& ctx,
                                           std::string_view method) override;
  bool RequireTransportSecurity() const override { return require_tls_; }

 private:
  bool require_tls_;
};

// "vornwell-<kind>/<version> (linux/amd64)".
std::string CliUserAgent(std::string_view kind);

// The deadlines of calls by kind, scaled by VN_CALL_TIMEOUT_SCALE when it
// holds a number above zero.
rpc::CallDeadlines CallDeadlinesFromEnv(const EnvFunc& getenv);

// The options every dial shares, for one parsed address: TLS choice and
// trusted roots (the certificate variables of getenv), credentials, user
// agent, limits, windows, keepalive pings (which drop a connection whose peer
// stops answering while a stream waits on it) and the given chains behind the
// deadline of each call's kind and the idle time of each stream.
rpc::DialOptions DialOptionsWithInterceptors(
    const clibase::DialTarget& target, const EnvFunc& getenv,
    std::string_view kind, std::vector<rpc::UnaryInterceptor> unary,
    std::vector<rpc::StreamInterceptor> stream);

// Changes applied to the standard options after they are built.
using DialOptionEdit = std::function<void(rpc::DialOptions&)>;
DialOptionEdit WithUserAgentKind(std::string_view kind);

// What a dial that waits for its server tells the user on err: on a
// terminal, once the wait has lasted a second, what it waits for and for how
// long; with --verbose, each attempt that failed. The runner puts it in the
// run's context; without it a dial waits in silence.
struct DialWaitReport {
  std::ostream* err = nullptr;
  bool terminal = false;
  bool verbose = false;
};
Context WithDialWaitReport(const Context& ctx, DialWaitReport report);

// A connection that is ready, made within 10 s of the caller's context, with
// retry, deprecation notice and trace on unary calls and trace on streams;
// the wait is reported as the context's DialWaitReport says.
Result<std::shared_ptr<rpc::Channel>> DialWithOptions(
    const Context& ctx, const clibase::DialTarget& target,
    const EnvFunc& getenv, const std::vector<DialOptionEdit>& extra = {});
// A connection made at its first call (no wait, no time-out).
Result<std::shared_ptr<rpc::Channel>> DialLazy(
    const clibase::DialTarget& target, const EnvFunc& getenv);

// The one-line warning printed when a bearer token would travel in clear
// (DialTarget::TokenTravelsInClear), followed by the host.
inline constexpr std::string_view kPlaintextTokenWarning =
    "warning: sending the sign-in token over a plaintext connection to ";
// The run's dial seam (cli/invocation.h) prints it once per run however many
// connections the command opens: the run's context carries the flag, and
// FirstPlaintextTokenWarning is true only the first time (always true without
// the flag).
Context WithPlaintextTokenWarningOnce(const Context& ctx);
bool FirstPlaintextTokenWarning(const Context& ctx);

}  // namespace vn::cli

#endif  // VN_CLI_DIAL_H_
