// The job bridge: for the length of one claimed job, a small HTTP server on
// the loopback interface through which the job's script reaches its run
// without holding the run token. It offers the run operations under "/vn/"
// (outputs, details link, state, checks), which it turns into run calls with
// the token added, and forwards the automation cache and artifact requests
// with the token as bearer credential.
//
// Every request must carry the job's own secret, which only the job's process
// receives: either as the first segment of the path (the address handed to
// the job, VORNWELL_BRIDGE_URL, ends with it) or as "Authorization: Bearer
// <secret>". Other processes of the machine reach the port, but not the run.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_BRIDGE_H_
#define VN_CLI_INTERNAL_RUNNEROPS_BRIDGE_H_

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/httpclient/httpclient.h"
#include "cli/internal/runnerops/loopback_http.h"
#include "contracts/secretmask/secretmask.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::runnerops {

using Waits = std::vector<std::chrono::milliseconds>;
// Between the attempts of a run call, and of a forwarded request.
Waits RunCallWaits();
Waits ForwardWaits();

// POST base + "/vornwell.core.v1.AutomationRunService/" + method with the
// body as JSON and no authorization header (the body carries "runToken").
// Tried again after a transport failure or 429, 502, 503, 504, waiting as
// given between attempts; another status fails at once with "%s HTTP %d: %s".
// Gives at most the first 1 MiB of a 2xx answer.
Result<std::string> CallRunnerRPCWithResponse(
    const Context& ctx, const httpclient::Client& client,
    std::string_view base_url, std::string_view method,
    const nlohmann::json& body, const Waits& waits = RunCallWaits());

struct BridgeOptions {
  const httpclient::Client* client = nullptr;  // outlives the bridge
  std::string base_url;
  std::string run_token;
  const secretmask::Masker* masker = nullptr;  // may be null
  // The job's secret; empty makes a random one.
  std::string secret;
  Waits run_call_waits = RunCallWaits();
  Waits forward_waits = ForwardWaits();
};

class RunnerBridge {
 public:
  static Result<std::unique_ptr<RunnerBridge>> Start(BridgeOptions opts);
  ~RunnerBridge();

  // "http://127.0.0.1:<port>/<secret>": what the job's script is given.
  std::string URL() const;
  // "http://127.0.0.1:<port>".
  std::string Address() const;
  const std::string& secret() const { return opts_.secret; }
  void Close();

 private:
  explicit RunnerBridge(BridgeOptions opts) : opts_(std::move(opts)) {}
  LoopbackResponse Handle(const Context& ctx, const LoopbackRequest& req) const;
  LoopbackResponse RunOperation(const Context& ctx, std::string_view path,
                                const LoopbackRequest& req) const;
  LoopbackResponse Forward(const Context& ctx, const LoopbackRequest& req,
                           const std::string& target) const;

  BridgeOptions opts_;
  std::unique_ptr<LoopbackHTTPServer> server_;
};

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_BRIDGE_H_
