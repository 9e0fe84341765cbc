// The types a server's handlers and services are written against: the context
// of a call, its untyped and typed streams, interceptors, the descriptions of
// services and methods, and the server's options. The server (server.h) and
// the call it runs (server_call.h) both stand on them.
#ifndef VN_RPC_SERVER_TYPES_H_
#define VN_RPC_SERVER_TYPES_H_

#include <google/protobuf/message.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "rpc/metadata.h"
#include "rpc/status.h"

namespace vn::rpc {

// What a handler knows about its call and how it shapes the answer.
class ServerContext {
 public:
  virtual ~ServerContext() = default;
  // Ends when the client cancels or goes away, or the deadline passes.
  virtual const Context& context() const = 0;
  // The full method path, "/vornwell.core.v1.RepositoryService/GetRef".
  virtual std::string_view method() const = 0;
  // The request metadata as the client sent it, without the HTTP/2
  // pseudo-headers
  // (":path", ...); "user-agent", "grpc-timeout" and the like stay.
  virtual const Metadata& client_metadata() const = 0;
  // "ip:port" of the client.
  virtual std::string_view peer() const = 0;
  virtual std::optional<Clock::time_point> deadline() const = 0;
  // Compression the client used for its messages ("identity" when none).
  virtual std::string_view request_compression() const = 0;

  // Adds response header metadata; takes effect until the headers are sent
  // (with the first message or at the end of the call).
  virtual void SetHeader(const Metadata& md) = 0;
  // Sends the response headers now.
  virtual Status SendHeader() = 0;
  // Adds trailer metadata, sent with the final status.
  virtual void SetTrailer(const Metadata& md) = 0;
  // Compressor for the response messages: "identity", "gzip" or "zstd". By
  // default the answer is not compressed.
  virtual void SetCompression(std::string_view name) = 0;
  // A unary answer given as the bytes of its encoding, sent in place of the
  // message the handler returns: a handler that keeps what it answers
  // encoded sends it as it lies, without decoding it into records that are
  // encoded again. A call that ends in an error drops it.
  virtual void SetEncodedAnswer(std::string bytes) = 0;
  // Takes the encoded answer back, for an interceptor that reads the answer
  // as a message; nothing when none was given.
  virtual std::optional<std::string> TakeEncodedAnswer() = 0;
};

// The untyped stream of one call as handlers see it.
class ServerStream {
 public:
  virtual ~ServerStream() = default;
  virtual ServerContext& ctx() = 0;
  virtual Status SendMsg(const google::protobuf::Message& msg) = 0;
  // True when a message was read, false when the client closed its side.
  virtual Result<bool> RecvMsg(google::protobuf::Message* msg) = 0;
};

// Typed streams for the generated server bases.
template <typename Resp>
class ServerWriter {
 public:
  explicit ServerWriter(ServerStream& s) : s_(s) {}
  Status Send(const Resp& m) { return s_.SendMsg(m); }
  ServerContext& ctx() { return s_.ctx(); }

 private:
  ServerStream& s_;
};

template <typename Req, typename Resp>
class ServerReader {
 public:
  explicit ServerReader(ServerStream& s) : s_(s) {}
  // A new record per message, nullptr when the client closed its side.
  Result<std::unique_ptr<Req>> Recv() {
    auto m = std::make_unique<Req>();
    VN_TRY(got, s_.RecvMsg(m.get()));
    if (!got) return std::unique_ptr<Req>();
    return m;
  }
  // Sends the one response; the call ends with OK when the handler returns.
  Status SendAndClose(const Resp& m) { return s_.SendMsg(m); }
  ServerContext& ctx() { return s_.ctx(); }

 private:
  ServerStream& s_;
};

template <typename Resp, typename Req>
class ServerReaderWriter {
 public:
  explicit ServerReaderWriter(ServerStream& s) : s_(s) {}
  Status Send(const Resp& m) { return s_.SendMsg(m); }
  Result<std::unique_ptr<Req>> Recv() {
    auto m = std::make_unique<Req>();
    VN_TRY(got, s_.RecvMsg(m.get()));
    if (!got) return std::unique_ptr<Req>();
    return m;
  }
  ServerContext& ctx() { return s_.ctx(); }

 private:
  ServerStream& s_;
};

// Server interceptors. A unary interceptor sees the decoded request and decides
// whether and how to call the handler; a stream interceptor wraps a stream
// handler.
struct UnaryServerInfo {
  void* server = nullptr;  // the service implementation
  std::string_view full_method;
};
using UnaryHandler =
    std::function<Result<std::unique_ptr<google::protobuf::Message>>(
        ServerContext& ctx, const google::protobuf::Message& req)>;
using UnaryServerInterceptor =
    std::function<Result<std::unique_ptr<google::protobuf::Message>>(
        ServerContext& ctx, const google::protobuf::Message& req,
        const UnaryServerInfo& info, const UnaryHandler& handler)>;

struct StreamServerInfo {
  void* server = nullptr;
  std::string_view full_method;
  bool client_streams = false;
  bool server_streams = false;
};
using StreamHandler =
    std::function<Status(ServerContext& ctx, ServerStream& stream)>;
using StreamServerInterceptor = std::function<Status(
    ServerContext& ctx, ServerStream& stream, const StreamServerInfo& info,
    const StreamHandler& handler)>;

// Decodes the request of a unary call into the record given.
using Decoder = std::function<Status(google::protobuf::Message* msg)>;

// One method of a service description.
struct MethodDesc {
  std::string name;  // "GetRef"
  bool client_streams = false;
  bool server_streams = false;
  // Unary methods: decode the request, then call the interceptor (when set) or
  // the implementation; returns the response or the error status.
  std::function<Result<std::unique_ptr<google::protobuf::Message>>(
      ServerContext& ctx, const Decoder& decode,
      const UnaryServerInterceptor& interceptor)>
      unary;
  // Streaming methods.
  StreamHandler stream;
};

// A service as the server dispatches it.
struct ServiceDesc {
  std::string name;  // "vornwell.core.v1.RepositoryService"
  void* server = nullptr;
  std::vector<MethodDesc> methods;  // in declaration order
  std::string file;                 // "proto/core/v1/repository.proto"
};

struct ServerOptions {
  // TLS with these PEM texts when cert_chain_pem is set; plaintext otherwise.
  std::string cert_chain_pem;
  std::string private_key_pem;
  // Chains: the first interceptor is the outermost.
  std::vector<UnaryServerInterceptor> unary_interceptors;
  std::vector<StreamServerInterceptor> stream_interceptors;
  size_t max_send_message_size = 128u << 20;
  size_t max_recv_message_size = 128u << 20;
  uint32_t initial_window_size = 4u << 20;
  uint32_t initial_conn_window_size = 16u << 20;
};

}  // namespace vn::rpc

#endif  // VN_RPC_SERVER_TYPES_H_
