/*
 * Grows a pipe's buffer through fcntl, leaving one that is already large enough alone, and judges
 * success by the size the kernel grants.
 */
#include "platform/pipe.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vn::platform {

bool WidenPipe(int fd, size_t bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  if (now >= 0 && static_cast<size_t>(now) >= bytes) return true;
  const int got = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
  return got >= 0 && static_cast<size_t>(got) >= bytes;
}

}  // namespace vn::platform
