// The three-way line merge of text files.
#include "cli/internal/workspace/line_merge.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = vn::fuzz::Parts(vn::fuzz::Bytes(data, size), 3);
  (void)vn::workspace::MergeTextLines(p[0], p[1], p[2]);
  return 0;
}
