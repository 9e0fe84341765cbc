// The I/O loop of a connection (reading, keepalive, writes the socket
// refused), its teardown, and the runner threads that take turns at the loop
// and run the handler jobs of a server.
#include <nghttp2/nghttp2.h>

#include <cstring>

#include "platform/heap.h"
#include "platform/net.h"
#include "rpc/status.h"
#include "rpc/transport.h"
#include "rpc/transport_internal.h"

namespace vn::rpc::internal {

namespace {

constexpr size_t kMaxIdleRunners = 4;
constexpr int kCallerReadsRecheckMs = 5;

}  // namespace

// ---------------------------------------------------------------- the loop

std::function<void()> Connection::Loop() {
  Impl& m = *impl_;
  loop_thread_.store(std::this_thread::get_id());
  const bool client = !opts_.server;
  bool readable = true;  // data may have come while the loop changed hands
  for (;;) {
    LockIo();
    bool ended = false;
    int timeout_ms = 1000;
    for (;;) {
      RunTasks();
      if (readable) {
        readable = false;
        ReadSocket();
        RunTasks();
      }
      Flush();
      if (m.stop) {
        ended = true;
        break;
      }
      if (SessionOver()) {
        // GOAWAY exchanged and no stream left, or a fatal error.
        if (m.sent_goaway_code != 0 || !m.protocol_error.empty() ||
            (!m.goaway && !m.local_goaway)) {
          m.Fail(StatusError(
              Code::kUnavailable,
              "connection error: desc = \"transport: http2: the peer broke the "
              "protocol: " +
                  Http2ErrorName(m.sent_goaway_code ? m.sent_goaway_code : 1) +
                  (m.protocol_error.empty() ? "" : ": " + m.protocol_error) +
                  "\""));
        } else if (m.goaway) {
          m.Fail(StatusError(
              Code::kUnavailable,
              "closing transport due to: received prior goaway: code: " +
                  Http2ErrorName(m.goaway_code) + ", debug data: \"" +
                  m.goaway_debug + "\""));
        } else {
          m.Fail(StatusError(Code::kUnavailable, "transport is closing"));
        }
        ended = true;
        break;
      }
      if (client && opts_.keepalive) {
        auto now = Clock::now();
        if (m.ping_outstanding) {
          if (now - m.ping_sent >= opts_.keepalive->timeout) {
            m.Fail(StatusError(Code::kUnavailable,
                               "connection error: desc = \"keepalive ping "
                               "failed to receive ACK within timeout\""));
            ended = true;
            break;
          }
        } else if (now - m.last_activity >= opts_.keepalive->time &&
                   (opts_.keepalive->permit_without_calls ||
                    !m.streams.empty())) {
          nghttp2_submit_ping(m.session, NGHTTP2_FLAG_NONE, nullptr);
          m.ping_outstanding = true;
          m.ping_sent = now;
          continue;
        }
        auto next = m.ping_outstanding
                        ? m.ping_sent + opts_.keepalive->timeout
                        : m.last_activity + opts_.keepalive->time;
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - now)
                .count() +
            1;
        timeout_ms = static_cast<int>(std::clamp<int64_t>(ms, 1, 1000));
      }
      std::lock_guard lock(mu_);
      if (tasks_.empty()) {
        io_busy_ = false;
        break;
      }
    }
    if (ended) {
      Teardown();
      return nullptr;
    }
    // Tasks queued from here on come with a wake-up of the poll below.
    const bool read_wants_write = sock_->read_wants_write();
    // Held output goes out when its hold ends, answer or not.
    if (m.hold_until) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *m.hold_until - Clock::now())
                    .count() +
                1;
      timeout_ms = static_cast<int>(
          std::clamp<int64_t>(ms, 1, static_cast<int64_t>(timeout_ms)));
    }
    // A client caller reading the socket saves the loop a wake-up per answer;
    // the loop looks again soon in case that caller left without a word.
    const bool caller_reads = client && caller_reading_.load();
    if (caller_reads) timeout_ms = std::min(timeout_ms, kCallerReadsRecheckMs);
    short events = static_cast<short>(
        (caller_reads ? 0 : platform::kPollIn) |
        (m.out_off != m.out.size() || read_wants_write ? platform::kPollOut
                                                       : 0));
    bool pending = m.read_more ||
                   (sock_->ssl() != nullptr && SSL_pending(sock_->ssl()) > 0);
    auto aborts = std::move(m.aborts);
    m.aborts.clear();
    auto jobs = std::move(m.jobs);
    m.jobs.clear();
    io_owner_.store(std::thread::id(), std::memory_order_relaxed);
    io_mu_.unlock();

    for (auto& [s, fn] : aborts) fn(*s);
    if (!jobs.empty()) return HandOff(std::move(jobs));

    platform::PollFd fds[2] = {{events != 0 ? sock_->fd() : -1, events, 0},
                               {wake_fd_, platform::kPollIn, 0}};
    int err = 0;
    int pr = platform::Poll(fds, pending ? 0 : timeout_ms, &err);
    if (pr < 0) {
      LockIo();
      m.Fail(StatusError(Code::kUnavailable,
                         std::string("poll: ") + std::strerror(err)));
      Teardown();
      return nullptr;
    }
    if (fds[1].revents & platform::kPollIn) platform::DrainWakeFd(wake_fd_);
    readable = pending ||
               (fds[0].revents & (platform::kPollIn | platform::kPollHup |
                                  platform::kPollErr)) ||
               (read_wants_write && (fds[0].revents & platform::kPollOut));
  }
}

void Connection::Teardown() {
  Impl& m = *impl_;
  // Empty when the connection's destructor closes it: then nobody is told.
  const std::shared_ptr<Connection> keep = weak_from_this().lock();
  // Frames already queued (GOAWAY, RST_STREAM) go out if the socket takes them
  // now.
  {
    const uint8_t* data;
    ssize_t n;
    std::string rest = m.out.substr(m.out_off);
    while (rest.size() < (1 << 20) &&
           (n = nghttp2_session_mem_send(m.session, &data)) > 0) {
      rest.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    size_t off = 0;
    while (off < rest.size()) {
      long w = sock_->Write(rest.data() + off, rest.size() - off);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
  }
  // Every stream still open fails with the reason.
  Error why = m.stop_error
                  ? *m.stop_error
                  : StatusError(Code::kUnavailable, "transport is closing");
  std::vector<std::function<void(bool)>> tasks;
  {
    std::lock_guard lock(mu_);
    dead_ = true;
    usable_ = false;
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t(false);
  auto aborts = std::move(m.aborts);
  auto streams = std::move(m.streams);
  m.streams.clear();
  for (auto& [id, s] : streams) {
    std::function<void(Stream&)> on_abort;
    {
      std::lock_guard lock(s->mu);
      if (!s->failure) s->failure = why;
      s->closed = true;
      on_abort = std::move(s->on_abort);
      s->on_abort = nullptr;
      s->Notify();
    }
    if (on_abort) aborts.emplace_back(s, std::move(on_abort));
  }
  auto jobs = std::move(m.jobs);
  {
    std::lock_guard lock(mu_);
    active_ = 0;
    io_busy_ = false;
  }
  sock_->Shutdown();
  nghttp2_session_del(m.session);
  m.session = nullptr;
  io_owner_.store(std::thread::id(), std::memory_order_relaxed);
  io_mu_.unlock();

  auto r = runners_;
  {
    std::lock_guard lock(r->mu);
    for (auto& j : jobs) r->jobs.push_back(std::move(j));
    r->finished = true;
    r->Staff(this, r);
  }
  r->cv.notify_all();
  r->done_cv.notify_all();
  for (auto& [s, fn] : aborts) fn(*s);
  if (keep && opts_.on_end) opts_.on_end();
  // Last: an abort or on_end may have dropped every other reference to the
  // connection, whose destructor then runs here, with keep.
}

// ---------------------------------------------------------------- runners

std::function<void()> Connection::HandOff(
    std::vector<std::function<void()>> jobs) {
  auto first = std::move(jobs.front());
  auto& r = *runners_;
  std::vector<std::thread> reap;
  {
    std::lock_guard lock(r.mu);
    for (size_t i = 1; i < jobs.size(); ++i)
      r.jobs.push_back(std::move(jobs[i]));
    r.loop_free = true;
    reap = r.Reap();
    r.Staff(this, runners_);
  }
  if (jobs.size() > 1) {
    r.cv.notify_all();
  } else {
    r.cv.notify_one();
  }
  for (auto& t : reap) t.join();
  return first;
}

void Connection::Dispatch(std::function<void()> job) {
  if (io_owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
      loop_thread_.load() == std::this_thread::get_id()) {
    impl_->jobs.push_back(std::move(job));
    return;
  }
  auto& r = *runners_;
  {
    std::lock_guard lock(r.mu);
    r.jobs.push_back(std::move(job));
    r.Staff(this, runners_);
  }
  r.cv.notify_one();
}

namespace {

// The connection whose runner the calling thread is running, if any: a
// connection that ends on one of its own runners does not wait for it.
thread_local const void* t_runner_of = nullptr;

}  // namespace

void Connection::RunnerMain(std::shared_ptr<Runners> r, Connection* c) {
  std::unique_lock lock(r->mu);
  platform::UseHeapArena(r->arena);
  const void* outer = t_runner_of;
  t_runner_of = r.get();
  auto ready = [&] {
    return r->loop_free || !r->jobs.empty() || r->finished;
  };
  for (;;) {
    // Counted in r->waiting here.
    if (!ready()) {
      if (r->pool) {
        // No work: the thread goes back to the pool.
        --r->waiting;
        break;
      }
      r->cv.wait(lock, ready);
    }
    --r->waiting;
    std::function<void()> job;
    if (r->loop_free) {
      r->loop_free = false;
      lock.unlock();
      job = c->Loop();
      lock.lock();
    } else if (!r->jobs.empty()) {
      job = std::move(r->jobs.front());
      r->jobs.pop_front();
    } else {
      break;  // finished, nothing left
    }
    if (job) {
      lock.unlock();
      job();
      // The job may have held the last reference to the connection: from here
      // on only r is touched.
      job = nullptr;
      lock.lock();
    }
    if (!r->pool && !r->finished && !r->loop_free && r->jobs.empty() &&
        r->waiting >= kMaxIdleRunners) {
      r->exited.push_back(std::this_thread::get_id());
      break;
    }
    ++r->waiting;
  }
  t_runner_of = outer;
  if (r->pool) {
    --r->tasks;
    r->done_cv.notify_all();
  }
}

void Connection::RunLoopHere() {
  auto r = runners_;
  {
    std::lock_guard lock(r->mu);
    r->loop_free = true;
    if (!opts_.caller_runs_loop || !r->pool) {
      r->Staff(this, r);
      return;
    }
    // Counted as a runner of the pool, as Staff counts one.
    ++r->waiting;
    ++r->tasks;
  }
  RunnerMain(r, this);
}

void Connection::Join() {
  auto r = runners_;
  std::unique_lock lock(r->mu);
  r->done_cv.wait(lock, [&] { return r->finished; });
  // A pool's runners: all but the calling one, when it is one of them.
  const size_t self = t_runner_of == r.get() ? 1 : 0;
  r->done_cv.wait(lock, [&] { return r->tasks <= self; });
  while (!r->threads.empty()) {
    std::thread t = std::move(r->threads.back());
    r->threads.pop_back();
    if (t.get_id() == std::this_thread::get_id()) {
      // The last owner let go on a thread of the connection, which returns
      // without touching it.
      t.detach();
      continue;
    }
    lock.unlock();
    t.join();
    lock.lock();
  }
}

}  // namespace vn::rpc::internal
