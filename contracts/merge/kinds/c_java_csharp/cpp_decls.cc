// C and C++ declaration keys: a run of tokens cut into top-level
// declarations, each keyed so that it names the same declaration on the
// three sides (overloads apart, parameter names, bodies and return types
// aside) and with the symbols it defines.
#include <algorithm>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/c_java_csharp/cpp.h"

namespace vn::merge::cpp {
namespace {

// Words that cannot be the name a declarator declares. ParamTypes asks this before dropping a last
// word as a parameter name, so "unsigned int" keeps its "int"; VarNames asks it so that a
// declaration ending in a bare type yields no name.
bool IsTypeWord(std::string_view w) {
  static const std::unordered_set<std::string_view> kWords = {
      "int",      "auto",     "bool",     "char",    "enum",    "long",
      "void",     "class",    "const",    "float",   "short",   "union",
      "double",   "signed",   "struct",   "char8_t", "wchar_t", "char16_t",
      "char32_t", "typename", "unsigned", "volatile"};
  return kWords.contains(w);
}

// Words that still need a type after them. In "const Foo" the last word is therefore the type and
// stays in the key, while in "Foo x" the "x" goes.
bool IsPrefixWord(std::string_view w) {
  static const std::unordered_set<std::string_view> kWords = {
      "enum",   "long",   "short",    "union",    "class",   "const",
      "signed", "struct", "typename", "unsigned", "volatile"};
  return kWords.contains(w);
}

// Angle brackets are not openers here, since "<" may be a comparison; code that must step over
// template arguments counts them itself or calls SkipTemplateArgs.
bool Opener(const Token& t) {
  return t.kind == Tok::kPunct && t.text.size() == 1 &&
         (t.text[0] == '(' || t.text[0] == '[' || t.text[0] == '{');
}
bool Closer(const Token& t) {
  return t.kind == Tok::kPunct && t.text.size() == 1 &&
         (t.text[0] == ')' || t.text[0] == ']' || t.text[0] == '}');
}

// The pieces of toks[from, to) between top-level commas, as index ranges.
using Piece = jc::Range;
using jc::SplitTopLevelComma;

// The "[" that opens the group whose "]" is at k (not before lo).
std::optional<size_t> BackOverBrackets(const Tokens& toks, size_t k,
                                       size_t lo) {
  // The scan starts on the "]" at k, which brings the depth to 1, so for "[a[0]]" the inner pair
  // closes back to 1 and only the outer "[" returns it to 0.
  int depth = 0;
  for (size_t i = k + 1; i-- > lo;) {
    if (toks[i].Punct("]")) {
      ++depth;
    } else if (toks[i].Punct("[")) {
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

// Walking back from k over comments and "[...]" groups: the token reached,
// or nullopt when none is left at or after lo.
std::optional<size_t> BackToName(const Tokens& toks, size_t k, size_t lo) {
  // For "grid[2][3]" with k on the last "]", two rounds step over "[3]" and "[2]" and stop on
  // "grid". The token reached may be of any kind, so callers check that it is an identifier. k
  // must not lie before lo.
  size_t i = k;
  for (;;) {
    while (i > lo && toks[i].Comment()) --i;
    if (toks[i].Comment()) return std::nullopt;
    if (!toks[i].Punct("]")) return i;
    std::optional<size_t> open = BackOverBrackets(toks, i, lo);
    // A group that opens at lo has no token before it in the range; stepping back further would
    // leave the range, or wrap around when lo is 0.
    if (!open || *open == lo) return std::nullopt;
    i = *open - 1;
  }
}

// A recursive-descent reader over one body. Run finds where each declaration starts and fixes its
// byte range; TopLevel and the methods below it recognise the form, build the key and report the
// last token. The region and tokens are held by reference and must outlive the parser; n_ is the
// exclusive token limit, which lets a body inside a larger token list be read alone.
class Parser {
 public:
  Parser(const Region& r, const Tokens& toks, size_t last)
      : r_(r), t_(toks), n_(last) {}

  std::optional<DeclList> Run(size_t first);

 private:
  size_t SkipComments(size_t i) const {
    while (i < n_ && t_[i].Comment()) ++i;
    return i;
  }
  // The first ";" outside all brackets, so those inside a struct body, a lambda or a for statement
  // are passed over. from must stand outside any bracket that closes later in the range, or the
  // depth would go negative and the ";" be missed.
  std::optional<size_t> StatementEnd(size_t from) const {
    int depth = 0;
    for (size_t k = from; k < n_; ++k) {
      const Token& t = t_[k];
      if (t.kind != Tok::kPunct) continue;
      if (Opener(t)) {
        ++depth;
      } else if (Closer(t)) {
        --depth;
      } else if (depth == 0 && t.text == ";") {
        return k;
      }
    }
    return std::nullopt;
  }

  // The contract the readers below share: on success they fill the key (and symbols or container)
  // and set *last to the index of the declaration's final token, from which Run resumes. Byte
  // offsets d->start and d->end are left to Run. A failure makes Run give up the whole list, not
  // just the one declaration.
  bool TopLevel(size_t j, int start, Decl* d, size_t* last);
  bool Namespace(size_t e, int start, Decl* d, size_t* last);
  bool MakeContainer(size_t brace, int start, std::string kind,
                     std::string name, Decl* d, size_t* last);
  bool Using(size_t e, Decl* d, size_t* last);
  bool Typedef(size_t e, Decl* d, size_t* last);
  // -1 not handled, 0 failed, 1 done.
  int TagType(size_t e, Decl* d, size_t* last);
  bool FuncOrVar(size_t e, Decl* d, size_t* last);
  std::optional<std::string> FuncName(size_t e, size_t paren) const;
  size_t QualifiedStart(size_t i, size_t e) const;
  bool FuncSuffix(size_t k, std::string* suffix, size_t* last,
                  bool* definition) const;
  bool LooksLikeParams(size_t from, size_t to) const;
  std::string ParamTypes(size_t from, size_t to) const;
  std::vector<std::string_view> VarNames(size_t from, size_t to) const;
  std::string TypedefName(size_t from, size_t to) const;

  const Region& r_;
  const Tokens& t_;
  size_t n_;
};

// p is the first token not yet given to a declaration or to the leading text. Each round takes the
// comments before the next declaration, the declaration itself and a comment trailing on its last
// line, and moves p past them.
std::optional<DeclList> Parser::Run(size_t first) {
  DeclList out;
  std::unordered_set<std::string_view> seen;
  std::optional<int> leading_end;
  size_t p = first;
  while (p < n_) {
    size_t j = SkipComments(p);
    if (j >= n_) {
      // Comments after the last declaration have no owner, which the flag reports. In a body with
      // no declarations at all they are simply part of the leading text.
      if (!out.decls.empty()) out.unattached = true;
      break;
    }
    const Token& tj = t_[j];
    if (tj.kind == Tok::kDirective) return std::nullopt;
    if (tj.Punct(";")) {
      // A stray semicolon stays with the declaration before it (or in the
      // leading text), so that rebuilding the body keeps it; comments before
      // it would belong to nothing.
      bool comments_before = j > p;
      p = j + 1;
      if (out.decls.empty()) continue;
      if (comments_before) out.unattached = true;
      Decl& prev = out.decls.back();
      prev.end = std::max(prev.end, r_.LineEnd(tj.end));
      // A comment on the semicolon's own line goes with it; otherwise the next round would attach
      // it to the declaration that follows.
      if (p < n_ && t_[p].Comment() && t_[p].start < prev.end) {
        prev.end = std::max(prev.end, r_.LineEnd(t_[p].end));
        ++p;
      }
      continue;
    }
    // Walks back from the declaration over the comments that touch it. Two newlines in the gap
    // mean a blank line, which ends the attachment: a licence block, a blank line and then a doc
    // comment give a start at the doc comment only.
    size_t a = j;
    while (a > p && t_[a - 1].Comment()) {
      const Token& c = t_[a - 1];
      int next_start = t_[a].start;
      std::string_view gap =
          r_.text.substr(c.end, static_cast<size_t>(next_start - c.end));
      if (std::count(gap.begin(), gap.end(), '\n') >= 2) break;
      --a;
    }
    int start = t_[a].start;
    // Comments were left between p and the attached ones. Before the first declaration they fall
    // into the leading text; later they belong to neither neighbour.
    if (a > p && !out.decls.empty()) out.unattached = true;
    if (!leading_end) leading_end = start;
    Decl d;
    size_t last = 0;
    if (!TopLevel(j, start, &d, &last)) return std::nullopt;
    d.start = start;
    int end = r_.LineEnd(t_[last].end);
    p = last + 1;
    if (p < n_ && t_[p].Comment() && t_[p].start < end) {
      // A comment on the declaration's last line is part of it, to its end.
      end = std::max(end, r_.LineEnd(t_[p].end));
      ++p;
    }
    // A declaration that another one follows on the same line ends where
    // that one begins.
    if (p < n_ && t_[p].start < end && !t_[p].Punct(";")) end = t_[p].start;
    d.end = end;
    // A stray semicolon can have stretched the previous declaration to the end of a line it shares
    // with this one: in "int a; ; int b;" the end of a is pulled back to the start of b, so that
    // the ranges do not overlap.
    if (!out.decls.empty() && out.decls.back().end > d.start) {
      out.decls.back().end = d.start;
    }
    out.decls.push_back(std::move(d));
  }
  // Checked only once the list is complete: seen holds views into the keys, and a push_back that
  // moves the declarations could leave such views dangling.
  for (const Decl& d : out.decls) {
    if (!seen.insert(d.key).second) out.dup_keys = true;
  }
  // Without a declaration the whole region is leading text; leading_end has a value whenever the
  // list is not empty.
  int lead_to = out.decls.empty() ? r_.hi : *leading_end;
  if (r_.lo < lead_to) {
    out.leading = r_.text.substr(r_.lo, lead_to - r_.lo);
  }
  return out;
}

bool Parser::TopLevel(size_t j, int start, Decl* d, size_t* last) {
  size_t e = SkipComments(j);
  if (e >= n_) return false;
  // Attributes and template heads are stepped over in any order and number. They stay in the
  // declaration's text but not in its key: "template <class T> void f(T a)" is keyed "fn:f(T)".
  for (;;) {
    if (t_[e].Punct("[") && e + 1 < n_ && t_[e + 1].Punct("[")) {
      std::optional<size_t> k = SkipBalanced(t_, e, n_);
      if (!k) return false;
      e = SkipComments(*k);
      if (e >= n_) return false;
      continue;
    }
    if (t_[e].Word("template")) {
      size_t lt = SkipComments(e + 1);
      if (lt < n_ && t_[lt].Punct("<")) {
        std::optional<size_t> k = SkipTemplateArgs(t_, lt, n_);
        if (!k) return false;
        e = SkipComments(*k);
        if (e >= n_) return false;
        continue;
      }
    }
    break;
  }
  if (t_[e].Word("extern")) {
    size_t lit = SkipComments(e + 1);
    if (lit < n_ && t_[lit].kind == Tok::kString) {
      size_t after = SkipComments(lit + 1);
      if (after >= n_) return false;
      if (t_[after].Punct("{")) {
        return MakeContainer(after, start, "extern", std::string(t_[lit].text),
                             d, last);
      }
      // A linkage specification without braces applies to one declaration, which is keyed as if it
      // stood without it.
      e = after;
    }
  }
  const Token& h = t_[e];
  if (h.Word("namespace")) return Namespace(e, start, d, last);
  // The "inline" is missing from the key, so a namespace matches with or without it, but start
  // lies before the word and the container's header text keeps it.
  if (h.Word("inline")) {
    size_t k = SkipComments(e + 1);
    if (k < n_ && t_[k].Word("namespace")) {
      return Namespace(k, start, d, last);
    }
  }
  if (h.Word("using")) return Using(e, d, last);
  if (h.Word("typedef")) return Typedef(e, d, last);
  if (h.Word("enum") || h.Word("class") || h.Word("struct") ||
      h.Word("union")) {
    // A class key may also begin a return type or a variable's type, as in "struct S f();".
    // TagType then answers -1 and has left *d untouched, so the same tokens can be read again from
    // e.
    int r = TagType(e, d, last);
    if (r >= 0) return r == 1;
  }
  return FuncOrVar(e, d, last);
}

// e is the "namespace" token. The tokens up to the brace are joined without blanks, so "namespace
// a::b {" gives "namespace:a::b".
bool Parser::Namespace(size_t e, int start, Decl* d, size_t* last) {
  std::string name;
  size_t parts = 0;
  for (size_t k = e + 1; k < n_; ++k) {
    const Token& t = t_[k];
    if (t.Comment()) continue;
    if (t.Punct("{")) {
      // Unnamed namespaces share one key, so two of them in the same body set dup_keys.
      return MakeContainer(k, start, "namespace",
                           name.empty() ? "<anon>" : name, d, last);
    }
    if (t.Punct("=")) {
      // An alias declares one plain name; "a::b =" has three parts and is refused.
      if (parts != 1) return false;
      std::optional<size_t> s = StatementEnd(k + 1);
      if (!s) return false;
      d->key = "ns_alias:" + name;
      *last = *s;
      return true;
    }
    name.append(t.text);
    ++parts;
  }
  return false;
}

// Records where the braces stand, both as byte offsets and as token indices; the contents are not
// parsed here. The header text runs from start, so it includes attached comments, attributes and
// "inline".
bool Parser::MakeContainer(size_t brace, int start, std::string kind,
                           std::string name, Decl* d, size_t* last) {
  std::optional<size_t> k = SkipBalanced(t_, brace, n_);
  if (!k) return false;
  Container c;
  c.kind = std::move(kind);
  c.name = std::move(name);
  c.header_raw = TrimTrailingLineSpace(
      r_.text.substr(start, static_cast<size_t>(t_[brace].start - start)));
  c.open_brace = t_[brace].start;
  c.close_brace = t_[*k - 1].start;
  c.open_tok = brace;
  c.close_tok = *k - 1;
  d->key = (c.kind == "namespace" ? "namespace:" : "extern:") + c.name;
  d->container = std::move(c);
  *last = *k - 1;
  return true;
}

bool Parser::Using(size_t e, Decl* d, size_t* last) {
  std::optional<size_t> m = StatementEnd(e + 1);
  if (!m) return false;
  size_t r = SkipComments(e + 1);
  std::string norm;
  if (r < *m && t_[r].Word("namespace")) {
    norm = Normalize(t_, r + 1, *m);
    d->key = "using_ns:" + norm;
  } else {
    // An alias is keyed by the part before "=", so a side that changes only the aliased type still
    // matches: "using Id = int;" and "using Id = long;" are both "using_alias:Id". Directives and
    // declarations without "=" are keyed by all that they name.
    size_t eq = r;
    while (eq < *m && !t_[eq].Punct("=")) ++eq;
    if (eq < *m) {
      norm = Normalize(t_, r, eq);
      d->key = "using_alias:" + norm;
      d->symbols = {"type:" + norm};
    } else {
      norm = Normalize(t_, r, *m);
      d->key = "using_decl:" + norm;
    }
  }
  if (norm.empty()) return false;
  *last = *m;
  return true;
}

std::string Parser::TypedefName(size_t from, size_t to) const {
  for (size_t k = from; k < to; ++k) {
    if (!t_[k].Punct("(")) continue;
    size_t star = k + 1;
    while (star < to && t_[star].Comment()) ++star;
    if (star >= to || !t_[star].Punct("*")) continue;
    std::optional<size_t> close = SkipBalanced(t_, k, to);
    if (!close) continue;
    // Searches back from the closing parenthesis to the token after the star: "typedef int
    // (*Fn)(int);" yields "Fn", and "(*cb[2])" yields "cb" because the bound is a number.
    for (size_t i = *close - 1; i-- > star + 1;) {
      if (t_[i].kind == Tok::kIdent) return std::string(t_[i].text);
    }
  }
  if (to <= from) return "";
  // The ordinary form: the name is the last word once trailing array bounds are passed, "Row" in
  // "typedef int Row[4];".
  std::optional<size_t> i = BackToName(t_, to - 1, from);
  if (!i || t_[*i].kind != Tok::kIdent) return "";
  return std::string(t_[*i].text);
}

bool Parser::Typedef(size_t e, Decl* d, size_t* last) {
  std::optional<size_t> s = StatementEnd(e + 1);
  if (!s) return false;
  std::string name = TypedefName(e + 1, *s);
  if (name.empty()) return false;
  d->key = "typedef:" + name;
  d->symbols = {"type:" + name};
  *last = *s;
  return true;
}

// Reads forward declarations and definitions of named tag types. Each return of -1 must come
// before *d or *last is written, since TopLevel then passes both to FuncOrVar.
int Parser::TagType(size_t e, Decl* d, size_t* last) {
  std::string_view kw = t_[e].text;
  size_t k = SkipComments(e + 1);
  // The second keyword is skipped but kw stays "enum", so "enum E" and "enum class E" have the
  // same key.
  if (kw == "enum" && k < n_ && (t_[k].Word("class") || t_[k].Word("struct"))) {
    k = SkipComments(k + 1);
  }
  while (k + 1 < n_ && t_[k].Punct("[") && t_[k + 1].Punct("[")) {
    std::optional<size_t> g = SkipBalanced(t_, k, n_);
    if (!g) return 0;
    k = SkipComments(*g);
  }
  if (k >= n_ || t_[k].kind != Tok::kIdent) return -1;
  std::string name(t_[k].text);
  k = SkipComments(k + 1);
  if (k < n_ && t_[k].Punct("<")) {
    if (std::optional<size_t> g = SkipTemplateArgs(t_, k, n_)) {
      // A specialisation keeps its arguments, so "struct A<int>" and "struct A" do not collide.
      name += Normalize(t_, k, *g);
      k = SkipComments(*g);
    }
  }
  // The "fwd:" prefix keeps a forward declaration apart from the definition of the same type in
  // one body. It defines nothing, so it adds no symbols.
  auto forward = [&](size_t semi) {
    d->key = "fwd:" + std::string(kw) + ":" + name;
    *last = semi;
    return 1;
  };
  if (k >= n_) return -1;
  if (t_[k].Punct(";")) return forward(k);
  if (t_[k].Word("final")) k = SkipComments(k + 1);
  if (k >= n_) return -1;
  // Either a base list or an enum's underlying type. A ";" reached before any "{" makes it an
  // opaque enum declaration such as "enum E : int;", which counts as forward.
  if (t_[k].Punct(":")) {
    int depth = 0;
    size_t i = k + 1;
    for (; i < n_; ++i) {
      const Token& t = t_[i];
      if (t.kind != Tok::kPunct) continue;
      if (t.text == "(" || t.text == "[") {
        ++depth;
      } else if (t.text == ")" || t.text == "]") {
        --depth;
      } else if (depth == 0 && t.text == ";") {
        return forward(i);
      } else if (depth == 0 && t.text == "{") {
        break;
      }
    }
    if (i >= n_) return -1;
    k = i;
  }
  if (!t_[k].Punct("{")) return -1;
  std::optional<size_t> body = SkipBalanced(t_, k, n_);
  if (!body) return 0;
  size_t after = SkipComments(*body);
  // A type definition needs at least its ";" after the brace; with nothing left the declaration
  // cannot be delimited.
  if (after >= n_) return 0;
  d->key = std::string(kw) + ":" + name;
  d->symbols = {"type:" + name};
  if (t_[after].Punct(";")) {
    *last = after;
    return 1;
  }
  std::optional<size_t> s = StatementEnd(after);
  if (!s) return 0;
  // Declarators after the body become symbols only: "struct S { int v; } a, *b;" has the key
  // "struct:S" and the symbols "type:S", "var:a" and "var:b".
  for (std::string_view v : VarNames(after, *s)) {
    d->symbols.push_back("var:" + std::string(v));
  }
  *last = *s;
  return 1;
}

// Looks for the parenthesis that could open a parameter list, or for a sign that there is none,
// then tries the function reading first and falls back to variables. The fallback starts again
// from e, so a failed function reading must not have written to *d.
bool Parser::FuncOrVar(size_t e, Decl* d, size_t* last) {
  int angle = 0;
  std::optional<size_t> paren;
  std::optional<size_t> semi;
  for (size_t k = e; k < n_; ++k) {
    const Token& t = t_[k];
    if (t.kind != Tok::kPunct) continue;
    std::string_view x = t.text;
    if (x == "<") {
      ++angle;
    } else if (x == ">") {
      if (angle > 0) --angle;
    } else if (x == ">>") {
      angle = std::max(0, angle - 2);
    } else if (x == "[") {
      std::optional<size_t> g = SkipBalanced(t_, k, n_);
      if (!g) return false;
      // The loop's own increment steps past the closing bracket, so k is set on it rather than
      // after it.
      k = *g - 1;
    } else if (angle != 0) {
      // Inside template arguments nothing else decides: in "std::function<void(int)> cb;" the "("
      // is ignored and the declaration becomes "var:cb".
      continue;
    } else if (x == "(") {
      size_t next = SkipComments(k + 1);
      // A "(" followed by "*" opens a pointer declarator. In "int (*p)(int);" the scan goes on to
      // the second "(", FuncName finds ")" before it and gives no name, and VarNames then finds
      // "p".
      bool skip = next < n_ && t_[next].Punct("*");
      if (k > e) {
        const Token& before = t_[k - 1];
        skip = skip || before.Word("decltype") || before.Word("alignas") ||
               before.Word("__attribute__");
      }
      if (!skip) {
        paren = k;
        break;
      }
      std::optional<size_t> g = SkipBalanced(t_, k, n_);
      if (!g) return false;
      k = *g - 1;
    } else if (x == "=") {
      break;
    } else if (x == ";") {
      semi = k;
      break;
    } else if (x == "{") {
      // Brace initialisation, as in "int x{3};": the search starts at the brace so that semicolons
      // inside it do not count.
      semi = StatementEnd(k);
      if (!semi) return false;
      break;
    }
  }
  if (paren && *paren > e) {
    std::optional<std::string> name = FuncName(e, *paren);
    if (name && !name->empty()) {
      std::optional<size_t> close = SkipBalanced(t_, *paren, n_);
      if (!close) return false;
      std::string suffix;
      size_t end = 0;
      bool definition = false;
      // A body or "= default" settles that this is a function. Without one, "int x(5);" looks like
      // a declaration too, and only the literal argument sends it to the variable reading.
      if (FuncSuffix(*close, &suffix, &end, &definition) &&
          (definition || LooksLikeParams(*paren + 1, *close - 1))) {
        // Definitions and mere declarations get different prefixes, so a prototype and its
        // function can stand in one body without a duplicate key. The return type is not part of
        // either key.
        d->key = (definition ? "fn:" : "fn_decl:") + *name + "(" +
                 ParamTypes(*paren + 1, *close - 1) + ")" + suffix;
        *last = end;
        return true;
      }
    }
  }
  if (!semi) semi = StatementEnd(e);
  if (!semi) return false;
  std::vector<std::string_view> names = VarNames(e, *semi);
  if (names.empty()) return false;
  for (std::string_view v : names)
    d->symbols.push_back("var:" + std::string(v));
  if (names.size() == 1) {
    d->key = "var:" + std::string(names[0]);
  } else {
    // Sorting makes the key independent of the order: "int b = 1, a;" and "int a, b = 1;" are both
    // "vars:a,b". The symbols keep the order of the source.
    std::vector<std::string_view> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    d->key = "vars:";
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) d->key += ',';
      d->key.append(sorted[i]);
    }
  }
  *last = *semi;
  return true;
}

// The first token of the qualified name that ends at i ("A<T>::B::" before
// it), never before e.
size_t Parser::QualifiedStart(size_t i, size_t e) const {
  // For "A<T>::B::f" with i on "f", s moves to "B", then over "<T>" to "A". When the token before
  // a "::" is neither a name nor a closed argument list, the walk stops at what it has.
  size_t s = i;
  while (s >= e + 2 && t_[s - 1].Punct("::")) {
    size_t q = s - 2;
    if (t_[q].kind == Tok::kIdent) {
      s = q;
      continue;
    }
    if (!t_[q].Punct(">")) break;
    int depth = 0;
    size_t k = q + 1;
    bool found = false;
    while (k-- > e) {
      if (t_[k].Punct(">")) {
        ++depth;
      } else if (t_[k].Punct(">>")) {
        depth += 2;
      } else if (t_[k].Punct("<")) {
        if (--depth == 0) {
          found = true;
          break;
        }
      }
    }
    // The test on found must come first: when no "<" matches, k has already been decremented below
    // e.
    if (!found || k == e || t_[k - 1].kind != Tok::kIdent) break;
    s = k - 1;
  }
  return s;
}

// The name as it enters the key, with its qualification and any template arguments: "A::~A",
// "f<int>". nullopt means that what stands before the parenthesis is no function name.
std::optional<std::string> Parser::FuncName(size_t e, size_t paren) const {
  size_t i = paren;
  do {
    if (i == e) return std::nullopt;
    --i;
  } while (t_[i].Comment());
  // Operators are looked for first, because the token before the parenthesis may be punctuation or
  // a type: for "A::operator bool(" the name runs from "A" through "bool".
  for (size_t k = i + 1; k-- > e;) {
    const Token& t = t_[k];
    if (t.Punct(";") || t.Punct("{")) break;
    if (t.Word("operator")) return Normalize(t_, QualifiedStart(k, e), i + 1);
  }
  size_t n = i;
  // An explicit specialisation: n goes back to the word before "<", while the returned text still
  // ends at i and so includes the arguments.
  if (t_[i].Punct(">")) {
    int depth = 0;
    size_t k = i + 1;
    bool found = false;
    while (k-- > e) {
      if (t_[k].Punct(">")) {
        ++depth;
      } else if (t_[k].Punct(">>")) {
        depth += 2;
      } else if (t_[k].Punct("<")) {
        if (--depth <= 0) {
          found = true;
          break;
        }
      }
    }
    if (!found || k == e) return std::nullopt;
    n = k - 1;
  }
  if (t_[n].kind != Tok::kIdent) return std::nullopt;
  size_t s = n;
  if (s > e && t_[s - 1].Punct("~")) --s;
  return Normalize(t_, QualifiedStart(s, e), i + 1);
}

// k is the token after the parameter list. Reads on to the body, the ";" or a "= default", "=
// delete" or "= 0", and collects the qualifiers that tell member overloads apart: "() const
// noexcept;" gives " const". The outputs are set only when it returns true.
bool Parser::FuncSuffix(size_t k, std::string* suffix, size_t* last,
                        bool* definition) const {
  int depth = 0;
  std::vector<std::string_view> quals;
  for (; k < n_; ++k) {
    const Token& t = t_[k];
    if (t.Comment()) continue;
    // Parenthesised or bracketed parts, such as a noexcept condition or a constructor's "x(1)",
    // are skipped whole, so that a "const" or "=" inside them has no effect.
    if (depth > 0) {
      if (Opener(t)) ++depth;
      if (Closer(t)) --depth;
      continue;
    }
    if (t.Word("const") || t.Word("volatile") || t.Punct("&") ||
        t.Punct("&&")) {
      quals.push_back(t.text);
    } else if (t.Punct("(") || t.Punct("[")) {
      depth = 1;
    } else if (t.Punct("{")) {
      std::optional<size_t> g = SkipBalanced(t_, k, n_);
      if (!g) return false;
      *last = *g - 1;
      *definition = true;
      break;
    } else if (t.Punct(";")) {
      *last = k;
      *definition = false;
      break;
    } else if (t.Punct("=")) {
      size_t v = SkipComments(k + 1);
      if (v >= n_ || v + 1 >= n_) return false;
      const Token& w = t_[v];
      bool ok = w.Word("default") || w.Word("delete") ||
                (w.kind == Tok::kNumber && w.text == "0");
      if (!ok || !t_[v + 1].Punct(";")) return false;
      *last = v + 1;
      *definition = true;
      break;
    }
  }
  if (k >= n_) return false;
  suffix->clear();
  for (std::string_view q : quals) {
    suffix->push_back(' ');
    suffix->append(q);
  }
  return true;
}

// Only the first token of each piece is examined, since a parameter cannot begin with a literal.
// An empty list passes, which matches C++ reading "T x();" as a function.
bool Parser::LooksLikeParams(size_t from, size_t to) const {
  for (const Piece& p : SplitTopLevelComma(t_, from, to)) {
    size_t k = p.first;
    while (k < p.second && t_[k].Comment()) ++k;
    if (k >= p.second) continue;
    Tok kind = t_[k].kind;
    if (kind == Tok::kString || kind == Tok::kChar || kind == Tok::kNumber) {
      return false;
    }
  }
  return true;
}

// The parameter types without names, default values, array bounds and comments: "int a, const Foo&
// b = Foo(), char* argv[]" becomes "int,const Foo&,char*[]". Renaming a parameter of these forms
// therefore leaves the key as it was.
std::string Parser::ParamTypes(size_t from, size_t to) const {
  Tokens run;
  // Comments go first so that the checks on neighbouring tokens below see real neighbours. From
  // here on the indices are into run, not t_.
  for (size_t k = from; k < to; ++k) {
    if (!t_[k].Comment()) run.push_back(t_[k]);
  }
  // "f(void)" and "f()" get the same key.
  if (run.empty() || (run.size() == 1 && run[0].Word("void"))) return "";
  std::string out;
  bool first = true;
  for (const Piece& p : SplitTopLevelComma(run, 0, run.size())) {
    size_t b = p.first;
    size_t e = p.second;
    int depth = 0;
    for (size_t k = b; k < e; ++k) {
      if (Opener(run[k])) ++depth;
      if (Closer(run[k])) --depth;
      if (depth == 0 && run[k].Punct("=")) {
        e = k;
        break;
      }
    }
    if (e <= b) continue;
    std::string text;
    if (e - b == 1 && run[b].Punct("...")) {
      text = "...";
    } else {
      std::string arrays;
      // Each trailing group adds one "[]" whatever its bound, so "int m[2][3]" becomes "int[][]".
      // This must precede the name check, which expects the name to be the last token.
      while (e > b && run[e - 1].Punct("]")) {
        std::optional<size_t> open = BackOverBrackets(run, e - 1, b);
        if (!open) break;
        e = *open;
        arrays += "[]";
      }
      // A lone word is the type of an unnamed parameter. Of several, the last is taken as the name
      // unless the word before shows it to be the type: "std::string" keeps "string", while
      // "std::string s" loses "s".
      if (e - b >= 2 && run[e - 1].kind == Tok::kIdent &&
          !IsTypeWord(run[e - 1].text)) {
        const Token& before = run[e - 2];
        bool keep = before.Punct("::") ||
                    (before.kind == Tok::kIdent && IsPrefixWord(before.text));
        if (!keep) --e;
      }
      text = Normalize(run, b, e) + arrays;
    }
    if (!first) out.push_back(',');
    first = false;
    out += text;
  }
  return out;
}

// One name for each piece that declares one: the word before the initializer, bounds or "(", or
// the word inside "(*...)". A piece without a recognisable name is left out, and FuncOrVar fails
// when none remains.
std::vector<std::string_view> Parser::VarNames(size_t from, size_t to) const {
  std::vector<std::string_view> out;
  for (const Piece& p : SplitTopLevelComma(t_, from, to)) {
    size_t end = p.second;
    int square = 0;
    bool done = false;
    for (size_t k = p.first; k < p.second && !done; ++k) {
      const Token& t = t_[k];
      if (t.Punct("[")) {
        ++square;
      } else if (t.Punct("]")) {
        // While square is not zero the tokens are bounds, whose brackets and operators must not be
        // taken for the start of an initializer.
        --square;
      } else if (square != 0) {
        continue;
      } else if (t.Punct("{") || t.Punct("=")) {
        end = k;
        break;
      } else if (t.Punct("(")) {
        if (k + 1 < p.second && t_[k + 1].Punct("*")) {
          std::optional<size_t> g = SkipBalanced(t_, k, p.second);
          if (!g) {
            end = k;
            break;
          }
          // The identifier nearest the closing parenthesis is the name, "p" in "(*const p)"; the
          // star at k + 1 is excluded.
          for (size_t i = *g - 1; i-- > k + 2;) {
            if (t_[i].kind == Tok::kIdent) {
              out.push_back(t_[i].text);
              done = true;
              break;
            }
          }
          k = *g - 1;
        } else {
          end = k;
          break;
        }
      }
    }
    // An empty range would make end - 1 point before the piece.
    if (done || end <= p.first) continue;
    std::optional<size_t> i = BackToName(t_, end - 1, p.first);
    if (i && t_[*i].kind == Tok::kIdent && !IsTypeWord(t_[*i].text)) {
      out.push_back(t_[*i].text);
    }
  }
  return out;
}

}  // namespace

// The result's leading text is a view into r.text and the container token indices refer to toks,
// so both must be kept as long as the list is used; keys and symbols are strings of their own.
std::optional<DeclList> ParseDecls(const Region& r, const Tokens& toks,
                                   size_t first, size_t last) {
  return Parser(r, toks, last).Run(first);
}

}  // namespace vn::merge::cpp
