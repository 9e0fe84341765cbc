// Go's quoting: %q of a text is strconv.Quote, a double-quoted literal in which
// quotes, backslashes, control and non-printable characters are escaped and
// invalid UTF-8 bytes appear as \xNN.
#ifndef VN_CORE_ENCODING_QUOTE_H_
#define VN_CORE_ENCODING_QUOTE_H_

#include <span>
#include <string>
#include <string_view>

namespace vn::encoding {

// strconv.Quote: "a\tb" -> "\"a\\tb\"", printable non-ASCII characters kept.
std::string Quote(std::string_view s);
// strconv.QuoteToASCII: like Quote, non-ASCII characters as \u or \U escapes.
std::string QuoteToASCII(std::string_view s);
// strconv.QuoteRune: 'x' with the same escapes, for %q of a character.
std::string QuoteRune(char32_t r);
// Appends Quote(s) to out.
void AppendQuote(std::string& out, std::string_view s);

// A name as a line of text shows it: control characters (C0, DEL and the
// C1 range) escaped as \n, \t, \r, \xNN or \u00NN, everything else as it
// is, so that a file name from the server or the disk cannot move the
// cursor or change the terminal's colours. A text without any comes back
// unchanged.
std::string EscapeControls(std::string_view s);

// %U of a character: "U+" and at least four upper-case hexadecimal digits.
std::string FormatU(char32_t r);

// %v of a list of texts: the items between square brackets, separated by
// blanks.
std::string FormatList(std::span<const std::string> items);

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_QUOTE_H_
