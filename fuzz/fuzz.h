// The entry every fuzz target defines: one run over the raw bytes AFL++ (or a
// file named on the command line) hands in. A target must neither crash nor
// hang nor leak on any input; failures are values and are dropped.
#ifndef VN_FUZZ_FUZZ_H_
#define VN_FUZZ_FUZZ_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vn::fuzz {

inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at NUL bytes into at most n parts (the last keeps the rest),
// for targets that take several texts; missing parts are empty.
inline std::vector<std::string_view> Parts(std::string_view in, size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    size_t nul = in.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(in.substr(0, nul));
    in.remove_prefix(nul + 1);
  }
  out.push_back(in);
  out.resize(n);
  return out;
}

}  // namespace vn::fuzz

#endif  // VN_FUZZ_FUZZ_H_
