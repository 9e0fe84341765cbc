// The state a connection keeps under its I/O lock (the nghttp2 session, its
// streams, what waits to be written) and the threads that serve it, shared by
// the files of the transport: the I/O lock and the operations (transport.cc),
// the session and its callbacks (transport_session.cc), and the I/O loop with
// its runner threads (transport_loop.cc).
#ifndef VN_RPC_TRANSPORT_INTERNAL_H_
#define VN_RPC_TRANSPORT_INTERNAL_H_

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "rpc/runner_pool.h"
#include "rpc/status.h"
#include "rpc/transport.h"

namespace vn::rpc::internal {

// How long a server holds its first output for the first answer.
inline constexpr std::chrono::milliseconds kFirstAnswerHold{2};

// Everything below is guarded by Connection::io_mu_.
struct Connection::Impl {
  Connection* self = nullptr;
  nghttp2_session* session = nullptr;
  std::map<int32_t, std::shared_ptr<Stream>> streams;
  std::string out;  // bytes made by nghttp2, not yet written
  size_t out_off = 0;
  bool read_more = false;  // a read stopped at its bound with data left
  // A server writes nothing before the client's first bytes, and holds what
  // it has (its settings and their acknowledgement) for a moment while the
  // connection's first request runs: a short call's answer then goes out in
  // one write with them, and the client wakes once instead of up to three
  // times. The hold ends with the first answer or at hold_until.
  bool heard_peer = false;
  bool hold_started = false;
  std::optional<Clock::time_point> hold_until;
  bool stop = false;
  std::optional<Error> stop_error;
  // GOAWAY from the peer.
  bool goaway = false;
  uint32_t goaway_code = 0;
  int32_t goaway_last = 0;
  std::string goaway_debug;
  // GOAWAY we sent with an error code (the peer broke the protocol).
  uint32_t sent_goaway_code = 0;
  std::string protocol_error;  // nghttp2's account of what the peer did wrong
  bool local_goaway = false;   // we asked for the graceful end
  // Keepalive.
  Clock::time_point last_activity = Clock::now();
  bool ping_outstanding = false;
  Clock::time_point ping_sent;
  // Work for threads other than the lock holder: handler jobs from on_request
  // and on_abort calls, both run once the lock is let go.
  std::vector<std::function<void()>> jobs;
  std::vector<std::pair<std::shared_ptr<Stream>, std::function<void(Stream&)>>>
      aborts;

  Stream* Get(int32_t id) {
    return static_cast<Stream*>(
        nghttp2_session_get_stream_user_data(session, id));
  }
  void CountActive() {
    std::lock_guard lock(self->mu_);
    self->active_ = streams.size();
  }
  void MarkUnusable() {
    std::lock_guard lock(self->mu_);
    self->usable_ = false;
  }
  void Request(std::shared_ptr<Stream> s) {
    if (self->opts_.on_request) self->opts_.on_request(*self, std::move(s));
  }
  void Fail(Error e) {
    stop = true;
    self->stopping_.store(true);
    if (!stop_error) stop_error = std::move(e);
  }
  void ReadError(const std::string& what) {
    std::string desc = (self->opts_.server ? "error reading from client: "
                                           : "error reading from server: ") +
                       what;
    if (goaway) {
      desc = "closing transport due to: connection error: desc = \"" + desc +
             "\", received prior goaway: code: " + Http2ErrorName(goaway_code) +
             ", debug data: \"" + goaway_debug + "\"";
      Fail(StatusError(Code::kUnavailable, desc));
      return;
    }
    Fail(StatusError(Code::kUnavailable,
                     "connection error: desc = \"" + desc + "\""));
  }
};

// The threads of a connection: one runs the I/O loop, the others run handler
// jobs or wait for work. With a pool, each runner is a task on a thread of
// the pool, and a runner that finds no work gives its thread back instead of
// waiting.
struct Connection::Runners {
  std::mutex mu;
  std::condition_variable cv;       // work for waiting runners
  std::condition_variable done_cv;  // finished was set
  std::deque<std::function<void()>> jobs;
  bool loop_free = false;  // nobody runs the loop: a runner must take it
  bool finished = false;   // the connection ended: runners leave when idle
  size_t waiting = 0;      // runners not busy with work
  std::vector<std::thread> threads;
  std::vector<std::thread::id> exited;  // left on their own, still joinable
  // Client: the heap arena of the thread that made the connection, which its
  // runners allocate from too (-1: their own). What the loop reads for a
  // caller is freed by the caller; one arena lets the two reuse each other's
  // memory, where two would each touch fresh pages.
  int arena = -1;
  std::shared_ptr<RunnerPool> pool;
  size_t tasks = 0;  // runners given to the pool that have not returned

  // Makes sure a runner will take every item of work (mu held).
  void Staff(Connection* c, const std::shared_ptr<Runners>& self) {
    size_t work = jobs.size() + (loop_free ? 1 : 0);
    while (waiting < work) {
      ++waiting;
      if (pool) {
        ++tasks;
        pool->Run([self, c] { Connection::RunnerMain(self, c); });
      } else {
        threads.emplace_back(&Connection::RunnerMain, self, c);
      }
    }
  }
  // Threads that left on their own (mu held); the caller joins them unlocked.
  std::vector<std::thread> Reap() {
    std::vector<std::thread> out;
    for (std::thread::id id : exited) {
      auto it =
          std::find_if(threads.begin(), threads.end(),
                       [&](const std::thread& t) { return t.get_id() == id; });
      if (it != threads.end()) {
        out.push_back(std::move(*it));
        threads.erase(it);
      }
    }
    exited.clear();
    return out;
  }
};

}  // namespace vn::rpc::internal

#endif  // VN_RPC_TRANSPORT_INTERNAL_H_
