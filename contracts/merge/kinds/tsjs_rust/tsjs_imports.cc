// The import section of TypeScript and JavaScript files merged statement by
// statement: a statement both sides changed merges its named specifiers as
// a set, statements both sides added merge when they bind no name twice.
// Also the specifier-list merge and rendering that named export lists use.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/tsjs_rust/tsjs.h"

namespace vn::merge::tsjs {

// Joins two texts that have no common base: equal ones give one copy, and an empty one yields to
// the other. Two different non-empty texts are refused, as there is no ground for preferring
// either.
std::optional<std::string> MergeAddedText(const std::string& o,
                                          const std::string& t) {
  if (o == t) return o;
  if (o.empty()) return t;
  if (t.empty()) return o;
  return std::nullopt;
}

namespace {

std::optional<std::string> Merge3(const std::string& b, const std::string& o,
                                  const std::string& t) {
  return ChooseThreeWay(b, o, t);
}

std::optional<std::string> Merge2(const std::string& o, const std::string& t) {
  return MergeAddedText(o, t);
}

// MergeSpecs matches specifiers by imported name, and FindSpec returns just the first match. A
// list such as `{ a, a as b }` has two entries for one imported name, so it can't be matched
// reliably and is refused.
bool HasRepeats(const std::vector<NamedSpec>& l) {
  std::unordered_set<std::string> imported;
  std::unordered_set<std::string> local;
  for (const NamedSpec& s : l) {
    if (!imported.insert(s.imported).second || !local.insert(s.local).second)
      return true;
  }
  return false;
}

// The pointer refers into l and is valid only while l is unchanged; null means the name is absent.
const NamedSpec* FindSpec(const std::vector<NamedSpec>& l,
                          const std::string& imported) {
  for (const NamedSpec& s : l) {
    if (s.imported == imported) return &s;
  }
  return nullptr;
}

}  // namespace

// Merges specifier lists as sets keyed by imported name. Base's survivors come first, each checked
// against both sides, then the additions of both. nullopt means a conflict, while an empty vector
// is a valid result that the callers handle themselves. For lists added without a base, b is
// passed empty and all entries count as additions.
std::optional<std::vector<NamedSpec>> MergeSpecs(
    const std::vector<NamedSpec>& b, const std::vector<NamedSpec>& o,
    const std::vector<NamedSpec>& t) {
  if (HasRepeats(b) || HasRepeats(o) || HasRepeats(t)) return std::nullopt;
  std::vector<NamedSpec> out;
  std::unordered_set<std::string> locals;
  for (const NamedSpec& s : b) {
    const NamedSpec* l = FindSpec(o, s.imported);
    const NamedSpec* r = FindSpec(t, s.imported);
    const NamedSpec* keep = nullptr;
    if (l != nullptr && r != nullptr) {
      // The side that differs from base wins. For base `a`, ours `a as x` and theirs `a`, theirs
      // equals base and ours is kept. Had theirs been `a as y`, both would differ from base and
      // from each other, and the merge is refused.
      if (*l == *r || *l == s) {
        keep = r;
      } else if (*r == s) {
        keep = l;
      } else {
        return std::nullopt;
      }
      if (*l == *r) keep = l;
    } else if (l != nullptr) {
      // Theirs removed this one. That stands only if ours left it as in base; then keep stays null
      // and the specifier is dropped. The next branch is the mirror case.
      if (!(*l == s)) return std::nullopt;
    } else if (r != nullptr) {
      if (!(*r == s)) return std::nullopt;
    }
    if (keep == nullptr) continue;
    // Two imported names may not end up under one local name, for instance after one side renamed
    // a specifier to a name the other kept.
    if (!locals.insert(keep->local).second) return std::nullopt;
    out.push_back(*keep);
  }
  std::vector<NamedSpec> added;
  for (const NamedSpec& s : t) {
    if (FindSpec(b, s.imported) != nullptr) continue;
    if (const NamedSpec* l = FindSpec(o, s.imported)) {
      // Both sides added the same imported name. It is taken once, but only if they agree on its
      // local name and on whether it is a type.
      if (l->is_type != s.is_type || l->local != s.local) return std::nullopt;
    }
    added.push_back(s);
  }
  for (const NamedSpec& s : o) {
    if (FindSpec(b, s.imported) != nullptr ||
        FindSpec(t, s.imported) != nullptr) {
      continue;
    }
    added.push_back(s);
  }
  auto less = [](const NamedSpec& x, const NamedSpec& y) {
    return x.imported != y.imported ? x.imported < y.imported
                                    : x.local < y.local;
  };
  // A list base kept in order stays in order. The comparison is by bytes, so capitals sort before
  // small letters. An empty base counts as sorted, which makes lists added by both sides come out
  // sorted.
  bool sorted = std::is_sorted(b.begin(), b.end(),
                               [](const NamedSpec& x, const NamedSpec& y) {
                                 return x.imported < y.imported;
                               });
  for (const NamedSpec& s : added) {
    // Catches ours adding `a as x` while theirs adds `b as x`: the imported names differ, but both
    // bind x.
    if (!locals.insert(s.local).second) return std::nullopt;
  }
  // Base `{ a, c }` plus b becomes `{ a, b, c }`, whereas base `{ c, a }` keeps its own order and
  // becomes `{ c, a, b }`. Additions are sorted either way, so their order doesn't depend on which
  // side made them.
  if (sorted) {
    out.insert(out.end(), added.begin(), added.end());
    std::stable_sort(out.begin(), out.end(), less);
  } else {
    std::stable_sort(added.begin(), added.end(), less);
    out.insert(out.end(), added.begin(), added.end());
  }
  return out;
}

namespace {

// An imported a with local b and is_type set gives `type a as b`; the `as` part is left out when
// both names are equal.
std::string SpecText(const NamedSpec& s) {
  std::string out = s.is_type ? "type " : "";
  out += s.imported;
  if (s.local != s.imported) out += " as " + s.local;
  return out;
}

// The multiline form puts each specifier on its own line with a trailing comma, which the language
// allows, and falls back to two spaces when no indent is known. The closing brace stands at the
// line's start, as these are top-level statements.
std::string Braces(const std::vector<NamedSpec>& specs, bool multiline,
                   const std::string& indent) {
  std::string out;
  if (multiline) {
    out = "{\n";
    for (const NamedSpec& s : specs) {
      out += indent.empty() ? "  " : indent;
      out += SpecText(s);
      out += ",\n";
    }
    out += "}";
    return out;
  }
  out = "{ ";
  for (size_t i = 0; i < specs.size(); ++i) {
    if (i > 0) out += ", ";
    out += SpecText(specs[i]);
  }
  out += " }";
  return out;
}

// Writes a statement from its fields without looking at raw. Default name d, named `a as b` and
// module ./m give `import d, { a as b } from "./m";` with double quotes and semi set.
std::string RenderImport(const ImportStmt& s) {
  std::string out;
  if (!s.leading_doc.empty()) out += s.leading_doc + "\n";
  out += "import ";
  if (s.key.side_effect) {
    out += QuoteString(s.key.module, s.quote);
  } else {
    if (s.key.type_only) out += "type ";
    out += s.default_name;
    // A namespace takes precedence and named specifiers beside it would not be written, which is
    // why the merges refuse a result that has both.
    if (!s.ns.empty()) {
      if (!s.default_name.empty()) out += ", ";
      out += "* as " + s.ns;
    } else if (!s.named.empty()) {
      if (!s.default_name.empty()) out += ", ";
      out += Braces(s.named, s.multiline, s.indent);
    }
    out += " from " + QuoteString(s.key.module, s.quote);
  }
  if (!s.key.attributes.empty()) out += " " + s.key.attributes;
  if (s.semi) out += ";";
  // The comment comes after the semicolon, since a line comment would otherwise swallow it.
  if (!s.trailing_comment.empty()) out += " " + s.trailing_comment;
  return out;
}

}  // namespace

// Counterpart of RenderImport for export lists. An empty from_module means the names are the
// file's own and no `from` part is written. RebuildExport stores the result as the declaration's
// src.
std::string RenderExport(const Decl& d) {
  std::string out;
  if (!d.leading_doc.empty()) out += d.leading_doc + "\n";
  out += "export ";
  if (d.type_only) out += "type ";
  out += Braces(d.specs, d.multiline, d.indent);
  if (!d.from_module.empty()) {
    out += " from " + QuoteString(d.from_module, d.quote);
  }
  if (!d.attributes.empty()) out += " " + d.attributes;
  if (d.semi) out += ";";
  if (!d.trailing_comment.empty()) out += " " + d.trailing_comment;
  return out;
}

namespace {

// ---- imports ----

bool SameImport(const ImportStmt& a, const ImportStmt& b) {
  // Compares what a statement says and its attached comments, not quotes, semicolon, indent or
  // line layout. A side that only reformatted a statement thus counts as not having changed it.
  // The named lists are compared in order, so reordered specifiers do count as a change.
  return a.key.side_effect == b.key.side_effect &&
         a.key.type_only == b.key.type_only &&
         a.default_name == b.default_name && a.ns == b.ns &&
         a.key.module == b.key.module && a.key.attributes == b.key.attributes &&
         a.leading_doc == b.leading_doc &&
         a.trailing_comment == b.trailing_comment && a.named == b.named;
}

}  // namespace

// Whether no name is bound twice by the statements.
bool ImportsBindOnce(const std::vector<const ImportStmt*>& list) {
  std::unordered_map<std::string, std::string> defaults;
  std::unordered_map<std::string, std::string> namespaces;
  std::unordered_set<std::string> bound;
  for (const ImportStmt* s : list) {
    if (s->key.side_effect) continue;
    // The prefix keeps `import type` and plain imports of one module apart in the two maps.
    std::string mod = (s->key.type_only ? "type:" : "") + s->key.module;
    if (!s->default_name.empty()) {
      auto [it, fresh] = defaults.emplace(mod, s->default_name);
      // `import d from "m"` and `import e from "m"` bind different names but are refused all the
      // same: this looks like two sides naming one default differently. If the names agree, the
      // insert into bound fails instead.
      if (!fresh && it->second != s->default_name) return false;
      if (!bound.insert(s->default_name).second) return false;
    }
    if (!s->ns.empty()) {
      auto [it, fresh] = namespaces.emplace(mod, s->ns);
      if (!fresh && it->second != s->ns) return false;
      if (!bound.insert(s->ns).second) return false;
    }
    for (const NamedSpec& n : s->named) {
      if (!bound.insert(n.local).second) return false;
    }
  }
  return true;
}

namespace {

// keep is false when nothing is left to import and the statement goes; a conflict is a nullopt
// instead.
struct MergedImport {
  bool keep = true;
  ImportStmt stmt;
};

// Merges a statement present in base and on both sides. If one side left it alone, the other's
// version is returned with its own raw text. Only a real two-sided change is taken apart field by
// field and rendered anew.
std::optional<MergedImport> MergeImport3(const ImportStmt& b,
                                         const ImportStmt& o,
                                         const ImportStmt& t) {
  if (SameImport(o, t) || SameImport(b, t)) return MergedImport{true, o};
  if (SameImport(b, o)) return MergedImport{true, t};
  // A side-effect import binds no names that could be merged, and a comment inside the statement
  // would be lost in rendering.
  if (b.key.side_effect || b.inner_comment || o.inner_comment ||
      t.inner_comment) {
    return std::nullopt;
  }
  std::optional<std::string> doc =
      Merge3(b.leading_doc, o.leading_doc, t.leading_doc);
  std::optional<std::string> trail =
      Merge3(b.trailing_comment, o.trailing_comment, t.trailing_comment);
  std::optional<std::string> def =
      Merge3(b.default_name, o.default_name, t.default_name);
  std::optional<std::string> ns = Merge3(b.ns, o.ns, t.ns);
  if (!doc || !trail || !def || !ns) return std::nullopt;
  std::optional<std::vector<NamedSpec>> named =
      MergeSpecs(b.named, o.named, t.named);
  // The grammar has no form that holds both `* as ns` and a braced list, so one side adding each
  // is a conflict.
  if (!named || (!ns->empty() && !named->empty())) return std::nullopt;
  if (def->empty() && ns->empty() && named->empty()) {
    return MergedImport{false, {}};
  }
  ImportStmt m = b;
  m.leading_doc = *doc;
  m.trailing_comment = *trail;
  m.default_name = *def;
  m.ns = *ns;
  m.named = std::move(*named);
  m.multiline = b.multiline || o.multiline || t.multiline;
  // The first side with a known indent sets it, ours before theirs, with base's as the last
  // resort.
  m.indent = !o.indent.empty()   ? o.indent
             : !t.indent.empty() ? t.indent
                                 : b.indent;
  // Rendering comes after all fields are set, because MergeImports writes raw when it builds the
  // section anew.
  m.raw = RenderImport(m);
  return MergedImport{true, std::move(m)};
}

// Merges two statements added under one key, with no base. Each text must be equal or present on
// one side only, and the named lists are united. Ours `import d from "m"` and theirs `import { a }
// from "m"` would give `import d, { a } from "m"`. Quotes and semicolon follow theirs.
std::optional<ImportStmt> MergeImportAdded(const ImportStmt& o,
                                           const ImportStmt& t) {
  if (SameImport(o, t)) return o;
  std::optional<std::string> doc = Merge2(o.leading_doc, t.leading_doc);
  std::optional<std::string> trail =
      Merge2(o.trailing_comment, t.trailing_comment);
  if (!doc || !trail) return std::nullopt;
  if (o.key.side_effect || t.key.side_effect) {
    if (o.key.module != t.key.module || o.key.attributes != t.key.attributes)
      return std::nullopt;
    ImportStmt m = o;
    // Ours keeps its own text unless a comment has to be taken over from theirs.
    if (*doc != o.leading_doc || *trail != o.trailing_comment) {
      m.leading_doc = *doc;
      m.trailing_comment = *trail;
      m.raw = RenderImport(m);
    }
    return m;
  }
  if (o.inner_comment || t.inner_comment) return std::nullopt;
  std::optional<std::string> def = Merge2(o.default_name, t.default_name);
  std::optional<std::string> ns = Merge2(o.ns, t.ns);
  if (!def || !ns) return std::nullopt;
  std::optional<std::vector<NamedSpec>> named =
      MergeSpecs({}, o.named, t.named);
  if (!named || (!ns->empty() && !named->empty())) return std::nullopt;
  ImportStmt m = t;
  m.leading_doc = *doc;
  m.trailing_comment = *trail;
  m.default_name = *def;
  m.ns = *ns;
  m.named = std::move(*named);
  m.multiline = o.multiline || t.multiline;
  m.raw = RenderImport(m);
  return m;
}

}  // namespace

// Merges the import sections and returns the new section's text, or nullopt on a conflict.
// Sections that are equal, or changed on one side only, are returned untouched before any
// statement is looked at.
std::optional<std::string> MergeImports(const ParsedFile& b,
                                        const ParsedFile& o,
                                        const ParsedFile& t) {
  if (o.import_raw == t.import_raw) return std::string(o.import_raw);
  if (b.import_raw == o.import_raw) return std::string(t.import_raw);
  if (b.import_raw == t.import_raw) return std::string(o.import_raw);
  for (const ParsedFile* f : {&b, &o, &t}) {
    // With a repeated key the lookups below would see only the first statement, and a comment that
    // belongs to no statement would have no place in the result.
    if (f->dup_import_keys || f->floating_import_comment) return std::nullopt;
  }
  std::unordered_map<std::string, size_t> base_index;
  for (size_t i = 0; i < b.imports.size(); ++i) {
    base_index.emplace(b.imports[i].key.Text(), i);
  }
  struct Side {
    std::unordered_map<std::string, const ImportStmt*> by_key;
    std::unordered_map<std::string, const ImportStmt*> added;
    std::vector<std::vector<const ImportStmt*>> gaps;
  };
  auto place = [&](const ParsedFile& f, Side& s) {
    s.gaps.assign(b.imports.size() + 1, {});
    long last = -1;
    for (const ImportStmt& st : f.imports) {
      std::string k = st.key.Text();
      s.by_key.emplace(k, &st);
      auto it = base_index.find(k);
      if (it != base_index.end()) {
        // Shared statements must follow base's order strictly; a side that rearranged them is
        // refused, since a gap would no longer have a definite place.
        if (static_cast<long>(it->second) <= last) return false;
        last = static_cast<long>(it->second);
      } else {
        s.gaps[static_cast<size_t>(last + 1)].push_back(&st);
        s.added.emplace(k, &st);
      }
    }
    return true;
  };
  Side so;
  Side st;
  if (!place(o, so) || !place(t, st)) return std::nullopt;
  std::vector<ImportStmt> owned;
  // out keeps pointers to elements of owned, so owned must not reallocate while it grows. It gains
  // at most one entry per base statement and one per statement both sides added, which this bound
  // covers.
  owned.reserve(b.imports.size() * 2 + so.added.size() + st.added.size());
  std::vector<const ImportStmt*> out;
  std::unordered_set<std::string> emitted;
  auto emit = [&](const ImportStmt* s) {
    if (!emitted.insert(s->key.Text()).second) return false;
    out.push_back(s);
    return true;
  };
  // Writes theirs' additions first, merging those ours added too, then the rest of ours. A shared
  // addition therefore stands where theirs has it.
  auto gap = [&](size_t g) {
    for (const ImportStmt* s : st.gaps[g]) {
      auto it = so.added.find(s->key.Text());
      if (it != so.added.end()) {
        std::optional<ImportStmt> m = MergeImportAdded(*it->second, *s);
        if (!m) return false;
        owned.push_back(std::move(*m));
        if (!emit(&owned.back())) return false;
      } else if (!emit(s)) {
        return false;
      }
    }
    for (const ImportStmt* s : so.gaps[g]) {
      if (st.added.contains(s->key.Text())) continue;
      if (!emit(s)) return false;
    }
    return true;
  };
  for (size_t i = 0; i < b.imports.size(); ++i) {
    if (!gap(i)) return std::nullopt;
    const ImportStmt& bs = b.imports[i];
    std::string k = bs.key.Text();
    auto oi = so.by_key.find(k);
    auto ti = st.by_key.find(k);
    const ImportStmt* os = oi == so.by_key.end() ? nullptr : oi->second;
    const ImportStmt* ts = ti == st.by_key.end() ? nullptr : ti->second;
    if (os != nullptr && ts != nullptr) {
      std::optional<MergedImport> m = MergeImport3(bs, *os, *ts);
      if (!m) return std::nullopt;
      if (!m->keep) continue;
      owned.push_back(std::move(m->stmt));
      if (!emit(&owned.back())) return std::nullopt;
    } else if (os != nullptr) {
      // Theirs deleted the statement. That is accepted if ours still says the same as base,
      // reformatting aside, and nothing is written. A statement missing on both sides needs no
      // check.
      if (!SameImport(*os, bs)) return std::nullopt;
    } else if (ts != nullptr) {
      if (!SameImport(*ts, bs)) return std::nullopt;
    }
  }
  if (!gap(b.imports.size())) return std::nullopt;
  // The merges above look at one statement at a time; a name bound by two different statements
  // shows up only over the whole result.
  if (!ImportsBindOnce(out)) return std::nullopt;
  // Where the sections merge line by line into these very statements, that
  // text keeps the groups base and the sides set apart with blank lines;
  // the section is written anew only where it does not.
  if (std::optional<std::string> lines =
          LineMerge3(b.import_raw, o.import_raw, t.import_raw)) {
    std::optional<ParsedFile> f = ParseFile(*lines, false);
    // The line-merged text is used only if it parses wholly as imports and yields exactly the
    // statements in out, in the same order. A line merge can succeed and still give something
    // else, such as a specifier listed twice.
    if (f && f->import_raw == *lines && f->decls.empty() &&
        !f->dup_import_keys && !f->floating_import_comment &&
        f->imports.size() == out.size() &&
        std::equal(out.begin(), out.end(), f->imports.begin(),
                   [](const ImportStmt* x, const ImportStmt& y) {
                     return SameImport(*x, y);
                   })) {
      return lines;
    }
  }
  std::string text;
  for (const ImportStmt* s : out) {
    text += s->raw;
    text += '\n';
  }
  return text;
}

}  // namespace vn::merge::tsjs
