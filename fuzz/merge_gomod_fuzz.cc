// The go.mod merger: its line tokenizer and reader, its entry merges, its
// canonical rendering and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("go.mod", data, size);
}
