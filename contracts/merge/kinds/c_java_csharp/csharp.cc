// C# sources (.cs): the header merges by lines and the using region as a
// set; the rest merges by lines and, when that conflicts, declaration by
// declaration, with namespaces and types that both sides changed merged
// member by member, nested ones to any depth.
#include "contracts/merge/kinds/c_java_csharp/csharp.h"

#include <algorithm>
#include <any>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/c_java_csharp/c_family.h"
#include "contracts/merge/kinds/kinds.h"

namespace vn::merge {
namespace csharp {
namespace {

using jc::Region;
using jc::Tokens;

constexpr int kMaxDepth = 64;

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
    return GapsBetween(f.src, {f.header, f.using_raw, "", "", f.Body()});
  const std::string_view first =
      f.decls.empty()
          ? std::string_view()
          : f.src.substr(static_cast<size_t>(f.decls.front().start));
  return GapsBetween(
      f.src, {f.header, f.using_raw, f.file_ns_raw, f.post_using, first});
}

// One side's body of a container, read for the member merge.
struct Body {
  std::vector<Decl> parsed;
  std::vector<systemsDecl> decls;
  std::string_view prelude;  // a namespace body's opening using directives
  std::string_view tail;     // what follows the closing brace on its line
};

std::string_view TailOf(const systemsDecl& d, const ContainerRef& ref) {
  int after = ref.container->close_brace + 1;
  return TrimTrailingLineSpace(
      ref.src.substr(after, static_cast<size_t>(std::max(0, d.end - after))));
}

std::optional<Body> ReadNamespaceBody(const systemsDecl& d,
                                      const ContainerRef& ref) {
  const Container& c = *ref.container;
  const Tokens& t = *ref.toks;
  Region r{ref.src, c.open_brace + 1, c.close_brace};
  size_t n = c.close_tok;
  for (size_t k = c.open_tok + 1; k < n; ++k) {
    if (IsStructural(t[k])) return std::nullopt;
  }
  Body b;
  size_t k = jc::SkipComments(t, c.open_tok + 1, n);
  int prelude_end = r.lo;
  size_t first = c.open_tok + 1;
  while (k < n && IsUsingStart(t, k, n)) {
    size_t semi = k;
    int depth = 0;
    for (; semi < n; ++semi) {
      if (t[semi].Punct("(") || t[semi].Punct("[") || t[semi].Punct("{")) {
        ++depth;
      }
      if (t[semi].Punct(")") || t[semi].Punct("]") || t[semi].Punct("}")) {
        --depth;
      }
      if (depth == 0 && t[semi].Punct(";")) break;
    }
    if (semi >= n) return std::nullopt;
    prelude_end = r.LineEnd(t[semi].end);
    first = semi + 1;
    while (first < n && t[first].start < prelude_end) ++first;
    k = jc::SkipComments(t, first, n);
  }
  b.prelude = ref.src.substr(r.lo, prelude_end - r.lo);
  Region rest{ref.src, prelude_end, r.hi};
  std::optional<DeclList> list = ParseDecls(rest, t, first, n, true);
  if (!list || list->unattached || list->dup_keys) return std::nullopt;
  b.parsed = std::move(list->decls);
  for (const Decl& x : b.parsed) {
    b.decls.push_back(ToSystemsDecl(ref.src, t, x));
  }
  b.tail = TailOf(d, ref);
  return b;
}

std::optional<Body> ReadTypeBody(const systemsDecl& d,
                                 const ContainerRef& ref) {
  std::optional<Members> m =
      ParseMembers(ref.src, *ref.toks, *ref.container, false);
  if (!m) return std::nullopt;
  Body b;
  b.parsed = std::move(m->members);
  for (const Decl& x : b.parsed) {
    b.decls.push_back(ToSystemsDecl(ref.src, *ref.toks, x));
  }
  b.tail = TailOf(d, ref);
  return b;
}

cfamily::ContainerText TextOf(const ContainerRef& ref) {
  return {ref.src, ref.container->header_raw, ref.container->open_brace,
          ref.container->close_brace};
}

// The top-level declarations of a side as the keyed merge takes them.
std::vector<systemsDecl> Keyed(const ParsedFile& f) {
  std::vector<systemsDecl> out;
  out.reserve(f.decls.size());
  for (const Decl& d : f.decls) out.push_back(ToSystemsDecl(f.src, f.toks, d));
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
  const Container& co = *ro->container;
  const Container& ct = *rt->container;
  if (co.is_namespace != cb.is_namespace ||
      ct.is_namespace != cb.is_namespace || co.kind != cb.kind ||
      ct.kind != cb.kind || cb.kind == "enum") {
    return std::nullopt;
  }
  std::optional<int> changed =
      cfamily::ChangedVersion(cb.header_raw, co.header_raw, ct.header_raw);
  if (!changed) return std::nullopt;
  const ContainerRef& head = *std::array{rb, ro, rt}[*changed];
  auto read = cb.is_namespace ? ReadNamespaceBody : ReadTypeBody;
  std::optional<Body> bb = read(b, *rb);
  std::optional<Body> ob = read(o, *ro);
  std::optional<Body> tb = read(t, *rt);
  if (!bb || !ob || !tb) return std::nullopt;
  std::optional<std::string> prelude =
      LineMerge3(bb->prelude, ob->prelude, tb->prelude);
  std::optional<std::string_view> tail =
      ChooseThreeWay(bb->tail, ob->tail, tb->tail);
  if (!prelude || !tail) return std::nullopt;
  std::optional<std::vector<systemsDecl>> merged = cfamily::MergeDeclList(
      bb->decls, std::move(ob->decls), std::move(tb->decls),
      [depth](const systemsDecl& x, const systemsDecl& y,
              const systemsDecl& z) {
        return MergeContainer(x, y, z, depth + 1);
      });
  if (!merged) return std::nullopt;
  return cfamily::RenderContainer(b, TextOf(*rb), TextOf(head),
                                  TrimTrailingLineSpace(*prelude), *merged,
                                  *tail);
}

std::optional<std::string> MergeFolded(std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs,
                                       MergeScratch* scratch) {
  const std::optional<cfamily::ReadSides<ParsedFile>> sides =
      cfamily::ReadThree<ParsedFile>(base, ours, theirs, scratch, ReadBase,
                                     ParseFile);
  if (!sides) return std::nullopt;
  const ParsedFile* b = &sides->base();
  const ParsedFile* o = &sides->ours;
  const ParsedFile* t = &sides->theirs;
  std::optional<std::string> header =
      LineMerge3(b->header, o->header, t->header);
  if (!header) return std::nullopt;
  std::optional<std::string> usings = MergeUsings(*b, *o, *t);
  if (!usings) return std::nullopt;
  const PartGaps lb = GapsOf(*b, false), lo = GapsOf(*o, false),
                 lt = GapsOf(*t, false);
  const PartGaps* const by_lines[3] = {&lb, &lo, &lt};
  if (std::optional<std::string> body =
          LineMerge3(b->Body(), o->Body(), t->Body())) {
    if (std::optional<std::string> out =
            Assemble(*header, {*usings, "", "", *body}, by_lines)) {
      return out;
    }
  }
  for (const ParsedFile* f : {&*b, &*o, &*t}) {
    if (f->body_preproc || f->unattached || f->dup_keys ||
        MaxBraceDepth(f->toks) > kMaxBraceDepth) {
      return std::nullopt;
    }
  }
  if (!ChooseThreeWay(b->file_ns, o->file_ns, t->file_ns)) return std::nullopt;
  std::optional<std::string> ns =
      LineMerge3(b->file_ns_raw, o->file_ns_raw, t->file_ns_raw);
  std::optional<std::string> post =
      LineMerge3(b->post_using, o->post_using, t->post_using);
  if (!ns || !post) return std::nullopt;
  std::optional<std::vector<systemsDecl>> merged = cfamily::MergeDeclList(
      Keyed(*b), Keyed(*o), Keyed(*t),
      [](const systemsDecl& x, const systemsDecl& y, const systemsDecl& z) {
        return MergeContainer(x, y, z, 1);
      });
  if (!merged) return std::nullopt;
  const PartGaps db = GapsOf(*b, true), do_ = GapsOf(*o, true),
                 dt = GapsOf(*t, true);
  const PartGaps* const by_decls[3] = {&db, &do_, &dt};
  return Assemble(*header, {*usings, *ns, *post, cfamily::JoinDecls(*merged)},
                  by_decls);
}

bool Partial(const Container& c) {
  return (" " + normalizeSystemsSrc(c.header_raw) + " ").find(" partial ") !=
         std::string::npos;
}

// The alias a using directive at token k (before n) declares, if any.
std::optional<std::string_view> AliasOf(const Tokens& t, size_t k, size_t n) {
  if (t[k].Word("global")) ++k;
  k = jc::SkipComments(t, k + 1, n);
  if (k < n && t[k].Word("static")) k = jc::SkipComments(t, k + 1, n);
  if (k >= n || !t[k].Ident()) return std::nullopt;
  const size_t eq = jc::SkipComments(t, k + 1, n);
  if (eq >= n || !t[eq].Punct("=")) return std::nullopt;
  return t[k].text;
}

// The keys of the declarations, qualified by the namespaces and types
// around them; namespaces and partial types repeat freely. In a type body a
// name that a field, property or event and also a method (or another of
// them) declare counts as "member:" + name more than once.
void CountDecls(std::string_view src, const Tokens& toks,
                const std::vector<Decl>& decls, const std::string& prefix,
                int depth, bool type_body,
                std::unordered_map<std::string, int>& counts) {
  std::unordered_set<std::string> methods;
  for (const Decl& d : decls) {
    std::string name = prefix.empty() ? d.key : prefix + "::" + d.key;
    if (type_body) {
      for (const std::string& s : d.symbols) ++counts[prefix + "::" + s];
      if (d.key.starts_with("method:")) {
        std::string_view m = std::string_view(d.key).substr(7);
        m = m.substr(0, m.find_first_of("<("));
        methods.emplace(m);
      }
    }
    if (!d.container || !d.container->is_namespace) {
      if (!d.container || !Partial(*d.container)) ++counts[name];
    }
    if (!d.container || depth >= kMaxDepth) continue;
    const Container& c = *d.container;
    if (c.open_brace >= c.close_brace) continue;
    if (c.is_namespace) {
      size_t first = c.open_tok + 1;
      Region r{src, c.open_brace + 1, c.close_brace};
      size_t k = jc::SkipComments(toks, first, c.close_tok);
      // A block's aliases are its own: blocks of one namespace may each
      // declare one, so the count takes the most of any one block.
      std::unordered_map<std::string, int> aliases;
      while (k < c.close_tok && IsUsingStart(toks, k, c.close_tok)) {
        if (std::optional<std::string_view> a = AliasOf(toks, k, c.close_tok)) {
          ++aliases[name + "::using:" + std::string(*a)];
        }
        while (k < c.close_tok && !toks[k].Punct(";")) ++k;
        first = k + 1;
        k = jc::SkipComments(toks, first, c.close_tok);
      }
      for (const auto& [alias, n] : aliases) {
        counts[alias] = std::max(counts[alias], n);
      }
      if (std::optional<DeclList> l =
              ParseDecls(r, toks, first, c.close_tok, false)) {
        CountDecls(src, toks, l->decls, name, depth + 1, false, counts);
      }
    } else if (c.kind == "enum") {
      for (std::string_view e :
           jc::EnumeratorNames(toks, c.open_tok + 1, c.close_tok)) {
        ++counts[name + "::member:" + std::string(e)];
      }
    } else if (std::optional<Members> m = ParseMembers(src, toks, c, true)) {
      CountDecls(src, toks, m->members, name, depth + 1, true, counts);
    }
  }
  for (const std::string& m : methods) ++counts[prefix + "::member:" + m];
}

// The aliases the file's using directives declare: one name may not alias
// twice.
void CountAliases(const ParsedFile& f,
                  std::unordered_map<std::string, int>& counts) {
  for (const UsingSpec& u : f.usings) {
    if (!u.alias.empty()) {
      ++counts[std::string(u.is_global ? "global " : "") + "using:" + u.alias];
    }
  }
}

}  // namespace
}  // namespace csharp

namespace {

std::optional<std::string> mergeCSharpAST(const MergeInput& in) {
  std::optional<FoldedSources> f =
      FoldedSources::Fold(in.base, in.ours, in.theirs, true);
  if (!f) return std::nullopt;
  std::optional<std::string> out =
      csharp::MergeFolded(f->base(), f->ours(), f->theirs(), in.scratch);
  if (!out) return std::nullopt;
  return f->Restore(std::move(*out));
}

bool BodyPreproc(const csharp::ParsedFile& f) { return f.body_preproc; }

void CountCSharp(const csharp::ParsedFile& f,
                 std::unordered_map<std::string, int>& counts) {
  csharp::CountDecls(f.src, f.toks, f.decls, "", 0, false, counts);
  csharp::CountAliases(f, counts);
}

constexpr cfamily::JCLang<csharp::ParsedFile> kCSharp = {
    .name = "csharp",
    .csharp = true,
    .read_base = csharp::ReadBase,
    .parse = csharp::ParseFile,
    .parse_text = csharp::ParseFile,
    .unchecked = BodyPreproc,
    .count = CountCSharp,
};

Verdict validateCSharpMerged(const MergeInput& in, std::string_view merged) {
  return cfamily::ValidateJC(kCSharp, in, merged);
}

// The using directives both sides add are written in the merged group's
// order (System first, then the others sorted), not where each side put
// them: their order has no meaning.
bool UsingDirective(std::string_view line) {
  const size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return false;
  line.remove_prefix(at);
  if (line.starts_with("global ")) line.remove_prefix(7);
  return line.starts_with("using ") && !line.starts_with("using (") &&
         line.find(';') != std::string_view::npos;
}

}  // namespace

const KindRow kCSharpRow = {
    FileKind::kCSharp, mergeCSharpAST, validateCSharpMerged,
    kRendersLayout,    nullptr,        kDefaultMaxNesting,
    UsingDirective,    nullptr,        SlashCommentLine};

}  // namespace vn::merge
