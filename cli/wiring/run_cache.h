// The run's object cache as the families' wiring lends it: opened at its
// configured root (VN_CLIENT_CACHE_DIR, VORNWELL_CLIENT_CACHE_DIR, else
// vornwell in the user's cache folder), and the bodies of `cache status` and
// `cache prune` for the run.
#ifndef VN_CLI_WIRING_RUN_CACHE_H_
#define VN_CLI_WIRING_RUN_CACHE_H_

#include <memory>
#include <string>
#include <string_view>

#include "cli/clibase/options.h"
#include "cli/runner.h"
#include "client/cache/object_cache.h"

namespace vn::cli {

Result<std::shared_ptr<cache::ObjectCache>> ObjectCacheOf(const RunPtr& run);
std::string ObjectCacheRoot(const RunPtr& run);
// The body of `cache status`.
Status RunCacheStatus(const RunPtr& run, const clibase::Options& opts);
// The body of `cache prune [--max SIZE] [--dry-run]`.
Status RunCachePrune(const RunPtr& run, const clibase::Options& opts,
                     std::string_view max_text, bool dry_run);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_RUN_CACHE_H_
