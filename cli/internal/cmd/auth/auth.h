// Sign-in and credentials: the `vn auth` group (browser and session-token
// sign-in, status, token, sign-out, API keys, web sign-in links, GitHub
// identity, agent invites and join, agent self-registration, service keys and
// tokens) and the top-level `vn onboard`. The runner builds both with one Deps
// record; every field may be left empty: the package then asks the App, which
// holds the one implementation of each runner rule, or refuses the step that
// needs another family (skill installation, workspace initialisation).
#ifndef VN_CLI_INTERNAL_CMD_AUTH_AUTH_H_
#define VN_CLI_INTERNAL_CMD_AUTH_AUTH_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/workspace/metadata.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::cmd::auth {

using workspace::UserConfig;

// The credential that VN_TOKEN supplies; present is false when it is unset.
struct EnvCredential {
  UserConfig config;
  bool present = false;
};

struct Deps {
  // The gRPC address used when nothing else names one.
  std::function<std::string()> DefaultServerAddr;
  // A context under which calls on a connection of App::DialServer carry the
  // configuration's token (only `token` is read).
  std::function<Context(const Context&, const UserConfig&)> AuthContext;
  // Opens a session to cfg.server_addr with cfg.token, runs fn once, closes it.
  std::function<Status(const Context&, const UserConfig&,
                       const clibase::SessionFunc&)>
      WithConfigSession;
  std::function<Result<EnvCredential>()> ReadEnvUserConfig;
  std::function<std::string()> AuthRecoveryHint;
  std::function<Status(std::string_view url)> OpenBrowserURL;
  // Installs the agent skill document fetched from web_url; gives the files
  // written.
  std::function<Result<std::vector<std::string>>(
      const Context&, std::string_view target, bool project_scope,
      std::string_view web_url)>
      InstallSkill;
  // Initialises a workspace of the slice in dir, as `vn init` there would.
  std::function<Status(const Context&, const std::string& dir,
                       const clibase::Options&, std::string_view slice)>
      InitWorkspace;
};

// `vn auth` and `vn onboard`. options are the global flags; each command takes
// a copy of them when it runs.
std::unique_ptr<command::Command> NewAuthCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);
std::unique_ptr<command::Command> NewOnboardCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);

// ---- Sign-in status (also shown by `vn context`) ----

struct MembershipOutput {
  std::string account, kind, role;
  static const clibase::FieldTable<MembershipOutput>& JSONFields();
};
struct SharedSliceOutput {
  std::string slice;  // account:slice
  std::string role;
  static const clibase::FieldTable<SharedSliceOutput>& JSONFields();
};
struct InvitationOutput {
  std::string account, role, username;
  static const clibase::FieldTable<InvitationOutput>& JSONFields();
};
struct StatusOutput {
  bool signed_in = false;
  std::string server_addr;
  std::string subject_id;
  std::vector<std::string> accounts;
  std::vector<MembershipOutput> memberships;
  std::vector<SharedSliceOutput> shared_slices;
  std::vector<InvitationOutput> pending_invitations;
  std::string active_account;
  // Why signed_in is false: "not_logged_in", "invalid_config",
  // "invalid_token", "server_unavailable" or "auth_check_failed".
  std::string reason;
  // Which credential was probed: "VN_TOKEN" or "saved" (the user
  // configuration file); empty when there is none.
  std::string credential;

  static const clibase::FieldTable<StatusOutput>& JSONFields();
};

// Probes the credential in force. *out is filled also when a failure is
// returned ("server_unavailable", "auth_check_failed"). Shared slices are left
// to the caller.
Status ProbeAuthStatus(const Context& ctx, clibase::App& app, const Deps& deps,
                       StatusOutput* out);
// "acme (writer), beta — run `vn account invitations`"; empty for none. Only
// the first account counts, as the current user's name.
std::string FormatPendingInvitationsNotice(
    const std::vector<InvitationOutput>& invitations,
    const std::vector<std::string>& accounts);

// ---- Pending agent registration ----

inline constexpr std::string_view kPendingRegistrationFile =
    "pending-agent-registration.json";
// The pending file next to the user configuration at user_config_path.
std::string PendingAgentRegistrationPath(std::string_view user_config_path);
Status SavePendingAgentRegistration(const std::string& path,
                                    std::string_view server_addr,
                                    std::string_view username,
                                    std::string_view owner_email,
                                    std::string_view token,
                                    std::string_view created_at);

}  // namespace vn::cmd::auth

#endif  // VN_CLI_INTERNAL_CMD_AUTH_AUTH_H_
