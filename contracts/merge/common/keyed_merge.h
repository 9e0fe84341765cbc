// The three-way merge of keyed lists behind mergeSystemsDecls and
// mergeKeyedEntries3, for any record type whose traits give its key, its
// normal form and the names it defines.
#ifndef VN_CONTRACTS_MERGE_COMMON_KEYED_MERGE_H_
#define VN_CONTRACTS_MERGE_COMMON_KEYED_MERGE_H_

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vn::merge::internal {

// Traits: static const std::string& Key(const T&); static const
// std::string& Norm(const T&); static void Symbols(const T&, F callback).
template <class T, class Traits>
std::optional<std::vector<T>> MergeKeyed(
    const std::vector<T>& base, const std::vector<T>& ours,
    const std::vector<T>& theirs,
    const std::function<std::optional<T>(const T&, const T&, const T&)>&
        both_changed) {
  const size_t n = base.size();
  std::unordered_map<std::string, size_t> base_index;
  for (size_t i = 0; i < n; ++i) {
    const std::string& k = Traits::Key(base[i]);
    if (k.empty() || !base_index.emplace(k, i).second) return std::nullopt;
  }
  struct Side {
    std::unordered_map<std::string, const T*> by_key;
    std::vector<std::vector<const T*>> gaps;  // gap g: before base g
  };
  auto place = [&](const std::vector<T>& list, Side& side) {
    side.gaps.assign(n + 1, {});
    long last = -1;
    for (const T& d : list) {
      const std::string& k = Traits::Key(d);
      if (k.empty() || !side.by_key.emplace(k, &d).second) return false;
      auto it = base_index.find(k);
      if (it != base_index.end()) {
        if (static_cast<long>(it->second) < last) return false;
        last = static_cast<long>(it->second);
      } else {
        side.gaps[last + 1].push_back(&d);
      }
    }
    return true;
  };
  Side o;
  Side t;
  if (!place(ours, o) || !place(theirs, t)) return std::nullopt;

  // Both sides adding one key must agree on it.
  std::unordered_map<std::string, const T*> theirs_added;
  for (const auto& gap : t.gaps) {
    for (const T* d : gap) theirs_added.emplace(Traits::Key(*d), d);
  }
  for (const auto& gap : o.gaps) {
    for (const T* d : gap) {
      auto it = theirs_added.find(Traits::Key(*d));
      if (it != theirs_added.end() &&
          Traits::Norm(*it->second) != Traits::Norm(*d)) {
        return std::nullopt;
      }
    }
  }

  std::vector<T> out;
  std::unordered_set<std::string> emitted;
  std::unordered_set<std::string> defined;
  auto emit = [&](const T& r) {
    if (emitted.contains(Traits::Key(r))) return false;
    bool ok = true;
    Traits::Symbols(r, [&](const std::string& s) {
      if (!ok || s.empty()) return;
      if (!defined.insert(s).second) ok = false;
    });
    if (!ok) return false;
    emitted.insert(Traits::Key(r));
    out.push_back(r);
    return true;
  };
  for (size_t g = 0; g <= n; ++g) {
    for (const T* d : t.gaps[g]) {
      if (!emit(*d)) return std::nullopt;
    }
    for (const T* d : o.gaps[g]) {
      if (theirs_added.contains(Traits::Key(*d))) continue;
      if (!emit(*d)) return std::nullopt;
    }
    if (g == n) break;
    const T& b = base[g];
    auto oi = o.by_key.find(Traits::Key(b));
    auto ti = t.by_key.find(Traits::Key(b));
    const T* od = oi == o.by_key.end() ? nullptr : oi->second;
    const T* td = ti == t.by_key.end() ? nullptr : ti->second;
    bool o_changed = od != nullptr && Traits::Norm(*od) != Traits::Norm(b);
    bool t_changed = td != nullptr && Traits::Norm(*td) != Traits::Norm(b);
    if (od == nullptr || td == nullptr) {
      // A deletion wins over an unchanged side, never over a change.
      if ((od == nullptr && t_changed) || (td == nullptr && o_changed)) {
        return std::nullopt;
      }
      continue;
    }
    const T* pick = &b;
    std::optional<T> merged;
    if (o_changed && t_changed) {
      if (Traits::Norm(*od) == Traits::Norm(*td)) {
        pick = od;
      } else {
        if (!both_changed) return std::nullopt;
        merged = both_changed(b, *od, *td);
        if (!merged) return std::nullopt;
        pick = &*merged;
      }
    } else if (o_changed) {
      pick = od;
    } else if (t_changed) {
      pick = td;
    }
    if (!emit(*pick)) return std::nullopt;
  }
  return out;
}

}  // namespace vn::merge::internal

#endif  // VN_CONTRACTS_MERGE_COMMON_KEYED_MERGE_H_
