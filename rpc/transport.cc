#include "rpc/transport.h"

#include <nghttp2/nghttp2.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/heap.h"
#include "platform/net.h"
#include "platform/signals.h"
#include "rpc/status.h"
#include "rpc/transport_internal.h"

namespace vn::rpc::internal {

std::string Http2ErrorName(uint32_t code) {
  static const char* kNames[] = {"NO_ERROR",
                                 "PROTOCOL_ERROR",
                                 "INTERNAL_ERROR",
                                 "FLOW_CONTROL_ERROR",
                                 "SETTINGS_TIMEOUT",
                                 "STREAM_CLOSED",
                                 "FRAME_SIZE_ERROR",
                                 "REFUSED_STREAM",
                                 "CANCEL",
                                 "COMPRESSION_ERROR",
                                 "CONNECT_ERROR",
                                 "ENHANCE_YOUR_CALM",
                                 "INADEQUATE_SECURITY",
                                 "HTTP_1_1_REQUIRED"};
  if (code < sizeof kNames / sizeof kNames[0]) return kNames[code];
  char hex[9];
  std::snprintf(hex, sizeof hex, "%x", code);
  return std::string("unknown error code 0x") + hex;
}

// ---------------------------------------------------------------- Connection

void Stream::Notify() {
  cv.notify_all();
  if (wake_fd >= 0) platform::SignalWakeFd(wake_fd);
}

namespace {

// The eventfd a client caller of this thread waits on in Await.
int ThreadWakeFd() {
  struct Fd {
    int fd = platform::NewWakeFd();
    ~Fd() { platform::CloseFd(fd); }
  };
  thread_local Fd fd;
  return fd.fd;
}

// What a socket read fills: one buffer per thread, made at the thread's
// first read and kept while it lives, since its reads are handed to nghttp2
// in full before the read returns. A buffer per connection cost every
// connection a map and an unmap of its 256 KiB (the allocator maps blocks
// this large on their own), and pages faulted in afresh, on both sides of
// every short call. It is not zeroed: the socket writes only the pages its
// bytes reach. A read on the same thread while one is being handed over
// (which nothing does today) gets a buffer of its own.
class ReadBuffer {
 public:
  static constexpr size_t kSize = 1 << 18;
  ReadBuffer() {
    if (t_busy) {
      own_ = std::make_unique_for_overwrite<char[]>(kSize);
      data_ = own_.get();
      return;
    }
    t_busy = true;
    if (!t_buf) t_buf = std::make_unique_for_overwrite<char[]>(kSize);
    data_ = t_buf.get();
  }
  ~ReadBuffer() {
    if (!own_) t_busy = false;
  }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  char* data() const { return data_; }

 private:
  static thread_local std::unique_ptr<char[]> t_buf;
  static thread_local bool t_busy;
  std::unique_ptr<char[]> own_;
  char* data_ = nullptr;
};
thread_local std::unique_ptr<char[]> ReadBuffer::t_buf;
thread_local bool ReadBuffer::t_busy = false;

}  // namespace

// ------------------------------------------------ the I/O lock and its tasks

void Connection::LockIo() {
  io_mu_.lock();
  io_owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  io_busy_ = true;
}

void Connection::RunTasks() {
  std::vector<std::function<void(bool)>> tasks;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t(impl_->session != nullptr);
    tasks.clear();
  }
}

bool Connection::SessionOver() const {
  const Impl& m = *impl_;
  return m.session != nullptr && !nghttp2_session_want_read(m.session) &&
         !nghttp2_session_want_write(m.session) && m.out_off == m.out.size();
}

void Connection::UnlockIo() {
  Impl& m = *impl_;
  for (;;) {
    RunTasks();
    Flush();
    std::lock_guard lock(mu_);
    if (tasks_.empty()) {
      io_busy_ = false;
      break;
    }
  }
  // What only the loop does: teardown, waiting for the socket to take more,
  // reading on after a bounded read, aborts, the end of the session.
  bool wake = m.session != nullptr &&
              (m.stop || m.out_off != m.out.size() || m.read_more ||
               sock_->read_wants_write() || !m.aborts.empty() ||
               !m.jobs.empty() || SessionOver());
  io_owner_.store(std::thread::id(), std::memory_order_relaxed);
  io_mu_.unlock();
  if (wake) WakeLoop();
}

void Connection::WakeLoop() {
  if (loop_deferred_.load()) StartLoop();
  platform::SignalWakeFd(wake_fd_);
}

void Connection::StartLoop() {
  if (!loop_deferred_.load()) return;
  // The thread that needs the loop is, in practice, the one that dialled (a
  // command's main thread); its arena is the one the loop's reads are freed
  // into.
  const int arena = platform::CurrentHeapArena();
  auto& r = *runners_;
  std::lock_guard lock(r.mu);
  if (!loop_deferred_.exchange(false) || r.finished) return;
  r.arena = arena;
  r.loop_free = true;
  r.Staff(this, runners_);
}

bool Connection::ClaimDeferredLoop() {
  if (!loop_deferred_.load()) return false;
  std::lock_guard lock(runners_->mu);
  return loop_deferred_.exchange(false) && !runners_->finished;
}

bool Connection::Post(std::function<void(bool)> fn) {
  bool busy;
  {
    std::lock_guard lock(mu_);
    if (dead_) return false;
    tasks_.push_back(std::move(fn));
    busy = io_busy_;
  }
  // A busy holder runs the task before it lets go of the lock.
  if (!busy) Kick();
  return true;
}

void Connection::Kick() {
  // Never block here: the caller may hold locks that the lock's holder takes.
  if (io_mu_.try_lock()) {
    io_owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    {
      std::lock_guard lock(mu_);
      io_busy_ = true;
    }
    UnlockIo();
    return;
  }
  // The holder is about to let go (or just took it): the loop makes sure.
  WakeLoop();
}

bool Connection::HoldingOutput() {
  Impl& m = *impl_;
  if (!opts_.server) return false;
  if (!m.heard_peer) return true;
  if (!m.hold_started && !m.jobs.empty()) {
    m.hold_started = true;
    m.hold_until = Clock::now() + kFirstAnswerHold;
  }
  if (!m.hold_until) return false;
  if (Clock::now() < *m.hold_until) return true;
  m.hold_until.reset();
  return false;
}

void Connection::Flush() {
  Impl& m = *impl_;
  if (m.session == nullptr || m.stop) return;
  if (HoldingOutput()) return;
  m.hold_started = true;  // only the first write after the client's waits
  for (;;) {
    if (m.out.size() - m.out_off < (1 << 16)) {
      const uint8_t* data;
      ssize_t n;
      while (m.out.size() - m.out_off < (1 << 18) &&
             (n = nghttp2_session_mem_send(m.session, &data)) > 0) {
        if (n >= (1 << 16) && WriteOut()) {
          // A large frame goes from nghttp2's buffer to the socket without
          // a copy once what came before it is out; the rest waits in out.
          long w = sock_->Write(reinterpret_cast<const char*>(data),
                                static_cast<size_t>(n));
          if (w < -1) return FailWrite();
          size_t done = w > 0 ? static_cast<size_t>(w) : 0;
          m.out.append(reinterpret_cast<const char*>(data) + done,
                       static_cast<size_t>(n) - done);
          if (w == -1 || done < static_cast<size_t>(n)) break;
          continue;
        }
        m.out.append(reinterpret_cast<const char*>(data),
                     static_cast<size_t>(n));
      }
      if (m.stop) return;
    }
    if (m.out_off == m.out.size()) break;
    if (!WriteOut())
      break;  // blocked (the loop waits for the socket) or failed
  }
}

bool Connection::WriteOut() {
  Impl& m = *impl_;
  while (m.out_off < m.out.size()) {
    long w = sock_->Write(m.out.data() + m.out_off, m.out.size() - m.out_off);
    if (w == -1) return false;
    if (w < 0) {
      FailWrite();
      return false;
    }
    m.out_off += static_cast<size_t>(w);
  }
  m.out.clear();
  m.out_off = 0;
  return true;
}

void Connection::FailWrite() {
  impl_->Fail(StatusError(
      Code::kUnavailable,
      "connection error: desc = \"transport: write: " + sock_->error() + "\""));
}

void Connection::ReadSocket() {
  Impl& m = *impl_;
  m.read_more = false;
  if (m.session == nullptr) return;
  ReadBuffer buf;
  // A bounded amount per turn so writes keep going.
  for (int round = 0; round < 16; ++round) {
    if (m.stop) return;
    long r = sock_->Read(buf.data(), ReadBuffer::kSize);
    if (r == -1) return;
    if (r == 0) {
      m.ReadError("EOF");
      return;
    }
    if (r < 0) {
      m.ReadError(sock_->error());
      return;
    }
    m.heard_peer = true;
    ssize_t used = nghttp2_session_mem_recv(
        m.session, reinterpret_cast<const uint8_t*>(buf.data()),
        static_cast<size_t>(r));
    if (used < 0) {
      // A fatal protocol failure: tell the peer if we can, then stop.
      nghttp2_session_terminate_session(m.session, NGHTTP2_PROTOCOL_ERROR);
      const uint8_t* data;
      ssize_t n;
      while ((n = nghttp2_session_mem_send(m.session, &data)) > 0) {
        if (sock_->Write(reinterpret_cast<const char*>(data),
                         static_cast<size_t>(n)) < 0) {
          break;
        }
      }
      m.Fail(StatusError(
          Code::kUnavailable,
          std::string("connection error: desc = \"transport: http2: ") +
              nghttp2_strerror(static_cast<int>(used)) + "\""));
      return;
    }
  }
  m.read_more = true;
}

// ---------------------------------------------------------------- client side

void Connection::Await(Stream& s, std::unique_lock<std::mutex>& lock,
                       std::optional<Clock::time_point> until) {
  int fd = opts_.server || s.wake_fd >= 0 ? -1 : ThreadWakeFd();
  if (fd < 0 || stopping_.load() ||
      io_owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    // The loop's teardown notifies every stream. A wait that does not poll
    // needs the Ctrl-C watcher's thread to hear of a cancellation.
    platform::StartSignalThread();
    if (until) {
      s.cv.wait_until(lock, *until);
    } else {
      s.cv.wait(lock);
    }
    return;
  }
  // Every change of s writes fd from here on (Stream::Notify).
  s.wake_fd = fd;
  lock.unlock();
  // One caller at a time reads the socket besides the loop; the others hear
  // of their stream through fd.
  // While one reads, the loop leaves the socket to it; the reader hands the
  // socket back when others still wait.
  awaiting_.fetch_add(1);
  bool reader = !caller_reading_.exchange(true);
  // The socket is watched only by the reader. A Ctrl-C starts the signal
  // watcher's thread, which cancels the call's context, which writes fd.
  platform::PollFd fds[2] = {{fd, platform::kPollIn, 0},
                             {reader ? sock_->fd() : -1, platform::kPollIn, 0}};
  platform::PollFd& sock = fds[1];
  int err = 0;
  int pr = platform::PollHearingCtrlC(
      fds, until ? platform::PollTimeout(until, INT_MAX) : -1, &err);
  if (reader) caller_reading_.store(false);
  if (awaiting_.fetch_sub(1) > 1 && reader) WakeLoop();
  if (pr > 0 && (fds[0].revents & platform::kPollIn)) platform::DrainWakeFd(fd);
  lock.lock();
  s.wake_fd = -1;
  if (reader && pr > 0 &&
      (sock.revents &
       (platform::kPollIn | platform::kPollHup | platform::kPollErr))) {
    lock.unlock();
    LockIo();
    RunTasks();
    if (!impl_->stop) ReadSocket();
    UnlockIo();
    lock.lock();
  }
}

}  // namespace vn::rpc::internal
