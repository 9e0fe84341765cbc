// The three-way line merge of text files. Base, ours and theirs are separated
// by NUL bytes. A clean result of the line merge or of the hunk merge must
// keep both sides (line_merge_oracle.h, which also compares it with git
// merge-file), and where both are clean and the two line diffs give each side
// the same changes, the two results must be the same bytes.
#include <string_view>

#include "cli/internal/workspace/line_merge.h"
#include "core/diffutil/merge3.h"
#include "fuzz/fuzz.h"
#include "fuzz/line_merge_oracle.h"
#include "testing/testutil/merge_check.h"

namespace {

namespace check = vn::testutil;

bool DiffsAgree(const vn::diffutil::Lines& base,
                const vn::diffutil::Lines& side) {
  const auto x = check::LcsChanges(base, side),
             y = check::MatchedChanges(base, side);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].start != y[i].start || x[i].end != y[i].end ||
        x[i].lines != y[i].lines) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = vn::fuzz::Parts(vn::fuzz::Bytes(data, size), 3);
  const auto clean = vn::workspace::MergeTextLines(p[0], p[1], p[2]);
  // The check diffs with a quadratic table: only texts it can hold.
  const size_t b = vn::diffutil::SplitLines(p[0]).size() + 1,
               o = vn::diffutil::SplitLines(p[1]).size() + 1,
               t = vn::diffutil::SplitLines(p[2]).size() + 1;
  if (b * o > 250000 || b * t > 250000) return 0;
  const auto hunks =
      vn::diffutil::Merge3WithHunks(p[0], p[1], p[2], "ours", "theirs");
  if (clean) {
    vn::fuzz::JudgeCleanLineMerge("MergeTextLines", p[0], p[1], p[2], *clean);
  }
  if (hunks.hunks.empty()) {
    vn::fuzz::JudgeCleanLineMerge("Merge3WithHunks", p[0], p[1], p[2],
                                  hunks.merged);
  }
  const auto base = vn::diffutil::SplitLines(p[0]);
  if (clean && hunks.hunks.empty() && *clean != hunks.merged &&
      DiffsAgree(base, vn::diffutil::SplitLines(p[1])) &&
      DiffsAgree(base, vn::diffutil::SplitLines(p[2])))
    __builtin_trap();
  return 0;
}
