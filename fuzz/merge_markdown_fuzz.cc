// The Markdown merger: its section reader, the merge of front matter as YAML
// and of section text by lines, and its validator.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vn::fuzz::MergeKind("a.md", data, size);
}
