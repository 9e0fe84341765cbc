// How a runner's host is described in one line: its system, architecture,
// cores and memory, container runtimes and check slots, as the account and
// runner commands print it.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_HOST_LINE_H_
#define VN_CLI_INTERNAL_RUNNEROPS_HOST_LINE_H_

#include <cstdint>
#include <string>

#include "proto/core/v1/runner.pb.h"

namespace vn::runnerops {

// "Debian GNU/Linux 12 · amd64 · 16c/32 GiB · docker,podman · 4 slots"; the
// parts a record lacks are left out; none gives empty text.
std::string FormatRunnerSpec(const vornwell::core::v1::RunnerMetadata* m);
// "1023 B", "1.5 KiB", "10 GiB" (powers of two); empty for 0 or less.
std::string FormatByteSize(int64_t n);

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_HOST_LINE_H_
