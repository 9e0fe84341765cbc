// Helpers for the tests of the base snapshot: files of the older form, as
// versions before the records form wrote them, and the index of a file of
// either form.
#ifndef VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_TEST_UTIL_H_
#define VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_format.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/workspace/meta_codec.h"
#include "core/objectid/objectid.h"

namespace vn::workspace::testutil {

// A file of the older form (version 1) around a payload.
inline std::string OlderFrame(std::string_view payload) {
  return std::string("VNBS\x01", 5) + internal::MetaCompress(payload);
}

// The snapshot in the older form, entry by entry as its writer stored them.
inline std::string OlderSnapshotForm(std::string_view commit_id,
                                     const BaseSnapshotFiles* files) {
  using namespace internal::snapshot;  // NOLINT: the format's constants
  static const BaseSnapshotFiles kEmpty;
  const BaseSnapshotFiles& fs = files != nullptr ? *files : kEmpty;
  internal::PayloadWriter w;
  w.String(commit_id);
  w.Uvarint(fs.size());
  std::string prev;
  for (const auto& [key, f] : fs) {
    const std::string path = f.path.empty() ? key : f.path;
    const size_t prefix = internal::SharedPrefix(prev, path);
    objectid::Digest digest;
    const bool raw = objectid::ParseHash(f.content_hash, &digest);
    uint8_t flags = raw ? kFlagRawHash : 0;
    const bool rel = !f.rel_path.empty() && f.rel_path != DefaultRel(path);
    if (rel) flags |= kFlagRelPath;
    if (f.mode == kModeRegular) flags |= kFlagRegular;
    if (f.mode == kModeExecutable) flags |= kFlagExecutable;
    w.Byte(flags);
    w.Uvarint(prefix);
    w.String(std::string_view(path).substr(prefix));
    if (rel) w.String(f.rel_path);
    if (raw) {
      w.Raw(digest.data(), digest.size());
    } else {
      w.String(f.content_hash);
    }
    if (!(flags & (kFlagRegular | kFlagExecutable))) w.Uvarint(f.mode);
    w.Uvarint(static_cast<uint64_t>(f.size));
    prev = path;
  }
  return OlderFrame(w.data());
}

// The payload of a file of the older form.
inline std::string OlderPayloadOf(const std::string& file) {
  auto payload = internal::MetaDecompress(
      std::string_view(file).substr(5),
      [](std::string_view) { return std::optional<uint64_t>(1 << 20); });
  EXPECT_TRUE(payload);
  return payload ? *payload : std::string();
}

// The index of a snapshot file of either form.
inline Result<BaseSnapshotIndex> IndexOfFile(const std::string& file) {
  if (internal::snapshot::IsRecordsForm(file))
    return BaseSnapshotIndex::OfRecords(platform::FileBytes(file));
  return BaseSnapshotIndex::Parse(OlderPayloadOf(file));
}

}  // namespace vn::workspace::testutil

#endif  // VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_TEST_UTIL_H_
