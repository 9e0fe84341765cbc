// The `auth` group, the Deps accessors and the pieces every command of the
// package shares.
#include "cli/internal/cmd/auth/auth.h"

#include <algorithm>

#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/auth/internal.h"
#include "cli/internal/workspace/store.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"

namespace vn::cmd::auth {

std::unexpected<Error> UserFail(std::string code, std::string message,
                                std::string hint) {
  return Fail(
      clibase::UserError(std::move(code), std::move(message), std::move(hint)));
}

std::optional<rpc::Code> GRPCCode(const Error& err) {
  return clibase::ChainGRPCStatus(err);
}

std::string StatusMessage(const Error& err) { return rpc::MessageOf(err); }

// ---- Deps accessors ----

std::string DefaultServerAddrOf(clibase::App& app, const Deps& deps) {
  if (deps.DefaultServerAddr) return deps.DefaultServerAddr();
  return app.DefaultServerAddr();
}

Result<EnvCredential> ReadEnvUserConfigOf(clibase::App& app, const Deps& deps) {
  if (deps.ReadEnvUserConfig) return deps.ReadEnvUserConfig();
  VN_TRY(env, app.Workspace().ReadEnvUserConfig());
  return EnvCredential{std::move(env.config), env.in_force};
}

Context AuthContextOf(clibase::App& app, const Deps& deps, const Context& ctx,
                      const UserConfig& cfg) {
  if (deps.AuthContext) return deps.AuthContext(ctx, cfg);
  return app.AuthContext(ctx, cfg);
}

Status WithConfigSessionOf(clibase::App& app, const Deps& deps,
                           const Context& ctx, const UserConfig& cfg,
                           const clibase::SessionFunc& fn) {
  if (deps.WithConfigSession) return deps.WithConfigSession(ctx, cfg, fn);
  return app.WithConfigSession(ctx, cfg, fn);
}

Status OpenBrowserURLOf(clibase::App& app, const Deps& deps,
                        std::string_view url) {
  if (deps.OpenBrowserURL) return deps.OpenBrowserURL(url);
  return app.OpenBrowserURL(url);
}

std::string AuthRecoveryHintOf(clibase::App& app, const Deps& deps) {
  if (deps.AuthRecoveryHint) return deps.AuthRecoveryHint();
  return app.AuthRecoveryHint();
}

// ---- Saved credential ----

Result<std::map<std::string, std::string>> SavedAliases(clibase::App& app) {
  VN_TRY(saved, app.ReadPartialUserConfig());
  return saved.aliases;
}

Status SaveCredential(clibase::App& app, std::string server, std::string token,
                      std::string subject_id) {
  VN_TRY(aliases, SavedAliases(app));
  UserConfig cfg;
  cfg.server_addr = std::move(server);
  cfg.token = std::move(token);
  cfg.subject_id = std::move(subject_id);
  cfg.aliases = std::move(aliases);
  return app.WriteUserConfig(cfg);
}

// ---- The group ----

std::unique_ptr<command::Command> NewAuthCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps) {
  const Builder b(std::move(app), options, std::move(deps));
  auto group = b.New("auth", "Authenticate with a Vornwell server");
  clibase::MarkSchemaGroup(&group->Annotations);
  group->Run = [](command::Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("auth", [&cmd] { (void)cmd.Help(); });
  };
  auto add = [&](CommandPtr c) { group->AddCommand(std::move(c)); };
  auto add_all = [&](std::vector<CommandPtr> cs) {
    for (auto& c : cs) add(std::move(c));
  };
  add(NewLoginCommand(b));
  add_all(StatusCommands(b));
  add(GitHubCommand(b));
  add(RegisterAgentCommand(b));
  add(WebLoginCommand(b));
  add_all(ServiceKeyCommands(b));
  add_all(InviteCommands(b));
  add_all(KeysCommands(b));
  return group;
}

}  // namespace vn::cmd::auth
