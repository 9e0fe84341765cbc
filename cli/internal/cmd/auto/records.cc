// The printed record of an automation run, its compact duration, and the
// one-line form of a run just started, cancelled or queued again.
#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>

#include <cmath>

#include "cli/internal/cmd/auto/internal.h"
#include "core/encoding/quote.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"

namespace vn::cmd::autocmd {

// The JSON form of a run: Always fields are written even when empty, OmitEmpty fields are dropped.
// The table is built on the first call and shared afterwards.
const clibase::FieldTable<AutomationRunOutput>&
AutomationRunOutput::JSONFields() {
  using F = clibase::FieldTable<AutomationRunOutput>;
  using O = AutomationRunOutput;
  static const F table{
      F::Always("id", &O::id),
      F::Always("automation", &O::automation),
      F::Always("status", &O::status),
      F::Always("event", &O::event),
      F::Always("event_id", &O::event_id),
      F::Always("action", &O::action),
      F::OmitEmpty("triggered_by", &O::triggered_by),
      F::OmitEmpty("triggered_by_kind", &O::triggered_by_kind),
      F::OmitEmpty("inputs", &O::inputs),
      F::OmitEmpty("outputs", &O::outputs),
      F::OmitEmpty("changeset", &O::changeset),
      F::Always("attempt", &O::attempt),
      F::Always("max_attempts", &O::max_attempts),
      F::OmitEmpty("error", &O::error),
      F::Always("created_at", &O::created_at),
      F::OmitEmpty("started_at", &O::started_at),
      F::OmitEmpty("finished_at", &O::finished_at),
      F::OmitEmpty("duration", &O::duration),
      F::OmitEmpty("duration_ms", &O::duration_ms),
      F::OmitEmpty("definition_commit", &O::definition_commit),
      F::OmitEmpty("details_url", &O::details_url),
      F::OmitEmpty("template_id", &O::template_id),
      F::OmitEmpty("template_commit_id", &O::template_commit_id),
      F::OmitEmpty("parent_run_id", &O::parent_run_id),
      F::OmitEmpty("step_index", &O::step_index),
      F::OmitEmpty("step_id", &O::step_id),
      F::Custom("steps", [](const O& o) -> std::optional<Json> {
        if (o.steps.empty()) return std::nullopt;
        Json a = Json::array();
        for (const O& s : o.steps) a.push_back(O::JSONFields().Write(s));
        return a;
      })};
  return table;
}

std::map<std::string, std::string> MapOf(
    const google::protobuf::Map<std::string, std::string>& m) {
  return {m.begin(), m.end()};
}

std::string FormatCompactDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d < nanoseconds::zero()) d = nanoseconds::zero();
  if (d < seconds(1))
    return fmt::format("{}ms", duration_cast<milliseconds>(d).count());
  int64_t total = (d.count() + 500000000) / 1000000000;  // half rounds up
  if (total < 60) return fmt::format("{}s", total);
  if (total < 3600) return fmt::format("{}m{:02}s", total / 60, total % 60);
  return fmt::format("{}h{:02}m{:02}s", total / 3600, (total / 60) % 60,
                     total % 60);
}

std::pair<std::string, int64_t> ComputeRunDuration(std::string_view started,
                                                   std::string_view created,
                                                   std::string_view finished,
                                                   std::string_view status,
                                                   SystemTime now) {
  std::string start_text = strings::Trim(started);
  if (start_text.empty()) start_text = strings::Trim(created);
  if (start_text.empty()) return {"", 0};
  auto start = encoding::ParseRFC3339(start_text);
  if (!start) return {"", 0};
  auto ms = [](std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::string fin = strings::Trim(finished);
  if (!fin.empty()) {
    if (auto end = encoding::ParseRFC3339(fin)) {
      auto d = end->Sub(*start);
      if (d < std::chrono::nanoseconds::zero()) d = {};
      return {FormatCompactDuration(d), ms(d)};
    }
  }
  std::string st = strings::TrimLower(status);
  if (st == "running" || st == "waiting") {
    auto d = encoding::Time::FromSystem(now).Sub(*start);
    if (d < std::chrono::nanoseconds::zero()) d = {};
    return {FormatCompactDuration(d) + "...", ms(d)};
  }
  return {"", 0};
}

std::string FormatKVMap(const std::map<std::string, std::string>& m) {
  std::vector<std::string> parts;
  for (const auto& [k, v] : m) parts.push_back(k + "=" + v);
  return strings::Join(parts, " ");
}

AutomationRunOutput AutomationRunToOutput(const v1::AutomationRun& r,
                                          SystemTime now) {
  AutomationRunOutput o;
  o.id = r.id();
  o.automation = r.automation_id();
  o.status = r.status();
  o.event = r.event_kind();
  o.event_id = r.event_id();
  o.action = r.action();
  o.triggered_by = r.triggered_by();
  o.triggered_by_kind = r.triggered_by_kind();
  o.inputs = MapOf(r.inputs());
  o.outputs = MapOf(r.outputs());
  o.changeset = DisplayChangesetID(r.changeset_id());
  o.attempt = r.attempt();
  o.max_attempts = r.max_attempts();
  o.error = r.error();
  o.created_at = r.created_at();
  o.started_at = r.started_at();
  o.finished_at = r.finished_at();
  std::tie(o.duration, o.duration_ms) = ComputeRunDuration(
      r.started_at(), r.created_at(), r.finished_at(), r.status(), now);
  o.definition_commit = r.definition_commit_id();
  o.details_url = r.details_url();
  o.template_id = r.template_id();
  o.template_commit_id = r.template_commit_id();
  o.parent_run_id = r.parent_run_id();
  o.step_index = r.step_index();
  o.step_id = r.step_id();
  return o;
}

Status PrintAutomationRun(clibase::App& app, const clibase::Options& opts,
                          std::string_view verb, const v1::AutomationRun& run) {
  if (opts.JSONOutput()) {
    return clibase::WriteJSONOutput(
        app, opts,
        AutomationRunToOutput(run, std::chrono::system_clock::now()));
  }
  if (!opts.quiet) {
    app.Stdout() << fmt::format("{} run {} of {}\n", verb,
                                encoding::EscapeControls(run.id()),
                                encoding::EscapeControls(run.automation_id()));
  }
  return Ok();
}

bool IsTerminalAutomationStatus(std::string_view s) {
  std::string t = strings::TrimLower(s);
  return t == "succeeded" || t == "failed" || t == "errored" ||
         t == "canceled" || t == "timed_out";
}

bool IsFailedAutomationStatus(std::string_view s) {
  return IsTerminalAutomationStatus(s) && strings::TrimLower(s) != "succeeded";
}

Json WireJSON(const google::protobuf::Message& m) {
  google::protobuf::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  std::string text;
  if (!google::protobuf::util::MessageToJsonString(m, &text, o).ok())
    return Json::object();
  return encoding::ParseJSONOrDiscarded<Json>(text);
}

}  // namespace vn::cmd::autocmd
