// The TypeScript/JavaScript merger without JSX: the lexer's regular
// expressions and templates, the file split, the import and declaration
// merges, the class and interface member merge, and the validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("a.ts", data, size);
}
