// The placement rule that every clean merge keeps beside the conservation
// rule (common/conserve.h): a merger may interleave the two sides' changes,
// but what a side added stands between the lines that bracketed it in that
// side, and what both sides kept stands in the order of the side that
// reordered it. The conservation rule sees that nothing is lost or doubled;
// this one sees that nothing moved: a side's addition carried past its
// neighbours, a side's reorder undone. Either becomes a refusal.
#ifndef VN_CONTRACTS_MERGE_COMMON_PLACEMENT_H_
#define VN_CONTRACTS_MERGE_COMMON_PLACEMENT_H_

#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/common/conserve.h"

namespace vn::merge {

// The lines a kind places by a rule of its own instead of where the sides
// put them (an import the language wants first, a file kept sorted), as its
// table row declares: the placement rule leaves them out.
using PlacedByRule = bool (*)(std::string_view line);
// Every line: a kind whose whole file is one container it orders.
inline bool EveryLineByRule(std::string_view) { return true; }

// The fault of the merged version of what the conservation rule read, or
// nullopt when it keeps the rule: for each side, every run of lines the side
// added (every line its diff matches with no base line: new text, and the
// base lines it moved) stands in merged, in the side's order, between the
// side's nearest lines above and below it that are base lines it kept and
// that stand in merged too (so that a neighbour the other side changed or
// deleted gives way to the next one out). Lines are compared unit by unit
// (the tokens of the lines under kRendersLayout), as a kind may join or
// break lines as its layout. An added line that merged does not hold as a
// line has no place to keep: where the other side wrote lines of its own
// between the line's neighbour above and its neighbour below, the kind may
// have written the two in a form of its own (two changes of one line
// joined); where the other side added nothing there (it left that stretch
// alone, or only deleted lines of it: a comment added beside a declaration
// the other side deleted) and no unit of the line stands in merged, the
// side's addition is lost, and that is a fault. Where a line stands
// in merged more than once any of its places serves, so the rule is sure of
// distinctive lines and lenient with lines a file repeats. Lines by_rule
// names (as a version has them) are left out as well; under kRendersOrder
// the kind orders the file itself and the rule holds. Under kRendersLayout
// the words a side added within the lines it changed are placed too, each
// between the nearest words it kept around them that stand once in the side
// and in merged (an item inserted into a one-line list, or a line that
// merged holds only with another trailing comma); lines by_rule or
// items_by_rule names are left out of that. The work is about linear in the
// versions' units. The fault is one line: "merge: " and the first line of
// the side's text whose place merged does not keep or that it lost.
std::optional<std::string> PlacementFault(const internal::Numbered& numbered,
                                          const internal::SideDiff& ours,
                                          const internal::SideDiff& theirs,
                                          unsigned renders,
                                          PlacedByRule by_rule = nullptr,
                                          PlacedByRule items_by_rule = nullptr);

// The lines a kind reads as comments, by the marker they open with after
// their indentation, as its table row declares.
using CommentLine = bool (*)(std::string_view line);
bool HashCommentLine(std::string_view line);             // "#"
bool SlashCommentLine(std::string_view line);            // "//", "/*"
bool HashOrSlashCommentLine(std::string_view line);      // "#", "//", "/*"
bool SemicolonOrHashCommentLine(std::string_view line);  // ";", "#"
bool DashDashCommentLine(std::string_view line);         // "--", "{-"
bool PercentCommentLine(std::string_view line);          // "%"
bool HashOrBangCommentLine(std::string_view line);       // "#", "!"
bool BangCommentLine(std::string_view line);             // "!"
// "!", and in the first column "*", or "c" or "C" with a blank or nothing
// after it (fixed-form Fortran writes its comments there, beside code in the
// seventh column).
bool FortranCommentLine(std::string_view line);
bool ParenStarCommentLine(std::string_view line);  // "(*"
bool MarkupCommentLine(std::string_view line);     // "<!--"

// The fault of a merge of versions where a side wrote a comment right
// beside a line the other side deleted, with nothing of its own there (a
// comment above a declaration, or below its last line, that the other side
// deleted whole), or nullopt. The comment tells of what stood there: dropped
// it is a side's line lost, kept it tells of the declaration it now stands
// beside, so only a refusal is right. Comments are the side's added lines
// that is_comment names; a blank line between the comment and the deleted
// line parts them. The fault is one line: "merge: " and the comment.
std::optional<std::string> OrphanedCommentFault(
    const internal::Numbered& numbered, const internal::SideDiff& ours,
    const internal::SideDiff& theirs, CommentLine is_comment);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_PLACEMENT_H_
