// The doorbell listener on Boost.Beast's websocket client (TLS through
// Asio's OpenSSL layer). One connection attempt at a time runs on the
// listener's own thread; its reads carry a 75 s deadline and a pinger sends
// "ping" every 30 s.
#include "cli/internal/runnerd/doorbell.h"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "cli/internal/runnerd/checks.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"

namespace vn::runnerd {

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kReadDeadline = 75s;
constexpr auto kPingEvery = 30s;
constexpr auto kDialLimit = 15s;

struct ParsedURL {
  std::string scheme, userinfo, host, port, path, query, fragment;
};

std::optional<ParsedURL> ParseURL(std::string_view s) {
  ParsedURL u;
  size_t p = s.find("://");
  if (p == std::string_view::npos || p == 0) return std::nullopt;
  u.scheme = strings::ToLower(s.substr(0, p));
  std::string_view rest = s.substr(p + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? "" : rest.substr(end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      u.port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':');
             colon != std::string_view::npos) {
    u.host = authority.substr(0, colon);
    u.port = authority.substr(colon + 1);
  } else {
    u.host = authority;
  }
  if (size_t h = rest.find('#'); h != std::string_view::npos) {
    u.fragment = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  u.path = rest;
  for (char c : u.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return u;
}

std::string HostPort(const ParsedURL& u) {
  std::string h = u.host.find(':') != std::string::npos ? "[" + u.host + "]"
                                                        : u.host;
  return u.port.empty() ? h : h + ":" + u.port;
}

std::string Format(const ParsedURL& u, bool with_path) {
  std::string out = u.scheme + "://";
  if (!u.userinfo.empty()) out += u.userinfo + "@";
  out += HostPort(u);
  if (with_path) {
    out += u.path;
    if (!u.query.empty()) out += "?" + u.query;
  }
  if (!u.fragment.empty()) out += "#" + u.fragment;
  return out;
}

}  // namespace

void Signal::Raise() {
  std::lock_guard l(mu_);
  pending_ = true;
}
bool Signal::TryTake() {
  std::lock_guard l(mu_);
  bool p = pending_;
  pending_ = false;
  return p;
}
bool Signal::Pending() {
  std::lock_guard l(mu_);
  return pending_;
}

bool InsecureTransportRequested(
    bool insecure, const std::function<std::string(std::string_view)>& getenv) {
  if (insecure) return true;
  if (!getenv) return false;
  for (std::string_view name : {"VN_INSECURE", "VORNWELL_INSECURE"}) {
    std::string v = strings::ToLower(strings::Trim(getenv(name)));
    if (v.empty()) continue;
    return v == "1" || v == "true" || v == "yes";
  }
  return false;
}

bool DoorbellDisabled(const std::function<std::string(std::string_view)>& getenv) {
  if (!getenv) return false;
  return strings::ToLower(strings::Trim(getenv("VORNWELL_RUNNER_DOORBELL"))) ==
         "off";
}

Result<std::string> NormalizeDoorbellURL(
    std::string_view url, bool require_tls, bool insecure,
    const std::function<std::string(std::string_view)>& getenv) {
  auto u = ParseURL(strings::Trim(url));
  if (!u) {
    return Fail(fmt::format("invalid doorbell URL: parse {}: invalid URL",
                            encoding::Quote(strings::Trim(url))));
  }
  if (u->scheme == "http") u->scheme = "ws";
  if (u->scheme == "https") u->scheme = "wss";
  if (u->scheme != "ws" && u->scheme != "wss") {
    return Fail(fmt::format("unsupported doorbell scheme {}",
                            encoding::Quote(u->scheme)));
  }
  if (strings::Trim(u->host).empty()) return Fail("doorbell URL missing host");
  // The doorbell's token never travels in clear to another machine, whatever
  // the insecure switches say; they only matter for this machine's own
  // loopback doorbell.
  (void)insecure;
  (void)getenv;
  bool demand = require_tls || !IsLoopbackHost(u->host);
  if (demand && u->scheme != "wss") {
    return Fail("doorbell URL must use wss:// for non-loopback TLS target");
  }
  return Format(*u, true);
}

std::string OriginForDoorbell(std::string_view url) {
  auto u = ParseURL(strings::Trim(url));
  if (!u) return "https://localhost";
  u->scheme = u->scheme == "wss" ? "https" : "http";
  return Format(*u, false);
}

// ---- the listener ----

std::unique_ptr<DoorbellListener> DoorbellListener::Listen(
    const Context& ctx, std::string url, std::string token, bool require_tls,
    InsecureTest insecure, Say say,
    std::function<std::string(std::string_view)> getenv) {
  std::unique_ptr<DoorbellListener> l(new DoorbellListener());
  l->url_ = std::move(url);
  l->token_ = std::move(token);
  l->require_tls_ = require_tls;
  l->insecure_ = std::move(insecure);
  l->say_ = say ? std::move(say) : Say([](std::string_view) {});
  l->getenv_ = std::move(getenv);
  l->started_ = std::chrono::steady_clock::now();
  std::tie(l->ctx_, l->cancel_) = Context::WithCancel(ctx);
  DoorbellListener* raw = l.get();
  l->thread_ = std::jthread([raw] { raw->Run(); });
  return l;
}

DoorbellListener::~DoorbellListener() { Stop(); }

void DoorbellListener::Stop() {
  if (cancel_) cancel_();
  {
    std::lock_guard l(mu_);
    if (close_current_) close_current_();
  }
  if (thread_.joinable()) thread_.join();
}

void DoorbellListener::SetNotify(std::function<void()> fn) {
  std::lock_guard l(mu_);
  notify_ = std::move(fn);
}

void DoorbellListener::Update(std::string url, std::string token,
                              bool require_tls) {
  std::lock_guard l(mu_);
  url_ = std::move(url);
  token_ = std::move(token);
  require_tls_ = require_tls;
}

void DoorbellListener::MarkReady() {
  std::lock_guard l(mu_);
  ready_ = true;
  ready_cv_.notify_all();
}

void DoorbellListener::WaitReady(const Context& ctx,
                                 std::chrono::nanoseconds timeout) {
  if (timeout <= 0ns) return;
  Context::Registration wake = ctx.OnDone([this] {
    std::lock_guard l(mu_);
    ready_cv_.notify_all();
  });
  std::unique_lock l(mu_);
  ready_cv_.wait_for(l, timeout, [&] { return ready_ || ctx.Done(); });
}

bool DoorbellListener::IsConnected() {
  std::lock_guard l(mu_);
  return connected_;
}

void DoorbellListener::SetConnected(bool on) {
  std::function<void()> notify;
  {
    std::lock_guard l(mu_);
    bool was = connected_;
    connected_ = on;
    if (on) {
      ready_ = true;
      ready_cv_.notify_all();
    }
    if (was && !on) {
      lost_.Raise();
      notify = notify_;
    }
  }
  if (notify) notify();
}

void DoorbellListener::Run() {
  std::chrono::nanoseconds backoff = 1s;
  while (!ctx_.Done()) {
    auto start = std::chrono::steady_clock::now();
    Status st = ListenOnce();
    SetConnected(false);
    MarkReady();
    if (ctx_.Done()) break;
    std::string text = st ? "connection closed" : st.error().Text();
    if (text != last_fail_) {
      last_fail_ = text;
      say_(fmt::format("doorbell: {}; polling every half minute until it is back",
                       text));
    }
    std::chrono::nanoseconds delay =
        std::chrono::steady_clock::now() - start > kReadDeadline ? 1s : backoff;
    if (ctx_.WaitFor(delay)) break;
    backoff = std::min<std::chrono::nanoseconds>(delay * 2, 60s);
  }
  MarkReady();
}

namespace {

// Runs one asynchronous operation to its end on io: the dial's expiry and a
// close posted by Stop end it like any failure.
template <typename Start>
beast::error_code Await(asio::io_context& io, Start start) {
  bool done = false;
  beast::error_code ec;
  start([&](beast::error_code e, auto&&...) {
    ec = e;
    done = true;
  });
  while (!done && io.run_one() > 0) {
  }
  if (!done) ec = asio::error::operation_aborted;
  return ec;
}

// One websocket session over stream S (plain or TLS), all on one io_context.
template <typename WS>
Status Session(asio::io_context& io, WS& wsock, const Context& ctx,
               const ParsedURL& u, const std::string& token,
               const std::string& origin, const std::function<void()>& on_open,
               const std::function<void()>& on_wake,
               const std::function<void(std::function<void()>)>& set_closer,
               const std::function<Status()>& tls_handshake) {
  beast::error_code ec;
  tcp::resolver resolver(io);
  std::string port = u.port.empty() ? (u.scheme == "wss" ? "443" : "80") : u.port;
  auto& lowest = beast::get_lowest_layer(wsock);
  std::optional<Status> outcome;
  auto finish = [&](Status s) {
    if (!outcome) outcome = std::move(s);
    beast::error_code ignore;
    lowest.socket().close(ignore);
  };
  set_closer([&io, &lowest] {
    asio::post(io, [&lowest] {
      beast::error_code ignore;
      lowest.socket().close(ignore);
    });
  });
  Context::Registration cancel_reg = ctx.OnDone([&io, &lowest] {
    asio::post(io, [&lowest] {
      beast::error_code ignore;
      lowest.socket().close(ignore);
    });
  });
  auto results = resolver.resolve(u.host, port, ec);
  if (ec) return Fail(fmt::format("dial {}: {}", HostPort(u), ec.message()));
  lowest.expires_after(kDialLimit);
  ec = Await(io, [&](auto h) { lowest.async_connect(results, std::move(h)); });
  if (ec) return Fail(fmt::format("dial {}: {}", HostPort(u), ec.message()));
  if (ctx.Done()) return ctx.Err();
  if (tls_handshake) VN_CHECK_OK(tls_handshake());
  wsock.set_option(ws::stream_base::decorator([&](ws::request_type& req) {
    req.set(beast::http::field::authorization, "Bearer " + token);
    req.set(beast::http::field::origin, origin);
  }));
  std::string target = u.path.empty() ? "/" : u.path;
  if (!u.query.empty()) target += "?" + u.query;
  ec = Await(io, [&](auto h) {
    wsock.async_handshake(HostPort(u), target, std::move(h));
  });
  if (ec) return Fail(fmt::format("websocket handshake: {}", ec.message()));
  if (ctx.Done()) return ctx.Err();
  lowest.expires_never();
  wsock.text(true);
  on_open();

  asio::steady_timer read_deadline(io), pinger(io);
  beast::flat_buffer buf;
  std::function<void()> read_one;
  read_one = [&] {
    read_deadline.expires_after(kReadDeadline);
    read_deadline.async_wait([&](beast::error_code e) {
      if (!e) finish(Fail("read: i/o timeout"));
    });
    wsock.async_read(buf, [&](beast::error_code e, size_t) {
      if (e) {
        finish(e == ws::error::closed ? Fail("websocket closed by the server")
                                      : Fail("read: " + e.message()));
        return;
      }
      std::string msg = beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      if (msg == "wake") on_wake();
      read_one();
    });
  };
  std::string ping = "ping";
  std::function<void()> ping_later;
  ping_later = [&] {
    pinger.expires_after(kPingEvery);
    pinger.async_wait([&](beast::error_code e) {
      if (e) return;
      wsock.async_write(asio::buffer(ping), [&](beast::error_code we, size_t) {
        if (we) {
          finish(Fail("write: " + we.message()));
          return;
        }
        ping_later();
      });
    });
  };
  read_one();
  ping_later();
  // Runs until the connection ends: a failed read or write, the deadline, or
  // a close from Stop or the context.
  io.run_one();
  while (!outcome && !io.stopped()) {
    if (io.run_one() == 0) break;
  }
  read_deadline.cancel();
  pinger.cancel();
  io.restart();
  io.poll();
  set_closer(nullptr);
  if (outcome) return *outcome;
  if (ctx.Done()) return ctx.Err();
  return Fail("websocket closed");
}

}  // namespace

Status DoorbellListener::ListenOnce() {
  std::string url, token;
  bool require_tls;
  {
    std::lock_guard l(mu_);
    url = url_;
    token = token_;
    require_tls = require_tls_;
  }
  bool insecure = insecure_ ? insecure_(ctx_) : false;
  VN_TRY(norm, NormalizeDoorbellURL(url, require_tls, insecure, getenv_));
  auto u = ParseURL(norm);
  if (!u) return Fail("invalid doorbell URL");
  const std::string origin = OriginForDoorbell(norm);
  auto on_open = [this] {
    SetConnected(true);
    if (!last_fail_.empty() ||
        std::chrono::steady_clock::now() - started_ < kReadDeadline) {
      say_("waiting on the doorbell: it rings when a check is queued");
    }
    last_fail_.clear();
  };
  auto on_wake = [this] {
    wake_.Raise();
    std::function<void()> n;
    {
      std::lock_guard l(mu_);
      n = notify_;
    }
    if (n) n();
  };
  auto set_closer = [this](std::function<void()> c) {
    std::lock_guard l(mu_);
    close_current_ = std::move(c);
  };
  try {
    asio::io_context io;
    if (u->scheme == "wss") {
      asio::ssl::context tls(asio::ssl::context::tls_client);
      tls.set_default_verify_paths();
      tls.set_verify_mode(asio::ssl::verify_peer);
      SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
      ws::stream<beast::ssl_stream<beast::tcp_stream>> wsock(io, tls);
      auto handshake = [&]() -> Status {
        if (!SSL_set_tlsext_host_name(wsock.next_layer().native_handle(),
                                      u->host.c_str())) {
          return Fail("tls: cannot set the server name");
        }
        wsock.next_layer().set_verify_callback(
            asio::ssl::host_name_verification(u->host));
        beast::error_code ec = Await(io, [&](auto h) {
          wsock.next_layer().async_handshake(asio::ssl::stream_base::client,
                                             std::move(h));
        });
        if (ec) return Fail("tls handshake: " + ec.message());
        return Ok();
      };
      return Session(io, wsock, ctx_, *u, token, origin, on_open, on_wake,
                     set_closer, handshake);
    }
    ws::stream<beast::tcp_stream> wsock(io);
    return Session(io, wsock, ctx_, *u, token, origin, on_open, on_wake,
                   set_closer, nullptr);
  } catch (const std::exception& e) {
    set_closer(nullptr);
    return Fail(std::string("doorbell: ") + e.what());
  }
}

}  // namespace vn::runnerd
