// Path intents on the test server: ChangesetService's CreatePathIntent,
// ListPathIntents and DeletePathIntent with their rules (a lifetime of 1 s to
// 7 days on the model's clock, patterns inside the slice's included paths,
// contributors and above may declare, only the declarer or an account
// manager may clear), and ListChangesets over the changesets the model holds
// (none yet, so every listing is empty).
#ifndef VN_TESTING_FAKESERVER_PATH_INTENTS_H_
#define VN_TESTING_FAKESERVER_PATH_INTENTS_H_

#include <mutex>
#include <vector>

#include "proto/core/v1/changeset.vnrpc.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

class PathIntentService : public pb::ChangesetServiceServer {
 public:
  explicit PathIntentService(State& state) : state_(state) {}
  Result<pb::PathIntent> CreatePathIntent(
      rpc::ServerContext& ctx, const pb::CreatePathIntentRequest& req) override;
  Result<pb::ListPathIntentsResponse> ListPathIntents(
      rpc::ServerContext& ctx, const pb::ListPathIntentsRequest& req) override;
  Result<pb::Empty> DeletePathIntent(
      rpc::ServerContext& ctx, const pb::DeletePathIntentRequest& req) override;
  Result<pb::ListChangesetsResponse> ListChangesets(
      rpc::ServerContext& ctx, const pb::ListChangesetsRequest& req) override;

 private:
  struct Stored {
    pb::PathIntent intent;
    std::chrono::system_clock::time_point expires;
  };
  State& state_;
  std::mutex mu_;
  std::vector<Stored> intents_;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_PATH_INTENTS_H_
