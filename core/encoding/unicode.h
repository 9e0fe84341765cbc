// Character classes and case mapping beyond ASCII, from the generated Unicode
// tables: the letters and digits of identifiers, lower-casing of whole texts,
// and equality under simple case folding.
#ifndef VN_CORE_ENCODING_UNICODE_H_
#define VN_CORE_ENCODING_UNICODE_H_

#include <string>
#include <string_view>

namespace vn::encoding {

// General category L.
bool IsLetter(char32_t r);
// General category Nd.
bool IsDecimalDigit(char32_t r);
// The simple lower-case mapping of one character.
char32_t ToLowerRune(char32_t r);
// Every character of s lower-cased; invalid bytes are kept as they are.
std::string ToLowerUnicode(std::string_view s);
// The representative of r's simple case-folding class: two characters are
// equal ignoring case exactly when their representatives are equal.
char32_t FoldRune(char32_t r);
// Whether a and b are equal under simple case folding, character by
// character (invalid bytes compare as themselves).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_UNICODE_H_
