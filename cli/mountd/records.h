// Mount records and state folders of lazy workspaces under one mounts root:
// workspace ids, mount.json, the base-manifest files per commit, the marker
// .vn/lazy.json, server tree entries as base entries, the per-file hash of the
// base-file digest, and the read-only method allow-list of the daemon's
// server connection.
#ifndef VN_CLI_MOUNTD_RECORDS_H_
#define VN_CLI_MOUNTD_RECORDS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/lazyfs/manifest.h"
#include "core/base/error.h"
#include "core/encoding/json.h"
#include "proto/core/v1/common.pb.h"
#include "rpc/conn.h"

namespace vn::mountd {

struct Redirect {
  std::string path;
  std::string type;
  std::string target;
  bool operator==(const Redirect&) const = default;
};

struct Record {
  std::string id;
  std::string account;
  std::string slice;
  std::string mount_path;
  std::string server_addr;
  std::string base_commit;
  int64_t files = 0;
  std::string created_at;
  std::string mounted_at;
  std::string slice_id;
  std::string definition_hash;
  std::vector<std::string> included_paths;
  bool read_only = false;
  std::string backend;
  bool lazy_tree = false;
  std::string conversation_id;
  std::vector<std::string> prefetch;
  std::vector<Redirect> redirects;

  ::vornwell::core::v1::SliceRef Ref() const;
};

encoding::Json RecordJSON(const Record& r);
Result<Record> RecordFromJSON(const nlohmann::json& j);
encoding::Json RedirectJSON(const Redirect& r);
Redirect RedirectFromJSON(const nlohmann::json& j);

Result<std::string> NewID();
bool IsValidID(std::string_view id);
Status ValidateID(std::string_view id);
// The folder of every lazy workspace's state: <XDG_DATA_HOME>/vornwell/mounts
// when that variable is an absolute path and no home override is given, else
// <home>/.local/share/vornwell/mounts.
std::string MountsRoot(
    std::string_view home_override, std::string_view home,
    const std::function<std::string(std::string_view)>& getenv);
std::string StateDir(const std::string& root, std::string_view id);
std::string VnDir(const std::string& root, std::string_view id);
std::string ManifestPath(const std::string& root, std::string_view id,
                         std::string_view commit);

// A state folder whose mount.json is there but cannot be read as its record
// (undecodable, unreadable, or naming another id). No command can use such a
// workspace; vn mount discard removes it.
struct DamagedRecord {
  std::string id;
  std::string problem;  // why the record cannot be read
};

struct RecordScan {
  std::vector<Record> records;         // in mount path order
  std::vector<DamagedRecord> damaged;  // in id order
};

Status WriteRecord(const std::string& root, const Record& r);
Result<Record> ReadRecord(const std::string& root, std::string_view id);
// Every state folder under root named by a workspace id.
Result<RecordScan> ScanRecords(const std::string& root);
Result<std::vector<Record>> Records(const std::string& root);
// The record of an id, else the one whose mount path holds arg (relative to
// cwd). An id whose record is damaged fails with code "workspace_damaged".
Result<Record> FindRecord(const std::string& root, const std::string& cwd,
                          std::string_view arg);
// The command that removes a damaged workspace's state folder.
std::string DiscardCommand(std::string_view id);

Result<std::shared_ptr<lazyfs::Manifest>> LoadManifest(const std::string& root,
                                                       const Record& r);
Status WriteManifest(const std::string& path,
                     const std::vector<lazyfs::BaseEntry>& entries);
Result<std::vector<lazyfs::BaseEntry>> ReadManifestEntries(
    const std::string& path);
size_t ManifestFileCount(const lazyfs::Manifest& m);
std::vector<lazyfs::BaseEntry> ManifestEntries(
    const google::protobuf::RepeatedPtrField<::vornwell::core::v1::TreeEntry>&
        entries);
std::vector<lazyfs::BaseEntry> ManifestEntries(
    const std::vector<::vornwell::core::v1::TreeEntry>& entries);

// The id in <root>/.vn/lazy.json, or "" when root is not a lazy workspace.
std::string LazyWorkspaceID(const std::string& root);
Result<std::string> NormalizeMountBackend(std::string_view backend);

// The two 64-bit hashes of one base file for the order-independent digest.
std::pair<uint64_t, uint64_t> MultisetFileHash(std::string_view path,
                                               std::string_view content_hash,
                                               uint32_t mode);

rpc::UnaryInterceptor ReadOnlyUnaryInterceptor();
rpc::StreamInterceptor ReadOnlyStreamInterceptor();

// A mount point's state where nothing mounts: never mounted, and a forced
// unmount is unsupported.
bool IsMounted(const std::string& mount_path);
Status ForceUnmount(const std::string& mount_path);

}  // namespace vn::mountd

#endif  // VN_CLI_MOUNTD_RECORDS_H_
