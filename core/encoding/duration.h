// Durations in Go's syntax: "1h2m3.5s", "300ms", "1.5h", "-2m", units ns, us
// (or µs), ms, s, m and h, counted in 64-bit nanoseconds.
#ifndef VN_CORE_ENCODING_DURATION_H_
#define VN_CORE_ENCODING_DURATION_H_

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::encoding {

using Duration = std::chrono::nanoseconds;

// time.ParseDuration: an optional sign, then one or more decimal numbers, each
// with an optional fraction and a unit; a lone "0" is zero. Failures carry Go's
// texts: time: invalid duration "x", time: missing unit in duration "1", time:
// unknown unit "d" in duration "1d".
Result<Duration> ParseDuration(std::string_view s);

// time.Duration.String: "1h2m3.5s", "2m0s", "300ms", "1.5µs", "0s".
std::string FormatDuration(Duration d);

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_DURATION_H_
