// `auto watch`: the checks and automation runs of a changeset, one run, or
// the inbox, followed through push events until they finish, with one line
// per status change and the log tails of what failed.
#include <fmt/format.h>

#include <algorithm>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/auto/internal.h"
#include "cli/internal/events/events.h"
#include "core/encoding/duration.h"
#include "core/strings/strings.h"
#include "proto/core/v1/automation.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"

namespace vn::cmd::autocmd {

namespace {

// RunWatch checks the flags, puts any timeout on a context, opens a session and hands over to one
// of three watchers: inbox, single run or changeset. Each watcher describes what it wants in a
// Subscription, opens a Loop around one push stream and pulls events from it. When no event comes
// back, Loop::End turns the reason into the stream's error, a timeout error or Ok. The run
// watchers print a line when a run's status differs from the last one seen, and a failed run
// becomes a watch_failed error after its log tail and any JSON are written.
struct WatchChangesetSummary {
  std::string changeset, changeset_id, status;
  std::vector<CheckRunOutput> checks;
  std::vector<AutomationRunOutput> automations;
  static const clibase::FieldTable<WatchChangesetSummary>& JSONFields() {
    using F = clibase::FieldTable<WatchChangesetSummary>;
    using O = WatchChangesetSummary;
    static const F t{F::Always("changeset", &O::changeset),
                     F::Always("changeset_id", &O::changeset_id),
                     F::Always("status", &O::status),
                     F::OmitEmpty("checks", &O::checks),
                     F::OmitEmpty("automations", &O::automations)};
    return t;
  }
};

// JSON form of one inbox notification. The id, kind and title are written even when empty, so a
// reader can count on those keys; the other fields may be absent.
struct WatchNotificationOutput {
  std::string id, kind, actor, title, body, changeset_id, href, created_at;
  static const clibase::FieldTable<WatchNotificationOutput>& JSONFields() {
    using F = clibase::FieldTable<WatchNotificationOutput>;
    using O = WatchNotificationOutput;
    static const F t{F::Always("id", &O::id),
                     F::Always("kind", &O::kind),
                     F::OmitEmpty("actor", &O::actor),
                     F::Always("title", &O::title),
                     F::OmitEmpty("body", &O::body),
                     F::OmitEmpty("changeset_id", &O::changeset_id),
                     F::OmitEmpty("href", &O::href),
                     F::OmitEmpty("created_at", &O::created_at)};
    return t;
  }
};

// Wall-clock time, used to work out run durations for output. Waiting and deadlines use Clock
// instead, so the two must not be mixed.
SystemTime Now() { return std::chrono::system_clock::now(); }

// The run id is put in first, so the parentheses are never empty. The summary is added only for a
// failed status, cut to one line: a failed run reads like "check lint: failed (run_1; 12s; two
// errors)", a passing one stops after the duration.
void PrintCheckLine(clibase::App& app, const v1::CheckRun& r) {
  std::vector<std::string> details{r.id()};
  std::string d = FormatCheckRunDuration(r.duration_ms());
  if (!d.empty()) details.push_back(d);
  std::string summary = strings::Trim(r.summary());
  if (!summary.empty() && IsFailedCheckStatus(r.status()))
    details.push_back(OneLineSummary(summary));
  app.Stdout() << fmt::format("check {}: {} ({})\n", r.check_name(), r.status(),
                              strings::Join(details, "; "));
}

// A run that belongs to a step shows it in brackets after the automation id, as in "build [test]".
// As with checks, the error text appears only when the status counts as failed.
void PrintAutoLine(clibase::App& app, const v1::AutomationRun& r) {
  std::string name = r.automation_id();
  if (!r.step_id().empty()) name += " [" + r.step_id() + "]";
  std::vector<std::string> details{r.id()};
  if (!r.event_kind().empty()) details.push_back(r.event_kind());
  std::string d = AutomationRunToOutput(r, Now()).duration;
  if (!d.empty()) details.push_back(d);
  std::string err = strings::Trim(r.error());
  if (!err.empty() && IsFailedAutomationStatus(r.status()))
    details.push_back(OneLineSummary(err));
  app.Stdout() << fmt::format("automation {}: {} ({})\n", name, r.status(),
                              strings::Join(details, "; "));
}

// Prefers the log of the check run linked to this automation run. If none is linked, or fetching
// it fails, the automation's own log is used. Failing to read that log prints nothing and returns
// normally, so missing logs never change the result of the watch.
void PrintAutomationRunLogTail(clibase::App& app, const Deps& d,
                               const Context& ctx, clibase::Session& s,
                               const v1::AutomationRun& run) {
  std::string linked = LinkedCheckRunForAutomation(s, run.id());
  if (!linked.empty()) {
    v1::GetCheckRunRequest req;
    req.set_run_id(linked);
    if (auto c = s.Check().GetCheckRun(s.Ctx(), req); c && *c) {
      PrintCheckRunLogTail(app, d, ctx, s.Conn(), s.Config(), **c);
      return;
    }
  }
  v1::ListAutomationRunLogsRequest req;
  req.set_run_id(run.id());
  auto logs = s.Automation().ListAutomationRunLogs(s.Ctx(), req);
  if (!logs || (*logs)->logs().empty()) return;
  std::string text;
  // Chunks are joined before the tail is taken, because a chunk need not end at a line break;
  // tailing each one alone would miscount the lines.
  for (const auto& l : (*logs)->logs()) text += l.chunk();
  std::string tail = TailLines(text, 40);
  if (tail.empty()) return;
  app.Stderr() << fmt::format("\n--- {} ({}) log tail ---\n{}",
                              run.automation_id(), run.id(), tail);
}

// The watch's common loop around one stream.
class Loop {
 public:
  // The stream gets a child context, so the destructor can end it without cancelling the caller's.
  // The auth callback may run after the constructor returns, so it holds its own copies of d and
  // cfg. It and the environment lookup refer to app, which must outlive the Loop.
  Loop(clibase::App& app, const Deps& d, const Context& ctx,
       clibase::Session& s, const WatchFlags& f,
       const events::Subscription& sub)
      : ctx_(ctx) {
    auto [c, cancel] = Context::WithCancel(ctx);
    cancel_ = cancel;
    const workspace::UserConfig cfg = s.Config();
    stream_ = events::OpenPushEventStream(
        c, s.Conn(),
        [&app, d, cfg](const Context& x) {
          return AuthContextOf(app, d, x, cfg);
        },
        cfg.server_addr, cfg.token, f.direct, app.HomeDir(),
        [&app](std::string_view k) { return app.Getenv(k); }, sub);
  }
  // Cancels first, so that work bound to the child context has already been told to end when Stop
  // is called.
  ~Loop() {
    cancel_();
    stream_->Stop();
  }
  // The next event, or nullopt when the stream or the context ended (see
  // End), or when wait passed first (timed_out).
  std::optional<v1::WatchEvent> Next(std::optional<Clock::time_point> until,
                                     bool* timed_out) {
    *timed_out = false;
    if (!until) return stream_->Next(ctx_);
    // The cast drops fractions of a millisecond, so 0.4 ms left counts as zero and is reported as
    // a timeout without asking the stream.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *until - Clock::now());
    if (left.count() <= 0) {
      *timed_out = true;
      return std::nullopt;
    }
    return stream_->NextFor(ctx_, left, timed_out);
  }
  // Why the loop ended: the stream's final error, a timeout, or nothing.
  Status End(const std::function<Error()>& timeout) {
    // The stream's own error wins over a passed deadline. If there is neither, as when the context
    // was cancelled early without a stream error, the result is Ok. The timeout callback is called
    // only when its error is needed.
    if (auto e = stream_->FinalError()) return std::unexpected(*e);
    auto dl = ctx_.Deadline();
    if (dl && Clock::now() >= *dl) return std::unexpected(timeout());
    return Ok();
  }

 private:
  Context ctx_;
  CancelFunc cancel_;
  std::shared_ptr<events::PushEventStream> stream_;
};

std::string Limit(const WatchFlags& f) {
  return encoding::FormatDuration(f.timeout);
}

// Keeps the latest state of each run and judges the whole set again after each event that counts.
// It ends when all matching runs are finished, on the first failure with fail_fast, or when no
// matching run turns up within the grace period.
Status WatchChangeset(clibase::App& app, const Deps& d, const Context& ctx,
                      clibase::Session& s, const clibase::Options& opts,
                      const WatchFlags& f) {
  VN_TRY(id, ResolveChangesetIDOf(app, d, s, f.changeset));
  VN_TRY(cs, s.GetChangeset(id));
  const std::string name =
      clibase::FirstNonEmpty({DisplayChangesetID(cs.id()), cs.id()});
  // A non-empty filter does more than narrow the automation runs: checks are then left out of the
  // printing, the verdict and the JSON.
  const std::string filter = strings::TrimLower(f.event);
  // Off in JSON mode, so status lines never mix with the JSON document on stdout.
  const bool print = !opts.quiet && !opts.JSONOutput();
  events::Subscription sub;
  sub.changeset_ids = {cs.id()};
  sub.include_snapshot = true;
  Loop loop(app, d, ctx, s, f, sub);
  std::map<std::string, v1::CheckRun> checks;
  std::map<std::string, v1::AutomationRun> autos;
  std::map<std::string, std::string> check_status, auto_status;
  // Runs are stored before the snapshot event arrives, but no verdict is given. Otherwise a first
  // check that had already passed could end the watch while others were still unreported.
  bool snapshot = false;
  std::optional<Clock::time_point> grace;
  auto matches_filter = [&](const v1::AutomationRun& r) {
    return filter.empty() || strings::ToLower(r.event_kind()) == filter;
  };
  // Builds the final output and status. With no_runs set, the result is a success, not an error,
  // and the JSON status is "no_runs".
  auto finish = [&](bool no_runs) -> Status {
    if (no_runs) {
      if (opts.JSONOutput())
        return clibase::WriteJSONOutput(
            app, opts, WatchChangesetSummary{name, cs.id(), "no_runs", {}, {}});
      if (!opts.quiet)
        app.Stdout() << fmt::format("no matching runs for changeset {}\n",
                                    name);
      return Ok();
    }
    std::vector<v1::CheckRun> failed_checks;
    std::vector<v1::AutomationRun> failed_runs;
    // Under fail_fast this can run while some checks are still going, so a check must be both
    // finished and failed to be listed here.
    if (filter.empty())
      for (const auto& [k, r] : checks)
        if (IsTerminalCheckRunStatus(r.status()) &&
            IsFailedCheckStatus(r.status()))
          failed_checks.push_back(r);
    for (const auto& [k, r] : autos)
      if (matches_filter(r) && IsFailedAutomationStatus(r.status()))
        failed_runs.push_back(r);
    // The maps are ordered by run id and the sort is stable, so runs that share a name stay in id
    // order and the output is repeatable.
    std::stable_sort(
        failed_checks.begin(), failed_checks.end(),
        [](auto& a, auto& b) { return a.check_name() < b.check_name(); });
    std::stable_sort(
        failed_runs.begin(), failed_runs.end(),
        [](auto& a, auto& b) { return a.automation_id() < b.automation_id(); });
    if (print) {
      for (const auto& r : failed_checks)
        PrintCheckRunLogTail(app, d, ctx, s.Conn(), s.Config(), r);
      for (const auto& r : failed_runs)
        PrintAutomationRunLogTail(app, d, ctx, s, r);
    }
    const bool failed = !failed_checks.empty() || !failed_runs.empty();
    // The JSON is written for failures too, before the error is returned. After a fail_fast stop
    // it also lists runs that are still pending. A write error is dropped here, so the returned
    // status reflects the runs alone.
    if (opts.JSONOutput()) {
      WatchChangesetSummary sum{
          name, cs.id(), failed ? "failed" : "passed", {}, {}};
      if (filter.empty())
        for (const auto& [k, r] : checks)
          sum.checks.push_back(ToCheckRunOutput(r));
      std::stable_sort(sum.checks.begin(), sum.checks.end(),
                       [](auto& a, auto& b) { return a.name < b.name; });
      for (const auto& [k, r] : autos)
        if (matches_filter(r))
          sum.automations.push_back(AutomationRunToOutput(r, Now()));
      std::stable_sort(
          sum.automations.begin(), sum.automations.end(),
          [](auto& a, auto& b) { return a.automation < b.automation; });
      (void)clibase::WriteJSONOutput(app, opts, sum);
    }
    if (!failed) return Ok();
    std::vector<std::string> parts;
    for (const auto& r : failed_checks)
      parts.push_back(fmt::format("{} ({})", r.check_name(), r.status()));
    for (const auto& r : failed_runs)
      parts.push_back(fmt::format("{} ({})", r.automation_id(), r.status()));
    return Fail(clibase::UserError(
        "watch_failed",
        fmt::format("watched run(s) failed on {}: {}", name,
                    strings::Join(parts, ", ")),
        "Inspect runs with: vn auto runs --changeset " + name));
  };
  while (true) {
    bool timed_out = false;
    auto e = loop.Next(grace, &timed_out);
    // Only the grace period can set timed_out, and grace is cleared as soon as a run matches, so
    // getting here means that no matching run was seen.
    if (timed_out) return finish(true);
    if (!e) {
      return loop.End([&] {
        return clibase::UserError(
            "watch_timeout",
            fmt::format("timed out after {} watching {}", Limit(f), name));
      });
    }
    const std::string& kind = e->kind();
    if (kind == "snapshot") {
      snapshot = true;
    } else if (kind == "check.updated") {
      if (!filter.empty() || !e->has_check_run()) continue;
      const v1::CheckRun& r = e->check_run();
      // Stored even when the status is unchanged, since the summary or duration may be newer and
      // the final output uses them.
      checks[r.id()] = r;
      std::string st = strings::TrimLower(r.status());
      // A run seen for the first time compares against the empty string that the map creates, so
      // its first non-empty status is printed. Repeats of the same status stay silent.
      if (st != check_status[r.id()]) {
        check_status[r.id()] = st;
        if (print) PrintCheckLine(app, r);
      }
    } else if (kind == "automation.updated") {
      if (!e->has_automation_run() || !matches_filter(e->automation_run()))
        continue;
      const v1::AutomationRun& r = e->automation_run();
      autos[r.id()] = r;
      std::string st = strings::TrimLower(r.status());
      if (st != auto_status[r.id()]) {
        auto_status[r.id()] = st;
        if (print) PrintAutoLine(app, r);
      }
    } else {
      continue;
    }
    if (!snapshot) continue;
    // Worked out afresh from all stored runs, so a run that leaves a finished status counts as
    // pending again. With lint failed and build running, pending and any_failed are both true: the
    // watch goes on, unless fail_fast ends it at once.
    bool pending = false, any_failed = false, matching = false;
    if (filter.empty()) {
      for (const auto& [k, r] : checks) {
        matching = true;
        if (!IsTerminalCheckRunStatus(r.status()))
          pending = true;
        else if (IsFailedCheckStatus(r.status()))
          any_failed = true;
      }
    }
    for (const auto& [k, r] : autos) {
      if (!matches_filter(r)) continue;
      matching = true;
      if (!IsTerminalAutomationStatus(r.status()))
        pending = true;
      else if (IsFailedAutomationStatus(r.status()))
        any_failed = true;
    }
    if (f.fail_fast && any_failed) return finish(false);
    if (matching) {
      // Stored runs are never removed, so once one has matched, the grace period does not start
      // again.
      grace.reset();
      if (!pending) return finish(false);
    } else if (!grace) {
      // Set once and not moved by later events: if another snapshot comes 10 seconds in, 5 seconds
      // of the 15 remain.
      grace = Clock::now() + std::chrono::seconds(15);
    }
  }
}

// The id's prefix picks the path: "run_" means a check run, anything else is looked up as an
// automation run, so "arun_7" takes the second path.
Status WatchSingleRun(clibase::App& app, const Deps& d, const Context& ctx,
                      clibase::Session& s, const clibase::Options& opts,
                      const WatchFlags& f) {
  const std::string id = strings::Trim(f.run);
  const bool print = !opts.quiet && !opts.JSONOutput();
  if (id.size() >= 4 && id.starts_with("run_")) {
    v1::GetCheckRunRequest req;
    req.set_run_id(id);
    // Check runs are followed through their changeset's subscription, so the run is fetched first
    // to learn the changeset id. An unknown id also fails here, before a stream is opened. The
    // fetched status is not used: a run that is already finished ends the watch only once the
    // stream reports it.
    VN_TRY(run, s.Check().GetCheckRun(s.Ctx(), req));
    events::Subscription sub;
    sub.changeset_ids = {run->changeset_id()};
    sub.include_snapshot = true;
    Loop loop(app, d, ctx, s, f, sub);
    std::string last;
    while (true) {
      bool timed_out = false;
      auto e = loop.Next(std::nullopt, &timed_out);
      if (!e) {
        return loop.End([&] {
          return clibase::UserError(
              "watch_timeout",
              fmt::format("timed out after {} waiting for check run {}",
                          Limit(f), id));
        });
      }
      // The subscription covers the whole changeset, so updates for its other check runs arrive
      // here too and are skipped.
      if (e->kind() != "check.updated" || !e->has_check_run() ||
          e->check_run().id() != id)
        continue;
      const v1::CheckRun& r = e->check_run();
      std::string st = strings::TrimLower(r.status());
      if (st != last) {
        if (print) PrintCheckLine(app, r);
        last = st;
      }
      if (!IsTerminalCheckRunStatus(st)) continue;
      const bool failed = IsFailedCheckStatus(st);
      if (failed && print)
        PrintCheckRunLogTail(app, d, ctx, s.Conn(), s.Config(), r);
      if (opts.JSONOutput())
        (void)clibase::WriteJSONOutput(app, opts, ToCheckRunOutput(r));
      if (!failed) return Ok();
      return Fail(clibase::UserError(
          "watch_failed",
          fmt::format("check {} {} ({})", r.check_name(), st, r.id()),
          "Inspect logs with: vn auto logs " + r.id()));
    }
  }
  v1::GetAutomationRunRequest req;
  req.set_run_id(id);
  auto got = s.Automation().GetAutomationRun(s.Ctx(), req);
  if (!got) return Fail(Hinted(got.error()));
  // If the run was collapsed into another, the watch moves to that one. All that follows must use
  // watched rather than id, or it would wait on the run that was replaced.
  auto [fin, from] = ResolveSupersedingRun(s, **got);
  const std::string watched = fin.id();
  if (!from.empty() && print)
    app.Stderr() << fmt::format(
        "note: run {} was collapsed into {} (watching {})\n", from, watched,
        watched);
  events::Subscription sub;
  sub.automation_run_ids = {watched};
  sub.include_snapshot = true;
  Loop loop(app, d, ctx, s, f, sub);
  std::map<std::string, std::string> last;
  while (true) {
    bool timed_out = false;
    auto e = loop.Next(std::nullopt, &timed_out);
    if (!e) {
      return loop.End([&] {
        return clibase::UserError(
            "watch_timeout",
            fmt::format("timed out after {} waiting for automation run {}",
                        Limit(f), watched));
      });
    }
    if (e->kind() != "automation.updated" || !e->has_automation_run()) continue;
    const v1::AutomationRun& r = e->automation_run();
    std::string st = strings::TrimLower(r.status());
    // Statuses are kept per run id because updates for other runs would be printed too; only the
    // watched run can end the loop.
    if (st != last[r.id()]) {
      last[r.id()] = st;
      if (print) PrintAutoLine(app, r);
    }
    if (r.id() != watched || !IsTerminalAutomationStatus(st)) continue;
    const bool failed = IsFailedAutomationStatus(st);
    if (failed && print) PrintAutomationRunLogTail(app, d, ctx, s, r);
    if (opts.JSONOutput())
      (void)clibase::WriteJSONOutput(app, opts,
                                     AutomationRunToOutput(r, Now()));
    if (!failed) return Ok();
    return Fail(clibase::UserError(
        "watch_failed",
        fmt::format("automation {} {} ({})", r.automation_id(), st, r.id()),
        "Inspect logs with: vn auto logs " + r.id()));
  }
}

// Without --once there is no normal end: the loop runs until the stream or context ends. A passed
// deadline gives a watch_timeout error even if notifications were already shown.
Status WatchInbox(clibase::App& app, const Deps& d, const Context& ctx,
                  clibase::Session& s, const clibase::Options& opts,
                  const WatchFlags& f) {
  events::Subscription sub;
  sub.include_inbox = true;
  Loop loop(app, d, ctx, s, f, sub);
  while (true) {
    bool timed_out = false;
    auto e = loop.Next(std::nullopt, &timed_out);
    if (!e) {
      return loop.End([&] {
        return clibase::UserError(
            "watch_timeout",
            fmt::format("timed out after {} waiting for inbox notification",
                        Limit(f)),
            "Increase --timeout or run without --timeout.");
      });
    }
    if (e->kind() != "notification.created" || !e->has_notification()) continue;
    const v1::Notification& n = e->notification();
    WatchNotificationOutput o{
        n.id(),
        n.kind(),
        clibase::FirstNonEmpty({n.actor_username(), n.actor_subject_id()}),
        n.title(),
        n.body(),
        n.changeset_id(),
        n.href(),
        n.created_at()};
    if (opts.JSONOutput()) {
      if (f.once) return clibase::WriteJSONOutput(app, opts, o);
      // Continuous mode writes one object per line and flushes it, so a program reading through a
      // pipe gets each notification as it arrives instead of when a buffer fills.
      app.Stdout() << encoding::MarshalJSON(Json(o)) << "\n" << std::flush;
    } else if (!opts.quiet) {
      std::string line = fmt::format("[{}] {}", n.kind(), n.title());
      if (!n.body().empty()) line += " \u2014 " + n.body();
      app.Stdout() << line << "\n" << std::flush;
    }
    if (f.once) return Ok();
  }
}

}  // namespace

// Flag conflicts are refused before a session is opened, so a bad combination never reaches the
// server.
Status RunWatch(clibase::App& app, const Deps& d, const Context& ctx,
                const clibase::Options& opts, const WatchFlags& f) {
  if (f.once && !f.inbox)
    return Fail(clibase::UserError(
        "invalid_args", "--once can only be used with --inbox",
        "Usage: vn auto watch --inbox [--once] [--timeout 30m] [--json]"));
  if (f.inbox && (!f.changeset.empty() || !f.run.empty() || !f.event.empty()))
    return Fail(clibase::UserError(
        "invalid_args",
        "--inbox cannot be combined with changeset, --run, or --event",
        "Use either --inbox or watch a changeset / --run."));
  if (!f.run.empty() && !f.changeset.empty())
    return Fail(clibase::UserError(
        "invalid_args", "cannot pass both a changeset and --run",
        "Usage: vn auto watch --run <arun_...|run_...>"));
  if (f.timeout < std::chrono::nanoseconds::zero())
    return Fail(clibase::UserError(
        "invalid_args", "--timeout must be zero or positive",
        "Pass a duration such as --timeout 20m or --timeout 0."));
  Context wctx = ctx;
  // A do-nothing default, so cancel can be called below whether or not a timeout was set. A
  // timeout of zero means no deadline.
  CancelFunc cancel = [] {};
  if (f.timeout > std::chrono::nanoseconds::zero()) {
    auto [c, cf] = Context::WithTimeout(
        ctx, std::chrono::duration_cast<Clock::duration>(f.timeout));
    wctx = c;
    cancel = cf;
  }
  // The session is opened under the same context as the watch, so the time spent connecting counts
  // towards the timeout.
  Status st = app.WithSession(wctx, [&](clibase::Session& s) -> Status {
    if (f.inbox) return WatchInbox(app, d, wctx, s, opts, f);
    if (!f.run.empty()) return WatchSingleRun(app, d, wctx, s, opts, f);
    return WatchChangeset(app, d, wctx, s, opts, f);
  });
  cancel();
  return st;
}

}  // namespace vn::cmd::autocmd
