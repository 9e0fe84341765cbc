// What the XML and HTML mergers share: the walk that merges the children of
// one element by identity key, and the re-indentation of an element's text
// taken whole from one side.
#ifndef VN_CONTRACTS_MERGE_KINDS_XML_H_
#define VN_CONTRACTS_MERGE_KINDS_XML_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vn::merge::markup {

// Writes text (an element's source as read) at indent: its first line after
// indent, later lines less the indentation of its last line.
void Reindent(std::string_view raw, std::string_view indent, std::string& out);

// Merges three elements' children, matched by key (empty: no key, which
// refuses): theirs' order with each child both others hold merged by merge,
// then what only ours added. Refuses a repeated key, a deletion against a
// change, different additions of one key, and a base child that neither side
// keeps while both add children (its key changed on both sides: keeping both
// new children would duplicate it).
template <class E>
std::optional<std::vector<std::shared_ptr<const E>>> MergeChildren(
    const std::vector<std::shared_ptr<const E>>& b,
    const std::vector<std::shared_ptr<const E>>& o,
    const std::vector<std::shared_ptr<const E>>& t,
    const std::function<std::string(const E&)>& key,
    const std::function<bool(const E&, const E&)>& equal,
    const std::function<std::shared_ptr<const E>(
        const std::shared_ptr<const E>&, const std::shared_ptr<const E>&,
        const std::shared_ptr<const E>&)>& merge) {
  using Index =
      std::unordered_map<std::string, const std::shared_ptr<const E>*>;
  auto index = [&](const auto& list, Index& out) {
    for (const auto& c : list) {
      std::string k = key(*c);
      if (k.empty() || !out.emplace(k, &c).second) return false;
    }
    return true;
  };
  Index bi, oi, ti;
  if (!index(b, bi) || !index(o, oi) || !index(t, ti)) return std::nullopt;
  auto adds = [&](const Index& side) {
    for (const auto& [k, c] : side) {
      if (!bi.contains(k)) return true;
    }
    return false;
  };
  for (const auto& [k, c] : bi) {
    if (!oi.contains(k) && !ti.contains(k) && adds(oi) && adds(ti)) {
      return std::nullopt;
    }
  }
  std::vector<std::shared_ptr<const E>> out;
  for (const auto& tc : t) {
    std::string k = key(*tc);
    auto bc = bi.find(k);
    auto oc = oi.find(k);
    if (bc != bi.end() && oc != oi.end()) {
      auto m = merge(*bc->second, *oc->second, tc);
      if (!m) return std::nullopt;
      out.push_back(std::move(m));
    } else if (bc != bi.end()) {
      if (!equal(*tc, **bc->second)) return std::nullopt;
    } else if (oc != oi.end()) {
      if (!equal(**oc->second, *tc)) return std::nullopt;
      out.push_back(*oc->second);
    } else {
      out.push_back(tc);
    }
  }
  for (const auto& oc : o) {
    std::string k = key(*oc);
    if (ti.contains(k)) continue;
    auto bc = bi.find(k);
    if (bc == bi.end()) {
      out.push_back(oc);
    } else if (!equal(*oc, **bc->second)) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace vn::merge::markup

#endif  // VN_CONTRACTS_MERGE_KINDS_XML_H_
