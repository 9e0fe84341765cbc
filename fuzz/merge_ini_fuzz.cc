// The INI merger: its section reader, its fixed layout and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("a.ini", data, size);
}
