// The room of a pipe.
#ifndef VN_PLATFORM_PIPE_H_
#define VN_PLATFORM_PIPE_H_

#include <cstddef>

namespace vn::platform {

// Where fd is a pipe, has it hold at least bytes (the system allows an
// unprivileged process up to 1 MiB by default); true when it then holds that
// many. A descriptor of any other kind is left as it is (false).
bool WidenPipe(int fd, size_t bytes);

}  // namespace vn::platform

#endif  // VN_PLATFORM_PIPE_H_
