/*
 * Works out how long a unary call may wait for its answer and turns an overrun into an error
 * naming the method, server and limit. The interceptor classifies each call by its method name,
 * looks up that kind's limit, and runs the rest of the chain under a context ending then. The
 * lambda holds its own copies of the server name and limits and changes neither, so calls share no
 * mutable state here.
 */
#include "rpc/deadline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "core/encoding/duration.h"
#include "rpc/retry.h"
#include "rpc/status.h"

namespace vn::rpc {

namespace {

// Calls that land, import or push: the server merges, applies commits or
// talks to another host before it answers.
constexpr std::string_view kLongWork[] = {"SubmitChangeset",
                                          "SubmitStack",
                                          "Restack",
                                          "ImportGitRepository",
                                          "ImportGitCommitBatch",
                                          "CompleteGitImport",
                                          "PushSliceGitMirror",
                                          "ImportGitRepositoryStream"};

// Verbs of calls that only read.
constexpr std::string_view kReadVerbs[] = {
    "Get",   "List", "Read",   "Resolve", "Validate", "Check", "Search",
    "Blame", "Diff", "Render", "Inspect", "Reveal",   "Poll",  "Hydrate"};

}  // namespace

CallKind CallKindOf(std::string_view full_method) {
  std::string_view m = full_method;
  // Only the part after the last slash is classified: "/vornwell.core.v1.RepositoryService/GetRef"
  // becomes "GetRef". A name without a slash is used whole.
  if (size_t slash = m.rfind('/'); slash != std::string_view::npos) {
    m = m.substr(slash + 1);
  }
  // Long work needs an exact match, while reads below match by prefix, so a new long-running
  // method gets the write limit until it is listed.
  if (std::find(std::begin(kLongWork), std::end(kLongWork), m) !=
      std::end(kLongWork)) {
    return CallKind::kLongWork;
  }
  for (std::string_view v : kReadVerbs) {
    if (m.starts_with(v)) return CallKind::kRead;
  }
  return CallKind::kWrite;
}

std::string CallDeadlinePassed::What() const {
  const std::string d = encoding::FormatDuration(limit);
  switch (stall) {
    case Stall::kCallDeadline:
      break;
    case Stall::kStreamIdle:
      return "the server at " + server + " sent nothing on " + method +
             " for " + d;
    case Stall::kPingUnanswered:
      return "the server at " + server + " stopped answering pings during " +
             method + " (none answered within " + d + ")";
  }
  return "the server at " + server + " did not answer " + method + " within " +
         d;
}

std::chrono::milliseconds CallDeadlines::For(CallKind kind) const {
  switch (kind) {
    case CallKind::kRead:
      return read;
    case CallKind::kWrite:
      return write;
    case CallKind::kLongWork:
      return long_work;
  }
  return write;
}

CallDeadlines CallDeadlines::Scaled(double factor) const {
  auto scale = [factor](std::chrono::milliseconds d) {
    // The cap keeps a huge factor from overflowing the integer cast. The floor matters for tiny
    // ones: 30000 ms times 0.00001 is 0.3, which truncates to 0 and is raised to 1 ms.
    double ms = std::min(static_cast<double>(d.count()) * factor, 1e12);
    return std::chrono::milliseconds(
        std::max<int64_t>(1, static_cast<int64_t>(ms)));
  };
  return CallDeadlines{scale(read), scale(write), scale(long_work)};
}

std::optional<double> ParseDeadlineScale(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so "2x" is refused. from_chars also accepts "inf" and "nan",
  // hence the finite check.
  if (ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(v) || v <= 0) {
    return std::nullopt;
  }
  return v;
}

UnaryInterceptor DeadlineUnaryInterceptor(std::string server,
                                          CallDeadlines deadlines) {
  return [server = std::move(server), deadlines](
             const Context& ctx, std::string_view method,
             const google::protobuf::Message& req,
             google::protobuf::Message* resp, Conn&, const CallOptions& opts,
             const UnaryInvoker& next) -> Status {
    const CallKind kind = CallKindOf(method);
    const std::chrono::milliseconds limit = deadlines.For(kind);
    const Clock::time_point own = Clock::now() + limit;
    // A caller's deadline that is earlier or equal governs alone, and its expiry comes back
    // without the detail.
    if (auto theirs = ctx.Deadline(); theirs && *theirs <= own) {
      return next(ctx, method, req, resp, opts);
    }
    auto [call_ctx, cancel] = Context::WithDeadline(ctx, own);
    Status s = next(call_ctx, method, req, resp, opts);
    // A server can itself answer DeadlineExceeded, so the status alone proves nothing: our context
    // must have ended and the caller's must not. This is read before cancel(), which would end
    // call_ctx and blur the test.
    const bool passed = !s && CodeOf(s.error()) == Code::kDeadlineExceeded &&
                        call_ctx.Done() && !ctx.Done();
    cancel();
    if (!passed) return s;
    auto detail = std::make_shared<CallDeadlinePassed>();
    detail->method = MethodShortName(method);
    detail->server = server;
    detail->kind = kind;
    detail->limit = limit;
    Error wrapped = s.error().Wrap("");
    wrapped.With(std::move(detail));
    return Fail(std::move(wrapped));
  };
}

}  // namespace vn::rpc
