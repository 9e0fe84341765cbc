// Java sources (.java): the package names must agree, the header merges by
// lines and the imports as a set; the rest merges by lines and, when that
// conflicts, type by type, with types that both sides changed merged member
// by member, nested types to any depth.
#include "contracts/merge/kinds/c_java_csharp/java.h"

#include <algorithm>
#include <any>
#include <unordered_map>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"

namespace vn::merge {
namespace java {
namespace {

constexpr int kMaxDepth = 64;

std::optional<std::string> Assemble(std::string_view header,
                                    std::string_view imports,
                                    std::string_view post,
                                    std::string_view body) {
  std::string out;
  out.reserve(header.size() + imports.size() + post.size() + body.size() + 8);
  if (!TrimSourceSpace(header).empty()) {
    out.append(TrimTrailingLineSpace(header));
    out.push_back('\n');
  }
  for (std::string_view part : {imports, post, body}) {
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

struct Body {
  TypeBody parsed;
  std::vector<systemsDecl> members;
  std::string_view tail;  // what follows the closing brace on its line
};

std::optional<Body> ReadBody(const systemsDecl& d, const TypeRef& ref) {
  std::optional<TypeBody> parsed = ParseTypeBody(*ref.side, *ref.type);
  if (!parsed || parsed->unattached || parsed->dup_keys) return std::nullopt;
  Body b;
  b.parsed = std::move(*parsed);
  for (const Decl& m : b.parsed.members) {
    b.members.push_back(ToSystemsDecl(*ref.side, m));
  }
  int after = ref.type->close_brace + 1;
  b.tail = TrimTrailingLineSpace(ref.side->src.substr(
      after, static_cast<size_t>(std::max(0, d.end - after))));
  return b;
}

std::optional<systemsDecl> MergeType(const systemsDecl& b, const systemsDecl& o,
                                     const systemsDecl& t, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  const auto* rb = std::any_cast<TypeRef>(&b.meta);
  const auto* ro = std::any_cast<TypeRef>(&o.meta);
  const auto* rt = std::any_cast<TypeRef>(&t.meta);
  if (rb == nullptr || ro == nullptr || rt == nullptr) return std::nullopt;
  const TypeMeta& mb = *rb->type;
  if (ro->type->kind != mb.kind || rt->type->kind != mb.kind) {
    return std::nullopt;
  }
  std::string hb = normalizeSystemsSrc(mb.header_raw);
  std::string ho = normalizeSystemsSrc(ro->type->header_raw);
  std::string ht = normalizeSystemsSrc(rt->type->header_raw);
  if (ho != hb && ht != hb && ho != ht) return std::nullopt;
  const TypeRef& head = ho != hb ? *ro : ht != hb ? *rt : *rb;
  std::optional<Body> bb = ReadBody(b, *rb);
  std::optional<Body> ob = ReadBody(o, *ro);
  std::optional<Body> tb = ReadBody(t, *rt);
  if (!bb || !ob || !tb) return std::nullopt;
  std::string_view consts;
  if (mb.kind == "enum") {
    std::string cb = normalizeSystemsSrc(bb->parsed.enum_consts);
    std::string co = normalizeSystemsSrc(ob->parsed.enum_consts);
    std::string ct = normalizeSystemsSrc(tb->parsed.enum_consts);
    if (co != cb && ct != cb && co != ct) return std::nullopt;
    consts = co != cb   ? ob->parsed.enum_consts
             : ct != cb ? tb->parsed.enum_consts
                        : bb->parsed.enum_consts;
  }
  std::optional<std::string_view> tail =
      ChooseThreeWay(bb->tail, ob->tail, tb->tail);
  if (!tail) return std::nullopt;
  declReattachComments(bb->members, ob->members);
  declReattachComments(bb->members, tb->members);
  if (declMovedApart(bb->members, ob->members, tb->members)) {
    return std::nullopt;
  }
  std::optional<std::vector<systemsDecl>> merged = mergeSystemsDecls(
      bb->members, ob->members, tb->members,
      [depth](const systemsDecl& x, const systemsDecl& y,
              const systemsDecl& z) { return MergeType(x, y, z, depth + 1); });
  if (!merged) return std::nullopt;
  // The members are written as they stand in their sides, after the
  // header and brace of the side whose header the merge takes.
  std::string src(LayoutOf(b.src));
  src.append(ThroughOffset(head.side->src, head.type->header_raw,
                           head.type->open_brace));
  src.append(consts);
  for (const systemsDecl& m : *merged) {
    src += '\n';
    src += m.src;
  }
  src += '\n';
  src.append(LeadingLayout(rb->side->src, mb.close_brace));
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
  if (!ChooseThreeWay(b->pkg_name, o->pkg_name, t->pkg_name)) {
    return std::nullopt;
  }
  std::optional<std::string> header =
      LineMerge3(b->header, o->header, t->header);
  if (!header) return std::nullopt;
  std::optional<std::string> imports = MergeImports(*b, *o, *t);
  if (!imports) return std::nullopt;
  if (std::optional<std::string> body =
          LineMerge3(b->Body(), o->Body(), t->Body())) {
    if (std::optional<std::string> out =
            Assemble(*header, *imports, "", *body)) {
      return out;
    }
  }
  for (const ParsedFile* f : {&*b, &*o, &*t}) {
    if (f->unattached || f->dup_keys ||
        MaxBraceDepth(f->toks) > kMaxBraceDepth) {
      return std::nullopt;
    }
  }
  std::optional<std::string> post =
      LineMerge3(b->post_import, o->post_import, t->post_import);
  if (!post) return std::nullopt;
  auto decls = [](const ParsedFile& f) {
    std::vector<systemsDecl> out;
    out.reserve(f.decls.size());
    for (const Decl& d : f.decls) out.push_back(ToSystemsDecl(f, d));
    return out;
  };
  std::vector<systemsDecl> bd = decls(*b), od = decls(*o), td = decls(*t);
  declReattachComments(bd, od);
  declReattachComments(bd, td);
  if (declMovedApart(bd, od, td)) return std::nullopt;
  std::optional<std::vector<systemsDecl>> merged = mergeSystemsDecls(
      bd, od, td,
      [](const systemsDecl& x, const systemsDecl& y, const systemsDecl& z) {
        return MergeType(x, y, z, 1);
      });
  if (!merged) return std::nullopt;
  std::string body;
  for (const systemsDecl& d : *merged) {
    body += d.src;
    body += '\n';
  }
  return Assemble(*header, *imports, *post, body);
}

// Every key of the declarations, members of types included, qualified by
// the types around them ("type:Outer::method:run()").
void CountDecls(const ParsedFile& f, const std::vector<Decl>& decls,
                const std::string& prefix, int depth,
                std::unordered_map<std::string, int>& counts) {
  for (const Decl& d : decls) {
    std::string name = prefix.empty() ? d.key : prefix + "::" + d.key;
    ++counts[name];
    if (!d.type || depth >= kMaxDepth ||
        d.type->open_brace >= d.type->close_brace) {
      continue;
    }
    if (std::optional<TypeBody> body = ParseTypeBody(f, *d.type)) {
      CountDecls(f, body->members, name, depth + 1, counts);
    }
  }
}

}  // namespace
}  // namespace java

namespace {

std::optional<std::string> mergeJavaAST(const MergeInput& in) {
  std::optional<FoldedSources> f =
      FoldedSources::Fold(in.base, in.ours, in.theirs, true);
  if (!f) return std::nullopt;
  std::optional<std::string> out =
      java::MergeFolded(f->base(), f->ours(), f->theirs(), in.scratch);
  if (!out) return std::nullopt;
  return f->Restore(std::move(*out));
}

Verdict validateJavaMerged(const MergeInput& in, std::string_view merged) {
  // Base as the merger read it, when it read base as it stands.
  const std::shared_ptr<const java::Reading> base =
      ReadOnce<java::Reading>(in, in.base, java::ReadBase);
  if (!base->lexes) return Verdict::Valid();
  std::optional<jc::Tokens> mt = jc::Lex(merged, false);
  if (!mt) {
    return Verdict::Invalid(
        "java: merged output has syntax or unbalanced delimiter error");
  }
  const std::optional<java::ParsedFile>& b = base->parsed;
  if (!b) return Verdict::Valid();
  std::optional<java::ParsedFile> m = java::ParseFile(merged, std::move(*mt));
  if (!m) {
    if (java::ParseFile(in.ours) && java::ParseFile(in.theirs)) {
      return Verdict::Invalid("java: merged output failed structural parse");
    }
    return Verdict::Valid();
  }
  std::unordered_map<std::string, int> base_counts;
  std::unordered_map<std::string, int> merged_counts;
  java::CountDecls(*b, b->decls, "", 0, base_counts);
  java::CountDecls(*m, m->decls, "", 0, merged_counts);
  const std::string* worst = nullptr;
  for (const auto& [key, n] : merged_counts) {
    auto it = base_counts.find(key);
    int before = it == base_counts.end() ? 0 : it->second;
    if (n > 1 && n > before && (worst == nullptr || key < *worst)) {
      worst = &key;
    }
  }
  if (worst != nullptr) {
    return Verdict::Invalid("java: duplicate declaration " +
                            encoding::Quote(*worst));
  }
  return Verdict::Valid();
}

// Both sides' imports are written anew, sorted (static ones last), so every
// version is compared with its import lines sorted: the lines from the
// first "import " line to the last, with the blank and "//" lines between.
// A section holding anything else (a block comment) is compared as it
// stands.
std::optional<std::string> renderJavaImports(const MergeInput&,
                                             std::string_view version) {
  size_t start = std::string_view::npos, end = 0;
  std::vector<std::string_view> lines;
  size_t kept = 0;  // lines up to the last import line
  for (size_t pos = 0; pos < version.size();) {
    size_t next = version.find('\n', pos);
    next = next == std::string_view::npos ? version.size() : next + 1;
    std::string_view l = version.substr(pos, next - pos);
    const size_t at = pos;
    pos = next;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r' ||
                          l.back() == ' ' || l.back() == '\t')) {
      l.remove_suffix(1);
    }
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) {
      l.remove_prefix(1);
    }
    if (l.starts_with("import ")) {
      if (l.find("/*") != std::string_view::npos) return std::nullopt;
      if (start == std::string_view::npos) start = at;
      lines.push_back(l);
      kept = lines.size();
      end = next;
    } else if (start == std::string_view::npos) {
      continue;
    } else if (l.empty() || l.starts_with("//")) {
      if (!l.empty()) lines.push_back(l);
    } else {
      break;
    }
  }
  if (start == std::string_view::npos) return std::nullopt;
  lines.resize(kept);
  std::sort(lines.begin(), lines.end());
  std::string out(version.substr(0, start));
  for (std::string_view l : lines) out += std::string(l) + "\n";
  out += version.substr(end);
  return out;
}

}  // namespace

const KindRow kJavaRow = {FileKind::kJava, mergeJavaAST, validateJavaMerged,
                          kRendersLayout, renderJavaImports};

}  // namespace vn::merge
