// The runner daemon: the long-running heart of `vn runner start`. Run keeps
// the runner connected: it serves one work stream at a time (registration,
// the stream's tasks, the dispatch of server messages), reconnects after
// failures, goes to standby after a detach, and ends on cancellation, the
// idle time-out or, in run-once mode, once its single job is acknowledged.
// Check runs outlive streams; their updates wait in per-run outboxes until
// the server acknowledges them.
#ifndef VN_CLI_INTERNAL_RUNNERD_DAEMON_H_
#define VN_CLI_INTERNAL_RUNNERD_DAEMON_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/runnerd/check_tree.h"
#include "cli/internal/runnerd/check_tree_writer.h"
#include "cli/internal/runnerd/events.h"
#include "cli/internal/runnerd/protocol.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/runner.pb.h"
#include "rpc/channel.h"

namespace vn::cache {
class ObjectCache;
}

namespace vn::runnerd {

// The stream ended after this runner asked to detach.
inline constexpr ErrorKind kErrRunnerDetached{"runner detached"};
// A newer program was installed; the caller restarts from UpgradedBinaryPath.
inline constexpr ErrorKind kErrRunnerUpgraded{
    "runner upgraded; restart required"};

using ChannelPtr = std::shared_ptr<rpc::Channel>;
using DialFn =
    std::function<Result<ChannelPtr>(const Context&, std::string_view addr)>;

// The automatic upgrade as the daemon uses it while idle.
class AutoUpgrader {
 public:
  virtual ~AutoUpgrader() = default;
  virtual bool Enabled() const = 0;
  virtual std::chrono::nanoseconds Interval() const = 0;
  // A check for a newer release is due.
  virtual bool Due() const = 0;
  // Installs a newer release when one exists; its path, or empty when
  // nothing was installed.
  virtual std::string MaybeUpgrade(const Context& ctx) = 0;
};

// What the start command lends the daemon.
struct HostCallbacks {
  std::string ServerAddr;
  std::string Token;
  std::string Home;
  bool Insecure = false;
  std::string Version;
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
  DialFn Dial;
  DialFn DialStream;
  std::function<Result<ChannelPtr>(std::string_view addr, bool insecure)>
      DialLazy;
  std::function<Context(const Context&)> AuthContext;
  std::function<bool(std::string_view addr)> UsesNonLoopbackTLS;
  std::function<bool(const Context&)> InsecureFromContext;
  std::function<std::string()> EnvServerAddr;
  // A bearer token sent to this address would travel in clear to another
  // machine: the daemon then refuses to send it.
  std::function<bool(std::string_view addr)> TokenTravelsInClear;
  std::function<Result<std::shared_ptr<cache::ObjectCache>>()> ObjectCache;
  BatchFetcherFunc FetchCheckBatch;
  CheckTreeWriter TreeWriter;
  std::function<Status(std::string_view daemon_id)> ReportOnline;
  // Called after every accepted registration (not only the announced first
  // one), with the daemon id as received.
  std::function<void(std::string_view daemon_id)> OnRegistered;
  // The host description of registrations and standby polls.
  MetadataFunc CollectMetadata;
  // The usable container runtimes, in the executor's order.
  std::function<std::vector<std::string>()> ContainerRuntimes;
  // Periodic disk maintenance and its trigger after check runs; absent:
  // none.
  std::function<void(const Context&)> DiskMaintenance;
  std::function<void()> TriggerDiskMaintenance;
  // The executor's view of this machine (its environment, temp folder).
  checkexec::Host Exec;
};

enum class DetachOutcome { kDetached = 0, kNotNow = 1, kUnsupported = 2 };

class Daemon {
 public:
  Daemon(const Context& base, HostCallbacks host);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Settings the start command fills before Run.
  std::string WorkingDir;
  std::string Name;
  std::string Runtime;
  bool EventsOnly = false;
  std::vector<std::string> Labels;
  std::chrono::nanoseconds DetachAfter{0};
  std::string EventsSocket;
  std::shared_ptr<AutoUpgrader> AutoUpgrade;
  bool Quiet = false;
  bool Once = false;
  std::chrono::nanoseconds OnceAckTimeout{0};
  std::shared_ptr<CheckSlots> Slots;
  // Replaces the standby poll call (tests).
  std::function<Result<pb::StandbyPollResponse>(const Context&)> StandbyPollFn;

  // Runs until cancellation, the idle time-out, run-once completion (all
  // without error) or an installed upgrade (kErrRunnerUpgraded).
  Status Run(const Context& ctx, std::string_view runtime,
             std::chrono::nanoseconds idle_timeout);
  // Serves one stream; why it ended. With *announce set, the registration's
  // success is told ("runner <id> online") and *announce cleared.
  Status ServeConnection(const Context& ctx, std::string_view name,
                         std::string_view runtime, bool* announce);
  void CancelAll();
  void SetDaemonID(std::string_view id);
  std::string DaemonID() const;
  const std::string& InstanceID() const { return instance_id_; }
  std::string UpgradedBinaryPath() const;
  bool IdleShutdownRequested() const;

  // Dispatch of one server message of a registered stream.
  void HandleServerMessage(const Context& stream_ctx, const CancelFunc& cancel,
                           const pb::ServerMessage& m);
  void HandleRunChecks(const pb::RunChecks& m);
  void HandleCancelCheckRun(const pb::CancelCheckRun& m);
  void HandleCheckRunAck(const pb::CheckRunAck& m);

  // Idleness for detaching, upgrading and run-once completion.
  bool ChecksIdle();
  DetachOutcome TryDetach(const Context& ctx);
  Status Standby(const Context& ctx);
  void ClosePollConnection();
  // A local event watcher attached: standby connects again.
  void WakeStandby();

  // Number of outboxes, and the sequence numbers a run's outbox holds.
  size_t OutboxCount();
  std::vector<int64_t> PendingSeqs(const std::string& run_id);
  EventRelayHub& Relay() { return relay_; }

 private:
  friend class DaemonTestPeer;
  struct Outbox;
  struct StreamState;

  Status SendDaemonMessage(const Context& ctx, const pb::DaemonMessage& m);
  pb::DaemonMessage RegisterMessage(std::string_view name,
                                    std::string_view runtime);
  std::ostream& Err();
  void Say(std::string_view text);

  // Activity.
  void MarkActivity();
  void BeginWork();
  void EndWork();
  bool IsIdle(TimePoint now, std::chrono::nanoseconds timeout);
  void RequestIdleShutdown();
  void RunHeartbeat(const Context& ctx, const CancelFunc& cancel);
  void RunInboundWatchdog(const Context& ctx, const CancelFunc& cancel,
                          const std::shared_ptr<InboundState>& in);
  void RunIdleMonitor(const Context& ctx, const CancelFunc& cancel,
                      std::chrono::nanoseconds timeout);
  void RunDetachWatch(const Context& ctx);
  void RunAutoUpgradeWatch(const Context& ctx, const CancelFunc& cancel);
  bool TryAutoUpgrade(const Context& ctx);

  // Outboxes.
  void SendCheckRunUpdate(pb::CheckRunUpdate u);
  std::shared_ptr<Outbox> LockCurrentOutbox(const std::string& run_id,
                                            std::unique_lock<std::mutex>* l);
  void FlushPendingLocked(Outbox& o);
  void EnforceOutboxLimit();
  std::string OldestEvictableOutbox(const std::vector<std::string>& order);
  void ResendPendingAll();
  void EmitRunning(const std::string& run_id, int64_t& seq);
  void EmitLog(const std::string& run_id, int64_t& seq, std::string_view text);
  void EmitTerminal(const std::string& run_id, int64_t& seq,
                    std::string_view status, int32_t exit_code,
                    std::string_view summary,
                    std::vector<pb::CapturedCheckFile> files);
  void EmitError(const std::string& run_id, int64_t seq, std::string_view text);
  bool ChecksIdleLocked();

  // Run-once.
  void MaybeFinishOnce();
  void ScheduleOnceAckFallback();
  void FinishOnce();

  // Check runs.
  void HandleCheckRunSpec(const pb::RunChecks& m, const RepoClient& repo,
                          const pb::CheckRunSpec* spec);
  void EmitSetupFailure(const pb::RunChecks& m, std::string_view text);
  bool StartCheckRun(const std::string& run_id, CancelFunc cancel);
  void ClearCheckRun(const std::string& run_id);
  void RememberRecentLocked(const std::string& run_id);
  Result<ChannelPtr> DialUnary(const Context& ctx, std::string_view addr);
  Result<std::shared_ptr<cache::ObjectCache>> SharedObjectCache();

  // Standby.
  Result<pb::StandbyPollResponse> StandbyPollRPC(const Context& ctx);
  Result<ChannelPtr> PollConnection();
  Status RefuseClearToken(std::string_view addr) const;

  // Events socket.
  std::function<void()> StartEventsSocketServer(const Context& ctx);
  void SyncEventSubscriptions(const Context& ctx);

  HostCallbacks host_;
  Context base_ctx_;
  std::string instance_id_;
  std::string runtime_given_;

  mutable std::mutex mu_;
  std::shared_ptr<SendQueue> queue_;
  std::string daemon_id_;
  std::map<std::string, CancelFunc> check_runs_;
  std::map<std::string, std::shared_ptr<Outbox>> outboxes_;
  std::vector<std::string> outbox_order_;
  std::set<std::string> recent_;
  std::vector<std::string> recent_order_;

  std::atomic<bool> detaching_{false};
  std::atomic<bool> standby_unsupported_{false};
  std::atomic<bool> doorbell_open_{false};
  std::atomic<int32_t> active_check_handlers_{0};
  std::atomic<bool> upgrade_drain_{false};
  mutable std::mutex upgraded_mu_;
  std::string upgraded_binary_;

  std::mutex cache_mu_;
  std::shared_ptr<cache::ObjectCache> cache_;

  std::mutex poll_mu_;
  ChannelPtr poll_conn_;

  mutable std::mutex idle_mu_;
  TimePoint last_activity_{};
  int active_work_ = 0;
  bool idle_shutdown_ = false;

  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool wake_pending_ = false;

  // The journal of unfinished runs (run_journal.h); empty: none.
  std::string journal_dir_;
  void ReportLostRuns();

  std::atomic<bool> once_claimed_{false};
  std::atomic<bool> once_done_{false};
  std::mutex once_cancel_mu_;
  CancelFunc once_cancel_;

  EventRelayHub relay_;
  std::mutex sub_sync_mu_;

  // Tasks that outlive one stream (check handlers, the run-once fallback);
  // joined when the daemon is destroyed.
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex tasks_mu_;
  std::vector<Task> tasks_;
  void Spawn(std::function<void()> fn);
};

// The detach delay: the flag when given (never negative), else
// VORNWELL_RUNNER_DETACH_AFTER, else 2 minutes; 0 stays connected.
Result<std::chrono::nanoseconds> DetachAfterFor(
    bool given, std::chrono::nanoseconds value,
    const std::function<std::string(std::string_view)>& getenv);

}  // namespace vn::runnerd

#endif  // VN_CLI_INTERNAL_RUNNERD_DAEMON_H_
