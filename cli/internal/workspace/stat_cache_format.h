// The stored form of the stat cache's entries, shared by its readers and
// its writer: "VNSC", the version byte and one Zstandard frame holding the
// entry count and the entries in turn, each path stored as the length it
// shares with the path before and the rest.
#ifndef VN_CLI_INTERNAL_WORKSPACE_STAT_CACHE_FORMAT_H_
#define VN_CLI_INTERNAL_WORKSPACE_STAT_CACHE_FORMAT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/meta_codec.h"

namespace vn::workspace::internal {

constexpr std::string_view kMagic = "VNSC";
constexpr uint8_t kVersion = 1;

constexpr uint8_t kFlagExecutable = 1;
constexpr uint8_t kFlagBaseHash = 2;
constexpr uint8_t kFlagRawHash = 4;
constexpr uint8_t kFlagMode = 8;
// In the patch only: the path has no entry (nothing follows the time).
constexpr uint8_t kFlagRemoved = 16;

// The patch beside the cache: "VNSP", its version byte and one Zstandard
// frame holding entries in the same form, each path once and in byte order.
constexpr std::string_view kPatchMagic = "VNSP";
constexpr uint8_t kPatchVersion = 1;

// One entry as stored: the path in a buffer the reader reuses, the hash as
// it lies in the payload (raw, as text, or a reference to the base).
struct RawEntry {
  std::string_view path;
  uint8_t flags = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint32_t mode = 0;
  std::string_view hash;  // 32 raw bytes, the text, or empty for a reference

  bool from_base() const { return (flags & kFlagBaseHash) != 0; }
  bool raw() const { return (flags & kFlagRawHash) != 0; }
  bool removed() const { return (flags & kFlagRemoved) != 0; }
};

// One entry of the patch, owning its bytes.
struct PatchRecord {
  std::string path;
  bool removed = false;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint32_t mode = 0;
  std::string hash;  // 32 raw bytes, or the text
  bool raw = false;
};

// The patch at root: its records in path order and its file's modification
// time; nothing when it is missing or damaged in any way (a cache read
// without its patch only hashes more).
struct Patch {
  std::vector<PatchRecord> records;
  int64_t written_at_ns = 0;
};
std::optional<Patch> ReadPatch(const std::string& root);

// Reads the entry at r into e: path is the previous entry's path, rebuilt
// in place into this one's (e.path views it), and mtime the previous entry's
// modification time, moved on to this one's. False when the data is damaged.
bool ReadEntry(PayloadReader& r, std::string& path, int64_t& mtime,
               RawEntry* e);

// The payload of a cache file's bytes; nothing when the header or the
// compressed frame is damaged. A patch's bytes are read with its magic and
// version.
std::optional<std::string> CachePayload(std::string_view data,
                                        std::string_view magic = kMagic,
                                        uint8_t version = kVersion);

// The base a reader resolves references through: the caller's, or else the
// workspace's own snapshot at root, read into *own on first need.
std::function<const BaseSnapshotFiles*()> OwnBaseUnlessGiven(
    const std::string& root, const BaseSnapshotFiles* base,
    std::optional<BaseSnapshot>* own);

}  // namespace vn::workspace::internal

#endif  // VN_CLI_INTERNAL_WORKSPACE_STAT_CACHE_FORMAT_H_
