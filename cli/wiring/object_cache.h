// The run's use of the machine's object cache: opening it at its configured
// root (VN_CLIENT_CACHE_DIR, VORNWELL_CLIENT_CACHE_DIR, else vornwell in the
// user's cache folder), the prune after each run when its hourly stamp is
// due, the bodies of `cache status` and `cache prune`, and the progress line
// of transfers.
#ifndef VN_CLI_WIRING_OBJECT_CACHE_H_
#define VN_CLI_WIRING_OBJECT_CACHE_H_

#include <memory>
#include <string>
#include <string_view>

#include "cli/clibase/options.h"
#include "cli/runner.h"
#include "client/cache/object_cache.h"

namespace vn::cli {

Result<std::shared_ptr<cache::ObjectCache>> ObjectCacheOf(const RunPtr& run);
std::string ObjectCacheRoot(const RunPtr& run);
// Prunes the object cache when its hourly stamp is due; never fails and
// reports nothing.
void MaybePruneObjectCache(const RunPtr& run);
// The body of `cache status`.
Status RunCacheStatus(const RunPtr& run, const clibase::Options& opts);
// The body of `cache prune [--max SIZE] [--dry-run]`.
Status RunCachePrune(const RunPtr& run, const clibase::Options& opts,
                     std::string_view max_text, bool dry_run);

// Shows the progress of transfers (uploads, hydration) on the progress line of
// the command's context; set once at start-up.
void InstallTransferProgress();

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_OBJECT_CACHE_H_
