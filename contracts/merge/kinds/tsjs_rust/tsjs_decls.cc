// The merge of the top-level declarations of a TypeScript or JavaScript file
// by key: each side's additions placed in base's gaps, a declaration both
// sides changed merged as an export list, a class or interface, or a
// function by its object literals, and the checks that refuse what such a
// merge would write twice or bring back (a statement edited in place, a
// declaration renamed against its deletion).
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/tsjs_rust/tsjs.h"
#include "core/strings/strings.h"

namespace vn::merge::tsjs {
namespace {

// A nullopt from here means the three texts can't be reconciled, and the callers pass it on as a
// refusal of the whole merge.
std::optional<std::string> Merge3(const std::string& b, const std::string& o,
                                  const std::string& t) {
  return ChooseThreeWay(b, o, t);
}

// Derives symbols and src afresh from specs, so it has to run after the last change to the specs,
// comments or multiline flag. MergeDecls checks clashes by symbols and writes src, and stale
// values would mislead both. A spec `a as b` yields the symbol "export:b", since the outside name
// is the one that can clash.
void RebuildExport(Decl& d) {
  d.symbols.clear();
  for (const NamedSpec& s : d.specs) {
    d.symbols.push_back(
        (d.type_only || s.is_type ? "export-type:" : "export:") + s.local);
  }
  d.src = RenderExport(d);
}

// keep is false when the merged list came out empty and the statement is to be dropped. That is a
// successful merge, unlike the nullopt which refuses one.
struct MergedExport {
  bool keep = true;
  Decl decl;
};

// Merges one export list that both sides changed: comments as whole texts, specifiers as a set
// through MergeSpecs.
std::optional<MergedExport> MergeExport3(const Decl& b, const Decl& o,
                                         const Decl& t) {
  // The result is rendered from the specifiers alone, so a comment inside the braces would be
  // lost.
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
  // With base `{ a, b }`, ours dropping a and theirs dropping b, nothing is left to export and the
  // statement goes.
  if (specs->empty()) return MergedExport{false, {}};
  // What isn't set below, such as the key, module, quotes and semicolon, stays as base has it.
  Decl m = b;
  m.leading_doc = *doc;
  m.trailing_comment = *trail;
  m.specs = std::move(*specs);
  m.multiline = b.multiline || o.multiline || t.multiline;
  RebuildExport(m);
  return MergedExport{true, std::move(m)};
}

// Joins two export lists added under one key with no base to compare against. An empty base makes
// MergeSpecs return the union, so `{ a }` and `{ b }` give `{ a, b }`. Comments must be equal or
// present on one side only. The remaining fields come from b, which is theirs in the call from
// MergeDecls.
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
  // Skips the common prefix: items both sides added alike are written once, in the order both
  // agree on, and so raise no question of order.
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k]->key == b[k]->key &&
         NormOf(*a[k]) == NormOf(*b[k])) {
    ++k;
  }
  // If ours adds `x();` and theirs adds `y();`, both lists are ordered and the gap is refused,
  // because either sequence would be a guess. If ours adds only a type, theirs' statement may go
  // first.
  auto ordered = [&](const std::vector<const Decl*>& l) {
    return std::any_of(
        l.begin() + static_cast<long>(k), l.end(), [&](const Decl* d) {
          return d->kind == DeclKind::kStatement || (scripted && d->runs_code);
        });
  };
  return !ordered(a) || !ordered(b);
}

// The name a declaration binds alone ("value:a" gives "a"), or "".
std::string_view OnlyName(const Decl& d) {
  // With several names there is no single one to blank out, so Shape gives "" and the declaration
  // takes no part in rename detection.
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
  // `const foo = 1;` and `const bar = 1;` both become `const \x01 = 1;`, which is how a rename is
  // recognised. The control byte stands in for the name because ordinary source text doesn't
  // contain it.
  text.replace(at, name.size(), "\x01");
  return text;
}

}  // namespace

// The text by which two versions count as equal. Whitespace around a declaration is ignored, but
// any difference within it, even in spacing, is a change.
std::string NormOf(const Decl& d) {
  return std::string(strings::TrimASCIISpace(d.src));
}

// Finds statements edited in place and gives them base's key, so that MergeDecls sees a change
// rather than a deletion plus an addition. It compares the stretches between declarations that
// base and side share. Where the pairing is ambiguous, the base statements go to unsure, which
// then points into base, so base must outlive it.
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
  // Handles the half-open stretches from_base..to_base and from_side..to_side. For base A, s1, B
  // and side A, s2, B, reaching B calls close(2, 2), which finds s1 gone and s2 fresh, both at
  // index 1, and pairs them.
  auto close = [&](size_t to_base, size_t to_side) {
    std::vector<size_t> gone, fresh;
    for (size_t j = from_base; j < to_base; ++j) {
      // A statement that still stands elsewhere in side was moved, not edited, so it doesn't count
      // as gone.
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
    // With two gone and one fresh, say, nothing tells which was edited and which deleted, so all
    // the gone ones are reported.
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
  // The stretch after the last shared declaration has nothing behind it to close it.
  close(base.size(), side.size());
  // kept holds views into side's keys, but only for keys found in base. The keys rewritten here
  // are not among them, so no view is left dangling.
  for (const auto& [i, j] : pairs) side[i].key = base[j].key;
}

// Looks at base declarations that neither side still has. MergeDecls would drop such a one and
// emit a renamed copy as a plain addition, bringing back code the other side deleted. The copy is
// found by Shape, which is equal for two declarations that differ only in the name.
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
  // Without a new declaration that has a shape there can be no rename.
  if (added[0].empty() && added[1].empty()) return false;
  for (const Decl& b : base) {
    // If either side still has the key, MergeDecls compares that version with base itself.
    if (kept.contains(b.key)) continue;
    const std::string shape = Shape(b);
    if (shape.empty()) continue;
    auto o = added[0].find(shape);
    auto t = added[1].find(shape);
    const std::string_view as_o = o == added[0].end() ? "" : o->second;
    const std::string_view as_t = t == added[1].end() ? "" : t->second;
    // Both empty means both deleted it, and equal keys mean both renamed it alike; these pass. One
    // key against "" is a rename against a deletion, and two different keys are two rival renames.
    if (as_o != as_t) return true;
  }
  return false;
}

// Tells whether the other side still has each unsure base statement with base's text. One that is
// missing there counts as touched, since a deletion is a change too. An empty list passes at once.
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

// Walks base in order, writing before each base declaration the additions of its gap, then the
// declaration as the two sides leave it. nullopt refuses the merge; there is no partial result.
std::optional<std::vector<Decl>> MergeDecls(const std::vector<Decl>& base,
                                            const std::vector<Decl>& ours,
                                            const std::vector<Decl>& theirs,
                                            bool scripted) {
  const size_t n = base.size();
  std::unordered_map<std::string, size_t> base_index;
  for (size_t i = 0; i < n; ++i) base_index.emplace(base[i].key, i);
  // gaps has n + 1 lists: gaps[g] holds the additions that go before base[g], and gaps[n] those
  // after the last one. The pointers refer to the input vectors, which must stay unchanged
  // meanwhile.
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
        // For base A, B and side B, A, the anchor is 1 when A at index 0 comes up, so the
        // reordering is refused.
        if (static_cast<long>(it->second) < anchor) return false;
        anchor = static_cast<long>(it->second);
      } else {
        // For base A, B and side A, X, B, the anchor is 0 at X, which lands in gap 1, just before
        // B. An addition ahead of all base declarations has anchor -1 and lands in gap 0.
        s.gaps[static_cast<size_t>(anchor + 1)].push_back(&d);
        s.added.emplace(d.key, &d);
      }
    }
    return true;
  };
  Side so;
  Side st;
  if (!place(ours, so) || !place(theirs, st)) return std::nullopt;
  // Two different additions under one key can be combined only if both are named exports. This
  // looks across all gaps, as the sides may have put them in different places.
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
  // The single way into out: a key or symbol already written is refused, so the result can't
  // declare a name twice. A failure may leave some symbols inserted, which is harmless because
  // each caller then abandons the merge.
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
      // Already written at the place where theirs has it, whichever gap that was.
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
      // Deleted on one side but changed on the other: dropping it would lose the change, keeping
      // it would undo the deletion. If the other side left it alone or dropped it too, it goes.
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
    // From here both sides have it. The order of the tests matters: a change on one side, or the
    // same change on both, is taken whole, and only two different changes reach the structural
    // merges below.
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
      // A list merged down to nothing writes nothing and is no failure.
      if (m->keep && !emit(m->decl)) return std::nullopt;
    } else if ((b.kind == DeclKind::kClass || b.kind == DeclKind::kInterface) &&
               o->kind == b.kind && t->kind == b.kind) {
      std::optional<Decl> m = MergeContainer(b, *o, *t);
      if (!m || !emit(*m)) return std::nullopt;
    } else {
      // Kinds are not checked here: statements and declarations whose kind changed arrive too, and
      // a nullopt from the call refuses the merge.
      std::optional<Decl> m = MergeFuncDeclLiterals(b, *o, *t);
      if (!m || !emit(*m)) return std::nullopt;
    }
  }
  if (!gap(n)) return std::nullopt;
  return out;
}

}  // namespace vn::merge::tsjs
