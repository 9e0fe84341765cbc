// TypeScript and JavaScript sources (.ts, .tsx, .mts, .cts, .js, .jsx, .mjs,
// .cjs): the header merges by lines, the import section statement by
// statement (tsjs_imports.cc); the rest merges by lines and, when that
// conflicts, declaration by declaration, with named export lists merged as
// sets and classes and interfaces both sides changed merged member by
// member; and the table row (the validation stands in tsjs_validate.cc).
#include "contracts/merge/kinds/tsjs_rust/tsjs.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/script.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/strings/strings.h"

namespace vn::merge {
namespace tsjs {
namespace {

std::optional<std::string> Merge3(const std::string& b, const std::string& o,
                                  const std::string& t) {
  return ChooseThreeWay(b, o, t);
}

// ---- declarations ----

std::string NormOf(const Decl& d) {
  return std::string(strings::TrimASCIISpace(d.src));
}

void RebuildExport(Decl& d) {
  d.symbols.clear();
  for (const NamedSpec& s : d.specs) {
    d.symbols.push_back(
        (d.type_only || s.is_type ? "export-type:" : "export:") + s.local);
  }
  d.src = RenderExport(d);
}

struct MergedExport {
  bool keep = true;
  Decl decl;
};

std::optional<MergedExport> MergeExport3(const Decl& b, const Decl& o,
                                         const Decl& t) {
  if (b.inner_comment || o.inner_comment || t.inner_comment)
    return std::nullopt;
  std::optional<std::string> doc =
      Merge3(b.leading_doc, o.leading_doc, t.leading_doc);
  std::optional<std::string> trail =
      Merge3(b.trailing_comment, o.trailing_comment, t.trailing_comment);
  if (!doc || !trail) return std::nullopt;
  std::optional<std::vector<NamedSpec>> specs =
      MergeSpecs(b.specs, o.specs, t.specs);
  if (!specs) return std::nullopt;
  if (specs->empty()) return MergedExport{false, {}};
  Decl m = b;
  m.leading_doc = *doc;
  m.trailing_comment = *trail;
  m.specs = std::move(*specs);
  m.multiline = b.multiline || o.multiline || t.multiline;
  RebuildExport(m);
  return MergedExport{true, std::move(m)};
}

std::optional<Decl> MergeExportAdded(const Decl& a, const Decl& b) {
  if (a.kind != DeclKind::kNamedExport || b.kind != DeclKind::kNamedExport ||
      a.inner_comment || b.inner_comment) {
    return std::nullopt;
  }
  std::optional<std::string> doc = MergeAddedText(a.leading_doc, b.leading_doc);
  std::optional<std::string> trail =
      MergeAddedText(a.trailing_comment, b.trailing_comment);
  if (!doc || !trail) return std::nullopt;
  std::optional<std::vector<NamedSpec>> specs =
      MergeSpecs({}, a.specs, b.specs);
  if (!specs || specs->empty()) return std::nullopt;
  Decl m = b;
  m.leading_doc = *doc;
  m.trailing_comment = *trail;
  m.specs = std::move(*specs);
  m.multiline = a.multiline || b.multiline;
  RebuildExport(m);
  return m;
}

// Whether the items both sides added in one gap may stand theirs first,
// then ours: past what both added alike, at most one of the two lists holds
// an item whose order counts (a statement, or in a module that has
// statements, a declaration that runs code as it loads). Functions, types
// and other declarations that run nothing may stand anywhere among them.
bool OrderFree(const std::vector<const Decl*>& a,
               const std::vector<const Decl*>& b, bool scripted) {
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k]->key == b[k]->key &&
         NormOf(*a[k]) == NormOf(*b[k])) {
    ++k;
  }
  auto ordered = [&](const std::vector<const Decl*>& l) {
    return std::any_of(
        l.begin() + static_cast<long>(k), l.end(), [&](const Decl* d) {
          return d->kind == DeclKind::kStatement || (scripted && d->runs_code);
        });
  };
  return !ordered(a) || !ordered(b);
}

// Keys the statement of a side's list that took the place of one base
// statement (between the same neighbours base and the side keep) as that
// one, so that an edit of a statement is seen as its change and not as
// a deletion beside an addition. Where the side put several statements in
// the place of others, which no pairing tells apart, those base statements
// go to unsure.
void PairChangedStatements(const std::vector<Decl>& base,
                           std::vector<Decl>& side,
                           std::vector<const Decl*>& unsure) {
  std::unordered_map<std::string_view, size_t> base_index;
  for (size_t i = 0; i < base.size(); ++i) base_index.emplace(base[i].key, i);
  std::unordered_set<std::string_view> kept;
  for (const Decl& d : side) {
    if (base_index.contains(d.key)) kept.insert(d.key);
  }
  std::vector<std::pair<size_t, size_t>> pairs;  // side index, base index
  size_t from_base = 0;
  size_t from_side = 0;
  auto close = [&](size_t to_base, size_t to_side) {
    std::vector<size_t> gone, fresh;
    for (size_t j = from_base; j < to_base; ++j) {
      if (base[j].kind == DeclKind::kStatement && !kept.contains(base[j].key))
        gone.push_back(j);
    }
    for (size_t i = from_side; i < to_side; ++i) {
      if (side[i].kind == DeclKind::kStatement &&
          !base_index.contains(side[i].key)) {
        fresh.push_back(i);
      }
    }
    if (gone.empty() || fresh.empty()) return;
    if (gone.size() == 1 && fresh.size() == 1) {
      pairs.emplace_back(fresh[0], gone[0]);
      return;
    }
    for (size_t j : gone) unsure.push_back(&base[j]);
  };
  for (size_t i = 0; i < side.size(); ++i) {
    auto it = base_index.find(side[i].key);
    // One out of base's order is refused by the merge itself.
    if (it == base_index.end() || it->second < from_base) continue;
    close(it->second, i);
    from_base = it->second + 1;
    from_side = i + 1;
  }
  close(base.size(), side.size());
  for (const auto& [i, j] : pairs) side[i].key = base[j].key;
}

// The name a declaration binds alone ("value:a" gives "a"), or "".
std::string_view OnlyName(const Decl& d) {
  if (d.symbols.size() != 1) return {};
  std::string_view s = d.symbols[0];
  const size_t colon = s.find(':');
  return colon == std::string_view::npos ? std::string_view()
                                         : s.substr(colon + 1);
}

// A declaration's text with the name it binds alone (its first
// occurrence) blanked out, or "" for one that binds several names.
std::string Shape(const Decl& d) {
  const std::string_view name = OnlyName(d);
  if (name.empty()) return {};
  std::string text(strings::TrimASCIISpace(d.src));
  const size_t at = text.find(name);
  if (at == std::string::npos) return {};
  text.replace(at, name.size(), "\x01");
  return text;
}

// Whether a base declaration that neither side keeps comes back on one side
// under another name, reading as it did otherwise (a one-line rename the
// line-based look of declMovedApart does not see), while the other side
// deleted it or renamed it otherwise.
bool RenamedAgainstDeletion(const std::vector<Decl>& base,
                            const std::vector<Decl>& ours,
                            const std::vector<Decl>& theirs) {
  std::unordered_set<std::string_view> base_keys, kept;
  for (const Decl& d : base) base_keys.insert(d.key);
  // Each side's new declarations by their shape.
  std::unordered_map<std::string, std::string_view> added[2];
  const std::vector<Decl>* sides[2] = {&ours, &theirs};
  for (int s = 0; s < 2; ++s) {
    for (const Decl& d : *sides[s]) {
      kept.insert(d.key);
      if (base_keys.contains(d.key)) continue;
      if (std::string shape = Shape(d); !shape.empty()) {
        added[s].emplace(std::move(shape), d.key);
      }
    }
  }
  if (added[0].empty() && added[1].empty()) return false;
  for (const Decl& b : base) {
    if (kept.contains(b.key)) continue;
    const std::string shape = Shape(b);
    if (shape.empty()) continue;
    auto o = added[0].find(shape);
    auto t = added[1].find(shape);
    const std::string_view as_o = o == added[0].end() ? "" : o->second;
    const std::string_view as_t = t == added[1].end() ? "" : t->second;
    if (as_o != as_t) return true;
  }
  return false;
}

// Whether each base statement a side replaced unsurely stands in the other
// side as base has it: its replacement then simply applies.
bool UntouchedBy(const std::vector<const Decl*>& unsure,
                 const std::vector<Decl>& other) {
  if (unsure.empty()) return true;
  std::unordered_map<std::string_view, const Decl*> by_key;
  for (const Decl& d : other) by_key.emplace(d.key, &d);
  return std::all_of(unsure.begin(), unsure.end(), [&](const Decl* b) {
    auto it = by_key.find(b->key);
    return it != by_key.end() && NormOf(*it->second) == NormOf(*b);
  });
}

std::optional<std::vector<Decl>> MergeDecls(const std::vector<Decl>& base,
                                            const std::vector<Decl>& ours,
                                            const std::vector<Decl>& theirs,
                                            bool scripted) {
  const size_t n = base.size();
  std::unordered_map<std::string, size_t> base_index;
  for (size_t i = 0; i < n; ++i) base_index.emplace(base[i].key, i);
  struct Side {
    std::unordered_map<std::string, const Decl*> by_key;
    std::unordered_map<std::string, const Decl*> added;
    std::vector<std::vector<const Decl*>> gaps;
  };
  auto place = [&](const std::vector<Decl>& list, Side& s) {
    s.gaps.assign(n + 1, {});
    long anchor = -1;
    for (const Decl& d : list) {
      s.by_key.emplace(d.key, &d);
      auto it = base_index.find(d.key);
      if (it != base_index.end()) {
        if (static_cast<long>(it->second) < anchor) return false;
        anchor = static_cast<long>(it->second);
      } else {
        s.gaps[static_cast<size_t>(anchor + 1)].push_back(&d);
        s.added.emplace(d.key, &d);
      }
    }
    return true;
  };
  Side so;
  Side st;
  if (!place(ours, so) || !place(theirs, st)) return std::nullopt;
  for (const auto& [k, d] : so.added) {
    auto it = st.added.find(k);
    if (it == st.added.end() || NormOf(*d) == NormOf(*it->second)) continue;
    if (d->kind != DeclKind::kNamedExport ||
        it->second->kind != DeclKind::kNamedExport) {
      return std::nullopt;
    }
  }
  std::vector<Decl> out;
  std::unordered_set<std::string> keys;
  std::unordered_set<std::string> symbols;
  auto emit = [&](const Decl& d) {
    if (keys.contains(d.key)) return false;
    for (const std::string& s : d.symbols) {
      if (!symbols.insert(s).second) return false;
    }
    keys.insert(d.key);
    out.push_back(d);
    return true;
  };
  auto gap = [&](size_t g) {
    if (!OrderFree(st.gaps[g], so.gaps[g], scripted)) return false;
    for (const Decl* d : st.gaps[g]) {
      auto it = so.added.find(d->key);
      if (it != so.added.end() && NormOf(*it->second) != NormOf(*d)) {
        std::optional<Decl> m = MergeExportAdded(*it->second, *d);
        if (!m || !emit(*m)) return false;
      } else if (!emit(*d)) {
        return false;
      }
    }
    for (const Decl* d : so.gaps[g]) {
      if (st.added.contains(d->key)) continue;
      if (!emit(*d)) return false;
    }
    return true;
  };
  for (size_t j = 0; j < n; ++j) {
    if (!gap(j)) return std::nullopt;
    const Decl& b = base[j];
    auto oi = so.by_key.find(b.key);
    auto ti = st.by_key.find(b.key);
    const Decl* o = oi == so.by_key.end() ? nullptr : oi->second;
    const Decl* t = ti == st.by_key.end() ? nullptr : ti->second;
    std::string nb = NormOf(b);
    if (o == nullptr || t == nullptr) {
      if ((o == nullptr && t != nullptr && NormOf(*t) != nb) ||
          (t == nullptr && o != nullptr && NormOf(*o) != nb)) {
        return std::nullopt;
      }
      // A statement or comment that the side which kept it added right
      // above or below it may be about it: the deletion would leave it
      // standing alone.
      if ((o == nullptr) != (t == nullptr)) {
        const Side& kept = o == nullptr ? st : so;
        for (size_t g : {j, j + 1}) {
          for (const Decl* d : kept.gaps[g]) {
            if (d->kind == DeclKind::kStatement) return std::nullopt;
          }
        }
      }
      continue;
    }
    std::string no = NormOf(*o);
    std::string nt = NormOf(*t);
    bool oc = no != nb;
    bool tc = nt != nb;
    if (!oc && !tc) {
      if (!emit(b)) return std::nullopt;
    } else if (!oc) {
      if (!emit(*t)) return std::nullopt;
    } else if (!tc || no == nt) {
      if (!emit(*o)) return std::nullopt;
    } else if (b.kind == DeclKind::kNamedExport &&
               o->kind == DeclKind::kNamedExport &&
               t->kind == DeclKind::kNamedExport) {
      std::optional<MergedExport> m = MergeExport3(b, *o, *t);
      if (!m) return std::nullopt;
      if (m->keep && !emit(m->decl)) return std::nullopt;
    } else if ((b.kind == DeclKind::kClass || b.kind == DeclKind::kInterface) &&
               o->kind == b.kind && t->kind == b.kind) {
      std::optional<Decl> m = MergeContainer(b, *o, *t);
      if (!m || !emit(*m)) return std::nullopt;
    } else {
      std::optional<Decl> m = MergeFuncDeclLiterals(b, *o, *t);
      if (!m || !emit(*m)) return std::nullopt;
    }
  }
  if (!gap(n)) return std::nullopt;
  return out;
}

// A declaration's text without the white space it ends with.
std::string_view TrimmedSrc(const Decl& d) {
  std::string_view s = d.src;
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string BarrelSeparator(const ParsedFile& base) {
  for (size_t i = 1; i < base.decls.size(); ++i) {
    const Decl& a = base.decls[i - 1];
    const Decl& b = base.decls[i];
    if (a.kind != DeclKind::kNamedExport || b.kind != DeclKind::kNamedExport)
      continue;
    std::string_view between =
        base.src.substr(static_cast<size_t>(a.end),
                        static_cast<size_t>(std::max(0, b.start - a.end)));
    return between.find('\n') != std::string_view::npos ? "\n\n" : "\n";
  }
  return "\n";
}

// The white space one version sets between the parts a merge writes: with
// decls, the text before its first declaration apart from the
// declarations; else all of its body as one part.
PartGaps GapsOf(const ParsedFile& f, bool decls) {
  if (!decls) return GapsBetween(f.src, {f.header, f.import_raw, "", f.Body()});
  const std::string_view first =
      f.decls.empty()
          ? std::string_view()
          : f.src.substr(static_cast<size_t>(f.decls.front().start));
  return GapsBetween(f.src, {f.header, f.import_raw, f.post_import, first});
}

// The merged file from its parts, with the white space between them that
// the versions set (gaps). sides: base, ours and theirs when body is a line
// merge of their bodies, whose result must keep the declarations a merge by
// key keeps.
std::optional<std::string> Assemble(
    bool jsx, const PartGaps* const gaps[3], std::string_view header,
    std::string_view imports, bool check_dups, std::string_view post,
    std::string_view body,
    std::array<const ParsedFile*, 3> sides = {nullptr, nullptr, nullptr}) {
  std::optional<std::string> joined =
      JoinSections(TrimSourceSpace(header), {imports, post, body}, gaps);
  if (!joined) return std::nullopt;
  // A file of white space alone stays as it is.
  std::string out = joined->empty() ? std::string(body) : std::move(*joined);
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  std::optional<ParsedFile> f = ParseFile(out, jsx);
  if (!f) return std::nullopt;
  std::vector<const ImportStmt*> list;
  for (const ImportStmt& s : f->imports) list.push_back(&s);
  if (!ImportsBindOnce(list)) return std::nullopt;
  if (check_dups && f->dup_decl_keys) return std::nullopt;
  if (sides[0] != nullptr &&
      !KeysAsMerged(sides[0]->decls, sides[1]->decls, sides[2]->decls, f->decls,
                    [](const Decl& d) -> std::string_view {
                      // A statement's key is its text, which a line merge
                      // of both sides' edits writes anew.
                      return d.kind == DeclKind::kStatement ? std::string_view()
                                                            : d.key;
                    })) {
    return std::nullopt;
  }
  return out;
}

// The keys and normal forms of declarations, as the shared list checks
// read them; each record's meta points at its declaration.
std::vector<systemsDecl> Keyed(const std::vector<Decl>& decls) {
  std::vector<systemsDecl> out(decls.size());
  for (size_t i = 0; i < decls.size(); ++i) {
    out[i].key = decls[i].key;
    out[i].src = decls[i].src;
    out[i].normSrc = NormOf(decls[i]);
    out[i].meta = &decls[i];
  }
  return out;
}

// The members of a class or interface, for MovedAgainstEditDeep.
bool ClassMembers(const systemsDecl& k, std::vector<systemsDecl>& out) {
  const auto* p = std::any_cast<const Decl*>(&k.meta);
  if (p == nullptr) return false;
  const Decl& d = **p;
  if ((d.kind != DeclKind::kClass && d.kind != DeclKind::kInterface) ||
      d.open_brace >= d.close_brace) {
    return false;
  }
  std::optional<ContainerBody> body = ParseContainerBody(
      d.file.substr(static_cast<size_t>(d.open_brace + 1),
                    static_cast<size_t>(d.close_brace - d.open_brace - 1)),
      d.jsx, d.kind == DeclKind::kInterface);
  if (!body) return false;
  out = std::move(body->members);
  return true;
}

// The side's declarations with the comments it separated from a base
// declaration given back to it; nullopt refuses. A base declaration the
// side also changed would have to be rebuilt around them: that refuses.
std::optional<std::vector<Decl>> ReturnComments(const std::vector<Decl>& base,
                                                const std::vector<Decl>& side,
                                                bool jsx) {
  std::vector<systemsDecl> keyed = Keyed(side);
  std::optional<std::vector<systemsDecl>> back =
      ReturnAttachedLines(Keyed(base), keyed, CommentsStay(jsx));
  if (!back) return std::nullopt;
  std::unordered_map<std::string_view, const Decl*> by_key;
  for (const Decl& d : base) by_key.emplace(d.key, &d);
  std::vector<Decl> out = side;
  for (size_t i = 0; i < out.size(); ++i) {
    const std::string& now = (*back)[i].src;
    if (now == keyed[i].src) continue;
    auto owner = by_key.find(out[i].key);
    if (owner != by_key.end()) {
      if (now != owner->second->src) return std::nullopt;
      out[i] = *owner->second;
      continue;
    }
    // The new declaration keeps what its doc held beyond the lines given
    // back.
    std::string_view gone = std::string_view(keyed[i].src)
                                .substr(0, keyed[i].src.size() - now.size());
    std::string_view doc = out[i].leading_doc;
    doc.remove_prefix(
        std::min(doc.size(), strings::TrimASCIISpace(gone).size()));
    out[i].leading_doc = std::string(strings::TrimASCIISpace(doc));
    out[i].src = now;
  }
  return out;
}

std::optional<std::string> MergeFolded(bool jsx, std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs) {
  std::optional<ParsedFile> b = ParseFile(base, jsx);
  if (!b) return std::nullopt;
  std::optional<ParsedFile> o = ParseFile(ours, jsx);
  if (!o) return std::nullopt;
  std::optional<ParsedFile> t = ParseFile(theirs, jsx);
  if (!t) return std::nullopt;
  std::optional<std::string> header =
      LineMerge3(b->header, o->header, t->header);
  if (!header) return std::nullopt;
  std::optional<std::string> imports = MergeImports(*b, *o, *t);
  if (!imports) return std::nullopt;
  std::vector<const Decl*> unsure_o, unsure_t;
  PairChangedStatements(b->decls, o->decls, unsure_o);
  PairChangedStatements(b->decls, t->decls, unsure_t);
  const PartGaps lb = GapsOf(*b, false), lo = GapsOf(*o, false),
                 lt = GapsOf(*t, false);
  const PartGaps* const by_lines[3] = {&lb, &lo, &lt};
  if (std::optional<std::string> body =
          LineMerge3(b->Body(), o->Body(), t->Body())) {
    // A side that moved a declaration the other side changed would have the
    // line merge put that change into a neighbour.
    if (!MovedAgainstEditDeep(Keyed(b->decls), Keyed(o->decls), Keyed(t->decls),
                              ClassMembers)) {
      if (std::optional<std::string> out =
              Assemble(jsx, by_lines, *header, *imports, false, "", *body,
                       {&*b, &*o, &*t})) {
        return out;
      }
    }
  }
  bool scripted = false;
  for (const ParsedFile* f : {&*b, &*o, &*t}) {
    if (f->unattached || f->dup_decl_keys) return std::nullopt;
    scripted = scripted ||
               std::any_of(f->decls.begin(), f->decls.end(), [](const Decl& d) {
                 return d.kind == DeclKind::kStatement;
               });
  }
  if (!UntouchedBy(unsure_o, t->decls) || !UntouchedBy(unsure_t, o->decls)) {
    return std::nullopt;
  }
  std::optional<std::string> post =
      LineMerge3(b->post_import, o->post_import, t->post_import);
  if (!post) return std::nullopt;
  std::optional<std::vector<Decl>> od = ReturnComments(b->decls, o->decls, jsx);
  std::optional<std::vector<Decl>> td = ReturnComments(b->decls, t->decls, jsx);
  if (!od || !td) return std::nullopt;
  // A declaration both sides moved into declarations of their own, or that
  // one side renamed and the other deleted, would be written twice or come
  // back.
  if (declMovedApart(Keyed(b->decls), Keyed(*od), Keyed(*td)) ||
      RenamedAgainstDeletion(b->decls, *od, *td)) {
    return std::nullopt;
  }
  std::optional<std::vector<Decl>> merged =
      MergeDecls(b->decls, *od, *td, scripted);
  if (!merged) return std::nullopt;
  std::string sep = BarrelSeparator(*b);
  const NeighbourGaps<std::string_view> sb = SeparatorsOf(b->src, b->decls),
                                        so = SeparatorsOf(o->src, o->decls),
                                        st = SeparatorsOf(t->src, t->decls);
  std::string body;
  for (size_t i = 0; i < merged->size(); ++i) {
    const Decl& d = (*merged)[i];
    if (i > 0) {
      const Decl& p = (*merged)[i - 1];
      // The white space the versions set between the two, else a barrel
      // of exports as base sets it and one blank line.
      bool found = false;
      const std::optional<std::string_view> between =
          NeighbourGaps<std::string_view>::Choose(sb, so, st, p.key, d.key,
                                                  d.src, found);
      if (found) {
        if (!between) return std::nullopt;
        body += *between;
      } else {
        bool barrel = d.kind == DeclKind::kNamedExport &&
                      p.kind == DeclKind::kNamedExport && !d.multiline &&
                      !p.multiline && d.leading_doc.empty();
        body += barrel ? sep : "\n\n";
      }
    }
    body.append(TrimmedSrc(d));
  }
  if (!body.empty()) body.push_back('\n');
  const PartGaps db = GapsOf(*b, true), do_ = GapsOf(*o, true),
                 dt = GapsOf(*t, true);
  const PartGaps* const by_decls[3] = {&db, &do_, &dt};
  return Assemble(jsx, by_decls, *header, *imports, true, *post, body);
}

}  // namespace
}  // namespace tsjs

namespace {

std::optional<std::string> mergeTSJS(const MergeInput& in) {
  for (std::string_view s : {in.base, in.ours, in.theirs}) {
    if (!tsPyIsValidTextSource(s)) return std::nullopt;
  }
  std::optional<FoldedSources> f =
      FoldedSources::Fold(in.base, in.ours, in.theirs, true);
  if (!f) return std::nullopt;
  std::optional<std::string> out = tsjs::MergeFolded(
      tsjs::IsJSXPath(in.path), f->base(), f->ours(), f->theirs());
  if (!out) return std::nullopt;
  return f->Restore(std::move(*out));
}

}  // namespace

const KindRow kTSJSRow = {FileKind::kTSJS,
                          mergeTSJS,
                          tsjs::ValidateFile,
                          kRendersPunctuation,
                          nullptr,
                          kDefaultMaxNesting,
                          nullptr,
                          nullptr,
                          SlashCommentLine};

}  // namespace vn::merge
