// Channel: a client connection to one server over one HTTP/2 connection, with
// TLS (ALPN "h2", SNI, host-name verification) or plaintext with prior
// knowledge.
//
//   rpc::DialOptions o;
//   o.target = "127.0.0.1:50051";
//   VN_TRY(ch, rpc::Dial(ctx, std::move(o)));
//   auto client = vornwell::core::v1::NewRepositoryServiceClient(ch);
//
// The HTTP/2 connection is made at Dial when `block` is set, else at the first
// call. When it drops, the calls on it fail with Unavailable and the next call
// makes a new one. A Channel is safe for use by many threads at once.
#ifndef VN_RPC_CHANNEL_H_
#define VN_RPC_CHANNEL_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "rpc/conn.h"
#include "rpc/keepalive.h"
#include "rpc/metadata.h"

namespace vn::rpc {

// Per-call credentials: metadata added to every call from the call's context
// (the bearer token "authorization": "Bearer <token>").
class PerCallCredentials {
 public:
  virtual ~PerCallCredentials() = default;
  // Metadata for one call; an error fails the call with Unauthenticated.
  virtual Result<Metadata> GetRequestMetadata(const Context& ctx,
                                              std::string_view method) = 0;
  // When true, a plaintext channel refuses these credentials at Dial.
  virtual bool RequireTransportSecurity() const = 0;
};

struct DialOptions {
  // "host:port" ("[::1]:443" for IPv6).
  std::string target;
  // TLS 1.2 or later with ALPN "h2"; otherwise plaintext HTTP/2 with prior
  // knowledge.
  bool use_tls = false;
  // Name sent as SNI and checked against the certificate; default: host of
  // target.
  std::string server_name;
  // Trusted roots: the system store (unless use_system_roots is false) plus
  // every certificate in these PEM files and in root_pem.
  bool use_system_roots = true;
  std::vector<std::string> root_files;
  std::string root_pem;
  std::shared_ptr<PerCallCredentials> credentials;
  // Sent as "user-agent", followed by the transport's own product token.
  std::string user_agent;
  size_t max_send_message_size = 128u << 20;
  size_t max_recv_message_size = 128u << 20;
  uint32_t initial_window_size = 4u << 20;        // per stream
  uint32_t initial_conn_window_size = 16u << 20;  // per connection
  std::optional<KeepaliveOptions> keepalive;
  // Wait at Dial until the connection is ready, retrying until the Dial context
  // ends or block_timeout (when above zero) has passed, which then fails the
  // Dial as a passed deadline would. A time-out given here costs no timer: a
  // context's deadline starts the process's timer thread once something waits
  // on the context (the pause between attempts does).
  bool block = false;
  std::chrono::milliseconds block_timeout{0};
  // Told of each failed attempt of a blocking Dial: its number from 1, the
  // failure, and the pause before the next attempt (none when it was the
  // last), for a caller that shows what the wait is for.
  std::function<void(int attempt, const Error& failure,
                     std::optional<std::chrono::milliseconds> next)>
      on_failed_attempt;
  // Chains: the first interceptor is the outermost and sees the call first.
  std::vector<UnaryInterceptor> unary_interceptors;
  std::vector<StreamInterceptor> stream_interceptors;
};

class Channel : public Conn {
 public:
  ~Channel() override = default;
  // Ends every open call with Canceled "grpc: the client connection is closing"
  // and closes the connection; later calls fail the same way. Idempotent.
  virtual void Close() = 0;
  virtual const std::string& target() const = 0;
};

// Closes a channel when the scope that dialled it ends, on every way out.
class ChannelCloser {
 public:
  explicit ChannelCloser(std::shared_ptr<Channel> ch) : ch_(std::move(ch)) {}
  ~ChannelCloser() {
    if (ch_) ch_->Close();
  }
  ChannelCloser(const ChannelCloser&) = delete;
  ChannelCloser& operator=(const ChannelCloser&) = delete;

 private:
  std::shared_ptr<Channel> ch_;
};

// Makes a channel. Fails at once for options that cannot work (credentials that
// require TLS on a plaintext channel, unreadable settings); with `block`, also
// when no connection could be made before ctx ended.
Result<std::shared_ptr<Channel>> Dial(const Context& ctx, DialOptions opts);

// The standard health check, grpc.health.v1.Health/Check, of one service (""
// for the whole server).
enum class ServingStatus {
  kUnknown = 0,
  kServing = 1,
  kNotServing = 2,
  kServiceUnknown = 3
};
Result<ServingStatus> CheckHealth(const Context& ctx, Conn& conn,
                                  std::string_view service,
                                  const CallOptions& opts = {});

}  // namespace vn::rpc

#endif  // VN_RPC_CHANNEL_H_
