// The channel behind Dial, shared by the files that hold it: its settings, the
// connection it makes and remakes, and unary calls (channel.cc), and the
// streams of its calls (channel_stream.cc).
#ifndef VN_RPC_CHANNEL_INTERNAL_H_
#define VN_RPC_CHANNEL_INTERNAL_H_

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "rpc/channel.h"
#include "rpc/conn.h"
#include "rpc/transport.h"

namespace vn::rpc::internal {

// The status of a call whose context ended: DeadlineExceeded or Canceled.
Error ContextStatus(const Context& ctx);

class ClientStreamImpl;

class ChannelImpl : public Channel,
                    public std::enable_shared_from_this<ChannelImpl> {
 public:
  explicit ChannelImpl(DialOptions opts) : opts_(std::move(opts)) {}
  ~ChannelImpl() override { Close(); }

  Status Init();

  Status Invoke(const Context& ctx, std::string_view method,
                const google::protobuf::Message& req,
                google::protobuf::Message* resp,
                const CallOptions& opts) override {
    return InvokeAt(0, ctx, method, req, resp, opts, nullptr);
  }

  std::vector<Status> InvokeTogether(const Context& ctx,
                                     std::span<const UnaryCall> calls) override;

  Result<std::unique_ptr<ClientStream>> NewStream(
      const Context& ctx, const StreamDesc& desc, std::string_view method,
      const CallOptions& opts) override {
    return StreamAt(0, ctx, desc, method, opts);
  }

  void Close() override;

  const std::string& target() const override { return opts_.target; }

  // Makes (or reuses) the connection. With `wait`, keeps trying until ctx ends
  // or give_up has passed.
  Result<std::shared_ptr<Connection>> GetConnection(
      const Context& ctx, bool wait,
      std::optional<Clock::time_point> give_up = std::nullopt);

  // sent, when set, runs once the request is out (the first time), before
  // the answer is waited for.
  Status DoInvoke(const Context& ctx, std::string_view method,
                  const google::protobuf::Message& req,
                  google::protobuf::Message* resp, const CallOptions& opts,
                  const std::function<void()>* sent = nullptr);
  // With `unary`, the request is sent with the headers and the sending side
  // closed.
  Result<std::unique_ptr<ClientStream>> DoNewStream(
      const Context& ctx, const StreamDesc& desc, std::string_view method,
      const CallOptions& opts,
      const google::protobuf::Message* unary = nullptr);

  const DialOptions& opts() const { return opts_; }

 private:
  Status InvokeAt(size_t i, const Context& ctx, std::string_view method,
                  const google::protobuf::Message& req,
                  google::protobuf::Message* resp, const CallOptions& opts,
                  const std::function<void()>* sent);
  // Call k of InvokeTogether and, once its request is out, those after it.
  void InvokeFrom(const Context& ctx, std::span<const UnaryCall> calls,
                  size_t k, std::vector<Status>& out);

  Result<std::unique_ptr<ClientStream>> StreamAt(size_t i, const Context& ctx,
                                                 const StreamDesc& desc,
                                                 std::string_view method,
                                                 const CallOptions& opts);

  Result<std::shared_ptr<Connection>> Connect(
      const Context& ctx, std::optional<Clock::time_point> give_up);

  struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };

  DialOptions opts_;
  std::string host_, port_, authority_, user_agent_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ssl_ctx_;
  std::mutex mu_;
  std::mutex dial_mu_;
  std::shared_ptr<Connection> conn_;
  bool closed_ = false;
  friend class ClientStreamImpl;
};

}  // namespace vn::rpc::internal

#endif  // VN_RPC_CHANNEL_INTERNAL_H_
