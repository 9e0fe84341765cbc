// ASCII case mapping of byte strings. Bytes outside A-Z/a-z, UTF-8 sequences
// included, are left as they are (std::tolower on a plain char is undefined
// for bytes above 0x7f, and locale-dependent for the rest).
#ifndef VN_CORE_ENCODING_ASCII_H_
#define VN_CORE_ENCODING_ASCII_H_

#include <string>
#include <string_view>

namespace vn::encoding {

constexpr char ToLowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ToUpperASCII(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLowerASCII(c);
  return out;
}
inline std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpperASCII(c);
  return out;
}

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_ASCII_H_
