// The runner service's work side in the test server: runners connect their
// work stream, register, receive queued check runs, report updates that the
// server acknowledges (or, on request, does not), answer pings, detach into
// standby and poll, and may hold a websocket doorbell that the tests ring.
// The control operations ("runner-*") drive it; the management calls of the
// service (listing, renaming, labels, exposure, statistics) live beside it
// and read its registrations.
#ifndef VN_TESTING_FAKESERVER_RUNNER_WORK_H_
#define VN_TESTING_FAKESERVER_RUNNER_WORK_H_

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "proto/core/v1/agent.vnrpc.h"
#include "proto/core/v1/runner.vnrpc.h"
#include "rpc/server.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

class RunnerDoorbell;

// One registration as the server keeps it.
struct RunnerRegistration {
  std::string daemon_id;
  std::string subject_id;
  pb::RegisterDaemon registration;
  bool connected = false;
  int streams = 0;     // registered streams so far
  int heartbeats = 0;  // heartbeats received
  int detaches = 0;
  int polls = 0;  // standby polls
  bool last_poll_doorbell_open = false;
  std::vector<pb::SubscribeEvents> subscriptions;
};

class RunnerWork {
 public:
  explicit RunnerWork(State& state);
  ~RunnerWork();

  Status Connect(rpc::ServerContext& ctx, pb::RunnerService_ConnectServer& s);
  Result<pb::StandbyPollResponse> StandbyPoll(rpc::ServerContext& ctx,
                                              const pb::StandbyPollRequest& r);

  // The control operations it answers ("runner-queue", ...); nullopt for
  // any other operation.
  std::optional<Result<nlohmann::json>> Control(std::string_view op,
                                                const nlohmann::json& body);
  // Every registration (by daemon id), for the management calls.
  std::vector<RunnerRegistration> Registrations() const;

 private:
  struct Conn;
  struct Run;
  void Deliver();
  void SendTo(Conn& c, const pb::ServerMessage& m);
  nlohmann::json RunJSON(const Run& r) const;
  // The steps of Control.
  Result<nlohmann::json> QueueRuns(const nlohmann::json& body);
  nlohmann::json DaemonsJSON() const;
  std::optional<Result<nlohmann::json>> StreamControl(
      std::string_view what, const nlohmann::json& body);
  std::optional<Result<nlohmann::json>> StandbyControl(
      std::string_view what, const nlohmann::json& body);

  State& state_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_conn_ = 0;
  int next_run_ = 0;
  std::map<uint64_t, std::shared_ptr<Conn>> conns_;
  std::map<std::string, RunnerRegistration> regs_;  // by daemon id
  std::deque<std::string> queued_;                  // run ids not delivered
  std::map<std::string, std::shared_ptr<Run>> runs_;
  std::vector<std::string> run_order_;
  bool withhold_acks_ = false;
  bool standby_supported_ = true;
  int64_t poll_after_ms_ = 0;
  int64_t safety_poll_after_ms_ = 0;
  std::unique_ptr<RunnerDoorbell> doorbell_;
};

class RunnerWorkService : public pb::RunnerServiceServer {
 public:
  explicit RunnerWorkService(RunnerWork& w) : w_(w) {}
  Status Connect(rpc::ServerContext& ctx,
                 pb::RunnerService_ConnectServer& s) override {
    return w_.Connect(ctx, s);
  }
  Result<pb::StandbyPollResponse> StandbyPoll(
      rpc::ServerContext& ctx, const pb::StandbyPollRequest& r) override {
    return w_.StandbyPoll(ctx, r);
  }

 private:
  RunnerWork& w_;
};

class AgentWorkService : public pb::AgentServiceServer {
 public:
  explicit AgentWorkService(RunnerWork& w) : w_(w) {}
  Status Connect(rpc::ServerContext& ctx,
                 pb::AgentService_ConnectServer& s) override {
    return w_.Connect(ctx, s);
  }
  Result<pb::StandbyPollResponse> StandbyPoll(
      rpc::ServerContext& ctx, const pb::StandbyPollRequest& r) override {
    return w_.StandbyPoll(ctx, r);
  }

 private:
  RunnerWork& w_;
};

// desc with the named methods taken from other (the same service served by
// another implementation).
rpc::ServiceDesc WithMethodsOf(rpc::ServiceDesc desc,
                               const rpc::ServiceDesc& other,
                               const std::set<std::string>& names);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_RUNNER_WORK_H_
