// Go's literal rules: the values of string, rune and integer literals, and
// quoting a text as a Go string literal.
#ifndef VN_CORE_GOLANG_LITERAL_H_
#define VN_CORE_GOLANG_LITERAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vn::golang {

// The value of a double-quoted, back-quoted or single-quoted literal (a
// rune's value as UTF-8); nullopt when the text is not a valid literal.
std::optional<std::string> Unquote(std::string_view lit);

// A double-quoted literal whose value is s: quotes, backslashes and
// non-printable characters escaped, invalid bytes as \xNN.
std::string Quote(std::string_view s);

enum class IntError { kNone, kSyntax, kRange };

struct UintResult {
  uint64_t value = 0;
  IntError error = IntError::kNone;
};

// An unsigned integer with Go's base prefixes: 0x or 0X (hexadecimal), 0o or
// 0O (octal), 0b or 0B (binary), a leading 0 (octal), else decimal; "_" may
// separate digits, and a prefix counts as a digit. kRange for values above
// 2^64 - 1 (the value is then the maximum).
UintResult ParseUint(std::string_view s);

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_LITERAL_H_
