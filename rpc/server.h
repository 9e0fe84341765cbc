// Server: answers gRPC calls on TCP (plaintext HTTP/2 or TLS with ALPN "h2"),
// dispatching by method path to registered services. Each call runs its handler
// on a thread of its own; the handler's context ends when the client cancels,
// the deadline (grpc-timeout) passes or the connection drops.
//
//   rpc::Server server({});
//   server.RegisterService(vornwell::core::v1::RepositoryService_ServiceDesc(&impl));
//   VN_TRY(port, server.Listen("127.0.0.1:0"));
//   VN_CHECK_OK(server.Start());
//   ...
//   server.Shutdown();
#ifndef VN_RPC_SERVER_H_
#define VN_RPC_SERVER_H_

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "rpc/channel.h"
#include "rpc/server_types.h"

namespace vn::rpc {

class Server {
 public:
  explicit Server(ServerOptions opts);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers a service before Start; a second service of the same name fails.
  Status RegisterService(ServiceDesc desc);
  // Binds and listens on "host:port" (port 0 picks one); gives the bound port.
  Result<int> Listen(std::string_view address);
  // Accepts and serves on background threads.
  Status Start();
  // Stops accepting, tells clients with GOAWAY, waits for running calls to
  // finish (cancelling them once `grace` has passed) and closes every
  // connection.
  void Shutdown(std::chrono::milliseconds grace = std::chrono::seconds(10));
  // Cancels every call and closes every connection at once.
  void Stop();
  int port() const;
  // The connections the server holds (open ones, and ended ones not yet let
  // go of).
  size_t connections_for_test() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The standard health service, grpc.health.v1.Health (Check). The empty service
// name stands for the whole server and is serving by default.
class HealthServer {
 public:
  HealthServer();
  void SetServingStatus(std::string_view service, ServingStatus status);
  // The description to register; the HealthServer must outlive the server.
  ServiceDesc Desc();

 private:
  std::mutex mu_;
  std::map<std::string, ServingStatus, std::less<>> status_;
};

}  // namespace vn::rpc

#endif  // VN_RPC_SERVER_H_
