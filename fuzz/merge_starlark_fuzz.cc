// The Starlark merger: its statement reader, its load, list and rule-target
// merges, its fixed layout and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("pkg/BUILD", data, size);
}
