/*
 * Gives vn upgrade the build's release key and a closure that refreshes the skill files under the
 * run's home.
 */
#include "cli/wiring/upgrade_deps.h"

#include "cli/buildinfo.h"
#include "cli/internal/cmd/skill/skill.h"

namespace vn::cli {

namespace {

// How long `vn upgrade` waits for the skill document.
constexpr auto kUpgradeSkillLimit = std::chrono::seconds(10);

}  // namespace

cmd::upgrade::Deps UpgradeDeps(const CommandEnv& env) {
  cmd::upgrade::Deps d;
  d.ReleasePublicKey = std::string(BuildReleasePublicKey());
  std::string home = env.run->inv().home;
  std::shared_ptr<clibase::App> app = env.app;
  // Files the refresh kept are reported on stderr one by one; only the rewritten ones are
  // returned. The wait is bounded by the limit above.
  d.RefreshSkills = [home, app](const Context& ctx) {
    cmd::skill::RefreshResult r = cmd::skill::RefreshAndRecord(
        home, ctx, app->DefaultWebURL(), kUpgradeSkillLimit);
    for (const std::string& p : r.kept) {
      app->Stderr() << cmd::skill::KeptNotice(p) << "\n";
    }
    return r.rewritten;
  };
  return d;
}

}  // namespace vn::cli
