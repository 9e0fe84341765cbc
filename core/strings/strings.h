// Narrow string helpers shared by every package: trimming, ASCII case,
// joining, splitting and prefixes. Each does one thing on bytes; none of them
// allocates unless its result is a new string.
#ifndef VN_CORE_STRINGS_STRINGS_H_
#define VN_CORE_STRINGS_STRINGS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"

namespace vn::strings {

// s without leading and trailing Unicode white space (Go's strings.TrimSpace).
using encoding::TrimSpace;
// TrimSpace as a new string.
std::string Trim(std::string_view s);
// True when s is empty or holds only Unicode white space.
inline bool Blank(std::string_view s) { return TrimSpace(s).empty(); }
// s without leading and trailing ASCII white space (" \t\n\r\v\f").
std::string_view TrimASCIISpace(std::string_view s);

// ASCII lower case; other bytes stay as they are.
inline std::string ToLower(std::string_view s) {
  return encoding::ToLowerASCII(s);
}
// TrimSpace, then ToLower: the form in which words given by people are
// compared.
std::string TrimLower(std::string_view s);

// The parts with sep between each two.
std::string Join(std::span<const std::string> parts, std::string_view sep);
// The pieces between each sep (Go's strings.Split): "" gives one empty piece,
// and a sep at either end an empty piece there.
std::vector<std::string> Split(std::string_view s, char sep);

// s without prefix (suffix) when it starts (ends) with it, else s.
std::string_view StripPrefix(std::string_view s, std::string_view prefix);
std::string_view StripSuffix(std::string_view s, std::string_view suffix);
// Removes prefix from *s when it starts with it; gives whether it did.
bool ConsumePrefix(std::string_view* s, std::string_view prefix);

}  // namespace vn::strings

#endif  // VN_CORE_STRINGS_STRINGS_H_
