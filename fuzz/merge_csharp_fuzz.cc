// The C# merger: the C# lexer (verbatim, interpolated and raw literals,
// directive lines), the file split and using merge, the declaration and member
// parsers, the body merges and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("A.cs", data, size);
}
