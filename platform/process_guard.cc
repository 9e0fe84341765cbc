// The guard of a process group that must not outlive this process: a child
// forked from this one that waits on a pipe whose only writer is this process.
// It is forked before the program starts (a fork of a large process takes a
// while, and a program started first could outlive a quick kill meanwhile)
// and told the group once there is one.
// However this process ends, its descriptors close with it, the guard's read
// sees the end of the pipe, and it kills the group. A parent-death signal
// would not do: it reaches only the group's first process (not what that one
// started), it fires when the thread that started the process ends, and
// posix_spawn cannot set it.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/process_internal.h"

namespace vn::platform::internal {
namespace {

// What the forked guard does. Only calls that are safe after a fork of a
// threaded process: no allocation, no locks.
[[noreturn]] void GuardMain(int read_fd) {
  // Ctrl-C and a closing terminal reach this process's group, the guard's
  // until it joins the group it guards; it stays until this process is gone.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE})
    ::sigaction(sig, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing else this process holds stays open in the guard: a pipe of
  // another program would not see its end while the guard lives.
  if (::syscall(SYS_close_range, 0u, static_cast<unsigned>(read_fd) - 1, 0) !=
          0 ||
      ::syscall(SYS_close_range, static_cast<unsigned>(read_fd) + 1, UINT_MAX,
                0) != 0) {
    for (int fd = 0; fd < 65536; ++fd) {
      if (fd != read_fd) ::close(fd);
    }
  }
  // First the group to guard, once it is started; an end of the pipe before
  // it means there is none.
  pid_t pgid = 0;
  size_t got = 0;
  while (got < sizeof pgid) {
    ssize_t n = ::read(read_fd, reinterpret_cast<char*>(&pgid) + got,
                       sizeof pgid - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(0);
    got += static_cast<size_t>(n);
  }
  // The guard joins the group it guards: whatever kills this process's group
  // at once (a kill of the whole job) leaves it to do its work, and the
  // group's own end takes it along.
  ::setpgid(0, pgid);
  char c;
  while (::read(read_fd, &c, 1) < 0 && errno == EINTR) {
  }
  ::kill(-pgid, SIGKILL);
  ::_exit(0);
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
  return g;
}

void GroupGuard::Arm(pid_t pgid) {
  if (pid_ <= 0) return;
  ssize_t n;
  do {
    n = ::write(write_.fd, &pgid, sizeof pgid);
  } while (n < 0 && errno == EINTR);
}

void GroupGuard::End() {
  if (pid_ <= 0) return;
  write_.Close();
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace vn::platform::internal
