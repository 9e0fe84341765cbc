// The three-way hunk merge: two descendants of a common base merged line by
// line, with every region that both changed differently written between
// conflict markers and reported as a ConflictHunk.
#ifndef VN_CORE_DIFFUTIL_MERGE3_H_
#define VN_CORE_DIFFUTIL_MERGE3_H_

#include <string>
#include <string_view>
#include <vector>

namespace vn::diffutil {

// One conflict block of a merged text.
struct ConflictHunk {
  int start_line = 0;  // 1-based, in the merged text: the "<<<<<<< " line
  int end_line = 0;    // 1-based, in the merged text: the ">>>>>>> " line
  // 1-based base lines the block replaces; equal when it replaces none (both
  // sides inserted at the same place).
  int base_start_line = 0;
  int base_end_line = 0;
  std::string base;    // the base lines of the block
  std::string ours;    // the ours side as resolved (no added final newline)
  std::string theirs;  // the theirs side likewise
  bool operator==(const ConflictHunk&) const = default;
};

struct Merge3Result {
  std::string merged;
  std::vector<ConflictHunk> hunks;  // empty when the merge is clean
};

// Merges ours and theirs against base. A conflicting region is written as
//   <<<<<<< ours_label\n  ours lines  =======\n  theirs lines  >>>>>>>
//   theirs_label\n
// Changes within two unchanged lines of a conflict join its block. Two sides
// that made the same change never conflict. A base label adds the block's
// base lines after the ours side, under "||||||| base_label".
Merge3Result Merge3WithHunks(std::string_view base, std::string_view ours,
                             std::string_view theirs,
                             std::string_view ours_label,
                             std::string_view theirs_label,
                             std::string_view base_label = {});

}  // namespace vn::diffutil

#endif  // VN_CORE_DIFFUTIL_MERGE3_H_
