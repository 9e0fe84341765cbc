// The TOML merger: its strict reader with the semantic check of tables, the
// keyed merge of units and keys, and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("a.toml", data, size);
}
