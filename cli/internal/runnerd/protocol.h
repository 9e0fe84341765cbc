// The runner's side of its work stream with the server: the send queue that
// is the only writer of a registered stream, the record of the last message
// received and its staleness test, the registration message, the number of
// checks run at once, the process's instance id, the standby poll override,
// the runner's user-facing error, and the filter that keeps the host's
// credentials out of job environments.
#ifndef VN_CLI_INTERNAL_RUNNERD_PROTOCOL_H_
#define VN_CLI_INTERNAL_RUNNERD_PROTOCOL_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/clibase/error.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/runner.pb.h"

namespace vn::runnerd {

namespace pb = ::vornwell::core::v1;

// The runner's user-facing failure: a stable code, a one-line message (also
// the error's text) and the next step.
class RunnerError : public clibase::UserCodedError {
 public:
  RunnerError(std::string code, std::string message, std::string hint)
      : code_(std::move(code)),
        message_(std::move(message)),
        hint_(std::move(hint)) {}
  clibase::UserErrorTexts UserError() const override {
    return {code_, message_, hint_};
  }
  const std::string& code() const { return code_; }

 private:
  std::string code_, message_, hint_;
};
Error NewRunnerError(std::string code, std::string message, std::string hint);

// The writing side of one stream.
class DaemonMessageSender {
 public:
  virtual ~DaemonMessageSender() = default;
  virtual Status Send(const pb::DaemonMessage& m) = 0;
  virtual Status CloseSend() = 0;
};

// The one writer of a registered stream: messages queued by any thread leave
// in the order they were queued. Once its sender task stops (a write failed,
// or its context ended) it stays stopped and every Send fails with the
// recorded reason.
class SendQueue {
 public:
  static std::shared_ptr<SendQueue> NewWithCancel(
      const Context& ctx, CancelFunc cancel,
      std::shared_ptr<DaemonMessageSender> sender, size_t capacity);
  ~SendQueue();

  // Queues m: fails with the recorded error when the queue has stopped, or
  // with the context's error when ctx ends while the queue is full.
  Status Send(const Context& ctx, const pb::DaemonMessage& m);
  // Why the sender stopped; nullopt while it runs.
  std::optional<Error> Err() const;
  bool Stopped() const;
  // Waits until the sender task has stopped, including its cancelling of the
  // stream after a failed write.
  void WaitDone();
  size_t capacity() const { return capacity_; }

 private:
  SendQueue(size_t capacity) : capacity_(capacity) {}
  void Loop(Context ctx);
  // The sender task's last step: WaitDone returns from here on.
  void MarkFinished();

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<const pb::DaemonMessage>> ch_;
  // Sends fail from done_ on; finished_ follows once the task has also
  // cancelled the stream.
  bool done_ = false;
  bool finished_ = false;
  std::optional<Error> send_err_;
  CancelFunc cancel_;
  std::shared_ptr<DaemonMessageSender> sender_;
  Context::Registration ctx_wake_;
  std::jthread thread_;
};

using TimePoint = std::chrono::system_clock::time_point;

// When the last server message of one stream arrived.
class InboundState {
 public:
  void Mark(TimePoint t) {
    std::lock_guard l(mu_);
    last_ = t;
  }
  TimePoint LastSeen() const {
    std::lock_guard l(mu_);
    return last_;
  }

 private:
  mutable std::mutex mu_;
  TimePoint last_{};
};

// True only when last is set, max_age is positive, now is not before last and
// more than max_age lies between them.
bool InboundStale(TimePoint last, TimePoint now,
                  std::chrono::nanoseconds max_age);

// The host description sent with a registration and a standby poll: the
// labels, the usable container runtimes, whether host checks are allowed and
// the check concurrency.
using MetadataFunc = std::function<pb::RunnerMetadata(
    const std::vector<std::string>& labels,
    const std::vector<std::string>& runtimes, bool allow_host_exec,
    int32_t check_concurrency)>;

// The trimmed name; blank: the host name, else "vn-runner".
std::string ResolvedRunnerName(std::string_view name);
// The program version trimmed, "dev" when empty.
std::string RegisteredVersion(std::string_view version);

pb::DaemonMessage RegisterDaemonMessageWithLabels(
    std::string_view name, std::string_view runtime, std::string_view version,
    std::string_view instance_id, int check_concurrency, bool allow_host_exec,
    const std::vector<std::string>& labels,
    const std::vector<std::string>& container_runtimes,
    const MetadataFunc& metadata);

// A counting semaphore of check slots.
class CheckSlots {
 public:
  explicit CheckSlots(int capacity) : capacity_(capacity) {}
  int capacity() const { return capacity_; }
  // Takes a slot; false when ctx ended first.
  bool Acquire(const Context& ctx);
  void Release();

 private:
  const int capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  int used_ = 0;
};

// The slot count from the processors the process sees and the host's
// physical memory (0 when unknown), capped at 8.
int DefaultCheckConcurrencyFor(int cpus, int64_t memory_bytes);
int DefaultCheckConcurrency();
// n > 0 slots; n < 0 no limit; n == 0 reads VORNWELL_CHECK_CONCURRENCY
// through getenv.
std::shared_ptr<CheckSlots> CheckSlotsFor(
    int n, const std::function<std::string(std::string_view)>& getenv);

// 16 hex digits of 8 random bytes, "p<pid>" when the random source fails.
std::string NewInstanceID();

// VORNWELL_RUNNER_POLL_INTERVAL when it parses and is at least 10 ms.
std::optional<std::chrono::nanoseconds> StandbyPollOverride(
    const std::function<std::string(std::string_view)>& getenv);

// Host variables that never reach a job.
bool IsSensitiveHostEnvKey(std::string_view name, bool allow_vn_token);
// The entries of env (NAME=value) that may reach a job; VN_TOKEN only when
// VN_AGENT_ALLOW_VN_TOKEN is 1 or true.
std::vector<std::string> SanitizedRuntimeEnv(
    const std::vector<std::string>& env,
    const std::function<std::string(std::string_view)>& getenv);

}  // namespace vn::runnerd

#endif  // VN_CLI_INTERNAL_RUNNERD_PROTOCOL_H_
