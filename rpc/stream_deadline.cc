// The idle time of a stream: a watch over the waits of its callers that
// cancels the stream when one of them has waited its idle time on the server,
// and the failure that tells so.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "rpc/deadline.h"
#include "rpc/retry.h"
#include "rpc/status.h"

namespace vn::rpc {

namespace {

// Streams that wait for events: the server is silent until one happens.
constexpr std::string_view kFollowStreams[] = {"WatchEvents", "StreamCheckRun"};
// Streams whose first answer is all the server owes at once: a runner's
// registration is answered at once, and the runner's heartbeat and watchdog
// watch the connection after it.
constexpr std::string_view kFirstAnswerStreams[] = {"Connect"};

bool Among(std::span<const std::string_view> names, std::string_view m) {
  return std::find(names.begin(), names.end(), m) != names.end();
}

constexpr std::string_view kPingUnansweredWords =
    "keepalive ping failed to receive ACK within timeout";

// The waits of one stream's callers on the server: at most one sending and
// one receiving. One deadline on the process's timer at a time stands for
// the oldest wait; when it passes it cancels the stream if that wait is still
// open, and else stands again for the oldest one then open.
class IdleWatch : public std::enable_shared_from_this<IdleWatch> {
 public:
  enum Side { kSend = 0, kRecv = 1 };

  IdleWatch(Clock::duration idle, CancelFunc cancel_stream)
      : idle_(idle), cancel_stream_(std::move(cancel_stream)) {}

  void Begin(Side side) {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard lock(mu_);
      since_[side] = now;
      if (armed_ || closed_) return;
      armed_ = true;
    }
    ArmAt(now + idle_);
  }
  void End(Side side) {
    std::lock_guard lock(mu_);
    since_[side].reset();
  }
  bool stalled() const {
    std::lock_guard lock(mu_);
    return stalled_;
  }
  // Stops watching; a deadline still set is dropped.
  void Close() {
    CancelFunc cancel;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      cancel = std::move(timer_cancel_);
      timer_reg_.Reset();
      timer_ = Context();
    }
    if (cancel) cancel();
  }

 private:
  // Sets the next deadline (never with mu_ held: a deadline that has passed
  // runs Fire at once).
  void ArmAt(Clock::time_point when) {
    auto [timer, cancel] = Context::WithDeadline(Context::Background(), when);
    std::weak_ptr<IdleWatch> self = weak_from_this();
    Context::Registration reg = timer.OnDone([self] {
      if (auto w = self.lock()) w->Fire();
    });
    {
      std::lock_guard lock(mu_);
      if (!closed_) {
        timer_ = timer;  // a deadline lives only as long as its context
        timer_cancel_ = cancel;
        timer_reg_ = std::move(reg);
        return;
      }
    }
    cancel();
  }

  // The deadline passed (on the timer's thread), or Close dropped it.
  void Fire() {
    Clock::time_point next;
    bool stall = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || stalled_) return;
      std::optional<Clock::time_point> oldest;
      for (const auto& s : since_) {
        if (s && (!oldest || *s < *oldest)) oldest = s;
      }
      if (!oldest) {
        armed_ = false;
        return;
      }
      next = *oldest + idle_;
      stall = stalled_ = Clock::now() >= next;
    }
    if (stall) {
      cancel_stream_();
      return;
    }
    ArmAt(next);
  }

  const Clock::duration idle_;
  const CancelFunc cancel_stream_;
  mutable std::mutex mu_;
  std::array<std::optional<Clock::time_point>, 2> since_;
  bool armed_ = false;
  bool closed_ = false;
  bool stalled_ = false;
  Context timer_;
  CancelFunc timer_cancel_;
  Context::Registration timer_reg_;
};

// A stream whose waits are watched, and whose failures by an idle time or an
// unanswered ping carry the call and the server.
class WatchedStream : public ClientStream {
 public:
  WatchedStream(std::unique_ptr<ClientStream> inner, CancelFunc cancel,
                std::shared_ptr<IdleWatch> watch, CallDeadlinePassed about,
                std::chrono::milliseconds ping_timeout, Context caller,
                bool first_answer_only)
      : inner_(std::move(inner)),
        cancel_(std::move(cancel)),
        watch_(std::move(watch)),
        about_(std::move(about)),
        ping_timeout_(ping_timeout),
        caller_(std::move(caller)),
        first_answer_only_(first_answer_only) {}
  ~WatchedStream() override {
    if (watch_) watch_->Close();
    inner_.reset();
    cancel_();
  }

  Status SendMsg(const google::protobuf::Message& msg) override {
    Waiting w(watch_.get(), IdleWatch::kSend);
    Status s = inner_->SendMsg(msg);
    if (!s) return Fail(Explain(s.error()));
    return s;
  }
  Result<bool> RecvMsg(google::protobuf::Message* msg) override {
    Result<bool> got;
    {
      Waiting w(watch_.get(), IdleWatch::kRecv);
      got = inner_->RecvMsg(msg);
    }
    if (!got) return Fail(Explain(got.error()));
    if (*got && first_answer_only_ && watch_) {
      watch_->Close();
      watch_.reset();
    }
    return got;
  }
  Status CloseSend() override { return inner_->CloseSend(); }
  Result<Metadata> Header() override {
    Waiting w(watch_.get(), IdleWatch::kRecv);
    Result<Metadata> h = inner_->Header();
    if (!h) return Fail(Explain(h.error()));
    return h;
  }
  Metadata Trailer() override { return inner_->Trailer(); }
  const Context& context() const override { return inner_->context(); }

 private:
  // One wait of a caller, for the time it blocks.
  struct Waiting {
    Waiting(IdleWatch* watch, IdleWatch::Side s) : watch(watch), side(s) {
      if (watch != nullptr) watch->Begin(side);
    }
    ~Waiting() {
      if (watch != nullptr) watch->End(side);
    }
    IdleWatch* watch;
    IdleWatch::Side side;
  };

  // The failure as the caller should see it: a stream the watch ended is
  // DeadlineExceeded with the call named; a dead connection names it too.
  Error Explain(const Error& err) const {
    if (caller_.Done()) return err;
    auto detail = std::make_shared<CallDeadlinePassed>(about_);
    if (watch_ && watch_->stalled()) {
      detail->stall = Stall::kStreamIdle;
      Error e = StatusError(Code::kDeadlineExceeded, detail->What()).Wrap("");
      e.With(std::move(detail));
      return e;
    }
    if (CodeOf(err) == Code::kUnavailable &&
        MessageOf(err).find(kPingUnansweredWords) != std::string::npos) {
      detail->stall = Stall::kPingUnanswered;
      detail->limit = ping_timeout_;
      Error e = err.Wrap("");
      e.With(std::move(detail));
      return e;
    }
    return err;
  }

  std::unique_ptr<ClientStream> inner_;
  CancelFunc cancel_;  // of the stream's context, made for the watch
  std::shared_ptr<IdleWatch> watch_;
  const CallDeadlinePassed about_;
  const std::chrono::milliseconds ping_timeout_;
  const Context caller_;
  const bool first_answer_only_;
};

}  // namespace

StreamIdle StreamIdleOf(std::string_view full_method,
                        const CallDeadlines& deadlines) {
  std::string_view m = full_method;
  if (size_t slash = m.rfind('/'); slash != std::string_view::npos) {
    m = m.substr(slash + 1);
  }
  StreamIdle idle;
  if (Among(kFollowStreams, m)) return idle;
  if (Among(kFirstAnswerStreams, m)) {
    idle.first_answer_only = true;
  } else {
    idle.kind = CallKindOf(full_method);
  }
  idle.limit =
      idle.kind == CallKind::kLongWork ? deadlines.long_work : deadlines.read;
  return idle;
}

StreamInterceptor DeadlineStreamInterceptor(
    std::string server, CallDeadlines deadlines,
    std::chrono::milliseconds ping_timeout) {
  return [server = std::move(server), deadlines, ping_timeout](
             const Context& ctx, const StreamDesc& desc,
             std::string_view method, Conn&, const CallOptions& opts,
             const Streamer& next) -> Result<std::unique_ptr<ClientStream>> {
    StreamIdle idle = StreamIdleOf(method, deadlines);
    if (!idle.limit && ctx.Value(kStreamOwedAtOnceKey) != nullptr)
      idle.limit = deadlines.read;
    CallDeadlinePassed about;
    about.method = MethodShortName(method);
    about.server = server;
    about.kind = idle.kind;
    about.limit = idle.limit.value_or(std::chrono::milliseconds(0));
    auto [stream_ctx, cancel] = Context::WithCancel(ctx);
    std::shared_ptr<IdleWatch> watch;
    if (idle.limit) watch = std::make_shared<IdleWatch>(*idle.limit, cancel);
    auto inner = next(stream_ctx, desc, method, opts);
    if (!inner) {
      cancel();
      return Fail(inner.error());
    }
    return std::unique_ptr<ClientStream>(std::make_unique<WatchedStream>(
        std::move(*inner), cancel, std::move(watch), std::move(about),
        ping_timeout, ctx, idle.first_answer_only));
  };
}

}  // namespace vn::rpc
