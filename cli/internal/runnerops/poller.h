// The HTTP job poller: queued bash automation jobs that name a runs_on target
// are claimed by runners over HTTPS, outside the gRPC connection. One loop
// claims a job, prepares a private job folder (checkout, secrets, event
// payload), runs the script on the host shell or as a container check through
// the check executor, sends the output as run log lines and reports the
// outcome with a finish call; a job bridge serves the script meanwhile.
//
// The runner daemon starts the loop beside itself with JobPoller: Start once
// its connection is registered (later calls do nothing), Stop when it ends.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_POLLER_H_
#define VN_CLI_INTERNAL_RUNNEROPS_POLLER_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/httpclient/httpclient.h"
#include "cli/internal/runnerops/bridge.h"
#include "contracts/checks/checks.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::runnerops {

struct ClaimCache {
  std::string key;
  std::vector<std::string> paths;
};

// One claimed job, as the claim answer gives it.
struct ClaimedJob {
  std::string run_id, run_token, account, automation_id, folder, event_kind,
      commit_id, definition_commit_id, target_ref, event_json, script, checkout,
      working_dir;
  std::map<std::string, std::string> env, secrets, inputs;
  int64_t timeout_ms = 0;
  std::vector<ClaimCache> caches;
  std::string image;
  std::optional<checks::Build> build;
  std::vector<std::string> setup;
  std::map<std::string, checks::Service> services;
  std::string memory, cpus;
  bool allow_network = false;

  // The job runs in a container: an image, a build, setup or services.
  bool HasContainer() const;
};

// Reads a claim answer: keys matched without regard to case, unknown keys
// ignored, absent keys left empty.
Result<ClaimedJob> ParseClaimedJob(std::string_view body);

// The service's HTTP base address for a gRPC server address.
std::string ServerHTTPBaseURL(std::string_view addr, bool insecure);

// The HTTP client of the poller: 60 s for a whole exchange.
httpclient::Client PollerHTTPClient();

struct PollSettings {
  std::string base_url;  // without a trailing "/"
  std::string token;     // the user's bearer token for claims
  std::string account;
  std::string daemon_id;  // may be empty
  std::vector<std::string> labels;
  std::chrono::milliseconds poll_interval{5000};
  bool once = false;
  std::string version;  // the program's version, sent with claims
  bool quiet = false;
  std::ostream* err = nullptr;  // the loop's messages; null discards them
  // The run's environment: the switches of the executor and the base of a
  // host job's environment.
  checkexec::Host host;
  // Runs after the first job, ending the loop.
  std::function<void()> after_job;
  // Checked when no job is queued; true means a newer program is in place
  // and the loop ends.
  std::function<bool(const Context&)> maybe_upgrade;
  // Test hooks: the bridge's retry waits.
  Waits run_call_waits = RunCallWaits();
};

// The job's claim: the job, none for status 204, or "HTTP %d: %s".
Result<std::optional<ClaimedJob>> ClaimRunnerJob(
    const Context& ctx, const httpclient::Client& client,
    const PollSettings& s);

// Runs one claimed job to its finish call. The error is that of the finish
// call when the job reached an outcome, else the failure that stopped it.
Status ExecuteRunnerJob(const Context& ctx, const httpclient::Client& client,
                        const PollSettings& s, const ClaimedJob& job);

// The loop: claims and runs jobs until ctx ends (success), once mode is done,
// the after-job action ran or an upgrade is in place.
Status RunPollLoop(const Context& ctx, const PollSettings& s);

// The loop in a thread of its own beside the runner daemon.
class JobPoller {
 public:
  explicit JobPoller(PollSettings settings) : settings_(std::move(settings)) {}
  ~JobPoller() { Stop(); }
  JobPoller(const JobPoller&) = delete;
  JobPoller& operator=(const JobPoller&) = delete;

  // Starts the loop with this daemon id on the first call; later calls (a
  // registration after a reconnect) do nothing. Safe from any thread.
  void Start(const Context& parent, std::string daemon_id);
  // Cancels the loop and waits for it; idempotent.
  void Stop();
  bool started() const;
  // The loop's result once it has ended.
  std::optional<Status> Result() const;

 private:
  PollSettings settings_;
  mutable std::mutex mu_;
  bool started_ = false;
  CancelFunc cancel_;
  std::optional<Status> result_;
  std::jthread thread_;
};

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_POLLER_H_
