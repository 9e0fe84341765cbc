// The rule that keeps the blank lines between neighbours, whatever layout
// a kind's merger writes for what it combines: a gap between two lines that
// stand together in all three versions is taken three ways (base's where
// neither side changed it, else the side's that did), and a side's parting
// of two lines is never dropped. A kind that renders blank lines as its own
// layout may still set how many blank lines part what it writes anew.
#ifndef VN_CONTRACTS_MERGE_COMMON_GAPS_H_
#define VN_CONTRACTS_MERGE_COMMON_GAPS_H_

#include <optional>
#include <string>
#include <string_view>

namespace vn::merge {

// The fault of a merged text's blank lines, or nullopt when it keeps them:
// for every two text lines that stand next to each other (only blank lines
// between) in base, ours, theirs and merged alike, and for the file's
// start and end, the blank lines between them in merged are those of the
// side that changed them, or base's when neither did; both sides changing
// them apart is a fault too. Where a side set blank lines between two of
// its lines that base does not have so, merged holds at least one between
// the two (the other side's lines may come between), unless the other
// side set the two's apart. Text lines are compared without their white
// space, so that a kind's re-indentation still pairs them, and a blank
// line by the white space it holds beside spaces and tabs (a form feed
// line is not an empty one). A form feed line, which parts a file's pages,
// is counted wherever it stands: merged holds base's with each side's
// added or taken away.
std::optional<std::string> BlankLineFault(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs,
                                          std::string_view merged);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_GAPS_H_
