// The properties merger: its reader of logical lines and escapes, and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("a.properties", data, size);
}
