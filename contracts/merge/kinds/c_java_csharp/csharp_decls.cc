// C# declarations and members with their keys: namespaces, types and
// delegates of a file or namespace body, and the constructors, methods,
// operators, properties, indexers, events, fields and nested types of a
// type body.
#include <algorithm>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/c_java_csharp/c_family.h"
#include "contracts/merge/kinds/c_java_csharp/csharp.h"

namespace vn::merge::csharp {
namespace {

using jc::Region;
using jc::Tok;
using jc::Token;
using jc::Tokens;

// A name written "@Foo" and one written "Foo" are the same identifier in C#, so both must give the
// same key. The result is a view into the argument and lives no longer than that text.
std::string_view NoAt(std::string_view s) {
  if (s.starts_with("@")) s.remove_prefix(1);
  return s;
}

// The type keywords (class, struct, record and so on) are left out on purpose, since the skip over
// modifiers has to stop at them. "ref" is in, so that "ref struct S" and "ref int F()" are read
// from the word after it.
bool IsModifier(std::string_view w) {
  static const std::unordered_set<std::string_view> kWords = {
      "abstract",  "async",  "const",    "extern",  "file",
      "internal",  "new",    "override", "partial", "private",
      "protected", "public", "readonly", "ref",     "required",
      "sealed",    "static", "unsafe",   "virtual", "volatile"};
  return kWords.contains(w);
}

// The index of the first token that is neither a comment, an attribute list nor a modifier: for
// "[Obsolete] public static int F()" that of "int". It returns n when nothing else stands in the
// range, so callers must test for that before they read the token; nullopt means that an
// attribute's bracket does not close.
std::optional<size_t> SkipAttributesAndModifiers(const Tokens& t, size_t i,
                                                 size_t n) {
  for (;;) {
    i = jc::SkipComments(t, i, n);
    if (i >= n) return i;
    if (t[i].Punct("[")) {
      std::optional<size_t> e = jc::SkipBalanced(t, i, n);
      if (!e) return std::nullopt;
      i = *e;
      continue;
    }
    if (t[i].Ident() && IsModifier(t[i].text)) {
      ++i;
      continue;
    }
    return i;
  }
}

// "<n>" for the type parameter list at i, and the index after it.
std::string Arity(const Tokens& t, size_t i, size_t n, size_t* next) {
  *next = i;
  // Without a readable list the result is empty and *next stays at i, so a caller can scan on from
  // there in either case.
  if (i >= n || !t[i].Punct("<")) return "";
  std::optional<size_t> e = jc::SkipAngles(t, i, n);
  if (!e) return "";
  *next = *e;
  // *e is past the closing bracket, so the split runs over what lies between: "<TKey, TValue>"
  // gives "<2>". The parameter names stay out of the key, and renaming one does not turn the
  // declaration into another.
  return "<" + std::to_string(jc::SplitTopLevelComma(t, i + 1, *e - 1).size()) +
         ">";
}

// The first ";" at depth 0 from i, all three bracket kinds counted.
std::optional<size_t> SemicolonAt0(const Tokens& t, size_t i, size_t n) {
  // Counting braces as well lets an initializer such as "= () => { a(); b(); };" run to its last
  // semicolon, not to the one after a().
  int depth = 0;
  for (size_t k = i; k < n; ++k) {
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

// The dotted name that ends at index e (inclusive), from the identifier
// there back over "." and identifier pairs not before lo.
std::string DottedName(const Tokens& t, size_t e, size_t lo) {
  std::string name(NoAt(t[e].text));
  size_t i = e;
  // The bound on lo keeps both look-back indices inside the member. In "int IShape.Area" the walk
  // takes "IShape" over the dot and stops at "int", as no dot stands between those two.
  while (i >= lo + 2 && t[i - 1].Punct(".") && t[i - 2].Ident()) {
    name = std::string(NoAt(t[i - 2].text)) + "." + name;
    i -= 2;
  }
  return name;
}

// An empty result means that no identifier ends the range, and callers treat it as a failed read.
// Comments between the name and what follows it are stepped over first.
std::string LastMemberName(const Tokens& t, size_t from, size_t to) {
  size_t e = to;
  while (e > from && t[e - 1].Comment()) --e;
  if (e <= from || !t[e - 1].Ident()) return "";
  return DottedName(t, e - 1, from);
}

// The part of a key that tells overloads apart. Attributes, parameter names, default values and
// comments are dropped, so a change to one of them leaves the method under the same key: "(int a,
// string b = null)" comes down to the two types int and string.
std::string ParamTypes(const Tokens& t, size_t from, size_t to) {
  std::string out;
  bool first = true;
  for (const jc::Range& part : jc::SplitTopLevelComma(t, from, to)) {
    size_t k = part.first;
    size_t e = part.second;
    std::string prefix;
    for (;;) {
      k = jc::SkipComments(t, k, e);
      if (k >= e) break;
      if (t[k].Punct("[")) {
        std::optional<size_t> g = jc::SkipBalanced(t, k, e);
        if (!g) break;
        k = *g;
        continue;
      }
      // C# does not allow overloads that differ in nothing but in, out or ref, so the three share
      // one spelling; a parameter with one of them still differs from a plain one.
      if (t[k].Word("in") || t[k].Word("out") || t[k].Word("ref")) {
        prefix = "ref ";
        ++k;
        continue;
      }
      // These words do not make a different overload, so they are left out of the key.
      if (t[k].Word("this") || t[k].Word("params") || t[k].Word("scoped")) {
        ++k;
        continue;
      }
      break;
    }
    int depth = 0;
    Tokens kept;
    for (size_t i = k; i < e; ++i) {
      const Token& x = t[i];
      if (x.Punct("(") || x.Punct("[") || x.Punct("{")) ++depth;
      if (x.Punct(")") || x.Punct("]") || x.Punct("}")) --depth;
      // The default value starts at an "=" outside brackets; all that follows it is left out.
      if (depth == 0 && x.Punct("=")) break;
      if (!x.Comment()) kept.push_back(x);
    }
    // After the cut the last identifier is the parameter's name: "int a" becomes "int". A lone
    // token is kept, since it is all there is of the type.
    if (kept.size() > 1 && kept.back().Ident()) kept.pop_back();
    if (kept.empty()) continue;
    if (!first) out += ',';
    first = false;
    out += prefix + jc::Normalize(kept, 0, kept.size(), true);
  }
  return out;
}

// The member's last token after its parameter list (from i): a body, an
// expression body or a ";".
std::optional<size_t> BodyEnd(const Tokens& t, size_t i, size_t n,
                              bool allow_init) {
  // The index returned is that of the last token itself, not the one after it. What stands before
  // the body is passed over: in "C(int x) : base(x) { }" the parentheses of base return the depth
  // to 0 and the "{" after them opens the body.
  int depth = 0;
  for (size_t k = i; k < n; ++k) {
    const Token& x = t[k];
    if (x.kind != Tok::kPunct) continue;
    if (x.text == "(" || x.text == "[") {
      ++depth;
    } else if (x.text == ")" || x.text == "]") {
      --depth;
    } else if (depth != 0) {
      continue;
    } else if (x.text == "=>") {
      return SemicolonAt0(t, k + 1, n);
    } else if (x.text == ";") {
      return k;
    } else if (x.text == "{") {
      std::optional<size_t> g = jc::SkipBalanced(t, k, n);
      if (!g) return std::nullopt;
      size_t after = jc::SkipComments(t, *g, n);
      // With allow_init, "{ get; } = x;" runs on to the semicolon, so the initializer stays within
      // the member.
      if (allow_init && after < n && t[after].Punct("=")) {
        return SemicolonAt0(t, after, n);
      }
      return *g - 1;
    }
  }
  return std::nullopt;
}

// Fills in the key and the symbols of a member that may declare several names. Each name also
// becomes a symbol of its own, since keys alone hide a clash: "int a, b;" and "int a;" have the
// keys "fields:a,b" and "field:a", yet both carry "member:a", which CountDecls counts twice.
void SetNames(Decl* d, std::string_view one, std::string_view many,
              std::vector<std::string_view> names) {
  for (std::string_view v : names)
    d->symbols.push_back("member:" + std::string(v));
  if (names.size() == 1) {
    d->key = std::string(one) + std::string(names[0]);
    return;
  }
  // Sorting makes the key independent of the written order: "int b, a;" and "int a, b;" both give
  // "fields:a,b".
  std::sort(names.begin(), names.end());
  d->key = std::string(many);
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) d->key += ',';
    d->key.append(names[k]);
  }
}

std::optional<size_t> Member(const Region& r, const Tokens& t, size_t i,
                             size_t n, int start, std::string_view owner,
                             Decl* d);
std::optional<size_t> TypeDecl(const Region& r, const Tokens& t, size_t k,
                               size_t n, int start, Decl* d);

}  // namespace

bool IsStructural(const Token& t) {
  if (t.kind != Tok::kDirective) return false;
  static constexpr std::string_view kNames[] = {
      "if", "elif", "else", "endif", "define", "undef", "region", "endregion"};
  for (std::string_view n : kNames) {
    if (t.Dir(n)) return true;
  }
  return false;
}

// Reads on from the "namespace" token at i. Token texts are joined without spaces or comments, so
// "A . B" and "A.B" give the same name; nullopt when no name stands before the ";" or "{", or when
// neither follows.
std::optional<NamespaceHeader> ProbeNamespaceHeader(const Tokens& t, size_t i,
                                                    size_t n) {
  NamespaceHeader h;
  for (size_t k = i + 1; k < n; ++k) {
    if (t[k].Comment()) continue;
    if (t[k].Punct(";") || t[k].Punct("{")) {
      if (h.name.empty()) return std::nullopt;
      h.end = k;
      h.semicolon = t[k].Punct(";");
      return h;
    }
    h.name.append(t[k].text);
  }
  return std::nullopt;
}

namespace {

// A type or delegate from its first token k; the index of its last token.
std::optional<size_t> TypeDecl(const Region& r, const Tokens& t, size_t k,
                               size_t n, int start, Decl* d) {
  std::optional<size_t> i = SkipAttributesAndModifiers(t, k, n);
  if (!i || *i >= n || !t[*i].Ident()) return std::nullopt;
  Container c;
  size_t p = *i + 1;
  std::string_view w = t[*i].text;
  if (w == "delegate") {
    // A delegate has no body to merge, so it gets a key but no container. Its parameter types stay
    // out of the key, as C# tells types apart by name and number of type parameters.
    std::optional<size_t> semi = SemicolonAt0(t, *i + 1, n);
    if (!semi) return std::nullopt;
    size_t paren = *i + 1;
    while (paren < *semi && !t[paren].Punct("(")) ++paren;
    if (paren >= *semi || paren == *i + 1) return std::nullopt;
    size_t name = paren - 1;
    std::string arity;
    // The type parameter list is walked backwards to its "<", where a ">>" token closes two lists
    // at once. For "delegate void Conv<A, B>(A x);" the walk starts at ">", ends at "<" and leaves
    // name at "Conv", which gives "type:Conv<2>".
    if (t[name].Punct(">")) {
      int depth = 0;
      size_t lt = name + 1;
      bool found = false;
      while (lt-- > *i + 1) {
        if (t[lt].Punct(">")) ++depth;
        if (t[lt].Punct(">>")) depth += 2;
        if (t[lt].Punct("<") && --depth == 0) {
          found = true;
          break;
        }
      }
      if (!found) return std::nullopt;
      size_t next = 0;
      arity = Arity(t, lt, n, &next);
      name = lt - 1;
    }
    if (name <= *i || !t[name].Ident()) return std::nullopt;
    d->key = "type:" + std::string(NoAt(t[name].text)) + arity;
    return *semi;
  }
  if (w == "class" || w == "struct" || w == "interface" || w == "enum") {
    c.kind = std::string(w);
  } else if (w == "record") {
    c.kind = "record";
    // The second word goes into the kind, so "record" and "record struct" differ there and
    // MergeContainer does not merge their members with each other.
    size_t q = jc::SkipComments(t, p, n);
    if (q < n && (t[q].Word("class") || t[q].Word("struct"))) {
      c.kind += " " + std::string(t[q].text);
      p = q + 1;
    }
  } else {
    return std::nullopt;
  }
  size_t name = jc::SkipComments(t, p, n);
  if (name >= n || !t[name].Ident()) return std::nullopt;
  c.name = std::string(NoAt(t[name].text));
  size_t after = 0;
  std::string arity = Arity(t, name + 1, n, &after);
  d->key = "type:" + c.name + arity;
  // Finds where the header ends. Parentheses and square brackets are skipped, so the primary
  // constructor and base arguments in "class P(int x) : Base(x) {" do not end it early.
  int depth = 0;
  size_t k2 = after;
  for (; k2 < n; ++k2) {
    const Token& x = t[k2];
    if (x.kind != Tok::kPunct) continue;
    if (x.text == "(" || x.text == "[") {
      ++depth;
    } else if (x.text == ")" || x.text == "]") {
      --depth;
    } else if (depth == 0 && (x.text == "{" || x.text == ";")) {
      break;
    }
  }
  if (k2 >= n) return std::nullopt;
  // A type without a body, such as "record P(int X);", has no container: it is merged whole, not
  // member by member.
  if (t[k2].Punct(";")) return k2;
  std::optional<size_t> close = jc::SkipBalanced(t, k2, n);
  if (!close) return std::nullopt;
  // The raw header runs from start, so it includes attached comments, attributes and modifiers.
  // The brace fields below are offsets into the source, while open_tok and close_tok are token
  // indices; the two must not be mixed.
  c.header_raw = TrimTrailingLineSpace(
      r.text.substr(start, static_cast<size_t>(t[k2].start - start)));
  c.open_brace = t[k2].start;
  c.close_brace = t[*close - 1].start;
  c.open_tok = k2;
  c.close_tok = *close - 1;
  d->container = std::move(c);
  return *close - 1;
}

// The end of a member whose parameter list opens at paren.
std::optional<size_t> ParamsThenEnd(const Tokens& t, size_t paren, size_t n,
                                    bool init) {
  std::optional<size_t> close = jc::SkipBalanced(t, paren, n);
  if (!close) return std::nullopt;
  return BodyEnd(t, *close, n, init);
}

// The erased parameter types of the list that opens at paren.
std::string ParamsOf(const Tokens& t, size_t paren, size_t n) {
  std::optional<size_t> close = jc::SkipBalanced(t, paren, n);
  return close ? ParamTypes(t, paren + 1, *close - 1) : std::string();
}

// "event Handler A, B;" (every name is declared) or an event with
// add/remove accessors.
std::optional<size_t> EventMember(const Tokens& t, size_t head, size_t n,
                                  Decl* d) {
  int depth = 0;
  size_t k = head + 1;
  for (; k < n; ++k) {
    const Token& x = t[k];
    if (x.Punct("(") || x.Punct("[")) ++depth;
    if (x.Punct(")") || x.Punct("]")) --depth;
    if (depth == 0 && (x.Punct("{") || x.Punct(";"))) break;
  }
  if (k >= n) return std::nullopt;
  size_t last = k;
  if (t[k].Punct("{")) {
    std::optional<size_t> g = jc::SkipBalanced(t, k, n);
    if (!g) return std::nullopt;
    last = *g - 1;
  }
  std::vector<std::string> names;
  // The range starts after "event", so the first part still holds the type: "Handler A, B" splits
  // into "Handler A" and "B", and the last name of each part is taken, before any initializer.
  for (const jc::Range& part : jc::SplitTopLevelComma(t, head + 1, k)) {
    size_t e = part.second;
    int dd = 0;
    for (size_t q = part.first; q < part.second; ++q) {
      if (t[q].Punct("(") || t[q].Punct("[") || t[q].Punct("{")) ++dd;
      if (t[q].Punct(")") || t[q].Punct("]") || t[q].Punct("}")) --dd;
      if (dd == 0 && t[q].Punct("=")) {
        e = q;
        break;
      }
    }
    std::string name = LastMemberName(t, part.first, e);
    if (name.empty()) return std::nullopt;
    names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;
  // The views point into the strings of names, so they are made once the list is complete; adding
  // a name later could move the strings and leave them dangling.
  std::vector<std::string_view> views(names.begin(), names.end());
  SetNames(d, "event:", "events:", views);
  return last;
}

// A method whose parameter list opens at k: keyed by its (dotted) name, its
// generic arity and its parameter types.
std::optional<size_t> MethodMember(const Tokens& t, size_t i, size_t head,
                                   size_t k, size_t n, Decl* d) {
  size_t e = k;
  while (e > head && t[e - 1].Comment()) --e;
  if (e <= head) return std::nullopt;
  std::string arity;
  size_t nm = e - 1;
  // A generic method has its type parameter list between the name and the "(", so the name is
  // looked for before the matching "<". "void Map<K, V>(int n)" gets the key "method:Map<2>(int)".
  if (t[nm].Punct(">")) {
    int depth = 0;
    size_t lt = nm + 1;
    bool found = false;
    while (lt-- > i) {
      if (t[lt].Punct(">")) ++depth;
      if (t[lt].Punct(">>")) depth += 2;
      if (t[lt].Punct("<") && --depth == 0) {
        found = true;
        break;
      }
    }
    if (!found || lt == 0) return std::nullopt;
    size_t next = 0;
    arity = Arity(t, lt, n, &next);
    nm = lt - 1;
    while (nm > i && t[nm].Comment()) --nm;
  }
  if (!t[nm].Ident()) return std::nullopt;
  d->key =
      "method:" + DottedName(t, nm, i) + arity + "(" + ParamsOf(t, k, n) + ")";
  return ParamsThenEnd(t, k, n, false);
}

// A property with accessors ("{ get; set; }", maybe "= init;") or an
// expression body ("=> ...;"), k at the "{" or "=>".
std::optional<size_t> PropertyMember(const Tokens& t, size_t head, size_t k,
                                     size_t n, Decl* d) {
  std::string name = LastMemberName(t, head, k);
  if (name.empty()) return std::nullopt;
  if (t[k].Punct("=>")) {
    SetNames(d, "prop:", "prop:", {name});
    return SemicolonAt0(t, k + 1, n);
  }
  std::optional<size_t> g = jc::SkipBalanced(t, k, n);
  if (!g) return std::nullopt;
  SetNames(d, "prop:", "prop:", {name});
  size_t after = jc::SkipComments(t, *g, n);
  // An initializer after the accessors, as in "int P { get; } = 5;", belongs to the property,
  // which then ends at the semicolon and not at the brace.
  if (after < n && t[after].Punct("=")) return SemicolonAt0(t, after, n);
  return *g - 1;
}

// Fields, "int a, b = 1;", k at the first ";" or "=".
std::optional<size_t> FieldMember(const Tokens& t, size_t head, size_t k,
                                  size_t n, Decl* d) {
  // An "=" settles that this is a field, but more names may follow it, as in "int a = 1, b = 2;".
  // The names are therefore read from the whole range up to the final semicolon.
  std::optional<size_t> last =
      t[k].Punct(";") ? std::optional<size_t>(k) : SemicolonAt0(t, k + 1, n);
  if (!last) return std::nullopt;
  std::vector<std::string_view> names =
      jc::ExtractFieldNames(t, head, *last, true);
  if (names.empty()) return std::nullopt;
  SetNames(d, "field:", "fields:", names);
  return last;
}

// A member told by the first token that decides its shape, read from its
// head on past the type: an operator, an indexer, a method, a property or
// fields.
std::optional<size_t> MemberByShape(const Tokens& t, size_t i, size_t head,
                                    size_t n, Decl* d) {
  // Depth within type argument lists. While it is above 0, a parenthesis or other deciding token
  // is part of the type, as in "Dictionary<(int, int), string> d;", and must not settle the shape.
  int angle = 0;
  for (size_t k = head; k < n; ++k) {
    const Token& x = t[k];
    if (x.Comment()) continue;
    // This has to come before the punctuation is looked at: in "operator <(" the "<" is the
    // operator's own symbol and would otherwise open a type argument list.
    if (angle == 0 && x.Word("operator")) {
      size_t paren = k + 1;
      while (paren < n && !t[paren].Punct("(")) ++paren;
      if (paren >= n) return std::nullopt;
      d->key = "op:" + jc::Normalize(t, k + 1, paren, true) + "(" +
               ParamsOf(t, paren, n) + ")";
      return ParamsThenEnd(t, paren, n, false);
    }
    if (angle == 0 && x.Word("this") && k + 1 < n && t[k + 1].Punct("[")) {
      std::optional<size_t> close = jc::SkipBalanced(t, k + 1, n);
      if (!close) return std::nullopt;
      d->key = "indexer:" + ParamTypes(t, k + 2, *close - 1);
      return BodyEnd(t, *close, n, true);
    }
    if (x.kind != Tok::kPunct) continue;
    std::string_view p = x.text;
    if (p == "<") {
      ++angle;
    } else if (p == ">") {
      angle = std::max(0, angle - 1);
    } else if (p == ">>") {
      // The lexer may hand over ">>" as one token, as at the end of "Dictionary<string, List<int>>
      // m", where it brings the depth from 2 to 0.
      angle = std::max(0, angle - 2);
    } else if (p == "[" || (angle == 0 && p == "(" && k == head)) {
      // Skips array brackets, and a "(" that opens the member, which is a tuple return type as in
      // "(int, int) F()". The index is left on the closing bracket because the loop then steps
      // past it.
      std::optional<size_t> g = jc::SkipBalanced(t, k, n);
      if (!g) return std::nullopt;
      k = *g - 1;
    } else if (angle != 0) {
      continue;
    } else if (p == "(") {
      return MethodMember(t, i, head, k, n, d);
    } else if (p == "{" || p == "=>") {
      return PropertyMember(t, head, k, n, d);
    } else if (p == ";" || p == "=") {
      return FieldMember(t, head, k, n, d);
    }
  }
  return std::nullopt;
}

// Reads one member from token i, sets its key and returns the index of its last token. The owner's
// name is needed to tell a constructor from a method. The forms with a leading word or sign of
// their own are tested first; what remains is left to MemberByShape.
std::optional<size_t> Member(const Region& r, const Tokens& t, size_t i,
                             size_t n, int start, std::string_view owner,
                             Decl* d) {
  std::optional<size_t> h = SkipAttributesAndModifiers(t, i, n);
  if (!h || *h >= n) return std::nullopt;
  size_t head = *h;
  const Token& ht = t[head];
  if (ht.Word("class") || ht.Word("struct") || ht.Word("interface") ||
      ht.Word("enum") || ht.Word("record") || ht.Word("delegate")) {
    return TypeDecl(r, t, i, n, start, d);
  }
  if (ht.Punct("~") && head + 2 < n && t[head + 1].Ident() &&
      t[head + 2].Punct("(")) {
    d->key = "dtor:" + std::string(NoAt(t[head + 1].text));
    return ParamsThenEnd(t, head + 2, n, false);
  }
  if (ht.Word("event")) return EventMember(t, head, n, d);
  if ((ht.Word("implicit") || ht.Word("explicit")) && head + 1 < n &&
      t[head + 1].Word("operator")) {
    size_t paren = head + 2;
    while (paren < n && !t[paren].Punct("(")) ++paren;
    if (paren >= n) return std::nullopt;
    // Conversions can differ in nothing but their target type, so that type is part of the key:
    // "implicit operator int(V v)" gives "op:implicit:int(V)".
    d->key = "op:" + std::string(ht.text) + ":" +
             jc::Normalize(t, head + 2, paren, true) + "(" +
             ParamsOf(t, paren, n) + ")";
    return ParamsThenEnd(t, paren, n, false);
  }
  // A constructor has no return type, so the type's name is followed directly by "(". Left to
  // MemberByShape, it would be keyed as a method.
  if (ht.Ident() && NoAt(ht.text) == NoAt(owner) && head + 1 < n &&
      t[head + 1].Punct("(")) {
    bool is_static = false;
    for (size_t k = i; k < head; ++k) {
      is_static = is_static || t[k].Word("static");
    }
    // A type has at most one static constructor, and it takes no parameters, so the owner's name
    // is enough. Instance constructors are told apart by their parameter types.
    d->key = is_static ? "cctor:" + std::string(NoAt(owner))
                       : "ctor:" + ParamsOf(t, head + 1, n);
    return ParamsThenEnd(t, head + 1, n, false);
  }
  return MemberByShape(t, i, head, n, d);
}

}  // namespace

std::optional<DeclList> ParseDecls(const Region& r, const Tokens& t,
                                   size_t first, size_t last,
                                   bool suppress_leading) {
  DeclList out;
  size_t p = first;
  const size_t n = last;
  bool passed_over = false;  // unattached comments or directive lines
  std::optional<int> leading_end;
  while (p < n) {
    size_t k = jc::SkipComments(t, p, n);
    if (k >= n) {
      // Comments after the last declaration belong to none. With no declaration at all they count
      // as leading text, unless the caller has suppressed that.
      if (!out.decls.empty() || (suppress_leading && k > p)) {
        out.unattached = true;
      }
      break;
    }
    if (t[k].kind == Tok::kDirective) {
      if (IsStructural(t[k])) return std::nullopt;
      // A directive line belongs to no declaration: once one was read,
      // rebuilding the body from them would drop it.
      if (!out.decls.empty() || suppress_leading) out.unattached = true;
      p = k + 1;
      continue;
    }
    // Comments from a onwards belong to the declaration and move with it. Those between p and a do
    // not, so beyond the leading text they mark the list as unattached.
    size_t a = jc::AttachedStart(r, t, k, p);
    passed_over = a > p;
    if (passed_over && (!out.decls.empty() || suppress_leading)) {
      out.unattached = true;
    }
    int start = t[a].start;
    if (!leading_end) leading_end = start;
    Decl d;
    std::optional<size_t> end_tok;
    if (t[k].Word("namespace")) {
      std::optional<NamespaceHeader> h = ProbeNamespaceHeader(t, k, n);
      // A namespace that ends in ";" has no brace body to make a container from, so the read fails
      // here.
      if (!h || h->semicolon) return std::nullopt;
      std::optional<size_t> close = jc::SkipBalanced(t, h->end, n);
      if (!close) return std::nullopt;
      Container c;
      c.is_namespace = true;
      c.kind = "namespace";
      c.name = h->name;
      c.header_raw = TrimTrailingLineSpace(
          r.text.substr(start, static_cast<size_t>(t[h->end].start - start)));
      c.open_brace = t[h->end].start;
      c.close_brace = t[*close - 1].start;
      c.open_tok = h->end;
      c.close_tok = *close - 1;
      d.key = "namespace:" + h->name;
      d.container = std::move(c);
      end_tok = *close - 1;
    } else {
      end_tok = TypeDecl(r, t, k, n, start, &d);
      if (!end_tok) return std::nullopt;
    }
    d.start = start;
    // The call also moves p to the token after the record, which is what carries the loop forward.
    d.end = jc::RecordEnd(r, t, *end_tok, n, &p);
    out.decls.push_back(std::move(d));
  }
  // The set holds views of the keys, so it is filled after the list has stopped growing. A
  // repeated key, such as two blocks of one namespace, is reported and not refused:
  // ReadNamespaceBody turns it down, while CountDecls carries on.
  std::unordered_set<std::string_view> seen;
  for (const Decl& d : out.decls) {
    if (!seen.insert(d.key).second) out.dup_keys = true;
  }
  if (!suppress_leading) {
    int to = out.decls.empty() ? r.hi : *leading_end;
    if (r.lo < to) out.leading = r.text.substr(r.lo, to - r.lo);
  }
  return out;
}

std::optional<Members> ParseMembers(std::string_view src, const Tokens& t,
                                    const Container& c, bool lenient) {
  Region r{src, c.open_brace + 1, c.close_brace};
  const size_t n = c.close_tok;
  // This holds for the lenient reading too. Since the scan covers all tokens of the body, a
  // directive deep inside a method also makes the read fail.
  for (size_t k = c.open_tok + 1; k < n; ++k) {
    if (IsStructural(t[k])) return std::nullopt;
  }
  Members out;
  // Holds copies of the keys, as each member is moved into the list, which is still growing, right
  // after its key has been checked.
  std::unordered_set<std::string> seen;
  size_t p = c.open_tok + 1;
  while (p < n) {
    size_t k = jc::SkipComments(t, p, n);
    if (k >= n) {
      if (!lenient) return std::nullopt;
      break;
    }
    if (t[k].kind == Tok::kDirective || t[k].Punct(";")) {
      // A stray semicolon stays with the member before it; a directive line
      // or comments before either would belong to no member.
      if (!lenient && (k > p || t[k].kind == Tok::kDirective)) {
        return std::nullopt;
      }
      if (t[k].Punct(";") && !out.members.empty()) {
        Decl& prev = out.members.back();
        size_t next = 0;
        // The member's text is extended over the semicolon, and the maximum keeps it from
        // shrinking if its record already reached further.
        prev.end = std::max(prev.end, jc::RecordEnd(r, t, k, n, &next));
        p = next;
      } else {
        p = k + 1;
      }
      continue;
    }
    size_t a = jc::AttachedStart(r, t, k, p);
    // Members are written back from their own text, so a comment that belongs to none would be
    // lost; the strict reading gives up instead.
    if (a > p && !lenient) return std::nullopt;
    int start = t[a].start;
    Decl d;
    std::optional<size_t> last = Member(r, t, k, n, start, c.name, &d);
    if (!last) return std::nullopt;
    d.start = start;
    d.end = jc::RecordEnd(r, t, *last, n, &p);
    if (!seen.insert(d.key).second && !lenient) return std::nullopt;
    out.members.push_back(std::move(d));
  }
  return out;
}

// The record's meta points at toks and at the container inside d, and its src is a view, so all
// three must outlive the record. This is why Body keeps parsed beside decls: moving that vector
// leaves its elements where they are, while adding to it might not. Without a container meta stays
// empty, and MergeContainer then returns nullopt.
systemsDecl ToSystemsDecl(std::string_view src, const Tokens& toks,
                          const Decl& d) {
  systemsDecl s = cfamily::KeyedDecl(src, d.key, d.symbols, d.start, d.end);
  if (d.container) s.meta = ContainerRef{src, &toks, &*d.container};
  return s;
}

}  // namespace vn::merge::csharp
