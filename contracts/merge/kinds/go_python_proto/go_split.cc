// The Go file split: the header through the package clause, the import
// section with its specs and the comments no spec owns, the text before the
// first declaration and the keyed top-level declarations, with the flags
// that restrict the merge; and the declaration keys and their canonical
// text.
#include <algorithm>
#include <unordered_set>

#include "contracts/merge/kinds/go_python_proto/go.h"
#include "core/golang/format.h"
#include "core/golang/literal.h"
#include "core/golang/printer.h"
#include "core/strings/strings.h"

namespace vn::merge::goast {
namespace {

using golang::As;

// Turns a position into a byte offset clamped to 0 through len, so the result can be used to cut
// the source. A missing position gives 0.
int Off(const golang::SourceFile& f, golang::Pos p, size_t len) {
  if (p == golang::kNoPos) return 0;
  int o = f.Offset(p);
  if (o < 0) o = 0;
  if (o > f.Size()) o = f.Size();
  return std::min(o, static_cast<int>(len));
}

// Returns the offset just after the next line break at or after off, or the end of the text if
// none follows. Sections and declarations that end here take a trailing comment on their last line
// with them.
int PastLineBreak(std::string_view s, int off) {
  size_t nl = s.find('\n', off);
  return nl == std::string_view::npos ? static_cast<int>(s.size())
                                      : static_cast<int>(nl + 1);
}

struct GroupSpan {
  int start = 0;
  int end = 0;
};
// The group must not be empty, since its first and last comments are read unchecked; callers test
// list.size() where that is in doubt.
GroupSpan SpanOf(const golang::SourceFile& f, const golang::CommentGroup* g,
                 size_t len) {
  const golang::Comment* first = g->list[0];
  const golang::Comment* last = g->list[g->list.size() - 1];
  int s = Off(f, first->slash, len);
  int e = Off(f, last->slash, len) + static_cast<int>(last->text.size());
  return {s, std::min(e, static_cast<int>(len))};
}

std::string GroupText(std::string_view src, const golang::SourceFile& f,
                      const golang::CommentGroup* g) {
  // An absent group and an empty one both give "", so import specs without comments compare equal.
  if (g == nullptr || g->list.size() == 0) return "";
  GroupSpan sp = SpanOf(f, g, src.size());
  return std::string(
      strings::TrimASCIISpace(src.substr(sp.start, sp.end - sp.start)));
}

const golang::CommentGroup* DeclDoc(const golang::Decl* d) {
  if (auto* g = As<golang::GenDecl>(d)) return g->doc;
  if (auto* fn = As<golang::FuncDecl>(d)) return fn->doc;
  return nullptr;
}

std::string KeywordOf(golang::Token t) {
  switch (t) {
    case golang::Token::kType:
      return "type";
    case golang::Token::kVar:
      return "var";
    case golang::Token::kConst:
      return "const";
    default:
      // An empty result makes DeclIdentity refuse the declaration.
      return "";
  }
}

}  // namespace

std::string ReceiverBaseType(const golang::SourceFile& file,
                             const golang::Expr* type) {
  const golang::Node* n = type;
  // Peels pointers and type arguments in whatever order they nest: *List[K, V] goes from the star
  // to the index list to List.
  while (true) {
    if (auto* s = As<golang::StarExpr>(n)) {
      n = s->x;
    } else if (auto* i = As<golang::IndexExpr>(n)) {
      n = i->x;
    } else if (auto* l = As<golang::IndexListExpr>(n)) {
      n = l->x;
    } else {
      break;
    }
  }
  if (n == nullptr) return "";
  // A plain name prints as itself; anything else goes through the printer.
  if (auto* id = As<golang::Ident>(n)) return std::string(id->name);
  auto printed = golang::PrintNode(file, n, golang::PrinterConfig{});
  if (!printed) return "";
  return std::string(strings::TrimASCIISpace(*printed));
}

std::optional<Identity> DeclIdentity(const golang::SourceFile& file,
                                     const golang::Decl* decl) {
  Identity id;
  if (auto* fn = As<golang::FuncDecl>(decl)) {
    if (fn->name == nullptr || fn->name->name.empty()) return std::nullopt;
    std::string name(fn->name->name);
    if (fn->recv != nullptr && fn->recv->list.size() > 0) {
      const golang::Field* f = fn->recv->list[0];
      std::string r = f->type ? ReceiverBaseType(file, f->type) : "";
      if (r.empty()) return std::nullopt;
      // Pointer and value receivers share a key, so changing func (l List) Push to func (l *List)
      // Push keeps method:List.Push and the two versions still pair up.
      id.key = "method:" + r + "." + name;
    } else {
      id.key = "func:" + name;
    }
    id.symbols = {id.key};
    return id;
  }
  auto* g = As<golang::GenDecl>(decl);
  if (g == nullptr) return std::nullopt;
  std::string kw = KeywordOf(g->tok);
  if (kw.empty() || g->specs.size() == 0) return std::nullopt;
  for (const golang::Spec* s : g->specs) {
    if (auto* ts = As<golang::TypeSpec>(s)) {
      if (ts->name == nullptr) return std::nullopt;
      id.symbols.push_back("type:" + std::string(ts->name->name));
    } else if (auto* vs = As<golang::ValueSpec>(s)) {
      for (const golang::Ident* n : vs->names) {
        if (n == nullptr || n->name.empty()) return std::nullopt;
        // One spec may declare several names: var a, b int adds var:a and var:b.
        id.symbols.push_back(kw + ":" + std::string(n->name));
      }
    } else {
      return std::nullopt;
    }
  }
  if (id.symbols.empty()) return std::nullopt;
  // The plain key is for a single name without parentheses. var ( x int ) becomes group:var:var:x
  // instead, and var a, b int is a group even without parentheses.
  if (id.symbols.size() == 1 && g->lparen == golang::kNoPos) {
    id.key = id.symbols[0];
  } else {
    // Sorting a copy makes the key independent of the order in the source, while symbols keeps
    // that order. A const block declaring B and then A gets group:const:const:A,const:B.
    std::vector<std::string> sorted = id.symbols;
    std::sort(sorted.begin(), sorted.end());
    id.key = "group:" + kw + ":";
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) id.key += ",";
      id.key += sorted[i];
    }
  }
  return id;
}

std::string NormalizeDeclSource(std::string_view src) {
  std::string wrapped = "package p\n\n" + std::string(src) + "\n";
  auto f = golang::FormatSource("", wrapped);
  // Source that cannot be formatted falls back to its own trimmed text, so the result is still
  // usable for comparison, though sensitive to layout.
  if (!f) return std::string(strings::TrimASCIISpace(src));
  std::string_view t = *f;
  if (t.size() >= 9 && t.starts_with("package p")) t.remove_prefix(9);
  return std::string(strings::TrimASCIISpace(t));
}

// header, importRaw and postImport are views into src, as is g.src, so the caller must keep that
// text alive as long as the GoFile. The parser gets its own copy with the same bytes, so its
// offsets fit src too.
std::optional<GoFile> ParseForMerge(std::string_view path,
                                    std::string_view src) {
  GoFile g;
  g.src = src;
  golang::ParseOptions opts;
  opts.comments = true;
  g.parsed = golang::ParseFile(std::string(path), std::string(src), opts);
  if (!g.parsed || !g.parsed->Ok()) return std::nullopt;
  const golang::File* file = g.parsed->Tree();
  if (file == nullptr || file->name == nullptr || file->name->name.empty()) {
    return std::nullopt;
  }
  const golang::SourceFile& sf = g.parsed->Source();
  const size_t len = src.size();
  g.pkgName = std::string(file->name->name);
  // The header runs to the end of the package clause's line, which keeps a trailing comment there.
  int pkgEnd =
      PastLineBreak(src, Off(sf, file->name->name_pos, len) +
                             static_cast<int>(file->name->name.size()));
  g.header = src.substr(0, pkgEnd);
  // Without imports these defaults leave an empty import section right after the package line.
  g.importStart = g.importEnd = g.bodyOffset = pkgEnd;
  bool haveImports = false;
  bool nonImport = false;
  int firstDecl = static_cast<int>(len);
  std::unordered_set<std::string> keys;
  // The comment groups that belong to a spec, to tell the stray ones.
  std::unordered_set<const golang::CommentGroup*> claimed;
  const golang::CommentGroup* firstImportDoc = nullptr;
  for (const golang::Decl* d : file->decls) {
    auto* gd = As<golang::GenDecl>(d);
    if (gd != nullptr && gd->tok == golang::Token::kImport) {
      // The import section is one continuous range, so an import after another declaration is
      // refused.
      if (nonImport) return std::nullopt;
      const golang::CommentGroup* doc = gd->doc;
      int start = doc ? SpanOf(sf, doc, len).start : Off(sf, gd->tok_pos, len);
      int end;
      if (gd->lparen != golang::kNoPos) {
        // The + 1 takes in the closing parenthesis.
        end = Off(sf, gd->rparen, len) + 1;
      } else if (gd->specs.size() > 0) {
        end = Off(sf, golang::NodeEnd(gd->specs[0]), len);
      } else {
        end = Off(sf, golang::NodeEnd(gd), len);
      }
      end = PastLineBreak(src, std::min(end, static_cast<int>(len)));
      if (!haveImports) {
        g.importStart = start;
        firstImportDoc = doc;
      } else if (doc) {
        // The doc group of a later import declaration counts as stray, because importDoc holds
        // only the first one's. MergeImports refuses to rewrite a section that has stray comments.
        g.strayImportComments.push_back(GroupText(src, sf, doc));
      }
      // Claiming the doc group keeps the sweep over all comments below from listing it a second
      // time.
      if (doc) claimed.insert(doc);
      haveImports = true;
      g.importEnd = end;
      for (const golang::Spec* s : gd->specs) {
        auto* is = As<golang::ImportSpec>(s);
        if (is == nullptr || is->path == nullptr) return std::nullopt;
        auto p = golang::Unquote(is->path->value);
        if (!p) return std::nullopt;
        ImportSpec spec;
        spec.path = *p;
        if (spec.path == "C") g.hasCgo = true;
        if (is->name) spec.name = std::string(is->name->name);
        spec.doc = GroupText(src, sf, is->doc);
        spec.comment = GroupText(src, sf, is->comment);
        if (is->doc) claimed.insert(is->doc);
        if (is->comment) claimed.insert(is->comment);
        g.imports.push_back(std::move(spec));
      }
      continue;
    }
    const golang::CommentGroup* doc = DeclDoc(d);
    int start = doc && doc->list.size() > 0 ? SpanOf(sf, doc, len).start
                                            : Off(sf, golang::NodePos(d), len);
    int end = PastLineBreak(src, Off(sf, golang::NodeEnd(d), len));
    auto id = DeclIdentity(sf, d);
    if (!id) return std::nullopt;
    // Two equal keys can occur in valid Go, for example two init functions that both get
    // func:init, so this sets a flag instead of refusing the file.
    if (!keys.insert(id->key).second) g.hasDupDeclKeys = true;
    GoDecl gdcl;
    gdcl.key = id->key;
    gdcl.symbols = std::move(id->symbols);
    gdcl.src =
        std::string(strings::TrimASCIISpace(src.substr(start, end - start)));
    // The canonical text is costly (a formatter run per declaration) and
    // only the declaration path compares it: FillCanonicalTexts.
    gdcl.start = start;
    // The range from start to end includes the doc comment and the rest of the last line; the
    // check for unattached comments relies on that.
    gdcl.end = end;
    g.decls.push_back(std::move(gdcl));
    nonImport = true;
    firstDecl = std::min(firstDecl, start);
  }
  if (haveImports) {
    // Anything between the package line and the imports joins the header. In "package p\n\nimport
    // \"fmt\"\n\nfunc F() {}\n" pkgEnd is 10 and the import starts at 11, so the header is bytes 0
    // to 11, importRaw 11 to 24 and postImport the single line break at 24.
    if (g.importStart > pkgEnd) g.header = src.substr(0, g.importStart);
    g.importRaw = src.substr(g.importStart, g.importEnd - g.importStart);
    g.bodyOffset = g.importEnd;
    g.importDoc = firstImportDoc ? GroupText(src, sf, firstImportDoc) : "";
    for (const golang::CommentGroup* cg : file->comments) {
      if (claimed.contains(cg) || cg->list.size() == 0) continue;
      GroupSpan sp = SpanOf(sf, cg, len);
      // Only comments that start within the section count, such as one before the closing
      // parenthesis or between two import declarations.
      if (sp.start >= g.importStart && sp.start < g.importEnd) {
        g.strayImportComments.push_back(GroupText(src, sf, cg));
      }
    }
  }
  if (!g.decls.empty()) {
    if (g.bodyOffset < firstDecl) {
      g.postImport = src.substr(g.bodyOffset, firstDecl - g.bodyOffset);
    }
  } else if (g.bodyOffset < static_cast<int>(len)) {
    // With no declarations, the whole rest of the file is postImport.
    g.postImport = src.substr(g.bodyOffset);
  }
  if (!g.decls.empty()) {
    for (const golang::CommentGroup* cg : file->comments) {
      if (cg->list.size() == 0) continue;
      int o = SpanOf(sf, cg, len).start;
      // Comments before the first declaration already lie in the header, the import section or
      // postImport.
      if (o < g.bodyOffset || o < firstDecl) continue;
      bool inside = std::any_of(
          g.decls.begin(), g.decls.end(),
          [&](const GoDecl& d) { return d.start <= o && o < d.end; });
      // A comment standing free between two declarations, or after the last one, is in no
      // declaration's src, and one such comment is enough to set the flag.
      if (!inside) {
        g.hasUnattached = true;
        break;
      }
    }
  }
  return g;
}

}  // namespace vn::merge::goast
