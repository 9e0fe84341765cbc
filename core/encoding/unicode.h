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

// The columns a terminal gives one character: 0 for marks and format
// characters, 2 for East Asian Wide and Fullwidth ones, else 1.
int RuneWidth(char32_t r);
// The columns a terminal gives the text, each invalid byte one: what lines
// up columns of names in any script.
size_t DisplayWidth(std::string_view s);
// s followed by blanks up to width columns (nothing added when it is wider).
std::string PadToWidth(std::string_view s, size_t width);

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_UNICODE_H_
