// What the files of the auth package share: the Deps accessors (the field,
// else the App), argument checks, the saved-credential write, and the
// constructors and steps that one file offers another.
#ifndef VN_CLI_INTERNAL_CMD_AUTH_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_AUTH_INTERNAL_H_

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/args.h"
#include "cli/clibase/browser.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/auth/auth.h"
#include "core/encoding/json.h"
#include "rpc/channel.h"
#include "rpc/status.h"

namespace vn::cmd::auth {

using Json = encoding::Json;
using AppPtr = std::shared_ptr<clibase::App>;
using CommandPtr = std::unique_ptr<command::Command>;

// Every API key the service issues begins with this.
inline constexpr std::string_view kAPIKeyPrefix = "vnk_";
// Every agent invite token begins with this.
inline constexpr std::string_view kInvitePrefix = "vnj_";
inline constexpr std::string_view kPublicGitHubHost = "github.com";

// ---- Deps accessors ----
std::string DefaultServerAddrOf(clibase::App& app, const Deps& deps);
// Each gives the Deps field's answer when it is set, else the App's.
Result<EnvCredential> ReadEnvUserConfigOf(clibase::App& app, const Deps& deps);
Context AuthContextOf(clibase::App& app, const Deps& deps, const Context& ctx,
                      const UserConfig& cfg);
Status WithConfigSessionOf(clibase::App& app, const Deps& deps,
                           const Context& ctx, const UserConfig& cfg,
                           const clibase::SessionFunc& fn);
Status OpenBrowserURLOf(clibase::App& app, const Deps& deps,
                        std::string_view url);
std::string AuthRecoveryHintOf(clibase::App& app, const Deps& deps);

using clibase::ValidateBrowserURL;

// ---- Commands ----
// Sets the command's argument check from one of clibase's.
using clibase::SetArgs;

// What every command of the family closes over.
using Builder = clibase::CommandBuilder<Deps>;
CommandPtr NewLoginCommand(const Builder& b);
std::vector<CommandPtr> StatusCommands(const Builder& b);
CommandPtr GitHubCommand(const Builder& b);
CommandPtr RegisterAgentCommand(const Builder& b);
CommandPtr WebLoginCommand(const Builder& b);
std::vector<CommandPtr> ServiceKeyCommands(const Builder& b);
std::vector<CommandPtr> InviteCommands(const Builder& b);
std::vector<CommandPtr> KeysCommands(const Builder& b);

// ---- Shared steps ----

// The aliases of the saved configuration, which a new credential keeps. A
// missing file has none; a file that exists but cannot be read or decoded is
// a failure, so that it is never replaced wholesale.
Result<std::map<std::string, std::string>> SavedAliases(clibase::App& app);
// Replaces the saved credential with server, token and subject, keeping only
// the old file's aliases.
Status SaveCredential(clibase::App& app, std::string server, std::string token,
                      std::string subject_id);

using ConnCloser = rpc::ChannelCloser;

// The gRPC status code along the failure's chain, if any.
std::optional<rpc::Code> GRPCCode(const Error& err);
// The server's status message, or the failure's text.
std::string StatusMessage(const Error& err);
// A user error with code, message and hint.
std::unexpected<Error> UserFail(std::string code, std::string message,
                                std::string hint = "");

// Key lifetimes: "" is 0 (no expiry), "7d" days, else a unit duration of at
// least 1 s; whole seconds.
Result<int64_t> ParseAPIKeyDuration(std::string_view text);
// The UTC date of an RFC 3339 time, or the text unchanged.
std::string APIKeyDay(std::string_view text);
// NotFound of the key calls becomes "agent_not_found".
Error AuthKeysError(const Error& err);

// The join step shared by `auth join` and `onboard`.
struct JoinAgentInviteOutput {
  std::string server_addr, agent_subject_id, account, slice, role;
  static const clibase::FieldTable<JoinAgentInviteOutput>& JSONFields();
};
Result<JoinAgentInviteOutput> JoinAgentInvite(
    clibase::App& app, const Context& ctx, const Deps& deps,
    std::string_view server, std::string_view token, std::string_view username,
    std::string_view display_name);

// The registration shared by `auth register-agent` and `onboard`.
struct RegisterInput {
  std::string server, web_url, username, email, display_name, request_slice,
      request_role;
};
struct RegisterAgentOutput {
  std::string server_addr, subject_id, account, owner_email, claim_url,
      claim_instructions, requested_slice, requested_role;
  bool resumed = false;
  static const clibase::FieldTable<RegisterAgentOutput>& JSONFields();
};
Result<RegisterAgentOutput> RegisterAgent(clibase::App& app, const Context& ctx,
                                          const Deps& deps,
                                          const clibase::Options& opts,
                                          const RegisterInput& in);
// How long register-agent waits between attempts; tests shorten it.
extern std::chrono::milliseconds g_register_retry_wait;

struct SimpleSliceRef {
  std::string account, slice;
};
std::optional<SimpleSliceRef> ParseSimpleSliceRef(std::string_view text);
std::string AgentClaimInstructions(std::string_view email,
                                   std::string_view claim_url,
                                   std::string_view subject_id,
                                   std::string_view requested_slice,
                                   std::string_view requested_role);

// A user name for an agent made from the host name and six random digits.
Result<std::string> GenerateAgentUsername(std::string_view hostname);

}  // namespace vn::cmd::auth

#endif  // VN_CLI_INTERNAL_CMD_AUTH_INTERNAL_H_
