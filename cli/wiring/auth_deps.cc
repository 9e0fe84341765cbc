/*
 * Fills the sign-in commands' Deps with functions over one run. Most forward straight to the App,
 * while InstallSkill and InitWorkspace call into the skill and workspace commands. The functions
 * hold copies of the app pointer or of the whole environment, so they do not depend on the
 * reference passed to AuthDeps.
 */
#include "cli/wiring/auth_deps.h"

#include "cli/internal/cmd/skill/skill.h"
#include "cli/internal/cmd/workspace/workspace.h"
#include "cli/wiring/workspace_deps.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"

namespace vn::cli {

cmd::auth::Deps AuthDeps(const CommandEnv& env) {
  std::shared_ptr<clibase::App> app = env.app;
  cmd::auth::Deps d;
  d.DefaultServerAddr = [app] { return app->DefaultServerAddr(); };
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  d.WithConfigSession = [app](const Context& ctx,
                              const workspace::UserConfig& cfg,
                              const clibase::SessionFunc& fn) {
    return app->WithConfigSession(ctx, cfg, fn);
  };
  d.ReadEnvUserConfig = [app]() -> Result<cmd::auth::EnvCredential> {
    // This env is the configuration just read, not the CommandEnv outside, which the function does
    // not capture.
    VN_TRY(env, app->Workspace().ReadEnvUserConfig());
    return cmd::auth::EnvCredential{env.config, env.in_force};
  };
  d.AuthRecoveryHint = [app] { return app->AuthRecoveryHint(); };
  d.OpenBrowserURL = [app](std::string_view url) {
    return app->OpenBrowserURL(url);
  };
  d.InstallSkill =
      [app](const Context& ctx, std::string_view target, bool project,
            std::string_view web_url) -> Result<std::vector<std::string>> {
    // A blank address is the run's default one.
    const std::string base = encoding::TrimSpace(web_url).empty()
                                 ? app->DefaultWebURL()
                                 : std::string(web_url);
    VN_TRY(res, cmd::skill::Install(ctx, app->HomeDir(), app->Cwd(), target,
                                    project, base));
    return std::move(res.installed);
  };
  d.InitWorkspace = [env](const Context& ctx, const std::string& dir,
                          const clibase::Options& opts,
                          std::string_view slice) -> Status {
    // A relative directory is taken from the run's directory, not the process's: with the run in
    // /work, "demo" becomes /work/demo, while /srv/demo stays as it is.
    std::string abs = dir;
    if (!abs.starts_with("/")) abs = platform::Join(env.run->inv().dir, dir);
    // Held in a local because RunInit uses both halves of the pair.
    cmd::workspacecmd::BoundRun bound = WorkspaceDeps(env).WithDir(abs);
    return cmd::workspacecmd::RunInit(*bound.first, ctx, slice, "",
                                      bound.second, opts);
  };
  return d;
}

}  // namespace vn::cli
