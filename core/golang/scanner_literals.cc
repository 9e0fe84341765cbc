// Number, rune and string literals.
#include <fmt/format.h>

#include "core/encoding/utf8.h"
#include "core/golang/scanner.h"
#include "core/golang/scanner_chars.h"

namespace vn::golang {
namespace scanner_internal {

// %#U of a character: U+00A7 '§'.
std::string RuneDescription(int32_t ch) {
  // The code point is padded to at least four hex digits, so 0xA gives "U+000A"; a character that
  // IsPrint rejects gets the number alone, which keeps it from garbling an error message.
  std::string s = fmt::format("U+{:04X}", static_cast<uint32_t>(ch));
  if (encoding::IsPrint(static_cast<char32_t>(ch))) {
    s += " '";
    encoding::AppendRune(s, static_cast<char32_t>(ch));
    s += "'";
  }
  return s;
}

}  // namespace scanner_internal

namespace {

using scanner_internal::IsDecimal;
using scanner_internal::IsHex;
using scanner_internal::Lower;
using scanner_internal::RuneDescription;
using scanner_internal::StripCR;

std::string_view LiteralName(int32_t prefix) {
  switch (prefix) {
    case 'x':
      return "hexadecimal literal";
    case 'o':
    case '0':
      return "octal literal";
    case 'b':
      return "binary literal";
    default:
      return "decimal literal";
  }
}
// The offset of the first "_" in a number literal that does not stand
// between two digits (a base prefix counts as a digit), or -1.
int InvalidSeparator(std::string_view x) {
  int32_t x1 = ' ';
  // Only the class of the previous character matters, so one pass is enough. "1__2" gives 2, as
  // the second "_" follows a "_"; "1_.5" gives 1, as the point finds a "_" before it; "0x_1" gives
  // -1.
  char d = '.';  // '_', '0' for a digit, '.' for anything else
  size_t i = 0;
  if (x.size() >= 2 && x[0] == '0') {
    x1 = Lower(x[1]);
    if (x1 == 'x' || x1 == 'o' || x1 == 'b') {
      // The prefix is stepped over and counted as a digit, so "0x_1" is accepted. A plain leading
      // 0 needs no such step, being a digit itself.
      d = '0';
      i = 2;
    }
  }
  for (; i < x.size(); ++i) {
    char p = d;
    char c = x[i];
    if (c == '_') {
      if (p != '0') return static_cast<int>(i);
      d = '_';
    } else if (IsDecimal(c) || (x1 == 'x' && IsHex(c))) {
      d = '0';
    } else {
      if (p == '_') return static_cast<int>(i) - 1;
      d = '.';
    }
  }
  // A "_" at the very end has no later character to expose it, so it is caught here.
  return d == '_' ? static_cast<int>(x.size()) - 1 : -1;
}
int DigitVal(int32_t ch) {
  if ('0' <= ch && ch <= '9') return ch - '0';
  if ('a' <= Lower(ch) && Lower(ch) <= 'f') return Lower(ch) - 'a' + 10;
  // 16 is not below any base in use, so the single test d >= base in ScanEscape rejects both
  // non-digits and digits too large for the base.
  return 16;
}

}  // namespace

// Reads digits and "_" from ch_ on and returns a bit set: 1 if a digit was seen, 2 if a "_" was.
// Digits too large for the base are still consumed, so that "0b12" stays one token; invalid
// receives the offset of the first one and must be negative on entry. In base 10 it is never set,
// as no decimal digit reaches '0' + 10.
int Scanner::ScanDigits(int base, int& invalid) {
  int digsep = 0;
  if (base <= 10) {
    int32_t max = '0' + base;
    while (IsDecimal(ch_) || ch_ == '_') {
      int ds = 1;
      if (ch_ == '_') {
        ds = 2;
      } else if (ch_ >= max && invalid < 0) {
        invalid = offset_;
      }
      digsep |= ds;
      Next();
    }
  } else {
    while (IsHex(ch_) || ch_ == '_') {
      digsep |= ch_ == '_' ? 2 : 1;
      Next();
    }
  }
  return digsep;
}
// Reads one number starting at ch_, which is its first digit or its point. An error is reported
// and scanning goes on, so a malformed number still comes out as one token with its full text.
// digsep gathers the bits of ScanDigits over integer part, fraction and exponent.
Token Scanner::ScanNumber(std::string_view& lit) {
  int offs = offset_;
  Token tok = Token::kInt;
  int base = 10;
  int32_t prefix = 0;
  int digsep = 0;
  int invalid = -1;

  if (ch_ != '.') {
    tok = Token::kInt;
    if (ch_ == '0') {
      Next();
      switch (Lower(ch_)) {
        case 'x':
          Next();
          base = 16;
          prefix = 'x';
          break;
        case 'o':
          Next();
          base = 8;
          prefix = 'o';
          break;
        case 'b':
          Next();
          base = 2;
          prefix = 'b';
          break;
        default:
          // A leading 0 alone means octal only provisionally: "089" is an error, but "089.5",
          // "089e1" and "089i" are valid. The bad digit is therefore only remembered here and
          // judged once the token kind is known.
          base = 8;
          prefix = '0';
          digsep = 1;  // the leading 0
      }
    }
    digsep |= ScanDigits(base, invalid);
  }
  if (ch_ == '.') {
    tok = Token::kFloat;
    if (prefix == 'o' || prefix == 'b') {
      Error(offset_,
            fmt::format("invalid radix point in {}", LiteralName(prefix)));
    }
    Next();
    digsep |= ScanDigits(base, invalid);
  }
  // Tested before the exponent is read, so that its digits cannot make up for a missing mantissa,
  // as in "0x" or "0xp1".
  if ((digsep & 1) == 0) {
    Error(offset_, fmt::format("{} has no digits", LiteralName(prefix)));
  }
  int32_t e = Lower(ch_);
  if (e == 'e' || e == 'p') {
    // With prefix 'x' an 'e' never gets here, because ScanDigits has already taken it as a hex
    // digit.
    if (e == 'e' && prefix != 0 && prefix != '0') {
      Error(offset_, fmt::format("'{}' exponent requires decimal mantissa",
                                 static_cast<char>(ch_)));
    } else if (e == 'p' && prefix != 'x') {
      Error(offset_, fmt::format("'{}' exponent requires hexadecimal mantissa",
                                 static_cast<char>(ch_)));
    }
    Next();
    tok = Token::kFloat;
    if (ch_ == '+' || ch_ == '-') Next();
    int ignored = -1;
    int ds = ScanDigits(10, ignored);
    digsep |= ds;
    // Tests ds and not digsep, which already holds the mantissa's digit bit; "1e+" is caught this
    // way.
    if ((ds & 1) == 0) Error(offset_, "exponent has no digits");
  } else if (prefix == 'x' && tok == Token::kFloat) {
    Error(offset_, "hexadecimal mantissa requires a 'p' exponent");
  }
  if (ch_ == 'i') {
    tok = Token::kImag;
    Next();
  }
  lit = src_.substr(offs, offset_ - offs);
  // Any kind other than kInt lets a remembered digit pass, which is what makes "089.5" legal.
  if (tok == Token::kInt && invalid >= 0) {
    Error(invalid, fmt::format("invalid digit '{}' in {}", src_[invalid],
                               LiteralName(prefix)));
  }
  if (digsep & 2) {
    int i = InvalidSeparator(lit);
    if (i >= 0) Error(offs + i, "'_' must separate successive digits");
  }
  return tok;
}
// Called with ch_ on the character after the backslash. On failure the offending character stays
// unread, so the caller still sees a closing quote, a line feed or the end of the file and can
// stop there.
bool Scanner::ScanEscape(int32_t quote) {
  int offs = offset_;
  int n = 0;
  uint32_t base = 0;
  uint32_t max = 0;
  switch (ch_) {
    case 'a':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
    case '\\':
      Next();
      return true;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
      // The first octal digit is not skipped, since it is one of the three, whereas 'x', 'u' and
      // 'U' are only markers. "\377" gives 255 and passes; "\400" gives 256 and fails the range
      // test.
      n = 3;
      base = 8;
      max = 255;
      break;
    case 'x':
      Next();
      n = 2;
      base = 16;
      max = 255;
      break;
    case 'u':
      Next();
      n = 4;
      base = 16;
      max = encoding::kMaxRune;
      break;
    case 'U':
      Next();
      n = 8;
      base = 16;
      max = encoding::kMaxRune;
      break;
    default:
      if (ch_ == quote) {
        Next();
        return true;
      }
      Error(offs, ch_ < 0 ? "escape sequence not terminated"
                          : "unknown escape sequence");
      return false;
  }
  // Eight hex digits fill 32 bits exactly, so x cannot overflow before it is compared with max.
  uint32_t x = 0;
  for (; n > 0; --n) {
    uint32_t d = ch_ < 0 ? 16 : static_cast<uint32_t>(DigitVal(ch_));
    if (d >= base) {
      Error(offset_, ch_ < 0 ? std::string("escape sequence not terminated")
                             : "illegal character " + RuneDescription(ch_) +
                                   " in escape sequence");
      return false;
    }
    x = x * base + d;
    Next();
  }
  // 0xD800 to 0xDFFF are the UTF-16 surrogates, which are not characters of their own.
  if (x > max || (0xD800 <= x && x < 0xE000)) {
    Error(offs, "escape sequence is invalid Unicode code point");
    return false;
  }
  return true;
}
void Scanner::ScanRune() {
  // The opening quote is one byte and already read, so the literal starts just before offset_.
  int offs = offset_ - 1;
  bool valid = true;
  int n = 0;
  for (;;) {
    int32_t ch = ch_;
    if (ch == '\n' || ch < 0) {
      // Once an escape has been reported, the missing quote is not reported as well.
      if (valid) {
        Error(offs, "rune literal not terminated");
        valid = false;
      }
      break;
    }
    Next();
    if (ch == '\'') break;
    ++n;
    // An escape counts as one character: n went up for the backslash and ScanEscape consumes the
    // rest. After a bad escape the loop still runs to the closing quote, so the remainder is not
    // taken for new tokens.
    if (ch == '\\' && !ScanEscape('\'')) valid = false;
  }
  // Catches both the empty literal, n = 0, and one such as 'ab', n = 2.
  if (valid && n != 1) Error(offs, "illegal rune literal");
}
void Scanner::ScanString() {
  int offs = offset_ - 1;
  for (;;) {
    int32_t ch = ch_;
    // The line feed is left unread, so the scan resumes at the line's end.
    if (ch == '\n' || ch < 0) {
      Error(offs, "string literal not terminated");
      break;
    }
    Next();
    if (ch == '"') break;
    if (ch == '\\') ScanEscape('"');
  }
}
std::string_view Scanner::ScanRawString() {
  int offs = offset_ - 1;
  bool has_cr = false;
  for (;;) {
    int32_t ch = ch_;
    if (ch < 0) {
      Error(offs, "raw string literal not terminated");
      break;
    }
    Next();
    if (ch == '`') break;
    if (ch == '\r') has_cr = true;
  }
  std::string_view lit = src_.substr(offs, offset_ - offs);
  // The result then views the storage and is shorter than the source text, so its length must not
  // be used to compute the literal's end.
  if (has_cr) return Keep(StripCR(lit, false));
  return lit;
}

}  // namespace vn::golang
