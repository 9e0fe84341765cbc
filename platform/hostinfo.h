// What a machine is: its operating system's readable version, its processor,
// its memory, the free space of a volume, and the ids of the process's user.
#ifndef VN_PLATFORM_HOSTINFO_H_
#define VN_PLATFORM_HOSTINFO_H_

#include <cstdint>
#include <string>

#include "core/base/error.h"

namespace vn::platform {

// PRETTY_NAME of /etc/os-release (else /usr/lib/os-release), else the
// kernel's name and release ("Linux 6.1.0"); empty when neither can be read.
std::string OSVersion();
// The "model name" of the first processor in /proc/cpuinfo; empty when absent.
std::string CPUModel();
// Total physical memory in bytes; 0 when unknown.
int64_t TotalMemoryBytes();
// Bytes available to unprivileged users on the volume holding path.
Result<uint64_t> FreeDiskBytes(const std::string& path);
// The real user and group ids of the process.
int RealUserID();
int RealGroupID();

}  // namespace vn::platform

#endif  // VN_PLATFORM_HOSTINFO_H_
