/*
 * Opens the object cache for a run and carries out its status and prune commands through the cache
 * policy, with a runner App made for each call.
 */
#include "cli/wiring/run_cache.h"

#include "cli/internal/cachepolicy/cachepolicy.h"
#include "cli/mount_paths.h"

namespace vn::cli {

Result<std::shared_ptr<cache::ObjectCache>> ObjectCacheOf(const RunPtr& run) {
  return cachepolicy::ObjectCache(NewRunnerApp(run).get());
}

std::string ObjectCacheRoot(const RunPtr& run) {
  return cachepolicy::ObjectCacheRoot(NewRunnerApp(run).get());
}

Status RunCacheStatus(const RunPtr& run, const clibase::Options& opts) {
  // The mounts root goes in as a function, so it is worked out only when the policy calls it; the
  // closure holds the run until then.
  return cachepolicy::RunStatus(NewRunnerApp(run).get(), run->inv().home,
                                [run] { return MountsRootOf(run->inv()); }, {},
                                opts);
}

Status RunCachePrune(const RunPtr& run, const clibase::Options& opts,
                     std::string_view max_text, bool dry_run) {
  return cachepolicy::RunPrune(NewRunnerApp(run).get(), run->inv().home,
                               [run] { return MountsRootOf(run->inv()); }, {},
                               max_text, dry_run, opts);
}

}  // namespace vn::cli
