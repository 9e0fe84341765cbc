// The guard of a process group that must not outlive this process: a child
// forked from this one that leads the group and waits on a pipe whose only
// writer is this process. However this process ends, its descriptors close
// with it, the guard's read sees the end of the pipe, and it kills its group.
// The program is started into the guard's group, so it is guarded from its
// first instruction, and a kill of this process's own group (a whole job
// killed at once) does not reach the guard. A parent-death signal would not
// do: it reaches only the process it is set on (not what that one starts),
// it fires when the thread that started the process ends, and posix_spawn
// cannot set it.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/process_internal.h"

namespace vn::platform::internal {
namespace {

// What the forked guard does: raw system calls only, since after a fork of a
// threaded process nothing may allocate or take a lock (the sanitizers'
// wrappers of the libc calls included).
[[noreturn]] void GuardMain(int read_fd) {
  ::syscall(SYS_setpgid, 0, 0);
  // Ctrl-C, a closing terminal and the like stay pending: the guard leaves
  // only when this process has gone.
  uint64_t blocked = 0;
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGTSTP})
    blocked |= uint64_t{1} << (sig - 1);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &blocked, nullptr, sizeof blocked);
  // Nothing else this process holds stays open in the guard: a pipe of
  // another program would not see its end while the guard lives.
  if (::syscall(SYS_close_range, 0u, static_cast<unsigned>(read_fd) - 1, 0) !=
          0 ||
      ::syscall(SYS_close_range, static_cast<unsigned>(read_fd) + 1, UINT_MAX,
                0) != 0) {
    for (int fd = 0; fd < 65536; ++fd) {
      if (fd != read_fd) ::syscall(SYS_close, fd);
    }
  }
  char c;
  while (::syscall(SYS_read, read_fd, &c, 1) < 0 && errno == EINTR) {
  }
  // Only a group the guard leads is killed, never the one it came from.
  const long self = ::syscall(SYS_getpid);
  if (::syscall(SYS_getpgid, 0) == self) ::syscall(SYS_kill, 0, SIGKILL);
  ::syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

}  // namespace

GroupGuard::~GroupGuard() { End(); }

GroupGuard::GroupGuard(GroupGuard&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), write_(std::move(o.write_)) {}

Result<GroupGuard> GroupGuard::Start() {
  Fd r, w;
  VN_CHECK_OK(MakePipe(&r, &w));
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(SysErr("fork", "", errno));
  if (pid == 0) GuardMain(r.fd);
  GroupGuard g;
  g.pid_ = pid;
  g.write_.fd = std::exchange(w.fd, -1);
  // The guard's group exists before the program is started into it, whether
  // the guard has run yet or not.
  ::setpgid(pid, pid);
  if (::getpgid(pid) != pid) {
    g.End();
    return Fail("the guard of a process group could not lead one");
  }
  return g;
}

void GroupGuard::End() {
  if (pid_ <= 0) return;
  write_.Close();
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace vn::platform::internal
