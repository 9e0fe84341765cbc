// Character classes of the scanner, shared by its two files.
#ifndef VN_CORE_GOLANG_SCANNER_CHARS_H_
#define VN_CORE_GOLANG_SCANNER_CHARS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vn::golang::scanner_internal {

inline bool IsDecimal(int32_t ch) { return '0' <= ch && ch <= '9'; }

inline bool IsHex(int32_t ch) {
  return IsDecimal(ch) || ('a' <= (ch | 0x20) && (ch | 0x20) <= 'f');
}

inline int32_t Lower(int32_t ch) { return ch | 0x20; }

// %#U of a character: U+00A7 '§'.
std::string RuneDescription(int32_t ch);

// The text without carriage returns; in a general comment a carriage return
// right before the closing "*/" stays.
std::string StripCR(std::string_view b, bool comment);

}  // namespace vn::golang::scanner_internal

#endif  // VN_CORE_GOLANG_SCANNER_CHARS_H_
