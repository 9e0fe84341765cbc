/*
 * Turns texts and characters into quoted or displayable form. QuoteWith walks a text, copies plain
 * ASCII, writes undecodable bytes as \xNN and sends other characters to AppendEscapedRune, which
 * QuoteRune shares; the quote character and an ASCII-only switch set the variants apart.
 * EscapeControls is a separate path that adds no quotes and changes control characters alone.
 */
#include "core/encoding/quote.h"

#include "core/encoding/utf8.h"

namespace vn::encoding {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

void AppendEscapedRune(std::string& out, char32_t r, char quote,
                       bool ascii_only) {
  // Both characters are printable, so they must be caught before the IsPrint test. Only the active
  // quote is escaped: a double quote stays bare in QuoteRune.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out.push_back(kLowerHex[(r >> 4) & 0xF]);
    out.push_back(kLowerHex[r & 0xF]);
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out.push_back(kLowerHex[(r >> s) & 0xF]);
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out.push_back(kLowerHex[(r >> s) & 0xF]);
  }
}

std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 && c >= 0x20 && c != 0x7F &&
        c != static_cast<unsigned char>(quote) && c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    // Size 1 marks a byte that could not be decoded. The same rune with a larger size stood in the
    // text itself and is treated as a character.
    if (d.rune == kRuneError && d.size == 1) {
      out += "\\x";
      out.push_back(kLowerHex[c >> 4]);
      out.push_back(kLowerHex[c & 0xF]);
    } else {
      AppendEscapedRune(out, d.rune, quote, ascii_only);
    }
    i += d.size;
  }
  out.push_back(quote);
  return out;
}

// In UTF-8 the characters U+0080 to U+009F are the byte C2 followed by 80 to 9F. Looking for the
// pair keeps a byte such as 9F inside another character from being taken for a control.
bool IsC1At(std::string_view s, size_t i) {
  return i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xC2 &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

bool IsC0(unsigned char ch) { return ch < 0x20 || ch == 0x7F; }

}  // namespace

std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }
std::string QuoteToASCII(std::string_view s) { return QuoteWith(s, '"', true); }
void AppendQuote(std::string& out, std::string_view s) { out += Quote(s); }

std::string QuoteRune(char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', false);
  out.push_back('\'');
  return out;
}

std::string FormatU(char32_t r) {
  constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string digits;
  uint32_t v = r;
  // The body runs once even for 0, and the padding below then makes U+0000.
  do {
    digits.insert(digits.begin(), kUpperHex[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return "U+" + digits;
}

std::string FormatList(std::span<const std::string> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

std::string EscapeControls(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !IsC0(static_cast<unsigned char>(s[i])) &&
         !IsC1At(s, i))
    ++i;
  if (i == s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  for (; i < s.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    if (IsC1At(s, i)) {
      const unsigned char c = static_cast<unsigned char>(s[++i]);
      out += "\\u00";
      out.push_back(kLowerHex[c >> 4]);
      out.push_back(kLowerHex[c & 0xF]);
    } else if (!IsC0(ch)) {
      out.push_back(static_cast<char>(ch));
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      out.push_back(kLowerHex[ch >> 4]);
      out.push_back(kLowerHex[ch & 0xF]);
    }
  }
  return out;
}

}  // namespace vn::encoding
