// The records and small formats of the runner management commands.
#ifndef VN_CLI_INTERNAL_CMD_RUNNER_MANAGE_H_
#define VN_CLI_INTERNAL_CMD_RUNNER_MANAGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/fields.h"
#include "cli/internal/runnerops/records.h"
#include "core/base/error.h"
#include "proto/core/v1/runner.pb.h"

namespace vn::cmd::runnercmd {

struct StatusOutput {
  std::vector<runnerops::DaemonOutput> daemons;
  static const clibase::FieldTable<StatusOutput>& JSONFields();
};

struct CheckStatOutput {
  std::string check_name;
  int32_t total_runs = 0, passed_runs = 0, failed_runs = 0, errored_runs = 0,
          canceled_runs = 0;
  int64_t queue_p50_ms = 0, queue_p95_ms = 0, run_p50_ms = 0, run_p95_ms = 0,
          total_exec_ms = 0;
  static const clibase::FieldTable<CheckStatOutput>& JSONFields();
};

struct StatsBucketOutput {
  std::string bucket_start;
  int32_t total_runs = 0, passed_runs = 0, failed_runs = 0, errored_runs = 0;
  int64_t queue_p50_ms = 0, run_p50_ms = 0;
  static const clibase::FieldTable<StatsBucketOutput>& JSONFields();
};

struct RecentRunOutput {
  std::string id, changeset_id, patchset_id, check_name, status;
  int64_t queue_ms = 0, duration_ms = 0;
  std::string created_at, started_at, finished_at;
  static const clibase::FieldTable<RecentRunOutput>& JSONFields();
};

struct StatsOutput {
  runnerops::DaemonOutput daemon;
  std::string window, since, until;
  std::optional<runnerops::StatsSummaryOutput> summary;
  std::vector<CheckStatOutput> checks;
  std::vector<StatsBucketOutput> buckets;
  std::vector<RecentRunOutput> recent_runs;
  static const clibase::FieldTable<StatsOutput>& JSONFields();
};

struct StopOutput {
  std::string hint, status;
  static const clibase::FieldTable<StopOutput>& JSONFields();
};

// "0s", "999ms", "1.5s", "59m59s", "25h0m".
std::string FormatCompactMS(int64_t ms);
// "12 runs (2 active) · q50 1.5s · r50 0s"; "-" without runs.
std::string FormatRunnerStatus24H(
    const std::optional<runnerops::StatsSummaryOutput>& s);
// The runner with the id, else the one whose shown or registered name is the
// reference (case-insensitively); "daemon_not_found" or "ambiguous_daemon".
Result<const vornwell::core::v1::AgentDaemon*> PickRunner(
    const google::protobuf::RepeatedPtrField<vornwell::core::v1::AgentDaemon>&
        runners,
    std::string_view reference);

}  // namespace vn::cmd::runnercmd

#endif  // VN_CLI_INTERNAL_CMD_RUNNER_MANAGE_H_
