#include "rpc/server.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>

#include "platform/fs.h"
#include "platform/net.h"
#include "rpc/call.h"
#include "rpc/runner_pool.h"
#include "rpc/server_call.h"
#include "rpc/transport.h"
#include "rpc/wire.h"

namespace vn::rpc {

using internal::Connection;
using internal::Header;
using internal::ServerCall;
using internal::Stream;

namespace {

// Threads a server keeps waiting once a burst of connections or calls ended.
constexpr size_t kIdleRunners = 8;

struct MethodEntry {
  const MethodDesc* desc = nullptr;
  void* server = nullptr;
};

}  // namespace

struct Server::Impl {
  ServerOptions opts;
  std::vector<ServiceDesc> services;
  std::map<std::string, MethodEntry, std::less<>> methods;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ssl_ctx{nullptr, SSL_CTX_free};
  int listen_fd = -1;
  int port = 0;
  int wake_fd = -1;

  // The threads of every connection's loop and handlers, and of the TLS
  // handshakes: made at Start and reused, so that a connection or a call
  // wakes a waiting thread instead of creating one.
  std::shared_ptr<internal::RunnerPool> pool;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Connection>> conns;
  std::list<std::weak_ptr<ServerCall>> calls;
  size_t running_calls = 0;
  // Threads of the pool in AcceptLoop, or handed it and about to enter.
  size_t acceptors = 0;
  bool started = false;
  bool stopping = false;

  UnaryServerInterceptor unary_chain;

  void AcceptLoop();
  void LeaveAccepting();
  // Lets go of the connections that ended.
  void DropEnded();
  // Serves the accepted socket; with here, the calling thread runs the
  // connection's loop (and the job of its first call) itself.
  void SetUp(int fd, bool here);
  void OnRequest(Connection& conn, std::shared_ptr<Stream> st);
  void RunCall(std::shared_ptr<ServerCall> call, const MethodEntry& m);
  Status RunStream(ServerCall& call, ServerStream& stream, const MethodEntry& m,
                   size_t i);
};

namespace {
void Answer(Connection& conn, const std::shared_ptr<Stream>& st, Code code,
            std::string msg, bool http_error = false, int http_status = 200) {
  std::vector<Header> h;
  h.push_back({":status", std::to_string(http_status)});
  if (http_error) {
    h.push_back({"content-type", "text/plain"});
    conn.SubmitResponse(st, std::move(h), true);
    return;
  }
  h.push_back({"content-type", "application/grpc"});
  h.push_back({"grpc-accept-encoding", std::string(wire::kAcceptEncoding)});
  h.push_back({"grpc-status", std::to_string(static_cast<int>(code))});
  h.push_back({"grpc-message", wire::StatusMessageValue(msg)});
  conn.SubmitResponse(st, std::move(h), true);
}
}  // namespace

void Server::Impl::OnRequest(Connection& conn, std::shared_ptr<Stream> st) {
  std::string path, method, ct;
  {
    std::lock_guard lock(st->mu);
    if (auto* p = internal::FindHeader(st->in_headers, ":path")) path = *p;
    if (auto* m = internal::FindHeader(st->in_headers, ":method")) method = *m;
    if (auto* c = internal::FindHeader(st->in_headers, "content-type")) ct = *c;
    st->method = path;
  }
  if (method != "POST") {
    Answer(conn, st, Code::kInternal, "", true, 405);
    return;
  }
  if (!internal::IsGrpcContentType(ct)) {
    Answer(conn, st, Code::kInternal, "", true, 415);
    return;
  }
  auto it = methods.find(path);
  if (it == methods.end()) {
    std::string_view p = path;
    if (p.starts_with('/')) p.remove_prefix(1);
    size_t slash = p.find('/');
    std::string service(p.substr(0, slash));
    bool known = false;
    for (const ServiceDesc& s : services) known = known || s.name == service;
    if (slash == std::string_view::npos) {
      Answer(conn, st, Code::kUnimplemented,
             "malformed method name: \"" + path + "\"");
    } else if (known) {
      Answer(conn, st, Code::kUnimplemented,
             "unknown method " + std::string(p.substr(slash + 1)) +
                 " for service " + service);
    } else {
      Answer(conn, st, Code::kUnimplemented, "unknown service " + service);
    }
    return;
  }
  {
    std::lock_guard lock(mu);
    if (stopping) {
      Answer(conn, st, Code::kUnavailable, "transport is closing");
      return;
    }
  }
  auto call =
      std::make_shared<ServerCall>(conn.shared_from_this(), st, path, opts);
  if (auto s = call->Init(); !s) {
    Answer(conn, st, CodeOf(s.error()), MessageOf(s.error()));
    return;
  }
  call->Watch();
  MethodEntry m = it->second;
  {
    std::lock_guard lock(mu);
    ++running_calls;
    std::erase_if(
        calls, [](const std::weak_ptr<ServerCall>& w) { return w.expired(); });
    calls.push_back(call);
  }
  conn.Dispatch([this, call, m] {
    RunCall(call, m);
    std::lock_guard lock(mu);
    --running_calls;
    cv.notify_all();
  });
}

// Each interceptor may hand the next one a stream of its own (one that
// records or rewrites messages); the handler reads and writes through the last.
Status Server::Impl::RunStream(ServerCall& call, ServerStream& stream,
                               const MethodEntry& m, size_t i) {
  if (i == opts.stream_interceptors.size()) return m.desc->stream(call, stream);
  StreamServerInfo info{m.server, call.method(), m.desc->client_streams,
                        m.desc->server_streams};
  StreamHandler next = [this, &m, i, &call](ServerContext&,
                                            ServerStream& s) -> Status {
    return RunStream(call, s, m, i + 1);
  };
  return opts.stream_interceptors[i](call, stream, info, next);
}

void Server::Impl::RunCall(std::shared_ptr<ServerCall> call,
                           const MethodEntry& m) {
  Status result;
  if (m.desc->unary) {
    Decoder decode = [&call](google::protobuf::Message* msg) -> Status {
      VN_TRY(got, call->RecvMsg(msg));
      if (!got) {
        return Fail(StatusError(
            Code::kInternal,
            "grpc: the client closed the stream before sending its request"));
      }
      return Ok();
    };
    auto resp = m.desc->unary(*call, decode, unary_chain);
    if (resp) {
      if (*resp) {
        call->Finish(Ok(), resp->get());
        call->End();
        return;
      } else {
        result =
            Fail(StatusError(Code::kInternal, "handler returned no response"));
      }
    } else {
      result = Fail(resp.error());
    }
  } else if (m.desc->stream) {
    result = RunStream(*call, *call, m, 0);
  } else {
    result = Fail(StatusError(Code::kUnimplemented, "method has no handler"));
  }
  call->Finish(std::move(result));
  call->End();
}

void Server::Impl::SetUp(int fd, bool here) {
  SSL* ssl = nullptr;
  if (ssl_ctx) {
    ssl = SSL_new(ssl_ctx.get());
    SSL_set_fd(ssl, fd);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    auto hs = internal::Handshake(ssl, false, deadline, nullptr);
    if (!hs) {
      SSL_free(ssl);
      platform::CloseFd(fd);
      return;
    }
    const unsigned char* alpn = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &len);
    if (len != 2 || std::memcmp(alpn, "h2", 2) != 0) {
      SSL_free(ssl);
      platform::CloseFd(fd);
      return;
    }
  }
  Connection::Options co;
  co.server = true;
  co.window = opts.initial_window_size;
  co.conn_window = opts.initial_conn_window_size;
  co.peer = platform::PeerAddress(fd);
  co.pool = pool;
  co.caller_runs_loop = here;
  co.on_request = [this](Connection& c, std::shared_ptr<Stream> s) {
    OnRequest(c, std::move(s));
  };
  // A connection that ended is let go of as it ends, not when the next one
  // is accepted: its teardown (the sockets closed, its memory freed) is then
  // no part of the next connection's start.
  co.on_end = [this] { DropEnded(); };
  auto sock = std::make_unique<internal::Socket>(fd, ssl);
  std::shared_ptr<Connection> c;
  {
    std::lock_guard lock(mu);
    if (stopping) return;  // the socket closes with sock
    c = Connection::Start(std::move(sock), std::move(co));
    conns.push_back(c);
    std::erase_if(
        conns, [](const std::shared_ptr<Connection>& c) { return c->Dead(); });
  }
  if (here) c->RunLoopHere();
}

void Server::Impl::DropEnded() {
  std::vector<std::shared_ptr<Connection>> ended;
  {
    std::lock_guard lock(mu);
    for (auto& c : conns) {
      if (c->Dead()) ended.push_back(std::move(c));
    }
    std::erase(conns, nullptr);
  }
  // Their destructors run here, without the server's lock.
}

void Server::Impl::LeaveAccepting() {
  std::lock_guard lock(mu);
  --acceptors;
  cv.notify_all();
}

// Runs on a thread of the pool. A plaintext connection is served by the
// thread that accepted it, which reads its first request without waking
// another thread, while a waiting thread of the pool takes over accepting.
void Server::Impl::AcceptLoop() {
  for (;;) {
    platform::PollFd fds[2] = {{listen_fd, platform::kPollIn, 0},
                               {wake_fd, platform::kPollIn, 0}};
    int err = 0;
    int r = platform::Poll(fds, -1, &err);
    if (r < 0 || (fds[1].revents & platform::kPollIn)) break;
    if (!(fds[0].revents & platform::kPollIn)) continue;
    int fd = platform::AcceptTcp(listen_fd, &err);
    if (fd < 0) {
      // Out of descriptors: give connections in flight a moment to end.
      if (err == EMFILE || err == ENFILE)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    {
      std::lock_guard lock(mu);
      if (stopping) {
        platform::CloseFd(fd);
        break;
      }
      if (!ssl_ctx) ++acceptors;  // the successor, counted before it runs
    }
    if (ssl_ctx) {
      pool->Run([this, fd] { SetUp(fd, false); });
      continue;
    }
    pool->Run([this] { AcceptLoop(); });
    LeaveAccepting();
    SetUp(fd, true);
    return;
  }
  LeaveAccepting();
}

namespace {
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen,
               const unsigned char* in, unsigned int inlen, void*) {
  for (unsigned i = 0; i < inlen;) {
    unsigned n = in[i];
    if (i + 1 + n > inlen) break;
    if (n == 2 && in[i + 1] == 'h' && in[i + 2] == '2') {
      *out = in + i + 1;
      *outlen = 2;
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + n;
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}
}  // namespace

Server::Server(ServerOptions opts) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  impl_->wake_fd = platform::NewWakeFd();
  const auto& ics = impl_->opts.unary_interceptors;
  if (!ics.empty()) {
    auto* list = &impl_->opts.unary_interceptors;
    impl_->unary_chain =
        [list](ServerContext& ctx, const google::protobuf::Message& req,
               const UnaryServerInfo& info, const UnaryHandler& handler) {
          std::function<Result<std::unique_ptr<google::protobuf::Message>>(
              size_t, ServerContext&, const google::protobuf::Message&)>
              step = [&](size_t i, ServerContext& c,
                         const google::protobuf::Message& r)
              -> Result<std::unique_ptr<google::protobuf::Message>> {
            if (i == list->size()) return handler(c, r);
            UnaryHandler next = [&, i](ServerContext& c2,
                                       const google::protobuf::Message& r2) {
              return step(i + 1, c2, r2);
            };
            return (*list)[i](c, r, info, next);
          };
          return step(0, ctx, req);
        };
  }
}

Server::~Server() { Stop(); }

size_t Server::connections_for_test() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}

Status Server::RegisterService(ServiceDesc desc) {
  std::lock_guard lock(impl_->mu);
  if (impl_->started)
    return Fail(Error("rpc server: RegisterService after Start"));
  for (const ServiceDesc& s : impl_->services) {
    if (s.name == desc.name) {
      return Fail(
          Error("rpc server: service " + desc.name + " registered twice"));
    }
  }
  impl_->services.push_back(std::move(desc));
  // Rebuild the method table: the vector may have moved the descriptions.
  impl_->methods.clear();
  for (const ServiceDesc& s : impl_->services) {
    for (const MethodDesc& m : s.methods) {
      impl_->methods["/" + s.name + "/" + m.name] = MethodEntry{&m, s.server};
    }
  }
  return Ok();
}

Result<int> Server::Listen(std::string_view address) {
  auto hp = platform::SplitHostPort(address);
  if (!hp || hp->port.empty()) {
    return Fail(
        Error("rpc server: listen " + std::string(address) + ": missing port"));
  }
  auto l = platform::ListenTcp(hp->host, hp->port, 512);
  if (!l) {
    if (int err = platform::ErrnoOf(l.error()); err != 0)
      return Fail(ErrnoError("listen tcp", address, err));
    return Fail(Error("rpc server: listen " + std::string(address) + ": " +
                      l.error().Text()));
  }
  // An HTTP/2 client speaks first (its preface, or TLS's hello): the
  // connection comes to the accepting thread with its first request.
  platform::AcceptOnFirstBytes(l->fd);
  platform::CloseFd(impl_->listen_fd);
  impl_->listen_fd = l->fd;
  impl_->port = l->port;
  return l->port;
}

int Server::port() const { return impl_->port; }

Status Server::Start() {
  Impl& m = *impl_;
  if (m.listen_fd < 0) return Fail(Error("rpc server: Start before Listen"));
  if (!m.opts.cert_chain_pem.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    m.ssl_ctx.reset(ctx);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE |
                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    BIO* b = BIO_new_mem_buf(m.opts.cert_chain_pem.data(),
                             static_cast<int>(m.opts.cert_chain_pem.size()));
    X509* leaf = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    bool ok = leaf != nullptr && SSL_CTX_use_certificate(ctx, leaf) == 1;
    X509_free(leaf);
    while (ok) {
      X509* extra = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
      if (extra == nullptr) break;
      SSL_CTX_add_extra_chain_cert(ctx, extra);
    }
    BIO_free(b);
    ERR_clear_error();
    BIO* kb = BIO_new_mem_buf(m.opts.private_key_pem.data(),
                              static_cast<int>(m.opts.private_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    ok = ok && key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
         SSL_CTX_check_private_key(ctx) == 1;
    EVP_PKEY_free(key);
    ERR_clear_error();
    if (!ok) return Fail(Error("rpc server: unusable TLS certificate or key"));
    SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, nullptr);
  }
  {
    std::lock_guard lock(m.mu);
    m.started = true;
  }
  // Three threads: the one accepting, the one that takes over accepting when
  // the first serves the connection it accepted, and the one the connection's
  // loop goes to when its first call runs.
  m.pool = internal::RunnerPool::Make(3, kIdleRunners);
  {
    std::lock_guard lock(m.mu);
    ++m.acceptors;
  }
  m.pool->Run([&m] { m.AcceptLoop(); });
  return Ok();
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    m.stopping = true;
  }
  platform::SignalWakeFd(m.wake_fd);
  {
    std::unique_lock lock(m.mu);
    m.cv.wait(lock, [&] { return m.acceptors == 0; });
  }
  std::vector<std::shared_ptr<Connection>> conns;
  {
    std::lock_guard lock(m.mu);
    conns = m.conns;
  }
  for (auto& c : conns) c->GoAway();
  auto until = Clock::now() + grace;
  {
    std::unique_lock lock(m.mu);
    m.cv.wait_until(lock, until, [&] { return m.running_calls == 0; });
  }
  // Answers already given still have to reach the clients: a connection ends by
  // itself once its streams are done after GOAWAY.
  while (Clock::now() < until &&
         !std::all_of(conns.begin(), conns.end(),
                      [](auto& c) { return c->Dead(); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::unique_lock lock(m.mu);
    // Calls still running are cancelled; their handlers see the context end.
    for (auto& wc : m.calls) {
      if (auto c = wc.lock())
        c->Finish(
            Fail(StatusError(Code::kUnavailable, "server shutting down")));
    }
    m.calls.clear();
  }
  for (auto& c : conns)
    c->Close(StatusError(Code::kUnavailable, "transport is closing"));
  {
    std::unique_lock lock(m.mu);
    m.cv.wait(lock, [&] { return m.running_calls == 0; });
  }
  for (auto& c : conns) c->Join();
  {
    std::lock_guard lock(m.mu);
    m.conns.clear();
  }
  // TLS handshakes still running end within their limit; then the threads.
  if (m.pool) m.pool->Stop();
  platform::CloseFd(m.listen_fd);
  m.listen_fd = -1;
}

void Server::Stop() {
  if (impl_->wake_fd < 0) return;
  Shutdown(std::chrono::milliseconds(0));
  platform::CloseFd(impl_->wake_fd);
  impl_->wake_fd = -1;
}

}  // namespace vn::rpc
