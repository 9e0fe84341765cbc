#include "cli/internal/runnerops/host.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/strings/strings.h"
#include "platform/env.h"
#include "platform/hostinfo.h"

namespace vn::runnerops {

namespace {

// The uptime reference: taken when the program starts.
const std::chrono::steady_clock::time_point kStarted =
    std::chrono::steady_clock::now();

}  // namespace

const PlatformHostInfo& CachedPlatformHostInfo() {
  static const PlatformHostInfo info = [] {
    PlatformHostInfo i;
    i.os_version = platform::OSVersion();
    i.cpu_model = platform::CPUModel();
    i.memory_bytes = platform::TotalMemoryBytes();
    return i;
  }();
  return info;
}

std::vector<std::string> NormalizeUniqueStrings(
    const std::vector<std::string>& in, bool lower) {
  std::vector<std::string> out;
  for (const std::string& s : in) {
    std::string t = lower ? strings::TrimLower(s) : strings::Trim(s);
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end())
      continue;
    out.push_back(std::move(t));
  }
  return out;
}

Result<uint64_t> DoctorFreeBytes(const std::string& path) {
  return platform::FreeDiskBytes(path);
}

vornwell::core::v1::RunnerMetadata CollectRunnerMetadata(
    const std::vector<std::string>& labels,
    const std::vector<std::string>& container_runtimes, bool allow_host_exec,
    int slots) {
  const PlatformHostInfo& info = CachedPlatformHostInfo();
  vornwell::core::v1::RunnerMetadata m;
  m.set_os(std::string(kOSName));
  m.set_arch(std::string(kArchName));
  m.set_os_version(strings::Trim(info.os_version));
  m.set_cpu_cores(platform::AvailableCPUs());
  m.set_cpu_model(strings::Trim(info.cpu_model));
  m.set_memory_bytes(std::max<int64_t>(0, info.memory_bytes));
  std::string tmp = platform::Getenv("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  if (auto free = platform::FreeDiskBytes(tmp)) {
    m.set_disk_free_bytes(static_cast<int64_t>(
        std::min<uint64_t>(*free, static_cast<uint64_t>(INT64_MAX))));
  }
  for (std::string& r : NormalizeUniqueStrings(container_runtimes, true))
    m.add_container_runtimes(std::move(r));
  m.set_allow_host_exec(allow_host_exec);
  m.set_check_concurrency(std::max(0, slots));
  for (std::string& l : NormalizeUniqueStrings(labels, true))
    m.add_labels(std::move(l));
  if (auto host = platform::Hostname()) m.set_hostname(strings::Trim(*host));
  auto up = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - kStarted);
  m.set_uptime_seconds(std::max<int64_t>(0, up.count()));
  return m;
}

}  // namespace vn::runnerops
