// C# sources (.cs): the header merges by lines and the using region as a
// set; the rest merges by lines and, when that conflicts, declaration by
// declaration, with namespaces and types that both sides changed merged
// member by member, nested ones to any depth.
#include "contracts/merge/kinds/c_java_csharp/csharp.h"

#include <any>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"

namespace vn::merge {
namespace csharp {
namespace {

using jc::Region;
using jc::Tokens;

constexpr int kMaxDepth = 64;

std::optional<std::string> Assemble(
    std::string_view header, std::initializer_list<std::string_view> parts) {
  std::string out;
  if (!TrimSourceSpace(header).empty()) {
    out.append(TrimTrailingLineSpace(header));
    out.push_back('\n');
  }
  for (std::string_view part : parts) {
    std::string_view p = TrimSourceSpace(part);
    if (p.empty()) continue;
    if (!out.empty()) {
      if (out.back() != '\n') out.push_back('\n');
      out.push_back('\n');
    }
    out.append(p);
    out.push_back('\n');
  }
  if (!out.empty()) {
    std::optional<ParsedFile> f = ParseFile(out);
    if (!f || f->dup_keys) return std::nullopt;
  }
  return out;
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
  std::string hb = normalizeSystemsSrc(cb.header_raw);
  std::string ho = normalizeSystemsSrc(co.header_raw);
  std::string ht = normalizeSystemsSrc(ct.header_raw);
  if (ho != hb && ht != hb && ho != ht) return std::nullopt;
  const ContainerRef& head = ho != hb ? *ro : ht != hb ? *rt : *rb;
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
  declReattachComments(bb->decls, ob->decls);
  declReattachComments(bb->decls, tb->decls);
  if (declMovedApart(bb->decls, ob->decls, tb->decls)) return std::nullopt;
  std::optional<std::vector<systemsDecl>> merged =
      mergeSystemsDecls(bb->decls, ob->decls, tb->decls,
                        [depth](const systemsDecl& x, const systemsDecl& y,
                                const systemsDecl& z) {
                          return MergeContainer(x, y, z, depth + 1);
                        });
  if (!merged) return std::nullopt;
  // The members are written as they stand in their sides, after the
  // header and brace of the side whose header the merge takes.
  std::string src(LayoutOf(b.src));
  src.append(ThroughOffset(head.src, head.container->header_raw,
                           head.container->open_brace));
  src.append(TrimTrailingLineSpace(*prelude));
  for (const systemsDecl& m : *merged) {
    src += '\n';
    src += m.src;
  }
  src += '\n';
  src.append(LeadingLayout(rb->src, cb.close_brace));
  src += '}';
  src.append(*tail);
  systemsDecl out;
  out.key = b.key;
  out.symbols = b.symbols;
  out.normSrc = normalizeSystemsSrc(src);
  out.src = std::move(src);
  return out;
}

std::optional<std::string> MergeFolded(std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs,
                                       MergeScratch* scratch) {
  // Base read as the validator reads it, and kept for it.
  const auto read = std::make_shared<const Reading>(ReadBase(base));
  if (scratch != nullptr) scratch->Keep(base, read);
  const std::optional<ParsedFile>& b = read->parsed;
  if (!b) return std::nullopt;
  const std::optional<ParsedFile> o = ParseFile(ours);
  if (!o) return std::nullopt;
  const std::optional<ParsedFile> t = ParseFile(theirs);
  if (!t) return std::nullopt;
  std::optional<std::string> header =
      LineMerge3(b->header, o->header, t->header);
  if (!header) return std::nullopt;
  std::optional<std::string> usings = MergeUsings(*b, *o, *t);
  if (!usings) return std::nullopt;
  if (std::optional<std::string> body =
          LineMerge3(b->Body(), o->Body(), t->Body())) {
    if (std::optional<std::string> out =
            Assemble(*header, {*usings, "", "", *body})) {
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
  auto decls = [](const ParsedFile& f) {
    std::vector<systemsDecl> out;
    out.reserve(f.decls.size());
    for (const Decl& d : f.decls)
      out.push_back(ToSystemsDecl(f.src, f.toks, d));
    return out;
  };
  std::vector<systemsDecl> bd = decls(*b), od = decls(*o), td = decls(*t);
  declReattachComments(bd, od);
  declReattachComments(bd, td);
  if (declMovedApart(bd, od, td)) return std::nullopt;
  std::optional<std::vector<systemsDecl>> merged = mergeSystemsDecls(
      bd, od, td,
      [](const systemsDecl& x, const systemsDecl& y, const systemsDecl& z) {
        return MergeContainer(x, y, z, 1);
      });
  if (!merged) return std::nullopt;
  std::string body;
  for (const systemsDecl& d : *merged) {
    body += d.src;
    body += '\n';
  }
  return Assemble(*header, {*usings, *ns, *post, body});
}

bool Partial(const Container& c) {
  return (" " + normalizeSystemsSrc(c.header_raw) + " ").find(" partial ") !=
         std::string::npos;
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
      while (k < c.close_tok && IsUsingStart(toks, k, c.close_tok)) {
        while (k < c.close_tok && !toks[k].Punct(";")) ++k;
        first = k + 1;
        k = jc::SkipComments(toks, first, c.close_tok);
      }
      if (std::optional<DeclList> l =
              ParseDecls(r, toks, first, c.close_tok, false)) {
        CountDecls(src, toks, l->decls, name, depth + 1, false, counts);
      }
    } else if (std::optional<Members> m = ParseMembers(src, toks, c, true)) {
      CountDecls(src, toks, m->members, name, depth + 1, true, counts);
    }
  }
  for (const std::string& m : methods) ++counts[prefix + "::member:" + m];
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

Verdict validateCSharpMerged(const MergeInput& in, std::string_view merged) {
  // Base as the merger read it, when it read base as it stands.
  const std::shared_ptr<const csharp::Reading> base =
      ReadOnce<csharp::Reading>(in, in.base, csharp::ReadBase);
  if (!base->lexes) return Verdict::Valid();
  std::optional<jc::Tokens> mt = jc::Lex(merged, true);
  if (!mt) {
    return Verdict::Invalid(
        "csharp: merged output has syntax or unbalanced delimiter error");
  }
  const std::optional<csharp::ParsedFile>& b = base->parsed;
  if (!b || b->body_preproc) return Verdict::Valid();
  std::optional<csharp::ParsedFile> m =
      csharp::ParseFile(merged, std::move(*mt));
  if (!m) {
    if (csharp::ParseFile(in.ours) && csharp::ParseFile(in.theirs)) {
      return Verdict::Invalid("csharp: merged output failed structural parse");
    }
    return Verdict::Valid();
  }
  if (m->body_preproc) return Verdict::Valid();
  std::unordered_map<std::string, int> base_counts;
  std::unordered_map<std::string, int> merged_counts;
  csharp::CountDecls(b->src, b->toks, b->decls, "", 0, false, base_counts);
  csharp::CountDecls(m->src, m->toks, m->decls, "", 0, false, merged_counts);
  const std::string* worst = nullptr;
  for (const auto& [key, n] : merged_counts) {
    auto it = base_counts.find(key);
    int before = it == base_counts.end() ? 0 : it->second;
    if (n > 1 && n > before && (worst == nullptr || key < *worst)) {
      worst = &key;
    }
  }
  if (worst != nullptr) {
    return Verdict::Invalid("csharp: duplicate declaration " +
                            encoding::Quote(*worst));
  }
  return Verdict::Valid();
}

}  // namespace

const KindRow kCSharpRow = {FileKind::kCSharp, mergeCSharpAST,
                            validateCSharpMerged, kRendersLayout};

}  // namespace vn::merge
