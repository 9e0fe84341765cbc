// The value of a hexadecimal digit, which several readers of escapes need.
#ifndef VN_CONTRACTS_MERGE_COMMON_HEX_H_
#define VN_CONTRACTS_MERGE_COMMON_HEX_H_

namespace vn::merge {

// 0 to 15, or -1 for a byte that is no hexadecimal digit.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_HEX_H_
