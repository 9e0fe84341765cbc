// The TypeScript/JavaScript merger with JSX: the lexer's JSX elements and
// their abandoned attempts, then the same split, merges and validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("a.tsx", data, size);
}
