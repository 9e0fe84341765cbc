// The pip requirements merger: its requirement reader, its name normalisation
// and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("requirements.txt", data, size);
}
