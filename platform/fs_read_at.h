// Reads at an offset of an open file that leave the file's own offset alone,
// so that several threads read one descriptor at once (pread on Linux).
#ifndef VN_PLATFORM_FS_READ_AT_H_
#define VN_PLATFORM_FS_READ_AT_H_

#include <cstddef>
#include <cstdint>

#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::platform {

// Fills buf with the n bytes at offset: false when the file ends before.
Result<bool> ReadFullAt(const File& f, char* buf, size_t n, uint64_t offset);

}  // namespace vn::platform

#endif  // VN_PLATFORM_FS_READ_AT_H_
