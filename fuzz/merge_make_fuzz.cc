// The Makefile merger: its line reader, its rule and assignment parsers, its
// .PHONY merge and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("Makefile", data, size);
}
