// The go.sum merger: its checksum-line reader, its version order and its
// validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("go.sum", data, size);
}
