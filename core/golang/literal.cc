/*
 * Go literals are turned into values and back here. Unquote checks the outer quotes and chooses
 * the rules by quote character; for the two forms with escapes it calls a helper that takes one
 * character off the front of the remaining text at a time. ParseUint finds the base from the
 * prefix and then reads the digits in one pass. Malformed text is reported through the return
 * value, as an empty optional or an error code.
 */
#include "core/golang/literal.h"

#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::golang {
namespace {

// Setting bit 0x20 folds upper case onto lower case, so 'A' and 'a' both give 10. Returns -1 for
// anything else; ParseUint also uses it for smaller bases and checks the range itself.
int HexVal(char c) {
  if ('0' <= c && c <= '9') return c - '0';
  if ('a' <= (c | 0x20) && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// Decodes one character or escape at the front of s inside a literal quoted
// by `quote`; appends its bytes and advances s. False on a bad escape.
bool UnquoteOne(std::string_view& s, char quote, std::string& out) {
  // The caller must not pass an empty s.
  unsigned char c = static_cast<unsigned char>(s.front());
  // The closing quote was already cut off, so an unescaped one here means the literal ended early,
  // as in "a"b".
  if (c == static_cast<unsigned char>(quote) &&
      (quote == '\'' || quote == '"')) {
    return false;
  }
  if (c >= 0x80) {
    encoding::DecodedRune d = encoding::DecodeRune(s);
    // The size tells a bad byte from a properly encoded U+FFFD, which has the same rune value but
    // takes three bytes.
    if (d.rune == encoding::kRuneError && d.size == 1) {
      out.push_back(s.front());  // an invalid byte stays as it is
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
    return true;
  }
  if (c != '\\') {
    out.push_back(static_cast<char>(c));
    s.remove_prefix(1);
    return true;
  }
  // A backslash at the very end has nothing to escape.
  if (s.size() < 2) return false;
  char e = s[1];
  // From here on s starts after the escape letter. If a case below fails, s stays advanced, which
  // is harmless because the callers give up on false.
  s.remove_prefix(2);
  switch (e) {
    case 'a':
      out.push_back('\a');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'v':
      out.push_back('\v');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '\'':
    case '"':
      // Only the literal's own quote may be escaped: \" is wrong in single quotes and \' in double
      // quotes.
      if (e != quote) return false;
      out.push_back(e);
      return true;
    case 'x':
    case 'u':
    case 'U': {
      // The digit count is fixed, so "\x414" is the byte 0x41 followed by the character 4. Eight
      // digits just fill the 32 bits of v.
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      uint32_t v = 0;
      for (size_t i = 0; i < n; ++i) {
        int d = HexVal(s[i]);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
      }
      s.remove_prefix(n);
      if (e == 'x') {
        // A byte, not a character.
        out.push_back(static_cast<char>(v));
        return true;
      }
      // Refuses surrogates and values above U+10FFFF, which have no UTF-8 encoding.
      if (!encoding::ValidRune(v)) return false;
      encoding::AppendRune(out, v);
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      // The first digit was consumed as the escape letter, and exactly two more must follow: \101
      // goes 1, 8, 65, the letter A.
      uint32_t v = static_cast<uint32_t>(e - '0');
      if (s.size() < 2) return false;
      for (int i = 0; i < 2; ++i) {
        if (s[i] < '0' || s[i] > '7') return false;
        v = v * 8 + static_cast<uint32_t>(s[i] - '0');
      }
      // Three octal digits reach 511, but the escape stands for one byte.
      if (v > 255) return false;
      s.remove_prefix(2);
      out.push_back(static_cast<char>(v));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> Unquote(std::string_view lit) {
  // Keeps a lone quote from serving as both the opening and the closing one.
  if (lit.size() < 2) return std::nullopt;
  char quote = lit.front();
  if (quote != lit.back()) return std::nullopt;
  std::string_view body = lit.substr(1, lit.size() - 2);
  switch (quote) {
    case '`': {
      if (body.find('`') != std::string_view::npos) return std::nullopt;
      std::string out;
      out.reserve(body.size());
      for (char c : body) {
        if (c != '\r') out.push_back(c);  // raw strings drop carriage returns
      }
      return out;
    }
    case '"': {
      std::string out;
      out.reserve(body.size());
      while (!body.empty()) {
        // Refuses a real line break inside the literal; the escape \n starts with a backslash and
        // passes.
        if (body.front() == '\n') return std::nullopt;
        if (!UnquoteOne(body, '"', out)) return std::nullopt;
      }
      return out;
    }
    case '\'': {
      if (body.empty() || body.front() == '\n') return std::nullopt;
      std::string out;
      // Must be determined before UnquoteOne, which removes the escape from body.
      bool escape_byte =
          body.starts_with("\\x") || (body.size() > 1 && body[0] == '\\' &&
                                      body[1] >= '0' && body[1] <= '7');
      // Anything left in body after one character means the literal holds several, as 'ab' does.
      if (!UnquoteOne(body, '\'', out) || !body.empty()) return std::nullopt;
      if (escape_byte) {
        // '\xff' and '\377' are the character U+00FF, not a byte.
        std::string r;
        encoding::AppendRune(r, static_cast<unsigned char>(out[0]));
        return r;
      }
      encoding::DecodedRune d = encoding::DecodeRune(out);
      // An invalid byte is accepted in a string but is not a character, so it is refused in single
      // quotes.
      if (d.rune == encoding::kRuneError && d.size == 1) return std::nullopt;
      return out;
    }
    default:
      return std::nullopt;
  }
}

std::string Quote(std::string_view s) { return encoding::Quote(s); }

// Reads an unsigned literal without a sign. A number too large for 64 bits gives the largest value
// with a range error, and malformed text gives a syntax error.
UintResult ParseUint(std::string_view s) {
  UintResult r;
  if (s.empty()) {
    r.error = IntError::kSyntax;
    return r;
  }
  std::string_view digits = s;
  int base = 10;
  bool prefixed = false;
  if (s[0] == '0') {
    // Needs a digit after the prefix: a bare "0x" falls through to the octal case, where the x is
    // refused as a digit.
    if (s.size() >= 3 && (s[1] | 0x20) == 'x') {
      base = 16;
      digits.remove_prefix(2);
      prefixed = true;
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'o') {
      base = 8;
      digits.remove_prefix(2);
      prefixed = true;
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'b') {
      base = 2;
      digits.remove_prefix(2);
      prefixed = true;
    } else {
      base = 8;
      digits.remove_prefix(1);
      prefixed = true;  // the leading 0 counts as a digit
    }
  }
  // "_" must stand between digits; the prefix (or the leading 0) counts
  // as one.
  bool last_digit = prefixed;
  // True only for a number with a leading 0, where digits is one shorter than s. That makes "0"
  // valid with no digits left to read, while "0o17" is two shorter and still has to show a digit.
  bool any =
      prefixed && base == 8 && s.size() >= 1 && digits.size() + 1 == s.size();
  bool overflow = false;
  uint64_t v = 0;
  for (char c : digits) {
    if (c == '_') {
      // Refuses the second underscore in "1__0" and the first in "_1", as last_digit starts out
      // false for a decimal number.
      if (!last_digit) {
        r.error = IntError::kSyntax;
        return r;
      }
      last_digit = false;
      continue;
    }
    int d = HexVal(c);
    if (d < 0 || d >= base) {
      r.error = IntError::kSyntax;
      return r;
    }
    last_digit = true;
    any = true;
    // After an overflow the loop still checks the remaining characters, so a bad one further on
    // gives a syntax error and not a range error.
    if (!overflow) {
      // Tests before multiplying, as the product could wrap around. For 18446744073709551616 the
      // last step has v = 1844674407370955161 and d = 6, and the limit is 1844674407370955160, so
      // it overflows; with d = 5 the limit is one higher and the number fits.
      if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / base) {
        overflow = true;
      } else {
        v = v * base + static_cast<uint64_t>(d);
      }
    }
  }
  // A trailing underscore leaves last_digit false, so "1_" is refused here.
  if (!any || !last_digit) {
    r.error = IntError::kSyntax;
    return r;
  }
  if (overflow) {
    r.value = UINT64_MAX;
    r.error = IntError::kRange;
    return r;
  }
  r.value = v;
  return r;
}

}  // namespace vn::golang
