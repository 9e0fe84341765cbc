// The Java merger: the Java lexer (text blocks), the file split and import
// merge, the type body and member parsers, the type merge and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("A.java", data, size);
}
