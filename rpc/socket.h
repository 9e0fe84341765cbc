// The socket under an HTTP/2 connection: plain TCP or TLS on a non-blocking
// descriptor, with the TLS handshake run against a deadline.
#ifndef VN_RPC_SOCKET_H_
#define VN_RPC_SOCKET_H_

#include <openssl/ssl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::rpc::internal {

// A connected socket, plaintext or TLS, in non-blocking mode.
class Socket {
 public:
  Socket(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // >0: bytes moved; 0: end of stream (reads only); -1: would block; -2: failed
  // (error() tells why).
  long Read(char* buf, size_t n);
  long Write(const char* buf, size_t n);
  // A TLS read that needs the socket writable (or the reverse).
  bool read_wants_write() const { return read_wants_write_; }
  int fd() const { return fd_; }
  SSL* ssl() const { return ssl_; }
  const std::string& error() const { return error_; }
  void Shutdown();

 private:
  int fd_;
  SSL* ssl_;
  bool read_wants_write_ = false;
  std::string error_;
};

// Runs the TLS handshake on a non-blocking socket before the deadline.
Status Handshake(SSL* ssl, bool client,
                 std::optional<Clock::time_point> deadline, const Context* ctx);

}  // namespace vn::rpc::internal

#endif  // VN_RPC_SOCKET_H_
