// The C and C++ merger: its lexer (raw strings, directive lines), the include
// guard and include region split, the declaration keys, the namespace merge and
// its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("a.cc", data, size);
}
