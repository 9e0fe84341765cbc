#include "cli/internal/workspace/ignore_names.h"

#include <algorithm>
#include <unordered_set>

namespace vn::workspace {
namespace {

struct PatternKey {
  std::string_view text;
  bool dir_only;
  bool operator==(const PatternKey&) const = default;
};
struct PatternKeyHash {
  size_t operator()(const PatternKey& k) const {
    return std::hash<std::string_view>()(k.text) * 2 + (k.dir_only ? 1 : 0);
  }
};

}  // namespace

void NameRuleTable::Slot::Add(const NameRule& r) {
  if (!any || r.order >= any->order) any = r;
  if (!r.dir_only && (!files || r.order >= files->order)) files = r;
}

void NameRuleTable::Add(const NameRule& r) {
  switch (r.match) {
    case NameMatch::kWhole:
      whole_[r.key].Add(r);
      return;
    case NameMatch::kTail: {
      auto [it, fresh] = tails_.try_emplace(r.key);
      it->second.Add(r);
      if (fresh && std::find(tail_sizes_.begin(), tail_sizes_.end(),
                             r.key.size()) == tail_sizes_.end()) {
        tail_sizes_.push_back(r.key.size());
      }
      return;
    }
    case NameMatch::kGlob:
      globs_.push_back(r);
      return;
  }
}

std::shared_ptr<const NameRuleTable> NameRuleTable::Over(
    std::shared_ptr<const NameRuleTable> up, std::vector<NameRule> own) {
  if (own.empty()) return up;
  // The tables above that are not much larger than what this one holds are
  // taken into it, so that the chain's tables grow in size from the newest
  // to the oldest: a lookup reads a handful of them however deep the tree,
  // and each rule is copied a handful of times.
  std::vector<const NameRuleTable*> taken;  // the newest first
  size_t size = own.size();
  const NameRuleTable* rest = up.get();
  while (rest != nullptr && rest->size_ <= 2 * size) {
    taken.push_back(rest);
    size += rest->size_;
    rest = rest->up_.get();
  }
  auto t = std::make_shared<NameRuleTable>();
  for (auto c = taken.rbegin(); c != taken.rend(); ++c) {
    for (const auto* slots : {&(*c)->whole_, &(*c)->tails_}) {
      for (const auto& [key, slot] : *slots) {
        for (const auto& r : {slot.any, slot.files})
          if (r) t->Add(*r);
      }
    }
    for (const NameRule& r : (*c)->globs_) t->Add(r);
  }
  for (const NameRule& r : own) t->Add(r);
  t->up_ = taken.empty() ? std::move(up) : taken.back()->up_;
  // Of two rules of one pattern, the later decides whenever the earlier
  // would: the earlier goes.
  std::unordered_set<PatternKey, PatternKeyHash> seen;
  std::vector<NameRule> kept;
  for (auto r = t->globs_.rbegin(); r != t->globs_.rend(); ++r) {
    if (seen.insert({r->text, r->dir_only}).second) kept.push_back(*r);
  }
  std::reverse(kept.begin(), kept.end());
  t->globs_ = std::move(kept);
  t->size_ = t->whole_.size() + t->tails_.size() + t->globs_.size();
  return t;
}

std::optional<std::pair<uint64_t, bool>> NameRuleTable::OwnMatch(
    std::string_view name, const glob::SplitPath& seg, bool is_dir) const {
  const NameRule* best = nullptr;
  auto weigh = [&](const Slot& s) {
    const std::optional<NameRule>& r = is_dir ? s.any : s.files;
    if (r && (best == nullptr || r->order > best->order)) best = &*r;
  };
  if (!whole_.empty()) {
    if (auto it = whole_.find(name); it != whole_.end()) weigh(it->second);
  }
  for (size_t n : tail_sizes_) {
    if (n > name.size()) continue;
    if (auto it = tails_.find(name.substr(name.size() - n)); it != tails_.end())
      weigh(it->second);
  }
  for (auto g = globs_.rbegin(); g != globs_.rend(); ++g) {
    if (best != nullptr && g->order < best->order) break;
    if (g->dir_only && !is_dir) continue;
    if (g->glob->Match(seg)) {
      best = &*g;
      break;
    }
  }
  if (best == nullptr) return std::nullopt;
  return std::pair{best->order, !best->negate};
}

std::optional<std::pair<uint64_t, bool>> NameRuleTable::LastMatch(
    std::string_view name, const glob::SplitPath& seg, bool is_dir) const {
  // Each table holds rules weighed after all of those above it: the first
  // with a match has the last one.
  for (const NameRuleTable* t = this; t != nullptr; t = t->up_.get()) {
    if (auto m = t->OwnMatch(name, seg, is_dir)) return m;
  }
  return std::nullopt;
}

}  // namespace vn::workspace
