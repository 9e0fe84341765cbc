// The operations on a connection's streams that its users call: submitting
// a request or a response with its body, flow control, resets, going away
// and closing.
#include <nghttp2/nghttp2.h>

#include <cstring>

#include "rpc/status.h"
#include "rpc/transport.h"
#include "rpc/transport_internal.h"

namespace vn::rpc::internal {

namespace {

// Called by nghttp2 when it can send DATA for a stream: moves up to length bytes out of s->out and
// tells whether more may come. The source is a bare pointer, valid because impl->streams holds the
// Stream until OnStreamClose.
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
    // With trailers the last DATA frame must not end the stream, as the block submitted here does
    // that. nghttp2 copies names and values, so nv may go out of scope.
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
  // An empty buffer without an end parks the stream, and nghttp2 does not ask again until Resume
  // is called. At the end 0 is a valid result, as the EOF flag is set.
  if (n == 0 && !eof) return NGHTTP2_ERR_DEFERRED;
  return static_cast<ssize_t>(n);
}

// The entries point into headers, which must stay alive and unchanged until the submit call has
// copied them.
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

// Locks s.mu itself, so callers must have released it; that is why they set refused in a block of
// its own, before the waiters are woken. An earlier failure is kept.
void FailStream(Stream& s, const Error& err) {
  std::lock_guard lock(s.mu);
  if (!s.failure) s.failure = err;
  s.closed = true;
  s.Notify();
}

}  // namespace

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
  // Queued tasks count too, so a request that is posted but has no stream yet is already part of
  // the load.
  return active_ + tasks_.size();
}

// The work is done in a posted task, as an nghttp2 session must not be used by several threads at
// once. Each way out of the task without a stream leaves s closed, so a waiter does not hang.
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
    // This only queues the request, so no callback for the new id can run before the map entry
    // below is made.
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
    impl_->hold_until.reset();  // the answer goes out with what was held
    auto nv = ToNv(headers);
    if (end) {
      {
        std::lock_guard lock(s->mu);
        // Without a body ReadBody never runs, so the flag is set here; otherwise OnStreamClose
        // would take the finished call for an aborted one.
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
    // Id 0 means the request is not submitted yet; its first ReadBody will find the new data
    // without a resume.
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
    // No lookup in impl_->streams here, unlike in Resume: for a stream already closed nghttp2
    // still credits the connection window.
    nghttp2_session_consume(impl_->session, s->id, n);
  });
}

void Connection::Reset(const std::shared_ptr<Stream>& s, uint32_t code) {
  Post([this, s, code](bool alive) {
    if (!alive) return;
    // The id is read when the task runs, not when it is posted. If it is still 0, FailStream sets
    // closed, and a SubmitRequest task that runs later sees that and gives up.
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
    // Usable turns false at once, before the task has run; streams already open go on.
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
  if (ClaimDeferredLoop()) {
    // No loop thread ever ran, so nothing tore the session down yet: the
    // connection ends here, on this thread.
    LockIo();
    // Queued tasks run before Fail, while the session still exists.
    RunTasks();
    impl_->Fail(std::move(why));
    Teardown();
    return;
  }
  Post([this, why = std::move(why)](bool alive) {
    if (alive) impl_->Fail(why);
  });
}

}  // namespace vn::rpc::internal
