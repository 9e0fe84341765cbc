/*
 * Sorts failed calls into transient classes and runs calls again at two levels. The interceptor
 * works below the generated clients and repeats a unary call on kUnavailable alone; at its limit
 * it wraps the last error with a detail that counts the attempts. RetryCall works around a whole
 * call and reads that detail, so retries spent below are not multiplied above. Both levels ask
 * ClassifyFailure, and both start the signal thread before they wait on the context.
 */
#include "rpc/retry.h"

#include <algorithm>
#include <memory>

#include "core/strings/strings.h"
#include "platform/signals.h"
#include "rpc/status.h"

namespace vn::rpc {

namespace {

// The words of a transport that broke under a call, as the status message
// of a Canceled, Unknown or Internal failure carries them.
constexpr std::string_view kDroppedConnectionWords[] = {
    "context canceled",
    "rst_stream",
    "eof",
    "connection reset",
    "transport is closing",
    "goaway",
    "server closed the stream without sending trailers",
    "unexpected content-type",
    "statuscode: 429",
    "serviceunavailable"};

bool SaysTheConnectionDropped(std::string_view message) {
  // The table is in lower case and the search is for substrings, so "RST_STREAM" matches after
  // lowering. An entry with a capital letter would never match.
  const std::string msg = strings::ToLower(message);
  return std::any_of(std::begin(kDroppedConnectionWords),
                     std::end(kDroppedConnectionWords),
                     [&](std::string_view w) {
                       return msg.find(w) != std::string::npos;
                     });
}

// The interceptor ran the call more than once: its retries are spent.
bool AlreadyRetried(const Error& err) {
  // An unsafe call that failed carries the detail with attempts 1. That is no retry, so RetryCall
  // may still repeat it if the policy lists kUnavailable.
  const auto* d = err.As<UnavailableAfterRetries>();
  return d != nullptr && d->attempts > 1;
}

}  // namespace

Transient ClassifyFailure(const Error& err) {
  const StatusDetail* st = StatusOf(err);
  if (st == nullptr) {
    return err.Is(kErrDeadlineExceeded) ? Transient::kTimedOut
                                        : Transient::kNone;
  }
  switch (st->code) {
    case Code::kUnavailable:
      return Transient::kUnavailable;
    case Code::kResourceExhausted:
      return Transient::kBusy;
    case Code::kDeadlineExceeded:
    case Code::kAborted:
      return Transient::kTimedOut;
    // These codes also carry final failures, so only the message tells a broken connection from a
    // real answer. A caller's own cancel reads "context canceled" and lands in kDropped too;
    // RetryCall stops on it by ctx.Done().
    case Code::kCanceled:
    case Code::kUnknown:
    case Code::kInternal:
      return SaysTheConnectionDropped(st->message) ? Transient::kDropped
                                                   : Transient::kNone;
    default:
      return Transient::kNone;
  }
}

std::string MethodShortName(std::string_view full_method) {
  std::string_view s = full_method;
  if (s.starts_with("/")) s.remove_prefix(1);
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::string(full_method);
  std::string_view service = s.substr(0, slash);
  std::string_view method = s.substr(slash + 1);
  // "/rpctest.Echo/Unary" has lost its first slash here, so service is "rpctest.Echo"; cutting
  // after the last dot gives "Echo/Unary".
  if (size_t dot = service.rfind('.'); dot != std::string_view::npos) {
    service = service.substr(dot + 1);
  }
  return std::string(service) + "/" + std::string(method);
}

bool RetrySafeMethod(std::string_view full_method) {
  std::string short_name = MethodShortName(full_method);
  if (short_name == "BlobService/UploadBlob" ||
      short_name == "BlobService/UploadBlobs") {
    return true;
  }
  std::string_view m = short_name;
  if (size_t slash = m.rfind('/'); slash != std::string_view::npos) {
    m = m.substr(slash + 1);
  }
  for (std::string_view p :
       {"Get", "List", "Read", "Resolve", "Validate", "Check"}) {
    if (m.starts_with(p)) return true;
  }
  return false;
}

RetryWaits& ProcessRetryWaits() {
  // One object for the process, handed out by reference without a lock: change it only while no
  // calls run.
  static RetryWaits waits;
  return waits;
}

UnaryInterceptor RetryUnaryInterceptor() {
  return [](const Context& ctx, std::string_view method,
            const google::protobuf::Message& req,
            google::protobuf::Message* resp, Conn&, const CallOptions& opts,
            const UnaryInvoker& next) -> Status {
    const bool safe = RetrySafeMethod(method);
    const int limit = safe ? 3 : 1;
    for (int n = 1;; n++) {
      Status s = next(ctx, method, req, resp, opts);
      if (s || ClassifyFailure(s.error()) != Transient::kUnavailable) return s;
      // Tested before the wait, so the last attempt fails at once. A safe call waits 250 ms, then
      // 500 ms, at most 750 ms in all.
      if (n == limit) {
        auto detail = std::make_shared<UnavailableAfterRetries>();
        detail->method = MethodShortName(method);
        detail->attempts = n;
        detail->safe = safe;
        detail->status_message = MessageOf(s.error());
        // Wrapping keeps the status reachable, so the result still classes as kUnavailable; the
        // attempts in the detail are what stop RetryCall.
        Error wrapped = s.error().Wrap("");
        wrapped.With(std::move(detail));
        return Fail(std::move(wrapped));
      }
      platform::StartSignalThread();  // the wait hears of a Ctrl-C by ctx
      if (ctx.WaitFor(ProcessRetryWaits().step * n)) return s;
    }
  };
}

Status RetryCall(const Context& ctx, const RetryPolicy& policy,
                 const std::function<Status()>& call) {
  Status last = call();
  // Three waits allow up to four calls; with no waits the call runs once and its outcome is
  // returned unclassified.
  for (size_t i = 0; i < policy.waits.size(); ++i) {
    if (last) return last;
    const Error& err = last.error();
    const Transient kind = ClassifyFailure(err);
    if (kind == Transient::kNone || AlreadyRetried(err) ||
        std::find(policy.retry.begin(), policy.retry.end(), kind) ==
            policy.retry.end()) {
      return last;
    }
    // Comes before before_wait, so no wait is reported that a finished context would cut off.
    if (ctx.Done()) return last;
    if (policy.before_wait)
      policy.before_wait(static_cast<int>(i) + 1, err, policy.waits[i]);
    platform::StartSignalThread();  // the wait hears of a Ctrl-C by ctx
    if (ctx.WaitFor(policy.waits[i])) return last;
    last = call();
  }
  return last;
}

}  // namespace vn::rpc
