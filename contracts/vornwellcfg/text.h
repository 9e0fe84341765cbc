// Small text and path helpers shared by the readers of the .vornwell family.
// Quoting and durations come from core/encoding, path cleaning and the
// account-rooted form from core/paths; they are included here because every
// reader uses them.
#ifndef VN_CONTRACTS_VORNWELLCFG_TEXT_H_
#define VN_CONTRACTS_VORNWELLCFG_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/encoding/duration.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"

namespace vn::vornwellcfg {

std::string ReplaceAll(std::string_view s, std::string_view from,
                       std::string_view to);
bool ContainsAny(std::string_view s, std::string_view chars);

// The folder of a slash path ("/a/b" -> "/a", "a" -> ".", "/a" -> "/").
std::string ParentPath(std::string_view path);
// Joins with "/" and cleans.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace vn::vornwellcfg

#endif  // VN_CONTRACTS_VORNWELLCFG_TEXT_H_
