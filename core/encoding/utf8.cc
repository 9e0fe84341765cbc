/*
 * Decodes, checks, cuts and classifies UTF-8 text. DecodeRune holds the rules of what is valid,
 * and the loops over a text advance by the size it reports, which is at least one for non-empty
 * input, so they end on any bytes. An invalid byte and a genuine U+FFFD give the same rune; only
 * the size, 1 against 3, tells them apart, which is why ValidUTF8, ToValidUTF8 and TruncateUTF8
 * test both. No state is kept between calls.
 */
#include "core/encoding/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/encoding/unicode_tables.h"

namespace vn::encoding {

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  int need;
  char32_t r;
  // The lead byte narrows the range of the second, so bad values are refused without looking at
  // the finished number: E0 followed by 80 to 9F would give at most U+07FF, which fits in two
  // bytes, and ED A0 would begin at U+D800.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;  // overlong
    if (c0 == 0xED) hi = 0x9F;  // surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;  // overlong
    if (c0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return {kRuneError, 1};
  }
  // This check must precede the reads of p[1] and beyond. A cut sequence counts as one byte, so
  // the next decode starts at its second byte.
  if (n < static_cast<size_t>(need) + 1) return {kRuneError, 1};
  if (p[1] < lo || p[1] > hi) return {kRuneError, 1};
  // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
  r = (r << 6) | (p[1] & 0x3F);
  for (int i = 2; i <= need; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return {kRuneError, 1};
    r = (r << 6) | (p[i] & 0x3F);
  }
  return {r, need + 1};
}

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  size_t end = s.size();
  size_t start = end - 1;
  if (static_cast<unsigned char>(s[start]) < 0x80) {
    return {static_cast<unsigned char>(s[start]), 1};
  }
  size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  DecodedRune d = DecodeRune(s.substr(start));
  // The character found has to end exactly where s ends. In C3 A9 80 the search lands on C3, whose
  // character is two bytes long, not three, so the last byte is invalid by itself.
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

bool ValidRune(char32_t r) {
  return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF);
}

void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string EncodeRune(char32_t r) {
  std::string s;
  AppendRune(s, r);
  return s;
}

bool ValidUTF8(std::string_view s) {
  // Texts are mostly ASCII: a run of it is passed sixteen bytes at a time.
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  // Loads through memcpy because the position need not be aligned. The mask tests the top bit of
  // every byte alike, so byte order does not matter.
  auto ascii16 = [&](size_t at) {
    uint64_t a, b;
    std::memcpy(&a, s.data() + at, sizeof a);
    std::memcpy(&b, s.data() + at + 8, sizeof b);
    return ((a | b) & kHighBits) == 0;
  };
  size_t i = 0;
  while (i < s.size()) {
    while (i + 16 <= s.size() && ascii16(i)) i += 16;
    if (i == s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) i += DecodeRune(s.substr(i)).size;
  return count;
}

std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool in_invalid = false;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      // Only the first bad byte of a run writes the replacement: with "?", the bytes 61 FF FE 62
      // become "a?b".
      if (!in_invalid) out.append(replacement);
      in_invalid = true;
    } else {
      out.append(s.substr(i, d.size));
      in_invalid = false;
    }
    i += d.size;
  }
  return out;
}

std::string_view TruncateUTF8(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // From here on s is longer than max_bytes, so s[cut] exists. It is the first byte left out, and
  // the cut splits a character only if it is a continuation byte.
  size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the character that the
  // cut would split, then keep that character only when it fits whole.
  size_t start = cut;
  while (start > 0 && cut - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == cut) return s.substr(0, cut);
  DecodedRune d = DecodeRune(s.substr(start));
  if (d.rune == kRuneError && d.size == 1) {
    // Not a character boundary problem: the bytes were invalid to begin with.
    return s.substr(0, cut);
  }
  // For E2 82 AC cut at 2, start is 0 and 0 + 3 exceeds 2, so the whole character goes.
  return s.substr(0, start + d.size <= cut ? start + d.size : start);
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const internal::RuneRange* begin = internal::kPrintRanges;
  const internal::RuneRange* end = begin + internal::kPrintRangeCount;
  // Finds the first range that starts past r. As the ranges are sorted and disjoint, only the one
  // before it can hold r.
  const internal::RuneRange* it = std::upper_bound(
      begin, end, r,
      [](char32_t v, const internal::RuneRange& rr) { return v < rr.lo; });
  if (it == begin) return false;
  --it;
  return r >= it->lo && r <= it->hi;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (!IsSpace(d.rune) || (d.rune == kRuneError)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    DecodedRune d = DecodeLastRune(s);
    if (!IsSpace(d.rune) || (d.rune == kRuneError)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

}  // namespace vn::encoding
