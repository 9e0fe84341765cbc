// Files made without a name and named once written, for stores whose readers
// must never see a file half written (O_TMPFILE and linkat on Linux).
#ifndef VN_PLATFORM_FS_UNNAMED_H_
#define VN_PLATFORM_FS_UNNAMED_H_

#include <sys/types.h>

#include <string>

#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::platform {

// A new file in dir that has no name yet, open for writing: no other process
// sees it until LinkUnnamed names it, and one killed before that leaves
// nothing behind. Fails with the file system's own error where it cannot make
// such files (IsUnnamedUnsupported).
Result<File> CreateUnnamed(const std::string& dir, mode_t mode);
// Whether a CreateUnnamed failure says the kernel or the file system makes
// no unnamed files, rather than that dir is missing or refused.
bool IsUnnamedUnsupported(const Error& e);
// Gives a file made by CreateUnnamed the name path in one step, only while
// nothing is there (EEXIST otherwise); a missing folder of path fails as does
// not exist.
Status LinkUnnamed(const File& f, const std::string& path);

}  // namespace vn::platform

#endif  // VN_PLATFORM_FS_UNNAMED_H_
