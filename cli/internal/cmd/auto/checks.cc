// Check runs named by id or by name on a changeset's current patchset, their
// logs (streamed, tailed or grepped), the failure reports after a blocked
// submit, and the notice of an offline CI daemon.
#include <fmt/format.h>
#include <re2/re2.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/auto/internal.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"
#include "rpc/deadline.h"
#include "rpc/status.h"

namespace vn::cmd::autocmd {

namespace {

// The pattern is compiled once, on first use, and shared afterwards. Its one group captures the
// check name: from a reason with required check "web/lint" is failing it yields web/lint.
const re2::RE2& BlockedReasonPattern() {
  static const re2::RE2 re("required check \"([^\"]+)\" is failing");
  return re;
}

// Copies the runs out, so the list does not depend on the lifetime of the response.
std::vector<v1::CheckRun> RunsOf(const v1::ListCheckRunsResponse& r) {
  return {r.runs().begin(), r.runs().end()};
}

}  // namespace

// Returns the changeset and the check, in that order. One argument is the check, with the
// changeset taken from the flag and left empty if the flag is blank; two arguments are changeset
// and check. The check is passed on untrimmed, and ResolveCheckRun trims it.
Result<std::pair<std::string, std::string>> ResolveCheckCommandArgs(
    std::string_view flag, const std::vector<std::string>& args,
    std::string_view usage) {
  std::string cs = strings::Trim(flag);
  if (args.size() == 1) return std::pair{cs, args[0]};
  if (args.size() == 2) {
    // A flag of blanks alone counts as not given. With a real flag and two arguments the call
    // fails, rather than letting one changeset silently win.
    if (cs.empty()) return std::pair{strings::Trim(args[0]), args[1]};
    return Fail(clibase::UserError(
        "invalid_args",
        "changeset was provided both positionally and with --changeset",
        "Usage: " + std::string(usage)));
  }
  return Fail(clibase::UserError(
      "invalid_args",
      fmt::format("expected 1 to 2 argument(s), got {}", args.size()),
      "Usage: " + std::string(usage)));
}

// Fetches the changeset first because the listing needs its current patchset id. The same id is
// then given to LatestPatchsetCheckRuns, and the changeset is returned with the runs so that
// callers need not fetch it again.
Result<std::pair<v1::Changeset, std::vector<v1::CheckRun>>> LatestCheckRuns(
    clibase::App& app, const Deps& d, clibase::Session& s,
    std::string_view changeset) {
  VN_TRY(id, ResolveChangesetIDOf(app, d, s, changeset));
  VN_TRY(cs, s.GetChangeset(id));
  v1::ListCheckRunsRequest req;
  req.set_changeset_id(cs.id());
  req.set_patchset_id(cs.current_patchset_id());
  VN_TRY(r, s.Check().ListCheckRuns(s.Ctx(), req));
  return std::pair{
      cs, LatestPatchsetCheckRuns(RunsOf(*r), cs.current_patchset_id())};
}

// Accepts the full name or the part after its last slash, so lint finds web/lint. Exactly one hit
// is required: several are an error, and with none the error lists the names that are there.
Result<v1::CheckRun> MatchCheckRunByName(const std::vector<v1::CheckRun>& runs,
                                         std::string_view name) {
  // The hits point into runs; the single match is copied on return.
  std::vector<const v1::CheckRun*> hits;
  for (const auto& r : runs) {
    std::string_view n = r.check_name();
    size_t slash = n.rfind('/');
    if (n == name ||
        (slash != std::string_view::npos && n.substr(slash + 1) == name))
      hits.push_back(&r);
  }
  if (hits.size() == 1) return *hits[0];
  if (hits.size() > 1) {
    return Fail(clibase::UserError(
        "ambiguous_check", "more than one check is called " + std::string(name),
        "Use the full name or the run id from vn auto runs."));
  }
  std::vector<std::string> names;
  for (const auto& r : runs) names.push_back(r.check_name());
  std::string there = strings::Join(names, ", ");
  // Without runs, or with only a blank name, the hint says none instead of leaving a gap.
  if (strings::Trim(there).empty()) there = "none";
  return Fail(clibase::UserError(
      "check_not_found",
      "no check " + std::string(name) + " on the changeset's current patchset",
      "Checks there: " + there + ". vn auto runs shows them."));
}

// A check that begins with run_ is fetched directly by id, and the changeset is then not consulted
// at all. Anything else is taken as a name among the latest runs of the changeset.
Result<v1::CheckRun> ResolveCheckRun(clibase::App& app, const Deps& d,
                                     clibase::Session& s,
                                     std::string_view changeset,
                                     std::string_view check) {
  std::string c = strings::Trim(check);
  if (c.size() >= 4 && c.starts_with("run_")) {
    v1::GetCheckRunRequest req;
    req.set_run_id(c);
    VN_TRY(r, s.Check().GetCheckRun(s.Ctx(), req));
    return *r;
  }
  VN_TRY(latest, LatestCheckRuns(app, d, s, changeset));
  return MatchCheckRunByName(latest.second, c);
}

namespace {

// Follows the same two routes as ResolveCheckRun, but over a bare connection with no session, for
// the failure reports that hold only a connection and the user config. The changeset id must be
// given, since no default is looked up here.
Result<v1::CheckRun> ResolveCheckRunConn(clibase::App& app, const Deps& d,
                                         const Context& ctx,
                                         std::shared_ptr<rpc::Conn> conn,
                                         const workspace::UserConfig& user,
                                         std::string_view changeset_id,
                                         std::string_view check) {
  Context cctx = AuthContextOf(app, d, ctx, user);
  std::string c = strings::Trim(check);
  auto checks = v1::NewCheckServiceClient(conn);
  if (c.size() >= 4 && c.starts_with("run_")) {
    v1::GetCheckRunRequest req;
    req.set_run_id(c);
    VN_TRY(r, checks->GetCheckRun(cctx, req));
    return *r;
  }
  auto changesets = v1::NewChangesetServiceClient(conn);
  v1::GetChangesetRequest greq;
  greq.set_changeset_id(strings::Trim(changeset_id));
  VN_TRY(cs, changesets->GetChangeset(cctx, greq));
  v1::ListCheckRunsRequest req;
  req.set_changeset_id(cs->id());
  req.set_patchset_id(cs->current_patchset_id());
  VN_TRY(r, checks->ListCheckRuns(cctx, req));
  return MatchCheckRunByName(
      LatestPatchsetCheckRuns(RunsOf(*r), cs->current_patchset_id()), c);
}

}  // namespace

// Picks the most telling text available: the status message, then the name of the status code when
// the message is empty, or the error's own text when it carries no status.
std::string GrpcBlockReason(const Error& err) {
  const rpc::StatusDetail* st = rpc::StatusOf(err);
  if (st == nullptr) return err.Text();
  if (!st->message.empty()) return st->message;
  return rpc::CodeName(st->code);
}

// ---- Logs ----

Status StreamCheckRunLog(const Deps& d, const Context& ctx,
                         std::shared_ptr<rpc::Conn> conn,
                         const v1::CheckRun& run,
                         const workspace::UserConfig& user, bool follow,
                         std::ostream& out) {
  // Taken from the run as the caller passed it, so a run that ends while being streamed is still
  // treated as live here.
  const bool final_status = IsTerminalCheckRunStatus(run.status());
  // Highest sequence number received so far. A reopened stream asks for what comes after it, so a
  // reconnect does not print the same chunks again.
  int64_t after = 0;
  // Counts breaks in a row without new output; a printed chunk sets it back to zero.
  int failures = 0;
  auto checks = v1::NewCheckServiceClient(conn);
  Context auth = d.AuthContext ? d.AuthContext(ctx, user) : ctx;
  // The whole log of a run that has ended is owed at once: a server that
  // stops sending it is a failure after the idle time of a read, not a wait
  // for events that may never come.
  if (final_status)
    auth = auth.WithValue(std::string(rpc::kStreamOwedAtOnceKey), true);
  while (true) {
    // Each attempt gets its own cancellable context, so that one stream and its reader can be
    // ended without ending the caller's context.
    auto [sctx, cancel] = Context::WithCancel(auth);
    v1::StreamCheckRunRequest req;
    req.set_run_id(run.id());
    req.set_after_seq(after);
    auto opened = checks->StreamCheckRun(sctx, req);
    if (!opened) {
      // A stream that cannot be opened is returned as an error at once; the retries below are for
      // streams that opened and then broke.
      cancel();
      return std::unexpected(opened.error());
    }
    // Shared ownership, because the reader thread holds the stream as well as this loop.
    std::shared_ptr<v1::CheckService_StreamCheckRunClient> stream =
        std::move(*opened);
    // One reader hands over one message (or its error) at a time.
    struct Slot {
      std::mutex mu;
      std::condition_variable cv;
      // Holds one of three things: an error, a null pointer for the regular end of the stream, or
      // a message.
      std::optional<Result<std::unique_ptr<v1::CheckRunLog>>> item;
      // True means the slot is free. The reader fills it only while this is true and the loop
      // empties it only while it is false, so no message is overwritten before it is taken.
      bool taken = true;
    };
    // Shared, since the reader and the cancellation callback each keep a reference to it.
    auto slot = std::make_shared<Slot>();
    // The destructor of a jthread joins it, so every way out of this attempt must cancel first; a
    // reader still waiting in Recv would otherwise hold up the return.
    std::jthread reader([slot, stream, sctx = sctx] {
      while (true) {
        auto got = stream->Recv();
        bool stop = !got || *got == nullptr;
        // The lock is taken only after Recv returns, so the loop can time out or notice a cancel
        // while the reader is blocked on the network.
        std::unique_lock lock(slot->mu);
        // Waits for the previous message to be taken, which keeps at most one in the slot and one
        // in hand. Cancellation also ends the wait, as nobody may come for the slot any more.
        slot->cv.wait(lock, [&] { return slot->taken || sctx.Done(); });
        if (sctx.Done()) return;
        slot->item = std::move(got);
        slot->taken = false;
        slot->cv.notify_all();
        if (stop) return;
      }
    });
    // A condition variable does not notice a cancelled context by itself, so the callback wakes
    // whoever is waiting to look again.
    auto reg = sctx.OnDone([slot] { slot->cv.notify_all(); });
    auto idle_deadline = Clock::now() + std::chrono::seconds(1);
    // Without follow, a run still in progress has no end of stream to wait for. Its log so far is
    // printed, and one second without output counts as having caught up.
    const bool idle = !follow && !final_status;
    std::optional<Error> recv_err;
    bool done = false;
    while (true) {
      std::unique_lock lock(slot->mu);
      // The 24 hours only bound a single wait: when they pass without a message, the loop simply
      // waits again.
      bool ready = slot->cv.wait_until(
          lock, idle ? idle_deadline : Clock::now() + std::chrono::hours(24),
          [&] { return !slot->taken || ctx.Done(); });
      // Checked before the slot, so a cancelled call returns its cancellation even if a message is
      // ready.
      if (ctx.Done()) {
        lock.unlock();
        cancel();
        return ctx.Err();
      }
      if (!ready) {
        if (idle && Clock::now() >= idle_deadline) {
          lock.unlock();
          cancel();
          return Ok();
        }
        continue;
      }
      // The message is moved out and the slot freed under the lock. The writing happens after the
      // unlock, so slow output does not keep the reader from its next Recv.
      auto item = std::move(*slot->item);
      slot->item.reset();
      slot->taken = true;
      slot->cv.notify_all();
      lock.unlock();
      if (!item) {
        recv_err = item.error();
        break;
      }
      if (*item == nullptr) {
        done = true;
        break;
      }
      const v1::CheckRunLog& l = **item;
      // Heartbeats go past the deadline update below, so they do not keep an idle read open, nor
      // do they reset the count of failures.
      if (l.stream() == "heartbeat") continue;
      // Only a message with neither number nor text is dropped here; an empty chunk with a number
      // still moves the resume point.
      if (l.seq() == 0 && l.chunk().empty()) continue;
      out << l.chunk();
      if (!out) {
        cancel();
        return Fail("write log: output failed");
      }
      // Taking the maximum keeps the resume point from moving back if a lower number arrives.
      after = std::max(after, l.seq());
      failures = 0;
      idle_deadline = Clock::now() + std::chrono::seconds(1);
    }
    // Must come before the end of this scope, where the reader is joined.
    cancel();
    if (done) return Ok();
    // An ended run's stream that fails is not waited out: asked again, the
    // run is still final, and the part not printed would go unsaid.
    if (!follow || final_status || ctx.Done() || failures >= 5)
      return std::unexpected(*recv_err);
    // Before reconnecting, the run is asked for again: if it has ended, following stops here. A
    // lookup that fails counts as not ended and leads to another attempt.
    v1::GetCheckRunRequest greq;
    greq.set_run_id(run.id());
    if (auto now = checks->GetCheckRun(auth, greq);
        now && IsTerminalCheckRunStatus((*now)->status()))
      return Ok();
    failures++;
    // The pause grows with each break in a row: 1, 2, 3, 4, then 5 seconds. A sixth break without
    // new output in between returns the error, and a cancel during the pause ends the call.
    VN_CHECK_OK(
        SleepWithContext(ctx, std::chrono::seconds(std::min(failures, 5))));
  }
}

// Collects the stream in memory. The text is returned only if the stream ended well; a caller who
// wants what arrived before a failure passes partial, which is filled in both cases.
Result<std::string> CheckRunLogText(const Deps& d, const Context& ctx,
                                    std::shared_ptr<rpc::Conn> conn,
                                    const v1::CheckRun& run,
                                    const workspace::UserConfig& user,
                                    bool follow, std::string* partial) {
  std::ostringstream buf;
  Status st =
      StreamCheckRunLog(d, ctx, std::move(conn), run, user, follow, buf);
  if (partial != nullptr) *partial = buf.str();
  if (!st) return std::unexpected(st.error());
  return buf.str();
}

std::string TailLines(std::string_view text, int n) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  // Trailing newlines are already gone, so they do not count as lines. The result gets exactly one
  // back, and empty text stays empty.
  if (text.empty()) return "";
  std::vector<std::string> lines = strings::Split(text, '\n');
  // Subtracts only when there are more lines than wanted, so the unsigned value cannot wrap: 5
  // lines with n = 3 start at index 2, and 2 lines with n = 3 start at 0.
  size_t from = lines.size() > static_cast<size_t>(std::max(n, 0))
                    ? lines.size() - std::max(n, 0)
                    : 0;
  std::vector<std::string> keep(lines.begin() + from, lines.end());
  return strings::Join(keep, "\n") + "\n";
}

std::string GrepLines(std::string_view text, const re2::RE2* re, int context) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  if (text.empty() || re == nullptr) return "";
  std::vector<std::string> lines = strings::Split(text, '\n');
  // Marking lines first and printing later lets overlapping contexts merge, so a line near two
  // matches appears once.
  std::vector<bool> mark(lines.size(), false);
  bool any = false;
  for (size_t i = 0; i < lines.size(); i++) {
    if (!re2::RE2::PartialMatch(lines[i], *re)) continue;
    any = true;
    // Both ends are clamped to the text. With context 2, a match at index 1 of 10 lines marks 0 to
    // 3; a negative context counts as zero.
    size_t lo = i >= static_cast<size_t>(std::max(context, 0))
                    ? i - std::max(context, 0)
                    : 0;
    size_t hi = std::min(lines.size() - 1, i + std::max(context, 0));
    for (size_t j = lo; j <= hi; j++) mark[j] = true;
  }
  if (!any) return "";
  std::vector<std::string> out;
  std::optional<size_t> prev;
  for (size_t i = 0; i < lines.size(); i++) {
    if (!mark[i]) continue;
    // A separator is put only where lines were left out: after index 2 comes one before index 4,
    // but none before index 3. Without context there are none.
    if (context > 0 && prev && *prev + 1 != i) out.push_back("--");
    out.push_back(lines[i]);
    prev = i;
  }
  return strings::Join(out, "\n") + "\n";
}

// The line is trimmed first, so indented results of subtests count. Most markers must open the
// line, while "--- FAIL:" counts anywhere in it. FAILED alone is no marker, because the colon is
// part of the text looked for.
bool IsCheckFailureMarkerLine(std::string_view line) {
  std::string t = strings::Trim(line);
  if (t.empty()) return false;
  for (std::string_view p :
       {"--- FAIL:", "FAIL:", "panic:", "fatal error:", "AssertionError"})
    if (t.starts_with(p)) return true;
  return t.find("--- FAIL:") != std::string::npos;
}

std::string ExtractFailureExcerpts(std::string_view log, int tail, int max) {
  while (log.ends_with('\n')) log.remove_suffix(1);
  // Gives the failures that a printed tail would miss. The tail passed in should therefore be the
  // number of lines the caller would otherwise show.
  if (log.empty() || max <= 0) return "";
  std::vector<std::string> lines = strings::Split(log, '\n');
  // Lines from this index on belong to the tail. With 45 lines and a tail of 30 it is 15, so
  // excerpts come from indexes 0 to 14.
  size_t limit = lines.size() > static_cast<size_t>(std::max(tail, 0))
                     ? lines.size() - std::max(tail, 0)
                     : 0;
  for (size_t i = limit; i < lines.size(); i++)
    if (IsCheckFailureMarkerLine(lines[i])) return "";
  std::vector<std::string> got;
  size_t i = 0;
  while (i < limit && got.size() < static_cast<size_t>(max)) {
    if (!IsCheckFailureMarkerLine(lines[i])) {
      i++;
      continue;
    }
    if (!got.empty()) {
      // The separator takes up one of the max lines too, hence the second check of the size.
      got.push_back("--");
      if (got.size() >= static_cast<size_t>(max)) break;
    }
    size_t j = i;
    size_t taken = 0;
    // An excerpt is the marker and at most eight lines after it, and it stops before the tail. An
    // INFO line ends it early unless that line is itself a marker.
    while (j < limit && taken < 9 && got.size() < static_cast<size_t>(max)) {
      if (j > i && lines[j].find(" INFO ") != std::string::npos &&
          !IsCheckFailureMarkerLine(lines[j]))
        break;
      got.push_back(lines[j]);
      taken++;
      j++;
    }
    // The search goes on after the excerpt, so a second marker within it does not start another.
    // At least the marker line was taken, so i always moves forward.
    i = j;
  }
  if (got.empty()) return "";
  return strings::Join(got, "\n") + "\n";
}

Status RunCheckLogs(clibase::App& app, const Deps& d, const Context& ctx,
                    const clibase::Options& opts, const CheckLogFlags& f) {
  (void)opts;
  // Stays null when no pattern was given, and the code below uses that to tell whether to filter.
  // The pattern is checked before a session is opened, so a bad one fails without a request.
  std::unique_ptr<re2::RE2> re;
  if (!strings::Trim(f.grep).empty()) {
    re2::RE2::Options o;
    // The error is reported to the user below, so RE2 is kept from logging it as well.
    o.set_log_errors(false);
    re = std::make_unique<re2::RE2>(f.grep, o);
    if (!re->ok()) {
      return Fail(clibase::UserError(
          "invalid_args",
          fmt::format("invalid --grep regular expression {}: {}", Quote(f.grep),
                      re->error()),
          "Pass a valid regular expression (RE2 syntax) to --grep."));
    }
    // Looked at only together with a pattern, as nothing else uses the context.
    if (f.context < 0) {
      return Fail(clibase::UserError(
          "invalid_args", "--context must be zero or greater",
          "Pass a non-negative integer to --context."));
    }
  }
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(run, ResolveCheckRun(app, d, s, f.changeset, f.run));
    // Filtering needs the whole text, so with follow nothing is printed until the stream ends, and
    // nothing at all if it fails. Without a filter the chunks go straight to the output.
    if (re || f.tail > 0) {
      VN_TRY(text, CheckRunLogText(d, s.Ctx(), s.Conn(), run, s.Config(),
                                   f.follow, nullptr));
      // The order matters: the tail counts lines of the filtered text, so a tail of 5 gives the
      // last 5 lines that grep kept, with context and separators included.
      if (re) text = GrepLines(text, re.get(), f.context);
      if (f.tail > 0) text = TailLines(text, f.tail);
      app.Stdout() << text;
      return Ok();
    }
    return StreamCheckRunLog(d, s.Ctx(), s.Conn(), run, s.Config(), f.follow,
                             app.Stdout());
  });
}

// ---- Failure reports ----

void PrintCheckRunLogTail(clibase::App& app, const Deps& d, const Context& ctx,
                          std::shared_ptr<rpc::Conn> conn,
                          const workspace::UserConfig& user,
                          const v1::CheckRun& run) {
  // Works on a copy, so that a missing AuthContext can be filled in from the app without changing
  // the caller's Deps.
  Deps dd = d;
  if (!dd.AuthContext) {
    dd.AuthContext = [&app](const Context& c, const workspace::UserConfig& u) {
      return app.AuthContext(c, u);
    };
  }
  // Does not follow, so a report on a run still in progress waits only until its output has been
  // quiet for a second.
  auto text = CheckRunLogText(dd, ctx, conn, run, user, false, nullptr);
  std::ostream& err = app.Stderr();
  const std::string name = run.check_name(), id = run.id();
  // With no readable log, one line with the summary and the commands to go on with has to do.
  // Those commands need the run id, so without one nothing is printed.
  if (!text || strings::Trim(*text).empty()) {
    if (id.empty()) return;
    std::string summary = strings::Trim(run.summary());
    err << fmt::format(
        "failing check {} ({}){}; inspect: vn auto logs {} | rerun: vn auto "
        "rerun {}\n",
        name, id, summary.empty() ? "" : " (" + summary + ")", id, id);
    return;
  }
  // The tail of 30 matches the 30 lines printed in the other branch. Excerpts therefore appear
  // only when those lines would show no failure, and the tail shrinks to 10 to make room for them.
  std::string excerpts = ExtractFailureExcerpts(*text, 30, 30);
  if (!excerpts.empty()) {
    err << fmt::format(
        "--- failure excerpts from {} ({}); full log: vn auto logs {} | rerun: "
        "vn auto rerun {} ---\n",
        name, id, id, id);
    err << excerpts;
    err << fmt::format("--- last lines of {} ({}) ---\n", name, id);
    err << TailLines(*text, 10);
  } else {
    err << fmt::format(
        "--- last lines of {} ({}); full log: vn auto logs {} | rerun: vn auto "
        "rerun {} ---\n",
        name, id, id, id);
    err << TailLines(*text, 30);
  }
}

// Adds detail to a failure that is already being reported, so it never returns an error: a blank
// argument, a reason of another form or a check that cannot be resolved just means no output.
void ReportSingleFailingCheck(clibase::App& app, const Deps& d,
                              const Context& ctx,
                              std::shared_ptr<rpc::Conn> conn,
                              const workspace::UserConfig& user,
                              const clibase::Options& opts,
                              std::string_view changeset_id,
                              std::string_view reason) {
  if (opts.quiet || strings::Trim(changeset_id).empty() ||
      strings::Trim(reason).empty())
    return;
  std::string name;
  if (!re2::RE2::PartialMatch(reason, BlockedReasonPattern(), &name)) return;
  auto run = ResolveCheckRunConn(app, d, ctx, conn, user, changeset_id, name);
  if (!run) return;
  PrintCheckRunLogTail(app, d, ctx, conn, user, *run);
}

void ReportFailingChecks(clibase::App& app, const Deps& d, const Context& ctx,
                         std::shared_ptr<rpc::Conn> conn,
                         const workspace::UserConfig& user,
                         const clibase::Options& opts,
                         const v1::SubmitStackResponse& resp) {
  if (opts.quiet) return;
  // Entries whose reason does not name a failing check are passed over by the callee, so no filter
  // is needed here.
  for (const auto& e : resp.results())
    ReportSingleFailingCheck(app, d, ctx, conn, user, opts, e.changeset_id(),
                             e.blocked_reason());
}

// ---- CI daemon notices ----

std::string LastSeenPhrase(std::string_view text,
                           std::chrono::system_clock::time_point now) {
  auto t = encoding::ParseRFC3339(strings::Trim(text));
  // A time that does not parse gives no phrase, and the notice reads on without it.
  if (!t) return "";
  encoding::Time seen = t->UTC();
  encoding::Time n = encoding::Time::FromSystem(now).UTC();
  encoding::CivilTime c = seen.Civil(), nc = n.Civil();
  std::string clock = fmt::format("{:02}:{:02} UTC", c.hour, c.minute);
  // The date is added only when the UTC day differs from today's, so 23:59 seen two minutes after
  // midnight carries its date.
  if (c.year != nc.year || c.month != nc.month || c.day != nc.day)
    clock = fmt::format("{:04}-{:02}-{:02} {}", c.year, c.month, c.day, clock);
  auto age = n.Sub(seen);
  using namespace std::chrono;
  // Also catches a time slightly ahead of now, whose age is negative.
  if (age < minutes(1)) return fmt::format(" (last seen {})", clock);
  if (age < hours(1))
    return fmt::format(" (last seen {}, {}m ago)", clock,
                       duration_cast<minutes>(age).count());
  // Ages are cut down to whole units: 47h59m reads 47h, 48h reads 2d and so does 71h.
  if (age >= hours(48))
    return fmt::format(" (last seen {}, {}d ago)", clock,
                       duration_cast<hours>(age).count() / 24);
  return fmt::format(" (last seen {}, {}h ago)", clock,
                     duration_cast<hours>(age).count());
}

// Asks for the runs and hands them to Note, at most once in 30 seconds unless force is set. The
// notice is a courtesy, so a failed request is dropped without a word.
void CheckDaemonWatch::Look(const Context& ctx, std::shared_ptr<rpc::Conn> conn,
                            const workspace::UserConfig& cfg,
                            std::string_view changeset_id,
                            std::string_view check_name, bool force) {
  if (out_ == nullptr || changeset_id.empty() || check_name.empty()) return;
  auto now = now_ ? now_() : std::chrono::system_clock::now();
  // The zero time means no look has been made yet, so the first call always goes through.
  if (!force && last_look_ != std::chrono::system_clock::time_point{} &&
      now - last_look_ < std::chrono::seconds(30))
    return;
  // Set before the request, so a failing server is also left alone for the 30 seconds.
  last_look_ = now;
  Context c = auth_ ? auth_(ctx, cfg) : ctx;
  v1::ListCheckRunsRequest req;
  req.set_changeset_id(std::string(changeset_id));
  auto r = v1::NewCheckServiceClient(std::move(conn))->ListCheckRuns(c, req);
  if (!r) return;
  Note(RunsOf(**r), check_name, now);
}

// Tells of a daemon once for each offline period, using told_ as memory between calls. Only a
// queued run with exactly this name counts, and it must carry a daemon id and a last-seen time.
void CheckDaemonWatch::Note(const std::vector<v1::CheckRun>& runs,
                            std::string_view check_name,
                            std::chrono::system_clock::time_point now) {
  if (out_ == nullptr) return;
  for (const auto& r : runs) {
    if (r.check_name() != check_name || r.status() != "queued") continue;
    std::string daemon = strings::Trim(r.daemon_id());
    if (daemon.empty() || r.daemon_last_seen_at().empty()) continue;
    if (r.daemon_online()) {
      // Forgets the notice once the daemon is back, so that a later outage is told again.
      told_[daemon] = false;
      continue;
    }
    // The first lookup of a daemon creates a false entry. The key is the daemon, so two runs
    // queued on the same one give a single line.
    if (told_[daemon]) continue;
    told_[daemon] = true;
    *out_ << fmt::format(
        "CI daemon {} is offline{}; {} starts when it reconnects (or when the "
        "slice names another CI daemon)\n",
        clibase::FirstNonEmpty({r.daemon_name(), daemon}),
        LastSeenPhrase(r.daemon_last_seen_at(), now), Quote(check_name));
  }
}

}  // namespace vn::cmd::autocmd
