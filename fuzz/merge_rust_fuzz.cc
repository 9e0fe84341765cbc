// The Rust merger: the lexer, the file split with its use trees, the use
// merge, the impl and trait block merge, and the validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("lib.rs", data, size);
}
