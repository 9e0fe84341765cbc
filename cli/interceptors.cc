/*
 * Wraps outgoing calls to record them in a trace file and to pick up the server's deprecation
 * notice, and words the errors for calls that were dropped or ran out of time. The trace
 * interceptors time the next step in the chain and append one JSON line. The notice travels
 * through a sink stored in the context: the unary interceptor records into it during calls, and
 * Finish prints it, so the sink must be in the context before the calls and Finish must come after
 * them. Both interceptor kinds hand the call's own result back unchanged.
 */
#include "cli/interceptors.h"

#include <ctime>

#include "cli/address.h"
#include "cli/clibase/options.h"
#include "cli/internal/alias/alias.h"
#include "core/encoding/duration.h"
#include "core/encoding/time.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"
#include "rpc/deadline.h"
#include "rpc/status.h"

namespace vn::cli {

namespace {

// Names the sink's slot in the context. Storing and reading must agree on this key and on the
// stored type, a shared_ptr to the sink, or the lookup finds nothing.
constexpr std::string_view kDeprecationNoticeKey = "vn.cli.deprecation_notice";
constexpr std::string_view kDeprecationHeader = "x-vn-deprecation-notice";

// Held while a line is opened, written and closed, so that threads of this process append one line
// after another.
std::mutex g_trace_mu;

// The trace's "time": now, local time, RFC 3339 with the fraction.
std::string NowText() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // localtime_r fills the caller's own tm, so threads share no buffer. Only the offset from UTC,
  // in seconds, is taken from it; the time itself comes from now.
  localtime_r(&t, &tm);
  return encoding::FormatRFC3339Nano(
      encoding::Time::FromSystem(now, static_cast<int>(tm.tm_gmtoff)));
}

// A null err means success and gives the code "OK". The duration is cut to whole milliseconds, so
// 1.9 ms is recorded as 1, and "stream" and "error" appear only when they apply.
encoding::Json TraceRecord(std::string_view method,
                           std::chrono::steady_clock::time_point start,
                           const Error* err, bool stream) {
  encoding::Json rec = encoding::Json::object();
  rec["rpc"] = std::string(method);
  rec["duration_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  rec["code"] =
      err == nullptr ? std::string("OK") : rpc::CodeName(rpc::CodeOf(*err));
  if (stream) rec["stream"] = true;
  if (err != nullptr) rec["error"] = rpc::MessageOf(*err);
  return rec;
}

}  // namespace

// Looks through the whole error chain, so the failure may already be wrapped. The safe flag
// decides the advice: a safe call is reported as having changed nothing and is marked retriable,
// while for any other call the outcome is unknown and the user is told to look before running it
// again.
std::optional<clibase::Error> ExplainUnavailable(const Error& err) {
  const rpc::UnavailableAfterRetries* u =
      clibase::FindInChain<rpc::UnavailableAfterRetries>(err);
  if (u == nullptr) return std::nullopt;
  clibase::Error e;
  if (u->safe) {
    e = clibase::UserError(
        "server_unavailable",
        "could not reach the server: the connection dropped on " + u->method +
            ", " + std::to_string(u->attempts) + " times in a row (" +
            u->status_message + ")",
        "This is a network or server hiccup and nothing was changed. Run the "
        "command again; vn doctor checks the connection and the server.");
    e.retriable = true;
  } else {
    e = clibase::UserError(
        "connection_dropped",
        "the connection dropped while " + u->method + " was in flight (" +
            u->status_message +
            "), so vn cannot tell whether the server applied it",
        "vn did not retry, so it cannot create the change twice. Check what "
        "exists first (vn cs list; in a workspace, vn status), then run the "
        "command again if "
        "the change is not there. vn doctor checks the connection and the "
        "server.");
  }
  e.cause = err;
  return e;
}

// Two independent choices shape the error. The call's kind decides whether the hint may say that
// nothing was changed, and the kind of stall decides the code: an unanswered ping gives
// server_unavailable for a read and connection_dropped otherwise, and any other stall gives
// deadline_exceeded.
std::optional<clibase::Error> ExplainDeadline(const Error& err) {
  const rpc::CallDeadlinePassed* d =
      clibase::FindInChain<rpc::CallDeadlinePassed>(err);
  if (d == nullptr) return std::nullopt;
  const bool read = d->kind == rpc::CallKind::kRead;
  const std::string again =
      read ? "nothing was changed. Run the command again"
           : "vn cannot tell whether the server applied the change. Check "
             "what exists first (vn cs list; in a workspace, vn status), then "
             "run the "
             "command again";
  clibase::Error e;
  if (d->stall == rpc::Stall::kPingUnanswered) {
    // The connection is dead, not slow: a longer deadline would not help.
    e = clibase::UserError(
        read ? "server_unavailable" : "connection_dropped",
        "connection lost: " + d->What(),
        (read ? "The server or the network to it went away, and " + again
              : "The server or the network to it went away: " + again) +
            "; vn doctor checks the connection and the server.");
  } else {
    e = clibase::UserError(
        "deadline_exceeded", "request timed out: " + d->What(),
        (read ? "The server is slow or stuck on this call, and " + again
              : again) +
            "; on a slow link " + std::string(kCallTimeoutScaleVar) +
            "=3 gives every call three times as long (vn help "
            "environment).");
  }
  e.retriable = true;
  e.cause = err;
  return e;
}

// A value of spaces alone becomes empty, which turns tracing off.
std::string TracePath(
    const std::function<std::string(std::string_view)>& getenv) {
  return std::string(encoding::TrimSpace(getenv("VN_TRACE")));
}

// Takes the fields by value, so adding the time does not touch the caller's record. Anything but a
// JSON object is dropped because it has no keys to add to.
void TraceEvent(const std::string& path, encoding::Json fields) {
  if (path.empty()) return;
  if (!fields.is_object()) return;
  fields["time"] = NowText();
  std::string line;
  // Tracing must not disturb the command, so an exception from the encoder costs only this line.
  // Encoding happens before the lock is taken, which keeps file work alone inside it.
  try {
    encoding::JsonOptions o;
    o.indent = "";
    o.final_newline = false;
    o.sort_keys = true;
    line = encoding::EncodeJSON(fields, o);
  } catch (...) {
    return;
  }
  line += "\n";
  std::lock_guard lock(g_trace_mu);
  auto f = platform::Open(path, platform::OpenIntent::kAppend, 0600);
  if (!f) return;
  (void)f->WriteAll(line);
  (void)f->Close();
}

rpc::UnaryInterceptor TraceUnaryInterceptor(std::string path) {
  return [path = std::move(path)](const Context& ctx, std::string_view method,
                                  const google::protobuf::Message& req,
                                  google::protobuf::Message* resp, rpc::Conn&,
                                  const rpc::CallOptions& opts,
                                  const rpc::UnaryInvoker& next) -> Status {
    if (path.empty()) return next(ctx, method, req, resp, opts);
    auto start = std::chrono::steady_clock::now();
    Status s = next(ctx, method, req, resp, opts);
    // The error pointer refers into s, which lives until the return, and the record is built
    // before that.
    TraceEvent(path,
               TraceRecord(method, start, s ? nullptr : &s.error(), false));
    return s;
  };
}

rpc::StreamInterceptor TraceStreamInterceptor(std::string path) {
  return [path = std::move(path)](
             const Context& ctx, const rpc::StreamDesc& desc,
             std::string_view method, rpc::Conn&, const rpc::CallOptions& opts,
             const rpc::Streamer& next)
             -> Result<std::unique_ptr<rpc::ClientStream>> {
    if (path.empty()) return next(ctx, desc, method, opts);
    // The time covers only the opening of the stream; messages exchanged on it afterwards are not
    // measured.
    auto start = std::chrono::steady_clock::now();
    auto s = next(ctx, desc, method, opts);
    TraceEvent(path,
               TraceRecord(method, start, s ? nullptr : &s.error(), true));
    return s;
  };
}

// Blank notices are ignored and the first real one wins, so a run with many calls warns once. The
// lock lets calls on several threads share the sink.
void DeprecationNoticeSink::Record(std::string_view notice) {
  std::string_view t = encoding::TrimSpace(notice);
  if (t.empty()) return;
  std::lock_guard lock(mu_);
  if (notice_.empty()) notice_ = std::string(t);
}

std::string DeprecationNoticeSink::Message() const {
  std::lock_guard lock(mu_);
  return notice_;
}

void DeprecationNoticeSink::Finish(std::span<const std::string> args,
                                   std::ostream& err) const {
  // Message returns a copy and releases the lock, so nothing is locked while printing.
  std::string msg = Message();
  if (msg.empty() || !ServerDeprecationNoticeWanted(args)) return;
  err << "\nwarning: " << msg << "\n";
}

Context WithDeprecationNoticeSink(const Context& ctx,
                                  std::shared_ptr<DeprecationNoticeSink> sink) {
  return ctx.WithValue(std::string(kDeprecationNoticeKey), std::move(sink));
}

// Returns a borrowed pointer, or null when the context has no sink. The shared_ptr in the context
// keeps the sink alive, so the pointer must not be kept longer than that.
DeprecationNoticeSink* DeprecationNoticeSinkFrom(const Context& ctx) {
  auto* p = ctx.ValueAs<std::shared_ptr<DeprecationNoticeSink>>(
      kDeprecationNoticeKey);
  return p == nullptr ? nullptr : p->get();
}

bool ServerDeprecationNoticeWanted(std::span<const std::string> args) {
  if (clibase::WantsJSON(args)) return false;
  // --quiet counts wherever it stands, even after the command word.
  for (const std::string& a : args) {
    if (a == "--quiet") return false;
  }
  // Uses the same search as alias expansion to find the command word past global flags: for
  // "--no-color schema" the index is 1 and the notice is withheld. With no command word at all it
  // is wanted.
  int at = alias::ExpansionIndex(args);
  if (at < 0) return true;
  const std::string& word = args[at];
  return word != "schema" && word != "completion" && word != "__complete" &&
         word != "__completeNoDesc";
}

rpc::UnaryInterceptor DeprecationNoticeUnaryInterceptor() {
  return
      [](const Context& ctx, std::string_view method,
         const google::protobuf::Message& req, google::protobuf::Message* resp,
         rpc::Conn&, const rpc::CallOptions& opts,
         const rpc::UnaryInvoker& next) -> Status {
        DeprecationNoticeSink* sink = DeprecationNoticeSinkFrom(ctx);
        if (sink == nullptr) return next(ctx, method, req, resp, opts);
        rpc::Metadata header;
        // The options are const and may already point to a caller's header, so a copy is aimed at
        // a local one. After the call the metadata is passed on to the caller, who would otherwise
        // receive none.
        rpc::CallOptions with_header = opts;
        with_header.header = &header;
        Status s = next(ctx, method, req, resp, with_header);
        if (opts.header != nullptr) *opts.header = header;
        // Runs whether or not the call succeeded, so a notice sent with a failure is kept too.
        if (const std::string* v = header.First(kDeprecationHeader)) {
          sink->Record(*v);
        }
        return s;
      };
}

}  // namespace vn::cli
