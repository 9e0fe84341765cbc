#include "cli/internal/runnerops/loopback_http.h"

#include <fmt/format.h>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "core/encoding/http_status.h"
#include "core/strings/strings.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace vn::runnerops {

namespace {

constexpr size_t kMaxHeaderBytes = 64 << 10;
// How long one connection may take to send its request.
constexpr int kRequestTimeoutMs = 60000;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%') {
      int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return strings::ToLower(a) == strings::ToLower(b);
}

}  // namespace

std::string LoopbackRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

LoopbackResponse LoopbackResponse::Text(int status, std::string_view text) {
  LoopbackResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::string(text) + "\n";
  return r;
}

struct LoopbackHTTPServer::Impl {
  platform::Listener listener;
  int wake = -1;
  size_t max_body = 0;
  LoopbackHandler handler;
  Context ctx;
  CancelFunc cancel;
  std::atomic<bool> closed{false};
  std::mutex mu;
  std::list<std::jthread> conns;  // guarded by mu
  std::list<int> open_fds;        // guarded by mu
  std::jthread acceptor;

  // Reads until the predicate holds on buf, the peer ends, the server closes
  // or the time runs out; false unless the predicate held.
  bool ReadUntil(int fd, std::string& buf,
                 const std::function<bool(const std::string&)>& done,
                 Clock::time_point deadline) {
    char chunk[16 << 10];
    while (!done(buf)) {
      if (closed.load()) return false;
      platform::PollFd fds[2] = {{fd, platform::kPollIn, 0},
                                 {wake, platform::kPollIn, 0}};
      int err = 0;
      int wait = platform::PollTimeout(deadline, 1000);
      if (wait == 0 && Clock::now() >= deadline) return false;
      if (platform::Poll(fds, wait, &err) < 0) return false;
      if (fds[1].revents != 0) return false;
      if (fds[0].revents == 0) continue;
      long n = platform::SocketReceive(fd, chunk, sizeof(chunk), &err);
      if (n == -1) continue;
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  void WriteAll(int fd, std::string_view data) {
    while (!data.empty() && !closed.load()) {
      int err = 0;
      long n = platform::SocketSend(fd, data.data(), data.size(), &err);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n == -2) return;
      platform::PollFd fds[2] = {{fd, platform::kPollOut, 0},
                                 {wake, platform::kPollIn, 0}};
      if (platform::Poll(fds, 1000, &err) < 0 || fds[1].revents != 0) return;
    }
  }

  void Serve(int fd) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    std::string buf;
    LoopbackResponse resp;
    bool have = ReadUntil(
        fd, buf,
        [](const std::string& b) {
          return b.find("\r\n\r\n") != std::string::npos ||
                 b.size() > kMaxHeaderBytes;
        },
        deadline);
    size_t end = buf.find("\r\n\r\n");
    if (!have || end == std::string::npos) {
      if (buf.size() > kMaxHeaderBytes) {
        WriteAll(fd,
                 "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
      }
      return;
    }
    LoopbackRequest req;
    std::vector<std::string> lines =
        strings::Split(std::string_view(buf).substr(0, end), '\n');
    for (std::string& l : lines) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
    }
    std::vector<std::string> first = strings::Split(lines[0], ' ');
    if (first.size() < 2) {
      resp = LoopbackResponse::Text(400, "bad request");
    } else {
      req.method = first[0];
      std::string_view target = first[1];
      size_t q = target.find('?');
      req.path = PercentDecode(target.substr(0, q));
      if (q != std::string_view::npos)
        req.query = std::string(target.substr(q + 1));
      for (size_t i = 1; i < lines.size(); i++) {
        size_t colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        req.headers.emplace_back(
            lines[i].substr(0, colon),
            strings::Trim(std::string_view(lines[i]).substr(colon + 1)));
      }
      std::string body = buf.substr(end + 4);
      bool ok = true;
      if (!req.Header("Transfer-Encoding").empty()) {
        resp = LoopbackResponse::Text(411, "length required");
        ok = false;
      }
      uint64_t length = 0;
      if (ok) {
        std::string cl = req.Header("Content-Length");
        if (!cl.empty()) {
          for (char c : cl) {
            if (c < '0' || c > '9' || length > (uint64_t{1} << 40)) {
              ok = false;
              break;
            }
            length = length * 10 + static_cast<uint64_t>(c - '0');
          }
          if (!ok) resp = LoopbackResponse::Text(400, "bad Content-Length");
        }
      }
      if (ok && length > max_body) {
        req.body_too_large = true;
      } else if (ok) {
        if (!ReadUntil(
                fd, body,
                [length](const std::string& b) { return b.size() >= length; },
                deadline)) {
          return;
        }
        body.resize(static_cast<size_t>(length));
        req.body = std::move(body);
      }
      if (ok) resp = handler(ctx, req);
    }
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", resp.status,
                                   encoding::HTTPStatusText(resp.status).empty()
                                       ? std::string_view("Status")
                                       : encoding::HTTPStatusText(resp.status));
    // The length is that of the body sent, whatever the handler copied.
    for (const auto& [k, v] : resp.headers) {
      if (EqualFold(k, "Content-Length") || EqualFold(k, "Connection"))
        continue;
      head += k + ": " + v + "\r\n";
    }
    head += fmt::format("Content-Length: {}\r\n", resp.body.size());
    head += "Connection: close\r\n\r\n";
    WriteAll(fd, head);
    WriteAll(fd, resp.body);
  }

  void Accept() {
    while (!closed.load()) {
      platform::PollFd fds[2] = {{listener.fd, platform::kPollIn, 0},
                                 {wake, platform::kPollIn, 0}};
      int err = 0;
      if (platform::Poll(fds, 1000, &err) < 0) continue;
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      int fd = platform::AcceptTcp(listener.fd, &err);
      if (fd < 0) continue;
      // Only this machine's own processes reach the bridge.
      std::string peer = platform::PeerAddress(fd);
      if (!peer.starts_with("127.")) {
        platform::CloseFd(fd);
        continue;
      }
      std::lock_guard<std::mutex> lock(mu);
      if (closed.load()) {
        platform::CloseFd(fd);
        return;
      }
      auto it = open_fds.insert(open_fds.end(), fd);
      conns.emplace_back([this, fd, it] {
        Serve(fd);
        std::lock_guard<std::mutex> l(mu);
        platform::CloseFd(fd);
        open_fds.erase(it);
      });
    }
  }
};

LoopbackHTTPServer::LoopbackHTTPServer(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

LoopbackHTTPServer::~LoopbackHTTPServer() { Close(); }

Result<std::unique_ptr<LoopbackHTTPServer>> LoopbackHTTPServer::Start(
    size_t max_body, LoopbackHandler handler) {
  auto impl = std::make_unique<Impl>();
  VN_TRY(l, platform::ListenTcp("127.0.0.1", "0", 64));
  impl->listener = l;
  impl->wake = platform::NewWakeFd();
  if (impl->wake < 0) {
    platform::CloseFd(l.fd);
    return Fail("loopback server: cannot make a wake-up descriptor");
  }
  impl->max_body = max_body;
  impl->handler = std::move(handler);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  impl->ctx = ctx;
  impl->cancel = cancel;
  Impl* raw = impl.get();
  impl->acceptor = std::jthread([raw] { raw->Accept(); });
  return std::unique_ptr<LoopbackHTTPServer>(
      new LoopbackHTTPServer(std::move(impl)));
}

int LoopbackHTTPServer::port() const { return impl_->listener.port; }

std::string LoopbackHTTPServer::Address() const {
  return fmt::format("http://127.0.0.1:{}", impl_->listener.port);
}

void LoopbackHTTPServer::Close() {
  if (!impl_ || impl_->closed.exchange(true)) return;
  impl_->cancel();
  platform::SignalWakeFd(impl_->wake);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::list<std::jthread> conns;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (int fd : impl_->open_fds) platform::ShutdownSocket(fd);
    conns.swap(impl_->conns);
  }
  for (std::jthread& t : conns) {
    if (t.joinable()) t.join();
  }
  platform::CloseFd(impl_->listener.fd);
  platform::CloseFd(impl_->wake);
}

}  // namespace vn::runnerops
