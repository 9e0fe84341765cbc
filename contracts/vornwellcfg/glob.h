// Glob matching over "/"-separated paths, anchored at both ends: "*" matches a
// run of characters within one segment, "?" one character other than "/", a
// segment that is exactly "**" zero or more whole segments, "[...]" one
// character of a class
// ("!" or "^" first takes the complement), "{a,b}" any one alternative, and "\"
// takes the next character literally.
#ifndef VN_CONTRACTS_VORNWELLCFG_GLOB_H_
#define VN_CONTRACTS_VORNWELLCFG_GLOB_H_

#include <string_view>

#include "core/base/error.h"

namespace vn::vornwellcfg {

// Whether name matches pattern. A malformed pattern (an unclosed or empty
// class, an unclosed brace, a closing brace without an opening one, a trailing
// backslash) fails with "syntax error in pattern".
Result<bool> GlobMatch(std::string_view pattern, std::string_view name);

// Whether the pattern is well formed.
bool ValidGlob(std::string_view pattern);

}  // namespace vn::vornwellcfg

#endif  // VN_CONTRACTS_VORNWELLCFG_GLOB_H_
