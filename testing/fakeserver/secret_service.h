// SecretService: an account's folder secrets, managed and read back by its
// owners and admins only.
#ifndef VN_TESTING_FAKESERVER_SECRET_SERVICE_H_
#define VN_TESTING_FAKESERVER_SECRET_SERVICE_H_

#include "proto/core/v1/secret.vnrpc.h"
#include "rpc/server.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

// Serves the management of folder secrets on top of the shared model. Each call runs as one step
// inside State::With: it resolves the caller, checks that they manage the account concerned, and
// only then reads or changes the records. Create, update, list and get answer with records that
// leave out the value, while the reveal calls return values by name.
class SecretService : public pb::SecretServiceServer {
 public:
  explicit SecretService(State& state) : state_(state) {}
  Result<pb::ListSecretsResponse> ListSecrets(
      rpc::ServerContext& ctx, const pb::ListSecretsRequest& req) override;
  Result<pb::Secret> GetSecret(rpc::ServerContext& ctx,
                               const pb::GetSecretRequest& req) override;
  Result<pb::Secret> CreateSecret(rpc::ServerContext& ctx,
                                  const pb::CreateSecretRequest& req) override;
  Result<pb::Secret> UpdateSecret(rpc::ServerContext& ctx,
                                  const pb::UpdateSecretRequest& req) override;
  Result<pb::Empty> DeleteSecret(rpc::ServerContext& ctx,
                                 const pb::DeleteSecretRequest& req) override;
  Result<pb::RevealSecretsResponse> RevealSecrets(
      rpc::ServerContext& ctx, const pb::RevealSecretsRequest& req) override;
  Result<pb::RevealSliceSecretsResponse> RevealSliceSecrets(
      rpc::ServerContext& ctx,
      const pb::RevealSliceSecretsRequest& req) override;

 private:
  // Held by reference, so the State must outlive the service. The service keeps no data of its
  // own, and changes are seen by whatever else uses the same State.
  State& state_;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_SECRET_SERVICE_H_
