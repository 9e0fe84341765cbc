// The daemon's connection loop: Run and ServeConnection, the host
// callbacks' fallbacks, run-once completion and the tasks that outlive a
// stream.
#include "cli/internal/runnerd/daemon.h"

#include <fmt/format.h>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/runnerd/run_journal.h"
#include "core/strings/strings.h"
#include "proto/core/v1/agent.vnrpc.h"
#include "proto/core/v1/runner.vnrpc.h"
#include "rpc/status.h"

namespace vn::runnerd {

namespace {

using namespace std::chrono_literals;

constexpr size_t kSendQueueCapacity = 128;

class NullBuf : public std::streambuf {
 protected:
  // Returning the character reports success, so the stream swallows text without ever entering a
  // failed state.
  int overflow(int c) override { return c; }
};

// The buffer is declared before the stream that uses it, so it is also destroyed after it.
std::ostream& Discard() {
  static NullBuf buf;
  static std::ostream out(&buf);
  return out;
}

// The writing side of a Connect stream.
class StreamSender : public DaemonMessageSender {
 public:
  explicit StreamSender(
      std::shared_ptr<
          rpc::ClientReaderWriter<pb::DaemonMessage, pb::ServerMessage>>
          s)
      : s_(std::move(s)) {}
  Status Send(const pb::DaemonMessage& m) override { return s_->Send(m); }
  Status CloseSend() override { return s_->CloseSend(); }

 private:
  std::shared_ptr<rpc::ClientReaderWriter<pb::DaemonMessage, pb::ServerMessage>>
      s_;
};

// A cancellation arrives either as the local error kind or as an RPC status code. ServeConnection
// uses this to ignore send errors that merely follow from its own cancel.
bool IsCancellation(const Error& e) {
  return e.Is(kErrCanceled) || rpc::CodeOf(e) == rpc::Code::kCanceled;
}

}  // namespace

bool IsLoopbackDialAddr(std::string_view addr);

Daemon::Daemon(const Context& base, HostCallbacks host)
    : host_(std::move(host)), base_ctx_(base), instance_id_(NewInstanceID()) {
  // Without a getenv callback each lookup yields an empty string, so the slot count is derived as
  // if no variable were set.
  Slots = CheckSlotsFor(0, [this](std::string_view k) {
    return host_.Exec.getenv ? host_.Exec.Getenv(k) : std::string();
  });
}

// Check runs are cancelled before their threads are joined. The list is swapped out so that the
// joins happen without tasks_mu_: a task that calls Spawn while it ends would otherwise block on
// the mutex that its joiner holds.
Daemon::~Daemon() {
  CancelAll();
  std::vector<Task> tasks;
  {
    std::lock_guard l(tasks_mu_);
    tasks.swap(tasks_);
  }
  tasks.clear();
}

void Daemon::Spawn(std::function<void()> fn) {
  std::lock_guard l(tasks_mu_);
  // Tasks that have ended are joined here, so that a long-running runner
  // keeps no finished threads.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  // The flag is shared by the thread and its Task entry, so it stays valid when the vector moves
  // its entries. It is set after fn returns, so a join in the sweep above has next to nothing to
  // wait for.
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{done, std::jthread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        })});
}

std::ostream& Daemon::Err() {
  return host_.Stderr != nullptr ? *host_.Stderr : Discard();
}

void Daemon::Say(std::string_view text) {
  if (Quiet || host_.Stderr == nullptr) return;
  *host_.Stderr << text << "\n" << std::flush;
}

void Daemon::SetDaemonID(std::string_view id) {
  std::lock_guard l(mu_);
  daemon_id_ = strings::Trim(id);
}

std::string Daemon::DaemonID() const {
  std::lock_guard l(mu_);
  return daemon_id_;
}

std::string Daemon::UpgradedBinaryPath() const {
  std::lock_guard l(upgraded_mu_);
  return upgraded_binary_;
}

// The cancel functions are copied under mu_ and called after it is released, so one that leads
// back to code taking mu_ cannot deadlock.
void Daemon::CancelAll() {
  std::vector<CancelFunc> cancels;
  {
    std::lock_guard l(mu_);
    for (auto& [id, c] : check_runs_) cancels.push_back(c);
  }
  for (auto& c : cancels) c();
}

// The host's callback decides when there is one. Without it only loopback addresses are dialled,
// with default options; any other address is an error.
Result<ChannelPtr> Daemon::DialUnary(const Context& ctx,
                                     std::string_view addr) {
  if (host_.Dial) return host_.Dial(ctx, addr);
  if (IsLoopbackDialAddr(addr)) {
    rpc::DialOptions o;
    o.target = std::string(addr);
    return rpc::Dial(ctx, std::move(o));
  }
  return Fail("runner dial callback is not configured");
}

// A blank token passes, as there is nothing to disclose. ServeConnection asks this before it
// dials, so a refusal opens no connection.
Status Daemon::RefuseClearToken(std::string_view addr) const {
  if (strings::Trim(host_.Token).empty()) return Ok();
  if (host_.TokenTravelsInClear && host_.TokenTravelsInClear(addr)) {
    return Fail(NewRunnerError(
        "insecure_transport",
        fmt::format("refusing to send the runner's token in clear to {}",
                    strings::Trim(addr)),
        "Use a TLS address (grpcs:// or port 443) for a server on another "
        "machine."));
  }
  return Ok();
}

// The instance id is fixed when the daemon is constructed, so every reconnect registers with the
// same one. Without Slots the capacity is told as 0.
pb::DaemonMessage Daemon::RegisterMessage(std::string_view name,
                                          std::string_view runtime) {
  std::vector<std::string> runtimes = host_.ContainerRuntimes
                                          ? host_.ContainerRuntimes()
                                          : std::vector<std::string>{};
  return RegisterDaemonMessageWithLabels(
      name, runtime, host_.Version, instance_id_, Slots ? Slots->capacity() : 0,
      !checkexec::RequireContainerChecks(host_.Exec), Labels, runtimes,
      host_.CollectMetadata);
}

bool Daemon::IdleShutdownRequested() const {
  std::lock_guard l(idle_mu_);
  return idle_shutdown_;
}

Status Daemon::Run(const Context& parent, std::string_view runtime,
                   std::chrono::nanoseconds idle_timeout) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  // Work started later through base_ctx_, such as the run-once fallback, now ends with this Run.
  base_ctx_ = ctx;
  // A runtime passed in wins, then events mode, then the value set beforehand. With an empty
  // argument and EventsOnly set, a preset Runtime is replaced by "events".
  if (!runtime.empty()) {
    Runtime = std::string(runtime);
  } else if (EventsOnly) {
    Runtime = "events";
  } else if (Runtime.empty()) {
    Runtime = "automation";
  }
  if (EventsOnly) DetachAfter = 0ns;
  // A run-once runner neither detaches nor upgrades: a zero delay keeps ServeConnection from
  // starting the detach watch, and without AutoUpgrade, TryAutoUpgrade returns false. The stored
  // cancel is what FinishOnce calls to end Run.
  if (Once) {
    DetachAfter = 0ns;
    AutoUpgrade.reset();
    std::lock_guard l(once_cancel_mu_);
    once_cancel_ = cancel;
  }
  std::function<void()> stop_socket = StartEventsSocketServer(ctx);
  std::vector<std::jthread> run_tasks;
  struct Leave {
    Daemon* d;
    CancelFunc cancel;
    std::function<void()>& stop_socket;
    std::vector<std::jthread>& tasks;
    // The context is cancelled before the tasks are joined, because they wait on it. Clearing
    // once_cancel_ last means that a late FinishOnce finds nothing to call.
    ~Leave() {
      d->CancelAll();
      cancel();
      if (stop_socket) stop_socket();
      d->ClosePollConnection();
      tasks.clear();
      std::lock_guard l(d->once_cancel_mu_);
      d->once_cancel_ = nullptr;
    }
  } leave{this, cancel, stop_socket, run_tasks};

  {
    std::lock_guard l(idle_mu_);
    // Idleness counts from here; the field's initial value is the clock's epoch, which would look
    // like decades of silence.
    last_activity_ = std::chrono::system_clock::now();
  }
  if (idle_timeout > 0ns) {
    run_tasks.emplace_back([this, ctx, cancel, idle_timeout] {
      RunIdleMonitor(ctx, cancel, idle_timeout);
    });
  }
  if (!EventsOnly && host_.DiskMaintenance) {
    run_tasks.emplace_back([this, ctx] { host_.DiskMaintenance(ctx); });
  }
  if (!EventsOnly && !host_.Home.empty()) {
    journal_dir_ = RunJournalDir(host_.Home, ResolvedRunnerName(Name));
    ReportLostRuns();
  }

  auto exit_lines = [&]() -> Status {
    if (!Quiet) {
      if (once_done_.load()) {
        Say("runner completed single job (--once); exiting");
      } else if (IdleShutdownRequested()) {
        Say("runner exited after idle timeout");
      }
    }
    return Ok();
  };

  // Told once, by the first registration that succeeds: a first attempt
  // that failed before it was answered has told nothing.
  bool announce = true;
  for (;;) {
    Status st = ServeConnection(ctx, Name, runtime, &announce);
    // After a detach the runner stands by only when idle; a run that has started meanwhile makes
    // it reconnect at once. An Ok from Standby means connect again, an installed upgrade is passed
    // on, and its other errors end Run normally.
    if (!st && st.error().Is(kErrRunnerDetached)) {
      if (!ChecksIdle()) continue;
      if (TryAutoUpgrade(ctx)) return Fail(Error::Of(kErrRunnerUpgraded));
      Status sb = Standby(ctx);
      if (sb) continue;
      if (sb.error().Is(kErrRunnerUpgraded)) return sb;
      return exit_lines();
    }
    // The watch task ended the stream to make room for an upgrade. The exchange consumes the
    // request, so if nothing gets installed the runner reconnects without the usual pause and
    // without repeating it.
    if (upgrade_drain_.exchange(false)) {
      if (ctx.Done()) return exit_lines();
      if (TryAutoUpgrade(ctx)) return Fail(Error::Of(kErrRunnerUpgraded));
      continue;
    }
    if (st) {
      if (ctx.Done()) return exit_lines();
      return Ok();
    }
    if (ctx.Done()) return exit_lines();
    Say(fmt::format("runner stream disconnected: {}; reconnecting...",
                    rpc::PlainText(st.error())));
    // Cancellation cuts the pause short and ends Run.
    if (ctx.WaitFor(2s)) return exit_lines();
  }
}

// The runs a runner of this name that is gone left unfinished: errored, once
// the stream is up, and never run again should the server deliver one again.
void Daemon::ReportLostRuns() {
  const LostRuns found = FindLostRuns(journal_dir_);
  for (const std::string& damaged : found.damaged) {
    Say(fmt::format("runner cannot report a lost run: {}", damaged));
  }
  for (const LostRun& lost : found.runs) {
    {
      std::lock_guard l(mu_);
      RememberRecentLocked(lost.run_id);
    }
    Say(fmt::format("runner reports run {} as errored: {}", lost.run_id,
                    kRunnerStoppedDuringRun));
    EmitError(lost.run_id, lost.last_seq, kRunnerStoppedDuringRun);
  }
}

// Returns Ok only when ctx is done. Otherwise the error says why the stream ended:
// kErrRunnerDetached, a send error, kErrEOF for an orderly end, or the receive error.
Status Daemon::ServeConnection(const Context& ctx, std::string_view name,
                               std::string_view runtime, bool* announce) {
  VN_CHECK_OK(RefuseClearToken(host_.ServerAddr));
  auto conn_r = host_.DialStream ? host_.DialStream(ctx, host_.ServerAddr)
                                 : DialUnary(ctx, host_.ServerAddr);
  if (!conn_r) return std::unexpected(conn_r.error());
  ChannelPtr conn = *conn_r;
  // Declared before the stream's tasks, so the channel is closed only after they have been joined.
  rpc::ChannelCloser closer(conn);

  using Stream = rpc::ClientReaderWriter<pb::DaemonMessage, pb::ServerMessage>;
  auto auth = [this](const Context& c) {
    if (host_.AuthContext) return host_.AuthContext(c);
    return c;
  };
  const pb::DaemonMessage reg = RegisterMessage(name, runtime);

  auto [sctx, scancel] = Context::WithCancel(ctx);
  std::shared_ptr<Stream> stream;
  auto open = [&](bool agent) -> Status {
    Result<std::unique_ptr<Stream>> s =
        agent ? pb::AgentServiceClient(conn).Connect(auth(sctx))
              : pb::RunnerServiceClient(conn).Connect(auth(sctx));
    if (!s) return std::unexpected(s.error());
    stream = std::shared_ptr<Stream>(std::move(*s));
    return stream->Send(reg);
  };
  VN_CHECK_OK(open(false));
  auto first = stream->Recv();
  // A server without the runner service says so on the first receive. The same registration is
  // then sent to the agent service, under a fresh context, since the cancelled one would end the
  // new stream too.
  if (!first && rpc::CodeOf(first.error()) == rpc::Code::kUnimplemented) {
    scancel();
    std::tie(sctx, scancel) = Context::WithCancel(ctx);
    VN_CHECK_OK(open(true));
    first = stream->Recv();
  }
  if (!first) {
    scancel();
    return std::unexpected(first.error());
  }
  if (!*first || !(*first)->has_registered() ||
      strings::Trim((*first)->registered().daemon_id()).empty()) {
    scancel();
    return Fail(NewRunnerError("runner_protocol_error",
                               "server did not acknowledge runner registration",
                               "Try restarting the runner."));
  }
  // Kept as received for the host callbacks; SetDaemonID stores it trimmed.
  const std::string raw_id = (*first)->registered().daemon_id();

  auto queue = SendQueue::NewWithCancel(sctx, scancel,
                                        std::make_shared<StreamSender>(stream),
                                        kSendQueueCapacity);
  {
    std::lock_guard l(mu_);
    queue_ = queue;
  }
  std::vector<std::jthread> tasks;
  struct Leave {
    Daemon* d;
    CancelFunc cancel;
    std::shared_ptr<SendQueue> q;
    std::vector<std::jthread>& tasks;
    // Cancelling comes first, as the queue and the tasks end on it. queue_ is reset only if it is
    // still this stream's queue.
    ~Leave() {
      cancel();
      q->WaitDone();
      {
        std::lock_guard l(d->mu_);
        if (d->queue_ == q) d->queue_.reset();
      }
      d->relay_.DisconnectAll();
      tasks.clear();
    }
  } leave{this, scancel, queue, tasks};

  SetDaemonID(raw_id);
  if (host_.OnRegistered) host_.OnRegistered(raw_id);
  auto in = std::make_shared<InboundState>();
  // The watchdog measures silence from the registration until the first message arrives.
  in->Mark(std::chrono::system_clock::now());
  // Cleared before ReportOnline is called, so a later registration does not announce again,
  // whatever that call returns.
  if (*announce) {
    *announce = false;
    if (host_.ReportOnline) {
      VN_CHECK_OK(host_.ReportOnline(raw_id));
    } else if (!Quiet && host_.Stdout != nullptr) {
      *host_.Stdout << fmt::format("runner {} online\n", strings::Trim(raw_id))
                    << std::flush;
    }
  }

  Context stream_ctx = sctx;
  CancelFunc stream_cancel = scancel;
  // Resending has its own thread so that the receive loop can take in acknowledgements meanwhile.
  tasks.emplace_back([this] { ResendPendingAll(); });
  if (relay_.Count() > 0) {
    tasks.emplace_back(
        [this, stream_ctx] { SyncEventSubscriptions(stream_ctx); });
  }
  tasks.emplace_back([this, stream_ctx, stream_cancel] {
    RunHeartbeat(stream_ctx, stream_cancel);
  });
  if (DetachAfter > 0ns && !standby_unsupported_.load()) {
    tasks.emplace_back([this, stream_ctx] { RunDetachWatch(stream_ctx); });
  }
  if (AutoUpgrade && AutoUpgrade->Enabled()) {
    tasks.emplace_back([this, stream_ctx, stream_cancel] {
      RunAutoUpgradeWatch(stream_ctx, stream_cancel);
    });
  }
  tasks.emplace_back([this, stream_ctx, stream_cancel, in] {
    RunInboundWatchdog(stream_ctx, stream_cancel, in);
  });

  Status recv_end = Ok();
  for (;;) {
    auto m = stream->Recv();
    if (!m) {
      recv_end = std::unexpected(m.error());
      break;
    }
    if (!*m) break;  // the server ended the stream
    in->Mark(std::chrono::system_clock::now());
    HandleServerMessage(stream_ctx, stream_cancel, **m);
  }
  scancel();
  // The exchange keeps the flag from leaking into the next stream. A detach counts only if the
  // stream ended in order; with a receive error it is handled as a lost connection.
  bool detaching = detaching_.exchange(false);
  if (detaching && recv_end) return Fail(Error::Of(kErrRunnerDetached));
  if (ctx.Done()) return Ok();
  // Once the queue is done its error is final. It goes before the receive error, unless it is only
  // the cancellation requested above.
  queue->WaitDone();
  if (auto qerr = queue->Err(); qerr && !IsCancellation(*qerr)) {
    return std::unexpected(*qerr);
  }
  // An orderly end of the stream reads as the end of the input.
  if (recv_end) return Fail(Error::Of(kErrEOF));
  return recv_end;
}

// ---- run-once ----

void Daemon::MaybeFinishOnce() {
  if (Once && once_claimed_.load() && ChecksIdle()) FinishOnce();
}

// Ends a run-once runner whose job is claimed but not settled within OnceAckTimeout, or 10 seconds
// when that is not positive. If the checks are already idle it ends at once.
void Daemon::ScheduleOnceAckFallback() {
  if (!Once || !once_claimed_.load()) return;
  if (ChecksIdle()) {
    FinishOnce();
    return;
  }
  std::chrono::nanoseconds wait = OnceAckTimeout > 0ns ? OnceAckTimeout : 10s;
  Context base = base_ctx_;
  Spawn([this, wait, base] {
    // WaitFor returns true on cancellation, when Run is ending anyway.
    if (!base.WaitFor(wait)) FinishOnce();
  });
}

void Daemon::FinishOnce() {
  bool expected = false;
  // Only the first caller gets past this. The flag is set before the cancel, so Run sees it when
  // it chooses its exit line.
  if (!once_done_.compare_exchange_strong(expected, true)) return;
  CancelFunc c;
  {
    std::lock_guard l(once_cancel_mu_);
    c = once_cancel_;
  }
  if (c) c();
}

// On true the new path is already stored, so the caller that receives kErrRunnerUpgraded can read
// UpgradedBinaryPath.
bool Daemon::TryAutoUpgrade(const Context& ctx) {
  if (!AutoUpgrade || !AutoUpgrade->Enabled() || !ChecksIdle()) return false;
  std::string path = AutoUpgrade->MaybeUpgrade(ctx);
  if (path.empty()) return false;
  std::lock_guard l(upgraded_mu_);
  upgraded_binary_ = path;
  return true;
}

void Daemon::RunAutoUpgradeWatch(const Context& ctx, const CancelFunc& cancel) {
  std::chrono::nanoseconds interval = AutoUpgrade->Interval();
  if (interval <= 0ns) interval = 1h;
  // Looks four times per interval, but between 5 seconds and 5 minutes apart: 1 hour gives 15
  // minutes, cut to 5. An interval below the tick replaces it, so 2 seconds gives 2 seconds rather
  // than 5, with 10 ms as the floor.
  std::chrono::nanoseconds tick =
      std::clamp<std::chrono::nanoseconds>(interval / 4, 5s, 5min);
  if (interval < tick)
    tick = std::max<std::chrono::nanoseconds>(interval, 10ms);
  while (!ctx.WaitFor(tick)) {
    // A due check waits for later ticks while checks run. Nothing is installed here: the flag, set
    // before the cancel, tells Run to do it once the stream has ended.
    if (AutoUpgrade->Due() && ChecksIdle()) {
      upgrade_drain_.store(true);
      cancel();
      return;
    }
  }
}

}  // namespace vn::runnerd
