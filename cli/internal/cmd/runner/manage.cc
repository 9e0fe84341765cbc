// The runner management commands: status lists the runners of the signed-in
// account, stats shows one runner's run statistics, label and rename change
// what the service shows, expose and unexpose offer a runner to a slice or
// withdraw it, and stop explains how a runner is stopped.
#include "cli/internal/cmd/runner/manage.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/runner/commands.h"
#include "cli/internal/runnerops/records.h"
#include "core/strings/strings.h"
#include "proto/core/v1/runner.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::runnercmd {

using runnerops::DaemonOutput;
using runnerops::StatsSummaryOutput;
namespace v1 = ::vornwell::core::v1;

// The table is built on the first call and lives until the program ends, so the returned reference
// can be kept. The same holds for the other JSONFields below.
const clibase::FieldTable<StatusOutput>& StatusOutput::JSONFields() {
  using F = clibase::FieldTable<StatusOutput>;
  static const F table{F::Always("daemons", &StatusOutput::daemons)};
  return table;
}

const clibase::FieldTable<CheckStatOutput>& CheckStatOutput::JSONFields() {
  using F = clibase::FieldTable<CheckStatOutput>;
  using O = CheckStatOutput;
  // The first string is the key that readers of the JSON depend on; changing one changes the
  // command's output format.
  static const F table{F::Always("check_name", &O::check_name),
                       F::Always("total_runs", &O::total_runs),
                       F::Always("passed_runs", &O::passed_runs),
                       F::Always("failed_runs", &O::failed_runs),
                       F::Always("errored_runs", &O::errored_runs),
                       F::Always("canceled_runs", &O::canceled_runs),
                       F::Always("queue_p50_ms", &O::queue_p50_ms),
                       F::Always("queue_p95_ms", &O::queue_p95_ms),
                       F::Always("run_p50_ms", &O::run_p50_ms),
                       F::Always("run_p95_ms", &O::run_p95_ms),
                       F::Always("total_exec_ms", &O::total_exec_ms)};
  return table;
}

const clibase::FieldTable<StatsBucketOutput>& StatsBucketOutput::JSONFields() {
  using F = clibase::FieldTable<StatsBucketOutput>;
  using O = StatsBucketOutput;
  static const F table{F::Always("bucket_start", &O::bucket_start),
                       F::Always("total_runs", &O::total_runs),
                       F::Always("passed_runs", &O::passed_runs),
                       F::Always("failed_runs", &O::failed_runs),
                       F::Always("errored_runs", &O::errored_runs),
                       F::Always("queue_p50_ms", &O::queue_p50_ms),
                       F::Always("run_p50_ms", &O::run_p50_ms)};
  return table;
}

const clibase::FieldTable<RecentRunOutput>& RecentRunOutput::JSONFields() {
  using F = clibase::FieldTable<RecentRunOutput>;
  using O = RecentRunOutput;
  // The two times at the end are left out while empty, as for a run that has not started or
  // finished; the other keys are present even when their value is zero or empty.
  static const F table{F::Always("id", &O::id),
                       F::Always("changeset_id", &O::changeset_id),
                       F::Always("patchset_id", &O::patchset_id),
                       F::Always("check_name", &O::check_name),
                       F::Always("status", &O::status),
                       F::Always("queue_ms", &O::queue_ms),
                       F::Always("duration_ms", &O::duration_ms),
                       F::Always("created_at", &O::created_at),
                       F::OmitEmpty("started_at", &O::started_at),
                       F::OmitEmpty("finished_at", &O::finished_at)};
  return table;
}

const clibase::FieldTable<StatsOutput>& StatsOutput::JSONFields() {
  using F = clibase::FieldTable<StatsOutput>;
  using O = StatsOutput;
  static const F table{F::Always("daemon", &O::daemon),
                       F::Always("window", &O::window),
                       F::Always("since", &O::since),
                       F::Always("until", &O::until),
                       F::Always("summary", &O::summary),
                       F::Always("checks", &O::checks),
                       F::Always("buckets", &O::buckets),
                       F::Always("recent_runs", &O::recent_runs)};
  return table;
}

const clibase::FieldTable<StopOutput>& StopOutput::JSONFields() {
  using F = clibase::FieldTable<StopOutput>;
  static const F table{F::Always("hint", &StopOutput::hint),
                       F::Always("status", &StopOutput::status)};
  return table;
}

// Shortens a duration by dropping detail as it grows: 850 gives "850ms", 1500 gives "1.5s", 125000
// gives "2m5s" and 7384000 gives "2h3m", its last four seconds cut off rather than rounded. Zero
// and negative values both give "0s".
std::string FormatCompactMS(int64_t ms) {
  if (ms <= 0) return "0s";
  if (ms < 1000) return fmt::format("{}ms", ms);
  double s = static_cast<double>(ms) / 1000.0;
  if (s < 60) return fmt::format("{:.1f}s", s);
  int64_t whole = static_cast<int64_t>(s);
  int64_t minutes = whole / 60;
  if (minutes < 60) return fmt::format("{}m{}s", minutes, whole % 60);
  return fmt::format("{}h{}m", minutes / 60, minutes % 60);
}

// Fills the 24H column. Twelve runs with two running, a queue median of 1500 ms and a run median
// of 125000 ms read "12 runs (2 active) · q50 1.5s · r50 2m5s". A missing summary and one without
// runs both read "-".
std::string FormatRunnerStatus24H(const std::optional<StatsSummaryOutput>& s) {
  if (!s || s->total_runs == 0) return "-";
  std::string out = fmt::format("{} runs", s->total_runs);
  if (s->running_runs > 0) out += fmt::format(" ({} active)", s->running_runs);
  // One median above zero is enough to show both, so the other may appear as "0s".
  if (s->queue_p50_ms > 0 || s->run_p50_ms > 0) {
    out += " \u00b7 q50 " + FormatCompactMS(s->queue_p50_ms) + " \u00b7 r50 " +
           FormatCompactMS(s->run_p50_ms);
  }
  return out;
}

// Turns what the user typed into one runner. The result points into the list passed in, so the
// response that owns the list must outlive it; the callers here keep both inside one session
// callback.
Result<const v1::AgentDaemon*> PickRunner(
    const google::protobuf::RepeatedPtrField<v1::AgentDaemon>& runners,
    std::string_view reference) {
  const std::string ref = strings::Trim(reference);
  // Ids are tried over the whole list first and compared exactly, so a runner that happens to be
  // named like another's id cannot take its place.
  for (const v1::AgentDaemon& d : runners) {
    if (d.id() == ref) return &d;
  }
  const std::string want = strings::ToLower(ref);
  std::vector<const v1::AgentDaemon*> matches;
  for (const v1::AgentDaemon& d : runners) {
    // Names ignore case. The two tests share one condition so that a runner whose shown and
    // registered names both match is counted once, not reported as ambiguous with itself.
    if (strings::ToLower(d.display_name()) == want ||
        strings::ToLower(d.name()) == want)
      matches.push_back(&d);
  }
  if (matches.size() == 1) return matches[0];
  if (matches.empty()) {
    return Fail(clibase::UserError(
        "daemon_not_found", "no runner " + ref,
        "vn runner status lists the runners you can manage; use the id from "
        "its first column."));
  }
  // The ids are listed with their accounts, because the names are what failed to tell the runners
  // apart.
  std::vector<std::string> names;
  for (const v1::AgentDaemon* d : matches)
    names.push_back(d->id() + " (" + d->account() + ")");
  return Fail(clibase::UserError(
      "ambiguous_daemon",
      ref + " names more than one runner: " + strings::Join(names, ", "),
      "Use the runner's id."));
}

namespace {

constexpr std::string_view kStopHint =
    "runners stop when their vn runner start process receives Ctrl-C; "
    "installed runners stop with vn runner uninstall <name>";

// The form account:slice is also what RunExpose compares with the entries of ci_slices, so
// changing it here would silence the notice given there.
std::string SliceText(const v1::SliceRef& r) {
  return r.account() + ":" + r.slice();
}

std::string JoinOrDash(const std::vector<std::string>& parts,
                       std::string_view sep) {
  return parts.empty() ? "-" : strings::Join(parts, sep);
}

// Builds one table row. Its cells must stay in the order of the header in RunStatus, since nothing
// but position ties the two together.
std::vector<std::string> StatusRow(const DaemonOutput& d) {
  std::string name = d.ShownName();
  // The registered name is added in parentheses when a different display name hides it, as it is
  // the one the runner signs in with.
  if (!d.display_name.empty() && d.display_name != d.name)
    name += " (" + d.name + ")";
  std::vector<std::string> labels;
  // Keeps the first of equal labels, in the order they arrive, and skips blank ones. The
  // comparison is case-sensitive after trimming, so "GPU" and "gpu" both stay.
  auto add = [&](std::string_view l) {
    std::string t = strings::Trim(l);
    if (!t.empty() &&
        std::find(labels.begin(), labels.end(), t) == labels.end())
      labels.push_back(std::move(t));
  };
  for (const std::string& g : d.groups) add(g);
  for (const std::string& l : d.labels) add(l);
  if (d.metadata) {
    for (const std::string& l : d.metadata->labels) {
      // Labels that merely repeat the system or architecture are dropped, but just from the
      // metadata's own list. With group ci, labels ci and gpu, and metadata labels linux and gpu
      // on linux, the cell reads "ci,gpu"; a linux set among d.labels would stay.
      std::string low = strings::TrimLower(l);
      if (low == strings::ToLower(d.metadata->os) ||
          low == strings::ToLower(d.metadata->arch))
        continue;
      add(l);
    }
  }
  // For a runner the user cannot manage, the cell says why it is listed instead of naming slices.
  std::string exposed =
      d.manageable ? JoinOrDash(d.exposed_to, ", ") : "(exposed to you)";
  return {d.id,
          name,
          d.account,
          d.runtime,
          strings::Blank(d.version) ? "-" : d.version,
          d.status,
          strings::Blank(d.spec_summary) ? "-" : d.spec_summary,
          FormatRunnerStatus24H(d.stats_24h),
          JoinOrDash(labels, ","),
          d.last_seen_at,
          JoinOrDash(d.ci_slices, ", "),
          exposed};
}

// The session callback just fills out; printing waits until the session has succeeded, so a failed
// call leaves no partial table. RunStats, RunLabel, RunRename and RunExpose are laid out the same
// way.
Status RunStatus(const Builder& b, const Context& ctx, std::string_view slice) {
  const clibase::Options& opts = b.options();
  clibase::App& app = b.app();
  StatusOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::ListDaemonsRequest req;
    // for_slice stays unset without --slice, which asks for the plain list; a slice that cannot be
    // resolved ends the command before the list is requested.
    if (!strings::Blank(slice)) {
      VN_TRY(ref, s.ResolveSliceRef(slice, false));
      *req.mutable_for_slice() = ref;
    }
    VN_TRY(resp, s.Runner().ListRunners(s.Ctx(), req));
    for (const v1::AgentDaemon& d : resp->daemons())
      out.daemons.push_back(runnerops::DaemonToOutput(&d));
    return Ok();
  }));
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
    // This line belongs to the text form alone; JSON readers get the daemons key instead.
    if (out.daemons.empty()) {
      app.Stdout() << "no runners\n";
      return Ok();
    }
    std::vector<std::vector<std::string>> rows{
        {"ID", "NAME", "ACCOUNT", "RUNTIME", "VERSION", "STATUS", "SPEC", "24H",
         "LABELS", "LAST_SEEN", "CI_FOR", "EXPOSED_TO"}};
    for (const DaemonOutput& d : out.daemons) rows.push_back(StatusRow(d));
    app.Stdout() << clibase::AlignColumns(rows);
    return Ok();
  });
}

StatsOutput ToStatsOutput(const v1::GetDaemonStatsResponse& r) {
  StatsOutput o;
  // The message's presence is tested first because protobuf returns a default instance for an
  // unset field; a null pointer keeps "not sent" distinct from "sent with zeros".
  o.daemon = runnerops::DaemonToOutput(r.has_daemon() ? &r.daemon() : nullptr);
  o.window = r.window();
  o.since = r.since();
  o.until = r.until();
  o.summary =
      runnerops::StatsSummaryToOutput(r.has_summary() ? &r.summary() : nullptr);
  for (const v1::RunnerCheckStat& c : r.checks()) {
    // The values are matched to the struct's fields by position. Most are integers of like
    // meaning, so two swapped ones would compile and show up as wrong numbers; a new field has to
    // be added at the same place in both.
    o.checks.push_back({c.check_name(), c.total_runs(), c.passed_runs(),
                        c.failed_runs(), c.errored_runs(), c.canceled_runs(),
                        c.queue_p50_ms(), c.queue_p95_ms(), c.run_p50_ms(),
                        c.run_p95_ms(), c.total_exec_ms()});
  }
  for (const v1::RunnerStatsBucket& x : r.buckets()) {
    o.buckets.push_back({x.bucket_start(), x.total_runs(), x.passed_runs(),
                         x.failed_runs(), x.errored_runs(), x.queue_p50_ms(),
                         x.run_p50_ms()});
  }
  for (const v1::RunnerRecentRun& x : r.recent_runs()) {
    o.recent_runs.push_back({x.id(), x.changeset_id(), x.patchset_id(),
                             x.check_name(), x.status(), x.queue_ms(),
                             x.duration_ms(), x.created_at(), x.started_at(),
                             x.finished_at()});
  }
  return o;
}

// Prints the text form, which is a selection: the time buckets and recent runs are left to the
// JSON output.
void PrintStats(std::ostream& w, const StatsOutput& o) {
  w << fmt::format("runner: {} ({})  status: {}  window: {}\n",
                   o.daemon.ShownName(), o.daemon.id, o.daemon.status,
                   o.window);
  if (!o.daemon.spec_summary.empty())
    w << "spec:   " << o.daemon.spec_summary << "\n";
  // Without runs the percentiles would be rows of zeros, so one sentence replaces them and the
  // per-check table.
  if (!o.summary || o.summary->total_runs == 0) {
    w << fmt::format("no check runs recorded in the last {}\n", o.window);
    return;
  }
  const StatsSummaryOutput& s = *o.summary;
  w << fmt::format(
      "runs:   {} total ({} passed, {} failed, {} errored, {} canceled, {} "
      "running, {} queued)  busy: {}\n",
      s.total_runs, s.passed_runs, s.failed_runs, s.errored_runs,
      s.canceled_runs, s.running_runs, s.queued_runs,
      FormatCompactMS(s.total_exec_ms));
  w << fmt::format(
      "queue:  p50={}  mean={}  p95={}\n", FormatCompactMS(s.queue_p50_ms),
      FormatCompactMS(s.queue_mean_ms), FormatCompactMS(s.queue_p95_ms));
  w << fmt::format(
      "run:    p50={}  mean={}  p95={}\n", FormatCompactMS(s.run_p50_ms),
      FormatCompactMS(s.run_mean_ms), FormatCompactMS(s.run_p95_ms));
  w << fmt::format(
      "e2e:    p50={}  mean={}  p95={}\n", FormatCompactMS(s.total_p50_ms),
      FormatCompactMS(s.total_mean_ms), FormatCompactMS(s.total_p95_ms));
  if (o.checks.empty()) return;
  std::vector<std::vector<std::string>> rows{{"CHECK", "RUNS", "PASS", "FAIL",
                                              "ERR", "QUEUE_P50", "RUN_P50",
                                              "RUN_P95", "BUSY"}};
  // Canceled runs and the 95th queue percentile are carried in CheckStatOutput but have no column
  // here, so the row is not a plain copy of the struct.
  for (const CheckStatOutput& c : o.checks) {
    rows.push_back(
        {c.check_name, std::to_string(c.total_runs),
         std::to_string(c.passed_runs), std::to_string(c.failed_runs),
         std::to_string(c.errored_runs), FormatCompactMS(c.queue_p50_ms),
         FormatCompactMS(c.run_p50_ms), FormatCompactMS(c.run_p95_ms),
         FormatCompactMS(c.total_exec_ms)});
  }
  w << "\n" << clibase::AlignColumns(rows);
}

// With a runner named, PickRunner decides. Without one the choice is made from the manageable
// runners: a sole one is taken whatever its status, otherwise the sole online one.
Status RunStats(const Builder& b, const Context& ctx, std::string_view runner,
                std::string_view window) {
  clibase::App& app = b.app();
  StatsOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(listed, s.Runner().ListRunners(s.Ctx(), v1::ListDaemonsRequest()));
    const v1::AgentDaemon* picked = nullptr;
    if (!strings::Blank(runner)) {
      VN_TRY(p, PickRunner(listed->daemons(), runner));
      picked = p;
    } else {
      std::vector<const v1::AgentDaemon*> mine, online;
      for (const v1::AgentDaemon& d : listed->daemons()) {
        // Runners that are merely visible to the user do not count towards the automatic choice,
        // so they cannot make it ambiguous.
        if (!d.manageable()) continue;
        mine.push_back(&d);
        if (d.status() == "online") online.push_back(&d);
      }
      if (mine.empty()) {
        return Fail(clibase::UserError(
            "daemon_not_found", "no runners found",
            "Start one with vn runner start or vn runner install."));
      }
      if (mine.size() == 1) {
        picked = mine[0];
      } else if (online.size() == 1) {
        // Three manageable runners with one online select that one; with none or two online the
        // command refuses to guess and asks for a name.
        picked = online[0];
      } else {
        return Fail(clibase::UserError(
            "ambiguous_daemon",
            "multiple runners available; specify a runner name or id",
            "Run vn runner status to list them, then vn runner stats "
            "<runner>."));
      }
    }
    v1::GetDaemonStatsRequest req;
    req.set_daemon_id(picked->id());
    // The window is sent as typed, and the output repeats the window from the answer rather than
    // this one.
    req.set_window(std::string(window));
    VN_TRY(resp, s.Runner().GetRunnerStats(s.Ctx(), req));
    out = ToStatsOutput(*resp);
    return Ok();
  }));
  return clibase::WriteSchemaOutput(app.Stdout(), b.options(), out,
                                    [&]() -> Status {
                                      PrintStats(app.Stdout(), out);
                                      return Ok();
                                    });
}

// How the labels given are applied. With no flag set they replace the runner's whole list.
struct LabelFlags {
  bool add = false, remove = false, clear = false;
};

Status RunLabel(const Builder& b, const Context& ctx, std::string_view runner,
                const std::vector<std::string>& labels, const LabelFlags& f) {
  const std::string usage =
      "Usage: vn runner label <runner> <label>... | vn runner label <runner> "
      "--clear";
  // The three argument checks run before a session is opened, so a mistyped command fails without
  // contacting the service. Afterwards at most one flag is set, and labels are present unless it
  // is clear.
  if (f.clear && (!labels.empty() || f.add || f.remove)) {
    return Fail(clibase::UserError(
        "invalid_args",
        "--clear cannot be combined with labels, --add, or --remove", usage));
  }
  if (f.add && f.remove) {
    return Fail(clibase::UserError("invalid_args",
                                   "--add and --remove cannot both be set",
                                   "Pass either --add or --remove."));
  }
  if (labels.empty() && !f.clear) {
    return Fail(clibase::UserError(
        "invalid_args",
        "give at least one label, or --clear to remove all labels", usage));
  }
  clibase::App& app = b.app();
  DaemonOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    // The current labels are fetched even for a plain replacement, because the runner's id has to
    // be found from what the user typed.
    VN_TRY(listed, s.Runner().ListRunners(s.Ctx(), v1::ListDaemonsRequest()));
    VN_TRY(d, PickRunner(listed->daemons(), runner));
    std::vector<std::string> next;
    // The request carries the complete new list, not a change to it, so adding starts from the
    // labels just fetched and puts the new ones behind them.
    if (f.add) {
      next.assign(d->labels().begin(), d->labels().end());
      next.insert(next.end(), labels.begin(), labels.end());
    } else if (f.remove) {
      std::vector<std::string> drop;
      for (const std::string& l : labels) {
        // Blank arguments are skipped, and the rest are trimmed and lowercased for comparison.
        // Removing " GPU " from ci and gpu leaves ci. Labels that stay keep their original
        // spelling, since the lowercase form is used just to compare.
        if (!strings::Blank(l)) drop.push_back(strings::TrimLower(l));
      }
      for (const std::string& l : d->labels()) {
        if (std::find(drop.begin(), drop.end(), strings::TrimLower(l)) ==
            drop.end())
          next.push_back(l);
      }
    } else if (!f.clear) {
      next = labels;
    }
    v1::SetDaemonLabelsRequest req;
    req.set_daemon_id(d->id());
    for (const std::string& l : next) req.add_labels(l);
    VN_TRY(resp, s.Runner().SetRunnerLabels(s.Ctx(), req));
    out = runnerops::DaemonToOutput(&*resp);
    return Ok();
  }));
  return clibase::WriteSchemaOutput(
      app.Stdout(), b.options(), out, [&]() -> Status {
        // The wording follows the answer, not the flags: removing the last label also reads
        // "labels cleared".
        if (!out.labels.empty()) {
          app.Stdout() << fmt::format("{} ({}) labels: {}\n", out.ShownName(),
                                      out.id, strings::Join(out.labels, ", "));
        } else {
          app.Stdout() << fmt::format("{} ({}) labels cleared\n",
                                      out.ShownName(), out.id);
        }
        return Ok();
      });
}

Status RunRename(const Builder& b, const Context& ctx, std::string_view runner,
                 std::optional<std::string> name, bool clear) {
  // Equality rejects both wrong forms at once: no name and no --clear gives false == false, a name
  // together with --clear gives true == true.
  if (name.has_value() == clear) {
    return Fail(clibase::UserError(
        "invalid_args", "give a new name, or --clear to drop the name",
        "Usage: vn runner rename <runner> <new-name> | vn runner rename "
        "<runner> --clear"));
  }
  clibase::App& app = b.app();
  DaemonOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(listed, s.Runner().ListRunners(s.Ctx(), v1::ListDaemonsRequest()));
    VN_TRY(d, PickRunner(listed->daemons(), runner));
    v1::RenameDaemonRequest req;
    req.set_daemon_id(d->id());
    // An empty display name is the request's way to drop the name; there is no separate call for
    // --clear.
    req.set_display_name(name.value_or(""));
    // The result is kept and inspected by hand because a name already in use gets its own error
    // code and advice, while other errors are passed on unchanged.
    auto resp = s.Runner().RenameRunner(s.Ctx(), req);
    if (!resp) {
      if (rpc::CodeOf(resp.error()) == rpc::Code::kAlreadyExists) {
        return Fail(clibase::UserError(
            "name_taken", rpc::MessageOf(resp.error()),
            "Pick another name; vn runner status lists the account's "
            "runners."));
      }
      return std::unexpected(resp.error());
    }
    out = runnerops::DaemonToOutput(&**resp);
    return Ok();
  }));
  return clibase::WriteSchemaOutput(
      app.Stdout(), b.options(), out, [&]() -> Status {
        // An empty display name in the answer means the registered name is what shows again.
        if (!out.display_name.empty()) {
          app.Stdout() << fmt::format(
              "{} is now shown as {} (it still registers as {})\n", out.id,
              out.display_name, out.name);
        } else {
          app.Stdout() << fmt::format("{} is shown as {} again\n", out.id,
                                      out.name);
        }
        return Ok();
      });
}

// Serves both expose and unexpose, which differ in the request sent and the closing text. The
// runner is looked up before the slice, so if both are wrong the runner's error is the one
// reported.
Status RunExpose(const Builder& b, const Context& ctx, std::string_view runner,
                 std::string_view slice, bool expose) {
  clibase::App& app = b.app();
  DaemonOutput out;
  // Declared outside the callback because the text below names the resolved slice, which may be
  // fuller than what the user typed.
  v1::SliceRef ref;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(listed, s.Runner().ListRunners(s.Ctx(), v1::ListDaemonsRequest()));
    VN_TRY(d, PickRunner(listed->daemons(), runner));
    VN_TRY(resolved, s.ResolveSliceRef(slice, false));
    ref = resolved;
    v1::AgentDaemon answer;
    // The two calls take different request types but both answer with the runner, so their results
    // meet in one variable and the code after them is shared.
    if (expose) {
      v1::ExposeDaemonRequest req;
      req.set_daemon_id(d->id());
      *req.mutable_slice() = ref;
      VN_TRY(resp, s.Runner().ExposeRunner(s.Ctx(), req));
      answer = *resp;
    } else {
      v1::UnexposeDaemonRequest req;
      req.set_daemon_id(d->id());
      *req.mutable_slice() = ref;
      VN_TRY(resp, s.Runner().UnexposeRunner(s.Ctx(), req));
      answer = *resp;
    }
    out = runnerops::DaemonToOutput(&answer);
    return Ok();
  }));
  return clibase::WriteSchemaOutput(
      app.Stdout(), b.options(), out, [&]() -> Status {
        // The display name is preferred and the registered one is the fallback; blank names are
        // turned into empty ones so that they are passed over.
        std::string who = clibase::FirstNonEmpty(
            {strings::Blank(out.display_name) ? "" : out.display_name,
             strings::Blank(out.name) ? "" : out.name});
        const std::string target = SliceText(ref);
        if (expose) {
          app.Stdout() << fmt::format(
              "{} ({}) is exposed to {}: its owners and admins can choose it "
              "with vn slice set-runner\n",
              who, out.id, target);
          return Ok();
        }
        app.Stdout() << fmt::format("{} ({}) is no longer exposed to {}\n", who,
                                    out.id, target);
        // Withdrawing a runner does not change the slice's own setting. If the slice is acme:web
        // and ci_slices still holds "acme:web", the user is told that its checks will be refused
        // until it names another runner.
        for (const std::string& ci : out.ci_slices) {
          if (ci == target) {
            app.Stdout() << "that slice still names it, so its checks are "
                            "refused until it names another runner\n";
          }
        }
        return Ok();
      });
}

}  // namespace

std::unique_ptr<command::Command> NewStatusCommand(const Builder& b) {
  auto cmd = b.New("status", "List runners for the signed-in account",
                   clibase::NoArgs("vn runner status [--slice <slice>] "
                                   "[--format text|json] [--json]"));
  cmd->Long =
      "List the runners you started and those of agents you own, with the "
      "slices that\nuse each as their runner and the slices each is exposed "
      "to. With --slice, also\nlist the runners their owners exposed to that "
      "slice: the ones you can choose from\nwith vn slice set-runner.";
  // The flag is parsed after this function returns, so its value lives in a shared object that the
  // Run closure keeps alive. The closure reads it when run; copying the string here would capture
  // the default.
  auto slice = std::make_shared<std::string>();
  cmd->Flags().String(slice.get(), "slice", "",
                      "also list the runners exposed to this slice, which you "
                      "own or administer");
  clibase::WithSchemaOutput<StatusOutput>(&cmd->Annotations);
  cmd->Run = [b, slice](command::Command& c, const std::vector<std::string>&) {
    return RunStatus(b, c.Context(), *slice);
  };
  return cmd;
}

std::unique_ptr<command::Command> NewStatsCommand(const Builder& b) {
  auto cmd = b.New(
      "stats [runner]",
      "Show run throughput, queue/execution latencies, and per-check stats "
      "for a runner",
      clibase::MaxArgs(
          1, "vn runner stats [runner] [--window 24h|7d|30d] [--json]"));
  cmd->Long =
      "Inspect check run volume, pass/error rates, queue and execution "
      "latency\npercentiles (p50/p95/mean), per-check breakdown, and recent "
      "runs for a runner\nover a rolling window (24h, 7d, or 30d). If runner "
      "is omitted, selects your\nonly manageable runner (or only online "
      "manageable runner).";
  auto window = std::make_shared<std::string>();
  cmd->Flags().String(window.get(), "window", "24h",
                      "rolling window: 24h, 7d, or 30d");
  clibase::WithSchemaOutput<StatsOutput>(&cmd->Annotations);
  cmd->Run = [b, window](command::Command& c,
                         const std::vector<std::string>& args) {
    // The conditional makes a temporary string that RunStats views. It lasts until the call
    // returns, so RunStats must not keep the view. An empty one asks for the automatic choice.
    return RunStats(b, c.Context(), args.empty() ? "" : args[0], *window);
  };
  return cmd;
}

std::unique_ptr<command::Command> NewStopCommand(const Builder& b) {
  auto cmd = b.New("stop", "Explain how to stop the local runner daemon",
                   clibase::NoArgs("vn runner stop"));
  clibase::WithSchemaOutput<StopOutput>(&cmd->Annotations);
  // No session is opened and no process is signalled: the command prints instructions, and the
  // status "manual" tells JSON readers that the stopping is left to them.
  cmd->Run = [b](command::Command&, const std::vector<std::string>&) {
    StopOutput out{std::string(kStopHint), "manual"};
    return clibase::WriteSchemaOutput(b.app().Stdout(), b.options(), out,
                                      [&]() -> Status {
                                        b.app().Stdout() << kStopHint << "\n";
                                        return Ok();
                                      });
  };
  return cmd;
}

std::unique_ptr<command::Command> NewRenameCommand(const Builder& b) {
  auto cmd = b.New(
      "rename <runner> [new-name]",
      "Name a runner, shown in the web app, slice settings, and check runs",
      clibase::RangeArgs(1, 2,
                         "vn runner rename <runner> <new-name>  |  vn runner "
                         "rename <runner> --clear"));
  cmd->Long =
      "Give a runner a name to be shown by. The runner is found by its id or "
      "by the\nname it shows (vn runner status lists them). The name it "
      "registers with, vn\nrunner start --name, is unchanged, so restarting "
      "the runner finds the same one\nand keeps the new name. Names are unique "
      "among an account's runners, up to 64\ncharacters. --clear shows the "
      "registered name again.\n\nYou can rename the runners you started and "
      "those of agents you own.";
  auto clear = std::make_shared<bool>(false);
  cmd->Flags().Bool(clear.get(), "clear", false,
                    "drop the name, showing the registered one again");
  clibase::WithSchemaOutput<DaemonOutput>(&cmd->Annotations);
  cmd->Run = [b, clear](command::Command& c,
                        const std::vector<std::string>& args) {
    // Kept optional so that RunRename can tell a missing name from a given one and weigh it
    // against --clear.
    std::optional<std::string> name;
    if (args.size() > 1) name = args[1];
    return RunRename(b, c.Context(), args[0], name, *clear);
  };
  return cmd;
}

std::unique_ptr<command::Command> NewLabelCommand(const Builder& b) {
  auto cmd = b.New(
      "label <runner> [label...]",
      "Set, add, remove, or clear server-managed purpose labels on a runner");
  // One argument is enough for the parser because --clear takes no labels; RunLabel itself rejects
  // a missing label in the other cases.
  cmd->Args = command::MinimumNArgs(1);
  cmd->Long =
      "Manage trusted purpose labels (such as ci, deploy, prod-vm, macos, gpu) "
      "on a\nrunner without restarting it. Labels assigned here are honored by "
      "automation\nruns_on routing and label-filtered CI checks even for "
      "non-admin runner agents.";
  // One shared object holds the three flags. The flag set has raw pointers into it, which stay
  // good because the closure below owns a reference.
  auto f = std::make_shared<LabelFlags>();
  cmd->Flags().Bool(&f->add, "add", false,
                    "add label(s) to the runner's existing labels");
  cmd->Flags().Bool(&f->remove, "remove", false,
                    "remove label(s) from the runner's existing labels");
  cmd->Flags().Bool(&f->clear, "clear", false,
                    "clear all server-managed labels on the runner");
  clibase::WithSchemaOutput<DaemonOutput>(&cmd->Annotations);
  cmd->Run = [b, f](command::Command& c, const std::vector<std::string>& args) {
    // Skipping the first argument is sound because at least one is required above; with just the
    // runner given, the list is empty.
    std::vector<std::string> labels(args.begin() + 1, args.end());
    return RunLabel(b, c.Context(), args[0], labels, *f);
  };
  return cmd;
}

std::unique_ptr<command::Command> NewExposeCommand(const Builder& b) {
  auto cmd = b.New(
      "expose <runner> <slice>",
      "Let a slice's owners choose a runner of yours for CI & automations",
      clibase::ExactArgs(2, "vn runner expose <runner> <slice|account:slice>"));
  cmd->Long =
      "A runner executes a slice's checks and receives its secrets, so you "
      "decide which\nslices yours is exposed to. Once you expose it, the "
      "owners "
      "and admins of that\nslice can choose it with vn slice set-runner. You "
      "must be able to read the\nslice. vn runner unexpose withdraws it: the "
      "slice's checks are then refused until\nit names another runner.";
  clibase::WithSchemaOutput<DaemonOutput>(&cmd->Annotations);
  cmd->Run = [b](command::Command& c, const std::vector<std::string>& args) {
    // The final argument selects the direction: true here exposes the runner, and the unexpose
    // command below passes false.
    return RunExpose(b, c.Context(), args[0], args[1], true);
  };
  return cmd;
}

std::unique_ptr<command::Command> NewUnexposeCommand(const Builder& b) {
  auto cmd = b.New("unexpose <runner> <slice>",
                   "Stop offering a runner of yours to a slice",
                   clibase::ExactArgs(
                       2, "vn runner unexpose <runner> <slice|account:slice>"));
  clibase::WithSchemaOutput<DaemonOutput>(&cmd->Annotations);
  cmd->Run = [b](command::Command& c, const std::vector<std::string>& args) {
    return RunExpose(b, c.Context(), args[0], args[1], false);
  };
  return cmd;
}

}  // namespace vn::cmd::runnercmd
