// How a runner describes the machine it runs on: system and version,
// architecture, processor, memory, free disk, container runtimes, host
// execution, check slots, labels, host name and uptime. The record travels in
// the runner's registration, in every standby poll and in HTTP job claims.
// The slow platform queries run once per process.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_HOST_H_
#define VN_CLI_INTERNAL_RUNNEROPS_HOST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "proto/core/v1/runner.pb.h"

namespace vn::runnerops {

// The system and architecture words the program was built for.
inline constexpr std::string_view kOSName = "linux";
inline constexpr std::string_view kArchName = "amd64";

struct PlatformHostInfo {
  std::string os_version;
  std::string cpu_model;
  int64_t memory_bytes = 0;
};

// Computed on the first call (the others wait for it), the same afterwards.
const PlatformHostInfo& CachedPlatformHostInfo();

// Trims each entry, lower-cases it when asked, drops empty and repeated ones
// and keeps the first occurrence's order.
std::vector<std::string> NormalizeUniqueStrings(
    const std::vector<std::string>& in, bool lower);

// The free bytes of the volume holding path. A platform that cannot measure
// answers kErrDiskSpaceUnknown; here a failure is the system's own error.
Result<uint64_t> DoctorFreeBytes(const std::string& path);
inline constexpr ErrorKind kErrDiskSpaceUnknown{"disk space is unknown"};

// The host description with the caller's runtimes, host-execution flag, slot
// count (0 when negative) and labels. Only cheap reads (host name, processor
// count, clock) happen per call.
vornwell::core::v1::RunnerMetadata CollectRunnerMetadata(
    const std::vector<std::string>& labels,
    const std::vector<std::string>& container_runtimes, bool allow_host_exec,
    int slots);

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_HOST_H_
