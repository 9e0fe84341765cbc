/*
 * Builds the options that connections share and opens connections from them, either waiting until
 * one is ready or leaving that to the first call. What belongs to a run or a call travels in the
 * Context under the string keys below: the bearer token, which the credentials read back for each
 * call, the wait report, and the flag of the plaintext warning. A waiting dial may have a
 * DialWatch, fed by the channel's failed-attempt callback and by a timer thread; both write under
 * one lock, and the dial finishes the watch before it returns.
 */
#include "cli/dial.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/address.h"
#include "cli/buildinfo.h"
#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/command/wrap.h"
#include "cli/interceptors.h"
#include "contracts/clientversion/clientversion.h"
#include "core/encoding/duration.h"
#include "core/encoding/utf8.h"

namespace vn::cli {

namespace {

constexpr std::string_view kBearerTokenContextKey = "vn.cli.bearer_token";
constexpr std::string_view kPlaintextWarnedKey = "vn.cli.plaintext_warned";
constexpr std::string_view kDialWaitKey = "vn.cli.dial_wait";

// The report of one dial's wait: the failed attempts as they come, and a
// line once the wait has lasted a second, written by a timer of its own so
// that an attempt that hangs is reported too. The channel keeps its attempt
// callback: Finish ends the report when the dial returns.
class DialWatch {
 public:
  // The thread starts in the body, when the mutex, the condition variable and the flag it uses
  // have been built.
  DialWatch(const DialWaitReport& report, std::string addr,
            std::chrono::milliseconds limit)
      : report_(report), addr_(std::move(addr)), limit_(limit) {
    if (report_.terminal) timer_ = std::jthread([this] { SayAfterASecond(); });
  }
  ~DialWatch() { Finish(); }

  // Runs twice in the usual case, from DialWithOptions and from the destructor; the second time
  // there is no thread left to join. The lock must be released before the join, because the timer
  // needs it to wake up and leave.
  void Finish() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (timer_.joinable()) timer_.join();
  }

  void Failed(int attempt, const Error& err,
              std::optional<std::chrono::milliseconds> next) {
    std::lock_guard lock(mu_);
    // Attempts that fail after Finish are dropped, so the stream, which this object does not own,
    // is left alone once the dial is over.
    if (done_) return;
    // Kept even when not verbose, since the wait line quotes the latest failure.
    last_ = clibase::ConnectFailureText(err);
    if (!report_.verbose) return;
    *report_.err << fmt::format(
        "connecting to {}: attempt {} failed: {}; {}\n", addr_, attempt, last_,
        next ? "trying again in " + encoding::FormatDuration(*next)
             : std::string("giving up"));
    report_.err->flush();
  }

 private:
  void SayAfterASecond() {
    std::unique_lock lock(mu_);
    // True means the dial ended within the second, and nothing is said. The predicate also covers
    // a Finish that came before the wait began. After a time-out the lock is held again, so this
    // line cannot mix with one from Failed.
    if (cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; }))
      return;
    *report_.err << WaitLine(clibase::TextWidth(*report_.err)) << "\n";
    report_.err->flush();
  }

  // The wait line, as much of the failure's words as the terminal's width
  // holds: the whole reason, its first clause, none; what still does not fit
  // is wrapped.
  std::string WaitLine(size_t width) const {
    const std::string limit = encoding::FormatDuration(limit_);
    std::vector<std::string> reasons = {last_.empty() ? " to answer"
                                                      : " (" + last_ + ")"};
    // For "connection refused, giving up" the tries are " (connection refused, giving up)", then "
    // (connection refused)", then no reason at all.
    if (size_t comma = last_.find(','); comma != std::string::npos)
      reasons.push_back(" (" + last_.substr(0, comma) + ")");
    reasons.push_back("");
    std::string line;
    for (const std::string& reason : reasons) {
      line = fmt::format("waiting for {}{}, up to {}; Ctrl-C stops", addr_,
                         reason, limit);
      if (line.size() <= width) return line;
    }
    return command::WrapParagraph(line, width, 0, 2);
  }

  const DialWaitReport report_;
  const std::string addr_;
  const std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  // This flag and last_ are shared by the dialing side and the timer; mu_ guards both.
  bool done_ = false;
  std::string last_;
  std::jthread timer_;
};

}  // namespace

Context WithDialWaitReport(const Context& ctx, DialWaitReport report) {
  return ctx.WithValue(std::string(kDialWaitKey), report);
}

Context WithBearerToken(const Context& ctx, std::string token) {
  return ctx.WithValue(std::string(kBearerTokenContextKey), std::move(token));
}

Context AuthContext(const Context& ctx, const workspace::UserConfig& cfg) {
  return WithBearerToken(ctx, cfg.token);
}

std::string BearerTokenFrom(const Context& ctx) {
  const std::string* t = ctx.ValueAs<std::string>(kBearerTokenContextKey);
  return t == nullptr ? std::string() : *t;
}

Result<rpc::Metadata> BearerTokenCreds::GetRequestMetadata(const Context& ctx,
                                                           std::string_view) {
  rpc::Metadata md;
  const std::string raw = BearerTokenFrom(ctx);
  // A view into raw, which must outlive it. A token of blanks alone adds no header, so the call
  // goes out without credentials instead of with a bare "Bearer ".
  std::string_view token = encoding::TrimSpace(raw);
  if (!token.empty()) md.Add("authorization", "Bearer " + std::string(token));
  return md;
}

std::string CliUserAgent(std::string_view kind) {
  return clientversion::FormatUserAgent(kind, AppVersion(), clientversion::kOS,
                                        clientversion::kArch);
}

rpc::CallDeadlines CallDeadlinesFromEnv(const EnvFunc& getenv) {
  const std::string raw = getenv(kCallTimeoutScaleVar);
  if (auto factor = rpc::ParseDeadlineScale(encoding::TrimSpace(raw))) {
    return rpc::CallDeadlines{}.Scaled(*factor);
  }
  return rpc::CallDeadlines{};
}

rpc::DialOptions DialOptionsWithInterceptors(
    const clibase::DialTarget& t, const EnvFunc& getenv, std::string_view kind,
    std::vector<rpc::UnaryInterceptor> unary,
    std::vector<rpc::StreamInterceptor> stream) {
  rpc::DialOptions o;
  o.target = t.target;
  o.user_agent = CliUserAgent(kind);
  o.use_tls = t.use_tls;
  // Without a pool from the environment, root_pem keeps its default.
  if (t.use_tls) {
    o.server_name = t.host;
    if (auto pool = LoadRootCertPoolFromEnv(getenv)) o.root_pem = pool->pem;
  }
  o.credentials = std::make_shared<BearerTokenCreds>(t.CredentialsRequireTLS());
  // Messages may reach 128 MiB each way. The windows are 4 MiB for a stream and 16 MiB for the
  // connection, so four streams can fill theirs before the connection's own holds them back.
  o.max_recv_message_size = 128u << 20;
  o.max_send_message_size = 128u << 20;
  o.initial_window_size = 4u << 20;
  o.initial_conn_window_size = 16u << 20;
  o.keepalive = rpc::KeepaliveOptions{};
  const rpc::CallDeadlines deadlines = CallDeadlinesFromEnv(getenv);
  // The deadline goes in ahead of the caller's interceptors. For DialWithOptions the order is
  // deadline, retry, deprecation notice, trace.
  o.unary_interceptors.reserve(unary.size() + 1);
  o.unary_interceptors.push_back(
      rpc::DeadlineUnaryInterceptor(t.target, deadlines));
  for (rpc::UnaryInterceptor& u : unary)
    o.unary_interceptors.push_back(std::move(u));
  o.stream_interceptors.reserve(stream.size() + 1);
  // Reads o.keepalive, so this must stay below the line that sets it.
  o.stream_interceptors.push_back(rpc::DeadlineStreamInterceptor(
      t.target, deadlines, o.keepalive->timeout));
  for (rpc::StreamInterceptor& s : stream)
    o.stream_interceptors.push_back(std::move(s));
  return o;
}

DialOptionEdit WithUserAgentKind(std::string_view kind) {
  // Copied, because the edit may run after the text behind the view is gone.
  std::string k(kind);
  return [k](rpc::DialOptions& o) { o.user_agent = CliUserAgent(k); };
}

Result<std::shared_ptr<rpc::Channel>> DialWithOptions(
    const Context& ctx, const clibase::DialTarget& target,
    const EnvFunc& getenv, const std::vector<DialOptionEdit>& extra) {
  rpc::DialOptions o = DialOptionsWithInterceptors(
      target, getenv, "cli",
      {rpc::RetryUnaryInterceptor(), DeprecationNoticeUnaryInterceptor(),
       TraceUnaryInterceptor(TracePath(getenv))},
      {TraceStreamInterceptor(TracePath(getenv))});
  o.block = true;
  o.block_timeout = std::chrono::seconds(10);
  // The edits come after the blocking settings, so they can change them, and before the watch is
  // made, so the wait line names the time limit actually in force.
  for (const DialOptionEdit& e : extra) e(o);
  const auto* report = ctx.ValueAs<DialWaitReport>(kDialWaitKey);
  std::shared_ptr<DialWatch> watch;
  if (report != nullptr && report->err != nullptr &&
      (report->terminal || report->verbose)) {
    watch =
        std::make_shared<DialWatch>(*report, target.target, o.block_timeout);
    // The callback shares ownership of the watch, since the channel may hold it after this
    // function has returned.
    o.on_failed_attempt = [watch](
                              int attempt, const Error& err,
                              std::optional<std::chrono::milliseconds> next) {
      watch->Failed(attempt, err, next);
    };
  }
  auto dialed = rpc::Dial(ctx, std::move(o));
  // Called here and not left to the destructor, which does not run while the callback still holds
  // the watch.
  if (watch) watch->Finish();
  return dialed;
}

Result<std::shared_ptr<rpc::Channel>> DialLazy(
    const clibase::DialTarget& target, const EnvFunc& getenv) {
  rpc::DialOptions o = DialOptionsWithInterceptors(
      target, getenv, "cli",
      {rpc::RetryUnaryInterceptor(), DeprecationNoticeUnaryInterceptor(),
       TraceUnaryInterceptor(TracePath(getenv))},
      {TraceStreamInterceptor(TracePath(getenv))});
  return rpc::Dial(Context::Background(), std::move(o));
}

Context WithPlaintextTokenWarningOnce(const Context& ctx) {
  // Held by pointer, so that contexts derived from this one share a single flag.
  return ctx.WithValue(std::string(kPlaintextWarnedKey),
                       std::make_shared<std::atomic<bool>>(false));
}

bool FirstPlaintextTokenWarning(const Context& ctx) {
  auto* warned =
      ctx.ValueAs<std::shared_ptr<std::atomic<bool>>>(kPlaintextWarnedKey);
  // exchange returns the old value: the first caller gets false and may warn, later ones get true.
  // Being atomic, it lets only one of two simultaneous dials warn.
  return warned == nullptr || !(*warned)->exchange(true);
}

}  // namespace vn::cli
