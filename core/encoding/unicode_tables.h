// Character tables generated from the Unicode database by
// gen_unicode_tables.py.
#ifndef VN_CORE_ENCODING_UNICODE_TABLES_H_
#define VN_CORE_ENCODING_UNICODE_TABLES_H_

#include <cstdint>

namespace vn::encoding::internal {

struct RuneRange {
  uint32_t lo;
  uint32_t hi;
};

struct RunePair {
  uint32_t from;
  uint32_t to;
};

// Sorted, disjoint ranges of printable characters.
extern const RuneRange kPrintRanges[];
extern const int kPrintRangeCount;
// Sorted, disjoint ranges of letters (general category L).
extern const RuneRange kLetterRanges[];
extern const int kLetterRangeCount;
// Sorted, disjoint ranges of decimal digits (general category Nd).
extern const RuneRange kDigitRanges[];
extern const int kDigitRangeCount;
// Sorted, disjoint ranges of characters a terminal shows two columns wide
// (East Asian Wide and Fullwidth).
extern const RuneRange kWideRanges[];
extern const int kWideRangeCount;
// Sorted, disjoint ranges of characters that take no column of their own
// (marks, format characters, medial and final Hangul jamo).
extern const RuneRange kZeroWidthRanges[];
extern const int kZeroWidthRangeCount;
// Simple lower-case mapping, sorted by `from`; characters not listed map to
// themselves.
extern const RunePair kLowerPairs[];
extern const int kLowerPairCount;
// The smallest member of each character's simple case-folding class, sorted
// by `from`; characters not listed stand for themselves.
extern const RunePair kFoldPairs[];
extern const int kFoldPairCount;

}  // namespace vn::encoding::internal

#endif  // VN_CORE_ENCODING_UNICODE_TABLES_H_
