// `auto runs`, `auto show`, `auto run`, `auto cancel` and `auto rerun`: the
// automation runs the server keeps, a manual run with its inputs and
// confirmation, and reruns of one run or of every failed run on a changeset.
#include <fmt/format.h>

#include <set>

#include "cli/clibase/args.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/auto/internal.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "proto/core/v1/automation.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"

namespace vn::cmd::autocmd {

namespace {

SystemTime Now() { return std::chrono::system_clock::now(); }

// The run with every text the server gave its control characters escaped,
// for the text listings: no name can drive the terminal or forge a line.
AutomationRunOutput EscapedForText(AutomationRunOutput o) {
  // Only fields named in this list are escaped, so a new text field that comes from the server has
  // to be added here before a listing prints it. The run is taken by value, which leaves the
  // caller's copy raw for JSON output.
  for (std::string* t :
       {&o.id, &o.automation, &o.status, &o.event, &o.event_id, &o.action,
        &o.triggered_by, &o.triggered_by_kind, &o.changeset, &o.created_at,
        &o.started_at, &o.finished_at, &o.definition_commit, &o.details_url,
        &o.template_id, &o.template_commit_id, &o.parent_run_id, &o.step_id}) {
    *t = encoding::EscapeControls(*t);
  }
  o.error = clibase::EscapeLines(o.error);
  // Map keys are const and can't be rewritten in place, so each map is rebuilt and swapped in. If
  // two keys escape to the same text, the later one in key order wins.
  for (auto* m : {&o.inputs, &o.outputs}) {
    std::map<std::string, std::string> escaped;
    for (const auto& [k, v] : *m)
      escaped[encoding::EscapeControls(k)] = encoding::EscapeControls(v);
    *m = std::move(escaped);
  }
  // Steps have the same type as the run, so the function calls itself on each one and covers any
  // nesting. The recursion ends at a run without steps.
  for (AutomationRunOutput& st : o.steps) st = EscapedForText(std::move(st));
  return o;
}

void PrintRunDetails(clibase::App& app, const AutomationRunOutput& run) {
  // Everything below has to read o rather than run, since only o went through the escaping. The
  // nested steps are covered by the same call.
  const AutomationRunOutput o = EscapedForText(run);
  std::ostream& w = app.Stdout();
  w << fmt::format(
      "run: {}\nautomation: {} ({})\nstatus: {}\nevent: {} {}\nattempt: {} of "
      "{}\ncreated: {}\n",
      o.id, o.automation, o.action, o.status, o.event, o.event_id, o.attempt,
      o.max_attempts, o.created_at);
  if (!o.template_id.empty()) {
    w << "template: " << o.template_id;
    if (!o.template_commit_id.empty()) w << " @" << o.template_commit_id;
    w << "\n";
  }
  // A run started as a step of another run prints, for example, "parent_run: arun_1 (step #2
  // build)". Without a step id the line ends after the number, as in "(step #2)".
  if (!o.parent_run_id.empty()) {
    w << fmt::format("parent_run: {} (step #{}", o.parent_run_id, o.step_index);
    if (!o.step_id.empty()) w << " " << o.step_id;
    w << ")\n";
  }
  if (!o.triggered_by.empty()) {
    w << "triggered_by: " << o.triggered_by;
    if (!o.triggered_by_kind.empty()) w << " (" << o.triggered_by_kind << ")";
    w << "\n";
  }
  if (!o.inputs.empty()) w << "inputs: " << FormatKVMap(o.inputs) << "\n";
  if (!o.outputs.empty()) w << "outputs: " << FormatKVMap(o.outputs) << "\n";
  // The order of this table is the order of the printed lines, and a row with an empty value is
  // left out. The pointers refer into o, so they hold for the whole loop.
  for (auto [label, value] :
       std::vector<std::pair<const char*, const std::string*>>{
           {"changeset", &o.changeset},
           {"started", &o.started_at},
           {"finished", &o.finished_at},
           {"duration", &o.duration},
           {"details", &o.details_url},
           {"error", &o.error}}) {
    if (!value->empty()) w << label << ": " << *value << "\n";
  }
  if (!o.steps.empty()) {
    w << "steps:\n";
    int place = 0;
    for (const auto& st : o.steps) {
      place++;
      // A step without a usable index (below 1) takes its position in the list. The position
      // counts all steps, so indexes 3, 0, 0 print as 3, 2, 3. A step without an id is then named
      // after that number, such as step_2.
      int number = st.step_index >= 1 ? st.step_index : place;
      std::string name =
          st.step_id.empty() ? fmt::format("step_{}", number) : st.step_id;
      // The first five columns are fixed and the rest appear only when set, so a reader can't find
      // duration, outputs or error by column number alone. The error is cut to a one-line summary
      // to keep each step on one row.
      std::string line = fmt::format("  {}. {}\t{}\t{}\t{}", number, name,
                                     st.status, st.action, st.id);
      if (!st.duration.empty()) line += "\t" + st.duration;
      if (!st.outputs.empty()) line += "\toutputs " + FormatKVMap(st.outputs);
      if (!st.error.empty()) line += "\t" + OneLineSummary(st.error);
      w << line << "\n";
    }
  }
}

// Splits each entry at its first '=', so "a=b=c" gives key "a" and value "b=c". Only the key is
// trimmed: " k = v" gives "k" and " v". "k=" is accepted with an empty value, while "k" and "=v"
// fail the whole call, with bad_message if given or else a message built from flag and the entry.
Result<std::map<std::string, std::string>> ParseInputs(
    const std::vector<std::string>& raw, std::string_view flag,
    std::string_view bad_message) {
  std::map<std::string, std::string> out;
  for (const auto& v : raw) {
    size_t eq = v.find('=');
    std::string key =
        eq == std::string::npos ? "" : strings::Trim(v.substr(0, eq));
    if (key.empty()) {
      std::string msg = bad_message.empty()
                            ? std::string(flag) + " " + v + " is not key=value"
                            : std::string(bad_message);
      return Fail(clibase::UserError("invalid_argument", msg));
    }
    // Assignment through the index means a repeated key keeps its last value: "x=1" followed by
    // "x=2" gives 2.
    out[key] = v.substr(eq + 1);
  }
  return out;
}

// Returns an empty string at end of input as well as for a blank line. Both callers below treat
// that as a refusal: a required input fails as empty, and a confirmation counts as no.
std::string ReadLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  return line;
}

// Completes *inputs in place and then asks for the confirmation, so the user is asked to confirm
// only once every required input has a value. On failure *inputs may already hold some of the
// answers, and the caller must not go on to send them.
Status PromptMissingInputsAndConfirm(clibase::App& app,
                                     const clibase::Options& opts,
                                     const v1::AutomationDefinition& def,
                                     std::map<std::string, std::string>* inputs,
                                     bool yes) {
  std::istream& in = app.Stdin();
  // Without a terminal on stdin, or with the non-interactive option, nothing is read: a missing
  // input or confirmation becomes an error that names the flag to pass, so a script fails instead
  // of waiting. Prompts go to stderr and keep stdout for the command's result.
  const bool interactive = !opts.non_interactive && clibase::IsTerminal(in);
  for (const auto& spec : def.inputs()) {
    // Only the presence of the key counts, so "--input x=" satisfies a required input with an
    // empty value. Optional inputs and those with a default are not asked for and stay out of the
    // map.
    if (inputs->count(spec.name()) || !spec.required() ||
        !spec.default_value().empty())
      continue;
    if (!interactive) {
      return Fail(clibase::UserError(
          "invalid_argument",
          fmt::format("required input {} is missing", Quote(spec.name())),
          fmt::format("Pass --input {}=<value>.", spec.name())));
    }
    std::string label = spec.name();
    // With options dev and prod and a description, the prompt reads "env (dev|prod) - Where to
    // deploy: ".
    if (!spec.options().empty())
      label += " (" +
               strings::Join(std::vector<std::string>(spec.options().begin(),
                                                      spec.options().end()),
                             "|") +
               ")";
    if (!spec.description().empty()) label += " - " + spec.description();
    app.Stderr() << label << ": " << std::flush;
    std::string answer = strings::Trim(ReadLine(in));
    VN_CHECK_OK(clibase::RequireUTF8("input " + Quote(spec.name()), answer));
    if (answer.empty()) {
      return Fail(clibase::UserError(
          "invalid_argument",
          fmt::format("required input {} is empty", Quote(spec.name()))));
    }
    (*inputs)[spec.name()] = answer;
  }
  // An empty text means the definition asks for no confirmation. Without a terminal the same text
  // becomes the message of the error, so the user still sees what they are asked to accept.
  const std::string confirm = def.has_manual() ? def.manual().confirm() : "";
  if (!confirm.empty() && !yes) {
    if (!interactive) {
      return Fail(
          clibase::UserError("confirmation_required", confirm,
                             "Pass --yes to confirm non-interactively."));
    }
    app.Stderr() << confirm << " [y/N]: " << std::flush;
    std::string answer = strings::TrimLower(ReadLine(in));
    // Only "y" and "yes" go ahead, after trimming and lowercasing, so " YES " is accepted. An
    // empty line or end of input cancels, as the capital N in the prompt announces.
    if (answer != "y" && answer != "yes")
      return Fail(clibase::UserError("canceled", "automation run canceled"));
  }
  return Ok();
}

// Resolves the target to one check run and restarts it within a single session, then prints after
// the session callback has returned. The output uses the run that the server returned, so the
// suggested logs command follows the new attempt and not the failed one.
Status RunCheckRerun(clibase::App& app, const Deps& d, const Context& ctx,
                     const clibase::Options& opts, std::string_view changeset,
                     std::string_view target) {
  v1::CheckRun fresh;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(run, ResolveCheckRun(app, d, s, changeset, target));
    v1::RerunCheckRequest req;
    req.set_run_id(run.id());
    VN_TRY(r, s.Check().RerunCheck(s.Ctx(), req));
    fresh = *r;
    return Ok();
  }));
  if (opts.JSONOutput())
    return clibase::WriteJSONOutput(app, opts, ToCheckRunOutput(fresh));
  if (!opts.quiet) {
    app.Stdout() << fmt::format(
        "rerunning {} as {} (attempt {}); vn auto logs {} --follow to watch\n",
        fresh.check_name(), fresh.id(), fresh.attempt(), fresh.id());
  }
  return Ok();
}

// A failed check whose rerun was refused, with the reason. RunCheckRerunFailed fills it by
// position, so the order name, run_id, error must stay as it is. The field table is built once, on
// the first call.
struct SkippedCheckOut {
  std::string name, run_id, error;
  static const clibase::FieldTable<SkippedCheckOut>& JSONFields() {
    using F = clibase::FieldTable<SkippedCheckOut>;
    static const F t{F::Always("name", &SkippedCheckOut::name),
                     F::Always("run_id", &SkippedCheckOut::run_id),
                     F::Always("error", &SkippedCheckOut::error)};
    return t;
  }
};

// Reruns the failed check runs of the changeset's current patchset. rerun is
// how many were restarted; an error when the lookup failed or none could be.
Status RunCheckRerunFailed(clibase::App& app, const Deps& d, const Context& ctx,
                           const clibase::Options& opts, std::string_view text,
                           int* rerun) {
  std::string label;
  std::vector<CheckRunOutput> reruns;
  std::vector<SkippedCheckOut> skipped;
  // Tells two cases apart that both leave reruns empty: no check had failed, which is a success,
  // and every rerun was refused, which is an error.
  bool none_failed = false;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(latest, LatestCheckRuns(app, d, s, text));
    label = clibase::FirstNonEmpty(
        {DisplayChangesetID(latest.first.id()), latest.first.id()});
    std::vector<v1::CheckRun> failed;
    for (const auto& r : latest.second)
      if (IsFailedCheckStatus(r.status())) failed.push_back(r);
    if (failed.empty()) {
      none_failed = true;
      return Ok();
    }
    for (const auto& r : failed) {
      v1::RerunCheckRequest req;
      req.set_run_id(r.id());
      // A refusal is recorded and the loop goes on, unlike the automation loop in RunRerunFailed,
      // which stops at the first one. With three failed checks and one refusal, two are restarted,
      // one is listed as skipped and the command succeeds.
      auto got = s.Check().RerunCheck(s.Ctx(), req);
      if (got)
        reruns.push_back(ToCheckRunOutput(**got));
      else
        skipped.push_back(
            {r.check_name(), r.id(), GrpcBlockReason(got.error())});
    }
    return Ok();
  }));
  *rerun = static_cast<int>(reruns.size());
  if (none_failed) {
    // The JSON keeps the keys of the normal result, with an empty array, so a consumer can read
    // rerun_checks in both cases.
    if (opts.JSONOutput()) {
      Json out = Json::object();
      out["changeset"] = label;
      out["rerun_checks"] = Json::array();
      return app.WriteJSONOutput(opts, out);
    }
    if (!opts.quiet)
      app.Stdout() << fmt::format("no failed checks on {}'s current patchset\n",
                                  label);
    return Ok();
  }
  if (opts.JSONOutput()) {
    Json out = Json::object();
    out["changeset"] = label;
    Json list = Json::array();
    for (const auto& r : reruns) list.push_back(r);
    out["rerun_checks"] = std::move(list);
    // The skipped key is present only when at least one rerun was refused, so consumers have to
    // treat it as optional.
    if (!skipped.empty()) {
      Json sk = Json::array();
      for (const auto& x : skipped) sk.push_back(x);
      out["skipped"] = std::move(sk);
    }
    VN_CHECK_OK(app.WriteJSONOutput(opts, out));
  } else if (!opts.quiet) {
    for (const auto& r : reruns)
      app.Stdout() << fmt::format(
          "rerunning {} as {} (attempt {}); vn auto logs {} --follow to "
          "watch\n",
          r.name, r.run_id, r.attempt, r.run_id);
    // Refusals go to stderr while restarted checks go to stdout, so piped output lists only what
    // is running.
    for (const auto& x : skipped)
      app.Stderr() << fmt::format("could not rerun {} ({}): {}\n", x.name,
                                  x.run_id, x.error);
  }
  // The case without failed checks returned earlier, so an empty list here means that every failed
  // check was refused. The test comes after the output so that the individual reasons are written
  // before the summary error.
  if (reruns.empty()) {
    return Fail(clibase::UserError(
        "rerun_failed",
        fmt::format("could not rerun any failed check on {}", label),
        "See the reasons above; vn auto runs shows the checks."));
  }
  return Ok();
}

// Tries automation runs first and turns to check runs only when no automation run was restarted or
// refused. The changeset may come as the one positional argument or through the flag, but not
// both.
Status RunRerunFailed(clibase::App& app, const Deps& d, const Context& ctx,
                      const clibase::Options& opts,
                      const std::vector<std::string>& args,
                      std::string_view changeset_flag) {
  const std::string hint = "Usage: vn automation rerun [changeset] --failed";
  if (args.size() > 1)
    return Fail(clibase::UserError(
        "invalid_args", "cannot pass a specific run-id together with --failed",
        hint));
  if (args.size() == 1 && !strings::Trim(changeset_flag).empty())
    return Fail(clibase::UserError(
        "invalid_args",
        "changeset was provided both positionally and with --changeset", hint));
  // At most one of the two sources is set at this point. If neither is, the text stays empty and
  // is passed on as such to the changeset lookup and, later, to the check lookup.
  const std::string text =
      args.size() == 1 ? strings::Trim(args[0]) : strings::Trim(changeset_flag);
  std::string cs_id;
  std::vector<v1::AutomationRun> fresh;
  std::optional<Error> rerun_error;
  std::string failed_run;
  VN_CHECK_OK(WithChangesetSessionOf(
      app, d, ctx, text,
      [&](clibase::Session& s, const std::string& id) -> Status {
        auto cs = s.GetChangeset(id);
        if (!cs) return Fail(Hinted(cs.error()));
        cs_id = cs->id();
        v1::ListAutomationRunsRequest req;
        req.set_account(cs->authoring_slice().account());
        req.set_changeset_id(cs->id());
        req.set_limit(100);
        auto listed = s.Automation().ListAutomationRuns(s.Ctx(), req);
        if (!listed) return Fail(Hinted(listed.error()));
        // Only the first listed run of each automation on the current patchset decides. The id is
        // recorded before the status is tested, so if an automation is listed as succeeded and
        // then as failed, the older entry in the list doesn't trigger a rerun.
        std::set<std::string> seen;
        for (const auto& r : (*listed)->runs()) {
          // This filter has to come before the insert into seen, or a run of another patchset
          // would use up its automation's one place. A run is kept when either patchset id is
          // empty, since there is nothing to compare.
          if (!r.patchset_id().empty() && !cs->current_patchset_id().empty() &&
              r.patchset_id() != cs->current_patchset_id())
            continue;
          if (!seen.insert(r.automation_id()).second) continue;
          if (r.status() != "failed" && r.status() != "errored" &&
              r.status() != "timed_out")
            continue;
          v1::RerunAutomationRunRequest rreq;
          rreq.set_run_id(r.id());
          auto got = s.Automation().RerunAutomationRun(s.Ctx(), rreq);
          if (!got) {
            // Stop at the first refusal, keeping what was restarted so far.
            rerun_error = Hinted(got.error());
            failed_run = r.id();
            // Returns success although the rerun was refused. An error here would make VN_CHECK_OK
            // leave the function at once, and the runs already restarted would go unreported.
            return Ok();
          }
          fresh.push_back(**got);
        }
        return Ok();
      }));
  // Shared by the full success and the partial one. JSON output is one document holding all runs,
  // while text output prints the runs one by one.
  auto write_runs = [&]() -> Status {
    if (opts.JSONOutput()) {
      Json out = Json::object();
      out["changeset_id"] = cs_id;
      out["rerun_count"] = fresh.size();
      Json list = Json::array();
      for (const auto& r : fresh) list.push_back(WireJSON(r));
      out["runs"] = std::move(list);
      return app.WriteJSONOutput(opts, out);
    }
    for (const auto& r : fresh)
      VN_CHECK_OK(PrintAutomationRun(app, opts, "queued", r));
    return Ok();
  };
  if (rerun_error) {
    // A refused rerun is reported, naming the runs already restarted.
    if (!fresh.empty()) VN_CHECK_OK(write_runs());
    std::vector<std::string> ids;
    for (const auto& r : fresh) ids.push_back(r.id());
    // With two runs restarted before the refusal, the message reads "could not rerun automation
    // run arun_3: <reason>; already restarted: arun_1, arun_2". The server's error stays attached
    // as the cause.
    clibase::Error e = clibase::UserError(
        "rerun_failed",
        fmt::format("could not rerun automation run {}: {}{}", failed_run,
                    GrpcBlockReason(*rerun_error),
                    ids.empty()
                        ? std::string()
                        : "; already restarted: " + strings::Join(ids, ", ")),
        "Inspect it with vn auto show " + failed_run + ".");
    e.cause = *rerun_error;
    return Fail(e);
  }
  // Once an automation run was restarted, the check runs are left alone. They are only tried when
  // the loop found nothing to rerun.
  if (!fresh.empty()) return write_runs();
  int rerun = 0;
  Status checks = RunCheckRerunFailed(app, d, ctx, opts, text, &rerun);
  // Success covers both restarted checks and a changeset without failed checks.
  // RunCheckRerunFailed has already written the output for either, so nothing is printed here.
  if (checks) return Ok();
  // Nothing at all could be rerun: the check lookup or every check rerun
  // failed. That is a failure, not "nothing to do".
  if (opts.JSONOutput()) {
    Json out = Json::object();
    out["changeset_id"] = cs_id;
    out["rerun_count"] = 0;
    out["runs"] = nullptr;
    (void)app.WriteJSONOutput(opts, out);
  } else if (!opts.quiet) {
    app.Stdout() << "no failed automation runs on current patchset\n";
  }
  return checks;
}

}  // namespace

Status RunRuns(clibase::App& app, const Context& ctx,
               const clibase::Options& opts, std::string_view changeset,
               std::string_view automation_arg, std::string_view event_arg,
               std::string_view account, int limit) {
  const std::string automation = strings::Trim(automation_arg);
  const std::string event = strings::Trim(event_arg);
  int32_t sent_limit = limit;
  // The event is filtered here and not by the server, so a small page could hold too few matches.
  // With limit 20 and an event, 200 runs are requested and the loop below stops at 20 matches.
  // Without an event, or with a limit outside 1 to 199, the limit is sent unchanged.
  if (!event.empty() && limit >= 1 && limit <= 199) sent_limit = 200;
  std::vector<v1::AutomationRun> runs;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::ListAutomationRunsRequest req;
    req.set_limit(sent_limit);
    // With a changeset, the request carries no account, and an automation is sent only as a full
    // id, recognised by its '/'. A bare name is matched against the returned runs in the loop
    // below.
    if (!strings::Trim(changeset).empty()) {
      VN_TRY(full, FullAutomationChangesetID(s, changeset));
      req.set_changeset_id(full);
      if (automation.find('/') != std::string::npos)
        req.set_automation_id(automation);
    } else {
      VN_TRY(acct, ResolveAutomationAccount(app, s, account));
      req.set_account(acct);
      std::string id = automation;
      // Without a changeset, a bare name is resolved to a full id within the account. If no
      // definition is found, the name is sent as typed; a value with a '/' skips the lookup.
      if (!id.empty() && id.find('/') == std::string::npos) {
        auto [found, def] =
            ResolveAutomationIDAndDef(app, s, acct, id, false, "");
        if (def) id = found;
      }
      req.set_automation_id(id);
    }
    auto r = s.Automation().ListAutomationRuns(s.Ctx(), req);
    if (!r) return Fail(Hinted(r.error()));
    for (const auto& run : (*r)->runs()) {
      if (!strings::Trim(changeset).empty() && !automation.empty() &&
          !AutomationNameMatches(run.automation_id(), automation))
        continue;
      if (!event.empty() &&
          strings::ToLower(run.event_kind()) != strings::ToLower(event))
        continue;
      runs.push_back(run);
      // Counts only runs that passed the filters. A limit of zero or less makes no cut here and
      // keeps all matches the server returned.
      if (limit > 0 && static_cast<int>(runs.size()) >= limit) break;
    }
    return Ok();
  }));
  std::vector<AutomationRunOutput> outs;
  for (const auto& r : runs) outs.push_back(AutomationRunToOutput(r, Now()));
  // JSON output is written from the unescaped values and comes before the quiet test, so quiet
  // suppresses only the text listing.
  if (opts.JSONOutput()) {
    Json list = Json::array();
    for (const auto& o : outs) list.push_back(o);
    Json out = Json::object();
    out["runs"] = std::move(list);
    return app.WriteJSONOutput(opts, out);
  }
  if (opts.quiet) return Ok();
  if (outs.empty()) {
    app.Stdout() << "no automation runs\n";
    return Ok();
  }
  for (const auto& run : outs) {
    const AutomationRunOutput o = EscapedForText(run);
    std::string line = fmt::format("{}\t{}\t{}\t{}\t{}", o.id, o.status,
                                   o.automation, o.event, o.created_at);
    if (!o.duration.empty()) line += "\t" + o.duration;
    if (!o.triggered_by.empty()) line += "\tby " + o.triggered_by;
    if (!o.error.empty()) line += "\t" + OneLineSummary(o.error);
    app.Stdout() << line << "\n";
  }
  return Ok();
}

Status RunShow(clibase::App& app, const Context& ctx,
               const clibase::Options& opts, std::string_view id) {
  AutomationRunOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::GetAutomationRunRequest req;
    req.set_run_id(strings::Trim(id));
    auto r = s.Automation().GetAutomationRun(s.Ctx(), req);
    if (!r) return Fail(Hinted(r.error()));
    out = AutomationRunToOutput(**r, Now());
    // A run whose action is "steps" keeps its steps as separate child runs, so a second request
    // fetches them by parent id, up to 200. If that request fails, the run is still shown, without
    // steps.
    if ((*r)->action() == "steps") {
      v1::ListAutomationRunsRequest lreq;
      lreq.set_parent_run_id((*r)->id());
      lreq.set_limit(200);
      if (auto kids = s.Automation().ListAutomationRuns(s.Ctx(), lreq)) {
        for (const auto& k : (*kids)->runs())
          out.steps.push_back(AutomationRunToOutput(k, Now()));
      }
    }
    return Ok();
  }));
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (!opts.quiet) PrintRunDetails(app, out);
  return Ok();
}

// Checks the flag combinations before opening a session, so a contradictory command line fails
// without a request. A local run leaves early through RunLocalAutomation; the rest of the function
// deals with runs on the server.
Status RunRun(clibase::App& app, const Deps& d, const Context& ctx,
              const clibase::Options& opts, std::string_view id_arg,
              const RunFlags& f) {
  (void)d;
  if (f.local) {
    if (!f.ref.empty() || !f.changeset.empty() || !f.from_changeset.empty())
      return Fail(clibase::UserError(
          "invalid_argument",
          "--local runs the workspace's files; it takes no --ref, --changeset "
          "or --from-changeset"));
    return RunLocalAutomation(app, ctx, f.account, id_arg, opts, f.inputs,
                              f.secrets, f.callbacks);
  }
  if (!f.secrets.empty() || !f.callbacks.empty())
    return Fail(clibase::UserError("invalid_argument",
                                   "--secret and --callback go with --local"));
  std::string about = f.changeset;
  if (!f.from_changeset.empty()) {
    // Giving both flags is accepted when they hold exactly the same text. The comparison is made
    // before any id is resolved, so two spellings of one changeset are rejected.
    if (!f.changeset.empty() && f.changeset != f.from_changeset)
      return Fail(clibase::UserError(
          "invalid_argument",
          "--from-changeset already sets the changeset the run is about"));
    if (!f.ref.empty())
      return Fail(clibase::UserError("invalid_argument",
                                     "--from-changeset takes no --ref"));
    about = f.from_changeset;
  }
  VN_TRY(inputs, ParseInputs(f.inputs, "--input", ""));
  const std::string id = strings::Trim(id_arg);
  const bool from_cs = !f.from_changeset.empty();
  v1::AutomationRun run;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(acct, ResolveAutomationAccount(app, s, f.account));
    auto [full_id, def] =
        ResolveAutomationIDAndDef(app, s, acct, id, from_cs, f.ref);
    // Adds the prompted answers to inputs, so it has to run before the loop that copies inputs
    // into the request.
    if (!from_cs && def)
      VN_CHECK_OK(
          PromptMissingInputsAndConfirm(app, opts, *def, &inputs, f.yes));
    v1::RunAutomationRequest req;
    req.set_account(acct);
    req.set_automation_id(full_id);
    req.set_ref(f.ref);
    for (const auto& [k, v] : inputs) (*req.mutable_inputs())[k] = v;
    req.set_definition_from_changeset(from_cs);
    if (!about.empty()) {
      VN_TRY(cs, FullAutomationChangesetID(s, about));
      req.set_changeset_id(cs);
    }
    auto r = s.Automation().RunAutomation(s.Ctx(), req);
    if (!r) return Fail(Hinted(r.error()));
    run = **r;
    return Ok();
  }));
  // Following prints text, so with JSON output the flag has no effect and the queued run is
  // printed below instead. The start notice goes to stderr, apart from what is written to stdout.
  if (f.follow && !opts.JSONOutput()) {
    if (!opts.quiet)
      app.Stderr() << fmt::format("started run {} of {}\n", run.id(),
                                  run.automation_id());
    auto r = FollowAutomationRun(app, ctx, run.id());
    if (!r) return std::unexpected(r.error());
    return Ok();
  }
  return PrintAutomationRun(app, opts, "queued", run);
}

Status RunCancel(clibase::App& app, const Context& ctx,
                 const clibase::Options& opts, std::string_view id) {
  v1::AutomationRun run;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::CancelAutomationRunRequest req;
    req.set_run_id(strings::Trim(id));
    auto r = s.Automation().CancelAutomationRun(s.Ctx(), req);
    if (!r) return Fail(Hinted(r.error()));
    run = **r;
    return Ok();
  }));
  return PrintAutomationRun(app, opts, "canceled", run);
}

// Sends the command one of three ways: --failed to RunRerunFailed, a target starting with "arun_"
// to the automation service, and any other target to RunCheckRerun as a check.
Status RunRerun(clibase::App& app, const Deps& d, const Context& ctx,
                const clibase::Options& opts,
                const std::vector<std::string>& args, bool failed,
                std::string_view changeset) {
  if (failed) return RunRerunFailed(app, d, ctx, opts, args, changeset);
  VN_TRY(split,
         ResolveCheckCommandArgs(
             changeset, args, "vn auto rerun [changeset] <run-id|automation>"));
  const std::string target = strings::Trim(split.second);
  // The prefix alone decides. An automation run is addressed by its id, so the changeset in
  // split.first isn't needed here; a check target is looked up together with it.
  if (target.starts_with("arun_")) {
    v1::AutomationRun run;
    VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
      v1::RerunAutomationRunRequest req;
      req.set_run_id(target);
      auto r = s.Automation().RerunAutomationRun(s.Ctx(), req);
      if (!r) return Fail(Hinted(r.error()));
      run = **r;
      return Ok();
    }));
    return PrintAutomationRun(app, opts, "queued", run);
  }
  return RunCheckRerun(app, d, ctx, opts, split.first, target);
}

}  // namespace vn::cmd::autocmd
