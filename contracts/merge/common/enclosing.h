// The enclosing rule that a clean merge keeps beside the placement rule: a
// line a side added stands under the line that opened its block in that side
// (the nearest line above it that is indented less), where that opener is a
// line the merged text holds once. A line merge sees a reorder of two
// declarations of the same body as two rewritten headers, and the other
// side's line added to one of those bodies then stands under the other
// declaration's header, a body away from the one it was written in, with
// every neighbour kept. Openers that repeat (an "else", a lone brace) and
// added lines that repeat are left out, so the rule is sure of what it
// refuses.
#ifndef VN_CONTRACTS_MERGE_COMMON_ENCLOSING_H_
#define VN_CONTRACTS_MERGE_COMMON_ENCLOSING_H_

#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/common/placement.h"

namespace vn::merge {

// The fault of merged, or nullopt when every new line of either side that
// both it and merged hold once stands under the opener it had in its side,
// where that opener stands once in the side and in merged. Blank lines and
// the lines is_comment names (the kind's comment lines; none when null) open
// no block. The work is about linear in the versions' lines. The fault is
// one line: "merge: " and the line that moved to another block.
std::optional<std::string> EnclosingFault(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs,
                                          std::string_view merged,
                                          CommentLine is_comment);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_ENCLOSING_H_
