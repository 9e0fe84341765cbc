#include "platform/clock.h"

#include <ctime>

#include "platform/signals.h"

namespace vn::platform {

WallTime Now() { return std::chrono::system_clock::now(); }

int LocalOffset(WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  ::tzset();  // follow changes of TZ
  struct tm local;
  if (::localtime_r(&secs, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

std::string LocalZoneAbbreviation(WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  ::tzset();
  struct tm local;
  if (::localtime_r(&secs, &local) == nullptr || local.tm_zone == nullptr)
    return "UTC";
  return local.tm_zone;
}

Status Sleep(const Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return ctx.Err();
  // A wait on the context: a Ctrl-C must be able to end it.
  StartSignalThread();
  if (ctx.WaitFor(std::chrono::duration_cast<Clock::duration>(d)))
    return ctx.Err();
  return Ok();
}

}  // namespace vn::platform
