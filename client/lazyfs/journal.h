// The local layer's journal `index`: a header "VNWAL00\x01" with the base
// commit id, then checksummed frames of record sets, the first a snapshot and
// every later one a delta. An older JSON-lines form is still read.
#ifndef VN_CLIENT_LAZYFS_JOURNAL_H_
#define VN_CLIENT_LAZYFS_JOURNAL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::lazyfs {

inline constexpr std::string_view kWALMagic{"VNWAL00\x01", 8};
inline constexpr uint32_t kMaxFrame = 0x20000000;
inline constexpr uint8_t kFrameSnapshot = 1;
inline constexpr uint8_t kFrameDelta = 2;

// The state of one path in the local layer. Kinds: "file" (bytes in the
// layer's content file `local`), "ref" (bytes in the content store under
// `hash`), "dir", "symlink", "whiteout" (hides the base at the path).
struct LocalEntry {
  std::string kind;
  uint32_t mode = 0;
  std::string hash;
  int64_t size = 0;
  std::string local;
  std::string target;
  bool opaque = false;
  std::string base_origin;
  uint64_t ino = 0;
  uint64_t gen = 0;
  bool operator==(const LocalEntry&) const = default;
};

inline constexpr std::string_view kLocalFile = "file";
inline constexpr std::string_view kLocalRef = "ref";
inline constexpr std::string_view kLocalDir = "dir";
inline constexpr std::string_view kLocalSymlink = "symlink";
inline constexpr std::string_view kLocalWhiteout = "whiteout";

// Path -> entry, or none for a path that has no local entry any more.
using RecordSet = std::map<std::string, std::optional<LocalEntry>, std::less<>>;

struct JournalRecord {
  bool snapshot = false;
  std::string base;
  uint64_t next_ino = 0;
  RecordSet set;
};

Result<std::string> EncodeWALHeader(std::string_view base);
std::string EncodeWALFrame(uint8_t type, uint64_t next_ino,
                           const RecordSet& set);
// nullopt for a malformed payload.
std::optional<JournalRecord> DecodeWALPayload(std::string_view payload,
                                              std::string_view base);

struct StreamResult {
  std::string base;
  bool binary = false;
  uint64_t good_length = 0;
};
// Reads a journal from the start of f, calling visit with each good record in
// order. The first error of visit is returned as the error.
Result<StreamResult> StreamJournal(
    platform::File& f, bool header_only,
    const std::function<Status(JournalRecord&)>& visit);

// Checks one decoded record set (paths, root inode, content names, origins).
Status ValidateRecordSet(const RecordSet& set);
// True for exactly 32 characters of 0-9a-f.
bool IsLocalContentName(std::string_view name);

// Without opening the layer: the base commit recorded in a layer folder's
// journal ("" when there is none), and the sorted distinct hashes of the live
// "ref" entries.
Result<std::string> RecordedBase(const std::string& dir);
Result<std::vector<std::string>> ReferencedHashes(const std::string& dir);

}  // namespace vn::lazyfs

#endif  // VN_CLIENT_LAZYFS_JOURNAL_H_
