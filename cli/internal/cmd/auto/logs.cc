// `auto logs`: the log of an automation run named by id or found from a
// changeset and an automation name, followed to the run that superseded it,
// or the log of the check run it produced; printed whole, cut, grepped or
// followed until the run ends.
#include <fmt/format.h>
#include <re2/re2.h>

#include <set>

#include "cli/internal/cmd/auto/internal.h"
#include "core/strings/strings.h"
#include "proto/core/v1/automation.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"

namespace vn::cmd::autocmd {

namespace {

// Must match the start of the run's error text exactly, including the final space, since
// ExtractSupersededRunID cuts off this many characters to reach the run id.
constexpr std::string_view kSupersededPrefix =
    "superseded by newer queued run ";

// Gets the id of the replacing run out of a canceled run's error text, or "" when there is none.
// "superseded by newer queued run arun_42 (push)" gives arun_42: the prefix is cut, the rest ends
// at the first whitespace, and the word must start with arun_. With no whitespace the whole rest
// is taken.
std::string ExtractSupersededRunID(const v1::AutomationRun& r) {
  if (r.status() != "canceled") return "";
  std::string e = strings::Trim(r.error());
  if (!e.starts_with(kSupersededPrefix)) return "";
  std::string_view rest = std::string_view(e).substr(kSupersededPrefix.size());
  size_t end = rest.find_first_of(" \t\n");
  std::string word(rest.substr(0, end));
  return word.starts_with("arun_") ? word : "";
}

// Collects a run's log by asking for entries after the highest seq seen so far until a page comes
// back empty. An error on a later page discards what was read, so callers never get a partial log
// as if it were complete.
Result<std::vector<v1::AutomationRunLog>> ReadAllLogs(clibase::Session& s,
                                                      std::string_view id) {
  std::vector<v1::AutomationRunLog> out;
  int64_t after = 0;
  while (true) {
    v1::ListAutomationRunLogsRequest req;
    req.set_run_id(std::string(id));
    req.set_after_seq(after);
    auto r = s.Automation().ListAutomationRunLogs(s.Ctx(), req);
    if (!r) return std::unexpected(Hinted(r.error()));
    if ((*r)->logs().empty()) return out;
    for (const auto& l : (*r)->logs()) {
      out.push_back(l);
      // Taking the maximum keeps the cursor from moving back if entries within a page are not
      // sorted by seq.
      after = std::max(after, l.seq());
    }
  }
}

// Picks one run out of a changeset's runs. A name selects the first match, preferring a push run
// when no event was asked for; without a name there must be exactly one run left after the event
// filter. The order of runs is the order the server listed them in.
Result<v1::AutomationRun> SelectChangesetAutomationRun(
    const std::vector<v1::AutomationRun>& runs, std::string_view cs,
    std::string_view name, std::string_view event) {
  // Points into runs, which must outlive it; the chosen run is copied on return.
  std::vector<const v1::AutomationRun*> kept;
  for (const auto& r : runs) {
    if (!AutomationNameMatches(r.automation_id(), name)) continue;
    if (!event.empty() &&
        strings::ToLower(r.event_kind()) != strings::ToLower(event))
      continue;
    kept.push_back(&r);
  }
  const std::string csid(cs);
  // Both errors here carry the code automation_run_not_found, which ResolveAutomationLogRun tests
  // to decide whether to retry. Changing the code would end the wait under --follow.
  if (kept.empty()) {
    if (!name.empty()) {
      return Fail(clibase::UserError(
          "automation_run_not_found",
          fmt::format("no automation run matching {} for changeset {}",
                      Quote(name), csid),
          fmt::format("Run vn auto runs --changeset {} to see all runs for "
                      "this changeset.",
                      csid)));
    }
    return Fail(clibase::UserError(
        "automation_run_not_found",
        fmt::format("no automation runs found for changeset {}", csid),
        fmt::format("Run vn auto runs --changeset {} to inspect runs.", csid)));
  }
  if (!name.empty()) {
    if (event.empty()) {
      for (const auto* r : kept)
        if (r->event_kind() == "push") return *r;
    }
    return *kept[0];
  }
  // Two runs of the same automation and event are ambiguous too. The message then lists that pair
  // once, with the id of its first run.
  if (kept.size() > 1) {
    std::vector<std::string> labels;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto* r : kept) {
      if (!seen.insert({r->automation_id(), r->event_kind()}).second) continue;
      labels.push_back(fmt::format("{} ({}, {})", r->automation_id(),
                                   r->event_kind(), r->id()));
    }
    return Fail(clibase::UserError(
        "ambiguous_automation_run",
        fmt::format("multiple automation runs exist for changeset {}: {}", csid,
                    strings::Join(labels, ", ")),
        fmt::format("Pass the automation name or run id: vn auto logs "
                    "--changeset {} <automation> [--follow]",
                    csid)));
  }
  return *kept[0];
}

// The run to show and the run it was reached from (empty when none).
Result<std::pair<std::string, std::string>> ResolveAutomationLogRun(
    clibase::App& app, const Context& ctx, std::string_view cs_arg,
    std::string_view target_arg, bool follow, std::string_view event) {
  std::string cs = strings::Trim(cs_arg), target = strings::Trim(target_arg);
  // An automation run id without a changeset needs no search, just a check whether the run was
  // superseded. If the lookup fails, the id is kept as given and the error is left to the later
  // log request.
  if (cs.empty() && target.starts_with("arun_")) {
    std::pair<std::string, std::string> out{target, ""};
    VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
      v1::GetAutomationRunRequest req;
      req.set_run_id(target);
      auto r = s.Automation().GetAutomationRun(s.Ctx(), req);
      if (!r) return Ok();
      auto [fin, from] = ResolveSupersedingRun(s, **r);
      out = {fin.id(), from};
      return Ok();
    }));
    return out;
  }
  // With no changeset given, the workspace's current one is used. Ids starting with run_ are
  // excluded because they name a check run directly.
  if (cs.empty() && !target.starts_with("run_")) {
    if (auto st = ReadWorkspaceState(app);
        st && !strings::Trim(st->current_changeset_id).empty())
      cs = strings::Trim(st->current_changeset_id);
  }
  // Still no changeset: the target is returned unresolved and the caller treats it as a run id.
  if (cs.empty()) return std::pair{target, std::string()};
  // Under --follow the run may not exist yet, so a search that finds nothing is repeated every 500
  // ms for about 10 seconds. Without it the deadline is now, and the loop makes a single attempt.
  const auto deadline = Clock::now() + (follow ? std::chrono::seconds(10)
                                               : std::chrono::seconds(0));
  while (true) {
    std::pair<std::string, std::string> out;
    Status st = app.WithSession(ctx, [&](clibase::Session& s) -> Status {
      VN_TRY(full, FullAutomationChangesetID(s, cs));
      v1::ListAutomationRunsRequest req;
      req.set_changeset_id(full);
      req.set_limit(100);
      auto r = s.Automation().ListAutomationRuns(s.Ctx(), req);
      if (!r) return Fail(Hinted(r.error()));
      std::vector<v1::AutomationRun> runs((*r)->runs().begin(),
                                          (*r)->runs().end());
      VN_TRY(run, SelectChangesetAutomationRun(runs, cs, target, event));
      auto [fin, from] = ResolveSupersedingRun(s, run);
      out = {fin.id(), from};
      return Ok();
    });
    if (st) return out;
    // Other errors, such as an ambiguous choice or a failed request, would not be cured by waiting
    // and are returned at once.
    if (!follow ||
        !clibase::IsUserErrorCode(st.error(), "automation_run_not_found") ||
        Clock::now() > deadline)
      return std::unexpected(st.error());
    VN_CHECK_OK(SleepWithContext(ctx, std::chrono::milliseconds(500)));
  }
}

// Compares the status exactly as sent; IsTerminalAutomationStatus accepts the same five words but
// trims and lower-cases first. A new final status must be added to both, or FollowAutomationRun
// would poll on without end.
bool Final(std::string_view s) {
  return s == "succeeded" || s == "failed" || s == "errored" ||
         s == "canceled" || s == "timed_out";
}

// Announces each step of a pipeline once and prints what it logged since.
struct StepState {
  // These maps and sets are keyed by the child run's id and must live across polls. A child not
  // seen before starts at seq 0, which means its log is read from the beginning.
  std::map<std::string, int64_t> seq;
  std::map<std::string, std::string> details;
  std::set<std::string> announced, ended;
};

// Called on each poll of a pipeline run. For each child it prints the start line, the new log
// entries, a changed details link and the end line, in that order, so a step's output stands
// between its two markers. The markers go to stderr and do not mix with log text on stdout.
void ReportSteps(clibase::App& app, clibase::Session& s,
                 const v1::AutomationRun& run, StepState& st) {
  v1::ListAutomationRunsRequest req;
  req.set_parent_run_id(run.id());
  req.set_limit(200);
  auto r = s.Automation().ListAutomationRuns(s.Ctx(), req);
  // Failure is silent: the state is untouched, so the next poll picks up where this one would
  // have.
  if (!r) return;
  int place = 0;
  for (const auto& child : (*r)->runs()) {
    place++;
    // Falls back to the position in the list when the run carries no step index. The third child
    // with index 0 and no step id is shown as step 3, named step_3.
    int number = child.step_index() >= 1 ? child.step_index() : place;
    std::string name = child.step_id().empty() ? fmt::format("step_{}", number)
                                               : child.step_id();
    if (st.announced.insert(child.id()).second)
      app.Stderr() << fmt::format("==> step {}: {} ({})\n", number, name,
                                  child.id());
    while (true) {
      v1::ListAutomationRunLogsRequest lreq;
      lreq.set_run_id(child.id());
      lreq.set_after_seq(st.seq[child.id()]);
      auto page = s.Automation().ListAutomationRunLogs(s.Ctx(), lreq);
      // A failed page ends the reading for this poll alone; the stored seq makes the next poll
      // resume after the last printed entry.
      if (!page || (*page)->logs().empty()) break;
      for (const auto& l : (*page)->logs()) {
        PrintRunLogChunk(app, l);
        st.seq[child.id()] = std::max(st.seq[child.id()], l.seq());
      }
    }
    if (!child.details_url().empty() &&
        st.details[child.id()] != child.details_url()) {
      app.Stderr() << fmt::format("details ({}): {}\n", name,
                                  child.details_url());
      st.details[child.id()] = child.details_url();
    }
    // The insert both tests and records, so the end line appears once although a finished child is
    // listed again on later polls.
    if (Final(child.status()) && st.ended.insert(child.id()).second) {
      std::string line =
          fmt::format("<== step {}: {} {}", number, name, child.status());
      if (!child.error().empty())
        line += " (" + OneLineSummary(child.error()) + ")";
      app.Stderr() << line << "\n";
    }
  }
}

}  // namespace

// Matches a full id or its last segment, after trimming both. For id web/lint, the names web/lint
// and lint match, but b/lint does not. An empty name matches every id, which is how
// SelectChangesetAutomationRun keeps all automations when none is named.
bool AutomationNameMatches(std::string_view id_arg, std::string_view name_arg) {
  std::string id = strings::Trim(id_arg), name = strings::Trim(name_arg);
  if (name.empty() || id == name) return true;
  size_t slash = id.rfind('/');
  return slash != std::string::npos && id.substr(slash + 1) == name;
}

// Writes the chunk unchanged and adds no newline, so consecutive chunks join up as they were
// logged. A stream other than stderr goes to stdout.
void PrintRunLogChunk(clibase::App& app, const v1::AutomationRunLog& l) {
  (l.stream() == "stderr" ? app.Stderr() : app.Stdout()) << l.chunk();
}

// Follows a chain of superseded runs to its end and returns the last run reached with the id of
// the first. If A was replaced by B and B by C, the result is C and A's id; the id is empty when
// run itself was not replaced.
std::pair<v1::AutomationRun, std::string> ResolveSupersedingRun(
    clibase::Session& s, const v1::AutomationRun& run) {
  std::set<std::string> seen{run.id()};
  v1::AutomationRun cur = run;
  std::string from;
  // Eight hops at most, and the seen set stops a loop of runs naming each other. Each hop costs a
  // request.
  for (int i = 0; i < 8; i++) {
    std::string next = ExtractSupersededRunID(cur);
    if (next.empty() || seen.count(next)) break;
    v1::GetAutomationRunRequest req;
    req.set_run_id(next);
    auto r = s.Automation().GetAutomationRun(s.Ctx(), req);
    // A replacement that cannot be fetched is not an error; the last run that was reached is
    // shown.
    if (!r || *r == nullptr) break;
    if (from.empty()) from = run.id();
    seen.insert(next);
    cur = **r;
  }
  return {cur, from};
}

// Finds the check run that an automation run produced, or "" if there is none or a request fails.
// Among several, the highest attempt wins, and equal attempts are decided by the later created_at.
// RunLogs prefers this check run's log over the automation's own.
std::string LinkedCheckRunForAutomation(clibase::Session& s,
                                        std::string_view run_id) {
  std::string id = strings::Trim(run_id);
  if (!id.starts_with("arun_")) return "";
  v1::GetAutomationRunRequest req;
  req.set_run_id(id);
  auto r = s.Automation().GetAutomationRun(s.Ctx(), req);
  if (!r || strings::Trim((*r)->changeset_id()).empty()) return "";
  v1::ListCheckRunsRequest creq;
  creq.set_changeset_id((*r)->changeset_id());
  creq.set_patchset_id((*r)->patchset_id());
  auto runs = s.Check().ListCheckRuns(s.Ctx(), creq);
  if (!runs) return "";
  const v1::CheckRun* best = nullptr;
  for (const auto& c : (*runs)->runs()) {
    if (c.automation_run_id() != id) continue;
    if (best == nullptr || c.attempt() > best->attempt() ||
        (c.attempt() == best->attempt() && c.created_at() > best->created_at()))
      best = &c;
  }
  return best ? best->id() : "";
}

// Polls every 1.5 seconds, printing new log entries and details, until the run reaches a final
// status. A run that ends other than succeeded is returned as an automation_failed error, so the
// command fails along with the run.
Result<std::optional<v1::AutomationRun>> FollowAutomationRun(
    clibase::App& app, const Context& ctx, std::string_view id_arg) {
  const std::string id = strings::Trim(id_arg);
  std::optional<v1::AutomationRun> last;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    int64_t after = 0;
    std::string details;
    StepState steps;
    auto page = [&]() -> Status {
      v1::ListAutomationRunLogsRequest req;
      req.set_run_id(id);
      req.set_after_seq(after);
      auto r = s.Automation().ListAutomationRunLogs(s.Ctx(), req);
      if (!r) return Fail(Hinted(r.error()));
      for (const auto& l : (*r)->logs()) {
        PrintRunLogChunk(app, l);
        after = std::max(after, l.seq());
      }
      return Ok();
    };
    while (true) {
      // The log is read before the status, so entries written between the two requests can be
      // missing when the status turns out final. The second page() call below is there for those.
      VN_CHECK_OK(page());
      v1::GetAutomationRunRequest req;
      req.set_run_id(id);
      auto r = s.Automation().GetAutomationRun(s.Ctx(), req);
      if (!r) return Fail(Hinted(r.error()));
      last = **r;
      if (!last->details_url().empty() && last->details_url() != details) {
        app.Stderr() << fmt::format("details: {}\n", last->details_url());
        details = last->details_url();
      }
      const bool pipeline = last->action() == "steps";
      if (pipeline) ReportSteps(app, s, *last, steps);
      // One last read of the run's log, and of its steps for a pipeline. An error here is ignored
      // because the outcome is already known.
      if (Final(last->status())) {
        (void)page();
        if (pipeline) ReportSteps(app, s, *last, steps);
        return Ok();
      }
      VN_CHECK_OK(SleepWithContext(ctx, std::chrono::milliseconds(1500)));
    }
  }));
  if (!last || last->status() == "succeeded") return last;
  std::string msg =
      fmt::format("automation run {} ended with status {}", id, last->status());
  if (!last->error().empty()) msg += ": " + last->error();
  return Fail(clibase::UserError("automation_failed", msg));
}

// Works out which run is meant, then shows a check run's log through RunCheckLogs or the
// automation run's own log. One argument is a run id or automation name; two are changeset and
// automation, which rules out --changeset.
Status RunLogs(clibase::App& app, const Deps& d, const Context& ctx,
               const clibase::Options& opts,
               const std::vector<std::string>& args, const LogFlags& f) {
  const std::string usage =
      "Usage: vn automation logs <run-id> [--follow] | vn automation logs "
      "--changeset <id> [automation] [--follow]";
  std::string cs = strings::Trim(f.changeset), target;
  if (args.empty()) {
    if (cs.empty())
      return Fail(clibase::UserError(
          "invalid_args", "pass a run id or --changeset <id> [automation]",
          usage));
  } else if (args.size() == 1) {
    target = strings::Trim(args[0]);
  } else {
    if (!cs.empty())
      return Fail(clibase::UserError(
          "invalid_args",
          "changeset was provided both positionally and with --changeset",
          "Usage: vn automation logs [changeset] <automation> [--follow]"));
    cs = strings::Trim(args[0]);
    target = strings::Trim(args[1]);
  }
  CheckLogFlags cf{cs, target, f.grep, f.follow, f.tail, f.context};
  // A check run id leaves here before the tail, context and grep checks below, so RunCheckLogs
  // receives those flags unchecked.
  if (target.starts_with("run_")) return RunCheckLogs(app, d, ctx, opts, cf);

  if (f.tail < 0)
    return Fail(clibase::UserError("invalid_args",
                                   "--tail must be non-negative",
                                   "Pass --tail <n> with n >= 0."));
  if (f.context < 0)
    return Fail(clibase::UserError("invalid_args",
                                   "--context must be non-negative",
                                   "Pass --context <n> with n >= 0."));
  // Compiled before the run is looked up, so a bad pattern fails without a request. RE2's own
  // error logging is turned off because the error is returned to the user instead.
  std::unique_ptr<re2::RE2> re;
  if (!strings::Trim(f.grep).empty()) {
    re2::RE2::Options o;
    o.set_log_errors(false);
    re = std::make_unique<re2::RE2>(f.grep, o);
    if (!re->ok())
      return Fail(clibase::UserError(
          "invalid_args",
          fmt::format("invalid --grep regular expression {}: {}", Quote(f.grep),
                      re->error()),
          "Pass a valid regular expression (RE2 syntax) to --grep."));
  }
  auto resolved =
      ResolveAutomationLogRun(app, ctx, cs, target, f.follow, f.event);
  // When a name does not resolve to an automation run, it is handed to RunCheckLogs with the same
  // flags. Without a name, or with an arun_ id, there is nothing for that to look up and the first
  // error is returned.
  if (!resolved) {
    if (target.empty() || target.starts_with("arun_"))
      return std::unexpected(resolved.error());
    return RunCheckLogs(app, d, ctx, opts, cf);
  }
  auto [run_id, from] = *resolved;
  std::string linked;
  // The session's status is dropped on purpose of the fallback: if the lookup fails, linked stays
  // empty and the automation's own log is shown.
  if (!run_id.starts_with("run_")) {
    (void)app.WithSession(ctx, [&](clibase::Session& s) -> Status {
      linked = LinkedCheckRunForAutomation(s, run_id);
      return Ok();
    });
  }
  if (run_id.starts_with("run_") || !linked.empty()) {
    cf.run = linked.empty() ? run_id : linked;
    return RunCheckLogs(app, d, ctx, opts, cf);
  }
  const bool quiet_notes = opts.quiet || opts.JSONOutput();
  // Filtering needs the whole text, so this path reads the log once, even with --follow. Chunks of
  // both streams are joined first, so a line split across two chunks is still matched as one.
  if (re || f.tail > 0) {
    if (!quiet_notes && !from.empty())
      app.Stderr() << fmt::format(
          "note: run {} was collapsed into {} (showing {})\n", from, run_id,
          run_id);
    std::string text;
    VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
      VN_TRY(logs, ReadAllLogs(s, run_id));
      for (const auto& l : logs) text += l.chunk();
      return Ok();
    }));
    // The grep comes before the tail, so --tail 5 counts lines of the filtered text, including
    // context lines, and not of the raw log.
    if (re) text = GrepLines(text, re.get(), f.context);
    if (f.tail > 0) text = TailLines(text, f.tail);
    if (opts.JSONOutput()) {
      Json out = Json::object();
      out["log"] = text;
      out["run_id"] = run_id;
      return app.WriteJSONOutput(opts, out);
    }
    if (!opts.quiet) app.Stdout() << text;
    return Ok();
  }
  if (!quiet_notes && !from.empty()) {
    if (!f.changeset.empty() || args.size() == 2)
      app.Stderr() << fmt::format(
          "note: run {} for changeset {} was collapsed into {} (showing {})\n",
          from, cs, run_id, run_id);
    else
      app.Stderr() << fmt::format(
          "note: run {} was collapsed into {} (showing {})\n", from, run_id,
          run_id);
  }
  // JSON output cannot be followed; with both flags the log is read once and written as a single
  // object.
  if (f.follow && !opts.JSONOutput()) {
    auto r = FollowAutomationRun(app, ctx, run_id);
    if (!r) return std::unexpected(r.error());
    return Ok();
  }
  std::vector<v1::AutomationRunLog> logs;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(got, ReadAllLogs(s, run_id));
    logs = std::move(got);
    return Ok();
  }));
  if (opts.JSONOutput()) {
    Json out = Json::object();
    // Present just when the run shown differs from the one asked for, holding the id of the
    // latter.
    if (!from.empty()) out["collapsed_from"] = from;
    Json list = Json::array();
    for (const auto& l : logs)
      list.push_back(Json{{"chunk", l.chunk()},
                          {"created_at", l.created_at()},
                          {"seq", l.seq()},
                          {"stream", l.stream()}});
    out["logs"] = std::move(list);
    out["run_id"] = run_id;
    return app.WriteJSONOutput(opts, out);
  }
  for (const auto& l : logs) PrintRunLogChunk(app, l);
  return Ok();
}

}  // namespace vn::cmd::autocmd
