/*
 * Asks sysinfo for the RAM total and multiplies it by mem_unit to get bytes.
 */
#include "platform/sysmem.h"

#include <sys/sysinfo.h>

namespace vn::platform {

int64_t TotalPhysicalMemory() {
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return 0;
  return static_cast<int64_t>(si.totalram) * static_cast<int64_t>(si.mem_unit);
}

}  // namespace vn::platform
