/*
 * Classifies, measures and maps characters. ASCII is mostly answered by direct comparison, the
 * rest by binary search in the generated tables: InRanges for classes and widths, MapRune for
 * lower-casing and folding. The functions on whole texts decode one character at a time and move
 * past the bytes it took.
 */
#include "core/encoding/unicode.h"

#include <algorithm>

#include "core/encoding/unicode_tables.h"
#include "core/encoding/utf8.h"

namespace vn::encoding {
namespace {

bool InRanges(char32_t r, const internal::RuneRange* begin, int count) {
  const internal::RuneRange* end = begin + count;
  // upper_bound finds the first range that starts after r, so the one before it is the only range
  // that can hold r. The table must be sorted by lo with no overlaps.
  const internal::RuneRange* it = std::upper_bound(
      begin, end, r,
      [](char32_t v, const internal::RuneRange& rr) { return v < rr.lo; });
  if (it == begin) return false;
  --it;
  return r >= it->lo && r <= it->hi;
}

char32_t MapRune(char32_t r, const internal::RunePair* begin, int count) {
  const internal::RunePair* end = begin + count;
  const internal::RunePair* it = std::lower_bound(
      begin, end, r,
      [](const internal::RunePair& p, char32_t v) { return p.from < v; });
  // A character without an entry maps to itself. The search needs the table sorted by from.
  return it != end && it->from == r ? static_cast<char32_t>(it->to) : r;
}

}  // namespace

bool IsLetter(char32_t r) {
  // Setting bit 0x20 turns upper case into lower and brings no other ASCII character into the
  // range: @ becomes 0x60 and [ becomes 0x7B, one off either end.
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  return InRanges(r, internal::kLetterRanges, internal::kLetterRangeCount);
}

bool IsDecimalDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return InRanges(r, internal::kDigitRanges, internal::kDigitRangeCount);
}

int RuneWidth(char32_t r) {
  if (r < 0x300) return 1;
  // Zero width is looked up first and wins for a character in both tables.
  if (InRanges(r, internal::kZeroWidthRanges, internal::kZeroWidthRangeCount))
    return 0;
  if (InRanges(r, internal::kWideRanges, internal::kWideRangeCount)) return 2;
  return 1;
}

size_t DisplayWidth(std::string_view s) {
  size_t width = 0;
  while (!s.empty()) {
    if (static_cast<unsigned char>(s[0]) < 0x80) {
      ++width;
      s.remove_prefix(1);
      continue;
    }
    const DecodedRune d = DecodeRune(s);
    width += static_cast<size_t>(RuneWidth(d.rune));
    s.remove_prefix(static_cast<size_t>(d.size));
  }
  return width;
}

std::string PadToWidth(std::string_view s, size_t width) {
  std::string out(s);
  // Columns, not bytes, are counted: é has two bytes and one column, so a width of 3 adds two
  // blanks.
  const size_t have = DisplayWidth(s);
  if (have < width) out.append(width - have, ' ');
  return out;
}

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r;
  return MapRune(r, internal::kLowerPairs, internal::kLowerPairCount);
}

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32)
                                         : static_cast<char>(c));
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) {
      out.push_back(s.front());
    } else {
      AppendRune(out, ToLowerRune(d.rune));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

char32_t FoldRune(char32_t r) {
  if (r < 0x80) {
    // 'K' and 'k' share a class with the Kelvin sign, 's' and 'S' with the
    // long s; the representative of each ASCII letter class is its upper case.
    return r >= 'a' && r <= 'z' ? r - ('a' - 'A') : r;
  }
  return MapRune(r, internal::kFoldPairs, internal::kFoldPairCount);
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    DecodedRune x = DecodeRune(a);
    DecodedRune y = DecodeRune(b);
    bool xi = x.rune == kRuneError && x.size == 1;
    bool yi = y.rune == kRuneError && y.size == 1;
    if (xi || yi) {
      if (!(xi && yi && a.front() == b.front())) return false;
    } else if (x.rune != y.rune && FoldRune(x.rune) != FoldRune(y.rune)) {
      return false;
    }
    // Each side moves by its own size, since characters equal under folding can differ in length:
    // k takes one byte, the Kelvin sign three.
    a.remove_prefix(x.size);
    b.remove_prefix(y.size);
  }
  return a.empty() && b.empty();
}

}  // namespace vn::encoding
