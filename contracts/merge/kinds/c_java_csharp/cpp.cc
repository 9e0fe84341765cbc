// C and C++ sources and headers (.c, .h, .cc, .hh, .cpp, .hpp, .cxx, .hxx):
// an include guard is peeled off and its lines merged around the inner
// text; the inner text merges in layers: the header by lines, the include
// region as a set, the body by lines and, when that conflicts, declaration
// by declaration, with namespaces and linkage blocks that both sides
// changed merged member by member.
#include "contracts/merge/kinds/c_java_csharp/cpp.h"

#include <algorithm>
#include <any>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/c_java_csharp/c_family.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"

namespace vn::merge {
namespace cpp {
namespace {

// Containers nest at most this deep in a member merge or a count; deeper
// ones refuse (or are not counted), never the stack.
constexpr int kMaxDepth = 64;

std::string_view StripLineFeeds(std::string_view s, bool front, bool back) {
  while (front && !s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (back && !s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// The merged file from its parts, with the white space between them that
// the versions set (gaps); nullopt when it does not split again or repeats
// a key.
std::optional<std::string> Assemble(
    std::string_view header, std::initializer_list<std::string_view> parts,
    const PartGaps* const gaps[3]) {
  std::optional<std::string> out = JoinSections(header, parts, gaps);
  if (!out) return std::nullopt;
  if (!out->empty()) {
    std::optional<ParsedFile> f = ParseFile(*out);
    if (!f || f->dup_keys) return std::nullopt;
  }
  return out;
}

// The white space one version sets between the parts a merge writes: with
// decls, the text before its first declaration apart from the
// declarations; else all of its body as one part.
PartGaps GapsOf(const ParsedFile& f, bool decls) {
  if (!decls)
    return GapsBetween(f.src, {f.header, f.include_raw, "", f.Body()});
  const std::string_view first =
      f.decls.empty()
          ? std::string_view()
          : f.src.substr(static_cast<size_t>(f.decls.front().start));
  return GapsBetween(f.src, {f.header, f.include_raw, f.post_include, first});
}

struct Members {
  std::vector<Decl> parsed;  // ContainerRefs of the systemsDecls point here
  std::vector<systemsDecl> decls;
  std::string_view leading;
  std::string_view tail;  // what follows the closing brace on its line
};

std::optional<Members> ReadMembers(const systemsDecl& d,
                                   const ContainerRef& ref) {
  const ParsedFile& side = *ref.side;
  const Container& c = *ref.container;
  for (size_t k = c.open_tok + 1; k < c.close_tok; ++k) {
    if (side.toks[k].kind == Tok::kDirective) return std::nullopt;
  }
  Region body{side.src, c.open_brace + 1, c.close_brace};
  std::optional<DeclList> list =
      ParseDecls(body, side.toks, c.open_tok + 1, c.close_tok);
  if (!list || list->unattached || list->dup_keys) return std::nullopt;
  Members m;
  m.parsed = std::move(list->decls);
  m.leading = list->leading;
  for (const Decl& x : m.parsed) m.decls.push_back(ToSystemsDecl(side, x));
  int after = c.close_brace + 1;
  m.tail = TrimTrailingLineSpace(
      side.src.substr(after, static_cast<size_t>(std::max(0, d.end - after))));
  return m;
}

cfamily::ContainerText TextOf(const ContainerRef& ref) {
  return {ref.side->src, ref.container->header_raw, ref.container->open_brace,
          ref.container->close_brace};
}

// The top-level declarations of a side as the keyed merge takes them.
std::vector<systemsDecl> Keyed(const ParsedFile& f) {
  std::vector<systemsDecl> out;
  out.reserve(f.decls.size());
  for (const Decl& d : f.decls) out.push_back(ToSystemsDecl(f, d));
  return out;
}

std::optional<systemsDecl> MergeContainer(const systemsDecl& b,
                                          const systemsDecl& o,
                                          const systemsDecl& t, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  const auto* rb = std::any_cast<ContainerRef>(&b.meta);
  const auto* ro = std::any_cast<ContainerRef>(&o.meta);
  const auto* rt = std::any_cast<ContainerRef>(&t.meta);
  if (rb == nullptr || ro == nullptr || rt == nullptr) return std::nullopt;
  const Container& cb = *rb->container;
  if (cb.kind != ro->container->kind || cb.kind != rt->container->kind) {
    return std::nullopt;
  }
  std::optional<int> changed = cfamily::ChangedVersion(
      cb.header_raw, ro->container->header_raw, rt->container->header_raw);
  if (!changed) return std::nullopt;
  const ContainerRef& head = *std::array{rb, ro, rt}[*changed];
  std::optional<Members> mb = ReadMembers(b, *rb);
  std::optional<Members> mo = ReadMembers(o, *ro);
  std::optional<Members> mt = ReadMembers(t, *rt);
  if (!mb || !mo || !mt) return std::nullopt;
  // Text the rendering writes besides the members: the body's unattached
  // opening comments and what follows the closing brace.
  std::optional<std::string_view> tail =
      ChooseThreeWay(mb->tail, mo->tail, mt->tail);
  std::optional<std::string> leading =
      LineMerge3(mb->leading, mo->leading, mt->leading);
  if (!tail || !leading) return std::nullopt;
  std::optional<std::vector<systemsDecl>> merged = cfamily::MergeDeclList(
      mb->decls, std::move(mo->decls), std::move(mt->decls),
      [depth](const systemsDecl& x, const systemsDecl& y,
              const systemsDecl& z) {
        return MergeContainer(x, y, z, depth + 1);
      });
  if (!merged) return std::nullopt;
  return cfamily::RenderContainer(b, TextOf(*rb), TextOf(head),
                                  TrimTrailingLineSpace(*leading), *merged,
                                  *tail);
}

std::optional<std::string> MergeInner(std::string_view base, Tokens base_toks,
                                      std::string_view ours, Tokens ours_toks,
                                      std::string_view theirs,
                                      Tokens theirs_toks) {
  std::optional<ParsedFile> b = ParseFile(base, std::move(base_toks));
  if (!b) return std::nullopt;
  std::optional<ParsedFile> o = ParseFile(ours, std::move(ours_toks));
  if (!o) return std::nullopt;
  std::optional<ParsedFile> t = ParseFile(theirs, std::move(theirs_toks));
  if (!t) return std::nullopt;
  std::optional<std::string> header =
      LineMerge3(b->header, o->header, t->header);
  if (!header) return std::nullopt;
  std::optional<std::string> includes = MergeIncludes(*b, *o, *t);
  if (!includes) return std::nullopt;
  const PartGaps lb = GapsOf(*b, false), lo = GapsOf(*o, false),
                 lt = GapsOf(*t, false);
  const PartGaps* const by_lines[3] = {&lb, &lo, &lt};
  if (std::optional<std::string> body =
          LineMerge3(b->Body(), o->Body(), t->Body())) {
    if (std::optional<std::string> out =
            Assemble(*header, {*includes, "", *body}, by_lines)) {
      return out;
    }
  }
  for (const ParsedFile* f : {&*b, &*o, &*t}) {
    if (f->body_preproc || f->decls_failed || f->unattached || f->dup_keys ||
        MaxBraceDepth(f->toks) > kMaxBraceDepth) {
      return std::nullopt;
    }
  }
  std::optional<std::string> post =
      LineMerge3(b->post_include, o->post_include, t->post_include);
  if (!post) return std::nullopt;
  std::optional<std::vector<systemsDecl>> merged = cfamily::MergeDeclList(
      Keyed(*b), Keyed(*o), Keyed(*t),
      [](const systemsDecl& x, const systemsDecl& y, const systemsDecl& z) {
        return MergeContainer(x, y, z, 1);
      });
  if (!merged) return std::nullopt;
  const PartGaps db = GapsOf(*b, true), do_ = GapsOf(*o, true),
                 dt = GapsOf(*t, true);
  const PartGaps* const by_decls[3] = {&db, &do_, &dt};
  return Assemble(*header, {*includes, *post, cfamily::JoinDecls(*merged)},
                  by_decls);
}

// The white space a guard's inner text opens with (the lines after its
// #define that hold only blanks), and the white space from the end of its
// last text through the line the #endif stands on.
struct GuardGaps {
  std::string_view open, close;
  bool operator==(const GuardGaps&) const = default;
};

// The lines of only blanks that text opens with, each with its line end.
std::string_view BlankLinesAtStart(std::string_view text) {
  const size_t first = std::min(text.find_first_not_of(" \t\n"), text.size());
  const size_t nl = text.rfind('\n', first);
  return nl == std::string_view::npos || first == 0 ? text.substr(0, 0)
                                                    : text.substr(0, nl + 1);
}

GuardGaps GapsOf(const Guard& g) {
  const std::string_view open = BlankLinesAtStart(g.inner);
  const std::string_view rest = g.inner.substr(open.size());
  const size_t last = rest.find_last_not_of(" \t\n");
  const std::string_view close =
      last == std::string_view::npos ? rest : rest.substr(last + 1);
  return {open, close};
}

std::optional<std::string> MergeFolded(std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs) {
  std::optional<Guard> gb = UnwrapGuard(base);
  if (!gb) return std::nullopt;
  std::optional<Guard> go = UnwrapGuard(ours);
  if (!go) return std::nullopt;
  std::optional<Guard> gt = UnwrapGuard(theirs);
  if (!gt) return std::nullopt;
  if (gb->found != go->found || gb->found != gt->found) return std::nullopt;
  if (!gb->found) {
    return MergeInner(base, std::move(gb->inner_toks), ours,
                      std::move(go->inner_toks), theirs,
                      std::move(gt->inner_toks));
  }
  if (!ChooseThreeWay(gb->name, go->name, gt->name)) return std::nullopt;
  std::optional<std::string> prefix =
      LineMerge3(gb->prefix, go->prefix, gt->prefix);
  if (!prefix) return std::nullopt;
  std::optional<std::string> suffix =
      LineMerge3(gb->suffix, go->suffix, gt->suffix);
  if (!suffix) return std::nullopt;
  // The empty lines between the guard's lines and what it holds, as base
  // or a side set them (two changes refuse).
  const std::optional<GuardGaps> gaps =
      ChooseThreeWay(GapsOf(*gb), GapsOf(*go), GapsOf(*gt));
  if (!gaps) return std::nullopt;
  std::optional<std::string> inner = MergeInner(
      gb->inner, std::move(gb->inner_toks), go->inner,
      std::move(go->inner_toks), gt->inner, std::move(gt->inner_toks));
  if (!inner) return std::nullopt;
  std::string out(TrimTrailingLineSpace(*prefix));
  out += '\n';
  out.append(gaps->open);
  std::string_view text = *inner;
  text.remove_prefix(BlankLinesAtStart(text).size());
  out.append(TrimTrailingLineSpace(text));
  out.append(gaps->close);
  out.append(StripLineFeeds(*suffix, true, false));
  if (!out.empty() && out.back() != '\n') out += '\n';
  std::optional<Guard> check = UnwrapGuard(out);
  if (!check || !check->found ||
      !ParseFile(check->inner, std::move(check->inner_toks))) {
    return std::nullopt;
  }
  return out;
}

// The names a type's declaration d defines in its body (counted under
// name), and those an unscoped enum among them puts in the scope around it
// (into scope).
void CountTypeBody(const ParsedFile& f, const Decl& d, const std::string& name,
                   std::unordered_map<std::string, int>& counts,
                   std::unordered_map<std::string_view, int>& scope) {
  const Tokens& t = f.toks;
  auto at = std::lower_bound(
      t.begin(), t.end(), d.start,
      [](const Token& x, int start) { return x.start < start; });
  const size_t from = static_cast<size_t>(at - t.begin());
  for (size_t k = from; k < t.size() && t[k].start < d.end; ++k) {
    if (!t[k].Punct("{")) continue;
    for (std::string_view e : CountBodyNames(t, from, k, name, counts)) {
      ++scope[e];
    }
    return;
  }
}

// The name of the function a key "fn:" or "fn_decl:" declares in its own
// scope; "" for a member defined outside its class, an operator, a
// destructor.
std::string_view FunctionName(std::string_view key) {
  key.remove_prefix(key.find(':') + 1);
  key = key.substr(0, key.find('('));
  if (key.find("::") != std::string_view::npos ||
      key.find("operator") != std::string_view::npos ||
      key.find('~') != std::string_view::npos) {
    return "";
  }
  return key;
}

// The keys of a declaration list as the validator counts them: qualified by
// the namespaces and linkage blocks around them; prototypes, forward
// declarations, using directives and using declarations, which may repeat,
// are left out. The names the bodies of its types declare are counted
// under them, and the names that variables, functions and unscoped enums'
// enumerators share in the list's scope as "name:" (a function once
// however overloaded or declared again, a variable once beside its own
// key).
void CountDecls(const ParsedFile& f, const std::vector<Decl>& decls,
                const std::string& prefix, int depth,
                std::unordered_map<std::string, int>& counts) {
  std::unordered_map<std::string_view, int> scope;  // enumerators
  std::set<std::string_view> vars, fns;
  for (const Decl& d : decls) {
    std::string name = prefix.empty() ? d.key : prefix + "::" + d.key;
    if (d.container) {
      const Container& c = *d.container;
      if (depth >= kMaxDepth || c.open_brace >= c.close_brace) continue;
      Region body{f.src, c.open_brace + 1, c.close_brace};
      std::optional<DeclList> list =
          ParseDecls(body, f.toks, c.open_tok + 1, c.close_tok);
      if (list) CountDecls(f, list->decls, name, depth + 1, counts);
      continue;
    }
    std::string_view k = d.key;
    if (k.starts_with("fn:") || k.starts_with("fn_decl:")) {
      if (std::string_view n = FunctionName(k); !n.empty()) fns.insert(n);
    }
    for (std::string_view s : d.symbols) {
      if (s.starts_with("var:")) vars.insert(s.substr(4));
    }
    if (k.starts_with("var:")) vars.insert(k.substr(4));
    for (std::string_view tag :
         {"class:", "struct:", "union:", "enum:", "typedef:"}) {
      if (k.starts_with(tag)) CountTypeBody(f, d, name, counts, scope);
    }
    if (k.starts_with("fn_decl:") || k.starts_with("fwd:") ||
        k.starts_with("using_ns:") || k.starts_with("using_decl:")) {
      continue;
    }
    ++counts[name];
  }
  for (std::string_view v : vars) ++scope[v];
  for (std::string_view n : fns) ++scope[n];
  const std::string at = prefix.empty() ? "" : prefix + "::";
  for (const auto& [n, c] : scope) counts[at + "name:" + std::string(n)] += c;
}

}  // namespace
}  // namespace cpp

namespace {

std::optional<std::string> mergeCppAST(const MergeInput& in) {
  std::optional<FoldedSources> f =
      FoldedSources::Fold(in.base, in.ours, in.theirs, true);
  if (!f) return std::nullopt;
  std::optional<std::string> out =
      cpp::MergeFolded(f->base(), f->ours(), f->theirs());
  if (!out) return std::nullopt;
  return f->Restore(std::move(*out));
}

// A merge whose base does not lex cannot be checked, so it is refused.
// Where the file does not split or its declarations do not parse (an
// include below a declaration, preprocessor lines among them), the
// definitions are counted from the tokens.
Verdict validateCppMerged(const MergeInput& with_bom, std::string_view merged) {
  constexpr char kUnreadBase[] =
      "c/c++: the base does not parse, so the merged text cannot be checked";
  // A byte order mark is no token: the texts are read after it.
  const MergeInput in{with_bom.path, with_bom.extension,
                      WithoutBOM(with_bom.base), WithoutBOM(with_bom.ours),
                      WithoutBOM(with_bom.theirs)};
  merged = WithoutBOM(merged);
  std::optional<cpp::Tokens> bt = cpp::Lex(in.base);
  if (!bt) return Verdict::Invalid(kUnreadBase);
  std::optional<cpp::Tokens> mt = cpp::Lex(merged);
  if (!mt) {
    return Verdict::Invalid(
        "c/c++: merged output has syntax or unbalanced delimiter error");
  }
  // A switch's labels are read from the tokens, wherever the split stops.
  if (std::optional<std::string> l = cfamily::RepeatedCaseLabel(*mt);
      l && !cfamily::RepeatedCaseLabel(*bt)) {
    return Verdict::Invalid("c/c++: duplicate case value " +
                            encoding::Quote(*l));
  }
  // So are the types a function's body defines, which no split reads.
  const std::unordered_map<std::string, int> base_local =
      cpp::CountLocalTypes(*bt);
  const std::unordered_map<std::string, int> merged_local =
      cpp::CountLocalTypes(*mt);
  if (const std::string* w = cfamily::NewDuplicate(base_local, merged_local)) {
    return Verdict::Invalid("c/c++: duplicate definition " +
                            encoding::Quote(*w));
  }
  std::optional<cpp::ParsedFile> b = cpp::ParseFile(in.base, *bt);
  // A base or merged text the file split does not take (an include below a
  // declaration, as in many system headers, or a side's construct it does
  // not know) is read token by token: their definitions are counted from
  // the tokens, as beside preprocessor lines.
  auto by_tokens = [&](const cpp::Tokens& merged_toks) {
    const std::unordered_map<std::string, int> in_base =
        cpp::CountDefinitions(*bt);
    const std::unordered_map<std::string, int> in_merged =
        cpp::CountDefinitions(merged_toks);
    const std::string* worst = cfamily::NewDuplicate(in_base, in_merged);
    if (worst == nullptr) return Verdict::Valid();
    return Verdict::Invalid("c/c++: duplicate definition " +
                            encoding::Quote(*worst));
  };
  if (!b) return by_tokens(*mt);
  std::optional<cpp::ParsedFile> m = cpp::ParseFile(merged, *mt);
  if (!m) {
    if (cpp::ParseFile(in.ours) && cpp::ParseFile(in.theirs)) {
      return Verdict::Invalid("c/c++: merged output failed structural parse");
    }
    return by_tokens(*mt);
  }
  const std::string* worst = nullptr;
  std::unordered_map<std::string, int> base_counts;
  std::unordered_map<std::string, int> merged_counts;
  if (b->body_preproc || b->decls_failed || m->body_preproc ||
      m->decls_failed) {
    base_counts = cpp::CountDefinitions(b->toks);
    merged_counts = cpp::CountDefinitions(m->toks);
  } else {
    cpp::CountDecls(*b, b->decls, "", 0, base_counts);
    cpp::CountDecls(*m, m->decls, "", 0, merged_counts);
  }
  worst = cfamily::NewDuplicate(base_counts, merged_counts);
  if (worst != nullptr) {
    return Verdict::Invalid("c/c++: duplicate definition " +
                            encoding::Quote(*worst));
  }
  if (std::optional<std::string> p = cfamily::RepeatedParameter(m->toks, true);
      p && !cfamily::RepeatedParameter(b->toks, true)) {
    return Verdict::Invalid("c/c++: duplicate parameter " +
                            encoding::Quote(*p));
  }
  return Verdict::Valid();
}

}  // namespace

const KindRow kCppRow = {
    FileKind::kCpp,    mergeCppAST,
    validateCppMerged, kRendersBlankLines | kRendersLineEnds,
    nullptr,           kDefaultMaxNesting,
    nullptr,           nullptr,
    SlashCommentLine};

}  // namespace vn::merge
