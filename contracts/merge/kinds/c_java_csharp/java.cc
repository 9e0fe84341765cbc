// Java sources (.java): the package names must agree, the header merges by
// lines and the imports as a set; the rest merges by lines and, when that
// conflicts, type by type, with types that both sides changed merged member
// by member, nested types to any depth.
#include "contracts/merge/kinds/c_java_csharp/java.h"

#include <algorithm>
#include <any>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/c_java_csharp/c_family.h"
#include "contracts/merge/kinds/kinds.h"

namespace vn::merge {
namespace java {
namespace {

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
  if (!decls) return GapsBetween(f.src, {f.header, f.import_raw, "", f.Body()});
  const std::string_view first =
      f.decls.empty()
          ? std::string_view()
          : f.src.substr(static_cast<size_t>(f.decls.front().start));
  return GapsBetween(f.src, {f.header, f.import_raw, f.post_import, first});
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

cfamily::ContainerText TextOf(const TypeRef& ref) {
  return {ref.side->src, ref.type->header_raw, ref.type->open_brace,
          ref.type->close_brace};
}

// The top-level types of a side as the keyed merge takes them.
std::vector<systemsDecl> Keyed(const ParsedFile& f) {
  std::vector<systemsDecl> out;
  out.reserve(f.decls.size());
  for (const Decl& d : f.decls) out.push_back(ToSystemsDecl(f, d));
  return out;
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
  std::optional<int> changed = cfamily::ChangedVersion(
      mb.header_raw, ro->type->header_raw, rt->type->header_raw);
  if (!changed) return std::nullopt;
  const TypeRef& head = *std::array{rb, ro, rt}[*changed];
  std::optional<Body> bb = ReadBody(b, *rb);
  std::optional<Body> ob = ReadBody(o, *ro);
  std::optional<Body> tb = ReadBody(t, *rt);
  if (!bb || !ob || !tb) return std::nullopt;
  std::string_view consts;
  if (mb.kind == "enum") {
    std::optional<int> side = cfamily::ChangedVersion(
        bb->parsed.enum_consts, ob->parsed.enum_consts, tb->parsed.enum_consts);
    if (!side) return std::nullopt;
    consts = std::array{&*bb, &*ob, &*tb}[*side]->parsed.enum_consts;
  }
  std::optional<std::string_view> tail =
      ChooseThreeWay(bb->tail, ob->tail, tb->tail);
  if (!tail) return std::nullopt;
  std::optional<std::vector<systemsDecl>> merged = cfamily::MergeDeclList(
      bb->members, std::move(ob->members), std::move(tb->members),
      [depth](const systemsDecl& x, const systemsDecl& y,
              const systemsDecl& z) { return MergeType(x, y, z, depth + 1); });
  if (!merged) return std::nullopt;
  return cfamily::RenderContainer(b, TextOf(*rb), TextOf(head), consts, *merged,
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
  if (!ChooseThreeWay(b->pkg_name, o->pkg_name, t->pkg_name)) {
    return std::nullopt;
  }
  std::optional<std::string> header =
      LineMerge3(b->header, o->header, t->header);
  if (!header) return std::nullopt;
  std::optional<std::string> imports = MergeImports(*b, *o, *t);
  if (!imports) return std::nullopt;
  const PartGaps lb = GapsOf(*b, false), lo = GapsOf(*o, false),
                 lt = GapsOf(*t, false);
  const PartGaps* const by_lines[3] = {&lb, &lo, &lt};
  if (std::optional<std::string> body =
          LineMerge3(b->Body(), o->Body(), t->Body())) {
    if (std::optional<std::string> out =
            Assemble(*header, {*imports, "", *body}, by_lines)) {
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
  std::optional<std::vector<systemsDecl>> merged = cfamily::MergeDeclList(
      Keyed(*b), Keyed(*o), Keyed(*t),
      [](const systemsDecl& x, const systemsDecl& y, const systemsDecl& z) {
        return MergeType(x, y, z, 1);
      });
  if (!merged) return std::nullopt;
  const PartGaps db = GapsOf(*b, true), do_ = GapsOf(*o, true),
                 dt = GapsOf(*t, true);
  const PartGaps* const by_decls[3] = {&db, &do_, &dt};
  return Assemble(*header, {*imports, *post, cfamily::JoinDecls(*merged)},
                  by_decls);
}

// Every key of the declarations, members of types included, qualified by
// the types around them ("type:Outer::method:run()"); an enum's constants
// are fields of it.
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
      if (d.type->kind == "enum") {
        for (std::string_view c : jc::EnumeratorNames(
                 f.toks, d.type->open_tok + 1, body->consts_end)) {
          ++counts[name + "::field:" + std::string(c)];
        }
      }
      CountDecls(f, body->members, name, depth + 1, counts);
    }
  }
}

// The simple names the single-type imports bind, each path once: a name
// that two paths, or a path and a top-level type of the file, bind is
// bound twice.
void CountImports(const ParsedFile& f,
                  std::unordered_map<std::string, int>& counts) {
  std::unordered_set<std::string_view> paths;
  for (const ImportSpec& s : f.imports) {
    if (s.is_static || s.Wildcard() || !paths.insert(s.path).second) continue;
    ++counts["type:" + std::string(SimpleName(s.path))];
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

void CountJava(const java::ParsedFile& f,
               std::unordered_map<std::string, int>& counts) {
  java::CountDecls(f, f.decls, "", 0, counts);
  java::CountImports(f, counts);
}

constexpr cfamily::JCLang<java::ParsedFile> kJava = {
    .name = "java",
    .csharp = false,
    .read_base = java::ReadBase,
    .parse = java::ParseFile,
    .parse_text = java::ParseFile,
    .unchecked = nullptr,
    .count = CountJava,
};

Verdict validateJavaMerged(const MergeInput& in, std::string_view merged) {
  return cfamily::ValidateJC(kJava, in, merged);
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

const KindRow kJavaRow = {
    FileKind::kJava, mergeJavaAST,      validateJavaMerged,
    kRendersLayout,  renderJavaImports, kDefaultMaxNesting,
    nullptr,         nullptr,           SlashCommentLine};

}  // namespace vn::merge
