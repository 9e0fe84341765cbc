/*
 * Runs a loopback websocket listener with one accept thread and one blocking thread per
 * connection. Sessions share a ring counter, a connection count and a stop flag, all guarded by a
 * single mutex and signalled through one condition variable. Ringing only bumps the counter, and
 * each session then does its own write. Teardown must set the flag before it joins the threads,
 * since they wait in accept, in a read or on the condition variable.
 */
#include "testing/fakeserver/runner_doorbell.h"

#include <fmt/format.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "platform/fs.h"

namespace vn::fakeserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

struct RunnerDoorbell::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int port = 0;
  std::string token;
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  int connected = 0;
  uint64_t rings = 0;
  std::list<std::jthread> sessions;
  std::list<std::shared_ptr<tcp::socket>> sockets;
  std::jthread accept_thread;

  // One runner: checks its token, then writes "wake" for every ring until it
  // goes away. Its pings are left unread; they are a few bytes a minute.
  void Session(std::shared_ptr<tcp::socket> sock) {
    try {
      beast::flat_buffer buf;
      beast::http::request<beast::http::string_body> req;
      beast::http::read(*sock, buf, req);
      if (req[beast::http::field::authorization] != "Bearer " + token) {
        beast::http::response<beast::http::string_body> no{
            beast::http::status::unauthorized, req.version()};
        no.body() = "bad doorbell token\n";
        no.prepare_payload();
        beast::http::write(*sock, no);
        return;
      }
      // The stream only refers to the socket, so `sock` must outlive it. The upgrade request was
      // already read for the token check, so it is passed to accept instead of being read again.
      ws::stream<tcp::socket&> w(*sock);
      w.accept(req);
      w.text(true);
      std::unique_lock l(mu);
      ++connected;
      // Starting from the current count means rings from before this connection are not delivered
      // to it.
      uint64_t seen = rings;
      for (;;) {
        cv.wait(l, [&] { return stopping || rings != seen || !sock->is_open(); });
        if (stopping || !sock->is_open()) break;
        // Rings that arrive during a write merge: if `seen` is 4 and two rings come in, `rings` is
        // 6 and one more "wake" covers both.
        seen = rings;
        // The write runs unlocked so that a slow peer can't hold up Ring, Connected or the other
        // sessions.
        l.unlock();
        beast::error_code ec;
        w.write(asio::buffer(std::string("wake")), ec);
        l.lock();
        if (ec) break;
      }
      --connected;
    } catch (const std::exception&) {
    }
  }
};

Result<std::unique_ptr<RunnerDoorbell>> RunnerDoorbell::Start() {
  std::unique_ptr<RunnerDoorbell> d(new RunnerDoorbell());
  d->impl_ = std::make_unique<Impl>();
  d->token_ = "vnbell_" + platform::RandomHex(8);
  Impl& im = *d->impl_;
  im.token = d->token_;
  try {
    // Port 0 lets the system pick a free port, which is read back after the bind for url().
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    im.acceptor.open(ep.protocol());
    im.acceptor.set_option(tcp::acceptor::reuse_address(true));
    im.acceptor.bind(ep);
    im.acceptor.listen();
    im.port = im.acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    return Fail(std::string("doorbell listen: ") + e.what());
  }
  Impl* raw = &im;
  im.accept_thread = std::jthread([raw] {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(raw->io);
      beast::error_code ec;
      raw->acceptor.accept(*sock, ec);
      // Checking `stopping` and adding the socket under one lock means no session can appear after
      // the destructor has walked `sockets`.
      std::lock_guard l(raw->mu);
      if (raw->stopping) return;
      if (ec) continue;
      raw->sockets.push_back(sock);
      raw->sessions.emplace_back([raw, sock] { raw->Session(sock); });
    }
  });
  return d;
}

RunnerDoorbell::~RunnerDoorbell() {
  if (!impl_) return;
  {
    std::lock_guard l(impl_->mu);
    impl_->stopping = true;
    for (auto& s : impl_->sockets) {
      beast::error_code ec;
      // Shutdown ends a session still blocked reading its request; the resulting exception is
      // caught in Session.
      s->shutdown(tcp::socket::shutdown_both, ec);
    }
    impl_->cv.notify_all();
  }
  // A connection of our own wakes the blocked accept, which then sees the
  // stop.
  beast::error_code ec;
  {
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                               static_cast<unsigned short>(impl_->port)),
                 ec);
    if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  }
  impl_->acceptor.close(ec);
  // Clearing the list joins the session threads. They need `mu` to finish, so it must not be held
  // here.
  impl_->sessions.clear();
}

std::string RunnerDoorbell::url() const {
  return fmt::format("ws://127.0.0.1:{}/doorbell", impl_->port);
}

int RunnerDoorbell::Connected() const {
  std::lock_guard l(impl_->mu);
  return impl_->connected;
}

int RunnerDoorbell::Ring() {
  std::lock_guard l(impl_->mu);
  ++impl_->rings;
  impl_->cv.notify_all();
  return impl_->connected;
}

}  // namespace vn::fakeserver
