/*
 * Answers gRPC health checks from a map of service names to statuses, which SetServingStatus
 * changes while the server runs. Desc describes the service with a Check handler that captures
 * this object, so the object must outlive the server it is registered with. Both sides take mu_
 * around the map.
 */
#include "rpc/health.pb.h"
#include "rpc/server.h"

namespace vn::rpc {

HealthServer::HealthServer() { status_[""] = ServingStatus::kServing; }

void HealthServer::SetServingStatus(std::string_view service,
                                    ServingStatus status) {
  std::lock_guard lock(mu_);
  status_[std::string(service)] = status;
}

ServiceDesc HealthServer::Desc() {
  ServiceDesc d;
  d.name = "grpc.health.v1.Health";
  d.server = this;
  d.file = "rpc/health.proto";
  MethodDesc m;
  m.name = "Check";
  m.unary = [this](ServerContext& ctx, const Decoder& decode,
                   const UnaryServerInterceptor& interceptor)
      -> Result<std::unique_ptr<google::protobuf::Message>> {
    grpc::health::v1::HealthCheckRequest req;
    VN_CHECK_OK(decode(&req));
    UnaryHandler handler = [this](ServerContext&,
                                  const google::protobuf::Message& r)
        -> Result<std::unique_ptr<google::protobuf::Message>> {
      const auto& q =
          static_cast<const grpc::health::v1::HealthCheckRequest&>(r);
      std::lock_guard lock(mu_);
      // Uses find rather than operator[], so asking about an unknown name does not add it.
      auto it = status_.find(q.service());
      if (it == status_.end())
        return Fail(StatusError(Code::kNotFound, "unknown service"));
      auto resp = std::make_unique<grpc::health::v1::HealthCheckResponse>();
      // The cast needs ServingStatus to keep the same numbers as the protobuf enum.
      resp->set_status(
          static_cast<grpc::health::v1::HealthCheckResponse::ServingStatus>(
              it->second));
      return std::unique_ptr<google::protobuf::Message>(std::move(resp));
    };
    // The lock is taken inside handler, so it is not held while an interceptor does its own work.
    if (!interceptor) return handler(ctx, req);
    return interceptor(ctx, req,
                       UnaryServerInfo{this, "/grpc.health.v1.Health/Check"},
                       handler);
  };
  d.methods.push_back(std::move(m));
  return d;
}

}  // namespace vn::rpc
