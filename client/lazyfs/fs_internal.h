// What the opening of the layered view shares with its journal pipeline.
#ifndef VN_CLIENT_LAZYFS_FS_INTERNAL_H_
#define VN_CLIENT_LAZYFS_FS_INTERNAL_H_

#include <cstdint>
#include <string>

#include "core/base/error.h"

namespace vn::lazyfs {

// The number of journal records past which the journal is compacted into a
// snapshot.
inline constexpr int64_t kCompactRecords = 1000;

// Fails unless path is a directory itself, not a link to one.
Status VerifyRealDir(const std::string& path);

}  // namespace vn::lazyfs

#endif  // VN_CLIENT_LAZYFS_FS_INTERNAL_H_
