// Wall-clock time, the local zone offset and context-aware sleeping.
#ifndef VN_PLATFORM_CLOCK_H_
#define VN_PLATFORM_CLOCK_H_

#include <chrono>
#include <string>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::platform {

using WallTime = std::chrono::system_clock::time_point;

// The present moment.
WallTime Now();
// The offset east of UTC, in seconds, of the local time zone at that moment.
int LocalOffset(WallTime t);
// The abbreviation of the local time zone at that moment ("CET", "UTC").
std::string LocalZoneAbbreviation(WallTime t);

// Waits for the duration; fails with the context's error when it ends first.
Status Sleep(const Context& ctx, std::chrono::nanoseconds d);

}  // namespace vn::platform

#endif  // VN_PLATFORM_CLOCK_H_
