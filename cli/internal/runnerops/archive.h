// A claimed job's source tree: a gzip-compressed tar archive downloaded from
// the service and unpacked into the job's work folder. The archive comes from
// the network, so extraction is confined: no entry leaves the destination by
// its name or through a symbolic link, only regular files and symbolic links
// are made, and per-entry and total size limits stop oversized archives.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_ARCHIVE_H_
#define VN_CLI_INTERNAL_RUNNEROPS_ARCHIVE_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/internal/httpclient/httpclient.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::runnerops {

struct ArchiveLimits {
  int64_t entry_bytes = int64_t{256} << 20;   // one regular file
  int64_t total_bytes = int64_t{2048} << 20;  // all regular files together
};

// How long a job archive may take to download: a base allowance plus one
// second for every chunk of this many bytes received, so that a large
// archive on a steady connection is not cut at a fixed time, while a
// transfer that stalls still ends.
inline constexpr std::chrono::seconds kArchiveBaseTime{60};
inline constexpr int64_t kArchiveBytesPerSecond = 256 << 10;

// GET base + "/automation-archive" with the run token as bearer credential,
// then ExtractRunnerArchive into dest. A status other than 200 fails with
// "HTTP %d: %s" and at most 4096 bytes of the answer, trimmed. The archive
// is spooled into a temporary file beside dest and removed afterwards.
Status FetchAndExtractRunnerArchive(const Context& ctx,
                                    const httpclient::Client& client,
                                    std::string_view base_url,
                                    std::string_view run_token,
                                    const std::string& dest,
                                    const ArchiveLimits& limits = {});

// Unpacks a (gzip-compressed) tar file into dest. Unsafe entries (names or
// link targets leaving dest, links whose folder resolves outside it) are
// skipped without a word; entries other than regular files and symbolic
// links are skipped. The first failure ends extraction; what was written
// before it stays.
Status ExtractRunnerArchive(const std::string& archive_path,
                            const std::string& dest,
                            const ArchiveLimits& limits = {});

// Creates dir and its missing ancestors below the root with perm; a segment
// that exists already (or turns out to be a folder) is accepted.
Status RootMkdirAll(const platform::RootDir& root, std::string_view dir,
                    mode_t perm);

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_ARCHIVE_H_
