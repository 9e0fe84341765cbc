// The body of a fuzz target of one structural merger: the input holds base,
// ours and theirs separated by NUL bytes, merged under a path of that kind.
// A merge must neither crash nor hang, and a merged result must pass the
// kind's validation, unless it is one side as that side stands: a side that
// holds the other's changes already is the answer byte for byte, whether or
// not its text parses.
#ifndef VN_FUZZ_MERGE_KIND_H_
#define VN_FUZZ_MERGE_KIND_H_

#include "contracts/merge/merge.h"
#include "fuzz/fuzz.h"

namespace vn::fuzz {

inline int MergeKind(const char* path, const uint8_t* data, size_t size) {
  auto p = Parts(Bytes(data, size), 3);
  auto merged = merge::TryAutoMerge(path, p[0], p[1], p[2]);
  if (merged && *merged != p[1] && *merged != p[2] &&
      !merge::ValidateMerged(path, p[0], p[1], p[2], *merged).ok) {
    __builtin_trap();
  }
  // The validator reads any text, also one no merger wrote.
  merge::ValidateMerged(path, p[0], p[1], p[2], p[2]);
  return 0;
}

}  // namespace vn::fuzz

#endif  // VN_FUZZ_MERGE_KIND_H_
