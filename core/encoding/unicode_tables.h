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

// Sorted, disjoint ranges of printable characters.
extern const RuneRange kPrintRanges[];
extern const int kPrintRangeCount;

}  // namespace vn::encoding::internal

#endif  // VN_CORE_ENCODING_UNICODE_TABLES_H_
