// The rule that keeps the blank lines between lines no side moved apart: a
// clean merge takes each such gap three ways (base's where neither side
// changed it, else the side that did), whatever layout the kind's merger
// writes for what it combines. A kind that renders blank lines as its own
// layout still leaves the gaps between untouched neighbours alone.
#ifndef VN_CONTRACTS_MERGE_COMMON_GAPS_H_
#define VN_CONTRACTS_MERGE_COMMON_GAPS_H_

#include <optional>
#include <string>
#include <string_view>

namespace vn::merge {

// The fault of a merged text's blank lines, or nullopt when it keeps them:
// for every two text lines that stand next to each other (only blank lines
// between) in base, ours, theirs and merged alike, and for the file's start
// and end, the blank lines between them in merged are those of the side
// that changed them, or base's when neither did; both sides changing one gap
// apart is a fault too. Text lines are compared without their white space,
// so that a kind's re-indentation still pairs them, and a blank line by the
// white space it holds beside spaces and tabs (a form feed line is not an
// empty one). A form feed line, which parts a file's pages, is counted
// wherever it stands: merged holds base's with each side's added or taken
// away.
std::optional<std::string> BlankLineFault(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs,
                                          std::string_view merged);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_GAPS_H_
