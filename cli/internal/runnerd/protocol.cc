/*
 * Carries the runner's outgoing stream and the small decisions around it. Messages handed to
 * SendQueue::Send by different threads pass through one bounded deque to a single task, Loop,
 * which alone calls the sender. One mutex and one condition variable serve that task, the blocked
 * senders and WaitDone. When the context ends or a write fails, the reason is recorded and the
 * queue stays stopped. The rest builds the registration message, hands out check slots under the
 * same wait-or-context pattern, and reads settings through a caller's getenv, falling back to
 * defaults on unusable values.
 */
#include "cli/internal/runnerd/protocol.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "cli/internal/checkexec/shell.h"
#include "core/encoding/ascii.h"
#include "core/encoding/duration.h"
#include "core/strings/strings.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/sysmem.h"

namespace vn::runnerd {

Error NewRunnerError(std::string code, std::string message, std::string hint) {
  Error e(message);
  e.With(std::make_shared<RunnerError>(std::move(code), std::move(message),
                                       std::move(hint)));
  return e;
}

// ---- SendQueue ----

std::shared_ptr<SendQueue> SendQueue::NewWithCancel(
    const Context& ctx, CancelFunc cancel,
    std::shared_ptr<DaemonMessageSender> sender, size_t capacity) {
  // At least one place: with capacity 0 no message would ever fit and Send could only wait for an
  // end.
  std::shared_ptr<SendQueue> q(new SendQueue(std::max<size_t>(capacity, 1)));
  q->cancel_ = std::move(cancel);
  q->sender_ = std::move(sender);
  // The callback and the task hold a plain pointer. A shared one in the task would keep the queue
  // alive for as long as Loop runs, and dropping the last one there would make the thread join
  // itself.
  SendQueue* raw = q.get();
  q->ctx_wake_ = ctx.OnDone([raw] {
    std::lock_guard l(raw->mu_);
    raw->cv_.notify_all();
  });
  // Started last, because Loop reads cancel_ and sender_ without the lock.
  q->thread_ = std::jthread([raw, ctx] { raw->Loop(ctx); });
  return q;
}

// The join waits for Loop, which returns only once the context has ended or a write has failed;
// nothing here asks it to stop.
SendQueue::~SendQueue() {
  ctx_wake_.Reset();
  if (thread_.joinable()) thread_.join();
}

void SendQueue::Loop(Context ctx) {
  for (;;) {
    std::shared_ptr<const pb::DaemonMessage> m;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return !ch_.empty() || ctx.Done(); });
      // Tested before the deque is read, so messages still queued when the context ends are
      // dropped, not sent.
      if (ctx.Done()) break;
      m = std::move(ch_.front());
      ch_.pop_front();
      cv_.notify_all();  // room for a waiting sender
    }
    // Written without mu_, so that other threads can queue during a slow write.
    if (Status st = sender_->Send(*m); !st) {
      {
        std::lock_guard l(mu_);
        // Set under the same lock as done_: Send dereferences send_err_ whenever it sees done_.
        send_err_ = st.error();
        done_ = true;
        cv_.notify_all();
      }
      // The stream is cancelled outside the lock: its wake-up takes mu_.
      if (cancel_) cancel_();
      MarkFinished();
      return;
    }
  }
  (void)sender_->CloseSend();
  {
    std::lock_guard l(mu_);
    Status err = ctx.Err();
    send_err_ = err ? Error::Of(kErrCanceled) : err.error();
    // Blocked senders are woken by the notify in MarkFinished, which follows at once.
    done_ = true;
  }
  MarkFinished();
}

void SendQueue::MarkFinished() {
  std::lock_guard l(mu_);
  finished_ = true;
  cv_.notify_all();
}

Status SendQueue::Send(const Context& ctx, const pb::DaemonMessage& m) {
  auto copy = std::make_shared<const pb::DaemonMessage>(m);
  // The callback locks mu_ so that its wake-up cannot fall between a waiter's test and its sleep.
  // The registration is made before this thread takes mu_ and dropped after it lets go.
  Context::Registration wake = ctx.OnDone([this] {
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  std::unique_lock l(mu_);
  if (done_) return std::unexpected(*send_err_);
  cv_.wait(l,
           [&] { return done_ || ch_.size() < capacity_ || ctx.Done(); });
  if (done_) return std::unexpected(*send_err_);
  // Room wins over an ended context: the message is still queued if there is a free place.
  if (ch_.size() < capacity_) {
    ch_.push_back(std::move(copy));
    // Loop, senders and WaitDone share cv_, so waking just one could pick a thread that has
    // nothing to do.
    cv_.notify_all();
    return Ok();
  }
  return ctx.Err();
}

std::optional<Error> SendQueue::Err() const {
  std::lock_guard l(mu_);
  return send_err_;
}

bool SendQueue::Stopped() const {
  std::lock_guard l(mu_);
  return done_;
}

// Must not be called from the cancel function: finished_ is set only after that function returns.
void SendQueue::WaitDone() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return finished_; });
}

// ---- inbound ----

bool InboundStale(TimePoint last, TimePoint now,
                  std::chrono::nanoseconds max_age) {
  if (last == TimePoint{} || max_age <= std::chrono::nanoseconds::zero())
    return false;
  if (now < last) return false;
  return now - last > max_age;
}

// ---- registration ----

std::string ResolvedRunnerName(std::string_view name) {
  std::string n = strings::Trim(name);
  if (!n.empty()) return n;
  auto host = platform::Hostname();
  if (host) {
    std::string h = strings::Trim(*host);
    if (!h.empty()) return h;
  }
  return "vn-runner";
}

std::string RegisteredVersion(std::string_view version) {
  std::string v = strings::Trim(version);
  return v.empty() ? "dev" : v;
}

pb::DaemonMessage RegisterDaemonMessageWithLabels(
    std::string_view name, std::string_view runtime, std::string_view version,
    std::string_view instance_id, int check_concurrency, bool allow_host_exec,
    const std::vector<std::string>& labels,
    const std::vector<std::string>& container_runtimes,
    const MetadataFunc& metadata) {
  pb::DaemonMessage m;
  pb::RegisterDaemon* r = m.mutable_register_();
  r->set_name(ResolvedRunnerName(name));
  r->set_runtime(std::string(runtime));
  r->set_version(RegisteredVersion(version));
  for (const std::string& rt : container_runtimes) r->add_container_runtimes(rt);
  r->set_allow_host_exec(allow_host_exec);
  r->set_instance_id(std::string(instance_id));
  r->set_check_concurrency(static_cast<int32_t>(check_concurrency));
  // The metadata repeats values set above; a given function builds that part alone, from the same
  // arguments.
  if (metadata) {
    *r->mutable_metadata() =
        metadata(labels, container_runtimes, allow_host_exec,
                 static_cast<int32_t>(check_concurrency));
  } else {
    for (const std::string& l : labels) r->mutable_metadata()->add_labels(l);
    for (const std::string& rt : container_runtimes)
      r->mutable_metadata()->add_container_runtimes(rt);
    r->mutable_metadata()->set_allow_host_exec(allow_host_exec);
    r->mutable_metadata()->set_check_concurrency(
        static_cast<int32_t>(check_concurrency));
  }
  return m;
}

// ---- check slots ----

bool CheckSlots::Acquire(const Context& ctx) {
  Context::Registration wake = ctx.OnDone([this] {
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return used_ < capacity_ || ctx.Done(); });
  if (used_ < capacity_) {
    ++used_;
    return true;
  }
  return false;
}

void CheckSlots::Release() {
  std::lock_guard l(mu_);
  // A release without a matching Acquire leaves the count at 0, so it never adds a slot.
  if (used_ > 0) --used_;
  cv_.notify_all();
}

int DefaultCheckConcurrencyFor(int cpus, int64_t memory_bytes) {
  int share = std::max(1, cpus / 2);
  if (memory_bytes > 0) {
    constexpr int64_t kGiB4 = int64_t{4} << 30;
    // Sets 4 GiB aside, then counts one check per further 4 GiB. With 8 processors and 16 GiB the
    // shares are 4 and (16 - 4) / 4 = 3, so 3 checks run.
    int64_t mem = std::max<int64_t>(0, memory_bytes - kGiB4) / kGiB4;
    share = std::min<int64_t>(share, std::max<int64_t>(1, mem));
  }
  return std::min(share, 8);
}

int DefaultCheckConcurrency() {
  static const int64_t memory = platform::TotalPhysicalMemory();
  return DefaultCheckConcurrencyFor(platform::AvailableCPUs(), memory);
}

std::shared_ptr<CheckSlots> CheckSlotsFor(
    int n, const std::function<std::string(std::string_view)>& getenv) {
  if (n > 0) return std::make_shared<CheckSlots>(n);
  if (n < 0) return nullptr;
  std::string v =
      strings::ToLower(strings::Trim(getenv ? getenv("VORNWELL_CHECK_CONCURRENCY")
                                          : std::string()));
  // A null result means no limit. Here "0" lifts the limit, while the argument n == 0 means that
  // the variable decides.
  if (v == "unlimited" || v == "0") return nullptr;
  if (!v.empty()) {
    std::string_view digits = v;
    if (digits.front() == '+') digits.remove_prefix(1);
    int64_t value = 0;
    auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be a number, so "3x" falls through to the default. The upper bound,
    // 1048576, keeps the cast to int exact.
    if (ec == std::errc() && end == digits.data() + digits.size() &&
        value > 0 && value <= 1 << 20) {
      return std::make_shared<CheckSlots>(static_cast<int>(value));
    }
  }
  return std::make_shared<CheckSlots>(DefaultCheckConcurrency());
}

std::string NewInstanceID() {
  std::string hex = platform::RandomHex(8);
  if (hex.size() == 16) return hex;
  return "p" + std::to_string(::getpid());
}

std::optional<std::chrono::nanoseconds> StandbyPollOverride(
    const std::function<std::string(std::string_view)>& getenv) {
  if (!getenv) return std::nullopt;
  std::string v = strings::Trim(getenv("VORNWELL_RUNNER_POLL_INTERVAL"));
  if (v.empty()) return std::nullopt;
  auto d = encoding::ParseDuration(v);
  if (!d || *d < std::chrono::milliseconds(10)) return std::nullopt;
  return *d;
}

// ---- host credentials ----

bool IsSensitiveHostEnvKey(std::string_view name, bool allow_vn_token) {
  return checkexec::IsSensitiveCredentialKey(name,
                                             allow_vn_token ? "1" : "");
}

std::vector<std::string> SanitizedRuntimeEnv(
    const std::vector<std::string>& env,
    const std::function<std::string(std::string_view)>& getenv) {
  return checkexec::JobEnvironment(
      env, getenv ? getenv("VN_AGENT_ALLOW_VN_TOKEN") : std::string());
}

}  // namespace vn::runnerd
