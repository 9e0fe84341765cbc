// The YAML merger: its reader on libyaml's events, its entry-wise writer and
// the document check of its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("a.yaml", data, size);
}
