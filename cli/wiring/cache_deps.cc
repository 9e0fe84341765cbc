/*
 * Supplies cache status and prune as functions that hold the run, so it outlives CacheDeps, and
 * that pass their arguments on unchanged.
 */
#include "cli/wiring/cache_deps.h"

#include "cli/wiring/run_cache.h"

namespace vn::cli {

cmd::cachecmd::Deps CacheDeps(const CommandEnv& env) {
  RunPtr run = env.run;
  cmd::cachecmd::Deps d;
  d.RunCacheStatus = [run](const clibase::Options& opts) {
    return RunCacheStatus(run, opts);
  };
  d.RunCachePrune = [run](const clibase::Options& opts, std::string_view max,
                          bool dry_run) {
    return RunCachePrune(run, opts, max, dry_run);
  };
  return d;
}

}  // namespace vn::cli
