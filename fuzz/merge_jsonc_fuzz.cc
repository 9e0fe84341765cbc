// The JSON-with-comments merger: its lexer of comments and trailing commas,
// the merge of members with their comments, and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("tsconfig.json", data, size);
}
