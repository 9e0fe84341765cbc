// What the process and signal code of this package share between files.
#ifndef VN_PLATFORM_PROCESS_INTERNAL_H_
#define VN_PLATFORM_PROCESS_INTERNAL_H_

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace vn::platform::internal {

// Closes a descriptor once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool open() const { return fd >= 0; }
};

// The C form of an argument or environment vector; the strings must outlive
// it.
inline std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// An argument or folder with a NUL byte would reach the program cut short at
// it, naming another file or option than the one given.
inline Status CheckNoNul(const std::vector<std::string>& argv,
                         const std::string& dir) {
  for (const std::string& a : argv) {
    if (HasNul(a)) return Fail(NulPathError("exec", a));
  }
  if (HasNul(dir)) return Fail(NulPathError("chdir", dir));
  return Ok();
}

inline Status MakePipe(Fd* r, Fd* w) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(SysErr("pipe", "", errno));
  r->fd = fds[0];
  w->fd = fds[1];
  return Ok();
}

// A forked guard that leads a process group of its own and kills it once this
// process has ended, however it ends (process_guard.cc): the program is
// started into the guard's group, which exists before the program does, so
// no moment of the program's life is unguarded. End, or the destructor, kills
// the group and waits for the guard; the group's id is the guard's, held
// until then.
class GroupGuard {
 public:
  static Result<GroupGuard> Start();
  GroupGuard() = default;
  GroupGuard(GroupGuard&& o) noexcept;
  GroupGuard& operator=(GroupGuard&&) = delete;
  ~GroupGuard();
  pid_t pgid() const { return pid_; }
  void End();

 private:
  pid_t pid_ = -1;
  Fd write_;
};

}  // namespace vn::platform::internal

#endif  // VN_PLATFORM_PROCESS_INTERNAL_H_
