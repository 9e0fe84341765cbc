// The Java file split, the type and member parsers with their keys, and the
// import merge.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/c_java_csharp/c_family.h"
#include "contracts/merge/kinds/c_java_csharp/java.h"

namespace vn::merge::java {
namespace {

using jc::Region;
using jc::Tok;
using jc::Token;
using jc::Tokens;

bool IsModifier(std::string_view w) {
  static const std::unordered_set<std::string_view> kWords = {
      "public",   "protected", "private",      "static",    "final",
      "abstract", "native",    "synchronized", "transient", "volatile",
      "strictfp", "default",   "sealed"};
  return kWords.contains(w);
}

// Past annotations and modifiers from i; nullopt on a malformed annotation.
std::optional<size_t> SkipAnnotationsAndModifiers(const Tokens& t, size_t i,
                                                  size_t n) {
  // Each pass takes one annotation or modifier, so they may come in any order, as in public @A
  // static. The result is the first token that is neither, or n when the tokens run out, so
  // callers must compare it with n before reading t.
  for (;;) {
    i = jc::SkipComments(t, i, n);
    if (i >= n) return i;
    if (t[i].Punct("@")) {
      size_t k = jc::SkipComments(t, i + 1, n);
      if (k >= n || !t[k].Ident()) return std::nullopt;
      // The @ of @interface opens a declaration, not an annotation, so the index of the @ itself
      // goes back and TypeDecl can tell the kind from it.
      if (t[k].text == "interface") return i;
      ++k;
      while (k + 1 < n && t[k].Punct(".") && t[k + 1].Ident()) k += 2;
      size_t p = jc::SkipComments(t, k, n);
      if (p < n && t[p].Punct("(")) {
        std::optional<size_t> e = jc::SkipBalanced(t, p, n);
        if (!e) return std::nullopt;
        k = *e;
      }
      i = k;
      continue;
    }
    if (t[i].Ident() && IsModifier(t[i].text)) {
      ++i;
      continue;
    }
    // non-sealed reaches here as the three tokens non, - and sealed, hence the step of three; a
    // lone non is left as an ordinary name.
    if (t[i].Word("non") && i + 2 < n && t[i + 1].Punct("-") &&
        t[i + 2].Word("sealed")) {
      i += 3;
      continue;
    }
    return i;
  }
}

// A type declaration from its first token k (after attached comments);
// fills the record and gives the index of its closing brace.
std::optional<size_t> TypeDecl(const Region& r, const Tokens& t, size_t k,
                               size_t n, int start, Decl* d) {
  std::optional<size_t> i = SkipAnnotationsAndModifiers(t, k, n);
  if (!i || *i >= n) return std::nullopt;
  TypeMeta m;
  size_t name_from = *i + 1;
  if (t[*i].Punct("@")) {
    size_t w = jc::SkipComments(t, *i + 1, n);
    if (w >= n || !t[w].Word("interface")) return std::nullopt;
    m.kind = "@interface";
    name_from = w + 1;
  } else if (t[*i].Word("class") || t[*i].Word("interface") ||
             t[*i].Word("enum") || t[*i].Word("record")) {
    m.kind = std::string(t[*i].text);
  } else {
    return std::nullopt;
  }
  size_t name = jc::SkipComments(t, name_from, n);
  if (name >= n || !t[name].Ident()) return std::nullopt;
  m.name = std::string(t[name].text);
  int depth = 0;
  size_t open = name + 1;
  // Looks for the brace that opens the body. Brackets are counted because a record's components
  // may carry annotations with braces: in record P(@A({1}) int x) { the first brace stands at
  // depth 1 and is passed over. A semicolon at depth 0 before that brace means there is no type
  // body here.
  for (; open < n; ++open) {
    const Token& x = t[open];
    if (x.kind != Tok::kPunct) continue;
    if (x.text == "(" || x.text == "[") {
      ++depth;
    } else if (x.text == ")" || x.text == "]") {
      --depth;
    } else if (depth == 0 && x.text == ";") {
      return std::nullopt;
    } else if (depth == 0 && x.text == "{") {
      break;
    }
  }
  if (open >= n) return std::nullopt;
  std::optional<size_t> close = jc::SkipBalanced(t, open, n);
  if (!close) return std::nullopt;
  m.header_raw = TrimTrailingLineSpace(
      r.text.substr(start, static_cast<size_t>(t[open].start - start)));
  m.open_brace = t[open].start;
  // SkipBalanced answers one past the closing brace, hence the - 1 here and in the return value.
  // The brace fields are offsets in the file and the _tok fields token indexes; ParseTypeBody
  // needs both.
  m.close_brace = t[*close - 1].start;
  m.open_tok = open;
  m.close_tok = *close - 1;
  // The kind stays out of the key, so a class turned into a record of the same name is still
  // matched with its old self.
  d->key = "type:" + m.name;
  d->type = std::move(m);
  return *close - 1;
}

// Spells a parameter list as its types alone, so renaming a parameter or adding final or an
// annotation leaves the method's key as it was. For final Map<String, Integer> m, int... xs,
// String s[] the result is Map,int[],String[]: type arguments go, since overloads cannot differ by
// them alone.
std::string ParamTypes(const Tokens& t, size_t from, size_t to) {
  std::string out;
  bool first = true;
  for (const jc::Range& part : jc::SplitTopLevelComma(t, from, to)) {
    size_t k = part.first;
    size_t e = part.second;
    for (;;) {
      k = jc::SkipComments(t, k, e);
      if (k < e && t[k].Word("final")) {
        ++k;
        continue;
      }
      if (k < e && t[k].Punct("@")) {
        size_t w = k + 1;
        if (w < e && t[w].Ident()) {
          ++w;
          while (w + 1 < e && t[w].Punct(".") && t[w + 1].Ident()) w += 2;
          if (w < e && t[w].Punct("(")) {
            if (std::optional<size_t> g = jc::SkipBalanced(t, w, e)) w = *g;
          }
          k = w;
          continue;
        }
      }
      break;
    }
    std::vector<size_t> kept;
    for (size_t i = k; i < e; ++i) {
      if (!t[i].Comment()) kept.push_back(i);
    }
    if (kept.empty()) continue;
    int dims = 0;
    // Brackets behind the name come off before the name does: String s[] becomes String s with
    // dims 1, then String. In String[] s the last token is s, so this loop does not run and the
    // brackets stay with the type.
    while (kept.size() > 1 && t[kept.back()].Punct("]") &&
           t[kept[kept.size() - 2]].Punct("[")) {
      kept.resize(kept.size() - 2);
      ++dims;
    }
    if (kept.size() > 1 && t[kept.back()].Ident()) kept.pop_back();
    Tokens run;
    for (size_t j = 0; j < kept.size(); ++j) {
      const Token& x = t[kept[j]];
      // SkipAngles answers in indexes of t while j walks kept, so the inner loop moves j on until
      // the next kept index is at or past *g.
      if (x.Punct("<")) {
        if (std::optional<size_t> g = jc::SkipAngles(t, kept[j], e)) {
          while (j + 1 < kept.size() && kept[j + 1] < *g) ++j;
          continue;
        }
      }
      if (x.Punct("...")) {
        ++dims;
        continue;
      }
      run.push_back(x);
    }
    std::string entry = jc::Normalize(run, 0, run.size(), true);
    for (int d = 0; d < dims; ++d) entry += "[]";
    if (!first) out += ',';
    first = false;
    out += entry;
  }
  return out;
}

// Gives the first semicolon outside brackets. In Runnable r = () -> { go(); }; the one after go()
// stands at depth 1 and is passed, and the last one ends the field. The same scan finds where an
// enum's constants stop.
std::optional<size_t> StatementEnd(const Tokens& t, size_t from, size_t n) {
  int depth = 0;
  for (size_t k = from; k < n; ++k) {
    const Token& x = t[k];
    if (x.kind != Tok::kPunct) continue;
    if (x.text == "(" || x.text == "[" || x.text == "{") {
      ++depth;
    } else if (x.text == ")" || x.text == "]" || x.text == "}") {
      --depth;
    } else if (depth == 0 && x.text == ";") {
      return k;
    }
  }
  return std::nullopt;
}

// The order of the tests decides what a member is: a brace right after the modifiers is an
// initialiser, @ or a kind word a nested type, a record's name straight before a brace its compact
// constructor. Otherwise the first of ( = ; outside type arguments tells a method from a field.
// Returns the index of the member's last token.
std::optional<size_t> Member(const Region& r, const Tokens& t, size_t i,
                             size_t n, int start, const TypeMeta& owner,
                             Decl* d) {
  std::optional<size_t> lead = SkipAnnotationsAndModifiers(t, i, n);
  if (!lead || *lead >= n) return std::nullopt;
  size_t l = *lead;
  if (t[l].Punct("{")) {
    std::optional<size_t> close = jc::SkipBalanced(t, l, n);
    if (!close) return std::nullopt;
    bool is_static = false;
    // Static blocks of one type share one key, as instance blocks do, so a second block of the
    // same sort makes ParseTypeBody set dup_keys.
    for (size_t k = i; k < l; ++k) is_static = is_static || t[k].Word("static");
    d->key = is_static ? "init:static" : "init:instance";
    return *close - 1;
  }
  if (t[l].Punct("@") || t[l].Word("class") || t[l].Word("interface") ||
      t[l].Word("enum") || t[l].Word("record")) {
    return TypeDecl(r, t, i, n, start, d);
  }
  // Type parameters are passed so that l is at the return type or at a generic constructor's name:
  // <T> T max(T a, T b) gets method:max(T,T), and <T> A(T x) still meets the constructor test
  // below.
  if (t[l].Punct("<")) {
    if (std::optional<size_t> g = jc::SkipAngles(t, l, n)) l = *g;
  }
  if (l >= n) return std::nullopt;
  size_t next = jc::SkipComments(t, l + 1, n);
  if (owner.kind == "record" && t[l].Ident() && t[l].text == owner.name &&
      next < n && t[next].Punct("{")) {
    std::optional<size_t> close = jc::SkipBalanced(t, next, n);
    if (!close) return std::nullopt;
    d->key = "ctor:compact";
    return *close - 1;
  }
  // angle keeps the scan from stopping inside type arguments. In List<Map<String, Integer>> x; it
  // goes 1, 2 and, at the single token >>, back to 0, so the semicolon stops the scan. Square
  // brackets are jumped as a group, with k left on the closing one for the loop to step past.
  int angle = 0;
  size_t stop = n;
  for (size_t k = l; k < n; ++k) {
    const Token& x = t[k];
    if (x.kind != Tok::kPunct) continue;
    if (x.text == "<") {
      ++angle;
    } else if (x.text == ">") {
      angle = std::max(0, angle - 1);
    } else if (x.text == ">>") {
      angle = std::max(0, angle - 2);
    } else if (x.text == "[") {
      std::optional<size_t> g = jc::SkipBalanced(t, k, n);
      if (!g) return std::nullopt;
      k = *g - 1;
    } else if (angle == 0 &&
               (x.text == "(" || x.text == "=" || x.text == ";")) {
      stop = k;
      break;
    }
  }
  if (stop >= n || !t[stop].Punct("(") || stop == l) {
    std::optional<size_t> semi = StatementEnd(t, l, n);
    if (!semi) return std::nullopt;
    std::vector<std::string_view> names =
        jc::ExtractFieldNames(t, l, *semi, false);
    if (names.empty()) return std::nullopt;
    for (std::string_view v : names) {
      d->symbols.push_back("field:" + std::string(v));
    }
    // int c2, a2; gets the key fields:a2,c2, sorted so that reordering the names does not change
    // it, and the symbols field:c2 and field:a2. A single name needs no symbols, since an empty
    // list stands for the key alone.
    if (names.size() == 1) {
      d->key = "field:" + std::string(names[0]);
      d->symbols.clear();
    } else {
      std::sort(names.begin(), names.end());
      d->key = "fields:";
      for (size_t k = 0; k < names.size(); ++k) {
        if (k > 0) d->key += ',';
        d->key.append(names[k]);
      }
    }
    return *semi;
  }
  size_t nm = stop;
  do {
    if (nm == l) return std::nullopt;
    --nm;
  } while (t[nm].Comment());
  if (!t[nm].Ident()) return std::nullopt;
  std::optional<size_t> close = jc::SkipBalanced(t, stop, n);
  if (!close) return std::nullopt;
  std::string params = ParamTypes(t, stop + 1, *close - 1);
  std::optional<size_t> last;
  int depth = 0;
  for (size_t k = *close; k < n; ++k) {
    const Token& x = t[k];
    if (x.kind != Tok::kPunct) continue;
    if (x.text == "(" || x.text == "[") {
      ++depth;
    } else if (x.text == ")" || x.text == "]") {
      --depth;
    } else if (depth == 0 && x.text == ";") {
      last = k;
      break;
    } else if (depth == 0 && x.text == "{") {
      std::optional<size_t> g = jc::SkipBalanced(t, k, n);
      if (!g) return std::nullopt;
      last = *g - 1;
      size_t after = jc::SkipComments(t, *g, n);
      // In String[] v() default {}; the braces are a value and not a body, so the element runs on
      // to the semicolon behind them.
      if (owner.kind == "@interface" && after < n && t[after].Punct(";")) {
        last = after;
      }
      break;
    }
  }
  if (!last) return std::nullopt;
  // A constructor has no return type, so its name is the token at l: A(int x) gives ctor:int,
  // while void A(int x) has nm past l and gives method:A(int).
  if (nm == l && t[nm].text == owner.name) {
    d->key = "ctor:" + params;
  } else {
    d->key = "method:" + std::string(t[nm].text) + "(" + params + ")";
  }
  return *last;
}

// java.util.* and java.util.List both give java.util, which is how MergeImports sees that a
// wildcard covers a name. The view points into path, which must stay alive, and is empty for a
// path without a dot.
std::string_view Qualifier(const std::string& path) {
  size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string_view()
                                  : std::string_view(path).substr(0, dot);
}

}  // namespace

std::string_view SimpleName(const std::string& path) {
  size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string_view(path)
                                  : std::string_view(path).substr(dot + 1);
}

std::optional<ParsedFile> ParseFile(std::string_view src) {
  std::optional<Tokens> lexed = jc::Lex(src, false);
  if (!lexed) return std::nullopt;
  return ParseFile(src, std::move(*lexed));
}

Reading ReadBase(std::string_view src) {
  return jc::ReadLexed<ParsedFile>(
      src, false,
      [](std::string_view s, Tokens t) { return ParseFile(s, std::move(t)); });
}

// Walks the tokens once: leading comments and package, then imports, then types. The result holds
// views of src, so the text behind it must outlive the result. Input that does not fit, such as an
// import below a type, gives nullopt.
std::optional<ParsedFile> ParseFile(std::string_view src, Tokens toks) {
  ParsedFile f;
  f.src = src;
  f.toks = std::move(toks);
  const Tokens& t = f.toks;
  const size_t n = t.size();
  Region r{src, 0, static_cast<int>(src.size())};
  size_t cursor = 0;
  int header_end = 0;
  // Takes leading comments in groups with no blank line inside. A group followed by a blank line
  // joins the header, one straight above package goes with the clause, and one straight above
  // anything else stays at cursor to be attached. With // L, a blank line, // doc and class A {},
  // the header takes L and A keeps doc.
  while (cursor < n && t[cursor].Comment()) {
    size_t last = cursor;
    while (last + 1 < n && t[last + 1].Comment() &&
           !r.BlankBetween(t[last].end, t[last + 1].start)) {
      ++last;
    }
    size_t after = last + 1;
    if (after < n && t[after].Word("package")) {
      cursor = after;
      break;
    }
    if (after >= n || r.BlankBetween(t[last].end, t[after].start)) {
      header_end = r.LineEnd(t[last].end);
      cursor = after;
      continue;
    }
    break;
  }
  if (cursor < n && t[cursor].Word("package")) {
    size_t semi = cursor + 1;
    while (semi < n && !t[semi].Punct(";")) ++semi;
    if (semi >= n) return std::nullopt;
    for (size_t k = cursor + 1; k < semi; ++k) {
      if (!t[k].Comment()) f.pkg_name.append(t[k].text);
    }
    header_end = r.LineEnd(t[semi].end);
    cursor = semi + 1;
    if (cursor < n && t[cursor].Comment() && t[cursor].start < header_end) {
      header_end = std::max(header_end, r.LineEnd(t[cursor].end));
      ++cursor;
    }
    // A declaration on the package's line would be cut from it, and with it
    // a literal it carries on to the next line.
    if (cursor < n && t[cursor].start < header_end) return std::nullopt;
  }
  f.header = src.substr(0, header_end);
  f.import_start = f.import_end = f.body_offset = header_end;
  std::unordered_set<std::string_view> seen;
  bool decl_seen = false;
  int post_end = static_cast<int>(src.size());
  bool only_comments_left = false;
  while (cursor < n) {
    size_t k = jc::SkipComments(t, cursor, n);
    if (k >= n) {
      only_comments_left = true;
      break;
    }
    // Comments from cursor up to a are attached to nothing. Before the first import they join the
    // header, between imports they refuse, before the first type they fall into post_import, and
    // between types they set unattached.
    size_t a = jc::AttachedStart(r, t, k, cursor);
    int item_start = t[a].start;
    if (t[k].Word("import")) {
      if (decl_seen) return std::nullopt;
      // The merged block may be written anew from the specs, which have no place for a loose
      // comment between imports, so the file is refused and the comment is not dropped.
      if (f.has_imports && a > cursor) return std::nullopt;
      ImportSpec spec;
      size_t p = jc::SkipComments(t, k + 1, n);
      if (p < n && t[p].Word("static")) {
        spec.is_static = true;
        ++p;
      }
      size_t semi = p;
      while (semi < n && !t[semi].Punct(";")) ++semi;
      if (semi >= n) return std::nullopt;
      for (size_t i = k + 1; i < semi; ++i) {
        if (t[i].Comment()) {
          f.imports_as_text = true;
        } else if (i >= p) {
          spec.path.append(t[i].text);
        }
      }
      if (spec.path.empty()) return std::nullopt;
      int line_end = r.LineEnd(t[semi].end);
      cursor = semi + 1;
      if (cursor < n && t[cursor].Comment() && t[cursor].start < line_end) {
        spec.comment = TrimSourceSpace(t[cursor].text);
        line_end = std::max(line_end, r.LineEnd(t[cursor].end));
        ++cursor;
      }
      // An import's line must hold nothing more, since import_end is set to a line's end: import
      // a.B; import a.C; on one line gives nullopt.
      if (cursor < n && t[cursor].start < line_end) return std::nullopt;
      if (a < k) {
        spec.doc =
            TrimSourceSpace(src.substr(t[a].start, t[k - 1].end - t[a].start));
      }
      if (!f.has_imports) {
        f.has_imports = true;
        f.import_start = item_start;
        // Stretches the header to the first import so that no text falls between the two: with
        // package p;, a blank line and an import, it ends at the import's offset 12.
        if (item_start > header_end) f.header = src.substr(0, item_start);
      }
      f.import_end = line_end;
      f.imports.push_back(std::move(spec));
      continue;
    }
    if (!decl_seen) {
      if (f.has_imports) {
        f.import_raw =
            src.substr(f.import_start, f.import_end - f.import_start);
        f.body_offset = f.import_end;
      } else {
        f.body_offset = header_end;
      }
      decl_seen = true;
      post_end = item_start;
    } else if (a > cursor) {
      f.unattached = true;
    }
    Decl d;
    std::optional<size_t> close = TypeDecl(r, t, k, n, item_start, &d);
    if (!close) return std::nullopt;
    d.start = item_start;
    d.end = jc::RecordEnd(r, t, *close, n, &cursor);
    f.decls.push_back(std::move(d));
  }
  // Runs once decls has stopped growing, because seen holds views of the keys and a reallocation
  // would move the characters of short ones.
  for (const Decl& d : f.decls) {
    if (!seen.insert(d.key).second) f.dup_keys = true;
  }
  if (only_comments_left && decl_seen) f.unattached = true;
  if (f.has_imports && !decl_seen) {
    f.import_raw = src.substr(f.import_start, f.import_end - f.import_start);
    f.body_offset = f.import_end;
  }
  int to = decl_seen ? post_end : static_cast<int>(src.size());
  if (f.body_offset < to) {
    f.post_import = src.substr(f.body_offset, to - f.body_offset);
  }
  return f;
}

// Works on f's own tokens, so m must come from f, and a nested type found here can be passed back
// in with the same f. n is the closing brace's token, which keeps the scans within the body.
std::optional<TypeBody> ParseTypeBody(const ParsedFile& f, const TypeMeta& m) {
  const Tokens& t = f.toks;
  Region r{f.src, m.open_brace + 1, m.close_brace};
  size_t n = m.close_tok;
  size_t cursor = m.open_tok + 1;
  TypeBody body;
  if (m.kind == "enum") {
    // Semicolons inside a constant's own body stand in brackets and do not end the list. For A, B;
    // int f; the constants are A, B; and the members start at int. Without such a semicolon the
    // body is constants alone.
    std::optional<size_t> semi = StatementEnd(t, cursor, n);
    body.consts_end = semi.value_or(n);
    if (!semi) {
      body.enum_consts = TrimTrailingLineSpace(f.src.substr(r.lo, r.hi - r.lo));
      return body;
    }
    int to = t[*semi].end;
    cursor = *semi + 1;
    if (cursor < n && t[cursor].Comment() &&
        t[cursor].start < r.LineEnd(t[*semi].end)) {
      to = r.LineEnd(t[cursor].end);
      ++cursor;
    }
    body.enum_consts = TrimTrailingLineSpace(f.src.substr(r.lo, to - r.lo));
  }
  std::unordered_set<std::string_view> seen;
  while (cursor < n) {
    size_t k = jc::SkipComments(t, cursor, n);
    if (k >= n) {
      body.unattached = true;
      break;
    }
    if (t[k].Punct(";")) {
      // A stray semicolon stays with the member before it; comments before
      // it would belong to nothing.
      if (k > cursor) body.unattached = true;
      if (!body.members.empty()) {
        Decl& prev = body.members.back();
        size_t next = 0;
        prev.end = std::max(prev.end, jc::RecordEnd(r, t, k, n, &next));
        cursor = next;
      } else {
        cursor = k + 1;
      }
      continue;
    }
    size_t a = jc::AttachedStart(r, t, k, cursor);
    // Stricter than for top-level types: a loose comment above the first member counts too, as
    // TypeBody has no text field to hold it.
    if (a > cursor) body.unattached = true;
    int start = t[a].start;
    Decl d;
    std::optional<size_t> last = Member(r, t, k, n, start, m, &d);
    if (!last) return std::nullopt;
    d.start = start;
    d.end = jc::RecordEnd(r, t, *last, n, &cursor);
    body.members.push_back(std::move(d));
  }
  for (const Decl& d : body.members) {
    if (!seen.insert(d.key).second) body.dup_keys = true;
  }
  return body;
}

namespace {

// Whether no simple name is imported twice (by two static imports or two
// type imports of different paths).
bool BindsOneNameOnce(const std::vector<const ImportSpec*>& merged) {
  std::unordered_set<std::string_view> bound[2];
  for (const ImportSpec* s : merged) {
    if (s->Wildcard()) continue;
    if (!bound[s->is_static].insert(SimpleName(s->path)).second) return false;
  }
  return true;
}

}  // namespace

// Goes from the plainest answer to the most invasive: one side's raw text where that is enough,
// then a set merge by key laid out by LineMergedDirectives, and if that gives nothing, a block
// written anew in sorted order. Changes that could clash give nullopt.
std::optional<std::string> MergeImports(const ParsedFile& b,
                                        const ParsedFile& o,
                                        const ParsedFile& t) {
  if (b.imports_as_text || o.imports_as_text || t.imports_as_text) {
    return ChooseByNormalForm(b.import_raw, o.import_raw, t.import_raw);
  }
  if (cfamily::SameDirectives(o.imports, t.imports) ||
      cfamily::SameDirectives(b.imports, t.imports)) {
    return std::string(o.import_raw);
  }
  if (cfamily::SameDirectives(b.imports, o.imports)) {
    return std::string(t.import_raw);
  }
  using Map = cfamily::DirectiveMap<ImportSpec>;
  std::optional<Map> bm = cfamily::IndexDirectives(b.imports);
  std::optional<Map> om = cfamily::IndexDirectives(o.imports);
  std::optional<Map> tm = cfamily::IndexDirectives(t.imports);
  if (!bm || !om || !tm) return std::nullopt;
  // A wildcard change on one side and a change under the package it opens
  // on the other could shadow each other.
  auto changes = [&](const ParsedFile& side, const Map& sm) {
    // What the side added, then what it removed, compared by Key(): for base a.B and side a.C the
    // list is a.C, a.B. An edited comment on an import is no change here.
    std::vector<const ImportSpec*> out;
    for (const ImportSpec& s : side.imports) {
      if (!bm->contains(s.Key())) out.push_back(&s);
    }
    for (const ImportSpec& s : b.imports) {
      if (!sm.contains(s.Key())) out.push_back(&s);
    }
    return out;
  };
  for (const ImportSpec* x : changes(o, *om)) {
    for (const ImportSpec* y : changes(t, *tm)) {
      if (x->is_static != y->is_static) continue;
      // Two wildcard changes of one sort refuse whatever their packages, since a name could then
      // come from both. With one wildcard the packages decide: java.util.* against java.util.Set
      // refuses, against java.io.File it does not.
      if (x->Wildcard() && y->Wildcard()) return std::nullopt;
      if (x->Wildcard() && !y->Wildcard() &&
          Qualifier(y->path) == Qualifier(x->path)) {
        return std::nullopt;
      }
      if (y->Wildcard() && !x->Wildcard() &&
          Qualifier(x->path) == Qualifier(y->path)) {
        return std::nullopt;
      }
    }
  }
  std::optional<Map> chosen =
      cfamily::ChooseDirectives(b.imports, o.imports, t.imports, *bm, *om, *tm);
  if (!chosen) return std::nullopt;
  std::vector<const ImportSpec*> merged;
  for (const auto& [key, spec] : *chosen) merged.push_back(spec);
  // a.Logger from ours and b.Logger from theirs have different keys, so the set merge can keep
  // both, yet they bind one name.
  if (!BindsOneNameOnce(merged)) return std::nullopt;
  if (std::optional<std::string> lines = cfamily::LineMergedDirectives(
          b.import_raw, o.import_raw, t.import_raw, *chosen,
          [](std::string_view text) -> std::optional<std::vector<ImportSpec>> {
            // Reads the joined lines as a file of their own. They must be an import block and
            // nothing else: comparing import_raw with text catches loose comments above the first
            // import and anything left after the last.
            std::optional<ParsedFile> f = ParseFile(text);
            if (!f || f->imports_as_text || !f->decls.empty() ||
                !f->pkg_name.empty() || f->import_raw != text) {
              return std::nullopt;
            }
            return std::move(f->imports);
          })) {
    return lines;
  }
  // Here the original groups and their blank lines are given up. Type imports come first, then
  // static ones, each sorted by path, with one blank line between the two sorts.
  std::sort(merged.begin(), merged.end(),
            [](const ImportSpec* x, const ImportSpec* y) {
              if (x->is_static != y->is_static) return !x->is_static;
              return x->path < y->path;
            });
  std::string out;
  for (size_t i = 0; i < merged.size(); ++i) {
    const ImportSpec& s = *merged[i];
    if (i > 0 && s.is_static && !merged[i - 1]->is_static) out += '\n';
    if (!s.doc.empty()) {
      out.append(s.doc);
      out += '\n';
    }
    out += s.is_static ? "import static " : "import ";
    out += s.path;
    out += ';';
    if (!s.comment.empty()) {
      out += ' ';
      out.append(s.comment);
    }
    out += '\n';
  }
  return out;
}

systemsDecl ToSystemsDecl(const ParsedFile& side, const Decl& d) {
  // The TypeRef holds the addresses of side and of d's type, so d must be the element in place,
  // and its vector must not grow while the record is in use.
  systemsDecl s =
      cfamily::KeyedDecl(side.src, d.key, d.symbols, d.start, d.end);
  if (d.type) s.meta = TypeRef{&side, &*d.type};
  return s;
}

}  // namespace vn::merge::java
