/*
 * Builds the result in two passes over a working list. The first walks theirs, which sets the
 * order, and merges, keeps or drops its items; the second walks ours and inserts what only ours
 * added. The second needs the finished list of the first, since it looks up each anchor there.
 */
#include "contracts/merge/common/anchored_items.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vn::merge {

std::optional<std::vector<buildOrderedItem>> buildMergeAnchoredItems(
    const std::vector<buildOrderedItem>& base,
    const std::vector<buildOrderedItem>& ours,
    const std::vector<buildOrderedItem>& theirs, const itemMergeFunc& mergeItem,
    const itemEqualFunc& sameItem) {
  using Index = std::unordered_map<std::string, const buildOrderedItem*>;
  // Stores pointers into the callers' lists, which must stay unchanged during the merge. A
  // repeated key, the empty one included, refuses the merge.
  auto index = [](const std::vector<buildOrderedItem>& list,
                  Index& out) -> bool {
    for (const buildOrderedItem& it : list) {
      if (!out.emplace(it.key, &it).second) return false;
    }
    return true;
  };
  Index b;
  Index o;
  Index t;
  if (!index(base, b) || !index(ours, o) || !index(theirs, t)) {
    return std::nullopt;
  }
  struct Placed {
    buildOrderedItem item;
    bool theirsOnly = false;  // theirs alone added it
  };
  std::vector<Placed> out;
  bool theirs_opaque = false;
  bool ours_opaque = false;
  for (const buildOrderedItem& ti : theirs) {
    auto bi = b.find(ti.key);
    auto oi = o.find(ti.key);
    if (bi != b.end() && oi != o.end()) {
      std::optional<buildOrderedItem> m =
          mergeItem(*bi->second, *oi->second, ti);
      if (!m) return std::nullopt;
      out.push_back({std::move(*m), false});
    } else if (bi != b.end()) {
      // Ours deleted it: fine while theirs left it as the base had it.
      if (!sameItem(*bi->second, ti)) return std::nullopt;
    } else if (oi != o.end()) {
      if (!sameItem(*oi->second, ti)) return std::nullopt;
      out.push_back({*oi->second, false});
    } else {
      out.push_back({ti, true});
      theirs_opaque = theirs_opaque || ti.opaque;
    }
  }
  const std::string* prev = nullptr;  // the ours item before the current one
  for (const buildOrderedItem& oi : ours) {
    // Taken before the skips below, so an item that theirs deleted still serves as anchor. With
    // base [a, x], ours [a, x, o] and theirs [a], o looks for x, which is not in out, and the
    // merge is refused.
    const std::string* anchor = prev;
    prev = &oi.key;
    if (t.contains(oi.key)) continue;
    auto bi = b.find(oi.key);
    if (bi != b.end()) {
      if (!sameItem(*bi->second, oi)) return std::nullopt;
      continue;
    }
    ours_opaque = ours_opaque || oi.opaque;
    size_t at = 0;
    if (anchor != nullptr) {
      size_t i = 0;
      while (i < out.size() && out[i].item.key != *anchor) ++i;
      if (i == out.size()) return std::nullopt;  // theirs deleted it
      at = i + 1;
    }
    while (at < out.size() && out[at].theirsOnly) ++at;
    // With ours [a, o, p, b] and theirs [a, t, b] over base [a, b], o passes t and lands at 2,
    // then p follows o at 3: a, t, o, p, b.
    out.insert(out.begin() + static_cast<long>(at), Placed{oi, false});
  }
  if (theirs_opaque && ours_opaque) return std::nullopt;
  std::vector<buildOrderedItem> items;
  items.reserve(out.size());
  for (Placed& p : out) items.push_back(std::move(p.item));
  return items;
}

}  // namespace vn::merge
