/*
 * Moves bytes over a non-blocking descriptor, directly or through an OpenSSL session, and folds
 * the outcomes of both into one small set of return codes. A null ssl_ selects the plaintext path.
 * Handshake works on a bare SSL session and has to succeed before encrypted data can flow; unlike
 * reads and writes, it waits for the descriptor itself.
 */
#include "rpc/socket.h"

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net.h"

namespace vn::rpc::internal {

// The socket owns both the TLS session and the descriptor, which is why it can't be copied.
Socket::~Socket() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  platform::CloseFd(fd_);
}

void Socket::Shutdown() { platform::ShutdownSocket(fd_); }

namespace {
std::string SslErrorText() {
  unsigned long e = ERR_get_error();
  // Takes the oldest queued error and drops the rest, as the queue belongs to the thread and would
  // carry over into later calls.
  ERR_clear_error();
  if (e == 0) return "tls error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::string ErrnoText(int err) { return platform::NetErrorText(err); }
}  // namespace

long Socket::Read(char* buf, size_t n) {
  read_wants_write_ = false;
  if (ssl_ == nullptr) {
    int err = 0;
    long r = platform::SocketReceive(fd_, buf, n, &err);
    if (r == -2) error_ = ErrnoText(err);
    return r;
  }
  // SSL_get_error also looks at the thread's error queue, so a stale entry could make a mere
  // "would block" look like a failure.
  ERR_clear_error();
  // SSL_read takes an int. A 3 GiB request is cut to 1 GiB, and the caller sees an ordinary short
  // read.
  int r = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(n, 1 << 30)));
  if (r > 0) return r;
  switch (SSL_get_error(ssl_, r)) {
    case SSL_ERROR_WANT_READ:
      return -1;
    case SSL_ERROR_WANT_WRITE:
      read_wants_write_ = true;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      if (errno == 0) return 0;
      error_ = ErrnoText(errno);
      return -2;
    default:
      error_ = SslErrorText();
      return -2;
  }
}

long Socket::Write(const char* buf, size_t n) {
  if (ssl_ == nullptr) {
    int err = 0;
    long r = platform::SocketSend(fd_, buf, n, &err);
    if (r == -2) error_ = ErrnoText(err);
    return r;
  }
  ERR_clear_error();
  // After a "would block" result OpenSSL expects the retry to offer the same bytes again.
  int r = SSL_write(ssl_, buf, static_cast<int>(std::min<size_t>(n, 1 << 30)));
  if (r > 0) return r;
  switch (SSL_get_error(ssl_, r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return -1;
    case SSL_ERROR_SYSCALL:
      error_ = errno ? ErrnoText(errno) : "broken pipe";
      return -2;
    default:
      error_ = SslErrorText();
      return -2;
  }
}

Status Handshake(SSL* ssl, bool client,
                 std::optional<Clock::time_point> deadline,
                 const Context* ctx) {
  for (;;) {
    ERR_clear_error();
    int r = client ? SSL_connect(ssl) : SSL_accept(ssl);
    if (r == 1) return Ok();
    int e = SSL_get_error(ssl, r);
    short events;
    if (e == SSL_ERROR_WANT_READ) {
      events = platform::kPollIn;
    } else if (e == SSL_ERROR_WANT_WRITE) {
      events = platform::kPollOut;
    } else {
      // Looked at first, because a rejected certificate explains the failure better than the
      // general TLS error does.
      long v = SSL_get_verify_result(ssl);
      if (v != X509_V_OK) {
        return Fail("tls: failed to verify certificate: " +
                    std::string(X509_verify_cert_error_string(v)));
      }
      if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN) {
        if (ERR_peek_error() == 0) return Fail(std::string("EOF"));
      }
      return Fail(SslErrorText());
    }
    // A poll that times out gives 0 and goes round, so cancellation and the deadline are checked
    // between waits. Once the descriptor is ready, the outer loop tries the handshake again.
    for (;;) {
      if (ctx != nullptr && ctx->Done()) return Fail(ctx->Err().error());
      if (deadline && Clock::now() >= *deadline)
        return Fail(std::string("i/o timeout"));
      platform::PollFd pfd{SSL_get_fd(ssl), events, 0};
      int err = 0;
      int pr = platform::PollHearingCtrlC(
          {&pfd, 1}, platform::PollTimeout(deadline, 50), &err);
      if (pr < 0) return Fail(std::string(std::strerror(err)));
      if (pr > 0) break;
    }
  }
}

}  // namespace vn::rpc::internal
