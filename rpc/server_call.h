// One call a server answers: the context its handler runs in, the stream it
// reads requests from and writes answers to, and the headers, messages and
// final status it sends. Shared by the server (server.cc), which makes and
// runs the calls, and the call itself (server_call.cc).
#ifndef VN_RPC_SERVER_CALL_H_
#define VN_RPC_SERVER_CALL_H_

#include <google/protobuf/message.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "rpc/call.h"
#include "rpc/metadata.h"
#include "rpc/server_types.h"
#include "rpc/status.h"
#include "rpc/transport.h"
#include "rpc/wire.h"

namespace vn::rpc::internal {

// One call: its context, its stream and the answer being built.
class ServerCall : public ServerContext,
                   public ServerStream,
                   public std::enable_shared_from_this<ServerCall> {
 public:
  ServerCall(std::shared_ptr<Connection> conn, std::shared_ptr<Stream> st,
             std::string method, const ServerOptions& opts)
      : conn_(std::move(conn)),
        st_(std::move(st)),
        method_(std::move(method)),
        opts_(opts) {}

  // Reads the request headers; gives an error status to answer with at once.
  Status Init();

  // Cancels the handler when the client resets the stream or the connection
  // drops, and answers DeadlineExceeded when the deadline passes first.
  void Watch();

  // ServerContext.
  const Context& context() const override { return ctx_; }
  std::string_view method() const override { return method_; }
  const Metadata& client_metadata() const override { return md_; }
  std::string_view peer() const override { return peer_; }
  std::optional<Clock::time_point> deadline() const override {
    return deadline_;
  }
  std::string_view request_compression() const override {
    return encoding_.empty() ? std::string_view("identity")
                             : std::string_view(encoding_);
  }
  void SetHeader(const Metadata& md) override;
  Status SendHeader() override;
  void SetTrailer(const Metadata& md) override;
  void SetCompression(std::string_view name) override;
  void SetEncodedAnswer(std::string bytes) override;
  std::optional<std::string> TakeEncodedAnswer() override;

  // ServerStream.
  ServerContext& ctx() override { return *this; }

  Status SendMsg(const google::protobuf::Message& msg) override;

  Result<bool> RecvMsg(google::protobuf::Message* msg) override;

  // Sends the final status (once); later calls do nothing. With `last` (a
  // unary answer), that message goes first, and headers, message and status
  // leave together.
  void Finish(Status result, const google::protobuf::Message* last = nullptr);

  void End();

 private:
  Error Gone();

  std::vector<Header> BaseHeaders(bool with_encoding);

  void SendHeaderLocked();

  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Stream> st_;
  std::string method_;
  const ServerOptions& opts_;
  Metadata md_;
  std::string encoding_;
  std::string peer_;
  std::optional<Clock::time_point> deadline_;
  Context ctx_;
  CancelFunc cancel_;
  Context::Registration reg_;
  internal::StreamReader reader_;

  std::mutex call_mu_;
  bool headers_sent_ = false;
  bool finished_ = false;
  Metadata header_;
  Metadata trailer_;
  const wire::Codec* codec_ = nullptr;
  std::optional<std::string> encoded_answer_;
};

}  // namespace vn::rpc::internal

#endif  // VN_RPC_SERVER_CALL_H_
