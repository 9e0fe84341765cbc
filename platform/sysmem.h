// The machine's physical memory as the kernel reports it.
#ifndef VN_PLATFORM_SYSMEM_H_
#define VN_PLATFORM_SYSMEM_H_

#include <cstdint>

namespace vn::platform {

// Total physical memory in bytes; 0 when it cannot be read.
int64_t TotalPhysicalMemory();

}  // namespace vn::platform

#endif  // VN_PLATFORM_SYSMEM_H_
