// The three-way line merge of one file: each side is diffed against the base
// with a longest-common-subsequence line diff, and the two lists of changes are
// combined as long as they do not overlap. Changes of neighbouring lines are
// both taken; an insertion at the edge of the other side's change of lines
// is a conflict.
#ifndef VN_CLI_INTERNAL_WORKSPACE_LINE_MERGE_H_
#define VN_CLI_INTERNAL_WORKSPACE_LINE_MERGE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::workspace {

// The merged content, or nothing when the two sides' changes collide. A file
// pair too large for the line diff's table (see kMaxLcsCells) is reported as
// colliding, so the caller falls back to its conflict handling instead of
// exhausting memory.
std::optional<std::string> MergeTextLines(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs);

namespace internal {

// Bound on the diff table's cells, (n + 1) x (m + 1) after the common leading
// lines are set aside: 16 Mi cells of 4 bytes.
inline constexpr size_t kMaxLcsCells = size_t{1} << 24;

// Lines keep their line feed; a final line without one is a line too.
std::vector<std::string_view> SplitMergeLines(std::string_view s);

struct LineDiffOp {
  char kind;  // '=' kept, '-' removed from the base, '+' inserted
  std::string_view line;
};
// Nothing when the table would exceed its bound.
std::optional<std::vector<LineDiffOp>> LcsLineDiff(
    const std::vector<std::string_view>& a,
    const std::vector<std::string_view>& b);

struct LineChange {
  size_t base_start = 0;  // half-open range of base lines replaced
  size_t base_end = 0;
  std::vector<std::string_view> replacement;
  bool operator==(const LineChange&) const = default;
};
std::optional<std::vector<LineChange>> DiffLineChanges(
    const std::vector<std::string_view>& a,
    const std::vector<std::string_view>& b);
// The merged lines, or nothing on a conflict.
std::optional<std::vector<std::string_view>> MergeLineChanges(
    const std::vector<std::string_view>& base,
    const std::vector<LineChange>& ours, const std::vector<LineChange>& theirs);

}  // namespace internal
}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_LINE_MERGE_H_
