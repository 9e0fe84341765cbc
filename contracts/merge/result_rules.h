// The rules the dispatch holds a kind's merged result to: the kind's own
// validation, and the rules every clean result keeps.
#ifndef VN_CONTRACTS_MERGE_RESULT_RULES_H_
#define VN_CONTRACTS_MERGE_RESULT_RULES_H_

#include <string_view>

#include "contracts/merge/common/conserve.h"
#include "contracts/merge/kind_table.h"

namespace vn::merge::internal {

// The kind's validation of a merged result against the sides, after the
// enclosing rule (common/enclosing.h) that no line a side added moved into
// another block.
Verdict ValidOf(const KindHandlers& h, const MergeInput& in,
                std::string_view merged);
// The rules every clean result keeps, what the kind renders by design
// compared in its rendered form: the conservation rule, and the further
// rule (the placement rule) on the same reading when given.
Verdict RulesOf(const KindHandlers& h, const MergeInput& in,
                std::string_view merged, const ReadingRule& further);
// The conservation rule alone.
Verdict ConservedOf(const KindHandlers& h, const MergeInput& in,
                    std::string_view merged);
// Both rules, as TryAutoMerge holds every clean result to them, the blank
// lines between lines no side moved apart (common/gaps.h), and the form of
// the text (line ends, byte order mark, final line end) the sides settle
// on.
Verdict KeptOf(const KindHandlers& h, const MergeInput& in,
               std::string_view merged);

}  // namespace vn::merge::internal

#endif  // VN_CONTRACTS_MERGE_RESULT_RULES_H_
