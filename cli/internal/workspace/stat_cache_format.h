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

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/meta_codec.h"

namespace vn::workspace::internal {

constexpr std::string_view kMagic = "VNSC";
constexpr uint8_t kVersion = 1;

constexpr uint8_t kFlagExecutable = 1;
constexpr uint8_t kFlagBaseHash = 2;
constexpr uint8_t kFlagRawHash = 4;
constexpr uint8_t kFlagMode = 8;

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
};

// Reads the entry at r into e: path is the previous entry's path, rebuilt
// in place into this one's (e.path views it), and mtime the previous entry's
// modification time, moved on to this one's. False when the data is damaged.
bool ReadEntry(PayloadReader& r, std::string& path, int64_t& mtime,
               RawEntry* e);

// The payload of a cache file's bytes; nothing when the header or the
// compressed frame is damaged.
std::optional<std::string> CachePayload(std::string_view data);

// The base a reader resolves references through: the caller's, or else the
// workspace's own snapshot at root, read into *own on first need.
std::function<const BaseSnapshotFiles*()> OwnBaseUnlessGiven(
    const std::string& root, const BaseSnapshotFiles* base,
    std::optional<BaseSnapshot>* own);

}  // namespace vn::workspace::internal

#endif  // VN_CLI_INTERNAL_WORKSPACE_STAT_CACHE_FORMAT_H_
