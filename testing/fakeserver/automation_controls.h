// The control operations of runs and push events:
//   "automation-run"    a new automation run ({"changeset", "account",
//                       "automation_id", "event_kind", "status", "action",
//                       "error", "parent_run_id", "step_index", "step_id",
//                       "details_url", "triggered_by", "started_at",
//                       "finished_at", "inputs", "outputs", "logs": [{"chunk",
//                       "stream"}]}) → {"run_id"}
//   "automation-update" {"run", and the fields above to change}
//   "automation-log"    {"run", "chunk", "stream"} appends a chunk
//   "check-update"      {"run", "status", "summary", "duration_ms",
//                       "daemon_online"} changes a check run
//   "check-log"         {"run", "chunk", "stream", "open"} appends a chunk;
//                       "open" false closes the log
//   "notify"            {"user", "kind", "title", "body", "changeset"}
//   "drop-streams"      ends every open WatchEvents stream once
// nullopt for any other operation.
#ifndef VN_TESTING_FAKESERVER_AUTOMATION_CONTROLS_H_
#define VN_TESTING_FAKESERVER_AUTOMATION_CONTROLS_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/base/error.h"
#include "proto/core/v1/check.pb.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

std::optional<Result<nlohmann::json>> AutomationControl(
    State& state, std::string_view op, const nlohmann::json& body);

// What a new check run made by the "check-result" control takes of its body
// besides status and summary: "automation_run_id", "daemon_id",
// "daemon_online", "daemon_last_seen_at", "log" (its whole log) and "open"
// (the log is still being written). Publishes the run.
void FinishControlCheckRun(Model& m, pb::CheckRun* run,
                           const nlohmann::json& body);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_AUTOMATION_CONTROLS_H_
