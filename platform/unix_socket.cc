/*
 * Implements Unix-domain stream sockets whose waiting is done by poll rather than by the socket
 * calls themselves. Before each send or recv a connection goes through Wait, which turns its one
 * absolute deadline into a poll time-out, so a transfer made of many small steps still has a
 * single limit. DialUnix hands back such a connection, and so does Accept on a listener that has
 * first been bound and then told to listen.
 */
#include "platform/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vn::platform {
namespace {

Result<sockaddr_un> Address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, which leaves room for the terminating NUL from the
  // zeroed struct. With Linux's 108 bytes, 107 characters fit and 108 do not.
  if (path.size() >= sizeof a.sun_path)
    return Fail(SysErr("socket", path, ENAMETOOLONG));
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

int PollMillis(std::chrono::steady_clock::time_point deadline) {
  // The maximum stands for no deadline, and -1 makes poll wait without limit.
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The cast drops fractions, so one is added: 2.7 ms left gives 3, and poll does not wake early.
  // A deadline passed by a millisecond or more gives 0, a check without waiting.
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

}  // namespace

Status UnixConn::Wait(short events) {
  while (true) {
    pollfd p{f_.fd(), events, 0};
    int ms = PollMillis(deadline_);
    int r = ::poll(&p, 1, ms);
    // Errors and hang-ups count as ready as well; the send or recv that follows reports them.
    if (r > 0) return Ok();
    if (r == 0) return Fail(Error::Of(kErrIOTimeout));
    if (errno != EINTR) return Fail(SysErr("poll", f_.name(), errno));
  }
}

Status UnixConn::WriteAll(std::string_view data) {
  while (!data.empty()) {
    VN_CHECK_OK(Wait(POLLOUT));
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE, which would by default
    // end the process.
    ssize_t n =
        ::send(f_.fd(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(SysErr("write", f_.name(), errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Result<size_t> UnixConn::Read(char* buf, size_t n) {
  while (true) {
    VN_CHECK_OK(Wait(POLLIN));
    ssize_t r = ::recv(f_.fd(), buf, n, MSG_DONTWAIT);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno == EINTR || errno == EAGAIN) continue;
    return Fail(SysErr("read", f_.name(), errno));
  }
}

Result<uid_t> UnixConn::PeerUID() const {
  ucred c{};
  socklen_t len = sizeof c;
  if (::getsockopt(f_.fd(), SOL_SOCKET, SO_PEERCRED, &c, &len) != 0) {
    return Fail(SysErr("getsockopt", f_.name(), errno));
  }
  return c.uid;
}

Result<UnixConn> DialUnix(const std::string& path,
                          std::chrono::milliseconds timeout) {
  VN_TRY(addr, Address(path));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail(SysErr("socket", path, errno));
  UnixConn c{File(fd, path)};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN)
      return Fail(SysErr("dial unix", path, errno));
    c.SetDeadline(std::chrono::steady_clock::now() + timeout);
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r == 0) return Fail(Error::Of(kErrIOTimeout).Wrap("dial unix " + path));
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Fail(SysErr("dial unix", path, err));
    // The connect limit does not carry over to reads and writes.
    c.SetDeadline(std::chrono::steady_clock::time_point::max());
  }
  return c;
}

Result<UnixListener> UnixListener::Bind(const std::string& path) {
  VN_TRY(addr, Address(path));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SysErr("socket", path, errno));
  UnixListener l;
  l.f_ = File(fd, path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Fail(SysErr("bind", path, errno));
  }
  return l;
}

Status UnixListener::Listen() {
  if (::listen(f_.fd(), 16) != 0)
    return Fail(SysErr("listen", f_.name(), errno));
  return Ok();
}

Result<UnixConn> UnixListener::Accept() {
  while (true) {
    int fd = ::accept4(f_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return UnixConn(File(fd, f_.name()));
    if (errno != EINTR) return Fail(SysErr("accept", f_.name(), errno));
  }
}

void UnixListener::Shutdown() { ::shutdown(f_.fd(), SHUT_RDWR); }

uid_t CurrentUID() { return ::getuid(); }

}  // namespace vn::platform
