// The XML merger: its strict reader, the merge of elements by identity, the
// writing of rebuilt elements and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("pom.xml", data, size);
}
