// What the file operations of this package share between their files.
#ifndef VN_PLATFORM_FS_INTERNAL_H_
#define VN_PLATFORM_FS_INTERNAL_H_

#include <sys/stat.h>

#include <string_view>

#include "platform/fs.h"

namespace vn::platform {

// The FileInfo of a stat result.
FileInfo FromStat(const struct stat& st);
// The open(2) flags of an intent, O_CLOEXEC excluded.
int OpenFlags(OpenIntent intent);

// The system's path calls read a path only up to its first NUL byte, so that
// "a\0b" would name "a": every path call refuses such a path before the call,
// as EINVAL with the byte shown as "\x00".
bool HasNul(std::string_view path);
Error NulPathError(std::string_view op, std::string_view path);
#define VN_REFUSE_NUL(op, path) \
  if (HasNul(path)) return Fail(NulPathError(op, path))

}  // namespace vn::platform

#endif  // VN_PLATFORM_FS_INTERNAL_H_
