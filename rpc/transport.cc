#include "rpc/transport.h"

#include <nghttp2/nghttp2.h>

#include <cstdio>
#include <cstring>

#include "platform/net.h"
#include "rpc/status.h"

namespace vn::rpc::internal {

// ---------------------------------------------------------------- ByteQueue

void ByteQueue::Append(std::string data) {
  if (data.empty()) return;
  size_ += data.size();
  chunks_.push_back(std::move(data));
}

size_t ByteQueue::Read(char* dst, size_t n) {
  size_t done = 0;
  while (done < n && !chunks_.empty()) {
    std::string& f = chunks_.front();
    size_t take = std::min(n - done, f.size() - off_);
    if (dst != nullptr) std::memcpy(dst + done, f.data() + off_, take);
    done += take;
    off_ += take;
    if (off_ == f.size()) {
      chunks_.pop_front();
      off_ = 0;
    }
  }
  size_ -= done;
  return done;
}

bool ByteQueue::Peek(char* dst, size_t n) const {
  if (size_ < n) return false;
  size_t done = 0, off = off_;
  for (const std::string& c : chunks_) {
    size_t take = std::min(n - done, c.size() - off);
    std::memcpy(dst + done, c.data() + off, take);
    done += take;
    off = 0;
    if (done == n) break;
  }
  return true;
}

void ByteQueue::Clear() {
  chunks_.clear();
  off_ = 0;
  size_ = 0;
}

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

// Everything below is guarded by Connection::io_mu_.
struct Connection::Impl {
  Connection* self = nullptr;
  nghttp2_session* session = nullptr;
  std::map<int32_t, std::shared_ptr<Stream>> streams;
  std::string out;  // bytes made by nghttp2, not yet written
  size_t out_off = 0;
  std::vector<char> buf = std::vector<char>(1 << 18);
  bool read_more = false;  // a read stopped at its bound with data left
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
// jobs or wait for work.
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

  // Makes sure a runner will take every item of work (mu held).
  void Staff(Connection* c, const std::shared_ptr<Runners>& self) {
    size_t work = jobs.size() + (loop_free ? 1 : 0);
    while (waiting < work) {
      ++waiting;
      threads.emplace_back(&Connection::RunnerMain, self, c);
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

namespace {

constexpr size_t kMaxHeaderBytes = 1 << 20;
constexpr size_t kMaxIdleRunners = 4;
constexpr int kCallerReadsRecheckMs = 5;

int OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame,
                   void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS ||
      frame->headers.cat != NGHTTP2_HCAT_REQUEST)
    return 0;
  auto s = std::make_shared<Stream>();
  s->id = frame->hd.stream_id;
  nghttp2_session_set_stream_user_data(session, s->id, s.get());
  impl->streams[s->id] = std::move(s);
  impl->CountActive();
  return 0;
}

int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
             size_t namelen, const uint8_t* value, size_t valuelen, uint8_t,
             void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  Stream* s = impl->Get(frame->hd.stream_id);
  if (s == nullptr) return 0;
  std::lock_guard lock(s->mu);
  s->header_bytes += namelen + valuelen + 32;
  if (s->header_bytes > kMaxHeaderBytes) {
    if (!s->failure) {
      s->failure =
          StatusError(Code::kInternal, "header list size exceeds the limit");
    }
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  Header h{std::string(reinterpret_cast<const char*>(name), namelen),
           std::string(reinterpret_cast<const char*>(value), valuelen)};
  if (!s->headers_done) {
    s->in_headers.push_back(std::move(h));
  } else {
    s->in_trailers.push_back(std::move(h));
  }
  return 0;
}

int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  impl->last_activity = Clock::now();
  switch (frame->hd.type) {
    case NGHTTP2_HEADERS:
    case NGHTTP2_DATA: {
      Stream* s = impl->Get(frame->hd.stream_id);
      if (s == nullptr) return 0;
      bool new_request = false;
      {
        std::lock_guard lock(s->mu);
        if (frame->hd.type == NGHTTP2_HEADERS) {
          if (!s->headers_done) {
            // An informational 1xx block is skipped; the final one follows.
            bool informational = false;
            for (const Header& h : s->in_headers) {
              if (h.name == ":status" && !h.value.empty() &&
                  h.value[0] == '1') {
                informational = true;
              }
            }
            if (informational) {
              s->in_headers.clear();
            } else {
              s->headers_done = true;
              new_request = frame->headers.cat == NGHTTP2_HCAT_REQUEST;
            }
          } else {
            s->trailers_done = true;
          }
        }
        if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) s->in_end = true;
        s->Notify();
      }
      if (new_request && impl->self->is_server()) {
        auto it = impl->streams.find(frame->hd.stream_id);
        if (it != impl->streams.end()) impl->Request(it->second);
      }
      break;
    }
    case NGHTTP2_RST_STREAM: {
      Stream* s = impl->Get(frame->hd.stream_id);
      if (s == nullptr) return 0;
      std::lock_guard lock(s->mu);
      s->rst_received = true;
      s->rst_code = frame->rst_stream.error_code;
      if (s->rst_code == NGHTTP2_REFUSED_STREAM) s->refused = true;
      s->Notify();
      break;
    }
    case NGHTTP2_GOAWAY: {
      impl->goaway = true;
      impl->goaway_code = frame->goaway.error_code;
      impl->goaway_last = frame->goaway.last_stream_id;
      impl->goaway_debug.assign(
          reinterpret_cast<const char*>(frame->goaway.opaque_data),
          frame->goaway.opaque_data_len);
      impl->MarkUnusable();
      for (auto& [id, s] : impl->streams) {
        if (id > impl->goaway_last) {
          std::lock_guard lock(s->mu);
          s->refused = true;
        }
      }
      break;
    }
    case NGHTTP2_PING:
      if (frame->hd.flags & NGHTTP2_FLAG_ACK) impl->ping_outstanding = false;
      break;
    default:
      break;
  }
  return 0;
}

int OnDataChunk(nghttp2_session* session, uint8_t, int32_t stream_id,
                const uint8_t* data, size_t len, void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  impl->last_activity = Clock::now();
  Stream* s = impl->Get(stream_id);
  if (s == nullptr) {
    nghttp2_session_consume_connection(session, len);
    return 0;
  }
  bool release = false;
  {
    std::lock_guard lock(s->mu);
    if (s->abandoned) {
      release = true;
    } else {
      s->in.Append(reinterpret_cast<const char*>(data), len);
      s->Notify();
    }
  }
  if (release) nghttp2_session_consume(session, stream_id, len);
  return 0;
}

int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t error_code,
                  void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  auto it = impl->streams.find(stream_id);
  if (it == impl->streams.end()) return 0;
  std::shared_ptr<Stream> s = it->second;
  impl->streams.erase(it);
  impl->CountActive();
  std::function<void(Stream&)> on_abort;
  {
    std::lock_guard lock(s->mu);
    s->closed = true;
    s->close_code = error_code;
    if (impl->goaway && stream_id > impl->goaway_last) s->refused = true;
    bool clean = s->out_flushed && error_code == 0 && !s->failure;
    if (!clean) on_abort = std::move(s->on_abort);
    s->on_abort = nullptr;
    s->Notify();
  }
  if (on_abort) impl->aborts.emplace_back(std::move(s), std::move(on_abort));
  return 0;
}

int OnFrameSend(nghttp2_session* session, const nghttp2_frame* frame,
                void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  // A server that has sent its trailers while the client still sends resets the
  // stream so that the client stops.
  if (impl->self->is_server() && frame->hd.type == NGHTTP2_HEADERS &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) &&
      nghttp2_session_get_stream_remote_close(session, frame->hd.stream_id) ==
          0) {
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                              NGHTTP2_NO_ERROR);
  }
  return 0;
}

int OnError(nghttp2_session*, int lib_error, const char* msg, size_t len,
            void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  if (impl->protocol_error.empty() && lib_error != 0)
    impl->protocol_error.assign(msg, len);
  return 0;
}

int OnInvalidFrame(nghttp2_session*, const nghttp2_frame* frame, int lib_error,
                   void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  if (impl->protocol_error.empty()) {
    impl->protocol_error = "invalid frame of type " +
                           std::to_string(frame->hd.type) + " on stream " +
                           std::to_string(frame->hd.stream_id) + ": " +
                           nghttp2_strerror(lib_error);
  }
  return 0;
}

ssize_t ReadBody(nghttp2_session* session, int32_t stream_id, uint8_t* buf,
                 size_t length, uint32_t* flags, nghttp2_data_source* source,
                 void*) {
  auto* s = static_cast<Stream*>(source->ptr);
  std::lock_guard lock(s->mu);
  size_t n = s->out.Read(reinterpret_cast<char*>(buf), length);
  bool eof = false;
  if (s->out.empty() && s->out_end) {
    eof = true;
    s->out_flushed = true;
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    if (s->has_trailers) {
      *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
      std::vector<nghttp2_nv> nv;
      for (Header& h : s->out_trailers) {
        nv.push_back({reinterpret_cast<uint8_t*>(h.name.data()),
                      reinterpret_cast<uint8_t*>(h.value.data()), h.name.size(),
                      h.value.size(), NGHTTP2_NV_FLAG_NONE});
      }
      nghttp2_submit_trailer(session, stream_id, nv.data(), nv.size());
    }
  } else if (n == 0) {
    s->out_deferred = true;
  }
  // Only senders wait for the sending side, until it has room.
  if (s->out.size() <= kSendBuffer) s->cv.notify_all();
  if (n == 0 && !eof) return NGHTTP2_ERR_DEFERRED;
  return static_cast<ssize_t>(n);
}

// DATA frames as large as the peer and the windows allow (nghttp2 makes 16 KiB
// ones by default), up to 256 KiB: fewer frames for large messages.
ssize_t DataLength(nghttp2_session*, uint8_t, int32_t, int32_t session_window,
                   int32_t stream_window, uint32_t max_frame, void*) {
  int64_t n = std::min<int64_t>(
      {session_window, stream_window, max_frame, int64_t{1} << 18});
  return static_cast<ssize_t>(std::max<int64_t>(n, 1));
}

std::vector<nghttp2_nv> ToNv(std::vector<Header>& headers) {
  std::vector<nghttp2_nv> nv;
  nv.reserve(headers.size());
  for (Header& h : headers) {
    nv.push_back({reinterpret_cast<uint8_t*>(h.name.data()),
                  reinterpret_cast<uint8_t*>(h.value.data()), h.name.size(),
                  h.value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  return nv;
}

void FailStream(Stream& s, const Error& err) {
  std::lock_guard lock(s.mu);
  if (!s.failure) s.failure = err;
  s.closed = true;
  s.Notify();
}

// The eventfd a client caller of this thread waits on in Await.
int ThreadWakeFd() {
  struct Fd {
    int fd = platform::NewWakeFd();
    ~Fd() { platform::CloseFd(fd); }
  };
  thread_local Fd fd;
  return fd.fd;
}

}  // namespace

Connection::Connection(std::unique_ptr<Socket> socket, Options opts)
    : sock_(std::move(socket)),
      opts_(std::move(opts)),
      impl_(std::make_unique<Impl>()),
      runners_(std::make_shared<Runners>()) {
  impl_->self = this;
}

Connection::~Connection() {
  Close(StatusError(Code::kUnavailable, "transport is closing"));
  Join();
  platform::CloseFd(wake_fd_);
}

std::shared_ptr<Connection> Connection::Start(std::unique_ptr<Socket> socket,
                                              Options opts) {
  std::shared_ptr<Connection> c(
      new Connection(std::move(socket), std::move(opts)));
  c->wake_fd_ = platform::NewWakeFd();
  Impl& m = *c->impl_;
  nghttp2_session_callbacks* cbs;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, OnFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, OnDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, OnStreamClose);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, OnFrameSend);
  nghttp2_session_callbacks_set_data_source_read_length_callback(cbs,
                                                                 DataLength);
  nghttp2_session_callbacks_set_error_callback2(cbs, OnError);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(cbs,
                                                               OnInvalidFrame);
  nghttp2_option* opt;
  nghttp2_option_new(&opt);
  nghttp2_option_set_no_auto_window_update(opt, 1);
  nghttp2_option_set_peer_max_concurrent_streams(opt, 1000);
  // Servers answer with header values such as a notice "please upgrade ";
  // blanks at the ends of a value are the reader's to trim, not a reason to
  // reset the stream.
  if (!c->opts_.server)
    nghttp2_option_set_no_rfc9113_leading_and_trailing_ws_validation(opt, 1);
  if (c->opts_.server) {
    nghttp2_session_server_new2(&m.session, cbs, &m, opt);
  } else {
    nghttp2_session_client_new2(&m.session, cbs, &m, opt);
  }
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1000},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, c->opts_.window},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 1u << 20},
  };
  nghttp2_submit_settings(m.session, NGHTTP2_FLAG_NONE, settings, 3);
  nghttp2_session_set_local_window_size(
      m.session, NGHTTP2_FLAG_NONE, 0,
      static_cast<int32_t>(c->opts_.conn_window));

  std::lock_guard lock(c->runners_->mu);
  c->runners_->loop_free = true;
  c->runners_->Staff(c.get(), c->runners_);
  return c;
}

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

void Connection::WakeLoop() { platform::SignalWakeFd(wake_fd_); }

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

void Connection::Flush() {
  Impl& m = *impl_;
  if (m.session == nullptr || m.stop) return;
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
  // A bounded amount per turn so writes keep going.
  for (int round = 0; round < 16; ++round) {
    if (m.stop) return;
    long r = sock_->Read(m.buf.data(), m.buf.size());
    if (r == -1) return;
    if (r == 0) {
      m.ReadError("EOF");
      return;
    }
    if (r < 0) {
      m.ReadError(sock_->error());
      return;
    }
    ssize_t used = nghttp2_session_mem_recv(
        m.session, reinterpret_cast<const uint8_t*>(m.buf.data()),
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
  // Last: an abort may drop the last reference to the connection, whose
  // destructor then runs here.
  for (auto& [s, fn] : aborts) fn(*s);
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

void Connection::RunnerMain(std::shared_ptr<Runners> r, Connection* c) {
  std::unique_lock lock(r->mu);
  for (;;) {
    // Counted in r->waiting here.
    r->cv.wait(lock,
               [&] { return r->loop_free || !r->jobs.empty() || r->finished; });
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
      return;  // finished, nothing left
    }
    if (job) {
      lock.unlock();
      job();
      // The job may have held the last reference to the connection: from here
      // on only r is touched.
      job = nullptr;
      lock.lock();
    }
    if (!r->finished && !r->loop_free && r->jobs.empty() &&
        r->waiting >= kMaxIdleRunners) {
      r->exited.push_back(std::this_thread::get_id());
      return;
    }
    ++r->waiting;
  }
}

void Connection::Join() {
  auto r = runners_;
  std::unique_lock lock(r->mu);
  r->done_cv.wait(lock, [&] { return r->finished; });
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

// ---------------------------------------------------------------- client side

void Connection::Await(Stream& s, std::unique_lock<std::mutex>& lock) {
  int fd = opts_.server || s.wake_fd >= 0 ? -1 : ThreadWakeFd();
  if (fd < 0 || stopping_.load() ||
      io_owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    // The loop's teardown notifies every stream.
    s.cv.wait(lock);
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
  platform::PollFd fds[2] = {{fd, platform::kPollIn, 0},
                             {sock_->fd(), platform::kPollIn, 0}};
  int err = 0;
  int pr = platform::Poll(std::span(fds, reader ? 2 : 1), -1, &err);
  if (reader) caller_reading_.store(false);
  if (awaiting_.fetch_sub(1) > 1 && reader) WakeLoop();
  if (pr > 0 && (fds[0].revents & platform::kPollIn)) platform::DrainWakeFd(fd);
  lock.lock();
  s.wake_fd = -1;
  if (reader && pr > 0 &&
      (fds[1].revents &
       (platform::kPollIn | platform::kPollHup | platform::kPollErr))) {
    lock.unlock();
    LockIo();
    RunTasks();
    if (!impl_->stop) ReadSocket();
    UnlockIo();
    lock.lock();
  }
}

// ---------------------------------------------------------------- operations

bool Connection::Usable() const {
  std::lock_guard lock(mu_);
  return usable_ && !dead_;
}

bool Connection::Dead() const {
  std::lock_guard lock(mu_);
  return dead_;
}

size_t Connection::ActiveStreams() const {
  std::lock_guard lock(mu_);
  return active_ + tasks_.size();
}

void Connection::SubmitRequest(std::shared_ptr<Stream> s,
                               std::vector<Header> headers) {
  auto task = [this, s, headers = std::move(headers)](bool alive) mutable {
    if (!alive || impl_->stop) {
      FailStream(*s, impl_->stop_error ? *impl_->stop_error
                                       : StatusError(Code::kUnavailable,
                                                     "transport is closing"));
      return;
    }
    if (impl_->goaway) {
      {
        std::lock_guard lock(s->mu);
        s->refused = true;
      }
      FailStream(
          *s,
          StatusError(
              Code::kUnavailable,
              "the connection is draining due to a GOAWAY from the server"));
      return;
    }
    {
      std::lock_guard lock(s->mu);
      if (s->closed) return;  // cancelled before it started
    }
    auto nv = ToNv(headers);
    nghttp2_data_provider prd;
    prd.source.ptr = s.get();
    prd.read_callback = ReadBody;
    int32_t id = nghttp2_submit_request(impl_->session, nullptr, nv.data(),
                                        nv.size(), &prd, s.get());
    if (id < 0) {
      {
        std::lock_guard lock(s->mu);
        s->refused = true;
      }
      FailStream(*s,
                 StatusError(Code::kUnavailable,
                             std::string("transport: cannot start a stream: ") +
                                 nghttp2_strerror(id)));
      return;
    }
    {
      std::lock_guard lock(s->mu);
      s->id = id;
    }
    impl_->streams[id] = s;
    impl_->CountActive();
  };
  if (!Post(std::move(task))) {
    FailStream(*s, StatusError(Code::kUnavailable, "transport is closing"));
  }
}

void Connection::SubmitResponse(std::shared_ptr<Stream> s,
                                std::vector<Header> headers, bool end) {
  Post([this, s, headers = std::move(headers), end](bool alive) mutable {
    if (!alive || impl_->stop) return;
    if (impl_->streams.find(s->id) == impl_->streams.end()) return;  // gone
    auto nv = ToNv(headers);
    if (end) {
      {
        std::lock_guard lock(s->mu);
        s->out_flushed = true;
      }
      nghttp2_submit_response(impl_->session, s->id, nv.data(), nv.size(),
                              nullptr);
      return;
    }
    nghttp2_data_provider prd;
    prd.source.ptr = s.get();
    prd.read_callback = ReadBody;
    nghttp2_submit_response(impl_->session, s->id, nv.data(), nv.size(), &prd);
  });
}

void Connection::Resume(const std::shared_ptr<Stream>& s) {
  Post([this, s](bool alive) {
    if (!alive || s->id == 0) return;
    if (impl_->streams.find(s->id) == impl_->streams.end()) return;
    nghttp2_session_resume_data(impl_->session, s->id);
  });
}

void Connection::Consume(const std::shared_ptr<Stream>& s, size_t n) {
  if (n == 0) return;
  Post([this, s, n](bool alive) {
    if (!alive || impl_->stop) return;
    if (s->id == 0) return;
    nghttp2_session_consume(impl_->session, s->id, n);
  });
}

void Connection::Reset(const std::shared_ptr<Stream>& s, uint32_t code) {
  Post([this, s, code](bool alive) {
    if (!alive) return;
    int32_t id;
    {
      std::lock_guard lock(s->mu);
      id = s->id;
    }
    if (id == 0) {
      FailStream(
          *s, StatusError(Code::kCanceled, "stream reset before it started"));
      return;
    }
    if (impl_->streams.find(id) != impl_->streams.end()) {
      nghttp2_submit_rst_stream(impl_->session, NGHTTP2_FLAG_NONE, id, code);
    }
  });
}

void Connection::GoAway() {
  {
    std::lock_guard lock(mu_);
    usable_ = false;
  }
  Post([this](bool alive) {
    if (!alive) return;
    impl_->local_goaway = true;
    nghttp2_submit_goaway(
        impl_->session, NGHTTP2_FLAG_NONE,
        nghttp2_session_get_last_proc_stream_id(impl_->session),
        NGHTTP2_NO_ERROR, reinterpret_cast<const uint8_t*>("graceful_stop"),
        13);
  });
}

void Connection::Close(Error why) {
  Post([this, why = std::move(why)](bool alive) {
    if (alive) impl_->Fail(why);
  });
}

}  // namespace vn::rpc::internal
