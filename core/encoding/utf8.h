// UTF-8 helpers with the rules of Go's unicode/utf8: invalid bytes decode as
// U+FFFD one byte at a time, surrogates and overlong forms are invalid.
#ifndef VN_CORE_ENCODING_UTF8_H_
#define VN_CORE_ENCODING_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vn::encoding {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;  // kRuneError for an invalid or truncated sequence
  int size;  // bytes consumed: 1 for an invalid byte, 0 only for empty input
};

// Decodes the first character of s.
DecodedRune DecodeRune(std::string_view s);
// Decodes the last character of s.
DecodedRune DecodeLastRune(std::string_view s);
// Appends the UTF-8 form of r (U+FFFD for surrogates and values past U+10FFFF).
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);

bool ValidUTF8(std::string_view s);
// Whether r is a Unicode scalar value (not a surrogate, at most U+10FFFF).
bool ValidRune(char32_t r);
// Number of characters, counting each invalid byte as one.
size_t RuneCount(std::string_view s);
// s with each run of invalid bytes replaced by `replacement`.
std::string ToValidUTF8(std::string_view s,
                        std::string_view replacement = "\uFFFD");

// The longest prefix of s of at most max_bytes bytes that does not end inside a
// character, so that a valid text stays valid when it is cut.
std::string_view TruncateUTF8(std::string_view s, size_t max_bytes);

// Unicode white space as Go's unicode.IsSpace sees it.
bool IsSpace(char32_t r);
// Letters, marks, numbers, punctuation, symbols and the ASCII space (Go's
// IsPrint).
bool IsPrint(char32_t r);
// s without leading and trailing Unicode white space (Go's strings.TrimSpace).
std::string_view TrimSpace(std::string_view s);

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_UTF8_H_
