// The import section of a brace-language file merged as a keyed set: the
// sides' statements by key, a selective import both sides extended name by
// name, and the section rendered again in base's order with each side's
// additions between the statements they stood between.
#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/keyed_order.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/brace/brace.h"
#include "contracts/merge/kinds/brace/brace_parse.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {
namespace {

// Compares the statement's text and what surrounds it, so a side that only edited a doc comment or
// only added a blank line above counts as having changed the import. Group, module path and bound
// names are left out of the comparison.
bool SameImport(const ImportSpec& a, const ImportSpec& b) {
  return a.key == b.key && a.raw == b.raw && a.alias == b.alias &&
         a.doc == b.doc && a.comment == b.comment &&
         a.selective == b.selective && a.blankAbove == b.blankAbove;
}

// Merges one import that both sides changed in different ways. Alias, doc, comment and blank lines
// are chosen three-way, the items by set arithmetic; nullopt makes MergeImports give up on the
// whole section.
std::optional<ImportSpec> MergeSelectiveSpec(Lang lang, const ImportSpec& b,
                                             const ImportSpec& o,
                                             const ImportSpec& t) {
  bool side_items = !o.selective.empty() || !t.selective.empty();
  // A base without items passes when it has no text, as the base MergeImports builds for an import
  // both sides added, or when both sides now list items. A whole-module import that only one side
  // made selective is not merged by name.
  bool base_ok = !b.selective.empty() || b.raw.empty() ||
                 (!o.selective.empty() && !t.selective.empty());
  if (!side_items || !base_ok) return std::nullopt;
  std::optional<std::string> alias = ChooseThreeWay(b.alias, o.alias, t.alias);
  std::optional<std::string> doc = ChooseThreeWay(b.doc, o.doc, t.doc);
  std::optional<std::string> comment =
      ChooseThreeWay(b.comment, o.comment, t.comment);
  std::optional<int> blank =
      ChooseThreeWay(b.blankAbove, o.blankAbove, t.blankAbove);
  if (!alias || !doc || !comment || !blank) return std::nullopt;
  std::set<std::string> base_items(b.selective.begin(), b.selective.end());
  std::set<std::string> ours_items(o.selective.begin(), o.selective.end());
  std::set<std::string> theirs_items(t.selective.begin(), t.selective.end());
  std::set<std::string> items;
  // An item of base survives only if both sides kept it; an item new on either side is added. With
  // base {A, B}, ours {A, C} and theirs {A, B, D}, B goes because ours dropped it, and the result
  // is {A, C, D}.
  for (const std::string& x : base_items) {
    if (ours_items.contains(x) && theirs_items.contains(x)) items.insert(x);
  }
  for (const std::string& x : ours_items) {
    if (!base_items.contains(x)) items.insert(x);
  }
  for (const std::string& x : theirs_items) {
    if (!base_items.contains(x)) items.insert(x);
  }
  // For a spec without items RenderSelectiveImport returns raw, which is still empty at that
  // point, so a list emptied by removals has to end here.
  if (items.empty()) return std::nullopt;
  ImportSpec out;
  out.group = b.group;
  out.kind = b.kind;
  out.key = b.key;
  out.modulePath = b.modulePath;
  out.selective.assign(items.begin(), items.end());
  out.alias = *alias;
  out.doc = *doc;
  out.comment = *comment;
  out.blankAbove = *blank;
  std::unordered_set<std::string> names;
  // Returns false for a name this statement already binds. If ours adds `A as X` and theirs `B as
  // X`, both items survive the set merge, and the second X ends it.
  auto add = [&](std::string n) {
    if (!names.insert(n).second) return false;
    out.localNames.push_back(std::move(n));
    return true;
  };
  if (lang == Lang::kGleam) {
    add("mod:" + (out.alias.empty()
                      ? std::string(LastSegment(b.modulePath, "/"))
                      : out.alias));
  }
  // The bound name is the last word of the item, so `Some as S` gives S and Gleam's `type Option`
  // gives type:Option. The prefixes must match those SelectiveItems and the Gleam parser write,
  // because MergeImports compares names across imports.
  for (const std::string& item : out.selective) {
    std::vector<std::string_view> words;
    size_t k = 0;
    while (k < item.size()) {
      size_t s = item.find_first_not_of(" \t\r\n", k);
      if (s == std::string::npos) break;
      size_t e = item.find_first_of(" \t\r\n", s);
      if (e == std::string::npos) e = item.size();
      words.push_back(std::string_view(item).substr(s, e - s));
      k = e;
    }
    if (words.empty()) continue;
    std::string name(words.back());
    if (lang == Lang::kGleam && words.front() == "type") name = "type:" + name;
    if (!add(std::move(name))) return std::nullopt;
  }
  out.raw = RenderSelectiveImport(lang, out);
  return out;
}

// The merged imports in the order of the three lists: base's order (or the
// order of a side that reordered them), each side's additions between the
// imports they stood between there (theirs before ours). Order is meaning in
// an import section: a later import may shadow an earlier one or build on
// it (a relative import, an include).
std::optional<std::vector<const ImportSpec*>> OrderedImports(
    const ParsedFile& b, const ParsedFile& o, const ParsedFile& t,
    const std::map<std::string, ImportSpec>& merged) {
  auto keys = [](const std::vector<ImportSpec>& v) {
    std::vector<std::string_view> out;
    for (const ImportSpec& s : v) out.push_back(s.key);
    return out;
  };
  const std::vector<std::string_view> kb = keys(b.imports),
                                      ko = keys(o.imports),
                                      kt = keys(t.imports);
  std::optional<std::vector<KeyedSlot>> slots = MergeKeyOrder(kb, ko, kt);
  // The order and the merged map are worked out separately and have to agree: a different count
  // here, or a slot whose key is not found below, ends the merge instead of losing an import.
  if (!slots || slots->size() != merged.size()) return std::nullopt;
  std::vector<const ImportSpec*> out;
  for (const KeyedSlot& slot : *slots) {
    const std::string_view key = slot.base != KeyedSlot::kAbsent ? kb[slot.base]
                                 : slot.theirs != KeyedSlot::kAbsent
                                     ? kt[slot.theirs]
                                     : ko[slot.ours];
    auto it = merged.find(std::string(key));
    if (it == merged.end()) return std::nullopt;
    // Points into merged, so the caller must keep that map unchanged while it uses the result.
    out.push_back(&it->second);
  }
  return out;
}

}  // namespace

// Order is ignored: [A, B] equals [B, A]. A key repeated within a list makes the answer false even
// for two identical lists, since in a the second emplace fails and in b the entry was erased at
// its first match.
bool SameImportSets(const std::vector<ImportSpec>& a,
                    const std::vector<ImportSpec>& b) {
  if (a.size() != b.size()) return false;
  std::unordered_map<std::string_view, const ImportSpec*> index;
  for (const ImportSpec& s : a) {
    if (!index.emplace(s.key, &s).second) return false;
  }
  for (const ImportSpec& s : b) {
    auto it = index.find(s.key);
    if (it == index.end() || !SameImport(*it->second, s)) return false;
    index.erase(it);
  }
  return true;
}

// Returns the merged section's text, or nullopt when the sides cannot be reconciled. rebuilt may
// be null; it is filled, in output order, only when the section is rendered anew, and stays as
// passed on the three early returns and on failure.
std::optional<std::string> MergeImports(
    const ParsedFile& b, const ParsedFile& o, const ParsedFile& t,
    std::optional<std::vector<ImportSpec>>* rebuilt) {
  if (SameImportSets(o.imports, t.imports)) return std::string(o.importRaw);
  if (SameImportSets(b.imports, o.imports)) return std::string(t.importRaw);
  if (SameImportSets(b.imports, t.imports)) return std::string(o.importRaw);
  const Lang lang = b.prof.lang;
  using Index = std::unordered_map<std::string_view, const ImportSpec*>;
  auto index = [](const std::vector<ImportSpec>& v, Index& out) {
    for (const ImportSpec& s : v) {
      if (!out.emplace(s.key, &s).second) return false;
    }
    return true;
  };
  Index bi, oi, ti;
  // Everything below pairs the versions by key, so a key that repeats within one version ends the
  // merge.
  if (!index(b.imports, bi) || !index(o.imports, oi) || !index(t.imports, ti)) {
    return std::nullopt;
  }
  // What a side did relative to base: the imports it changed or added, then base's record of each
  // one it removed. Base {A, B} against a side {A', C} gives A', C, B.
  auto touched = [&](const std::vector<ImportSpec>& side, const Index& si) {
    std::vector<const ImportSpec*> out;
    for (const ImportSpec& s : side) {
      auto it = bi.find(s.key);
      if (it == bi.end() || !SameImport(*it->second, s)) out.push_back(&s);
    }
    for (const ImportSpec& s : b.imports) {
      if (!si.contains(s.key)) out.push_back(&s);
    }
    return out;
  };
  std::vector<const ImportSpec*> to = touched(o.imports, oi);
  std::vector<const ImportSpec*> tt = touched(t.imports, ti);
  for (const ImportSpec* x : to) {
    for (const ImportSpec* y : tt) {
      // A wildcard can bring in names that no record lists, so the name check further down cannot
      // see a clash through it. Wildcards touched on both sides, or `a.*` on one side and `a.X` on
      // the other, therefore end the merge.
      if (!x->wildcardScope.empty() && !y->wildcardScope.empty()) {
        return std::nullopt;
      }
      if (!x->wildcardScope.empty() &&
          y->modulePath.starts_with(x->wildcardScope)) {
        return std::nullopt;
      }
      if (!y->wildcardScope.empty() &&
          x->modulePath.starts_with(y->wildcardScope)) {
        return std::nullopt;
      }
    }
  }
  std::map<std::string, ImportSpec> merged;
  for (const ImportSpec& bs : b.imports) {
    auto oit = oi.find(bs.key);
    auto tit = ti.find(bs.key);
    const ImportSpec* os = oit == oi.end() ? nullptr : oit->second;
    const ImportSpec* ts = tit == ti.end() ? nullptr : tit->second;
    // An import removed on both sides, or removed on one and untouched on the other, is dropped.
    // Removed on one and changed on the other has no answer.
    if (os == nullptr && ts == nullptr) continue;
    if (os == nullptr) {
      if (SameImport(*ts, bs)) continue;
      return std::nullopt;
    }
    if (ts == nullptr) {
      if (SameImport(*os, bs)) continue;
      return std::nullopt;
    }
    bool oc = !SameImport(*os, bs);
    bool tc = !SameImport(*ts, bs);
    if (!oc && !tc) {
      merged.emplace(bs.key, bs);
    } else if (!oc) {
      merged.emplace(bs.key, *ts);
    } else if (!tc) {
      merged.emplace(bs.key, *os);
    } else if (SameImport(*os, *ts)) {
      merged.emplace(bs.key, *os);
    } else {
      // Only imports with item lists can absorb two different edits; for the rest this gives
      // nullopt.
      std::optional<ImportSpec> m = MergeSelectiveSpec(lang, bs, *os, *ts);
      if (!m) return std::nullopt;
      merged.emplace(bs.key, std::move(*m));
    }
  }
  for (const ImportSpec& s : t.imports) {
    if (!bi.contains(s.key)) merged.emplace(s.key, s);
  }
  for (const ImportSpec& s : o.imports) {
    if (bi.contains(s.key)) continue;
    auto it = merged.find(s.key);
    if (it == merged.end()) {
      merged.emplace(s.key, s);
      continue;
    }
    if (SameImport(it->second, s)) continue;
    // Two different additions under one key can be joined only if both list items and share an
    // alias, as no earlier alias exists to choose by.
    if (s.selective.empty() || it->second.selective.empty() ||
        s.alias != it->second.alias) {
      return std::nullopt;
    }
    // raw and selective stay empty: the empty raw passes the base test in MergeSelectiveSpec, and
    // without base items the result is the union, {A, B} and {B, C} giving {A, B, C}.
    ImportSpec base;
    base.group = it->second.group;
    base.kind = it->second.kind;
    base.key = it->second.key;
    base.modulePath = it->second.modulePath;
    base.alias = it->second.alias;
    std::optional<ImportSpec> m = MergeSelectiveSpec(lang, base, s, it->second);
    if (!m) return std::nullopt;
    it->second = std::move(*m);
  }
  // Two imports with different keys may not bind the same local name, whichever version they came
  // from: `a.Foo` from ours and `b.Foo` from theirs give no merge. The views point into merged,
  // which must not change from here on.
  std::unordered_map<std::string_view, std::string_view> bound;
  for (const auto& [k, s] : merged) {
    for (const std::string& n : s.localNames) {
      if (n.empty()) continue;
      auto [it, fresh] = bound.emplace(n, s.key);
      if (!fresh && it->second != s.key) return std::nullopt;
    }
  }
  std::optional<std::vector<const ImportSpec*>> order =
      OrderedImports(b, o, t, merged);
  if (!order) return std::nullopt;
  if (rebuilt != nullptr) {
    rebuilt->emplace();
    for (const ImportSpec* s : *order) (*rebuilt)->push_back(*s);
  }
  std::string out;
  for (size_t i = 0; i < order->size(); ++i) {
    const ImportSpec& s = *(*order)[i];
    if (i > 0) {
      // The empty lines a version set above the statement, and one between
      // two groups.
      const bool regroup = (*order)[i - 1]->group != s.group;
      // With blankAbove 0 a change of group still gives one empty line; with blankAbove 2 there
      // are two, and the group adds none. The first statement gets none.
      out.append(std::max(s.blankAbove, regroup ? 1 : 0), '\n');
    }
    if (!s.doc.empty()) {
      out += s.doc;
      out.push_back('\n');
    }
    out += s.raw;
    if (!s.comment.empty()) {
      out.push_back(' ');
      out += s.comment;
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace vn::merge::brace
