/*
 * Scans and decodes JSON strings and numbers held in plain text. The scanners find only where a
 * token ends: ScanJSONString gives the index past the closing quote, ScanJSONNumberRun a length.
 * What the token holds is then judged by DecodeJSONString, which refuses malformed escapes, and by
 * IsJSONNumber, which holds the run to the grammar. No state is kept between calls.
 */
#include "contracts/merge/common/json_text.h"

#include "contracts/merge/common/hex.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

std::optional<char32_t> Hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return std::nullopt;
  char32_t v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    int h = HexValue(s[k]);
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(h);
  }
  return v;
}

}  // namespace

// pos is the index of the opening quote, which is skipped unread. A raw control byte or a missing
// closing quote gives npos.
size_t ScanJSONString(std::string_view text, size_t pos) {
  for (size_t i = pos + 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) return std::string_view::npos;
    if (c == '\\') {
      // Stepping over the escaped byte keeps \" from ending the string.
      if (++i >= text.size()) return std::string_view::npos;
    } else if (c == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// q must still hold both its quotes, as they are cut off unchecked.
std::optional<std::string> DecodeJSONString(std::string_view q) {
  std::string out;
  std::string_view s = q.substr(1, q.size() - 2);
  out.reserve(s.size());  // escapes only shorten it
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      size_t escape = s.find('\\', i);
      if (escape == std::string_view::npos) escape = s.size();
      out.append(s, i, escape - i);
      // The loop's ++i then lands on the backslash, or on the end.
      i = escape - 1;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto r = Hex4(s, i + 1);
        if (!r) return std::nullopt;
        // i now stands on the last hex digit, so a second escape would begin at i + 1.
        i += 4;
        char32_t cp = *r;
        if (cp >= 0xD800 && cp < 0xDC00) {
          // A high surrogate takes the low one that must follow.
          auto lo = i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u'
                        ? Hex4(s, i + 3)
                        : std::nullopt;
          if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) {
            cp = encoding::kRuneError;
          } else {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            i += 6;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = encoding::kRuneError;
        }
        encoding::AppendRune(out, cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// The run may be no number: "1-2" gives 3.
size_t ScanJSONNumberRun(std::string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size() &&
         (Digit(text[i]) || text[i] == '+' || text[i] == '-' ||
          text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
    ++i;
  }
  return i - pos;
}

bool IsJSONNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  // A leading zero stands alone, so "01" stops at index 1 and fails the last check.
  if (s[i] == '0') {
    ++i;
  } else if (Digit(s[i])) {
    while (i < s.size() && Digit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !Digit(s[i])) return false;
    while (i < s.size() && Digit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !Digit(s[i])) return false;
    while (i < s.size() && Digit(s[i])) ++i;
  }
  return i == s.size();
}

}  // namespace vn::merge
