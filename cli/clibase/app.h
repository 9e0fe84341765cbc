// The contract between a command and the runner. A command package never sees
// the runner: its constructors receive an App (streams, directories,
// environment, configuration files, dialing, sessions, structured output) and
// the global Options, and it opens a Session, one authenticated connection with
// a client for each service and the rules that resolve accounts, slices and
// changesets. The runner implements both.
#ifndef VN_CLI_CLIBASE_APP_H_
#define VN_CLI_CLIBASE_APP_H_

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/dial_target.h"
#include "cli/clibase/options.h"
#include "cli/clibase/output.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/encoding/json.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/common.pb.h"
#include "rpc/channel.h"

namespace vornwell::core::v1 {
class AuthServiceClient;
class AutomationServiceClient;
class BlobServiceClient;
class ChangesetServiceClient;
class ChangesetStackServiceClient;
class CheckServiceClient;
class CodeIntelServiceClient;
class IssueServiceClient;
class RepositoryServiceClient;
class RunnerServiceClient;
class SecretServiceClient;
class SliceServiceClient;
}  // namespace vornwell::core::v1

namespace vn::workspace {
struct UserConfig;  // the user configuration file's record
struct Config;      // a workspace's .vn/slice.json
class Store;        // the run's local state (cli/internal/workspace/store.h)
}  // namespace vn::workspace

namespace vn::clibase {

namespace v1 = ::vornwell::core::v1;

class Session;

// A function run inside a session; the session is valid only while it runs.
using SessionFunc = std::function<vn::Status(Session&)>;

class App {
 public:
  virtual ~App() = default;

  // False for --no-color, a non-empty NO_COLOR or TERM=dumb; otherwise whether
  // standard output is a terminal.
  virtual bool ColorEnabled(const Options& opts) = 0;
  // The invocation's working directory, after every -C option.
  virtual std::string Cwd() = 0;
  // A connection to addr with the runner's TLS policy, credentials and
  // interceptors; the caller closes it.
  virtual vn::Result<std::shared_ptr<vn::rpc::Channel>> DialServer(
      const vn::Context& ctx, std::string_view addr) = 0;
  // A variable as the runner sees it (overrides included); empty when unset.
  virtual std::string Getenv(std::string_view name) = 0;
  // The whole environment of the run as NAME=value, for child processes.
  virtual std::vector<std::string> Environ() = 0;
  // Getenv as a reader for helpers that take one; valid while the App is.
  EnvReader EnvLookup() {
    return [this](std::string_view k) { return Getenv(k); };
  }
  virtual std::string HomeDir() = 0;
  // The stored user configuration, also without a token; missing: empty record.
  virtual vn::Result<vn::workspace::UserConfig> ReadPartialUserConfig() = 0;
  // The signed-in user's configuration; fails with "not_logged_in" or
  // "invalid_user_config".
  virtual vn::Result<vn::workspace::UserConfig> ReadUserConfig() = 0;
  // The .vn/slice.json of the workspace holding the working directory; fails
  // with "not_in_workspace" outside one.
  virtual vn::Result<vn::workspace::Config> ReadWorkspaceConfig() = 0;
  // A history command's path argument as an account-rooted path.
  virtual vn::Result<std::string> ResolveCommitLogPath(
      std::string_view path) = 0;
  // Diagnostics, progress and notices.
  virtual std::ostream& Stderr() = 0;
  virtual std::istream& Stdin() = 0;
  // Results.
  virtual std::ostream& Stdout() = 0;
  virtual std::string UserConfigPath() = 0;
  virtual std::string Version() = 0;
  // Opens a session, calls fn once, closes the connection when fn returns, and
  // gives fn's failure (or the failure to open).
  virtual vn::Status WithSession(const vn::Context& ctx,
                                 const SessionFunc& fn) = 0;
  // The value as structured output on Stdout (WriteJSONOutput of output.h).
  virtual vn::Status WriteJSONOutput(const Options& opts,
                                     const vn::encoding::Json& value) = 0;
  // Replaces the user configuration file atomically.
  virtual vn::Status WriteUserConfig(const vn::workspace::UserConfig& cfg) = 0;

  // ---- The run's policies; each has one implementation ----

  // The run's local state: the user configuration (and the VN_TOKEN
  // credential), the workspace's records, snapshots and conflicts.
  virtual const vn::workspace::Store& Workspace() = 0;
  // Plaintext connections were allowed for the run (--insecure).
  virtual bool Insecure() = 0;
  // ctx carrying cfg's token, which every call made under it on a connection
  // of DialServer sends as its bearer credential.
  virtual vn::Context AuthContext(const vn::Context& ctx,
                                  const vn::workspace::UserConfig& cfg) = 0;
  // WithSession for the given configuration instead of the signed-in one.
  virtual vn::Status WithConfigSession(const vn::Context& ctx,
                                       const vn::workspace::UserConfig& cfg,
                                       const SessionFunc& fn) = 0;
  // The first non-empty server variable as it stands, else the built-in
  // endpoint.
  std::string DefaultServerAddr();
  // The web base address of the run's environment (DefaultWebURL of
  // weburl.h).
  std::string DefaultWebURL();
  // addr parsed into the target a session would dial.
  DialTarget ParseDialTarget(std::string_view addr, bool insecure_requested);
  // What to do when the server refuses the saved token.
  std::string AuthRecoveryHint();
  // Opens the address in the user's browser (OpenBrowserURL of browser.h).
  vn::Status OpenBrowserURL(std::string_view url);
};

class Session {
 public:
  virtual ~Session() = default;

  // The configured active account while the server still lists it; else empty.
  virtual vn::Result<std::string> ActiveAccount() = 0;
  // Service clients are made on first use and kept for the session.
  virtual v1::AuthServiceClient& Auth() = 0;
  // ctx carrying the session's bearer token.
  virtual vn::Context AuthCtx(const vn::Context& ctx) = 0;
  virtual v1::AutomationServiceClient& Automation() = 0;
  virtual v1::BlobServiceClient& Blob() = 0;
  virtual v1::ChangesetServiceClient& Changeset() = 0;
  virtual v1::ChangesetStackServiceClient& ChangesetStack() = 0;
  virtual v1::CheckServiceClient& Check() = 0;
  virtual v1::CodeIntelServiceClient& CodeIntel() = 0;
  // The user configuration the session was opened with.
  virtual const vn::workspace::UserConfig& Config() = 0;
  // The session's connection; not to be closed by the command.
  virtual std::shared_ptr<vn::rpc::Channel> Conn() = 0;
  // The context every call of the session uses.
  virtual const vn::Context& Ctx() = 0;
  // The account a command works in when none is given.
  virtual vn::Result<std::string> DefaultAccount() = 0;
  virtual vn::Result<v1::Changeset> GetChangeset(
      std::string_view changeset_id) = 0;
  virtual v1::IssueServiceClient& Issue() = 0;
  // The user's personal account; "no_account" when there is none yet.
  virtual vn::Result<std::string> PersonalAccountSlug() = 0;
  virtual v1::RepositoryServiceClient& Repository() = 0;
  // A non-blank account normalised as a slug; a blank one gives DefaultAccount.
  virtual vn::Result<std::string> ResolveAccount(std::string_view account) = 0;
  // A non-blank reference resolved without the workspace; a blank one gives the
  // current workspace's slice, or none.
  virtual vn::Result<std::optional<v1::SliceRef>> ResolveOptionalSliceRef(
      std::string_view ref) = 0;
  // "account:slice" or "account/slice", a bare slice name in DefaultAccount,
  // or, when blank and allowed, the workspace's slice.
  virtual vn::Result<v1::SliceRef> ResolveSliceRef(std::string_view ref,
                                                   bool allow_workspace) = 0;
  virtual v1::RunnerServiceClient& Runner() = 0;
  virtual v1::SecretServiceClient& Secret() = 0;
  virtual v1::SliceServiceClient& Slice() = 0;
};

// The App's structured output of any record that converts to JSON.
template <typename T>
vn::Status WriteJSONOutput(App& app, const Options& opts, const T& value) {
  VN_TRY(json, ToJSON(value));
  return app.WriteJSONOutput(opts, json);
}

// WithSession, resolving the slice reference first; fn gets the resolved slice.
vn::Status WithSliceSession(
    App& app, const vn::Context& ctx, std::string_view ref,
    bool allow_workspace,
    const std::function<vn::Status(Session&, const v1::SliceRef&)>& fn);

// The JSON form of a failure, written on standard error when structured output
// was asked for: {"error": {"code", "message", "hint"?, "remediation_command"?,
// "remediation_url"?, "retriable"}}.
struct ErrorBody {
  std::string code;
  std::string message;
  std::string hint;
  std::string remediation_command;
  std::string remediation_url;
  bool retriable = false;
};
struct ErrorResponse {
  ErrorBody error;
};
void to_json(vn::encoding::Json& j, const ErrorBody& b);
void to_json(vn::encoding::Json& j, const ErrorResponse& r);

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_APP_H_
