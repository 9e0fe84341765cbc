#include "platform/term.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/process.h"

namespace vn::platform {

bool IsTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

std::optional<int> TerminalWidth(int fd) {
  struct winsize ws {};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0)
    return std::nullopt;
  return static_cast<int>(ws.ws_col);
}

Result<std::string> ReadPassword(const Context& ctx, int fd) {
  struct termios old {};
  if (::tcgetattr(fd, &old) != 0) {
    int err = errno;
    Error e(err == ENOTTY ? "inappropriate ioctl for device"
                          : SysErr("tcgetattr", "", err).message());
    e.With(std::make_shared<const ErrnoDetail>(err));
    return std::unexpected(e);
  }
  struct termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) {
    return std::unexpected(SysErr("tcsetattr", "", errno));
  }
  struct Restore {
    int fd;
    const struct termios& t;
    ~Restore() { ::tcsetattr(fd, TCSANOW, &t); }
  } restore{fd, old};

  auto wake = internal::WakePipe::Make();
  if (!wake) return std::unexpected(wake.error());
  Context::Registration reg = ctx.OnDone([w = *wake] { w->Signal(); });

  std::string line;
  char buf[256];
  while (true) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {(*wake)->read_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysErr("poll", "", errno));
    }
    if (fds[1].revents != 0) {
      VN_CHECK_OK(ctx.Err());
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(SysErr("read", "", errno));
    }
    if (n == 0) {
      if (line.empty()) return std::unexpected(Error::Of(kErrEOF));
      break;
    }
    line.append(buf, static_cast<size_t>(n));
    if (size_t nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace vn::platform
