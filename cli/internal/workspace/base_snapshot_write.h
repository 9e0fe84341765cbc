// The write of a workspace's base snapshot to .vn/base_snapshot.bin, placed
// from a shared copy of it when there is one, and kept in step with the stat
// cache that refers to the snapshot it replaces.
#ifndef VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_WRITE_H_
#define VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_WRITE_H_

#include <functional>
#include <string>
#include <string_view>

#include "cli/internal/workspace/base_snapshot.h"
#include "core/base/error.h"

namespace vn::workspace {

// Writes the workspace's snapshot. With a cache root and a key, one encoded
// copy per key is kept in <cache root>/snapshots/v1/<key>.bin and placed in
// the workspace, cloned unless clone is false (the run forces copies).
//
// The stat cache's entries that stand for "the base's hash of this path" are
// kept true here: when the hash of such a path differs between the snapshot
// being replaced and the new one, the entry is dropped from .vn/stat_cache.bin
// (the file keeping its written time), so a scan never takes the new base's
// hash for a file that still holds the old content.
Status WriteBaseSnapshotCached(const std::string& root,
                               std::string_view commit_id,
                               const BaseSnapshotFiles* files,
                               const std::string& cache_root,
                               const std::string& cache_key, bool clone = true);

namespace internal {

// The write both forms share: encode gives the file's bytes (called at most
// once, not at all when a shared copy is placed), new_files the new base as
// the map (called only for a stat cache that refers to its base).
Status WriteBaseSnapshotBytes(
    const std::string& root, const std::function<std::string()>& encode,
    const std::function<const BaseSnapshotFiles*()>& new_files,
    const std::string& cache_root, const std::string& cache_key, bool clone);

}  // namespace internal
}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_WRITE_H_
