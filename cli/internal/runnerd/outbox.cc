// Dispatch of server messages, the per-run outboxes that keep every check-run
// update until the server acknowledges it, and the activity record with the
// heartbeat, the inbound watchdog and the idle monitor.
#include <fmt/format.h>

#include <algorithm>

#include "cli/internal/runnerd/checks.h"
#include "cli/internal/runnerd/daemon.h"
#include "cli/internal/runnerd/run_journal.h"
#include "core/encoding/duration.h"
#include "core/strings/strings.h"

namespace vn::runnerd {

namespace {

using namespace std::chrono_literals;

// A limit on log updates in effect: status and final updates are kept even when they alone exceed
// it.
constexpr size_t kMaxPendingPerOutbox = 256;
// Beyond this number, outboxes of finished runs are evicted. Unfinished runs can push the count
// higher.
constexpr size_t kMaxOutboxes = 128;
constexpr size_t kLogChunk = 262144;

// EmitLog sets neither field, EmitRunning sets a status and EmitTerminal sets both. An update that
// gives true here may be dropped on overflow.
bool IsLogUpdate(const pb::CheckRunUpdate& u) {
  return u.status().empty() && !u.final();
}

// The cast truncates, so half a second is added to round to the nearest second: 50.6s becomes 51s
// and 50.4s becomes 50s.
std::string Seconds(std::chrono::nanoseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d + 500ms);
  return encoding::FormatDuration(s);
}

}  // namespace

// Holds the unacknowledged updates of one run. The caller of a method ending in Locked must hold
// out_mu. Where both locks are needed, out_mu is taken before the daemon's mu_; taking them the
// other way round could deadlock.
struct Daemon::Outbox {
  std::mutex out_mu;
  std::deque<std::shared_ptr<pb::CheckRunUpdate>> pending;
  // Highest sequence number acknowledged so far.
  int64_t acked = 0;
  // Highest sequence number sent on flush_queue; it says nothing about any other queue.
  int64_t flushed = 0;
  // Holding the pointer keeps the old queue's address from being reused, so the comparison in
  // FlushLocked recognizes a new queue reliably.
  std::shared_ptr<SendQueue> flush_queue;
  bool terminal = false;

  void AppendLocked(std::shared_ptr<pb::CheckRunUpdate> u) {
    if (u->final()) terminal = true;
    pending.push_back(std::move(u));
    DropOverflowLocked();
  }
  void DropOverflowLocked() {
    // Removes the oldest log update first. With "running" as 1 and logs 2 to 257 there are 257
    // entries, so 2 goes and 1 stays.
    while (pending.size() > kMaxPendingPerOutbox) {
      auto it = std::find_if(pending.begin(), pending.end(),
                             [](const auto& u) { return IsLogUpdate(*u); });
      if (it == pending.end()) return;
      pending.erase(it);
    }
  }
  void FlushLocked(const std::shared_ptr<SendQueue>& q) {
    if (!q) return;
    // A new queue has carried none of these updates, so sending restarts after the last
    // acknowledged one. With acked 3 and flushed 7, updates 4 to 7 are sent again.
    if (q != flush_queue) {
      flush_queue = q;
      flushed = acked;
    }
    const Context forever = Context::Background();
    for (const auto& u : pending) {
      if (u->client_seq() <= flushed) continue;
      pb::DaemonMessage m;
      *m.mutable_check_update() = *u;
      // A failed send leaves flushed at the last success and the update in pending, so the next
      // flush tries again from there.
      if (!q->Send(forever, m)) return;
      flushed = u->client_seq();
    }
  }
  // Acknowledgements are cumulative: with 3, 4 and 5 pending, an ack of 4 leaves 5. Returns true
  // once the final update has been appended and nothing is pending; before that, an empty outbox
  // must stay because the run may send more.
  bool AckLocked(int64_t seq) {
    // An ack that arrives late with a lower number must not move the mark back.
    acked = std::max(acked, seq);
    while (!pending.empty() && pending.front()->client_seq() <= acked)
      pending.pop_front();
    // Updates of one run are appended in sequence order, so the acknowledged
    // ones are the oldest; any left behind by a reordering are dropped too.
    std::erase_if(pending, [&](const auto& u) { return u->client_seq() <= acked; });
    return terminal && pending.empty();
  }
};

// ---- senders ----

Status Daemon::SendDaemonMessage(const Context& ctx,
                                 const pb::DaemonMessage& m) {
  std::shared_ptr<SendQueue> q;
  {
    // The queue pointer is copied under mu_ and used after its release, so a slow send does not
    // block others who need mu_.
    std::lock_guard l(mu_);
    q = queue_;
  }
  if (!q) return Fail(Error::Of(kErrCanceled));
  return q->Send(ctx, m);
}

// ---- dispatch ----

void Daemon::HandleServerMessage(const Context& stream_ctx,
                                 const CancelFunc& cancel,
                                 const pb::ServerMessage& m) {
  switch (m.payload_case()) {
    case pb::ServerMessage::kEventNotice:
      MarkActivity();
      relay_.FanOut(m.event_notice());
      return;
    case pb::ServerMessage::kRunChecks: {
      if (EventsOnly) {
        EmitSetupFailure(m.run_checks(),
                         "runner is running in --events-only mode and does not "
                         "execute CI checks");
        return;
      }
      std::vector<std::string> ids = RunCheckIDs(&m.run_checks());
      Err() << fmt::format("runner received RunChecks: checks={} run_ids=[{}]\n",
                           m.run_checks().checks_size(),
                           strings::Join(ids, " "))
            << std::flush;
      // A message without checks does not claim the single run of Once mode.
      if (Once && m.run_checks().checks_size() > 0) once_claimed_.store(true);
      // Counted before the task is spawned; otherwise the idle monitor could see no active work
      // while the task has yet to start.
      BeginWork();
      // The task gets its own copy, since m is a reference that may not outlive this call.
      auto msg = std::make_shared<pb::RunChecks>(m.run_checks());
      Spawn([this, msg] {
        HandleRunChecks(*msg);
        EndWork();
        if (Once) ScheduleOnceAckFallback();
      });
      return;
    }
    // Unlike the other handled messages, a ping is not recorded as activity, so pings alone do not
    // put off the idle shutdown.
    case pb::ServerMessage::kPing: {
      pb::DaemonMessage hb;
      hb.mutable_heartbeat();
      if (!SendDaemonMessage(stream_ctx, hb)) cancel();
      return;
    }
    case pb::ServerMessage::kCheckAck:
      MarkActivity();
      HandleCheckRunAck(m.check_ack());
      return;
    case pb::ServerMessage::kCancelCheck:
      MarkActivity();
      HandleCancelCheckRun(m.cancel_check());
      return;
    default:
      return;
  }
}

// ---- outboxes ----

std::shared_ptr<Daemon::Outbox> Daemon::LockCurrentOutbox(
    const std::string& run_id, std::unique_lock<std::mutex>* lock) {
  // Finds or creates the run's outbox and returns it locked. It may be removed between the lookup
  // and the lock, so the map is checked again and the loop repeats if needed. An update appended
  // to a removed outbox would be out of reach of acknowledgements and of ResendPendingAll.
  for (;;) {
    std::shared_ptr<Outbox> o;
    {
      std::lock_guard l(mu_);
      auto it = outboxes_.find(run_id);
      if (it != outboxes_.end()) {
        o = it->second;
      } else {
        o = std::make_shared<Outbox>();
        outboxes_[run_id] = o;
        outbox_order_.push_back(run_id);
      }
    }
    std::unique_lock ol(o->out_mu);
    bool current;
    {
      std::lock_guard l(mu_);
      auto it = outboxes_.find(run_id);
      current = it != outboxes_.end() && it->second == o;
    }
    if (current) {
      *lock = std::move(ol);
      return o;
    }
  }
}

// The caller holds o.out_mu. Without a queue nothing is sent and the updates stay pending for a
// later stream.
void Daemon::FlushPendingLocked(Outbox& o) {
  std::shared_ptr<SendQueue> q;
  {
    std::lock_guard l(mu_);
    q = queue_;
  }
  o.FlushLocked(q);
}

void Daemon::SendCheckRunUpdate(pb::CheckRunUpdate u) {
  std::string id = strings::Trim(u.run_id());
  if (id.empty()) return;
  // The trimmed id is written back so that the update, the map key and the trimmed id of an
  // acknowledgement agree.
  u.set_run_id(id);
  {
    std::unique_lock<std::mutex> ol;
    std::shared_ptr<Outbox> o = LockCurrentOutbox(id, &ol);
    // Under the outbox's lock, so that the acknowledgement that ends the
    // run's journal cannot come before this entry.
    JournalRunUpdate(journal_dir_, id, u.client_seq());
    // Appended before the flush, because FlushLocked sends from pending and a failed send must
    // leave the update there.
    o->AppendLocked(std::make_shared<pb::CheckRunUpdate>(std::move(u)));
    FlushPendingLocked(*o);
  }
  // Must run after the block above has released out_mu: the search for a victim locks the outboxes
  // in turn, and std::mutex cannot be locked twice by one thread.
  EnforceOutboxLimit();
}

// Prefers the oldest finished run with nothing pending, else the oldest finished run, whose
// unacknowledged updates are then lost. With a running, b finished but pending and c finished and
// empty, it picks c; without c it picks b. An empty result means that no run has finished.
std::string Daemon::OldestEvictableOutbox(
    const std::vector<std::string>& order) {
  std::string terminal_with_pending;
  for (const std::string& id : order) {
    std::shared_ptr<Outbox> o;
    {
      std::lock_guard l(mu_);
      auto it = outboxes_.find(id);
      if (it == outboxes_.end()) continue;
      o = it->second;
    }
    std::lock_guard ol(o->out_mu);
    if (!o->terminal) continue;
    if (o->pending.empty()) return id;
    if (terminal_with_pending.empty()) terminal_with_pending = id;
  }
  return terminal_with_pending;
}

void Daemon::EnforceOutboxLimit() {
  for (;;) {
    std::vector<std::string> order;
    {
      std::lock_guard l(mu_);
      if (outboxes_.size() <= kMaxOutboxes) return;
      // A copy, so that mu_ is free while the outboxes are locked one by one; ids that vanish
      // meanwhile are skipped.
      order = outbox_order_;
    }
    std::string victim = OldestEvictableOutbox(order);
    if (victim.empty()) return;
    std::lock_guard l(mu_);
    if (outboxes_.erase(victim) > 0) {
      auto it = std::find(outbox_order_.begin(), outbox_order_.end(), victim);
      if (it != outbox_order_.end()) outbox_order_.erase(it);
    }
  }
}

void Daemon::HandleCheckRunAck(const pb::CheckRunAck& m) {
  std::string id = strings::Trim(m.run_id());
  if (id.empty()) return;
  std::shared_ptr<Outbox> o;
  {
    std::lock_guard l(mu_);
    auto it = outboxes_.find(id);
    if (it == outboxes_.end()) return;
    o = it->second;
  }
  bool finished;
  {
    std::lock_guard ol(o->out_mu);
    finished = o->AckLocked(m.acked_client_seq());
    if (finished) {
      // Done under out_mu, as the journal entry in SendCheckRunUpdate is, so the two cannot
      // interleave for one outbox.
      ForgetJournaledRun(journal_dir_, id);
      std::lock_guard l(mu_);
      auto it = outboxes_.find(id);
      // The id may by now belong to a newer outbox, which must not be removed on behalf of this
      // one.
      if (it != outboxes_.end() && it->second == o) {
        outboxes_.erase(it);
        auto pos = std::find(outbox_order_.begin(), outbox_order_.end(), id);
        if (pos != outbox_order_.end()) outbox_order_.erase(pos);
      }
    }
  }
  if (finished) MaybeFinishOnce();
}

// Goes through every outbox. On a new queue each one resends all that is unacknowledged; on the
// same queue just what has not been sent yet.
void Daemon::ResendPendingAll() {
  std::vector<std::shared_ptr<Outbox>> all;
  {
    std::lock_guard l(mu_);
    for (auto& [id, o] : outboxes_) all.push_back(o);
  }
  for (auto& o : all) {
    std::lock_guard ol(o->out_mu);
    FlushPendingLocked(*o);
  }
}

// Gives an empty list both for an unknown run and for one with nothing pending.
std::vector<int64_t> Daemon::PendingSeqs(const std::string& run_id) {
  std::shared_ptr<Outbox> o;
  {
    std::lock_guard l(mu_);
    auto it = outboxes_.find(run_id);
    if (it == outboxes_.end()) return {};
    o = it->second;
  }
  std::lock_guard ol(o->out_mu);
  std::vector<int64_t> out;
  for (const auto& u : o->pending) out.push_back(u->client_seq());
  return out;
}

size_t Daemon::OutboxCount() {
  std::lock_guard l(mu_);
  return outboxes_.size();
}

// ---- emitters ----

void Daemon::EmitRunning(const std::string& run_id, int64_t& seq) {
  if (strings::Trim(run_id).empty()) return;
  pb::CheckRunUpdate u;
  u.set_run_id(run_id);
  // Incremented before use, so a counter starting at 0 gives the first update number 1. A blank
  // run id returns earlier and uses up no number.
  u.set_client_seq(++seq);
  u.set_status("running");
  SendCheckRunUpdate(std::move(u));
}

void Daemon::EmitLog(const std::string& run_id, int64_t& seq,
                     std::string_view text) {
  if (strings::Trim(run_id).empty() || text.empty()) return;
  for (std::string& chunk : SplitCheckRunLogChunks(text, kLogChunk)) {
    pb::CheckRunUpdate u;
    u.set_run_id(run_id);
    // Each chunk is an update with its own number, so chunks are acknowledged, and dropped on
    // overflow, one by one.
    u.set_client_seq(++seq);
    u.set_log_chunk(std::move(chunk));
    u.set_stream("stdout");
    SendCheckRunUpdate(std::move(u));
  }
}

void Daemon::EmitTerminal(const std::string& run_id, int64_t& seq,
                          std::string_view status, int32_t exit_code,
                          std::string_view summary,
                          std::vector<pb::CapturedCheckFile> files) {
  if (strings::Trim(run_id).empty()) return;
  pb::CheckRunUpdate u;
  u.set_run_id(run_id);
  u.set_client_seq(++seq);
  u.set_status(std::string(status));
  u.set_exit_code(exit_code);
  // This flag makes the outbox terminal, which lets it be finished by an acknowledgement or
  // evicted at the limit.
  u.set_final(true);
  u.set_summary(std::string(summary));
  for (auto& f : files) *u.add_captured_files() = std::move(f);
  SendCheckRunUpdate(std::move(u));
}

// Takes seq by value, so the caller's counter does not move: from 3, a one-chunk log gets 4 and
// the final update 5, while the caller still has 3. Nothing more may be emitted for the run from
// that counter, or numbers would repeat.
void Daemon::EmitError(const std::string& run_id, int64_t seq,
                       std::string_view text) {
  if (strings::Trim(run_id).empty()) return;
  EmitLog(run_id, seq, text);
  EmitTerminal(run_id, seq, "errored", -1, OneLineSummary(text), {});
}

// ---- activity and timers ----

void Daemon::MarkActivity() {
  std::lock_guard l(idle_mu_);
  last_activity_ = std::chrono::system_clock::now();
}

void Daemon::BeginWork() {
  std::lock_guard l(idle_mu_);
  ++active_work_;
  last_activity_ = std::chrono::system_clock::now();
}

void Daemon::EndWork() {
  std::lock_guard l(idle_mu_);
  if (active_work_ > 0) --active_work_;
  // The end of work counts as activity, so the idle time starts after a long check and not at its
  // beginning.
  last_activity_ = std::chrono::system_clock::now();
}

bool Daemon::IsIdle(TimePoint now, std::chrono::nanoseconds timeout) {
  if (relay_.Count() > 0) return false;
  std::lock_guard l(idle_mu_);
  // A timeout of zero or less, or an activity time that was never set, does not count as idle. The
  // comparison is strict: with a timeout of 10 minutes, exactly 10 minutes of quiet is not yet
  // idle.
  return timeout > 0ns && active_work_ == 0 && last_activity_ != TimePoint{} &&
         now - last_activity_ > timeout;
}

void Daemon::RequestIdleShutdown() {
  std::lock_guard l(idle_mu_);
  idle_shutdown_ = true;
}

void Daemon::RunHeartbeat(const Context& ctx, const CancelFunc& cancel) {
  // The first heartbeat goes out after one full interval. A failed send cancels the stream.
  while (!ctx.WaitFor(15s)) {
    pb::DaemonMessage hb;
    hb.mutable_heartbeat();
    if (!SendDaemonMessage(ctx, hb)) {
      cancel();
      return;
    }
  }
}

void Daemon::RunInboundWatchdog(const Context& ctx, const CancelFunc& cancel,
                                const std::shared_ptr<InboundState>& in) {
  if (!in) return;
  // Checked every 10 seconds against a limit of 50, so silence is noticed after roughly 50 to 60
  // seconds.
  while (!ctx.WaitFor(10s)) {
    TimePoint last = in->LastSeen();
    TimePoint now = std::chrono::system_clock::now();
    if (InboundStale(last, now, 50s)) {
      Err() << fmt::format(
                   "no server message in {}; assuming half-open stream, "
                   "reconnecting\n",
                   Seconds(now - last))
            << std::flush;
      cancel();
      return;
    }
  }
}

void Daemon::RunIdleMonitor(const Context& ctx, const CancelFunc& cancel,
                            std::chrono::nanoseconds timeout) {
  if (timeout <= 0ns) return;
  // Short timeouts are checked at their own interval and long ones every minute. With a timeout of
  // 5 minutes, the exit can therefore come up to about a minute late.
  std::chrono::nanoseconds tick = std::min<std::chrono::nanoseconds>(timeout, 60s);
  while (!ctx.WaitFor(tick)) {
    if (IsIdle(std::chrono::system_clock::now(), timeout)) {
      Err() << fmt::format(
                   "no activity for {}; disconnecting and exiting (run 'vn "
                   "runner start' to resume)\n",
                   encoding::FormatDuration(timeout))
            << std::flush;
      // The flag is set before the cancellation, so code that reacts to the cancelled stream can
      // already see that the shutdown was intended.
      RequestIdleShutdown();
      cancel();
      return;
    }
  }
}

}  // namespace vn::runnerd
