// The streams of a channel's calls: the request headers, sending and
// receiving messages, and the call's final status from the trailers, the
// response headers or how the stream ended; and unary calls made on them.
#include <openssl/ssl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/encoding/http_status.h"
#include "platform/signals.h"
#include "rpc/call.h"
#include "rpc/channel_internal.h"
#include "rpc/transport.h"
#include "rpc/wire.h"

namespace vn::rpc::internal {

class ClientStreamImpl : public ClientStream {
 public:
  ClientStreamImpl(std::shared_ptr<ChannelImpl> ch,
                   std::shared_ptr<Connection> conn, Context ctx,
                   CancelFunc cancel, const CallOptions& opts)
      : ch_(std::move(ch)),
        conn_(std::move(conn)),
        ctx_(std::move(ctx)),
        cancel_(std::move(cancel)),
        st_(std::make_shared<Stream>()),
        header_out_(opts.header),
        trailer_out_(opts.trailer),
        bytes_out_(opts.response_bytes),
        bytes_only_(opts.response_bytes != nullptr &&
                    opts.response_bytes_only),
        filter_(opts.response_filter) {
    max_send_ =
        opts.max_send_message_size.value_or(ch_->opts().max_send_message_size);
    max_recv_ =
        opts.max_recv_message_size.value_or(ch_->opts().max_recv_message_size);
    if (!opts.compressor.empty() && opts.compressor != "identity") {
      codec_ = wire::FindCodec(opts.compressor);
    }
    reader_.set_filter(filter_);
  }

  ~ClientStreamImpl() override {
    reg_.Reset();
    bool open;
    size_t leftover;
    {
      std::lock_guard lock(st_->mu);
      open = !st_->closed;
      leftover = reader_.Abandon(*st_) + std::exchange(release_, 0);
    }
    conn_->Consume(st_, leftover);
    if (open || reset_) conn_->Reset(st_, 8 /* CANCEL */);
    if (cancel_) cancel_();
  }

  // Sends the request headers; with `unary`, that request and the end of the
  // sending side go with them.
  Status Start(std::string_view method, const CallOptions& opts,
               std::string_view compressor,
               const google::protobuf::Message* unary = nullptr) {
    std::vector<internal::Header> h;
    h.reserve(16 + opts.metadata.size());
    h.push_back({":method", "POST"});
    h.push_back({":scheme", ch_->opts().use_tls ? "https" : "http"});
    h.push_back({":path", std::string(method)});
    h.push_back({":authority", ch_->authority_});
    h.push_back({"content-type", "application/grpc"});
    h.push_back({"user-agent", ch_->user_agent_});
    h.push_back({"te", "trailers"});
    h.push_back({"grpc-accept-encoding", std::string(wire::kAcceptEncoding)});
    if (!compressor.empty() && compressor != "identity") {
      h.push_back({"grpc-encoding", std::string(compressor)});
    }
    if (auto dl = ctx_.Deadline()) {
      auto left = *dl - Clock::now();
      if (left <= Clock::duration::zero()) {
        return Fail(
            StatusError(Code::kDeadlineExceeded, "context deadline exceeded"));
      }
      h.push_back({"grpc-timeout", wire::EncodeTimeout(left)});
    }
    if (ch_->opts().credentials) {
      auto md = ch_->opts().credentials->GetRequestMetadata(ctx_, method);
      if (!md) {
        return Fail(
            StatusError(Code::kUnauthenticated,
                        "transport: per-RPC creds failed due to error: " +
                            md.error().Text()));
      }
      internal::AppendMetadata(*md, &h);
    }
    internal::AppendMetadata(opts.metadata, &h);
    if (unary != nullptr) VN_CHECK_OK(SendLast(*unary));

    std::weak_ptr<Stream> ws = st_;
    std::weak_ptr<Connection> wc = conn_;
    // A unary call's waits end at its deadline (RecvMsg), which then makes
    // the context done: the call needs no timer thread.
    watch_deadline_ = unary != nullptr;
    reg_ = ctx_.OnDone([ws, wc] {
      auto s = ws.lock();
      if (!s) return;
      {
        std::lock_guard lock(s->mu);
        s->cancelled = true;
        s->Notify();
      }
      if (auto c = wc.lock()) c->Reset(s, 8 /* CANCEL */);
    }, watch_deadline_ ? Context::DeadlineWatch::kCaller
                       : Context::DeadlineWatch::kTimer);
    {
      // The answer's first message goes straight into the reader as well,
      // though it arrives (with the headers, in the same read) before the
      // caller asks for it.
      std::lock_guard lock(st_->mu);
      reader_.Route(st_, max_recv_);
    }
    conn_->SubmitRequest(st_, std::move(h));
    return Ok();
  }

  // A unary request: queues the message and the end of the sending side before
  // Start, so that headers, message and end leave in one write.
  Status SendLast(const google::protobuf::Message& msg) {
    VN_TRY(frame, internal::EncodeMessage(msg, codec_, max_send_,
                                          internal::kClientCompressFrom));
    std::lock_guard lock(st_->mu);
    st_->out.Append(std::move(frame));
    st_->out_end = true;
    return Ok();
  }

  Status SendMsg(const google::protobuf::Message& msg) override {
    VN_TRY(frame, internal::EncodeMessage(msg, codec_, max_send_,
                                          internal::kClientCompressFrom));
    bool resume = false;
    {
      std::unique_lock lock(st_->mu);
      if (Terminated()) return Fail(SendError());
      if (st_->out_end) {
        return Fail(
            StatusError(Code::kInternal, "SendMsg called after CloseSend"));
      }
      st_->out.Append(std::move(frame));
      if (st_->out_deferred) {
        st_->out_deferred = false;
        resume = true;
      }
    }
    if (resume) conn_->Resume(st_);
    std::unique_lock lock(st_->mu);
    st_->cv.wait(
        lock, [&] { return st_->out.size() <= kSendBuffer || Terminated(); });
    if (st_->out.size() > kSendBuffer) return Fail(SendError());
    return Ok();
  }

  Status CloseSend() override {
    bool resume = false;
    {
      std::lock_guard lock(st_->mu);
      if (st_->out_end) return Ok();
      st_->out_end = true;
      if (st_->out_deferred) {
        st_->out_deferred = false;
        resume = true;
      }
    }
    if (resume) conn_->Resume(st_);
    return Ok();
  }

  Result<bool> RecvMsg(google::protobuf::Message* msg) override {
    std::unique_lock lock(st_->mu);
    for (;;) {
      if (done_) {
        std::optional<Error> final = final_;
        lock.unlock();
        ReleaseStream();
        if (final) return Fail(*final);
        return false;
      }
      if (st_->headers_done && !headers_checked_) {
        headers_checked_ = true;
        CaptureHeader();
        if (auto e = CheckHeaders()) {
          Finish(*e);
          continue;
        }
        if (const std::string* enc =
                internal::FindHeader(st_->in_headers, "grpc-encoding")) {
          encoding_ = *enc;
        }
      }
      if (headers_checked_ && !st_->cancelled) {
        auto step = reader_.Next(*conn_, st_, lock, max_recv_);
        if (step == internal::StreamReader::Step::kFailed) {
          Finish(reader_.error());
          continue;
        }
        if (step == internal::StreamReader::Step::kMessage) {
          const bool compressed = reader_.compressed();
          auto s = reader_.refused()
                       ? Status(Fail(internal::UnparsedMessage(msg)))
                       : internal::DecodeMessage(
                             reader_.body(), compressed, encoding_, max_recv_,
                             bytes_only_ ? nullptr : msg, false, bytes_out_,
                             compressed ? filter_ : nullptr);
          if (!s) {
            lock.lock();
            Finish(s.error());
            continue;
          }
          return true;
        }
        if (step == internal::StreamReader::Step::kGaveBack) continue;
      }
      if (st_->cancelled || st_->in_end || st_->closed || st_->failure) {
        Finish(FinalStatus());
        continue;
      }
      if (ExpiredNow(lock)) continue;
      conn_->Await(*st_, lock, WaitUntil());
    }
  }

  Result<Metadata> Header() override {
    std::unique_lock lock(st_->mu);
    while (!(st_->headers_done || st_->closed || st_->failure ||
             st_->cancelled || done_)) {
      if (ExpiredNow(lock)) continue;
      conn_->Await(*st_, lock, WaitUntil());
    }
    if (st_->headers_done) {
      if (TrailersOnly()) return Metadata();
      return internal::ToMetadata(st_->in_headers);
    }
    if (done_ && final_) return Fail(*final_);
    return Fail(FinalStatusOr());
  }

  Metadata Trailer() override {
    std::lock_guard lock(st_->mu);
    if (TrailersOnly()) return internal::ToMetadata(st_->in_headers);
    return internal::ToMetadata(st_->in_trailers);
  }

  const Context& context() const override { return ctx_; }

 private:
  // Of a call that watches its own deadline: the time its waits end at, until
  // the deadline has been seen to pass.
  std::optional<Clock::time_point> WaitUntil() const {
    if (!watch_deadline_ || expired_) return std::nullopt;
    return ctx_.Deadline();
  }
  // Once the deadline has passed, makes the call's context done, which runs
  // the cancellation (lock let go for it: the callback takes the stream's
  // lock). From then on the call waits for that to mark the stream.
  bool ExpiredNow(std::unique_lock<std::mutex>& lock) {
    const std::optional<Clock::time_point> until = WaitUntil();
    if (!until || Clock::now() < *until) return false;
    expired_ = true;
    lock.unlock();
    ctx_.Expire();
    lock.lock();
    return true;
  }

  bool Terminated() const {
    return done_ || st_->closed || st_->failure.has_value() || st_->cancelled ||
           st_->in_end;
  }
  bool TrailersOnly() const {
    return st_->headers_done && !st_->trailers_done && st_->in_end &&
           internal::FindHeader(st_->in_headers, "grpc-status") != nullptr;
  }
  Error SendError() {
    if (st_->cancelled) return ContextStatus(ctx_);
    if (st_->failure) return *st_->failure;
    return Error::New(kErrEOF, "EOF");
  }

  void CaptureHeader() {
    if (header_out_ != nullptr && !TrailersOnly()) {
      *header_out_ = internal::ToMetadata(st_->in_headers);
    }
  }

  std::optional<Error> CheckHeaders() {
    const std::string* status =
        internal::FindHeader(st_->in_headers, ":status");
    const std::string* ct =
        internal::FindHeader(st_->in_headers, "content-type");
    int code = status ? wire::ParseHttpStatus(*status).value_or(0) : 0;
    bool grpc = ct != nullptr && internal::IsGrpcContentType(*ct);
    if (code == 200 && grpc) return std::nullopt;
    std::string msg;
    Code c = Code::kInternal;
    if (status == nullptr) {
      msg = "malformed header: missing HTTP status";
    } else if (code != 200) {
      c = wire::CodeOfHttpStatus(code);
      msg = "unexpected HTTP status code received from server: " +
            std::to_string(code) + " (" +
            std::string(encoding::HTTPStatusText(code)) + ")";
    } else {
      c = Code::kUnknown;
    }
    if (!grpc) {
      if (!msg.empty()) msg += "; ";
      msg += "transport: received unexpected content-type \"" +
             (ct ? *ct : std::string()) + "\"";
    }
    return StatusError(c, msg);
  }

  // The status of a stream that ended (lock held).
  Error FinalStatusOr() {
    auto st = FinalStatus();
    return st ? Error::New(kErrEOF, "EOF") : st.error();
  }

  Status FinalStatus() {
    const std::vector<internal::Header>& tr =
        TrailersOnly() ? st_->in_headers : st_->in_trailers;
    if (st_->trailers_done || TrailersOnly()) {
      if (auto s = internal::StatusFromTrailers(tr)) {
        if (*s && reader_.in_message()) {
          return Fail(StatusError(
              Code::kInternal,
              "server closed the stream in the middle of a message"));
        }
        return *s;
      }
    }
    if (st_->cancelled) return Fail(ContextStatus(ctx_));
    if (st_->failure) return Fail(*st_->failure);
    if (st_->rst_received) {
      uint32_t rc = st_->rst_code;
      Code c = Code::kInternal;
      if (rc == 7)
        c = Code::kUnavailable;  // REFUSED_STREAM
      else if (rc == 8)
        c = Code::kCanceled;  // CANCEL
      else if (rc == 11)
        c = Code::kResourceExhausted;  // ENHANCE_YOUR_CALM
      else if (rc == 12)
        c = Code::kPermissionDenied;  // INADEQUATE_SECURITY
      if (rc == 8 && ctx_.Done()) return Fail(ContextStatus(ctx_));
      return Fail(
          StatusError(c, "stream terminated by RST_STREAM with error code: " +
                             internal::Http2ErrorName(rc)));
    }
    if (st_->in_end) {
      if (!st_->headers_done) {
        return Fail(
            StatusError(Code::kInternal,
                        "server closed the stream without sending trailers"));
      }
      if (auto e = CheckHeaders()) return Fail(*e);
      return Fail(
          StatusError(Code::kInternal,
                      "server closed the stream without sending trailers"));
    }
    if (st_->closed) {
      return Fail(StatusError(
          Code::kInternal, "stream terminated by RST_STREAM with error code: " +
                               internal::Http2ErrorName(st_->close_code)));
    }
    return Fail(StatusError(Code::kInternal, "stream ended unexpectedly"));
  }

  void Finish(Status s) {
    done_ = true;
    if (!s) final_ = s.error();
    if (header_out_ != nullptr && st_->headers_done && !headers_checked_)
      CaptureHeader();
    if (trailer_out_ != nullptr) {
      *trailer_out_ = internal::ToMetadata(TrailersOnly() ? st_->in_headers
                                                          : st_->in_trailers);
    }
    if (!st_->closed) {
      // Stop the server's side too: it may still be sending or waiting for us.
      // The connection is told once the stream lock is let go.
      release_ += reader_.Abandon(*st_);
      reset_ = true;
    }
  }

  // Gives back what Finish released and resets the stream (lock not held).
  void ReleaseStream() {
    size_t n = std::exchange(release_, 0);
    conn_->Consume(st_, n);
    if (std::exchange(reset_, false)) conn_->Reset(st_, 8);
  }
  void Finish(const Error& e) { Finish(Status(Fail(e))); }

  std::shared_ptr<ChannelImpl> ch_;
  std::shared_ptr<Connection> conn_;
  Context ctx_;
  CancelFunc cancel_;
  std::shared_ptr<Stream> st_;
  Context::Registration reg_;
  Metadata* header_out_;
  Metadata* trailer_out_;
  std::string* bytes_out_;
  bool bytes_only_;
  ResponseFilter* filter_;
  size_t max_send_ = 0, max_recv_ = 0;
  const wire::Codec* codec_ = nullptr;
  std::string encoding_;
  internal::StreamReader reader_;
  size_t release_ = 0;  // bytes Finish released, not yet given back
  bool reset_ = false;  // Finish wants the stream reset
  bool headers_checked_ = false;
  bool done_ = false;
  bool watch_deadline_ = false;  // a unary call: see WaitUntil
  bool expired_ = false;         // its deadline was seen to pass
  std::optional<Error> final_;
  friend class ChannelImpl;
};

Result<std::unique_ptr<ClientStream>> ChannelImpl::DoNewStream(
    const Context& ctx, const StreamDesc&, std::string_view method,
    const CallOptions& opts, const google::protobuf::Message* unary) {
  if (!opts.compressor.empty() && opts.compressor != "identity" &&
      wire::FindCodec(opts.compressor) == nullptr) {
    return Fail(StatusError(
        Code::kInternal,
        "grpc: Compressor is not installed for requested grpc-encoding \"" +
            opts.compressor + "\""));
  }
  if (ctx.Done()) return Fail(ContextStatus(ctx));
  VN_TRY(conn, GetConnection(ctx, false));
  // Keepalive pings run on the loop: a unary call that no deadline bounds
  // needs them watching too.
  if (unary != nullptr && opts_.keepalive && !ctx.Deadline()) {
    conn->StartLoop();
  }
  if (unary == nullptr) {
    conn->StartLoop();
    // A stream's sends wait on its condition, which hears of a Ctrl-C only
    // through the signal watcher's thread.
    platform::StartSignalThread();
  }
  auto [cctx, cancel] = Context::WithCancel(ctx);
  auto s = std::make_unique<ClientStreamImpl>(shared_from_this(), conn, cctx,
                                              cancel, opts);
  VN_CHECK_OK(s->Start(method, opts, opts.compressor, unary));
  return std::unique_ptr<ClientStream>(std::move(s));
}

Status ChannelImpl::DoInvoke(const Context& ctx, std::string_view method,
                             const google::protobuf::Message& req,
                             google::protobuf::Message* resp,
                             const CallOptions& opts,
                             const std::function<void()>* sent) {
  static constexpr StreamDesc kUnary{"", false, false};
  for (int attempt = 0;; ++attempt) {
    // A request that cannot be sent (too large) is the call's result.
    auto st = DoNewStream(ctx, kUnary, method, opts, &req);
    if (!st) {
      resp->Clear();
      return Fail(st.error());
    }
    auto* s = static_cast<ClientStreamImpl*>(st->get());
    if (sent != nullptr) (*sent)();
    auto got = s->RecvMsg(resp);
    Status result;
    if (!got) {
      result = Fail(got.error());
    } else if (!*got) {
      result = Fail(StatusError(
          Code::kInternal,
          "cardinality violation: received no response message from "
          "non-server-streaming RPC"));
    } else {
      std::unique_ptr<google::protobuf::Message> extra(resp->New());
      auto more = s->RecvMsg(extra.get());
      if (!more) {
        result = Fail(more.error());
      } else if (*more) {
        result = Fail(
            StatusError(Code::kInternal,
                        "cardinality violation: expected <EOF> for non "
                        "server-streaming RPCs, but received another message"));
      }
    }
    if (!result) {
      resp->Clear();
      bool refused;
      {
        std::lock_guard lock(s->st_->mu);
        refused = s->st_->refused && !s->st_->headers_done;
      }
      // A stream the server never processed is safe to send again, once.
      if (refused && attempt == 0 && !ctx.Done()) continue;
    }
    return result;
  }
}

}  // namespace vn::rpc::internal
