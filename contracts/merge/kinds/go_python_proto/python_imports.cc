// The Python import statements: their three-way merge and rendering, and the
// check that imports never bind one name twice.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/go_python_proto/python.h"

namespace vn::merge::py {

// Writes a statement from its fields, without a final line feed. Comments inside a parenthesised
// list are not among the fields used, which is why the merges below refuse statements that have
// them.
std::string RenderImport(const ImportStmt& s) {
  std::string out;
  if (!s.leadingDoc.empty()) out += s.leadingDoc + "\n";
  if (s.isFrom) {
    out += "from " + s.module + " import ";
    std::string list;
    for (size_t i = 0; i < s.names.size(); ++i) {
      if (i > 0) list += ", ";
      list += s.names[i].name;
      if (!s.names[i].alias.empty()) list += " as " + s.names[i].alias;
    }
    if (s.hasParens) list = "(" + list + ")";
    // With no leading doc, "from pkg import " takes 16 characters, so a list of 72 stays on the
    // line (88) and one of 73 is wrapped. A single name is not wrapped for its length. The wrapped
    // form writes its own parentheses and does not use list.
    if (s.multiline || (s.names.size() > 1 && out.size() + list.size() > 88)) {
      out += "(\n";
      std::string indent = s.indent.empty() ? "    " : s.indent;
      for (size_t i = 0; i < s.names.size(); ++i) {
        out += indent + s.names[i].name;
        if (!s.names[i].alias.empty()) out += " as " + s.names[i].alias;
        // The last name gets a comma only if the statement asks for a trailing one.
        if (s.trailingComma || i + 1 < s.names.size()) out += ",";
        out += "\n";
      }
      out += ")";
    } else {
      out += list;
    }
  } else {
    out += "import " + s.module;
    if (!s.alias.empty()) out += " as " + s.alias;
  }
  if (!s.trailingComment.empty()) out += "  " + s.trailingComment;
  return out;
}

// Returns false as soon as two imports bind the same name, whether by alias, by from-import or by
// package root.
bool ValidateImports(const std::vector<ImportStmt>& imports) {
  // plainPkg marks a name bound by an import without alias; those may share a root. Entries made
  // by an alias or a from-import tolerate no second binding.
  struct Binding {
    bool plainPkg = false;
    std::string root;
  };
  std::unordered_map<std::string, Binding> bound;
  for (const ImportStmt& s : imports) {
    if (!s.isFrom) {
      if (!s.alias.empty()) {
        if (!bound.emplace(s.alias, Binding{}).second) return false;
        continue;
      }
      // "import a.b" binds "a". Without a dot, find gives npos and substr takes the whole module.
      std::string root = s.module.substr(0, s.module.find('.'));
      auto it = bound.find(root);
      if (it != bound.end()) {
        // "import os" and "import os.path" both bind the package os, so they can stand together.
        // "import os" after "from x import os" returns false, because that entry is not plain.
        if (!it->second.plainPkg || it->second.root != root) return false;
        continue;
      }
      bound.emplace(root, Binding{true, root});
      continue;
    }
    // Names from __future__ are left out of the check.
    if (s.module == "__future__") continue;
    for (const ImportName& n : s.names) {
      if (!bound.emplace(n.Bound(), Binding{}).second) return false;
    }
  }
  return true;
}

namespace {

// Equal sides are tested first, so the same change made twice is accepted. Three different values
// give nullopt.
template <class T>
std::optional<T> Choose3(const T& b, const T& o, const T& t) {
  if (o == t) return o;
  if (b == o) return t;
  if (b == t) return o;
  return std::nullopt;
}

// MergeNames3 looks names up by their imported name, which is ambiguous in "a, a as b". The second
// set catches two entries that bind alike, as in "a as x, b as x".
bool HasDupNames(const std::vector<ImportName>& l) {
  std::unordered_set<std::string> names, bound;
  for (const ImportName& n : l) {
    if (!names.insert(n.name).second || !bound.insert(n.Bound()).second) {
      return true;
    }
  }
  return false;
}

// Entries are matched by imported name, so a new alias is an edit and not a removal plus an
// addition. nullopt is a conflict; an empty list means that no name is left.
std::optional<std::vector<ImportName>> MergeNames3(
    const std::vector<ImportName>& b, const std::vector<ImportName>& o,
    const std::vector<ImportName>& t) {
  if (HasDupNames(b) || HasDupNames(o) || HasDupNames(t)) return std::nullopt;
  auto find = [](const std::vector<ImportName>& l,
                 const std::string& name) -> const ImportName* {
    for (const ImportName& n : l) {
      if (n.name == name) return &n;
    }
    return nullptr;
  };
  std::vector<ImportName> kept;
  std::unordered_set<std::string> keptBound;
  for (const ImportName& bn : b) {
    const ImportName* on = find(o, bn.name);
    const ImportName* tn = find(t, bn.name);
    const ImportName* pick = nullptr;
    if (!on && !tn) continue;
    if (!on) {
      // A removal stands if the other side left the name as it was. Removed here and edited there
      // is a conflict.
      if (*tn == bn) continue;
      return std::nullopt;
    }
    if (!tn) {
      if (*on == bn) continue;
      return std::nullopt;
    }
    if (*on == *tn || *tn == bn) {
      pick = on;
    } else if (*on == bn) {
      pick = tn;
    } else {
      return std::nullopt;
    }
    // Distinct names may end up bound alike once aliases from both sides are combined; that is
    // refused.
    if (!keptBound.insert(pick->Bound()).second) return std::nullopt;
    kept.push_back(*pick);
  }
  std::vector<ImportName> added;
  for (const ImportName& tn : t) {
    if (find(b, tn.name)) continue;
    // Both sides may add the same name, but only with the same alias.
    if (const ImportName* on = find(o, tn.name); on && !(*on == tn)) {
      return std::nullopt;
    }
    added.push_back(tn);
  }
  for (const ImportName& on : o) {
    // Names that theirs added too are already in the list.
    if (find(b, on.name) || find(t, on.name)) continue;
    added.push_back(on);
  }
  // Base sets the style. With base [a, c], theirs adding d and ours b, the list becomes [a, b, c,
  // d]. With base [c, a] the old names keep their order and the sorted additions follow: [c, a, b,
  // d]. A base of no names or one counts as sorted.
  bool sorted = true;
  for (size_t i = 1; i < b.size(); ++i) {
    if (b[i - 1].name > b[i].name) sorted = false;
  }
  auto less = [](const ImportName& x, const ImportName& y) {
    return x.name != y.name ? x.name < y.name : x.alias < y.alias;
  };
  if (!sorted) std::stable_sort(added.begin(), added.end(), less);
  for (const ImportName& a : added) {
    if (!keptBound.insert(a.Bound()).second) return std::nullopt;
    kept.push_back(a);
  }
  if (sorted) std::stable_sort(kept.begin(), kept.end(), less);
  return kept;
}

// nullopt refuses; a statement with an empty module is dropped.
std::optional<ImportStmt> MergeThreeWay(const ImportStmt& b,
                                        const ImportStmt& o,
                                        const ImportStmt& t) {
  // An untouched side gives way to the other, whose statement is returned whole with its original
  // text.
  if (o.Same(t) || b.Same(t)) return o;
  if (b.Same(o)) return t;
  if (b.hasInnerComment || o.hasInnerComment || t.hasInnerComment) {
    return std::nullopt;
  }
  auto doc = Choose3(b.leadingDoc, o.leadingDoc, t.leadingDoc);
  auto tc = Choose3(b.trailingComment, o.trailingComment, t.trailingComment);
  if (!doc || !tc) return std::nullopt;
  ImportStmt m = b;
  m.leadingDoc = *doc;
  m.trailingComment = *tc;
  if (b.isFrom) {
    auto names = MergeNames3(b.names, o.names, t.names);
    if (!names) return std::nullopt;
    if (names->empty()) {
      // The empty module tells MergeImports to drop the statement, since a from-import without
      // names cannot be written.
      m.module.clear();
      return m;
    }
    m.names = std::move(*names);
    // A layout feature found in one version is enough to keep it.
    m.hasParens = b.hasParens || o.hasParens || t.hasParens;
    m.multiline = b.multiline || o.multiline || t.multiline;
    m.trailingComma = b.trailingComma || o.trailingComma || t.trailingComma;
    m.indent = !o.indent.empty()   ? o.indent
               : !t.indent.empty() ? t.indent
                                   : b.indent;
  } else {
    auto alias = Choose3(b.alias, o.alias, t.alias);
    if (!alias) return std::nullopt;
    m.alias = *alias;
  }
  // MergeImports writes raw, so it must be rebuilt after the fields change.
  m.raw = RenderImport(m);
  return m;
}

// There is no base to compare with, so an empty comment yields to the other, and two different
// ones conflict.
std::optional<std::string> PickComment(const std::string& a,
                                       const std::string& b) {
  if (a == b || b.empty()) return a;
  if (a.empty()) return b;
  return std::nullopt;
}

std::optional<ImportStmt> MergeTwoAdded(const ImportStmt& o,
                                        const ImportStmt& t) {
  if (o.Same(t)) return o;
  if (o.hasInnerComment || t.hasInnerComment) return std::nullopt;
  auto doc = PickComment(o.leadingDoc, t.leadingDoc);
  auto tc = PickComment(o.trailingComment, t.trailingComment);
  if (!doc || !tc) return std::nullopt;
  ImportStmt m = t;
  m.leadingDoc = *doc;
  m.trailingComment = *tc;
  if (t.isFrom) {
    // An empty base makes each name an addition, so the result is the sorted union of both lists.
    auto names = MergeNames3({}, o.names, t.names);
    if (!names || names->empty()) return std::nullopt;
    m.names = std::move(*names);
    m.hasParens = o.hasParens || t.hasParens;
    m.multiline = o.multiline || t.multiline;
    m.trailingComma = o.trailingComma || t.trailingComma;
  } else if (o.alias != t.alias) {
    return std::nullopt;
  }
  m.raw = RenderImport(m);
  return m;
}

}  // namespace

// Returns the merged import section, or nullopt to refuse. Statements are paired across versions
// by Key().
std::optional<std::string> MergeImports(const ParsedFile& base,
                                        const ParsedFile& ours,
                                        const ParsedFile& theirs) {
  if (ours.importRaw == theirs.importRaw) return std::string(ours.importRaw);
  if (base.importRaw == ours.importRaw) return std::string(theirs.importRaw);
  if (base.importRaw == theirs.importRaw) return std::string(ours.importRaw);
  for (const ParsedFile* f : {&base, &ours, &theirs}) {
    // Pairing needs unique keys, and comments that float between imports would be lost when the
    // section is rebuilt.
    if (f->hasStarImport || f->hasDupImpKeys || f->hasFloatImpCmt) {
      return std::nullopt;
    }
  }
  const size_t n = base.imports.size();
  std::unordered_map<std::string, size_t> basePos;
  for (size_t i = 0; i < n; ++i) basePos.emplace(base.imports[i].Key(), i);
  struct Side {
    std::unordered_map<std::string, const ImportStmt*> byKey;
    // gaps[i] holds the side's additions placed before base import i, and gaps[n] those after the
    // last one. The pointers lead into the ParsedFile, which outlives the Side.
    std::vector<std::vector<const ImportStmt*>> gaps;
  };
  auto place = [&](const ParsedFile& f, Side& s) {
    s.gaps.assign(n + 1, {});
    long last = -1;
    for (const ImportStmt& st : f.imports) {
      s.byKey.emplace(st.Key(), &st);
      auto it = basePos.find(st.Key());
      if (it != basePos.end()) {
        // With base [a, b, c], the side [a, x, c] puts x in gaps[1]. The side [b, a] fails: b sets
        // last to 1 and a is at 0. Reordered imports are refused, because gaps have a meaning only
        // while base's order holds.
        if (static_cast<long>(it->second) < last) return false;
        last = static_cast<long>(it->second);
      } else {
        s.gaps[last + 1].push_back(&st);
      }
    }
    return true;
  };
  Side o, t;
  if (!place(ours, o) || !place(theirs, t)) return std::nullopt;
  std::unordered_set<std::string> theirsAdded;
  for (const auto& g : t.gaps) {
    for (const ImportStmt* s : g) theirsAdded.insert(s->Key());
  }
  std::unordered_map<std::string, const ImportStmt*> oursAdded;
  for (const auto& g : o.gaps) {
    for (const ImportStmt* s : g) oursAdded.emplace(s->Key(), s);
  }
  std::vector<ImportStmt> out;
  std::unordered_set<std::string> emitted;
  auto emit = [&](ImportStmt s) {
    // A second statement with the same key makes the whole merge fail.
    if (!emitted.insert(s.Key()).second) return false;
    out.push_back(std::move(s));
    return true;
  };
  // Runs to n inclusive to cover the gap after the last base import, where there is no base
  // statement left to merge. Within a gap, additions from theirs come before those from ours.
  for (size_t g = 0; g <= n; ++g) {
    for (const ImportStmt* s : t.gaps[g]) {
      auto oa = oursAdded.find(s->Key());
      // An import added by both sides is merged once, at the place theirs gave it. The loop over
      // ours then skips it, even if ours put it in another gap.
      if (oa != oursAdded.end()) {
        auto m = MergeTwoAdded(*oa->second, *s);
        if (!m || !emit(std::move(*m))) return std::nullopt;
      } else if (!emit(*s)) {
        return std::nullopt;
      }
    }
    for (const ImportStmt* s : o.gaps[g]) {
      if (theirsAdded.contains(s->Key())) continue;
      if (!emit(*s)) return std::nullopt;
    }
    if (g == n) break;
    const ImportStmt& b = base.imports[g];
    auto oi = o.byKey.find(b.Key());
    auto ti = t.byKey.find(b.Key());
    const ImportStmt* os = oi == o.byKey.end() ? nullptr : oi->second;
    const ImportStmt* ts = ti == t.byKey.end() ? nullptr : ti->second;
    if (!os && !ts) continue;
    if (!os || !ts) {
      const ImportStmt* other = os ? os : ts;
      // Removed on one side: the removal holds if the other side left the statement unchanged, and
      // conflicts otherwise.
      if (other->Same(b)) continue;
      return std::nullopt;
    }
    auto m = MergeThreeWay(b, *os, *ts);
    if (!m) return std::nullopt;
    if (m->module.empty()) continue;
    if (!emit(std::move(*m))) return std::nullopt;
  }
  // Statements merged one by one can still clash over a name, for example when each side adds a
  // different module under one alias.
  if (!ValidateImports(out)) return std::nullopt;
  if (out.empty()) return std::string();
  auto future = [](const ImportStmt& s) {
    return s.isFrom && s.module == "__future__";
  };
  // Where the sections merge line by line into these very statements, with
  // the __future__ imports first, that text keeps the groups base and the
  // sides set apart with blank lines; the section is written anew only
  // where it does not.
  if (std::optional<std::string> lines =
          LineMerge3(base.importRaw, ours.importRaw, theirs.importRaw)) {
    // The line merge is trusted only after parsing it again: the text must be nothing but an
    // import section, with the same statements in the same order as out.
    std::optional<ParsedFile> f = ParseFile(*lines);
    if (f && f->importRaw == *lines && f->decls.empty() &&
        std::is_partitioned(f->imports.begin(), f->imports.end(), future) &&
        !f->hasDupImpKeys && !f->hasFloatImpCmt && !f->hasStarImport &&
        f->imports.size() == out.size() &&
        std::equal(out.begin(), out.end(), f->imports.begin(),
                   [](const ImportStmt& x, const ImportStmt& y) {
                     return x.Same(y);
                   })) {
      return lines;
    }
  }
  // The fallback moves the __future__ imports to the front, where Python requires them, and keeps
  // the order within both groups. One blank line separates the groups.
  std::string futures, rest;
  for (const ImportStmt& s : out) {
    std::string& dst = future(s) ? futures : rest;
    if (!dst.empty()) dst += "\n";
    dst += s.raw;
  }
  std::string text = futures;
  if (!futures.empty() && !rest.empty()) text += "\n\n";
  text += rest;
  text += "\n";
  return text;
}

}  // namespace vn::merge::py
