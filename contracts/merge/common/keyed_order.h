// The order of a keyed list merged three ways (the members of an object, the
// children of an element, the sections of a document): the items both sides
// keep stand in the order of the side that reordered them, and each side's
// new items stand between the same neighbours as in that side, theirs' before
// ours' where both add between the same two. The kinds merge the items
// themselves; this gives only where each one stands, or refuses.
#ifndef VN_CONTRACTS_MERGE_COMMON_KEYED_ORDER_H_
#define VN_CONTRACTS_MERGE_COMMON_KEYED_ORDER_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vn::merge {

// One item of the merged list: its index in each version that holds its key
// (kAbsent where none does).
struct KeyedSlot {
  static constexpr size_t kAbsent = static_cast<size_t>(-1);
  size_t base = kAbsent;
  size_t ours = kAbsent;
  size_t theirs = kAbsent;
};

// The merged order of three lists of keys, each key at most once in a list:
// every base key both sides hold, and every key a side added. A base key a
// side dropped is left out (the kind judges a deletion against a change).
// nullopt when it cannot be placed for sure: a repeated key; both sides
// reordering the items they keep differently; an addition whose neighbours
// in its side stand apart in the merged order (the other side moved one of
// them away); a key both sides added between different neighbours, or
// within additions that differ otherwise in order (one side's additions
// there must hold the other's in order, and then they are written once).
std::optional<std::vector<KeyedSlot>> MergeKeyOrder(
    std::span<const std::string_view> base,
    std::span<const std::string_view> ours,
    std::span<const std::string_view> theirs);

// Where a side inserted items below the comments that open a base item, its
// reading gave those comments to the first of them; a kind that gives them
// back to the base item (buildCommentsTakenOver: so that both sides'
// insertions there write them once) names, per side, the base items so
// given back. This writes the merged list (each item with its slot from
// MergeKeyOrder) with those sides' insertions below the comments again, as
// they stood, and the other side's above them: move(from, to) moves the
// opening comments from one item to another. nullopt when an item both sides
// added there stands below them in one side only.
template <class T, class GivenBack, class Move>
std::optional<std::vector<T>> KeepInsertionsBelowComments(
    std::vector<std::pair<T, KeyedSlot>> merged, const GivenBack& back_ours,
    const GivenBack& back_theirs, const Move& move) {
  std::vector<T> out;
  out.reserve(merged.size());
  size_t run = 0;  // the additions before the next kept item start here
  for (size_t i = 0; i < merged.size(); ++i) {
    const KeyedSlot& slot = merged[i].second;
    if (slot.base == KeyedSlot::kAbsent) continue;
    const bool back_o = back_ours.contains(slot.base);
    const bool back_t = back_theirs.contains(slot.base);
    std::vector<T*> below;
    for (size_t j = run; j < i; ++j) {
      const KeyedSlot& added = merged[j].second;
      const bool of_o = added.ours != KeyedSlot::kAbsent;
      const bool of_t = added.theirs != KeyedSlot::kAbsent;
      if (of_o && of_t && back_o != back_t) return std::nullopt;
      if ((of_o && back_o) || (of_t && back_t)) {
        below.push_back(&merged[j].first);
      } else {
        out.push_back(std::move(merged[j].first));
      }
    }
    if (!below.empty()) move(merged[i].first, *below.front());
    for (T* b : below) out.push_back(std::move(*b));
    out.push_back(std::move(merged[i].first));
    run = i + 1;
  }
  for (size_t j = run; j < merged.size(); ++j) {
    out.push_back(std::move(merged[j].first));
  }
  return out;
}

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_KEYED_ORDER_H_
