// The use section of a Rust file merged leaf by leaf: each side's added and
// removed leaves (one imported path each) against base's, refused where
// attributed leaves, globs or doc comments collide, and written back as the
// line merge of the sections where that holds the merged leaves, else with
// each base declaration none of whose groups changed kept as written and the
// rest rendered grouped by parent path and sorted.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/tsjs_rust/rust.h"

namespace vn::merge::rust {
namespace {

using LeafIndex = std::map<std::string, const UseLeaf*>;

std::optional<LeafIndex> Index(const std::vector<UseLeaf>& leaves) {
  LeafIndex out;
  for (const UseLeaf& l : leaves) {
    if (!out.emplace(l.Key(), &l).second) return std::nullopt;
  }
  return out;
}

bool LeavesEqual(const std::vector<UseLeaf>& a, const std::vector<UseLeaf>& b) {
  if (a.size() != b.size()) return false;
  std::multimap<std::string, const UseLeaf*> idx;
  for (const UseLeaf& l : a) idx.emplace(l.Key(), &l);
  for (const UseLeaf& l : b) {
    auto [lo, hi] = idx.equal_range(l.Key());
    bool found = false;
    for (auto it = lo; it != hi; ++it) {
      if (it->second->doc == l.doc) found = true;
    }
    if (!found) return false;
  }
  return true;
}

// Whether an attributed leaf of first imports a path, or binds a name, that
// a leaf of second does.
bool LeavesCollide(const std::vector<const UseLeaf*>& first,
                   const std::vector<const UseLeaf*>& second) {
  for (const UseLeaf* a : first) {
    if (a->attrs.empty()) continue;
    std::string path = a->FullPath();
    std::string name = a->LocalName();
    for (const UseLeaf* b : second) {
      if (path == b->FullPath()) return true;
      if (!name.empty() && name == b->LocalName()) return true;
    }
  }
  return false;
}

bool GlobsConflict(const std::vector<const UseLeaf*>& globs,
                   const std::vector<const UseLeaf*>& changes) {
  for (const UseLeaf* g : globs) {
    std::string p = g->ParentPath();
    for (const UseLeaf* x : changes) {
      if (x->glob || x->ParentPath() == p ||
          x->FullPath().starts_with(p + "::")) {
        return true;
      }
    }
  }
  return false;
}

std::string LeafPath(const UseLeaf& l) {
  if (l.self && l.segments.size() > 1) {
    std::string s = l.leading_colon ? "::" : "";
    for (size_t i = 0; i + 1 < l.segments.size(); ++i) {
      if (i > 0) s += "::";
      s += l.segments[i];
    }
    return s;
  }
  return l.FullPath();
}

std::string RenderUses(const std::vector<const UseLeaf*>& leaves) {
  if (leaves.empty()) return "";
  std::map<std::pair<std::string, std::string>, std::vector<const UseLeaf*>>
      groups;
  std::vector<const UseLeaf*> alone;
  for (const UseLeaf* l : leaves) {
    if (!l->attrs.empty() || !l->doc.empty() || l->glob) {
      alone.push_back(l);
    } else {
      groups[{l->vis, l->ParentPath()}].push_back(l);
    }
  }
  std::vector<std::string> stmts;
  for (auto& [gk, list] : groups) {
    std::sort(list.begin(), list.end(), [](const UseLeaf* a, const UseLeaf* b) {
      if (a->self != b->self) return a->self;
      if (a->segments.back() != b->segments.back())
        return a->segments.back() < b->segments.back();
      return a->alias < b->alias;
    });
    std::string prefix = gk.first.empty() ? "use " : gk.first + " use ";
    if (list.size() == 1 || gk.second.empty()) {
      for (const UseLeaf* l : list) {
        std::string s = prefix + LeafPath(*l);
        if (!l->alias.empty()) s += " as " + l->alias;
        stmts.push_back(s + ";");
      }
      continue;
    }
    std::string s = prefix + gk.second + (gk.second == "::" ? "{" : "::{");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) s += ", ";
      s += list[i]->segments.back();
      if (!list[i]->alias.empty()) s += " as " + list[i]->alias;
    }
    stmts.push_back(s + "};");
  }
  std::sort(stmts.begin(), stmts.end());
  std::sort(alone.begin(), alone.end(), [](const UseLeaf* a, const UseLeaf* b) {
    return a->Key() < b->Key();
  });
  std::string out;
  for (const std::string& s : stmts) out += s + "\n";
  for (const UseLeaf* l : alone) {
    if (!l->doc.empty()) out += l->doc + "\n";
    if (!l->attrs.empty()) out += l->attrs + "\n";
    if (!l->vis.empty()) out += l->vis + " ";
    out += "use " + LeafPath(*l);
    if (!l->alias.empty()) out += " as " + l->alias;
    out += ";\n";
  }
  return out;
}

}  // namespace

std::optional<std::string> MergeUses(const ParsedFile& b, const ParsedFile& o,
                                     const ParsedFile& t) {
  if (b.uses_as_text || o.uses_as_text || t.uses_as_text) {
    return ChooseByNormalForm(b.use_raw, o.use_raw, t.use_raw);
  }
  if (LeavesEqual(o.uses, t.uses)) return std::string(o.use_raw);
  if (LeavesEqual(b.uses, o.uses)) return std::string(t.use_raw);
  if (LeavesEqual(b.uses, t.uses)) return std::string(o.use_raw);
  std::optional<LeafIndex> bi = Index(b.uses);
  std::optional<LeafIndex> oi = Index(o.uses);
  std::optional<LeafIndex> ti = Index(t.uses);
  if (!bi || !oi || !ti) return std::nullopt;
  auto diff = [](const LeafIndex& x, const LeafIndex& y) {
    std::vector<const UseLeaf*> out;
    for (const auto& [k, l] : x) {
      if (!y.contains(k)) out.push_back(l);
    }
    return out;
  };
  std::vector<const UseLeaf*> o_add = diff(*oi, *bi);
  std::vector<const UseLeaf*> t_add = diff(*ti, *bi);
  std::vector<const UseLeaf*> o_rm = diff(*bi, *oi);
  std::vector<const UseLeaf*> t_rm = diff(*bi, *ti);
  auto join = [](std::vector<const UseLeaf*> a,
                 const std::vector<const UseLeaf*>& c) {
    a.insert(a.end(), c.begin(), c.end());
    return a;
  };
  std::vector<const UseLeaf*> o_ch = join(o_add, o_rm);
  std::vector<const UseLeaf*> t_ch = join(t_add, t_rm);
  auto any_attr = [](const std::vector<const UseLeaf*>& l) {
    return std::any_of(l.begin(), l.end(),
                       [](const UseLeaf* x) { return !x->attrs.empty(); });
  };
  if (any_attr(o_ch) && any_attr(t_ch)) return std::nullopt;
  if (LeavesCollide(o_ch, t_ch) || LeavesCollide(t_ch, o_ch)) {
    return std::nullopt;
  }
  std::vector<const UseLeaf*> base_attr;
  for (const auto& [k, l] : *bi) {
    if (!l->attrs.empty()) base_attr.push_back(l);
  }
  if (LeavesCollide(base_attr, o_add) || LeavesCollide(base_attr, t_add)) {
    return std::nullopt;
  }
  auto globs = [](const std::vector<const UseLeaf*>& l) {
    std::vector<const UseLeaf*> out;
    for (const UseLeaf* x : l) {
      if (x->glob) out.push_back(x);
    }
    return out;
  };
  std::vector<const UseLeaf*> og = globs(o_ch);
  std::vector<const UseLeaf*> tg = globs(t_ch);
  if ((!og.empty() && !tg.empty()) || GlobsConflict(og, t_ch) ||
      GlobsConflict(tg, o_ch)) {
    return std::nullopt;
  }
  std::map<std::string, const UseLeaf*> result;
  for (const auto& [k, bl] : *bi) {
    auto ol = oi->find(k);
    auto tl = ti->find(k);
    bool in_o = ol != oi->end();
    bool in_t = tl != ti->end();
    if (in_o && in_t) {
      const UseLeaf* pick = bl;
      bool od = ol->second->doc != bl->doc;
      bool td = tl->second->doc != bl->doc;
      if (od && td && ol->second->doc != tl->second->doc) return std::nullopt;
      if (od) {
        pick = ol->second;
      } else if (td) {
        pick = tl->second;
      }
      result.emplace(k, pick);
    } else if (in_o) {
      if (ol->second->doc != bl->doc) return std::nullopt;
    } else if (in_t) {
      if (tl->second->doc != bl->doc) return std::nullopt;
    }
  }
  for (const UseLeaf* l : t_add) result.emplace(l->Key(), l);
  for (const UseLeaf* l : o_add) {
    auto it = result.find(l->Key());
    if (it == result.end()) {
      result.emplace(l->Key(), l);
    } else if (it->second->doc != l->doc) {
      if (it->second->doc.empty()) {
        it->second = l;
      } else if (!l->doc.empty()) {
        return std::nullopt;
      }
    }
  }
  // Where the sections merge line by line into these very leaves (each once,
  // with the chosen doc comments), that text keeps each side's use where it
  // put it; the section is written anew only where it does not.
  if (std::optional<std::string> lines =
          LineMerge3(b.use_raw, o.use_raw, t.use_raw)) {
    std::optional<ParsedFile> f = ParseFile(*lines);
    if (f && !f->uses_as_text && f->decls.empty() && f->use_raw == *lines &&
        f->uses.size() == result.size()) {
      std::optional<LeafIndex> fi = Index(f->uses);
      bool same = fi.has_value();
      for (const auto& [k, l] : result) {
        if (!same) break;
        auto it = fi->find(k);
        same = it != fi->end() && it->second->doc == l->doc;
      }
      if (same) return lines;
    }
  }
  // A base declaration none of whose leaves changed, and whose groups gain
  // or lose no leaf, keeps its text as written: re-rendering it would only
  // rewrite lines neither side touched.
  std::set<std::pair<std::string, std::string>> touched;
  for (const std::vector<const UseLeaf*>* l : {&o_ch, &t_ch}) {
    for (const UseLeaf* x : *l) touched.insert({x->vis, x->ParentPath()});
  }
  std::map<int, std::vector<const UseLeaf*>> by_stmt;
  for (const UseLeaf& l : b.uses) by_stmt[l.stmt].push_back(&l);
  std::set<const UseLeaf*> kept_as_written;
  std::string written;
  for (const auto& [stmt, leaves] : by_stmt) {
    bool keep = true;
    for (const UseLeaf* l : leaves) {
      auto it = result.find(l->Key());
      if (it == result.end() || it->second->doc != l->doc ||
          touched.contains({l->vis, l->ParentPath()})) {
        keep = false;
        break;
      }
    }
    if (!keep) continue;
    for (const UseLeaf* l : leaves) kept_as_written.insert(result[l->Key()]);
    written += leaves.front()->raw;
    written += '\n';
  }
  std::map<std::string, std::string> alias_of;
  std::map<std::string, std::string> vis_of;
  std::map<std::string, std::string> path_of;
  std::vector<const UseLeaf*> merged;
  for (const auto& [k, l] : result) {
    std::string path = l->attrs + "|" + l->FullPath();
    auto [a, fa] = alias_of.emplace(path, l->alias);
    if (!fa && a->second != l->alias) return std::nullopt;
    auto [v, fv] = vis_of.emplace(path, l->vis);
    if (!fv && v->second != l->vis) return std::nullopt;
    std::string name = l->LocalName();
    if (!name.empty()) {
      auto [n, fn] = path_of.emplace(l->attrs + "|" + name, l->FullPath());
      if (!fn && n->second != l->FullPath()) return std::nullopt;
    }
    if (!kept_as_written.contains(l)) merged.push_back(l);
  }
  return written + RenderUses(merged);
}

}  // namespace vn::merge::rust
