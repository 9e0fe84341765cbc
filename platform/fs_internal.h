// What the file operations of this package share between their files.
#ifndef VN_PLATFORM_FS_INTERNAL_H_
#define VN_PLATFORM_FS_INTERNAL_H_

#include <sys/stat.h>

#include "platform/fs.h"

namespace vn::platform {

// The FileInfo of a stat result.
FileInfo FromStat(const struct stat& st);
// The open(2) flags of an intent, O_CLOEXEC excluded.
int OpenFlags(OpenIntent intent);

}  // namespace vn::platform

#endif  // VN_PLATFORM_FS_INTERNAL_H_
