// The connection interface that service clients hold, the per-call options, the
// client stream, and the client interceptor types.
//
// A Conn multiplexes many calls from many threads. Every failure is returned as
// an error carrying a gRPC status (status.h); nothing is thrown.
#ifndef VN_RPC_CONN_H_
#define VN_RPC_CONN_H_

#include <google/protobuf/message.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "rpc/metadata.h"
#include "rpc/status.h"

namespace vn::rpc {

// Shapes the bytes of each response message as they arrive (after
// decompression), for a caller that keeps only part of a large answer: the
// message is parsed from what Finish gives, so the bytes the filter drops are
// never held whole. Finish gives nothing when the bytes are no message.
class ResponseFilter {
 public:
  virtual ~ResponseFilter() = default;
  virtual void Feed(std::string_view bytes) = 0;
  virtual std::optional<std::string> Finish() = 0;
};

// Options of one call; the defaults send an uncompressed request with the
// connection's limits.
struct CallOptions {
  // Message compressor for the request: "" or "identity" (none), "gzip",
  // "zstd". Replies are decoded whatever the server chose.
  std::string compressor;
  // Extra request metadata, sent after the connection's own headers.
  Metadata metadata;
  // When set, receives the response header metadata once it arrives (also when
  // the call fails after the headers came).
  Metadata* header = nullptr;
  // When set, receives the trailer metadata when the call ends.
  Metadata* trailer = nullptr;
  // Per-call message size limits; unset means the connection's.
  std::optional<size_t> max_send_message_size;
  std::optional<size_t> max_recv_message_size;
  // When set, receives the bytes of the response message as they came (after
  // decompression), beside the parsed message, for a caller that keeps a
  // fingerprint of the answer and would otherwise serialize it again. A
  // connection that does not keep them (one that answers its calls itself)
  // leaves the string empty; of a stream it holds the last message received.
  std::string* response_bytes = nullptr;
  // With response_bytes: a connection that keeps the bytes leaves the
  // response message as it is rather than parsing it, for a caller that
  // decodes the bytes itself; one that does not keep them fills the message
  // as ever.
  bool response_bytes_only = false;
  // When set, each response message is parsed from what the filter makes of
  // its bytes. A connection that answers its calls itself fills the message
  // whole.
  ResponseFilter* response_filter = nullptr;
};

// What a streaming method is: its name and which sides stream.
struct StreamDesc {
  std::string_view stream_name;
  bool server_streams = false;
  bool client_streams = false;
};

// One open stream. One thread may send while another receives; two threads must
// not send at once, nor receive at once.
class ClientStream {
 public:
  virtual ~ClientStream() = default;

  // Sends one message. Fails with the call's status once the call has ended (a
  // server that finished early makes later sends fail; the status comes from
  // RecvMsg).
  virtual Status SendMsg(const google::protobuf::Message& msg) = 0;
  // Receives one message into msg (cleared first). True when a message was
  // read; false at the clean end of the stream (final status OK); an error
  // carries any other final status or transport failure.
  virtual Result<bool> RecvMsg(google::protobuf::Message* msg) = 0;
  // Closes the sending side (half-close). Idempotent.
  virtual Status CloseSend() = 0;
  // Waits for the response header metadata (empty for a trailers-only answer).
  virtual Result<Metadata> Header() = 0;
  // The trailer metadata; complete once RecvMsg returned false or an error.
  virtual Metadata Trailer() = 0;
  // The context of the call (cancelling it cancels the stream).
  virtual const Context& context() const = 0;
};

class Conn;

// The next step of a unary chain (finally the connection itself).
using UnaryInvoker = std::function<Status(
    const Context& ctx, std::string_view method,
    const google::protobuf::Message& req, google::protobuf::Message* resp,
    const CallOptions& opts)>;
// A unary client interceptor: sees the call and decides whether and how to call
// next.
using UnaryInterceptor = std::function<Status(
    const Context& ctx, std::string_view method,
    const google::protobuf::Message& req, google::protobuf::Message* resp,
    Conn& conn, const CallOptions& opts, const UnaryInvoker& next)>;

// The next step of a stream chain.
using Streamer = std::function<Result<std::unique_ptr<ClientStream>>(
    const Context& ctx, const StreamDesc& desc, std::string_view method,
    const CallOptions& opts)>;
// A stream client interceptor.
using StreamInterceptor = std::function<Result<std::unique_ptr<ClientStream>>(
    const Context& ctx, const StreamDesc& desc, std::string_view method,
    Conn& conn, const CallOptions& opts, const Streamer& next)>;

// One call of Conn::InvokeTogether.
struct UnaryCall {
  std::string_view method;
  const google::protobuf::Message* req = nullptr;
  google::protobuf::Message* resp = nullptr;
  CallOptions opts;
};

// The two operations a service client needs. `method` is the full method path,
// "/vornwell.core.v1.RepositoryService/GetRef".
class Conn {
 public:
  virtual ~Conn() = default;
  // A unary call: sends req, fills resp. On failure resp is left cleared.
  virtual Status Invoke(const Context& ctx, std::string_view method,
                        const google::protobuf::Message& req,
                        google::protobuf::Message* resp,
                        const CallOptions& opts) = 0;
  // The calls, each made as Invoke makes it, all from this thread: a
  // connection that can sends each request before it waits for any answer,
  // so that calls to one server cost one round trip and no thread each. The
  // statuses come in the order of the calls. An answer not yet taken holds
  // its share of the connection's flow-control window until its call is
  // waited for (the last call's first): for a few calls, or small answers.
  // This one makes them in turn.
  virtual std::vector<Status> InvokeTogether(const Context& ctx,
                                             std::span<const UnaryCall> calls) {
    std::vector<Status> out;
    out.reserve(calls.size());
    for (const UnaryCall& c : calls)
      out.push_back(Invoke(ctx, c.method, *c.req, c.resp, c.opts));
    return out;
  }
  // Opens a stream; nothing is sent until the first SendMsg.
  virtual Result<std::unique_ptr<ClientStream>> NewStream(
      const Context& ctx, const StreamDesc& desc, std::string_view method,
      const CallOptions& opts) = 0;
};

// Typed stream readers and writers used by the generated clients. Recv gives a
// new record per message, or nullptr at the clean end of the stream; any other
// final status is an error.

// What every typed stream offers: its metadata, the half-close and the
// untyped stream under it.
class TypedStream {
 public:
  Result<Metadata> Header() { return s_->Header(); }
  Metadata Trailer() { return s_->Trailer(); }
  Status CloseSend() { return s_->CloseSend(); }
  const Context& context() const { return s_->context(); }
  ClientStream& stream() { return *s_; }

 protected:
  explicit TypedStream(std::unique_ptr<ClientStream> s) : s_(std::move(s)) {}
  // The next message as a new record; nullptr at the clean end.
  template <typename Resp>
  Result<std::unique_ptr<Resp>> RecvAs() {
    auto m = std::make_unique<Resp>();
    VN_TRY(got, s_->RecvMsg(m.get()));
    if (!got) return std::unique_ptr<Resp>();
    return m;
  }

  std::unique_ptr<ClientStream> s_;
};

// Server streaming: the request has been sent and the sending side closed.
template <typename Resp>
class ClientReader : public TypedStream {
 public:
  explicit ClientReader(std::unique_ptr<ClientStream> s)
      : TypedStream(std::move(s)) {}
  Result<std::unique_ptr<Resp>> Recv() { return RecvAs<Resp>(); }
};

// Client streaming: Send any number of requests, then CloseAndRecv the one
// answer.
template <typename Req, typename Resp>
class ClientWriter : public TypedStream {
 public:
  explicit ClientWriter(std::unique_ptr<ClientStream> s)
      : TypedStream(std::move(s)) {}
  Status Send(const Req& m) { return s_->SendMsg(m); }
  Result<std::unique_ptr<Resp>> CloseAndRecv() {
    VN_CHECK_OK(s_->CloseSend());
    VN_TRY(m, RecvAs<Resp>());
    if (!m) {
      return std::unexpected(StatusError(
          Code::kInternal,
          "cardinality violation: received no response message from "
          "non-server-streaming RPC"));
    }
    return m;
  }
};

// Bidirectional: Send and Recv are independent (one thread each may use them).
template <typename Req, typename Resp>
class ClientReaderWriter : public TypedStream {
 public:
  explicit ClientReaderWriter(std::unique_ptr<ClientStream> s)
      : TypedStream(std::move(s)) {}
  Status Send(const Req& m) { return s_->SendMsg(m); }
  Result<std::unique_ptr<Resp>> Recv() { return RecvAs<Resp>(); }
};

}  // namespace vn::rpc

#endif  // VN_RPC_CONN_H_
