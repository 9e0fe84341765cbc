// The check cache: tool caches that container checks keep between runs, one
// folder per cache below its root, and the prune that brings it back under a
// byte cap, oldest files first.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_CHECK_CACHE_H_
#define VN_CLI_INTERNAL_CHECKEXEC_CHECK_CACHE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/internal/checkexec/host.h"
#include "core/base/error.h"
#include "platform/host_process.h"

namespace vn::checkexec {

// The base name of the private folders of container checks and of container
// environment files.
inline constexpr std::string_view kEnvFilePrefix = "vornwell-ci-env";

// VORNWELL_CHECK_CACHE_MAX: unset or blank 4 GiB; "off" in any case or "0" no
// cap (0); else a memory size ("8g", "512MB").
Result<int64_t> CheckCacheMaxBytes(const Host& host);
// "<prefix>-p<pid>-t<start>-*": the name pattern of a temporary folder owned
// by this process, for MkdirTemp (the start in clock ticks since boot, left
// out when it cannot be read).
std::string CheckTempDirPattern(std::string_view prefix);
// The owner of a tagged temporary entry ("vornwell-check-p123-t4567-x").
std::optional<platform::HostProcess> ParseTaggedTempOwner(
    std::string_view name);
// Removes the temporary entries of checks in dir (the temporary folder when
// blank) that dead processes left: tagged ones whose owner is gone, whatever
// their age; untagged ones with a known prefix once older than min_age.
// Gives the number removed.
int CleanupOrphanedTempDirs(const std::string& dir,
                            std::chrono::nanoseconds min_age);
// The age after which an untagged one is taken for left behind.
inline constexpr auto kUntaggedTempMinAge = std::chrono::hours(2);
// Removes the environment-file folders in dir whose owner process is gone.
void CleanupStaleEnvFiles(const std::string& dir);

// The check cache's root: VORNWELL_CHECK_CACHE_DIR (trimmed) when set, else
// vornwell/check-cache in the user's cache folder. Not created here.
Result<std::string> CacheRoot(
    const std::function<std::string(std::string_view)>& getenv);

struct CheckCachePrune {
  int64_t total_bytes = 0;  // before the prune
  int files_removed = 0;
  int64_t bytes_removed = 0;
};
// Removes the oldest files (equal times in path order) until the cache is
// within cap; files younger than min_age stay, and so do README and trim.txt
// directly inside a cache folder. A real run then removes emptied folders at
// least two levels down. A cap of 0 or less, or a missing root, does nothing.
CheckCachePrune PruneCheckCache(const std::string& root, int64_t cap,
                                std::chrono::nanoseconds min_age, bool dry_run);

// Removes a file, making its folder and itself writable when the first try is
// refused; a file that is gone counts as removed.
Status RemoveFileWritable(const std::string& path);
// Removes an entry and everything below it, making the tree writable when the
// first try fails.
Status RemoveAllWritable(const std::string& path);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_CHECK_CACHE_H_
