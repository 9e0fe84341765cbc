/*
 * Serves HTTP/1.1, over TLS when a certificate and key are given, by passing each request to one
 * handler. An acceptor thread waits on the listening socket and a wake pipe, and starts a thread
 * per connection that reads one request, calls the handler, writes the response and closes. The
 * acceptor, the connection threads and Stop share the connection list and the stopped flag under
 * one mutex. Start must finish binding and making the pipe before the acceptor runs, and Stop
 * joins the acceptor before the connections, so that no new one appears while it waits.
 */
#include "testing/fakeserver/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "core/encoding/http_status.h"
#include "core/strings/strings.h"

namespace vn::fakeserver {
namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    // The casts matter because tolower is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view Reason(int status) {
  std::string_view text = encoding::HTTPStatusText(status);
  return text.empty() ? std::string_view("Status") : text;
}

// Takes the oldest entry off this thread's OpenSSL error queue, so a second call reports the next
// error and not the same one.
std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof(buf));
  return buf;
}

// One accepted connection: reads with recv or SSL_read.
class Conn {
 public:
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Ends the TLS session but leaves the descriptor open, since it belongs to the connection
  // thread. That thread closes it after Serve returns, so the closing TLS message still has a
  // socket to go out on.
  ~Conn() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  // Returns a positive count or -1, never 0: end of stream, an error and a receive timeout all
  // look the same to the caller, which gives up on each.
  long Read(char* buf, size_t n) {
    if (ssl_ != nullptr) {
      int r = SSL_read(ssl_, buf, static_cast<int>(n));
      return r > 0 ? r : -1;
    }
    for (;;) {
      ssize_t r = recv(fd_, buf, n, 0);
      if (r < 0 && errno == EINTR) continue;
      return r > 0 ? r : -1;
    }
  }
  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      long w;
      if (ssl_ != nullptr) {
        int r = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
        w = r > 0 ? r : -1;
      } else {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the whole process by default.
        w = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
      }
      if (w <= 0) return false;
      data.remove_prefix(static_cast<size_t>(w));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Reads one request; false when the peer sent nothing usable.
bool ReadRequest(Conn& c, HttpRequest& req, int& error_status) {
  // On false, error_status decides what follows: 400 or 413 is answered, while 0 means the peer
  // closed, failed or timed out and gets no response.
  std::string buf;
  char tmp[16384];
  size_t header_end = std::string::npos;
  while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
    // The size is checked before each read, so the buffer can pass the limit by up to one read of
    // 16384 bytes, and a header that ends within that read is still accepted.
    if (buf.size() > kMaxHeaderBytes) {
      error_status = 400;
      return false;
    }
    long n = c.Read(tmp, sizeof(tmp));
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
  std::string_view head(buf.data(), header_end);
  size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  size_t sp1 = request_line.find(' ');
  // The target lies between the first and the last space, so spaces inside it are kept. In "GET
  // /a?b=1 HTTP/1.1" they are at 3 and 10, which gives the target "/a?b=1", path "/a" and query
  // "b=1".
  size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) {
    error_status = 400;
    return false;
  }
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  size_t content_length = 0;
  // head stops before the blank line, so a request without headers has no line break at all, and
  // the last header is found by e being npos.
  if (line_end != std::string_view::npos) {
    std::string_view rest = head.substr(line_end + 2);
    while (!rest.empty()) {
      size_t e = rest.find("\r\n");
      std::string_view line = rest.substr(0, e);
      rest =
          e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(strings::TrimASCIISpace(line.substr(0, colon)));
      std::string value(strings::TrimASCIISpace(line.substr(colon + 1)));
      if (EqualFold(name, "content-length")) {
        // Text that is not a number gives 0, and of several such headers the last one counts.
        content_length = std::strtoull(value.c_str(), nullptr, 10);
      }
      req.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (content_length > kMaxBodyBytes) {
    error_status = 413;
    return false;
  }
  // The reads above may have taken part of the body along with the header, so those bytes come
  // first and only the rest is read.
  req.body = buf.substr(header_end + 4);
  while (req.body.size() < content_length) {
    long n = c.Read(tmp, sizeof(tmp));
    if (n <= 0) return false;
    req.body.append(tmp, static_cast<size_t>(n));
  }
  // Drops anything past the declared length. Without a Content-Length the body is therefore empty,
  // even if more bytes arrived.
  req.body.resize(std::min(req.body.size(), content_length));
  return true;
}

// "Connection: close" goes with every response because a connection carries one request. req is
// null when the request could not be read.
void WriteResponse(Conn& c, const HttpRequest* req, const HttpResponse& resp) {
  std::string out =
      fmt::format("HTTP/1.1 {} {}\r\n", resp.status, Reason(resp.status));
  bool has_type = false;
  for (const auto& [k, v] : resp.headers) {
    if (EqualFold(k, "content-type")) has_type = true;
    out += fmt::format("{}: {}\r\n", k, v);
  }
  if (!has_type) out += "Content-Type: application/octet-stream\r\n";
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n",
                     resp.body.size());
  c.WriteAll(out);
  // A HEAD response keeps the Content-Length of the full body but sends none of it.
  if (req == nullptr || req->method != "HEAD") c.WriteAll(resp.body);
}

}  // namespace

// The first match wins, ignoring case. A missing header and an empty one both give an empty
// string.
std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

HttpResponse HttpResponse::Text(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::Redirect(std::string location) {
  HttpResponse r;
  r.status = 302;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct HttpServer::Impl {
  // Lives in a std::list because its thread holds a reference to it, and list nodes keep their
  // address when others are erased or the list is spliced. fd goes back to -1 once closed; it and
  // done are changed under mu.
  struct Connection {
    int fd = -1;
    std::atomic<bool> done{false};
    std::jthread thread;
  };

  Options opts;
  HttpHandler handler;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  uint16_t port = 0;
  SSL_CTX* ssl_ctx = nullptr;
  std::mutex mu;
  bool stopped = false;
  std::list<Connection> conns;
  std::jthread acceptor;

  // Also cleans up after a Start that failed halfway, hence the checks. After a successful start,
  // Stop has joined all threads before this runs, so none still uses these descriptors.
  ~Impl() {
    if (listen_fd >= 0) close(listen_fd);
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
    if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
  }

  Status SetUpTls() {
    ssl_ctx = SSL_CTX_new(TLS_server_method());
    if (ssl_ctx == nullptr) return Fail("TLS context: " + OpenSslError());
    SSL_CTX_set_min_proto_version(ssl_ctx, TLS1_2_VERSION);
    BIO* cb = BIO_new_mem_buf(opts.tls_cert_pem.data(),
                              static_cast<int>(opts.tls_cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    bool ok = cert != nullptr && SSL_CTX_use_certificate(ssl_ctx, cert) == 1;
    // Further certificates in the PEM form the chain.
    while (ok) {
      X509* extra = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
      if (extra == nullptr) break;
      // On success the context takes over the extra certificate, so it isn't freed here, whereas
      // the first one is freed below because the context holds its own reference.
      SSL_CTX_add_extra_chain_cert(ssl_ctx, extra);
    }
    ERR_clear_error();
    X509_free(cert);
    BIO_free(cb);
    if (!ok) return Fail("TLS certificate: " + OpenSslError());
    BIO* kb = BIO_new_mem_buf(opts.tls_key_pem.data(),
                              static_cast<int>(opts.tls_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    // The certificate is loaded first so that OpenSSL can refuse a key that doesn't belong to it
    // here, and not at the first handshake.
    ok = key != nullptr && SSL_CTX_use_PrivateKey(ssl_ctx, key) == 1;
    EVP_PKEY_free(key);
    BIO_free(kb);
    if (!ok) return Fail("TLS key: " + OpenSslError());
    // ALPN names carry a length byte in front: 8 for the eight characters of "http/1.1". The array
    // is static because the callback may hand out a pointer into it and, having no captures, could
    // not reach a local one.
    static const unsigned char kAlpn[] = {8,   'h', 't', 't', 'p',
                                          '/', '1', '.', '1'};
    SSL_CTX_set_alpn_select_cb(
        ssl_ctx,
        [](SSL*, const unsigned char** out, unsigned char* outlen,
           const unsigned char* in, unsigned int inlen, void*) {
          unsigned char* sel = nullptr;
          // With no protocol in common the handshake goes on without ALPN instead of failing.
          if (SSL_select_next_proto(&sel, outlen, kAlpn, sizeof(kAlpn), in,
                                    inlen) != OPENSSL_NPN_NEGOTIATED)
            return SSL_TLSEXT_ERR_NOACK;
          *out = sel;
          return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    return Ok();
  }

  void Serve(int fd) {
    // The limit of 10 seconds holds for each socket call, not for the whole request. It is set
    // before the handshake so that a silent client can't hold the thread there either.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    SSL* ssl = nullptr;
    if (ssl_ctx != nullptr) {
      ssl = SSL_new(ssl_ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
      }
    }
    Conn c(fd, ssl);
    HttpRequest req;
    int error_status = 0;
    if (!ReadRequest(c, req, error_status)) {
      if (error_status != 0) {
        WriteResponse(c, nullptr,
                      HttpResponse::Text(error_status, "bad request\n"));
      }
      return;
    }
    // Handlers run on connection threads, several at once, so the handler must guard the state it
    // shares.
    WriteResponse(c, &req, handler(req));
  }

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake pipe is looked at first, so stopping wins over a connection that is waiting at
      // the same moment.
      if (fds[1].revents != 0) return;
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      if (stopped) {
        close(fd);
        return;
      }
      // Erasing a connection joins its thread while mu is held. This can't deadlock, because done
      // is set under mu as the thread's last step, so a thread seen as done needs the lock no
      // more.
      std::erase_if(conns, [](Connection& c) { return c.done.load(); });
      Connection& conn = conns.emplace_back();
      conn.fd = fd;
      conn.thread = std::jthread([this, &conn] {
        Serve(conn.fd);
        // Closing under mu keeps Stop from shutting down a descriptor number that the system has
        // already given to another socket.
        std::lock_guard l(mu);
        shutdown(conn.fd, SHUT_RDWR);
        close(conn.fd);
        conn.fd = -1;
        conn.done = true;
      });
    }
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::Start(Options opts,
                                                      HttpHandler handler) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  impl->handler = std::move(handler);
  // Either text alone turns TLS on, so giving a certificate without a key, or the reverse, fails
  // the start instead of falling back to plain HTTP.
  if (!impl->opts.tls_cert_pem.empty() || !impl->opts.tls_key_pem.empty()) {
    VN_CHECK_OK(impl->SetUpTls());
  }
  impl->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return Fail(ErrnoError("socket", "", errno));
  int one = 1;
  setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(impl->opts.port);
  // Only a numeric IPv4 address is accepted; a name such as "localhost" is refused, since nothing
  // is resolved.
  if (inet_pton(AF_INET, impl->opts.host.c_str(), &addr.sin_addr) != 1) {
    return Fail("listen: bad IPv4 address " + impl->opts.host);
  }
  if (bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) !=
          0 ||
      listen(impl->listen_fd, 64) != 0) {
    return Fail(ErrnoError("listen", impl->opts.host, errno));
  }
  // With port 0 the system picks a free port at bind, so the real one is read back for port() and
  // BaseUrl().
  socklen_t len = sizeof(addr);
  getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl->port = ntohs(addr.sin_port);
  if (pipe2(impl->wake, O_CLOEXEC) != 0)
    return Fail(ErrnoError("pipe", "", errno));
  Impl* raw = impl.get();
  impl->acceptor = std::jthread([raw] { raw->AcceptLoop(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::port() const { return impl_->port; }
bool HttpServer::tls() const { return impl_->ssl_ctx != nullptr; }

std::string HttpServer::BaseUrl() const {
  return fmt::format("{}://{}:{}", tls() ? "https" : "http", impl_->opts.host,
                     impl_->port);
}

// Repeated calls return at once, so the destructor may follow an explicit Stop. It must not be
// called from a handler, whose own thread it would have to join.
void HttpServer::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  char b = 1;
  (void)!write(impl_->wake[1], &b, 1);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::list<Impl::Connection> conns;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& c : impl_->conns) {
      // Wakes threads blocked in a read or write so that the joins below don't wait for the socket
      // timeout. The descriptor is only shut down here; its thread still closes it.
      if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
    }
    conns.splice(conns.end(), impl_->conns);
  }
  // Joined without the lock, because each thread needs mu to close its descriptor before it can
  // end. A handler still running is waited for.
  for (auto& c : conns) {
    if (c.thread.joinable()) c.thread.join();
  }
}

}  // namespace vn::fakeserver
