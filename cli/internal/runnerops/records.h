// The records in which runner commands print runners: one runner with its host
// description and 24-hour statistics, as the management commands, the job
// poller's claim and the account commands write them.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_RECORDS_H_
#define VN_CLI_INTERNAL_RUNNEROPS_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/clibase/fields.h"
#include "proto/core/v1/runner.pb.h"

namespace vn::runnerops {

namespace v1 = ::vornwell::core::v1;

// The host description; every field is left out when empty.
struct MetadataOutput {
  std::string os, arch, os_version;
  int32_t cpu_cores = 0;
  std::string cpu_model;
  int64_t memory_bytes = 0;
  int64_t disk_free_bytes = 0;
  std::vector<std::string> container_runtimes;
  bool allow_host_exec = false;
  int32_t check_concurrency = 0;
  std::vector<std::string> labels;
  std::string hostname;
  int64_t uptime_seconds = 0;

  static const clibase::FieldTable<MetadataOutput>& JSONFields();
};

// Run statistics over a window; every field is always written.
struct StatsSummaryOutput {
  int32_t total_runs = 0, passed_runs = 0, failed_runs = 0, errored_runs = 0,
          canceled_runs = 0, running_runs = 0, queued_runs = 0;
  int64_t queue_p50_ms = 0, queue_p95_ms = 0, queue_mean_ms = 0, run_p50_ms = 0,
          run_p95_ms = 0, run_mean_ms = 0, total_p50_ms = 0, total_p95_ms = 0,
          total_mean_ms = 0, total_exec_ms = 0;

  static const clibase::FieldTable<StatsSummaryOutput>& JSONFields();
};

struct DaemonOutput {
  std::string id, name, runtime, version, status, last_seen_at, display_name,
      account;
  bool mine = false;
  std::vector<std::string> ci_slices;  // "account:slice"
  bool manageable = false;
  std::vector<std::string> exposed_to;  // "account:slice"
  std::vector<std::string> labels;
  std::vector<std::string> groups;
  std::optional<MetadataOutput> metadata;
  std::optional<StatsSummaryOutput> stats_24h;
  // The one-line host description; never written.
  std::string spec_summary;

  // The display name when it holds more than blanks, else the registered name
  // when it does, else empty; as stored.
  std::string ShownName() const;

  static const clibase::FieldTable<DaemonOutput>& JSONFields();
};

// Conversions from the wire; each gives fresh lists. An absent input gives an
// empty record (DaemonToOutput) or nothing.
DaemonOutput DaemonToOutput(const v1::AgentDaemon* d);
std::optional<MetadataOutput> MetadataToOutput(const v1::RunnerMetadata* m);
std::optional<StatsSummaryOutput> StatsSummaryToOutput(
    const v1::RunnerStatsSummary* s);

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_RECORDS_H_
