// The HCL merger: its tokenizer (heredocs, template expressions), its parser
// of attributes and blocks, the recomposition of locals and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("main.tf", data, size);
}
