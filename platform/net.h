// Host names, addresses and the sockets of the transport: TCP dials and
// listeners, non-blocking transfers, readiness waits and the wake-up counters
// that interrupt them.
#ifndef VN_PLATFORM_NET_H_
#define VN_PLATFORM_NET_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::platform {

// Whether a host (name or address, brackets and a zone such as "%lo" allowed,
// blanks around it ignored) is this machine's loopback: "localhost" in any
// case, 127.0.0.0/8, ::1, or an IPv4-mapped 127.x address.
bool IsLoopbackHost(std::string_view host);

// Host and port of "host:port" or "[v6host]:port". Nothing when the text has
// no port, a colon in an unbracketed host, or stray square brackets.
struct HostPort {
  std::string host, port;
};
std::optional<HostPort> SplitHostPort(std::string_view s);

// Whether host is a literal IPv4 or IPv6 address (no brackets, no zone).
bool IsIpAddress(const std::string& host);

// The system's text for an error number, lower-cased as Go's net errors are
// ("connection reset by peer").
std::string NetErrorText(int err);

// Closes a descriptor this package handed out (negative: nothing happens).
void CloseFd(int fd);

// ---------------------------------------------------------------- sockets

// Connects a non-blocking TCP socket (TCP_NODELAY) to host:port, trying each
// address the name resolves to, before the deadline or the end of ctx. Errors
// read like "dial tcp 127.0.0.1:1: connect: connection refused".
Result<int> DialTcp(std::string_view host, std::string_view port,
                    std::optional<Clock::time_point> deadline,
                    const Context& ctx);

struct Listener {
  int fd = -1;   // non-blocking, close-on-exec
  int port = 0;  // the port bound (the chosen one for port "0")
};
// Binds and listens on host:port (an empty host: every address). A failed
// lookup gives the resolver's text; a failed bind or listen an error carrying
// its errno (ErrnoOf).
Result<Listener> ListenTcp(std::string_view host, std::string_view port,
                           int backlog);
// Has the listener hand over a connection only once its client has sent its
// first bytes (for a protocol whose client speaks first), so that the thread
// that accepts it wakes once, with the request there to read, rather than
// once for the connection and again for the request. A client that sends
// nothing is handed over after about a second.
void AcceptOnFirstBytes(int listen_fd);
// Takes one pending connection as a non-blocking socket with TCP_NODELAY;
// -1 when none is waiting or the accept failed, with *err set to errno.
int AcceptTcp(int listen_fd, int* err);

// One transfer on a non-blocking socket, retried on EINTR: >0 bytes moved,
// 0 the peer ended the stream (receives only), -1 it would block, -2 it
// failed with *err set to errno. Sends never raise SIGPIPE.
long SocketReceive(int fd, char* buf, size_t n, int* err);
long SocketSend(int fd, const char* buf, size_t n, int* err);
// Ends both directions of a socket; the descriptor stays open.
void ShutdownSocket(int fd);
// The "ip:port" ("[v6]:port") of the remote end of a socket, "" when unknown.
std::string PeerAddress(int fd);

// ---------------------------------------------------------------- waiting

// What a wait asks for and what it found; bits as poll(2) reports them.
inline constexpr short kPollIn = 0x001;
inline constexpr short kPollOut = 0x004;
inline constexpr short kPollErr = 0x008;
inline constexpr short kPollHup = 0x010;

struct PollFd {
  int fd = -1;  // negative: skipped
  short events = 0;
  short revents = 0;
};
// Waits until one of fds is ready or timeout_ms passes (-1: no limit); gives
// how many are ready, 0 also for a wait a signal interrupted, and -1 with
// *err set to errno when the wait failed.
int Poll(std::span<PollFd> fds, int timeout_ms, int* err);
// Poll, watching besides the pipe where a Ctrl-C waits while the signal
// watcher's thread has not started (PendingSignalFd, signals.h): a signal
// that came starts the thread, which cancels the run's context. Gives how
// many of fds are ready (0 when only a signal came) as Poll does.
int PollHearingCtrlC(std::span<PollFd> fds, int timeout_ms, int* err);
// Milliseconds until the deadline for Poll, at most cap_ms, 0 once past.
int PollTimeout(std::optional<Clock::time_point> deadline, int cap_ms);

// A wake-up counter (an eventfd) that a waiting Poll watches for kPollIn:
// Signal makes it readable until Drain. -1 when none could be made.
int NewWakeFd();
void SignalWakeFd(int fd);
void DrainWakeFd(int fd);

}  // namespace vn::platform

#endif  // VN_PLATFORM_NET_H_
