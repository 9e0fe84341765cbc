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
// line has no place to keep: where the other side changed the base from the
// line's neighbour above to its neighbour below, the kind may have written
// the two in a form of its own (two changes of one line joined); where the
// other side left that stretch alone and no unit of the line stands in
// merged, the side's addition is lost, and that is a fault. Where a line stands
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

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_PLACEMENT_H_
