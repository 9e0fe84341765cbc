// The CMake merger: its command scanner, its item parser, its layout and its
// validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("CMakeLists.txt", data, size);
}
