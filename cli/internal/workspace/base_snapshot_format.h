// The stored form of .vn/base_snapshot.bin, shared by its readers and its
// writers: "VNBS", the version byte and one Zstandard frame holding the
// commit id, the entry count and the entries in path order. An entry is a
// flag byte, the length its path shares with the path before and the rest,
// the relative path when it is not the default one, the hash (32 raw bytes
// or its text), the mode unless a flag names it, and the size.
#ifndef VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_FORMAT_H_
#define VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_FORMAT_H_

#include <cstdint>
#include <string_view>

namespace vn::workspace::internal::snapshot {

constexpr std::string_view kMagic = "VNBS";
constexpr uint8_t kVersion = 1;

constexpr uint8_t kFlagRawHash = 1;
constexpr uint8_t kFlagRelPath = 2;
constexpr uint8_t kFlagRegular = 4;
constexpr uint8_t kFlagExecutable = 8;

// The relative path an entry has when none is stored: its path without the
// leading "/".
inline std::string_view DefaultRel(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

}  // namespace vn::workspace::internal::snapshot

#endif  // VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_FORMAT_H_
