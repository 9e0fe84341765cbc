/*
 * Asks about terminals and changes their modes for the length of one call. ReadPassword and
 * RunInterruptible both save the old settings, apply an altered copy, and poll the terminal beside
 * a wake pipe, so that a wait for keys can be ended from outside. In ReadPassword the end of the
 * context signals that pipe; in RunInterruptible the return of fn does, which stops the
 * key-reading thread.
 */
#include "platform/term.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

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
    // The errno goes along as a detail, since the ENOTTY text alone does not carry it.
    e.With(std::make_shared<const ErrnoDetail>(err));
    return std::unexpected(e);
  }
  struct termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Line mode leaves editing such as backspace to the terminal, and ISIG keeps Ctrl-C raising
  // SIGINT. ICRNL turns the Enter key's '\r' into the '\n' that completes a line.
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) {
    return std::unexpected(SysErr("tcsetattr", "", errno));
  }
  // Puts the settings back on every return below. It refers to old, which is declared earlier and
  // so outlives it.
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
    // End of input with nothing typed is an error; after some text, that text counts as the line.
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

bool RunInterruptible(const Context& ctx, int fd,
                      const std::function<void(const Context&)>& fn,
                      std::string* typed_ahead) {
  struct termios old {};
  auto wake = internal::WakePipe::Make();
  // Without a usable terminal, or with its interrupt key disabled, there is no key to watch for,
  // so fn runs with the caller's context.
  if (fd < 0 || !wake || ::tcgetattr(fd, &old) != 0 ||
      old.c_cc[VINTR] == _POSIX_VDISABLE) {
    fn(ctx);
    return false;
  }
  struct termios keys = old;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With the key's special meaning off, it arrives as an ordinary byte instead of raising SIGINT.
  // VMIN 1 and VTIME 0 make a read return as soon as one byte is there.
  keys.c_cc[VINTR] = _POSIX_VDISABLE;
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &keys) != 0) {
    fn(ctx);
    return false;
  }
  auto [run_ctx, cancel] = Context::WithCancel(ctx);
  std::atomic<bool> interrupted = false;
  std::string ahead;
  {
    // The thread is joined at the end of this block, so ahead is read without a lock and the
    // settings are restored only once nobody reads the terminal.
    std::jthread reader([&, cancel = cancel] {
      char buf[256];
      while (true) {
        struct pollfd fds[2] = {{fd, POLLIN, 0},
                                {(*wake)->read_fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
          // Typing "ab", the interrupt key, then "c" leaves "c" in ahead: the key itself is not
          // kept, and reading goes on until fn returns.
          if (static_cast<cc_t>(buf[i]) == old.c_cc[VINTR]) {
            ahead.clear();
            interrupted = true;
            cancel();
          } else {
            ahead.push_back(buf[i]);
          }
        }
      }
    });
    fn(run_ctx);
    (*wake)->Signal();
  }
  ::tcsetattr(fd, TCSANOW, &old);
  if (typed_ahead != nullptr) *typed_ahead = std::move(ahead);
  return interrupted;
}

}  // namespace vn::platform
