/*
 * Supplies vn version with the build stamps, the latest known release and the upgrade hint.
 */
#include "cli/wiring/version_deps.h"

#include "cli/buildinfo.h"
#include "cli/internal/cmd/upgrade/upgrade.h"
#include "cli/update_check.h"

namespace vn::cli {

cmd::version::Deps VersionDeps(const CommandEnv& env) {
  cmd::version::Deps d;
  d.Info = [] {
    return cmd::version::VersionInfo(BuildVersion(), BuildCommit(),
                                     BuildTime());
  };
  // The invocation is captured when the record is built, so this closure does not hold the run
  // itself.
  d.LatestKnownRelease = [inv = env.run->invocation()](const Context& ctx) {
    return latestKnownRelease(*inv, ctx);
  };
  d.UpgradeHint = cmd::upgrade::UpgradeHint;
  return d;
}

}  // namespace vn::cli
