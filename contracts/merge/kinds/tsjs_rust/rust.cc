// Rust sources (.rs): the header merges by lines, the use declarations leaf
// by leaf (each imported path on its own, in rust_uses.cc) and render grouped
// and sorted; the rest merges by lines and, when that conflicts, item by
// item, with impl and trait blocks both sides changed merged member by member.
#include "contracts/merge/kinds/tsjs_rust/rust.h"

#include <algorithm>
#include <array>
#include <map>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"

namespace vn::merge {
namespace rust {
namespace {

bool Blank(std::string_view s) { return TrimSourceSpace(s).empty(); }

// ---- impl and trait blocks ----

std::optional<std::string> Choose3(const std::string& b, const std::string& o,
                                   const std::string& t) {
  return ChooseThreeWay(b, o, t);
}

bool MacrosChanged(const std::vector<systemsDecl>& a,
                   const std::vector<systemsDecl>& b) {
  auto macros = [](const std::vector<systemsDecl>& l) {
    std::map<std::string, std::string> m;
    for (const systemsDecl& d : l) {
      const auto* meta = std::any_cast<ItemMeta>(&d.meta);
      if (meta != nullptr && meta->macro) m.emplace(d.key, d.normSrc);
    }
    return m;
  };
  return macros(a) != macros(b);
}

// Lines inside a multi-line string literal are its content: an item holding
// one is not re-indented by the block merge.
bool HoldsMultilineString(std::string_view src) {
  std::optional<Tokens> t = Lex(src);
  if (!t) return true;
  return std::any_of(t->begin(), t->end(), [](const Token& k) {
    return k.kind == Tok::kString &&
           k.text.find('\n') != std::string_view::npos;
  });
}

// Comments above an item stay with it when a side inserts items under
// them; an attribute there ("#[derive(...)]") may now mean the new one.
std::optional<std::vector<systemsDecl>> MergeItems(
    const std::vector<systemsDecl>& b, const std::vector<systemsDecl>& o,
    const std::vector<systemsDecl>& t, const bothChangedFunc& both_changed) {
  AttachedPolicy comments = [](std::string_view lines, const systemsDecl&) {
    std::optional<Tokens> toks = Lex(lines);
    if (!toks) return AttachedLines::kRefuse;
    for (const Token& x : *toks) {
      if (!x.Comment()) return AttachedLines::kRefuse;
    }
    return AttachedLines::kReturn;
  };
  return mergeDeclsWithAttached(b, o, t, comments, both_changed);
}

std::optional<systemsDecl> MergeBlock(const systemsDecl& b,
                                      const systemsDecl& o,
                                      const systemsDecl& t) {
  const auto* mb = std::any_cast<BlockMeta>(&b.meta);
  const auto* mo = std::any_cast<BlockMeta>(&o.meta);
  const auto* mt = std::any_cast<BlockMeta>(&t.meta);
  if (mb == nullptr || mo == nullptr || mt == nullptr || mo->kind != mb->kind ||
      mt->kind != mb->kind) {
    return std::nullopt;
  }
  std::string hb = normalizeSystemsSrc(mb->header_raw);
  std::string ho = normalizeSystemsSrc(mo->header_raw);
  std::string ht = normalizeSystemsSrc(mt->header_raw);
  const std::string* header = &mb->header_raw;
  if (ho != hb && ht != hb) {
    if (ho != ht) return std::nullopt;
    header = &mo->header_raw;
  } else if (ho != hb) {
    header = &mo->header_raw;
  } else if (ht != hb) {
    header = &mt->header_raw;
  }
  std::optional<std::string> trailing =
      Choose3(mb->trailing, mo->trailing, mt->trailing);
  if (!trailing) return std::nullopt;
  auto body = [](const BlockMeta& m) {
    return m.file.substr(static_cast<size_t>(m.open_brace + 1),
                         static_cast<size_t>(m.close_brace - m.open_brace - 1));
  };
  std::optional<BlockBody> bb = ParseBlockBody(body(*mb));
  std::optional<BlockBody> ob = ParseBlockBody(body(*mo));
  std::optional<BlockBody> tb = ParseBlockBody(body(*mt));
  if (!bb || !ob || !tb) return std::nullopt;
  for (const BlockBody* x : {&*bb, &*ob, &*tb}) {
    if (x->unattached || x->dup_keys) return std::nullopt;
  }
  if (MacrosChanged(bb->items, ob->items) &&
      MacrosChanged(bb->items, tb->items)) {
    return std::nullopt;
  }
  std::optional<std::string> prologue =
      Choose3(bb->prologue, ob->prologue, tb->prologue);
  if (!prologue) return std::nullopt;
  std::optional<std::vector<systemsDecl>> members =
      MergeItems(bb->items, ob->items, tb->items, nullptr);
  if (!members) return std::nullopt;
  std::string indent = !bb->member_indent.empty()   ? bb->member_indent
                       : !ob->member_indent.empty() ? ob->member_indent
                       : !tb->member_indent.empty() ? tb->member_indent
                                                    : mb->indent + "    ";
  std::string text;
  bool has_prologue = !Blank(*prologue);
  if (has_prologue) {
    text += reindentBlock(*prologue, indent);
    text += '\n';
  }
  // The members keep the blank lines the versions set between them and at
  // the body's edges; the layout rule below stands where no version says.
  const std::string_view bodies[3] = {body(*mb), body(*mo), body(*mt)};
  const std::vector<systemsDecl>* const items[3] = {&bb->items, &ob->items,
                                                    &tb->items};
  const BodyBlankLines blanks(bodies, items);
  if (!blanks.lead() || !blanks.trail()) return std::nullopt;
  if (!has_prologue) text.append(static_cast<size_t>(*blanks.lead()), '\n');
  for (size_t k = 0; k < members->size(); ++k) {
    const systemsDecl& m = (*members)[k];
    bool found = false;
    const std::optional<int> between =
        k == 0 ? std::nullopt
               : blanks.Before((*members)[k - 1].key, m.key, m.src, found);
    if (found && !between) return std::nullopt;
    if (k == 0) {
      if (has_prologue) text += '\n';
    } else if (found) {
      text.append(static_cast<size_t>(*between), '\n');
    } else if (bb->single_line_join && m.src.find('\n') == std::string::npos) {
      if ((*members)[k - 1].src.find('\n') != std::string::npos) text += '\n';
    } else {
      text += '\n';
    }
    if (HoldsMultilineString(m.src)) {
      // Moving its later lines would change the string: the member keeps
      // them as written.
      text += indent;
      text += m.src;
    } else {
      text += reindentBlock(m.src, indent);
    }
    text += '\n';
  }
  if (!members->empty()) {
    text.append(static_cast<size_t>(*blanks.trail()), '\n');
  }
  std::string src = *header + " {\n" + text + mb->indent + "}";
  if (!trailing->empty()) {
    src += " ";
    src.append(TrimSourceSpace(*trailing));
  }
  src = std::string(TrimSourceSpace(src));
  if (!Lex(src)) return std::nullopt;
  std::optional<BlockBody> check = ParseBlockBody(text);
  if (!check || check->dup_keys) return std::nullopt;
  systemsDecl out;
  out.key = b.key;
  out.symbols = b.symbols;
  out.normSrc = normalizeSystemsSrc(src);
  out.src = std::move(src);
  return out;
}

// The members of an impl, trait or module block, for MovedAgainstEditDeep.
bool BlockMembers(const systemsDecl& d, std::vector<systemsDecl>& out) {
  const auto* m = std::any_cast<BlockMeta>(&d.meta);
  if (m == nullptr || m->open_brace >= m->close_brace) return false;
  std::optional<BlockBody> body = ParseBlockBody(
      m->file.substr(static_cast<size_t>(m->open_brace + 1),
                     static_cast<size_t>(m->close_brace - m->open_brace - 1)));
  if (!body) return false;
  out = std::move(body->items);
  return true;
}

// The white space one version sets between the parts a merge writes: with
// decls, the text before its first item apart from the items; else all of
// its body as one part.
PartGaps GapsOf(const ParsedFile& f, bool decls) {
  if (!decls) return GapsBetween(f.src, {f.header, f.use_raw, "", f.Body()});
  const std::string_view first =
      f.decls.empty()
          ? std::string_view()
          : f.src.substr(static_cast<size_t>(f.decls.front().start));
  return GapsBetween(f.src, {f.header, f.use_raw, f.post_use, first});
}

// The merged file from its parts, with the white space between them that
// the versions set (gaps). sides: base, ours and theirs when body is a line
// merge of their bodies, whose result must keep the items a merge by key
// keeps.
std::optional<std::string> Assemble(
    const PartGaps* const gaps[3], std::string_view header,
    std::string_view uses, std::string_view post, std::string_view body,
    std::array<const ParsedFile*, 3> sides = {nullptr, nullptr, nullptr}) {
  std::optional<std::string> joined =
      JoinSections(header, {uses, post, body}, gaps);
  if (!joined) return std::nullopt;
  std::string out = std::move(*joined);
  if (!out.empty()) {
    std::optional<ParsedFile> f = ParseFile(out);
    if (!f || f->dup_keys) return std::nullopt;
    if (sides[0] != nullptr && !KeysAsMerged(sides[0]->decls, sides[1]->decls,
                                             sides[2]->decls, f->decls)) {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> MergeFolded(std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs) {
  std::optional<ParsedFile> b = ParseFile(base);
  if (!b) return std::nullopt;
  std::optional<ParsedFile> o = ParseFile(ours);
  if (!o) return std::nullopt;
  std::optional<ParsedFile> t = ParseFile(theirs);
  if (!t) return std::nullopt;
  std::optional<std::string> header =
      LineMerge3(b->header, o->header, t->header);
  if (!header) return std::nullopt;
  std::optional<std::string> uses = MergeUses(*b, *o, *t);
  if (!uses) return std::nullopt;
  const PartGaps lb = GapsOf(*b, false), lo = GapsOf(*o, false),
                 lt = GapsOf(*t, false);
  const PartGaps* const by_lines[3] = {&lb, &lo, &lt};
  if (std::optional<std::string> body =
          LineMerge3(b->Body(), o->Body(), t->Body())) {
    // A side that moved an item the other side changed would have the line
    // merge put that change into a neighbour.
    if (!MovedAgainstEditDeep(b->decls, o->decls, t->decls, BlockMembers)) {
      if (std::optional<std::string> out =
              Assemble(by_lines, *header, *uses, "", *body, {&*b, &*o, &*t})) {
        return out;
      }
    }
  }
  for (const ParsedFile* f : {&*b, &*o, &*t}) {
    if (f->unattached || f->dup_keys) return std::nullopt;
  }
  std::optional<std::string> post =
      LineMerge3(b->post_use, o->post_use, t->post_use);
  if (!post) return std::nullopt;
  std::optional<std::vector<systemsDecl>> merged =
      MergeItems(b->decls, o->decls, t->decls, MergeBlock);
  if (!merged) return std::nullopt;
  // Items keep the white space the versions set between them (one blank
  // line where no version says).
  const NeighbourGaps<std::string_view> sb = SeparatorsOf(b->src, b->decls),
                                        so = SeparatorsOf(o->src, o->decls),
                                        st = SeparatorsOf(t->src, t->decls);
  std::string body;
  for (size_t i = 0; i < merged->size(); ++i) {
    const systemsDecl& d = (*merged)[i];
    if (i > 0) {
      bool found = false;
      const std::optional<std::string_view> between =
          NeighbourGaps<std::string_view>::Choose(
              sb, so, st, (*merged)[i - 1].key, d.key, d.src, found);
      if (found && !between) return std::nullopt;
      body += found ? *between : "\n\n";
    }
    body.append(TrimSourceSpace(d.src));
  }
  if (!merged->empty()) body += '\n';
  const PartGaps db = GapsOf(*b, true), do_ = GapsOf(*o, true),
                 dt = GapsOf(*t, true);
  const PartGaps* const by_decls[3] = {&db, &do_, &dt};
  return Assemble(by_decls, *header, *uses, *post, body);
}

}  // namespace
}  // namespace rust

namespace {

std::optional<std::string> mergeRustAST(const MergeInput& in) {
  std::optional<FoldedSources> f =
      FoldedSources::Fold(in.base, in.ours, in.theirs, true);
  if (!f) return std::nullopt;
  std::optional<std::string> out =
      rust::MergeFolded(f->base(), f->ours(), f->theirs());
  if (!out) return std::nullopt;
  return f->Restore(std::move(*out));
}

// A merged text whose names the reader cannot count (its base or a side
// does not parse: a construct the reader does not know hides every name of
// the file) is not vouched for, unless it is one of the sides as it stands.
Verdict validateRustMerged(const MergeInput& in, std::string_view merged) {
  auto unread = [&](std::string_view what) {
    return UncountedVerdict("rust", in, merged, what);
  };
  bool lex_failed = false;
  std::optional<rust::ParsedFile> b =
      rust::ParseNames(WithoutBOM(in.base), &lex_failed);
  if (lex_failed) return unread("the base");
  std::optional<rust::ParsedFile> m =
      rust::ParseNames(WithoutBOM(merged), &lex_failed);
  if (lex_failed) {
    return Verdict::Invalid(
        "rust: merged output has syntax or unbalanced delimiter error");
  }
  if (!b) return unread("the base");
  if (!m) {
    if (rust::ParseNames(WithoutBOM(in.ours)) &&
        rust::ParseNames(WithoutBOM(in.theirs))) {
      return Verdict::Invalid("rust: merged output failed structural parse");
    }
    return unread("a side");
  }
  rust::Counts before = rust::CountItems(*b);
  rust::Counts after = rust::CountItems(*m);
  for (const auto& [name, n] : after) {
    auto it = before.find(name);
    int was = it == before.end() ? 0 : it->second;
    if (n > 1 && n > was) {
      return Verdict::Invalid("rust: duplicate item " + encoding::Quote(name));
    }
  }
  if (std::optional<std::string> p = rust::RepeatedParameter(m->toks);
      p && !rust::RepeatedParameter(b->toks)) {
    return Verdict::Invalid("rust: parameter " + encoding::Quote(*p) +
                            " bound more than once");
  }
  return Verdict::Valid();
}

// The use declarations of a group are merged as one set of trees: a path
// both sides import from is written once, where the tree stands, and the
// order of the declarations has no meaning.
bool UseDeclaration(std::string_view line) {
  const size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return false;
  line.remove_prefix(at);
  if (line.starts_with("pub ")) line.remove_prefix(4);
  return line.starts_with("use ");
}

}  // namespace

const KindRow kRustRow = {FileKind::kRust,     mergeRustAST, validateRustMerged,
                          kRendersPunctuation, nullptr,      kDefaultMaxNesting,
                          UseDeclaration,      nullptr,      SlashCommentLine};

}  // namespace vn::merge
