// Line diffs of one file: a single-hunk unified diff of two versions, counts of
// added and removed lines, and the matching of one line list against another.
// Every function is pure.
//
// A line is the text up to and including its "\n"; the last line of a text
// without a final "\n" has none, so "abc" at the end of a file differs from
// "abc\n". Work is bounded: the common leading and trailing lines are set
// aside first, a quadratic longest-common-subsequence table is used only while
// it holds at most kMaxLCSCells cells, and larger middles go to a Myers search
// bounded in its number of edits.
#ifndef VN_CORE_DIFFUTIL_DIFF_H_
#define VN_CORE_DIFFUTIL_DIFF_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vn::diffutil {

// One side of a file diff.
struct File {
  std::string path;  // a leading "/" is dropped from the displayed name
  bool exists = false;
  std::string data;   // empty when the file does not exist; a link's target
  uint32_t mode = 0;  // the file's mode; 0 is shown as 100644
};

using Lines = std::vector<std::string_view>;

// The largest quadratic table, in cells.
inline constexpr int64_t kMaxLCSCells = 1000000;
// The edit bound of diffs and statistics when the table would be too large:
// the square root of kMaxLCSCells.
inline constexpr int kMyersDiffBound = 1000;
// The edit bound of MatchLines when the caller gives none.
inline constexpr int kDefaultMatchBound = 4000;
// A side is binary when a zero byte occurs among its first 8000 bytes.
inline constexpr size_t kBinarySniffBytes = 8000;

// The whole file as one hunk with every common line as context, git's header
// lines, or the "Binary files" and "Diff too large to render" lines; empty when
// both sides exist with equal bytes. Invalid UTF-8 shows as U+FFFD.
std::string UnifiedFileDiff(const File& old_file, const File& new_file);

struct LineStatsResult {
  int64_t added = 0;
  int64_t removed = 0;
  bool binary = false;  // counts are then 0
};
// Added and removed lines between two contents. When the edit distance of a
// large middle exceeds the bound, every middle line counts as changed.
LineStatsResult LineStats(std::string_view old_data, std::string_view new_data);

// For each line of b, the index of the line of a it is matched with, or -1.
// edit_bound below 1 means kDefaultMatchBound; a middle that cannot be matched
// within the bound stays unmatched, which a caller sees as one change over it.
std::vector<int> MatchLines(const Lines& a, const Lines& b, int edit_bound);
// MatchLines on lines numbered by the caller, equal numbers for equal lines: a
// caller that compares many versions of one file numbers each line once.
std::vector<int> MatchLineIds(const std::vector<int>& a,
                              const std::vector<int>& b, int edit_bound);

// Lines of data, each keeping its "\n".
Lines SplitLines(std::string_view data);

// The stretch of base lines [first, second) over which one side's deletion
// of base lines [start, end) slides, within [floor, ceil) (where that side's
// own neighbouring changes stand): up while the line above the run repeats
// its last line, down while the line below it repeats its first. The side's
// text is the same whichever of these runs it dropped; the diff chose one.
std::pair<size_t, size_t> DeletionSlide(const Lines& base, size_t start,
                                        size_t end, size_t floor, size_t ceil);

// The length of the bytes a and b begin with alike, and of those they end
// with alike (compared a run of bytes at a time).
size_t CommonPrefixBytes(std::string_view a, std::string_view b);
size_t CommonSuffixBytes(std::string_view a, std::string_view b);

// An edit script: each line is one of ' ', '-', '+' and the line's text.
struct ScriptLine {
  char op;
  std::string_view line;
  bool operator==(const ScriptLine&) const = default;
};
using Script = std::vector<ScriptLine>;

// The longest-common-subsequence script of a against b; on ties a deletion
// comes before an insertion. The table holds (|a| + 1) x (|b| + 1) cells: the
// caller keeps it within its bound (kMaxLCSCells here). The workspace's clean
// line merge diffs with it too.
Script LcsDiff(const Lines& a, const Lines& b);

namespace internal {

// The Myers script within bound edits; false when the distance is larger.
bool MyersDiff(const Lines& a, const Lines& b, int bound, Script* out);
// The Myers edit distance within bound; -1 when it is larger.
int MyersEditDistance(const Lines& a, const Lines& b, int bound);
// The length of the longest common subsequence.
int64_t CommonLineCount(const Lines& a, const Lines& b);
// Matched (index in a, index in b) pairs of the Myers script, last first;
// false when the distance is larger than bound or either side is empty.
bool MyersPairs(const std::vector<int>& a, const std::vector<int>& b, int bound,
                std::vector<std::pair<int, int>>* pairs);

}  // namespace internal
}  // namespace vn::diffutil

#endif  // VN_CORE_DIFFUTIL_DIFF_H_
