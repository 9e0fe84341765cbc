// Standby and detach: an idle runner leaves its work stream and polls the
// server with a cheap unary call until a check is queued for it, a local
// event watcher attaches or the server refuses standby; a websocket doorbell
// makes it poll at once.
#include <fmt/format.h>

#include <random>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/runnerd/checks.h"
#include "cli/internal/runnerd/daemon.h"
#include "cli/internal/runnerd/doorbell.h"
#include "core/encoding/duration.h"
#include "core/strings/strings.h"
#include "proto/core/v1/agent.vnrpc.h"
#include "proto/core/v1/runner.vnrpc.h"
#include "rpc/status.h"

namespace vn::runnerd {

namespace {

using namespace std::chrono_literals;

bool StandbyRefused(const Error& e) {
  rpc::Code c = rpc::CodeOf(e);
  return c == rpc::Code::kFailedPrecondition || c == rpc::Code::kUnimplemented;
}

std::chrono::nanoseconds Jitter(std::chrono::nanoseconds wait) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  int64_t max = wait.count() / 10;
  if (max <= 0) return 0ns;
  return std::chrono::nanoseconds(
      std::uniform_int_distribution<int64_t>(0, max)(rng));
}

std::string WholeSeconds(std::chrono::nanoseconds d) {
  return encoding::FormatDuration(
      std::chrono::duration_cast<std::chrono::seconds>(d + 500ms));
}

}  // namespace

bool Daemon::ChecksIdleLocked() {
  return active_check_handlers_.load() == 0 && relay_.Count() == 0 &&
         check_runs_.empty() && outboxes_.empty();
}

bool Daemon::ChecksIdle() {
  if (active_check_handlers_.load() != 0 || relay_.Count() != 0) return false;
  std::lock_guard l(mu_);
  return check_runs_.empty() && outboxes_.empty();
}

void Daemon::WakeStandby() {
  std::lock_guard l(wake_mu_);
  wake_pending_ = true;
  wake_cv_.notify_all();
}

void Daemon::RunDetachWatch(const Context& ctx) {
  const std::chrono::nanoseconds tick =
      DetachAfter >= 10s ? std::chrono::nanoseconds(5s)
                         : std::max<std::chrono::nanoseconds>(DetachAfter / 2, 1ms);
  auto idle_start = std::chrono::steady_clock::now();
  while (!ctx.WaitFor(tick)) {
    auto t = std::chrono::steady_clock::now();
    if (!ChecksIdle()) {
      idle_start = t;
      continue;
    }
    if (t - idle_start < DetachAfter) continue;
    DetachOutcome o = TryDetach(ctx);
    if (o != DetachOutcome::kNotNow) return;
    idle_start = t;
  }
}

DetachOutcome Daemon::TryDetach(const Context& ctx) {
  doorbell_open_.store(false);
  auto poll = StandbyPollRPC(ctx);
  if (!poll) {
    if (StandbyRefused(poll.error())) {
      standby_unsupported_.store(true);
      Say("the server does not take detached runners; staying connected");
      return DetachOutcome::kUnsupported;
    }
    return DetachOutcome::kNotNow;
  }
  if (poll->pending()) return DetachOutcome::kNotNow;
  {
    std::lock_guard l(mu_);
    if (!ChecksIdleLocked()) return DetachOutcome::kNotNow;
    detaching_.store(true);
  }
  pb::DaemonMessage m;
  m.mutable_detach();
  if (!SendDaemonMessage(ctx, m)) {
    detaching_.store(false);
    return DetachOutcome::kNotNow;
  }
  return DetachOutcome::kDetached;
}

Result<ChannelPtr> Daemon::PollConnection() {
  std::lock_guard l(poll_mu_);
  if (poll_conn_) return poll_conn_;
  Result<ChannelPtr> c =
      host_.DialLazy ? host_.DialLazy(host_.ServerAddr, host_.Insecure)
                     : DialUnary(Context::Background(), host_.ServerAddr);
  if (!c) return std::unexpected(c.error());
  poll_conn_ = *c;
  return poll_conn_;
}

void Daemon::ClosePollConnection() {
  ChannelPtr c;
  {
    std::lock_guard l(poll_mu_);
    c.swap(poll_conn_);
  }
  if (c) c->Close();
}

Result<pb::StandbyPollResponse> Daemon::StandbyPollRPC(const Context& ctx) {
  if (StandbyPollFn) return StandbyPollFn(ctx);
  VN_CHECK_OK(RefuseClearToken(host_.ServerAddr));
  VN_TRY(conn, PollConnection());
  Context auth = host_.AuthContext ? host_.AuthContext(ctx) : ctx;
  auto [call, cancel] = Context::WithTimeout(auth, 20s);
  pb::StandbyPollRequest req;
  req.set_name(ResolvedRunnerName(Name));
  std::string rt = strings::Trim(Runtime);
  req.set_runtime(rt.empty() ? "automation" : rt);
  req.set_version(RegisteredVersion(host_.Version));
  std::vector<std::string> runtimes =
      host_.ContainerRuntimes ? host_.ContainerRuntimes()
                              : std::vector<std::string>{};
  for (const std::string& r : runtimes) req.add_container_runtimes(r);
  bool allow = !checkexec::RequireContainerChecks(host_.Exec);
  req.set_allow_host_exec(allow);
  req.set_instance_id(instance_id_);
  req.set_doorbell_open(doorbell_open_.load());
  int32_t slots = Slots ? Slots->capacity() : 0;
  if (host_.CollectMetadata) {
    *req.mutable_metadata() = host_.CollectMetadata(Labels, runtimes, allow, slots);
  }
  auto r = pb::RunnerServiceClient(conn).StandbyPoll(call, req);
  if (!r && rpc::CodeOf(r.error()) == rpc::Code::kUnimplemented) {
    r = pb::AgentServiceClient(conn).StandbyPoll(call, req);
  }
  cancel();
  if (!r) return std::unexpected(r.error());
  return std::move(**r);
}

Status Daemon::Standby(const Context& ctx) {
  Say(fmt::format("idle for {}: detached from the server; polling for queued "
                  "checks (it connects again when one is queued)",
                  encoding::FormatDuration(DetachAfter)));
  auto getenv = [this](std::string_view k) {
    return host_.Exec.getenv ? host_.Exec.Getenv(k) : std::string();
  };
  int n = 0;
  std::unique_ptr<DoorbellListener> bell;
  struct StopBell {
    std::unique_ptr<DoorbellListener>& b;
    ~StopBell() {
      if (b) b->Stop();
    }
  } stop_bell{bell};
  // Anything that should end a wait notifies this condition.
  auto notify = [this] {
    std::lock_guard l(wake_mu_);
    wake_cv_.notify_all();
  };
  Context::Registration ctx_wake = ctx.OnDone(notify);

  for (;;) {
    bool was_connected = bell && bell->IsConnected();
    doorbell_open_.store(was_connected);
    auto poll = StandbyPollRPC(ctx);
    if (ctx.Done()) return ctx.Err();
    std::chrono::nanoseconds wait{0};
    bool skip_override = false;
    if (!poll && StandbyRefused(poll.error())) {
      standby_unsupported_.store(true);
      Say("the server does not take detached runners: connecting");
      return Ok();
    }
    if (!poll) {
      ClosePollConnection();
      wait = std::min<std::chrono::nanoseconds>(30s * (1 << std::min(n, 8)), 300s);
      Say(fmt::format("standby poll failed: {}; trying again in {}",
                      poll.error().Text(), WholeSeconds(wait)));
      ++n;
    } else {
      if (poll->pending()) {
        Say("a check is queued: connecting");
        return Ok();
      }
      wait = poll->poll_after_ms() >= 1
                 ? std::chrono::nanoseconds(std::chrono::milliseconds(poll->poll_after_ms()))
                 : std::chrono::nanoseconds(30s);
      wait = std::clamp<std::chrono::nanoseconds>(wait, 5s, 300s);
      if (!poll->doorbell_url().empty() && !poll->doorbell_token().empty() &&
          !DoorbellDisabled(getenv)) {
        bool tls = host_.UsesNonLoopbackTLS
                       ? host_.UsesNonLoopbackTLS(host_.ServerAddr)
                       : (!strings::Trim(host_.ServerAddr).empty() &&
                          !IsLoopbackDialAddr(host_.ServerAddr) && !host_.Insecure);
        if (bell) {
          bell->Update(poll->doorbell_url(), poll->doorbell_token(), tls);
        } else {
          auto insecure = host_.InsecureFromContext
                              ? host_.InsecureFromContext
                              : DoorbellListener::InsecureTest(
                                    [this](const Context&) { return host_.Insecure; });
          bell = DoorbellListener::Listen(
              ctx, poll->doorbell_url(), poll->doorbell_token(), tls, insecure,
              [this](std::string_view t) { Say(t); }, getenv);
          bell->SetNotify(notify);
          bell->WaitReady(ctx, 2s);
        }
        bool now = bell->IsConnected();
        doorbell_open_.store(now);
        if (!was_connected && now) {
          n = 0;
          continue;
        }
        if (was_connected && now && poll->safety_poll_after_ms() > 0) {
          wait = std::chrono::milliseconds(poll->safety_poll_after_ms());
          skip_override = true;
        }
      }
      if (TryAutoUpgrade(ctx)) return Fail(Error::Of(kErrRunnerUpgraded));
      n = 0;
    }
    if (auto o = StandbyPollOverride(getenv); o && !(bell && bell->IsConnected())) {
      (void)skip_override;
      wait = *o;
      if (n >= 2) {
        wait = std::min<std::chrono::nanoseconds>(*o * (1 << std::min(n - 1, 8)),
                                                  300s);
      }
    }
    wait += Jitter(wait);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock l(wake_mu_);
    for (;;) {
      if (ctx.Done()) return ctx.Err();
      if (wake_pending_) {
        wake_pending_ = false;
        l.unlock();
        Say("local event watcher attached: connecting");
        return Ok();
      }
      if (bell && bell->Woken().TryTake()) {
        l.unlock();
        Say("the doorbell rang: polling");
        break;
      }
      if (bell && bell->Dropped().TryTake()) break;
      if (wake_cv_.wait_until(l, deadline) == std::cv_status::timeout) break;
    }
  }
}

Result<std::chrono::nanoseconds> DetachAfterFor(
    bool given, std::chrono::nanoseconds value,
    const std::function<std::string(std::string_view)>& getenv) {
  if (given) {
    if (value < 0ns) {
      return Fail(NewRunnerError("invalid_args",
                                 "--detach-after must not be negative",
                                 "Use 0 to stay connected."));
    }
    return value;
  }
  std::string v = strings::Trim(getenv ? getenv("VORNWELL_RUNNER_DETACH_AFTER")
                                       : std::string());
  if (v.empty()) return std::chrono::nanoseconds(2min);
  auto d = encoding::ParseDuration(v);
  if (!d || *d < 0ns) {
    return Fail(NewRunnerError(
        "invalid_args", "VORNWELL_RUNNER_DETACH_AFTER is not a duration: " + v,
        "Use a value like 2m, or 0 to stay connected."));
  }
  return *d;
}

}  // namespace vn::runnerd
