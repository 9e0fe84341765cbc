// RunnerService's management calls: the runners of the accounts a caller
// manages, and those exposed to slices the caller administers; names,
// labels, exposure and run statistics. The work stream of runners (Connect,
// StandbyPoll) is served by RunnerWork (runner_work.h) under the same
// service name.
#ifndef VN_TESTING_FAKESERVER_RUNNER_SERVICE_H_
#define VN_TESTING_FAKESERVER_RUNNER_SERVICE_H_

#include <nlohmann/json.hpp>

#include "proto/core/v1/runner.vnrpc.h"
#include "rpc/server.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

class RunnerWork;

class RunnerService : public pb::RunnerServiceServer {
 public:
  // work, when given, holds the runners that registered over their work
  // stream; they are listed and managed like seeded ones.
  explicit RunnerService(State& state, RunnerWork* work = nullptr)
      : state_(state), work_(work) {}
  Result<pb::ListDaemonsResponse> ListRunners(
      rpc::ServerContext& ctx, const pb::ListDaemonsRequest& req) override;
  Result<pb::AgentDaemon> RenameRunner(
      rpc::ServerContext& ctx, const pb::RenameDaemonRequest& req) override;
  Result<pb::AgentDaemon> ExposeRunner(
      rpc::ServerContext& ctx, const pb::ExposeDaemonRequest& req) override;
  Result<pb::AgentDaemon> UnexposeRunner(
      rpc::ServerContext& ctx, const pb::UnexposeDaemonRequest& req) override;
  Result<pb::AgentDaemon> SetRunnerLabels(
      rpc::ServerContext& ctx, const pb::SetDaemonLabelsRequest& req) override;
  Result<pb::GetDaemonStatsResponse> GetRunnerStats(
      rpc::ServerContext& ctx, const pb::GetDaemonStatsRequest& req) override;

 private:
  // Copies the registrations of work into the model's runners.
  void SyncRegistrations();

  State& state_;
  RunnerWork* work_;
};

// A runner as the caller sees it.
pb::AgentDaemon RunnerMessage(Model& m, const std::string& id,
                              const CIRunnerRec& r, std::string_view caller);

// One runner of a seed's "runners": {"id", "name", "account", "owner"
// (username), "display_name", "runtime", "version", "status", "last_seen_at",
// "labels", "groups", "exposed_to" (["acct:slice"]), "metadata" and
// "stats_24h" (their protocol buffer JSON), "stats" ({window: the JSON of a
// GetDaemonStatsResponse})}.
Status SeedRunner(Model& m, const nlohmann::json& r);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_RUNNER_SERVICE_H_
