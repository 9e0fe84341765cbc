// The making of a connection: its nghttp2 session with the settings it
// offers, and the callbacks through which the session reports what it reads
// (headers, data, resets, GOAWAY) and sends.
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <string>

#include "platform/heap.h"
#include "platform/net.h"
#include "rpc/call.h"
#include "rpc/status.h"
#include "rpc/transport.h"
#include "rpc/transport_internal.h"

namespace vn::rpc::internal {

namespace {

// 1 MiB per stream. OnHeader adds header and trailer fields to one sum, which no callback here
// sets back, so skipped 1xx blocks count against it too.
constexpr size_t kMaxHeaderBytes = 1 << 20;

// Registers a stream that the peer opens. Other header blocks (a response, trailers) have a
// different category and return early, because their stream is already in impl->streams; on a
// client SubmitRequest puts it there.
int OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame,
                   void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS ||
      frame->headers.cat != NGHTTP2_HCAT_REQUEST)
    return 0;
  auto s = std::make_shared<Stream>();
  s->id = frame->hd.stream_id;
  nghttp2_session_set_stream_user_data(session, s->id, s.get());
  // std::move is a mere cast, so s->id is still read from a full pointer before the assignment
  // empties s. From here on the map's shared_ptr owns the Stream, and s must not be used.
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
  // The 32 bytes per field are the overhead HTTP/2 counts in a header list's size, so many tiny
  // fields reach the limit as well: ":status" with "200" adds 7 + 3 + 32 = 42.
  s->header_bytes += namelen + valuelen + 32;
  if (s->header_bytes > kMaxHeaderBytes) {
    if (!s->failure) {
      s->failure =
          StatusError(Code::kInternal, "header list size exceeds the limit");
    }
    // This value makes nghttp2 reset the one stream and go on with the connection; the failure
    // stored above, or an earlier one, gives the reason.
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

// Runs when a frame is complete: for HEADERS after OnHeader has stored the fields, for DATA after
// OnDataChunk has delivered the bytes.
int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  impl->last_activity = Clock::now();
  switch (frame->hd.type) {
    case NGHTTP2_HEADERS:
    case NGHTTP2_DATA: {
      Stream* s = impl->Get(frame->hd.stream_id);
      if (s == nullptr) return 0;
      // Set under the lock but acted on after it: Request is called with s->mu released, so code
      // it reaches can lock the stream.
      bool new_request = false;
      {
        std::lock_guard lock(s->mu);
        if (frame->hd.type == NGHTTP2_HEADERS) {
          if (!s->headers_done) {
            // An informational 1xx block is skipped; the final one follows.
            bool informational = false;
            // A first digit of 1 marks the block, so 100 and 103 are both skipped. headers_done
            // then stays false and the list is emptied, or the 1xx fields would stand in front of
            // those of the final response.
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
        // Tested for both frame types, since an answer without a body ends with its HEADERS frame.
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
        // The peer did not process streams above the last id. With goaway_last 5, stream 7 is
        // marked refused while 1, 3 and 5 may still finish.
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

// Takes in body bytes and settles who returns them to flow control. Automatic window updates are
// off, so bytes that are consumed neither here nor later through Connection::Consume stay charged
// to the windows, until the peer has to stop sending.
int OnDataChunk(nghttp2_session* session, uint8_t, int32_t stream_id,
                const uint8_t* data, size_t len, void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  impl->last_activity = Clock::now();
  Stream* s = impl->Get(stream_id);
  if (s == nullptr) {
    // No reader will report these bytes as taken, so the connection window is credited now;
    // otherwise such leftovers would shrink it for the other streams.
    nghttp2_session_consume_connection(session, len);
    return 0;
  }
  bool release = false;
  {
    std::lock_guard lock(s->mu);
    // An abandoned stream's bytes are dropped and credited at once to the stream and the
    // connection, after the lock is released.
    if (s->abandoned) {
      release = true;
    } else {
      const char* bytes = reinterpret_cast<const char*>(data);
      size_t direct = 0;
      // Bytes go straight to a reader only while s->in is empty, since older buffered bytes must
      // be read first. If Feed takes 4000 of 10000, the other 6000 are appended to s->in.
      if (s->in_reader != nullptr && s->in.empty()) {
        direct = s->in_reader->Feed(bytes, len, s->in_max);
        s->in_body_taken += direct;
        if (s->in_reader->fed_up()) s->in_reader = nullptr;
      }
      if (direct < len) s->in.Append(bytes + direct, len - direct);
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
  // This copy keeps the Stream alive past the erase, which may drop the last other reference.
  std::shared_ptr<Stream> s = it->second;
  impl->streams.erase(it);
  impl->CountActive();
  std::function<void(Stream&)> on_abort;
  {
    std::lock_guard lock(s->mu);
    s->closed = true;
    s->close_code = error_code;
    if (impl->goaway && stream_id > impl->goaway_last) s->refused = true;
    // Clean means that our side was sent to its end, the code is 0 and no failure was stored. A
    // cancel by the client (code 8) is therefore an abort even if the body was already flushed.
    bool clean = s->out_flushed && error_code == 0 && !s->failure;
    if (!clean) on_abort = std::move(s->on_abort);
    s->on_abort = nullptr;
    s->Notify();
  }
  // Queued rather than run, because this code is still inside an nghttp2 callback. Having been
  // taken out of the Stream, it cannot be queued twice.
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
    // A result of 0 means the peer's side is still open; -1, for an unknown stream, does not
    // match. NO_ERROR leaves the answer valid for the client and lets OnStreamClose count the
    // close as clean.
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                              NGHTTP2_NO_ERROR);
  }
  return 0;
}

// A server's answer headers or trailers that nghttp2 could not send (a block
// past the peer's limits) would leave the stream open and the caller waiting
// for ever: the stream is reset instead, which ends the call with an error.
int OnFrameNotSend(nghttp2_session* session, const nghttp2_frame* frame, int,
                   void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  if (!impl->self->is_server() || frame->hd.type != NGHTTP2_HEADERS) return 0;
  nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                            NGHTTP2_INTERNAL_ERROR);
  return 0;
}

int OnError(nghttp2_session*, int lib_error, const char* msg, size_t len,
            void* user) {
  auto* impl = static_cast<Connection::Impl*>(user);
  // The first message is kept; OnInvalidFrame follows the same rule on the same field.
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

// DATA frames as large as the peer and the windows allow (nghttp2 makes 16 KiB
// ones by default), up to 256 KiB: fewer frames for large messages.
ssize_t DataLength(nghttp2_session*, uint8_t, int32_t, int32_t session_window,
                   int32_t stream_window, uint32_t max_frame, void*) {
  // 64-bit values, because the windows are signed and max_frame is not. Windows of 1000000 and
  // 65535 with max_frame 16384 give 16384. The result is raised to at least 1, as nghttp2 treats
  // less as a failed callback.
  int64_t n = std::min<int64_t>(
      {session_window, stream_window, max_frame, int64_t{1} << 18});
  return static_cast<ssize_t>(std::max<int64_t>(n, 1));
}

}  // namespace

Connection::Connection(std::unique_ptr<Socket> socket, Options opts)
    : sock_(std::move(socket)),
      opts_(std::move(opts)),
      impl_(std::make_unique<Impl>()),
      runners_(std::make_shared<Runners>()) {
  impl_->self = this;
}

// The order matters: posted tasks hold a bare this, so the connection is closed and joined before
// its members go, and wake_fd_ is closed last.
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
  nghttp2_session_callbacks_set_on_frame_not_send_callback(cbs, OnFrameNotSend);
  nghttp2_session_callbacks_set_data_source_read_length_callback(cbs,
                                                                 DataLength);
  nghttp2_session_callbacks_set_error_callback2(cbs, OnError);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(cbs,
                                                               OnInvalidFrame);
  nghttp2_option* opt;
  nghttp2_option_new(&opt);
  // Received bytes reopen the windows only when consumed explicitly, so a slow reader holds the
  // sender back.
  nghttp2_option_set_no_auto_window_update(opt, 1);
  // Stands in for the peer's own limit until its SETTINGS frame arrives.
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
  // The session has its own copies of the options and callbacks, so both can be freed.
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1000},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, c->opts_.window},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 1u << 20},
  };
  nghttp2_submit_settings(m.session, NGHTTP2_FLAG_NONE, settings, 3);
  // Stream id 0 means the connection's window, which SETTINGS cannot change and which starts at
  // 65535 bytes.
  nghttp2_session_set_local_window_size(
      m.session, NGHTTP2_FLAG_NONE, 0,
      static_cast<int32_t>(c->opts_.conn_window));

  if (!c->opts_.server && c->opts_.defer_loop) {
    // The preface and the settings go out with the first request. The heap
    // arena is asked for only if the loop starts: the allocator's first
    // control call sets up its statistics of every arena, a tenth of a short
    // run's CPU.
    c->loop_deferred_.store(true);
    return c;
  }
  int arena = c->opts_.server ? -1 : platform::CurrentHeapArena();
  // The fields of runners_ are set under its lock before Staff is called, and the lock is held
  // until the return.
  std::lock_guard lock(c->runners_->mu);
  c->runners_->arena = arena;
  c->runners_->pool = c->opts_.pool;
  if (c->opts_.caller_runs_loop && c->opts_.pool) return c;
  c->runners_->loop_free = true;
  c->runners_->Staff(c.get(), c->runners_);
  return c;
}

}  // namespace vn::rpc::internal
