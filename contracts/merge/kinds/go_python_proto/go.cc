// The Go merger: header line by line, imports as a keyed set, the body line
// by line when that is clean and valid, else declaration by declaration
// (with a one-literal merge for functions both sides changed); every result
// comes out canonically formatted. And the validator of merged Go files:
// it parses and declares no top-level name more often than base.
#include "contracts/merge/kinds/go_python_proto/go.h"

#include <algorithm>
#include <unordered_map>

#include "contracts/merge/common/keyed_merge.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"
#include "core/golang/format.h"
#include "core/strings/strings.h"

namespace vn::merge {
namespace {

using goast::GoDecl;
using goast::GoFile;

std::map<std::string, int> CountKeys(const golang::ParsedFile& p);
std::string NewDuplicate(const std::map<std::string, int>& base,
                         const std::map<std::string, int>& merged);

struct Assembled {
  std::string text;
  // The joined pieces as parsed, which text prints: the same declarations.
  std::unique_ptr<golang::ParsedFile> parsed;
  bool reformatted = false;  // the formatter changed the joined pieces
};

std::optional<Assembled> Assemble(std::string_view path,
                                  std::string_view header,
                                  std::string_view imports,
                                  std::string_view post,
                                  std::string_view body) {
  std::string text(header);
  if (!text.empty() && text.back() != '\n') text += '\n';
  // One blank line before each piece, as the formatter writes it, so that
  // pieces already in its layout join into a text it leaves alone.
  for (std::string_view piece : {imports, post, body}) {
    if (strings::TrimASCIISpace(piece).empty()) continue;
    while (piece.front() == '\n') piece.remove_prefix(1);
    while (text.ends_with("\n\n")) text.pop_back();
    text += '\n';
    text += piece;
  }
  // The joined pieces are parsed once, for the formatter and the merger's
  // count of declarations; the validation reads the formatted text anew.
  golang::ParseOptions opts;
  opts.comments = true;
  auto parsed = golang::ParseFile(std::string(path), text, opts);
  if (!parsed->Ok()) return std::nullopt;
  auto formatted = golang::FormatParsed(*parsed);
  if (!formatted) return std::nullopt;
  bool reformatted = *formatted != text;
  return Assembled{std::move(*formatted), std::move(parsed), reformatted};
}

struct DeclTraits {
  static const std::string& Key(const GoDecl& d) { return d.key; }
  static const std::string& Norm(const GoDecl& d) { return d.normSrc; }
  template <class F>
  static void Symbols(const GoDecl& d, F f) {
    for (const std::string& s : d.symbols) f(s);
  }
};

// The comparison texts of the declaration path. A key whose versions are
// byte-equal on every side that has it compares equal by its text as it
// stands; only the keys some side changed are formatted.
void FillCanonicalTexts(std::vector<GoDecl>& b, std::vector<GoDecl>& o,
                        std::vector<GoDecl>& t) {
  std::unordered_map<std::string, std::vector<GoDecl*>> byKey;
  for (auto* list : {&b, &o, &t}) {
    for (GoDecl& d : *list) byKey[d.key].push_back(&d);
  }
  for (auto& [key, versions] : byKey) {
    bool same = std::all_of(
        versions.begin(), versions.end(),
        [&](const GoDecl* d) { return d->src == versions[0]->src; });
    for (GoDecl* d : versions) {
      d->normSrc = same ? d->src : goast::NormalizeDeclSource(d->src);
    }
  }
}

// Lines without their surrounding blanks, blank ones left out, counted.
std::unordered_map<std::string_view, int> LineCounts(std::string_view text) {
  std::unordered_map<std::string_view, int> counts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view l = strings::TrimASCIISpace(text.substr(pos, nl - pos));
    if (!l.empty()) ++counts[l];
    pos = nl + 1;
  }
  return counts;
}

bool WritesABaseLineTwice(std::string_view base, std::string_view ours,
                          std::string_view theirs, std::string_view result) {
  auto b = LineCounts(base);
  auto o = LineCounts(ours);
  auto t = LineCounts(theirs);
  auto count = [](const auto& m, std::string_view k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  };
  for (const auto& [line, n] : LineCounts(result)) {
    if (n < 2 || count(b, line) != 1) continue;
    if (n > std::max(count(o, line), count(t, line))) return true;
  }
  return false;
}

// A version's declarations by key: the first one of each key after the
// file's first declaration (the one a pair can end on), so that the
// separator of every pair of merged declarations is found at once; a scan
// of the version per pair made the merge of a large file quadratic.
struct KeyIndex {
  const GoFile& file;
  std::unordered_map<std::string_view, size_t> at;

  explicit KeyIndex(const GoFile& f) : file(f) {
    at.reserve(f.decls.size());
    for (size_t i = 1; i < f.decls.size(); ++i) {
      at.try_emplace(f.decls[i].key, i);
    }
  }
};

// Whether a version has declaration next right after prev, and then whether
// a blank line stands between them; nullopt when it has not.
std::optional<bool> BlankBetween(const KeyIndex& index, std::string_view prev,
                                 std::string_view next) {
  const auto found = index.at.find(next);
  if (found == index.at.end()) return std::nullopt;
  const GoFile& f = index.file;
  const size_t i = found->second;
  const GoDecl& p = f.decls[i - 1];
  if (p.key != prev || p.end > f.decls[i].start) return std::nullopt;
  return f.src.substr(p.end, f.decls[i].start - p.end).find('\n') !=
         std::string_view::npos;
}

// What the declaration path writes between two merged declarations: as the
// versions that have them next to each other do (a run of one-line
// functions or specs without blank lines is one group the formatter aligns),
// following the side that changed it; a blank line where no version has
// them together. Nullopt when the sides changed it differently.
std::optional<std::string> DeclSeparator(std::string_view prev,
                                         std::string_view next,
                                         const KeyIndex& b, const KeyIndex& o,
                                         const KeyIndex& t) {
  const std::optional<bool> base = BlankBetween(b, prev, next);
  const std::optional<bool> ours = BlankBetween(o, prev, next);
  const std::optional<bool> theirs = BlankBetween(t, prev, next);
  std::optional<bool> blank = ours ? ours : theirs;
  if (ours && theirs && *ours != *theirs) {
    if (base == ours) {
      blank = theirs;
    } else if (base != theirs) {
      return std::nullopt;
    }
  }
  return blank.value_or(true) ? "\n\n" : "\n";
}

// What the validation reads of base: whether it parses, its top-level keys
// counted, and whether a map literal of it repeats a key.
struct GoBase {
  bool ok = false;
  std::map<std::string, int> counts;
  bool duplicate_map_key = false;
};

GoBase GoBaseOf(const golang::ParsedFile& p) {
  if (!p.Ok()) return {};
  return {true, CountKeys(p), goast::DuplicateMapKey(p).has_value()};
}

// The last text this thread's merger returned as it parsed it (the
// formatter left the joined pieces as they stood, and no line end or byte
// order mark was put back), with the path and base it was merged for: the
// validator judges that parse instead of reading the text again.
struct LastMerge {
  std::string path, base, merged;
  std::unique_ptr<golang::ParsedFile> parsed;
};
thread_local LastMerge lastMerge;

// The merge of the folded sides; *parsed is the result's parse when the
// result is the text that parse read.
std::optional<std::string> MergeGo(
    std::string_view path, std::string_view base, std::string_view ours,
    std::string_view theirs, MergeScratch* scratch,
    std::unique_ptr<golang::ParsedFile>* parsed) {
  auto b = goast::ParseForMerge(path, base);
  if (!b) return std::nullopt;
  // The validation's reading of base, kept when base is the side as it
  // stands (no line end or byte order mark folded away). Comments, which
  // the merger's parse keeps, count for none of it.
  const auto base_facts = std::make_shared<const GoBase>(GoBaseOf(*b->parsed));
  if (scratch != nullptr) scratch->Keep(base, base_facts);
  auto o = goast::ParseForMerge(path, ours);
  if (!o) return std::nullopt;
  auto t = goast::ParseForMerge(path, theirs);
  if (!t) return std::nullopt;
  if (b->hasCgo || o->hasCgo || t->hasCgo) return std::nullopt;
  if (b->pkgName.empty() || o->pkgName.empty() || t->pkgName.empty() ||
      !(o->pkgName == t->pkgName || b->pkgName == o->pkgName ||
        b->pkgName == t->pkgName)) {
    return std::nullopt;
  }
  // The result comes out in the standard layout. When that rewrites the
  // joined pieces of sides not in that layout, two lines that differed only
  // in spacing can become one text twice: a line base has once and neither
  // side has twice must not come out twice.
  // Nor may it rewrite the lines neither side touched: where base itself is
  // not in that layout, a result the formatter changed is refused.
  std::optional<bool> baseFormatted;
  auto keepsBaseLines = [&](std::string_view result) {
    if (WritesABaseLineTwice(base, ours, theirs, result)) return false;
    if (!baseFormatted) {
      auto f = golang::FormatParsed(*b->parsed);
      baseFormatted = f && *f == base;
    }
    return *baseFormatted;
  };
  auto header = LineMerge3(b->header, o->header, t->header);
  if (!header) return std::nullopt;
  auto imports = goast::MergeImports(*b, *o, *t);
  if (!imports) return std::nullopt;
  if (auto body =
          LineMerge3(base.substr(b->bodyOffset), ours.substr(o->bodyOffset),
                     theirs.substr(t->bodyOffset))) {
    // The validator's duplicate rule, on the trees at hand (both parse).
    if (auto r = Assemble(path, *header, *imports, "", *body)) {
      if (NewDuplicate(base_facts->counts, CountKeys(*r->parsed)).empty()) {
        if (r->reformatted && !keepsBaseLines(r->text)) return std::nullopt;
        if (!r->reformatted) *parsed = std::move(r->parsed);
        return std::move(r->text);
      }
    }
  }
  for (const GoFile* f : {&*b, &*o, &*t}) {
    if (f->hasUnattached || f->hasDupDeclKeys) return std::nullopt;
  }
  auto post = LineMerge3(b->postImport, o->postImport, t->postImport);
  if (!post) return std::nullopt;
  for (GoFile* side : {&*o, &*t}) {
    // The normal forms are filled below.
    internal::ReattachOpeningComments(
        b->decls, side->decls,
        [](const GoDecl& d) -> std::string_view { return d.key; },
        [](const GoDecl& d) -> std::string_view { return d.src; },
        [](GoDecl& d, std::string text) { d.src = std::move(text); });
  }
  FillCanonicalTexts(b->decls, o->decls, t->decls);
  auto decls = internal::MergeKeyed<GoDecl, DeclTraits>(
      b->decls, o->decls, t->decls, goast::MergeFuncBodyLiterals);
  if (!decls) return std::nullopt;
  std::string body;
  const KeyIndex b_keys(*b), o_keys(*o), t_keys(*t);
  for (size_t i = 0; i < decls->size(); ++i) {
    if (i > 0) {
      auto sep = DeclSeparator((*decls)[i - 1].key, (*decls)[i].key, b_keys,
                               o_keys, t_keys);
      if (!sep) return std::nullopt;
      body += *sep;
    }
    body += strings::TrimASCIISpace((*decls)[i].src);
  }
  if (!decls->empty()) body += "\n";
  auto r = Assemble(path, *header, *imports, *post, body);
  if (!r) return std::nullopt;
  if (r->reformatted && !keepsBaseLines(r->text)) return std::nullopt;
  if (!r->reformatted) *parsed = std::move(r->parsed);
  return std::move(r->text);
}

// The name an embedded field declares: its type's name, past a pointer,
// a package qualifier and type arguments; "" for none.
std::string_view EmbeddedName(const golang::Expr* type) {
  const golang::Node* n = type;
  while (n != nullptr) {
    if (auto* s = golang::As<golang::StarExpr>(n)) {
      n = s->x;
    } else if (auto* i = golang::As<golang::IndexExpr>(n)) {
      n = i->x;
    } else if (auto* l = golang::As<golang::IndexListExpr>(n)) {
      n = l->x;
    } else if (auto* sel = golang::As<golang::SelectorExpr>(n)) {
      n = sel->sel;
    } else {
      break;
    }
  }
  auto* id = golang::As<golang::Ident>(n);
  return id == nullptr ? "" : id->name;
}

// The selectors of a struct's fields or an interface's methods, under
// "selector:<owner>.", and those of the struct and interface types that
// stand as a field's own type, under the field. An interface's embedded
// types and unions declare no name of their own.
void CountSelectors(const golang::Expr* type, const std::string& owner,
                    std::map<std::string, int>& counts) {
  const golang::FieldList* list = nullptr;
  bool embeds = false;
  if (auto* st = golang::As<golang::StructType>(type)) {
    list = st->fields;
    embeds = true;
  } else if (auto* it = golang::As<golang::InterfaceType>(type)) {
    list = it->methods;
  }
  if (list == nullptr) return;
  for (const golang::Field* f : list->list) {
    if (f->names.size() == 0 && embeds) {
      const std::string_view n = EmbeddedName(f->type);
      if (!n.empty()) ++counts["selector:" + owner + "." + std::string(n)];
    }
    for (const golang::Ident* n : f->names) {
      if (n == nullptr || n->name == "_") continue;
      const std::string name = owner + "." + std::string(n->name);
      ++counts["selector:" + name];
      CountSelectors(f->type, name, counts);
    }
  }
}

// The name an import binds in the file: the one it gives, or the last
// element of its path (before a major version's "/vN") where that is a
// plain identifier; "" where it binds none ("_", ".") or its package's
// own name cannot be told from the path.
std::string ImportName(const golang::ImportSpec& spec) {
  if (spec.name != nullptr) {
    const std::string_view n = spec.name->name;
    return n == "_" || n == "." ? "" : std::string(n);
  }
  if (spec.path == nullptr || spec.path->value.size() < 2) return "";
  std::string_view path = spec.path->value;
  path = path.substr(1, path.size() - 2);
  auto last = [&] {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  };
  std::string_view name = last();
  if (name.size() > 1 && name[0] == 'v' && path.size() > name.size() &&
      std::all_of(name.begin() + 1, name.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    path.remove_suffix(name.size() + 1);
    name = last();
  }
  const bool ident = !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return c == '_' || (c >= 'a' && c <= 'z') ||
                              (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
  return ident ? std::string(name) : "";
}

// The names a function's receiver, type parameters, parameters and results
// bind, which share its scope, as "param:owner:name".
void CountParameters(const golang::FuncDecl& fn, const std::string& owner,
                     std::map<std::string, int>& counts) {
  auto count = [&](const golang::FieldList* list) {
    if (list == nullptr) return;
    for (const golang::Field* f : list->list) {
      for (const golang::Ident* n : f->names) {
        if (n == nullptr || n->name == "_") continue;
        ++counts["param:" + owner + ":" + std::string(n->name)];
      }
    }
  };
  count(fn.recv);
  if (fn.type != nullptr) {
    count(fn.type->type_params);
    count(fn.type->params);
    count(fn.type->results);
  }
}

// The names the file declares: package-level names and the names its
// imports bind (one block: no name may stand in both), methods by
// receiver, and the fields and methods of each declared struct or
// interface type (a type's field and its method share the selector).
std::map<std::string, int> CountKeys(const golang::ParsedFile& p) {
  std::map<std::string, int> counts;
  const golang::SourceFile& sf = p.Source();
  for (const golang::Decl* d : p.Tree()->decls) {
    if (auto* fn = golang::As<golang::FuncDecl>(d)) {
      if (fn->name == nullptr) continue;
      std::string name(fn->name->name);
      if (fn->recv != nullptr && fn->recv->list.size() > 0) {
        if (name == "_") continue;
        const golang::Field* f = fn->recv->list[0];
        std::string r = f->type ? goast::ReceiverBaseType(sf, f->type) : "";
        if (r.empty()) continue;
        ++counts["method:" + r + "." + name];
        ++counts["selector:" + r + "." + name];
        CountParameters(*fn, r + "." + name, counts);
      } else if (name != "init" && name != "_") {
        ++counts["pkg:" + name];
        CountParameters(*fn, name, counts);
      }
      continue;
    }
    auto* g = golang::As<golang::GenDecl>(d);
    if (g == nullptr) continue;
    for (const golang::Spec* s : g->specs) {
      if (auto* is = golang::As<golang::ImportSpec>(s)) {
        if (std::string n = ImportName(*is); !n.empty()) ++counts["pkg:" + n];
      } else if (auto* ts = golang::As<golang::TypeSpec>(s)) {
        if (ts->name && ts->name->name != "_") {
          const std::string name(ts->name->name);
          ++counts["pkg:" + name];
          // An alias declares no selectors of its own.
          if (ts->assign == golang::kNoPos) {
            CountSelectors(ts->type, name, counts);
          }
        }
      } else if (auto* vs = golang::As<golang::ValueSpec>(s)) {
        for (const golang::Ident* n : vs->names) {
          if (n && !n->name.empty() && n->name != "_") {
            ++counts["pkg:" + std::string(n->name)];
          }
        }
      }
    }
  }
  return counts;
}

// The smallest key (byte order) that merged declares more than once and
// more often than base; "" when there is none.
std::string NewDuplicate(const std::map<std::string, int>& base,
                         const std::map<std::string, int>& merged) {
  for (const auto& [key, count] : merged) {
    if (count <= 1) continue;
    auto it = base.find(key);
    if (count > (it == base.end() ? 0 : it->second)) return key;
  }
  return "";
}

Verdict ValidateGo(const MergeInput& in, std::string_view merged) {
  // Base as the merger read it, when it read it as it stands.
  const std::shared_ptr<const GoBase> b =
      ReadOnce<GoBase>(in, in.base, [&](std::string_view text) {
        return GoBaseOf(
            *golang::ParseFile(std::string(in.path), std::string(text)));
      });
  if (!b->ok) return UncountedVerdict("go", in, merged, "the base");
  std::unique_ptr<golang::ParsedFile> m;
  if (lastMerge.parsed != nullptr && merged == lastMerge.merged &&
      in.base == lastMerge.base && in.path == lastMerge.path) {
    m = std::move(lastMerge.parsed);
  } else {
    m = golang::ParseFile(std::string(in.path), std::string(merged));
  }
  if (!m->Ok()) {
    return Verdict::Invalid("go: merged output has syntax error: " +
                            golang::ErrorListText(m->Errors()));
  }
  std::string dup = NewDuplicate(b->counts, CountKeys(*m));
  if (dup.starts_with("selector:")) {
    return Verdict::Invalid("go: duplicate field or method " +
                            encoding::Quote(dup.substr(9)));
  }
  if (dup.starts_with("param:")) {
    return Verdict::Invalid("go: duplicate parameter " +
                            encoding::Quote(dup.substr(6)));
  }
  if (!dup.empty()) {
    return Verdict::Invalid("go: duplicate top-level declaration " +
                            encoding::Quote(dup));
  }
  if (auto key = goast::DuplicateMapKey(*m); key && !b->duplicate_map_key) {
    return Verdict::Invalid("go: duplicate key " + encoding::Quote(*key) +
                            " in map literal");
  }
  return Verdict::Valid();
}

// Line ends are folded to line feeds for the parser and the formatter and
// restored on the way out; a NUL or a carriage return of no line end
// refuses.
std::optional<std::string> mergeGo(const MergeInput& in) {
  auto folded = FoldedSources::Fold(in.base, in.ours, in.theirs, true);
  if (!folded) return std::nullopt;
  std::unique_ptr<golang::ParsedFile> parsed;
  lastMerge.parsed.reset();
  auto r = MergeGo(in.path, folded->base(), folded->ours(), folded->theirs(),
                   in.scratch, &parsed);
  if (!r) return std::nullopt;
  const size_t parsed_size = r->size();
  std::string merged = folded->Restore(std::move(*r));
  // Restore only adds bytes (carriage returns, a byte order mark): a text of
  // the parsed size is the parsed text.
  if (parsed != nullptr && merged.size() == parsed_size) {
    lastMerge.path.assign(in.path);
    lastMerge.base.assign(in.base);
    lastMerge.merged = merged;
    lastMerge.parsed = std::move(parsed);
  }
  return merged;
}

Verdict validateGoMerged(const MergeInput& in, std::string_view merged) {
  return ValidateGo(in, merged);
}

// The import section is written anew when both sides add imports (standard
// library first, then the others, each sorted: RenderImports), so every
// version is compared with its import declarations as one block of sorted
// lines, its grouping dropped. A section this plain scan of lines cannot read
// (a block comment, a raw string) is compared as it stands.
std::optional<std::string> renderGoImports(const MergeInput&,
                                           std::string_view version) {
  auto trimmed = [](std::string_view l) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r' ||
                          l.back() == ' ' || l.back() == '\t')) {
      l.remove_suffix(1);
    }
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) {
      l.remove_prefix(1);
    }
    return l;
  };
  size_t start = std::string_view::npos, end = 0;  // of the section
  bool package = false, block = false;
  std::vector<std::string_view> entries, pending;  // pending: comments
  for (size_t pos = 0; pos < version.size();) {
    size_t next = version.find('\n', pos);
    next = next == std::string_view::npos ? version.size() : next + 1;
    const std::string_view l = trimmed(version.substr(pos, next - pos));
    const size_t at = pos;
    pos = next;
    const bool plain = l.find("/*") == std::string_view::npos &&
                       l.find('`') == std::string_view::npos;
    if (!package) {
      package =
          l.starts_with("package ") || l.starts_with("\xEF\xBB\xBFpackage ");
      continue;
    }
    if (block) {
      if (!plain && !l.starts_with("//")) return std::nullopt;
      if (l == ")") {
        block = false;
        end = next;
      } else if (!l.empty()) {
        entries.push_back(l);
      }
      continue;
    }
    if (l.empty() || l.starts_with("//")) {
      if (start != std::string_view::npos && !l.empty()) pending.push_back(l);
      continue;
    }
    if (!l.starts_with("import")) break;
    if (!plain) return std::nullopt;
    std::string_view rest = trimmed(l.substr(6));
    if (start == std::string_view::npos) start = at;
    entries.insert(entries.end(), pending.begin(), pending.end());
    pending.clear();
    if (rest == "(") {
      block = true;
    } else if (!rest.starts_with('(') && rest != l.substr(6)) {
      entries.push_back(rest);
      end = next;
    } else {
      return std::nullopt;
    }
  }
  if (start == std::string_view::npos || block) return std::nullopt;
  std::sort(entries.begin(), entries.end());
  std::string out(version.substr(0, start));
  out += "import (\n";
  for (std::string_view e : entries) out += std::string(e) + "\n";
  out += ")\n";
  out += version.substr(end);
  return out;
}

}  // namespace

const KindRow kGoRow = {FileKind::kGo,  mergeGo,         validateGoMerged,
                        kRendersLayout, renderGoImports, kDefaultMaxNesting,
                        nullptr,        nullptr,         SlashCommentLine};

}  // namespace vn::merge
