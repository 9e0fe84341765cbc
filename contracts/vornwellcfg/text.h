// Small text and path helpers shared by the readers of the .vornwell family.
#ifndef VN_CONTRACTS_VORNWELLCFG_TEXT_H_
#define VN_CONTRACTS_VORNWELLCFG_TEXT_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::vornwellcfg {

// Blanks (space, tab, line ends, vertical tab, form feed, NEL, no-break space)
// removed at both ends.
std::string TrimSpace(std::string_view s);
// ASCII letters lower-cased.
std::string Lower(std::string_view s);
std::string ReplaceAll(std::string_view s, std::string_view from,
                       std::string_view to);
std::vector<std::string> Split(std::string_view s, char sep);
bool ContainsAny(std::string_view s, std::string_view chars);

// Slash-path cleaning: runs of "/" folded, "." segments dropped, a ".." removed
// with the segment before it (never rising above a leading "/"), no trailing
// "/" but for
// "/" itself; an empty result is ".".
std::string CleanPath(std::string_view path);
// The folder of a slash path ("/a/b" -> "/a", "a" -> ".", "/a" -> "/").
std::string ParentPath(std::string_view path);
// Joins with "/" and cleans.
std::string JoinPath(std::string_view a, std::string_view b);

// The canonical account-rooted form of a path: backslashes read as "/", a
// leading
// "/" added, cleaned. Fails with "path is empty", "path must include at least
// an account segment: %q", "path escapes root: %q" or "invalid path segment %q
// in %q".
Result<std::string> CanonicalPrefix(std::string_view path);

// %q of a text: double quotes, with quotes, backslashes, control characters and
// invalid UTF-8 escaped as Go's strconv.Quote does.
std::string Quote(std::string_view s);

using Duration = std::chrono::nanoseconds;

// Duration text: an optional sign, then decimal numbers with optional
// fractions, each with a unit of ns, us (or the micro sign), ms, s, m or h; "0"
// alone is zero. Failures read: time: invalid duration "x", time: missing unit
// in duration "1", time: unknown unit "d" in duration "1d".
Result<Duration> ParseDuration(std::string_view s);
// Hours, minutes and seconds with zero units above the largest non-zero one
// left out and fractions of a second as decimals: 15m0s, 1h30m0s, 15m0.5s,
// 300ms, 0s.
std::string FormatDuration(Duration d);

}  // namespace vn::vornwellcfg

#endif  // VN_CONTRACTS_VORNWELLCFG_TEXT_H_
