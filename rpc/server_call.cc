// The calls a server answers: reading the request headers (metadata,
// deadline, compression), watching for the client going away, and the
// answer's headers, messages and final status in trailers.
#include "rpc/server_call.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rpc/call.h"
#include "rpc/transport.h"
#include "rpc/wire.h"

namespace vn::rpc::internal {

Status ServerCall::Init() {
  std::lock_guard lock(st_->mu);
  md_ = internal::ToMetadata(st_->in_headers);
  if (const std::string* enc =
          internal::FindHeader(st_->in_headers, "grpc-encoding")) {
    encoding_ = *enc;
  }
  // Stays empty when the client sent no grpc-timeout. The call then gets a context that ends only
  // by cancelling, and deadline() gives nothing.
  std::optional<std::chrono::nanoseconds> timeout;
  if (const std::string* t =
          internal::FindHeader(st_->in_headers, "grpc-timeout")) {
    timeout = wire::ParseTimeout(*t);
    if (!timeout) {
      return Fail(StatusError(Code::kInternal,
                              "malformed grpc-timeout: \"" + *t + "\""));
    }
  }
  if (timeout) {
    auto now = Clock::now();
    // A nanosecond count can reach about 292 years, and adding that to the present time could
    // overflow the clock. The cap of 100 years (876,000 hours) keeps the sum in range: a timeout
    // of 200 years becomes 100, one of 5 seconds stays as it is.
    auto limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::hours(24 * 365 * 100));
    deadline_ =
        now + (*timeout > limit
                   ? limit
                   : std::chrono::duration_cast<Clock::duration>(*timeout));
    auto [c, cancel] = Context::WithDeadline(Context::Background(), *deadline_);
    ctx_ = c;
    cancel_ = cancel;
  } else {
    auto [c, cancel] = Context::WithCancel(Context::Background());
    ctx_ = c;
    cancel_ = cancel;
  }
  peer_ = conn_->peer();
  if (!encoding_.empty() && encoding_ != "identity" &&
      wire::FindCodec(encoding_) == nullptr) {
    return Fail(
        StatusError(Code::kUnimplemented,
                    "grpc: Decompressor is not installed for grpc-encoding \"" +
                        encoding_ + "\""));
  }
  return Ok();
}

// Needs Init to have set ctx_ and cancel_, and the call to be held by a shared_ptr. Both callbacks
// hold only a weak_ptr, since they are kept by the stream and the context, which this call itself
// holds: a shared_ptr there would keep the call alive through a cycle.
void ServerCall::Watch() {
  std::weak_ptr<ServerCall> self = weak_from_this();
  bool closed;
  {
    std::lock_guard lock(st_->mu);
    st_->on_abort = [self](Stream&) {
      if (auto c = self.lock()) c->cancel_();
    };
    // Read under the same lock that installs on_abort, so a stream that closed before the hook was
    // in place is still noticed and cancelled below.
    closed = st_->closed;
  }
  if (closed) cancel_();
  reg_ = ctx_.OnDone([self] {
    auto c = self.lock();
    if (!c) return;
    {
      // Under the lock, so a waiter between its check and its wait still
      // hears it.
      std::lock_guard lock(c->st_->mu);
      c->st_->cv.notify_all();
    }
    auto err = c->ctx_.Err();
    // Only a passed deadline is answered from here; a cancelled call just has its waiters woken.
    // st_->mu must be free by now, because Finish takes call_mu_ and then st_->mu. The handler may
    // still be running: its later sends fail and its own Finish does nothing.
    if (!err && err.error().Is(kErrDeadlineExceeded)) {
      c->Finish(Fail(
          StatusError(Code::kDeadlineExceeded, "context deadline exceeded")));
    }
  });
}

void ServerCall::SetHeader(const Metadata& md) {
  std::lock_guard lock(call_mu_);
  if (!headers_sent_) header_.Append(md);
}

Status ServerCall::SendHeader() {
  std::lock_guard lock(call_mu_);
  if (finished_)
    return Fail(StatusError(Code::kInternal, "the call has ended"));
  if (!headers_sent_) SendHeaderLocked();
  return Ok();
}

void ServerCall::SetTrailer(const Metadata& md) {
  std::lock_guard lock(call_mu_);
  trailer_.Append(md);
}

// Ignored once the headers are out, since they have already told the client which grpc-encoding to
// expect. A name with no codec leaves the answer uncompressed.
void ServerCall::SetCompression(std::string_view name) {
  std::lock_guard lock(call_mu_);
  if (headers_sent_) return;
  codec_ =
      (name.empty() || name == "identity") ? nullptr : wire::FindCodec(name);
}

Status ServerCall::SendMsg(const google::protobuf::Message& msg) {
  const wire::Codec* codec;
  {
    std::lock_guard lock(call_mu_);
    if (finished_)
      return Fail(StatusError(Code::kInternal, "the call has ended"));
    if (!headers_sent_) SendHeaderLocked();
    // Copied under the lock so that the encoding below can run without it. The choice is final
    // here, as the headers have just gone out or went out before.
    codec = codec_;
  }
  VN_TRY(frame,
         internal::EncodeMessage(msg, codec, opts_.max_send_message_size));
  bool resume = false;
  {
    std::lock_guard lock(st_->mu);
    if (st_->closed || st_->failure) return Fail(Gone());
    st_->out.Append(std::move(frame));
    if (st_->out_deferred) {
      st_->out_deferred = false;
      resume = true;
    }
  }
  if (resume) conn_->Resume(st_);
  std::unique_lock lock(st_->mu);
  // Holds a fast handler back until the queue has drained to kSendBuffer or less. The message is
  // queued whole before the wait, so one larger than the buffer still goes through.
  st_->cv.wait(lock, [&] {
    return st_->out.size() <= kSendBuffer || st_->closed || st_->failure ||
           ctx_.Done();
  });
  // Judged by what is still queued, not by why the wait ended. Ok means the message was queued and
  // the backlog is small, not that the client has received it.
  if (st_->out.size() > kSendBuffer) return Fail(Gone());
  return Ok();
}

Result<bool> ServerCall::RecvMsg(google::protobuf::Message* msg) {
  std::unique_lock lock(st_->mu);
  for (;;) {
    if (ctx_.Done()) return Fail(Gone());
    // Asked before in_end is looked at, so messages that arrived ahead of the client's end of
    // stream are still handed out.
    auto step = reader_.Next(*conn_, st_, lock, opts_.max_recv_message_size);
    if (step == internal::StreamReader::Step::kFailed)
      return Fail(reader_.error());
    if (step == internal::StreamReader::Step::kMessage) {
      VN_CHECK_OK(internal::DecodeMessage(
          reader_.body(), reader_.compressed(), encoding_,
          opts_.max_recv_message_size, msg, true));
      return true;
    }
    if (step == internal::StreamReader::Step::kGaveBack) continue;
    // A clean end counts only between messages; inside one it is an error. It is tested before
    // closed and failure, so a client that finished sending gives false even if the stream has
    // closed since.
    if (st_->in_end) {
      if (reader_.in_message()) {
        return Fail(StatusError(
            Code::kInternal,
            "grpc: the client closed the stream in the middle of a message"));
      }
      return false;
    }
    if (st_->closed || st_->failure) return Fail(Gone());
    // Has no condition of its own: each wakeup, spurious or not, goes round and tests everything
    // again. Watch's callback notifies here when the context ends.
    st_->cv.wait(lock);
  }
}

void ServerCall::SetEncodedAnswer(std::string bytes) {
  std::lock_guard lock(call_mu_);
  encoded_answer_ = std::move(bytes);
}

std::optional<std::string> ServerCall::TakeEncodedAnswer() {
  std::lock_guard lock(call_mu_);
  // The exchange leaves the optional empty, where a plain move would leave it holding a moved-from
  // string that Finish would then send.
  return std::exchange(encoded_answer_, std::nullopt);
}

// The first caller decides the status, be it the end of the handler or the deadline callback.
// call_mu_ is held throughout and st_->mu is taken inside it; code holding st_->mu must not call
// this.
void ServerCall::Finish(Status result, const google::protobuf::Message* last) {
  std::lock_guard lock(call_mu_);
  if (finished_) return;
  finished_ = true;
  // The answer's frame: its prefix and its payload, which go out as they
  // are, so that an encoded answer is not copied behind a prefix.
  std::optional<FramedMessage> frame;
  if (last != nullptr && result) {
    Result<FramedMessage> f = FramedMessage{};
    if (encoded_answer_) {
      f = FrameEncoded(std::move(*encoded_answer_), codec_,
                       opts_.max_send_message_size);
    } else if (auto whole = internal::EncodeMessage(
                   *last, codec_, opts_.max_send_message_size)) {
      // EncodeMessage gives prefix and payload in one piece, so the frame's own prefix stays empty
      // here.
      f->payload = std::move(*whole);
    } else {
      f = Fail(whole.error());
    }
    if (!f) {
      // An answer that can't be framed, for example one over max_send_message_size, turns an OK
      // result into an error, and the client gets that status with no message.
      result = Fail(f.error());
    } else {
      std::lock_guard slock(st_->mu);
      if (st_->closed || st_->failure) {
        result = Fail(Gone());
      } else {
        frame = std::move(*f);
      }
    }
  }
  encoded_answer_.reset();
  std::vector<Header> tr;
  if (result) {
    tr.push_back({"grpc-status", "0"});
  } else {
    Code code = CodeOf(result.error());
    std::string msg = MessageOf(result.error());
    std::string details;
    if (const StatusDetail* d = StatusOf(result.error())) details = d->details;
    tr.push_back({"grpc-status", std::to_string(static_cast<int>(code))});
    if (!msg.empty())
      tr.push_back({"grpc-message", wire::StatusMessageValue(msg)});
    if (!details.empty()) {
      tr.push_back({"grpc-status-details-bin", wire::Base64Encode(details)});
    }
  }
  internal::AppendMetadata(trailer_, &tr);
  // A handler that fails with code 9 and sent nothing ends here: the base headers and grpc-status
  // "9" go in one block. Header metadata rules this out, as it would be mixed in with the
  // trailers.
  if (!frame && !headers_sent_ && header_.empty()) {
    // Trailers-only answer: one HEADERS frame ends the stream.
    headers_sent_ = true;
    std::vector<Header> h = BaseHeaders(false);
    for (Header& t : tr) h.push_back(std::move(t));
    conn_->SubmitResponse(st_, std::move(h), true);
    return;
  }
  // The last message (a unary answer), when there is one, then the
  // trailers end the stream.
  bool resume = false;
  {
    std::lock_guard slock(st_->mu);
    if (frame) {
      st_->out.Append(std::move(frame->prefix));
      st_->out.Append(std::move(frame->payload));
    }
    // Message, trailers and end mark are all in place before SubmitResponse or Resume sets the
    // stream going, so the connection never finds a half-built ending.
    st_->out_trailers = std::move(tr);
    st_->has_trailers = true;
    st_->out_end = true;
    if (st_->out_deferred) {
      st_->out_deferred = false;
      resume = true;
    }
  }
  if (!headers_sent_) {
    // Header metadata the handler set goes out in its own HEADERS frame
    // before the trailers: a client looks for it among the headers.
    headers_sent_ = true;
    // frame still counts as present although its parts were moved out above. Without a message,
    // grpc-encoding is left out.
    std::vector<Header> h = BaseHeaders(frame.has_value());
    internal::AppendMetadata(header_, &h);
    conn_->SubmitResponse(st_, std::move(h), false);
  } else if (resume) {
    conn_->Resume(st_);
  }
}

void ServerCall::End() {
  // Dropped before the cancel, so that ending a call normally does not set off Watch's callback.
  reg_.Reset();
  cancel_();
  // Release what the client sent and nobody read.
  size_t leftover;
  {
    std::lock_guard lock(st_->mu);
    leftover = reader_.Abandon(*st_);
  }
  // HTTP/2 streams share the connection's receive window, so unread bytes that were never given
  // back would leave less room for the other calls.
  conn_->Consume(st_, leftover);
}

// Everything but a passed deadline is reported as Canceled, including a stream that closed while
// the context was still live.
Error ServerCall::Gone() {
  if (auto err = ctx_.Err(); !err && err.error().Is(kErrDeadlineExceeded)) {
    return StatusError(Code::kDeadlineExceeded, "context deadline exceeded");
  }
  return StatusError(Code::kCanceled, "context canceled");
}

std::vector<Header> ServerCall::BaseHeaders(bool with_encoding) {
  std::vector<Header> h;
  h.push_back({":status", "200"});
  h.push_back({"content-type", "application/grpc"});
  if (with_encoding && codec_ != nullptr)
    h.push_back({"grpc-encoding", std::string(codec_->name())});
  h.push_back({"grpc-accept-encoding", std::string(wire::kAcceptEncoding)});
  return h;
}

// The caller holds call_mu_ and has checked that headers_sent_ is false; a second set of headers
// must not go out.
void ServerCall::SendHeaderLocked() {
  headers_sent_ = true;
  std::vector<Header> h = BaseHeaders(true);
  internal::AppendMetadata(header_, &h);
  conn_->SubmitResponse(st_, std::move(h), false);
}

}  // namespace vn::rpc::internal
