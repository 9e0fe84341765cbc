#include "contracts/merge/common/keyed_order.h"

#include <algorithm>
#include <unordered_map>

namespace vn::merge {
namespace {

using KeyIndex = std::unordered_map<std::string_view, size_t>;

bool IndexKeys(std::span<const std::string_view> keys, KeyIndex& out) {
  out.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!out.emplace(keys[i], i).second) return false;
  }
  return true;
}

// Whether every key of part stands in whole, in part's order.
bool HoldsInOrder(const std::vector<std::string_view>& whole,
                  const std::vector<std::string_view>& part) {
  size_t at = 0;
  for (std::string_view k : part) {
    while (at < whole.size() && whole[at] != k) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

// One side's additions by gap: gap g stands before the g-th kept key of the
// merged order (the last gap after them all). The additions between two kept
// keys stand in one gap only when the merged order keeps those two next to
// each other (nullopt otherwise: the other side moved one of them away, and
// either place could be meant); those before the side's first kept key stand
// first, those after its last kept key last, wherever the other side moved
// those keys, as the ends of the list do not move.
std::optional<std::vector<std::vector<std::string_view>>> AdditionsByGap(
    std::span<const std::string_view> side, const KeyIndex& base,
    const KeyIndex& kept_at, size_t kept) {
  std::vector<std::vector<std::string_view>> gaps(kept + 1);
  std::vector<std::string_view> run;
  bool first = true;  // no kept key seen yet
  size_t after = 0;   // the gap past the last kept key seen
  for (std::string_view k : side) {
    if (!base.contains(k)) {
      run.push_back(k);
      continue;
    }
    auto at = kept_at.find(k);
    if (at == kept_at.end()) continue;  // the other side dropped it
    if (!run.empty()) {
      if (first) {
        after = 0;
      } else if (at->second != after) {
        return std::nullopt;
      }
      gaps[after] = std::move(run);
      run.clear();
    }
    first = false;
    after = at->second + 1;
  }
  if (!run.empty()) gaps[kept] = std::move(run);
  return gaps;
}

}  // namespace

std::optional<std::vector<KeyedSlot>> MergeKeyOrder(
    std::span<const std::string_view> base,
    std::span<const std::string_view> ours,
    std::span<const std::string_view> theirs) {
  KeyIndex b, o, t;
  if (!IndexKeys(base, b) || !IndexKeys(ours, o) || !IndexKeys(theirs, t)) {
    return std::nullopt;
  }
  auto kept_by_both = [&](std::string_view k) {
    return b.contains(k) && o.contains(k) && t.contains(k);
  };
  auto kept_in = [&](std::span<const std::string_view> list) {
    std::vector<std::string_view> out;
    for (std::string_view k : list) {
      if (kept_by_both(k)) out.push_back(k);
    }
    return out;
  };
  const std::vector<std::string_view> kb = kept_in(base), ko = kept_in(ours),
                                      kt = kept_in(theirs);
  // The order of the kept keys: the side's that reordered them, or both
  // sides' when they reordered them alike.
  const std::vector<std::string_view>* order = &kt;
  if (kt == kb) {
    order = &ko;
  } else if (ko != kb && ko != kt) {
    return std::nullopt;
  }
  KeyIndex kept_at;
  for (size_t i = 0; i < order->size(); ++i) kept_at.emplace((*order)[i], i);
  auto gaps_o = AdditionsByGap(ours, b, kept_at, order->size());
  auto gaps_t = AdditionsByGap(theirs, b, kept_at, order->size());
  if (!gaps_o || !gaps_t) return std::nullopt;

  std::vector<KeyedSlot> out;
  out.reserve(order->size() + ours.size() + theirs.size());
  auto slot_of = [&](std::string_view k) {
    KeyedSlot s;
    if (auto i = b.find(k); i != b.end()) s.base = i->second;
    if (auto i = o.find(k); i != o.end()) s.ours = i->second;
    if (auto i = t.find(k); i != t.end()) s.theirs = i->second;
    return s;
  };
  size_t shared_written = 0;
  size_t shared_total = 0;
  for (const auto& gap : *gaps_o) {
    for (std::string_view k : gap) shared_total += t.contains(k) ? 1 : 0;
  }
  for (size_t g = 0; g <= order->size(); ++g) {
    const std::vector<std::string_view>& to = (*gaps_o)[g];
    const std::vector<std::string_view>& tt = (*gaps_t)[g];
    const bool shared = std::any_of(to.begin(), to.end(), [&](auto k) {
      return std::find(tt.begin(), tt.end(), k) != tt.end();
    });
    if (!shared) {
      for (std::string_view k : tt) out.push_back(slot_of(k));
      for (std::string_view k : to) out.push_back(slot_of(k));
    } else {
      // Both sides added some of these keys here: one side's additions
      // must hold the other's in order, and are written once.
      const std::vector<std::string_view>* whole = HoldsInOrder(tt, to) ? &tt
                                                   : HoldsInOrder(to, tt)
                                                       ? &to
                                                       : nullptr;
      if (whole == nullptr) return std::nullopt;
      for (std::string_view k : *whole) out.push_back(slot_of(k));
      for (std::string_view k : to) {
        shared_written += std::find(tt.begin(), tt.end(), k) != tt.end();
      }
    }
    if (g < order->size()) out.push_back(slot_of((*order)[g]));
  }
  // A key both sides added in different gaps would stand twice.
  if (shared_written != shared_total) return std::nullopt;
  return out;
}

}  // namespace vn::merge
