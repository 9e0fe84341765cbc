/*
 * Sets up a client channel, keeps its one HTTP/2 connection and sends calls through their
 * interceptors. Dial builds the channel and runs Init, which must come before any connecting,
 * since Connect uses the host, port and TLS context it fills in. A call goes down the interceptor
 * chain to DoInvoke or DoNewStream, and a new stream gets its connection from GetConnection. mu_
 * guards conn_ and closed_, while dial_mu_ lets one caller dial at a time and is taken before mu_.
 */
#include "rpc/channel.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <thread>

#include "platform/fs.h"
#include "platform/net.h"
#include "platform/signals.h"
#include "rpc/call.h"
#include "rpc/channel_internal.h"
#include "rpc/health.pb.h"
#include "rpc/transport.h"
#include "rpc/wire.h"

namespace vn::rpc::internal {

Error ContextStatus(const Context& ctx) {
  auto err = ctx.Err();
  // Whatever is not a passed deadline counts as cancellation, so call this once the context is
  // done: a live one would give Canceled too.
  if (!err && err.error().Is(kErrDeadlineExceeded)) {
    return StatusError(Code::kDeadlineExceeded, "context deadline exceeded");
  }
  return StatusError(Code::kCanceled, "context canceled");
}

namespace {

constexpr std::string_view kProduct = "vn-grpc/1.0";

// Adds every PEM certificate of text to the store; gives how many were added.
int AddPemCerts(X509_STORE* store, std::string_view text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  int n = 0;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    if (X509_STORE_add_cert(store, cert) == 1) ++n;
    X509_free(cert);
  }
  // The loop ends with a failed read, at the end of the text too, which leaves an entry in
  // OpenSSL's per-thread error queue. Left there, it could be taken for the failure of a later TLS
  // call.
  ERR_clear_error();
  BIO_free(bio);
  return n;
}

}  // namespace

Status ChannelImpl::Init() {
  // "example.com:8443" splits in two; "example.com" alone becomes the host, with port 443 under
  // TLS and 80 without.
  if (auto hp = platform::SplitHostPort(opts_.target);
      hp && !hp->port.empty()) {
    host_ = std::move(hp->host);
    port_ = std::move(hp->port);
  } else {
    // No port: gRPC's default for the scheme.
    host_ = opts_.target;
    port_ = opts_.use_tls ? "443" : "80";
  }
  authority_ = opts_.target;
  if (opts_.server_name.empty()) opts_.server_name = host_;
  if (opts_.credentials && opts_.credentials->RequireTransportSecurity() &&
      !opts_.use_tls) {
    return Fail(Error("grpc: the credentials require transport security"));
  }
  user_agent_ = opts_.user_agent.empty()
                    ? std::string(kProduct)
                    : opts_.user_agent + " " + std::string(kProduct);
  if (opts_.use_tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return Fail(Error("tls: cannot create a context"));
    ssl_ctx_.reset(ctx);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A write may take part of its buffer, and a retry may pass the same bytes from another
    // address; without the second mode OpenSSL fails such a retry.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE |
                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (opts_.use_system_roots) SSL_CTX_set_default_verify_paths(ctx);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const std::string& f : opts_.root_files) {
      // A file that cannot be read adds no root.
      if (auto text = platform::ReadFile(f)) AddPemCerts(store, *text);
    }
    if (!opts_.root_pem.empty()) AddPemCerts(store, opts_.root_pem);
    static const unsigned char kAlpn[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn);
  }
  return Ok();
}

void ChannelImpl::Close() {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    // Moved out under mu_ but closed and joined after it is let go, so threads that need mu_
    // meanwhile go on and see closed_. A second Close, such as the destructor's, returns at once.
    c = std::move(conn_);
  }
  if (c) {
    c->Close(
        StatusError(Code::kCanceled, "grpc: the client connection is closing"));
    c->Join();
  }
}

Status ChannelImpl::InvokeAt(size_t i, const Context& ctx,
                             std::string_view method,
                             const google::protobuf::Message& req,
                             google::protobuf::Message* resp,
                             const CallOptions& opts,
                             const std::function<void()>* sent) {
  // Interceptor i gets a next that comes back here with i + 1: with two of them the call passes 0,
  // then 1, and at 2 reaches DoInvoke. One that returns without calling next ends the call there.
  if (i == opts_.unary_interceptors.size())
    return DoInvoke(ctx, method, req, resp, opts, sent);
  UnaryInvoker next = [this, i, sent](const Context& c, std::string_view m,
                                      const google::protobuf::Message& rq,
                                      google::protobuf::Message* rs,
                                      const CallOptions& o) {
    return InvokeAt(i + 1, c, m, rq, rs, o, sent);
  };
  return opts_.unary_interceptors[i](ctx, method, req, resp, *this, opts, next);
}

std::vector<Status> ChannelImpl::InvokeTogether(
    const Context& ctx, std::span<const UnaryCall> calls) {
  std::vector<Status> out(calls.size());
  InvokeFrom(ctx, calls, 0, out);
  return out;
}

// Each call runs through its own interceptors. Once its request is out, the
// calls after it start the same way, from inside it, before it waits for its
// answer: every request is on the wire before the first wait, and the
// answers, read by whichever call waits, are taken last call first. A call
// that its interceptors end without sending starts the rest when it ends.
void ChannelImpl::InvokeFrom(const Context& ctx,
                             std::span<const UnaryCall> calls, size_t k,
                             std::vector<Status>& out) {
  if (k == calls.size()) return;
  bool rest = false;
  const std::function<void()> start_rest = [&] {
    // The flag is set before the recursion because this can run again for the same call: DoInvoke
    // runs it once more when it resends a refused request, and it runs after InvokeAt too. Three
    // calls that all send go: send 0, send 1, send 2, then wait for 2, 1, 0.
    if (!std::exchange(rest, true)) InvokeFrom(ctx, calls, k + 1, out);
  };
  const UnaryCall& c = calls[k];
  out[k] = InvokeAt(0, ctx, c.method, *c.req, c.resp, c.opts, &start_rest);
  start_rest();
}

Result<std::unique_ptr<ClientStream>> ChannelImpl::StreamAt(
    size_t i, const Context& ctx, const StreamDesc& desc,
    std::string_view method, const CallOptions& opts) {
  // The chain works as in InvokeAt but covers just the making of the stream; to see its messages,
  // an interceptor has to return a wrapper of its own.
  if (i == opts_.stream_interceptors.size())
    return DoNewStream(ctx, desc, method, opts);
  Streamer next = [this, i](const Context& c, const StreamDesc& d,
                            std::string_view m, const CallOptions& o) {
    return StreamAt(i + 1, c, d, m, o);
  };
  return opts_.stream_interceptors[i](ctx, desc, method, *this, opts, next);
}

Result<std::shared_ptr<Connection>> ChannelImpl::Connect(
    const Context& ctx, std::optional<Clock::time_point> give_up) {
  auto deadline = ctx.Deadline();
  // The earliest of three limits bounds both the dial and the handshake: with 60 seconds left on
  // the context and give_up in 5, the attempt gets 5.
  auto cap = Clock::now() + std::chrono::seconds(20);
  if (!deadline || *deadline > cap) deadline = cap;
  if (give_up && *give_up < *deadline) deadline = give_up;
  auto fd = platform::DialTcp(host_, port_, deadline, ctx);
  if (!fd) {
    return Fail(StatusError(
        Code::kUnavailable,
        "connection error: desc = \"transport: Error while dialing: " +
            fd.error().Text() + "\""));
  }
  SSL* ssl = nullptr;
  if (ssl_ctx_) {
    ssl = SSL_new(ssl_ctx_.get());
    SSL_set_fd(ssl, *fd);
    const std::string& name = opts_.server_name;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // For an address the certificate must list that IP, and no SNI is sent, since SNI carries host
    // names.
    if (platform::IsIpAddress(name)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, name.c_str());
      X509_VERIFY_PARAM_set_hostflags(param,
                                      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    }
    auto hs = internal::Handshake(ssl, true, deadline, &ctx);
    if (!hs) {
      // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and each
      // failure path from here must release both.
      SSL_free(ssl);
      platform::CloseFd(*fd);
      return Fail(StatusError(
          Code::kUnavailable,
          "connection error: desc = \"transport: authentication handshake "
          "failed: " +
              hs.error().Text() + "\""));
    }
    const unsigned char* alpn = nullptr;
    unsigned int alpn_len = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
    // A handshake can succeed with a server that ignores ALPN, which leaves alpn_len 0 and no
    // agreement to speak HTTP/2.
    if (alpn_len != 2 || std::memcmp(alpn, "h2", 2) != 0) {
      SSL_free(ssl);
      platform::CloseFd(*fd);
      return Fail(StatusError(
          Code::kUnavailable,
          "connection error: desc = \"transport: authentication handshake "
          "failed: credentials: cannot check peer: missing selected ALPN "
          "property\""));
    }
  }
  Connection::Options co;
  co.server = false;
  co.window = opts_.initial_window_size;
  co.conn_window = opts_.initial_conn_window_size;
  co.keepalive = opts_.keepalive;
  // Calls wait for their streams through Connection::Await.
  co.defer_loop = true;
  co.peer = platform::PeerAddress(*fd);
  return Connection::Start(std::make_unique<internal::Socket>(*fd, ssl),
                           std::move(co));
}

Result<std::shared_ptr<Connection>> ChannelImpl::GetConnection(
    const Context& ctx, bool wait, std::optional<Clock::time_point> give_up) {
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      return Fail(StatusError(Code::kCanceled,
                              "grpc: the client connection is closing"));
    }
    if (conn_ && conn_->Usable()) return conn_;
  }
  // Callers that found no usable connection queue here, and the second look lets those behind the
  // first share the connection it made. mu_ stays free during the dial, so Close need not wait for
  // it.
  std::lock_guard dial(dial_mu_);
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      return Fail(StatusError(Code::kCanceled,
                              "grpc: the client connection is closing"));
    }
    if (conn_ && conn_->Usable()) return conn_;
  }
  // The pauses run 200, 400, 800, 1600 and then 2000 ms each.
  auto backoff = std::chrono::milliseconds(200);
  for (int attempt = 1;; ++attempt) {
    if (ctx.Done()) return Fail(ContextStatus(ctx));
    auto c = Connect(ctx, give_up);
    if (c) {
      // Declared before the lock and so destroyed after it: what may be the last reference is not
      // dropped under mu_.
      std::shared_ptr<Connection> old;
      std::lock_guard lock(mu_);
      // Close may have run during the dial and could not see this new connection, so it is ended
      // here.
      if (closed_) {
        (*c)->Close(StatusError(Code::kCanceled,
                                "grpc: the client connection is closing"));
        return Fail(StatusError(Code::kCanceled,
                                "grpc: the client connection is closing"));
      }
      old = std::move(conn_);
      conn_ = *c;
      if (old)
        old->Close(StatusError(Code::kUnavailable, "transport is closing"));
      return conn_;
    }
    // DoNewStream asks without wait, so a call fails with its first attempt's error; the retries
    // serve a blocking Dial.
    if (!wait) return c;
    // A certificate that fails verification will not pass on the next attempt.
    if (MessageOf(c.error()).find("failed to verify certificate") !=
        std::string::npos) {
      return c;
    }
    auto pause = std::chrono::duration_cast<Clock::duration>(backoff);
    bool last = false;
    if (give_up) {
      auto left = *give_up - Clock::now();
      // With 150 ms left and a pause of 200, the wait is cut to 150 and no attempt follows it.
      if (left <= pause) {
        pause = std::max(left, Clock::duration::zero());
        last = true;
      }
    }
    if (opts_.on_failed_attempt) {
      opts_.on_failed_attempt(
          attempt, c.error(),
          last ? std::nullopt
               : std::optional(
                     std::chrono::duration_cast<std::chrono::milliseconds>(
                         pause)));
    }
    platform::StartSignalThread();  // the wait hears of a Ctrl-C by ctx
    // After the last pause this fails even if ctx is still live, and counts as a passed deadline.
    // The error keeps the last attempt's message, so the caller learns why no connection was made.
    if (ctx.WaitFor(pause) || last) {
      const ErrorKind& kind =
          ctx.Done() ? ctx.Err().error().kind() : kErrDeadlineExceeded;
      return Fail(
          Error(MessageOf(c.error())).Wrap(kind, std::string(kind.name)));
    }
    backoff = std::min<std::chrono::milliseconds>(backoff * 2,
                                                  std::chrono::seconds(2));
  }
}

}  // namespace vn::rpc::internal

namespace vn::rpc {

using internal::ChannelImpl;

Result<std::shared_ptr<Channel>> Dial(const Context& ctx, DialOptions opts) {
  bool block = opts.block;
  // Must be held by a shared_ptr, since DoNewStream calls shared_from_this.
  auto ch = std::make_shared<ChannelImpl>(std::move(opts));
  VN_CHECK_OK(ch->Init());
  if (block) {
    std::optional<Clock::time_point> give_up;
    // A zero block_timeout sets no limit here and leaves it to ctx to end the wait.
    if (ch->opts().block_timeout.count() > 0)
      give_up = Clock::now() + ch->opts().block_timeout;
    VN_TRY(conn, ch->GetConnection(ctx, true, give_up));
    (void)conn;
  }
  return std::shared_ptr<Channel>(ch);
}

Result<ServingStatus> CheckHealth(const Context& ctx, Conn& conn,
                                  std::string_view service,
                                  const CallOptions& opts) {
  grpc::health::v1::HealthCheckRequest req;
  req.set_service(std::string(service));
  grpc::health::v1::HealthCheckResponse resp;
  VN_CHECK_OK(
      conn.Invoke(ctx, "/grpc.health.v1.Health/Check", req, &resp, opts));
  // The cast relies on ServingStatus having the protobuf enum's numbers. A response without the
  // field reads as 0, kUnknown.
  return static_cast<ServingStatus>(resp.status());
}

}  // namespace vn::rpc
