// The service's HTTP side of runner jobs: queued bash automation jobs that a
// runner claims with its user's token, the run's source archive, the run
// calls (log lines, finish, outputs, state, checks) that carry the run token
// in their body, and the automation cache and artifact endpoints. Driven by
// the control operations "runner-job" (queue a job), "runner-jobs" (what
// happened to them) and "runner-http-fault" (answer a path with a status a
// number of times).
#ifndef VN_TESTING_FAKESERVER_RUNNER_JOBS_H_
#define VN_TESTING_FAKESERVER_RUNNER_JOBS_H_

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "testing/fakeserver/http_server.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

class RunnerJobs {
 public:
  explicit RunnerJobs(State& state) : state_(state) {}

  // The answer to a request of these endpoints; nullopt for other paths.
  std::optional<HttpResponse> Serve(const HttpRequest& req);
  // One of the control operations above; nullopt for other operations.
  std::optional<Result<nlohmann::json>> Control(std::string_view op,
                                                const nlohmann::json& body);

 private:
  struct Run {
    std::string run_id;
    std::string token;
    nlohmann::json job;             // the claim answer without the token
    std::string archive;            // bytes of the source archive
    std::string status = "queued";  // claimed, finished
    nlohmann::json claim;           // the request body that claimed it
    nlohmann::json logs = nlohmann::json::array();
    nlohmann::json finish;  // the FinishRun body
    int finish_calls = 0;
    std::map<std::string, std::string> outputs;
    std::string state_json;
    nlohmann::json calls = nlohmann::json::array();  // {method, body}
  };
  struct Fault {
    int status = 0;
    int times = 0;
  };

  Run* ByToken(std::string_view token);
  HttpResponse RunCall(std::string_view method, const HttpRequest& req);

  State& state_;
  std::mutex mu_;
  std::vector<Run> runs_;
  std::map<std::string, Fault, std::less<>> faults_;  // by path
  nlohmann::json claims_ = nlohmann::json::array();
  int next_ = 1;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_RUNNER_JOBS_H_
