// A directory's entries with the kind its listing records (d_type): a folder
// is known as one without a stat of its own. A file system that records no
// kind gives kUnknown, and the caller stats the entry.
#include <dirent.h>

#include <cerrno>

#include "platform/dir_handle.h"

namespace vn::platform {

Result<std::vector<DirHandle::Entry>> DirHandle::Entries() {
  DIR* d = static_cast<DIR*>(dir_);
  std::vector<Entry> out;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    Kind kind = Kind::kOther;
    if (e->d_type == DT_DIR) {
      kind = Kind::kDir;
    } else if (e->d_type == DT_UNKNOWN) {
      kind = Kind::kUnknown;
    }
    out.push_back({std::string(n), kind});
    errno = 0;
  }
  if (errno != 0) return Fail(SysErr("readdirent", path_, errno));
  return out;
}

}  // namespace vn::platform
