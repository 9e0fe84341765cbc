// The on-disk form of a base manifest: "VNMANIF\x01", a table of compact entry
// records, a string arena and a CRC-32C trailer. An older form of JSON lines is
// still read and never written.
#ifndef VN_CLIENT_LAZYFS_MANIFEST_FILE_H_
#define VN_CLIENT_LAZYFS_MANIFEST_FILE_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/lazyfs/manifest.h"
#include "core/base/error.h"

namespace vn::lazyfs {

inline constexpr std::string_view kManifestMagic{"VNMANIF\x01", 8};

// Receives the bytes of an encoding in order; an error ends the encoding.
using ByteSink = std::function<Status(std::string_view)>;

Status EncodeManifest(const ByteSink& out, std::span<const BaseEntry> entries);
// The binary form in memory.
std::string EncodeManifestBytes(std::span<const BaseEntry> entries);
// Either form; an empty input is an empty list.
Result<std::vector<BaseEntry>> DecodeManifest(std::string_view data);
Result<std::vector<BaseEntry>> DecodeBinaryManifest(std::string_view data);

Result<std::shared_ptr<Manifest>> ReadManifestFile(
    const std::string& path, const std::string& commit_id);
// Writes a temporary file beside path (".<name>.tmp-*", mode 0600), flushes
// it to stable storage and renames it over path.
Status WriteManifestFile(const std::string& path,
                         std::span<const BaseEntry> entries);

}  // namespace vn::lazyfs

#endif  // VN_CLIENT_LAZYFS_MANIFEST_FILE_H_
