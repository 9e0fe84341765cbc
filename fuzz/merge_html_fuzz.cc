// The HTML merger: its reader of balanced HTML, the merge of elements with
// the head keyed by role, the check of new duplicate ids and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("index.html", data, size);
}
