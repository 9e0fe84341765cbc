// The files of a workspace's base commit, stored in .vn/base_snapshot.bin:
// "VNBS", the version byte 2, and the files as records of one size in path
// order with their texts after them, under a checksum, read where they lie
// (base_snapshot_format.h); SHA-256 hashes are stored as 32 raw bytes. The
// form of version 1, which older versions wrote, is read as well. The older
// .vn/base_snapshot.json is read when no binary file exists and removed
// whenever the binary file is written.
#ifndef VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_H_
#define VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::workspace {

inline constexpr uint32_t kModeRegular = 0100644;
inline constexpr uint32_t kModeExecutable = 0100755;
inline constexpr uint32_t kModeSymlink = 0120000;

struct BaseSnapshotFile {
  std::string path;  // account-rooted, equal to the map key
  std::string
      rel_path;  // workspace-relative, "/"-separated; normally path without "/"
  std::string content_hash;
  uint32_t mode = 0;  // git style
  int64_t size = 0;

  bool operator==(const BaseSnapshotFile&) const = default;
};

// Keyed by account-rooted path, in byte order.
using BaseSnapshotFiles = std::map<std::string, BaseSnapshotFile, std::less<>>;

struct BaseSnapshot {
  std::string commit_id;
  BaseSnapshotFiles files;
};

// The file's bytes; files may be null (an empty snapshot).
std::string EncodeBaseSnapshot(std::string_view commit_id,
                               const BaseSnapshotFiles* files);
Result<BaseSnapshot> DecodeBaseSnapshot(std::string_view data);

// The workspace's snapshot: the binary file, else the older JSON form, else
// empty.
Result<BaseSnapshot> ReadBaseSnapshot(const std::string& root);

// The first record of the workspace's .vn folder that does not decode or
// decodes to another shape (state.json, conflicts.json, each journal, the
// base snapshot), as a damaged-record error (DamagedRecord); a missing
// record is no error.
Status CheckWorkspaceRecords(const std::string& root);
// The failures of every record CheckWorkspaceRecords reads, in its order:
// empty when all stand.
std::vector<Error> DamagedWorkspaceRecords(const std::string& root);

// The JSON form of a snapshot, which a lazy workspace's metadata folder keeps
// as base_snapshot.json: compact, the files in path order. Written atomically
// with mode 0644.
Status WriteBaseSnapshotJSON(const std::string& path,
                             const BaseSnapshot& snapshot);

// The shared snapshot key: 64 hex digits of
// SHA-256("vnbs-v2|slice|def|commit|n"), or empty when any of the three texts
// is empty.
std::string BaseSnapshotCacheKey(std::string_view slice_id,
                                 std::string_view definition_hash,
                                 std::string_view commit_id,
                                 int64_t file_count);

// Paths of the files under a workspace root: the snapshot and its older JSON
// form.
std::string BaseSnapshotPath(const std::string& root);
std::string LegacyBaseSnapshotPath(const std::string& root);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_H_
