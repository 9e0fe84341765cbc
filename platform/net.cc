/*
 * Wraps the socket, resolver, poll and eventfd calls so that callers deal in plain descriptors,
 * byte counts and errno values. Dialled, accepted and listening sockets are all made non-blocking
 * and close-on-exec, so transfers return at once and waiting is left to Poll. DialTcp does its own
 * waiting, in short slices through PollHearingCtrlC, with PollTimeout setting the length of each
 * slice. A descriptor returned from here belongs to the caller until it is closed.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"
#include "platform/signals.h"

namespace vn::platform {

bool IsLoopbackHost(std::string_view host) {
  std::string_view h = host;
  while (!h.empty() && (h.front() == '[' || h.front() == ']'))
    h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  h = encoding::TrimSpace(h);
  // Cuts off a zone, which inet_pton does not accept: "::1%lo" becomes "::1". Without a '%' find
  // gives npos and the whole text stays.
  h = h.substr(0, h.find('%'));
  if (h.empty()) return false;
  if (encoding::ToLowerASCII(h) == "localhost") return true;
  const std::string text(h);
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, text.c_str(), buf) != 1) return false;
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 1};
  if (std::equal(buf, buf + 16, kLoopback)) return true;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0,    0,
                                                0, 0, 0, 0, 0xff, 0xff};
  return std::equal(buf, buf + 12, kMapped) && buf[12] == 127;
}

std::optional<HostPort> SplitHostPort(std::string_view s) {
  std::string_view host, port;
  // For "[::1]:80" the bracket closes at index 4, rest is ":80", and the result is host "::1" with
  // port "80".
  if (s.starts_with("[")) {
    size_t end = s.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view rest = s.substr(end + 1);
    if (!rest.starts_with(":")) return std::nullopt;
    host = s.substr(1, end - 1);
    port = rest.substr(1);
    if (port.find(':') != std::string_view::npos) return std::nullopt;
  } else {
    // Splitting at the last colon turns "::1:80" into "::1" and "80"; the colon left in the host
    // then gets it refused, since an unbracketed IPv6 address is ambiguous. An empty host or port
    // passes, so ":80" gives "" and "80".
    size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.find_first_of("[]") != std::string_view::npos ||
      port.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  return HostPort{std::string(host), std::string(port)};
}

bool IsIpAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string NetErrorText(int err) {
  return encoding::ToLowerASCII(std::strerror(err));
}

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------- sockets

Result<int> DialTcp(std::string_view host, std::string_view port,
                    std::optional<Clock::time_point> deadline,
                    const Context& ctx) {
  // An IPv6 host is put in brackets so that its colons stay apart from the one before the port.
  std::string where = "dial tcp " +
                      std::string(host.find(':') != std::string_view::npos
                                      ? "[" + std::string(host) + "]"
                                      : std::string(host)) +
                      ":" + std::string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string h(host), p(port);
  int gai =
      getaddrinfo(h.empty() ? nullptr : h.c_str(), p.c_str(), &hints, &res);
  if (gai != 0) {
    return Fail(where + ": lookup " + h + ": " + gai_strerror(gai));
  }
  std::string last = "no address";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family,
                      ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = NetErrorText(errno);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // On a non-blocking socket EINPROGRESS means that the connection is still being made, which
    // the loop below waits for; other errors move on to the next address.
    if (r != 0 && errno != EINPROGRESS) {
      last = NetErrorText(errno);
      ::close(fd);
      continue;
    }
    if (r != 0) {
      bool ok = false;
      // ctx is not among the polled descriptors, so each wait lasts at most 50 ms and the end of
      // ctx is noticed on the next round. The deadline covers the whole call, not each address.
      for (;;) {
        if (ctx.Done()) {
          last = ctx.Err().error().Text();
          break;
        }
        if (deadline && Clock::now() >= *deadline) {
          last = "i/o timeout";
          break;
        }
        PollFd pfd{fd, kPollOut, 0};
        int err = 0;
        int pr = PollHearingCtrlC({&pfd, 1}, PollTimeout(deadline, 50), &err);
        if (pr < 0) {
          last = NetErrorText(err);
          break;
        }
        if (pr > 0) {
          // A ready socket only shows that the attempt is over; SO_ERROR tells whether it
          // succeeded.
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err == 0) {
            ok = true;
          } else {
            last = NetErrorText(err);
          }
          break;
        }
      }
      if (!ok) {
        ::close(fd);
        continue;
      }
    }
    freeaddrinfo(res);
    return fd;
  }
  freeaddrinfo(res);
  // Where several addresses failed, the text gives the reason of the last one.
  return Fail(where + ": connect: " + last);
}

Result<Listener> ListenTcp(std::string_view host, std::string_view port,
                           int backlog) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With a null host this makes the resolver return the wildcard address; with a named host it has
  // no effect.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string h(host), p(port);
  int gai =
      getaddrinfo(h.empty() ? nullptr : h.c_str(), p.c_str(), &hints, &res);
  if (gai != 0) return Fail(std::string(gai_strerror(gai)));
  int fd =
      ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  // Must be set before bind. It lets a restarted server take its port again while old connections
  // still sit in TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, res->ai_addr, res->ai_addrlen) != 0 ||
      ::listen(fd, backlog) != 0) {
    // Saved first, because freeaddrinfo and close may overwrite errno.
    int err = errno;
    freeaddrinfo(res);
    if (fd >= 0) ::close(fd);
    return Fail(SysErr("listen", "", err));
  }
  freeaddrinfo(res);
  // For port "0" the kernel picks the port during bind, so the number has to be read back from the
  // socket.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  Listener l;
  l.fd = fd;
  l.port = ss.ss_family == AF_INET
               ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
               : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return l;
}

void AcceptOnFirstBytes(int listen_fd) {
  int seconds = 1;
  setsockopt(listen_fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds,
             sizeof seconds);
}

int AcceptTcp(int listen_fd, int* err) {
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

long SocketReceive(int fd, char* buf, size_t n, int* err) {
  for (;;) {
    ssize_t r = ::recv(fd, buf, n, 0);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    // *err is left untouched here; it has a meaning only with -2.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    *err = errno;
    return -2;
  }
}

long SocketSend(int fd, const char* buf, size_t n, int* err) {
  for (;;) {
    // May take fewer than n bytes, in which case the caller has to send the rest itself.
    ssize_t r = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    *err = errno;
    return -2;
  }
}

void ShutdownSocket(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

std::string PeerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->sin_port));
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
  return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a->sin6_port));
}

// ---------------------------------------------------------------- waiting

static_assert(kPollIn == POLLIN && kPollOut == POLLOUT && kPollErr == POLLERR &&
              kPollHup == POLLHUP);

int Poll(std::span<PollFd> fds, int timeout_ms, int* err) {
  // Up to four descriptors are handled on the stack, so the usual small wait allocates nothing.
  pollfd p[4];
  std::vector<pollfd> many;
  pollfd* ps = p;
  if (fds.size() > std::size(p)) {
    many.resize(fds.size());
    ps = many.data();
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    ps[i] = {fds[i].fd, fds[i].events, 0};
  }
  int r = ::poll(ps, fds.size(), timeout_ms);
  if (r < 0) {
    if (errno == EINTR)
      r = 0;
    else
      *err = errno;
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    // Cleared unless something is ready, so flags from an earlier wait on the same entries cannot
    // be mistaken for new ones.
    fds[i].revents = r > 0 ? ps[i].revents : 0;
  }
  return r;
}

int PollHearingCtrlC(std::span<PollFd> fds, int timeout_ms, int* err) {
  const int sig_fd = PendingSignalFd();
  if (sig_fd < 0) return Poll(fds, timeout_ms, err);
  PollFd few[4];
  std::vector<PollFd> many;
  std::span<PollFd> all(few, fds.size() + 1);
  if (fds.size() + 1 > std::size(few)) {
    many.resize(fds.size() + 1);
    all = many;
  }
  std::copy(fds.begin(), fds.end(), all.begin());
  // The signal pipe takes the extra last slot, which keeps the caller's entries at their own
  // indexes for the copy back.
  all.back() = {sig_fd, kPollIn, 0};
  int r = Poll(all, timeout_ms, err);
  // The caller's entries are not written on this path, so callers must go by the count before
  // looking at revents.
  if (r <= 0) return r;
  std::copy(all.begin(), all.end() - 1, fds.begin());
  if (all.back().revents != 0) {
    StartSignalThread();
    // The signal pipe is not one of the caller's descriptors: one ready socket plus a signal makes
    // r 2, and 1 is returned.
    --r;
  }
  return r;
}

int PollTimeout(std::optional<Clock::time_point> deadline, int cap_ms) {
  if (!deadline) return cap_ms;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // The cast drops the fraction of a millisecond, so one is added to keep the wait from ending
  // just before the deadline: 10.7 ms left gives 11.
  return static_cast<int>(std::min<int64_t>(left.count() + 1, cap_ms));
}

int NewWakeFd() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void SignalWakeFd(int fd) {
  uint64_t one = 1;
  // Adds one to the counter. The result can be ignored: a write refused because the counter is
  // full leaves it readable, which is all a waiter needs.
  [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
}

void DrainWakeFd(int fd) {
  uint64_t v;
  // One read returns the whole count and resets it to zero. As the descriptor is non-blocking,
  // draining without a signal returns at once.
  [[maybe_unused]] ssize_t r = ::read(fd, &v, sizeof v);
}

}  // namespace vn::platform
