#include "cli/internal/runnerops/records.h"

#include "cli/internal/runnerops/host_line.h"
#include "core/strings/strings.h"

namespace vn::runnerops {

const clibase::FieldTable<MetadataOutput>& MetadataOutput::JSONFields() {
  using F = clibase::FieldTable<MetadataOutput>;
  using O = MetadataOutput;
  static const F table{
      F::OmitEmpty("os", &O::os),
      F::OmitEmpty("arch", &O::arch),
      F::OmitEmpty("os_version", &O::os_version),
      F::OmitEmpty("cpu_cores", &O::cpu_cores),
      F::OmitEmpty("cpu_model", &O::cpu_model),
      F::OmitEmpty("memory_bytes", &O::memory_bytes),
      F::OmitEmpty("disk_free_bytes", &O::disk_free_bytes),
      F::OmitEmpty("container_runtimes", &O::container_runtimes),
      F::OmitEmpty("allow_host_exec", &O::allow_host_exec),
      F::OmitEmpty("check_concurrency", &O::check_concurrency),
      F::OmitEmpty("labels", &O::labels),
      F::OmitEmpty("hostname", &O::hostname),
      F::OmitEmpty("uptime_seconds", &O::uptime_seconds)};
  return table;
}

const clibase::FieldTable<StatsSummaryOutput>&
StatsSummaryOutput::JSONFields() {
  using F = clibase::FieldTable<StatsSummaryOutput>;
  using O = StatsSummaryOutput;
  static const F table{F::Always("total_runs", &O::total_runs),
                       F::Always("passed_runs", &O::passed_runs),
                       F::Always("failed_runs", &O::failed_runs),
                       F::Always("errored_runs", &O::errored_runs),
                       F::Always("canceled_runs", &O::canceled_runs),
                       F::Always("running_runs", &O::running_runs),
                       F::Always("queued_runs", &O::queued_runs),
                       F::Always("queue_p50_ms", &O::queue_p50_ms),
                       F::Always("queue_p95_ms", &O::queue_p95_ms),
                       F::Always("queue_mean_ms", &O::queue_mean_ms),
                       F::Always("run_p50_ms", &O::run_p50_ms),
                       F::Always("run_p95_ms", &O::run_p95_ms),
                       F::Always("run_mean_ms", &O::run_mean_ms),
                       F::Always("total_p50_ms", &O::total_p50_ms),
                       F::Always("total_p95_ms", &O::total_p95_ms),
                       F::Always("total_mean_ms", &O::total_mean_ms),
                       F::Always("total_exec_ms", &O::total_exec_ms)};
  return table;
}

const clibase::FieldTable<DaemonOutput>& DaemonOutput::JSONFields() {
  using F = clibase::FieldTable<DaemonOutput>;
  using O = DaemonOutput;
  static const F table{F::Always("id", &O::id),
                       F::Always("name", &O::name),
                       F::Always("runtime", &O::runtime),
                       F::OmitEmpty("version", &O::version),
                       F::Always("status", &O::status),
                       F::Always("last_seen_at", &O::last_seen_at),
                       F::OmitEmpty("display_name", &O::display_name),
                       F::OmitEmpty("account", &O::account),
                       F::Always("mine", &O::mine),
                       F::OmitEmpty("ci_slices", &O::ci_slices),
                       F::Always("manageable", &O::manageable),
                       F::OmitEmpty("exposed_to", &O::exposed_to),
                       F::OmitEmpty("labels", &O::labels),
                       F::OmitEmpty("groups", &O::groups),
                       F::OmitEmpty("metadata", &O::metadata),
                       F::OmitEmpty("stats_24h", &O::stats_24h)};
  return table;
}

std::string DaemonOutput::ShownName() const {
  if (!strings::Blank(display_name)) return display_name;
  if (!strings::Blank(name)) return name;
  return "";
}

namespace {

std::vector<std::string> SliceRefs(
    const google::protobuf::RepeatedPtrField<v1::SliceRef>& refs) {
  std::vector<std::string> out;
  for (const v1::SliceRef& r : refs)
    out.push_back(r.account() + ":" + r.slice());
  return out;
}

template <typename T>
std::vector<std::string> List(const T& repeated) {
  return std::vector<std::string>(repeated.begin(), repeated.end());
}

}  // namespace

std::optional<MetadataOutput> MetadataToOutput(const v1::RunnerMetadata* m) {
  if (m == nullptr) return std::nullopt;
  MetadataOutput o;
  o.os = m->os();
  o.arch = m->arch();
  o.os_version = m->os_version();
  o.cpu_cores = m->cpu_cores();
  o.cpu_model = m->cpu_model();
  o.memory_bytes = m->memory_bytes();
  o.disk_free_bytes = m->disk_free_bytes();
  o.container_runtimes = List(m->container_runtimes());
  o.allow_host_exec = m->allow_host_exec();
  o.check_concurrency = m->check_concurrency();
  o.labels = List(m->labels());
  o.hostname = m->hostname();
  o.uptime_seconds = m->uptime_seconds();
  return o;
}

std::optional<StatsSummaryOutput> StatsSummaryToOutput(
    const v1::RunnerStatsSummary* s) {
  if (s == nullptr) return std::nullopt;
  StatsSummaryOutput o;
  o.total_runs = s->total_runs();
  o.passed_runs = s->passed_runs();
  o.failed_runs = s->failed_runs();
  o.errored_runs = s->errored_runs();
  o.canceled_runs = s->canceled_runs();
  o.running_runs = s->running_runs();
  o.queued_runs = s->queued_runs();
  o.queue_p50_ms = s->queue_p50_ms();
  o.queue_p95_ms = s->queue_p95_ms();
  o.queue_mean_ms = s->queue_mean_ms();
  o.run_p50_ms = s->run_p50_ms();
  o.run_p95_ms = s->run_p95_ms();
  o.run_mean_ms = s->run_mean_ms();
  o.total_p50_ms = s->total_p50_ms();
  o.total_p95_ms = s->total_p95_ms();
  o.total_mean_ms = s->total_mean_ms();
  o.total_exec_ms = s->total_exec_ms();
  return o;
}

DaemonOutput DaemonToOutput(const v1::AgentDaemon* d) {
  DaemonOutput o;
  if (d == nullptr) {
    o.spec_summary = FormatRunnerSpec(nullptr);
    return o;
  }
  o.id = d->id();
  o.name = d->name();
  o.display_name = d->display_name();
  o.account = d->account();
  o.runtime = d->runtime();
  o.version = d->version();
  o.status = d->status();
  o.last_seen_at = d->last_seen_at();
  o.mine = d->mine();
  o.manageable = d->manageable();
  o.labels = List(d->labels());
  o.groups = List(d->groups());
  o.metadata = MetadataToOutput(d->has_metadata() ? &d->metadata() : nullptr);
  o.stats_24h =
      StatsSummaryToOutput(d->has_stats_24h() ? &d->stats_24h() : nullptr);
  o.spec_summary =
      FormatRunnerSpec(d->has_metadata() ? &d->metadata() : nullptr);
  o.exposed_to = SliceRefs(d->exposed_to());
  o.ci_slices = SliceRefs(d->ci_slices());
  return o;
}

}  // namespace vn::runnerops
