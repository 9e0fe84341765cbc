// The ordered merge of build-file items in which an item that ours added
// keeps its place among its neighbours: it follows, in the result, the item
// it followed in ours, instead of going to the end.
#ifndef VN_CONTRACTS_MERGE_COMMON_ANCHORED_ITEMS_H_
#define VN_CONTRACTS_MERGE_COMMON_ANCHORED_ITEMS_H_

#include <optional>
#include <vector>

#include "contracts/merge/common/build.h"

namespace vn::merge {

// Theirs' order, each item all three hold merged by mergeItem; each item
// only ours added goes right after the item that precedes it in ours (and
// after what theirs alone added there), the first one of ours at the top.
// nullopt where buildMergeOrderedItems refuses, and when the item an
// addition of ours followed is not in the result (theirs deleted it).
std::optional<std::vector<buildOrderedItem>> buildMergeAnchoredItems(
    const std::vector<buildOrderedItem>& base,
    const std::vector<buildOrderedItem>& ours,
    const std::vector<buildOrderedItem>& theirs, const itemMergeFunc& mergeItem,
    const itemEqualFunc& sameItem);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_ANCHORED_ITEMS_H_
