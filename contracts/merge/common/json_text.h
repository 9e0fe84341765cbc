// The lexical pieces of JSON that the JSON and JSON-with-comments readers
// share: string literals and numbers.
#ifndef VN_CONTRACTS_MERGE_COMMON_JSON_TEXT_H_
#define VN_CONTRACTS_MERGE_COMMON_JSON_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vn::merge {

// The offset just past the string literal that opens at text[pos] (a double
// quote), or npos when it does not close on the text, holds a byte below
// 0x20, or ends in a lone backslash.
size_t ScanJSONString(std::string_view text, size_t pos);
// The decoded value of a string literal (quotes included), or nullopt for an
// invalid escape or a lone surrogate escape.
std::optional<std::string> DecodeJSONString(std::string_view quoted);
// The length of the longest run at text[pos] of the characters a number is
// made of (digits, "+", "-", ".", "e", "E").
size_t ScanJSONNumberRun(std::string_view text, size_t pos);
// Whether s is a number by JSON's grammar.
bool IsJSONNumber(std::string_view s);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_JSON_TEXT_H_
