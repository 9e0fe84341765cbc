// The conservation rule that every clean merge keeps, whatever its kind: a
// merger may combine the two sides' changes, but never drop, move or copy
// what neither side changed. It is the second line of defence behind each
// kind's own merge: a kind's mistake becomes a refusal (the caller's
// conflict), never a silently changed file.
#ifndef VN_CONTRACTS_MERGE_COMMON_CONSERVE_H_
#define VN_CONTRACTS_MERGE_COMMON_CONSERVE_H_

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::merge {

namespace internal {
class Numbered;

// A side's line diff against the base: the base lines it keeps, those it
// replaced by lines of its own (a base line it did not keep, in a change
// that writes lines in its place) rather than only deleted, and its own
// lines that it added (every line the diff matches with no base line).
struct SideDiff {
  std::vector<bool> kept;      // by base line
  std::vector<bool> replaced;  // by base line
  std::vector<bool> added;     // by side line
};
// The diff of a side's lines against the base's, both numbered so that equal
// lines have one number; a middle too far apart to diff counts as changed.
SideDiff DiffOf(const std::vector<int>& base, const std::vector<int>& side);
}  // namespace internal

// A further rule on what the conservation rule read of the versions (their
// numbering and each side's diff), called once that rule holds, so that it
// reads no version again (common/placement.h); it answers its own fault.
using ReadingRule = std::function<std::optional<std::string>(
    const internal::Numbered& numbered, const internal::SideDiff& ours,
    const internal::SideDiff& theirs, unsigned renders)>;

// What a kind's merger writes in a form of its own by design, instead of
// copying it from a side; the rule does not compare it as it stands. A kind
// names only what its rendering really sets, so that the rule stays as
// strict as the kind allows.
enum Renders : unsigned {
  kRendersNothing = 0,
  // The line ends: a carriage return before a line feed, a final line feed
  // and a leading byte-order mark follow the kind's rule.
  kRendersLineEnds = 1u << 0,
  // Blank lines are the kind's layout (separators between items).
  kRendersBlankLines = 1u << 1,
  // All layout is the kind's (indentation, spacing, line breaks, where a
  // brace stands, a comma before a closing bracket): the versions are
  // compared token by token, a token being a word (letters, digits, "_" and
  // any non-ASCII byte) or any other single character that is not blank.
  // Implies the two above.
  kRendersLayout = 1u << 2,
  // With kRendersLayout, the indentation of each line still counts: it is
  // compared with the line's first token (for kinds whose indentation is
  // meaning, such as Python and YAML).
  kKeepsIndentation = 1u << 3,
  // The kind orders some items itself (a block it sorts): what neither side
  // changed must stand, but in any order.
  kRendersOrder = 1u << 4,
  // The kind writes punctuation of its own around what it merges (the
  // separators and brackets of lists it joins or groups, the quotes of
  // values): only the words and operators ("!", "-", "=" and the like) are
  // compared. Implies kRendersLayout.
  kRendersPunctuation = 1u << 5,
};

// The fault of a merged text against its three inputs, or nullopt when it
// keeps the rule:
//  (a) every base line that neither side changed stands in merged, in the
//      base's order relative to the other such lines (any order under
//      kRendersOrder), byte for byte but for what renders names (under
//      kRendersLayout: its tokens stand together, in its order, on merged
//      lines that hold no other such line's);
//  (b) no line (under kRendersLayout: no token) stands in merged more often
//      than the larger of its count in ours, in theirs, and in
//      ours + theirs - base, nor more often than the lines both sides kept
//      and the lines each side added hold it: a line one side deleted and
//      the other kept as it was is gone;
//  (c) no base line is deleted by one side and replaced by lines of its own
//      on the other: both resolutions of such a conflict lose a side's
//      change.
// Which lines a side changed is read from that side's line diff against the
// base, lines compared in their rendered form; a middle too far apart to
// diff counts as changed. Each line and token is hashed once; beyond the two
// diffs the work is linear in the texts' size. The fault is one line:
// "merge: " and what is wrong, quoting the line or token.
// When base, ours and theirs are a rendered form of the inputs (a kind's
// renderer), `written` gives the inputs as the sides wrote them, and rule (c)
// is also told on those (DeletedAgainstChangedFault); a text given twice, as
// an input its renderer leaves alone, is cut and hashed once. A further
// rule, when given, judges the same reading once this rule holds.
std::optional<std::string> ConservationFault(
    std::string_view base, std::string_view ours, std::string_view theirs,
    std::string_view merged, unsigned renders = 0,
    const std::array<std::string_view, 3>* written = nullptr,
    const ReadingRule& further = {});

// Rule (c) alone, on the three inputs: for a kind whose rule runs on a
// rendered form that pairs lines anew (a block it sorts), so that a line one
// side deleted and the other changed is still told as the sides wrote it.
std::optional<std::string> DeletedAgainstChangedFault(std::string_view base,
                                                      std::string_view ours,
                                                      std::string_view theirs,
                                                      unsigned renders = 0);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_CONSERVE_H_
