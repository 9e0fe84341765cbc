// Rust sources (.rs): the header merges by lines, the use declarations leaf
// by leaf (each imported path on its own) and render grouped and sorted; the
// rest merges by lines and, when that conflicts, item by item, with impl and
// trait blocks both sides changed merged member by member.
#include "contracts/merge/kinds/tsjs_rust/rust.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"

namespace vn::merge {
namespace rust {
namespace {

bool Blank(std::string_view s) { return TrimSourceSpace(s).empty(); }

// ---- use declarations ----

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
  for (size_t k = 0; k < members->size(); ++k) {
    const systemsDecl& m = (*members)[k];
    if (k == 0) {
      if (has_prologue) text += '\n';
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

using Counts = std::map<std::string, int>;

// The names the brace body of an enum, struct or union item (its text src,
// its keyword kw) declares at its top level: variants or fields, in order;
// those under a cfg attribute are left out (they may repeat). None for a
// tuple or unit struct, or a text that does not read.
std::vector<std::string> MemberNames(std::string_view src,
                                     std::string_view kw) {
  std::optional<Tokens> lexed = Lex(src);
  if (!lexed) return {};
  const Tokens& t = *lexed;
  size_t k = 0;
  while (k < t.size() && !t[k].Word(kw)) {
    if (Opener(t[k])) {
      std::optional<size_t> c = MatchingClose(t, k);
      if (!c) return {};
      k = *c - 1;
    }
    ++k;
  }
  k = SkipComments(t, k + 1);
  if (k >= t.size() || t[k].kind != Tok::kIdent) return {};
  // Past the name and its generics, to the body's "{".
  int angle = 0;
  bool where = false;
  for (++k; k < t.size(); ++k) {
    const Token& x = t[k];
    if (x.Comment()) continue;
    if (x.Punct("<")) {
      ++angle;
    } else if (x.Punct(">")) {
      --angle;
    } else if (x.Punct(">>")) {
      angle -= 2;
    } else if (x.Word("where")) {
      where = true;
    } else if (x.Punct(";") || (x.Punct("(") && angle == 0 && !where)) {
      return {};
    } else if (x.Punct("{") && angle <= 0) {
      break;
    } else if (Opener(x)) {
      std::optional<size_t> c = MatchingClose(t, k);
      if (!c) return {};
      k = *c - 1;
    }
  }
  if (k >= t.size()) return {};
  std::optional<size_t> past = MatchingClose(t, k);
  if (!past) return {};
  const size_t close = *past - 1;
  std::vector<std::string> out;
  bool cfg = false;
  bool named = false;  // the current member's name is read
  int args = 0;        // the generic arguments open in its type
  for (size_t i = k + 1; i < close; ++i) {
    const Token& x = t[i];
    if (x.Comment()) continue;
    if (named && (x.Punct("<") || x.Punct(">") || x.Punct(">>"))) {
      args += x.Punct("<") ? 1 : x.Punct(">") ? -1 : -2;
      continue;
    }
    if (x.Punct(",") && args <= 0) {
      cfg = named = false;
      args = 0;
      continue;
    }
    if (x.Punct("#") && i + 1 < close && t[i + 1].Punct("[")) {
      std::optional<size_t> c = MatchingClose(t, i + 1);
      if (!c) return {};
      cfg = cfg || (i + 2 < *c && t[i + 2].Word("cfg"));
      i = *c - 1;
      continue;
    }
    if (!named && x.Word("pub")) {
      if (i + 1 < close && t[i + 1].Punct("(")) {
        std::optional<size_t> c = MatchingClose(t, i + 1);
        if (!c) return {};
        i = *c - 1;
      }
      continue;
    }
    if (!named && x.kind == Tok::kIdent) {
      named = true;
      if (!cfg) out.emplace_back(x.text);
      continue;
    }
    if (Opener(x)) {
      std::optional<size_t> c = MatchingClose(t, i);
      if (!c) return {};
      i = *c - 1;
    }
  }
  return out;
}

// The names counted for duplicates: items by key and by the names they
// define in each namespace, members of impl and trait blocks under their
// block; items under a cfg attribute are left out (they may repeat).
Counts CountItems(const ParsedFile& f) {
  Counts c;
  for (const systemsDecl& d : f.decls) {
    if (const auto* m = std::any_cast<ItemMeta>(&d.meta); m && m->cfg) continue;
    if (const auto* bm = std::any_cast<BlockMeta>(&d.meta)) {
      if (bm->cfg) continue;
      if (bm->kind == "trait") {
        for (const std::string& s : d.symbols) ++c[s];
      }
      if (bm->open_brace < bm->close_brace) {
        std::optional<BlockBody> body = ParseBlockBodyOf(f, *bm);
        if (body) {
          for (const systemsDecl& m : body->items) {
            const auto* im = std::any_cast<ItemMeta>(&m.meta);
            if ((im != nullptr && (im->cfg || im->macro)) || m.key == "const:_")
              continue;
            ++c[d.key + "::" + m.key];
          }
        }
      }
      continue;
    }
    if (d.key.starts_with("macro:") || d.key.starts_with("extern:") ||
        d.key == "const:_") {
      continue;
    }
    for (const std::string& s : d.symbols) ++c[s];
    // An enum's variants and a struct's or union's fields, under the item.
    for (std::string_view kw : {"enum", "struct", "union"}) {
      if (!d.key.starts_with(std::string(kw) + ":")) continue;
      for (const std::string& m : MemberNames(d.src, kw)) {
        ++c[d.key + "::" + m];
      }
    }
  }
  return c;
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

Verdict validateRustMerged(const MergeInput& in, std::string_view merged) {
  bool lex_failed = false;
  std::optional<rust::ParsedFile> b =
      rust::ParseFile(WithoutBOM(in.base), &lex_failed);
  if (lex_failed) return Verdict::Valid();
  std::optional<rust::ParsedFile> m =
      rust::ParseFile(WithoutBOM(merged), &lex_failed);
  if (lex_failed) {
    return Verdict::Invalid(
        "rust: merged output has syntax or unbalanced delimiter error");
  }
  if (!b) return Verdict::Valid();
  if (!m) {
    if (rust::ParseFile(WithoutBOM(in.ours)) &&
        rust::ParseFile(WithoutBOM(in.theirs))) {
      return Verdict::Invalid("rust: merged output failed structural parse");
    }
    return Verdict::Valid();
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
                          UseDeclaration};

}  // namespace vn::merge
