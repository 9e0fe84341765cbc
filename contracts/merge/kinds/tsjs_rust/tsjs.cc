// TypeScript and JavaScript sources (.ts, .tsx, .mts, .cts, .js, .jsx, .mjs,
// .cjs): the header merges by lines, the import section statement by
// statement (tsjs_imports.cc); the rest merges by lines and, when that
// conflicts, declaration by declaration (tsjs_decls.cc), with named export
// lists merged as sets and classes and interfaces both sides changed merged
// member by member; and the table row (the validation stands in
// tsjs_validate.cc).
#include "contracts/merge/kinds/tsjs_rust/tsjs.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/script.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/strings/strings.h"

namespace vn::merge {
namespace tsjs {
namespace {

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
