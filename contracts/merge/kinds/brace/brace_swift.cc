// Swift declarations: properties, functions, initialisers and subscripts
// keyed with their argument labels and parameter types (static and class
// members apart), types and extensions (containers), type aliases and
// associated types, and inside a body deinit and enum cases.
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {
namespace swift_impl {

// None of these words enters a key, so changing "private" to "public" leaves a declaration's
// identity alone. "static" and "class" are absent because SkipModsAndAttrs turns them into a key
// prefix.
constexpr std::string_view kSwiftModifiers[] = {
    "borrowing",   "consuming", "convenience", "distributed", "dynamic",
    "fileprivate", "final",     "indirect",    "internal",    "isolated",
    "lazy",        "mutating",  "nonisolated", "nonmutating", "open",
    "optional",    "override",  "package",     "private",     "public",
    "required",    "sending",   "unowned",     "weak"};

// What precedes a declaration's keyword: next is the index of the first token that is neither
// modifier, attribute nor comment and may equal the token count, and prefix is empty, "static:" or
// "class:".
struct Mods {
  int next = 0;
  std::string prefix;
};

// Walks forward from i until a token that cannot belong to the modifiers. For "private(set) static
// var x" it steps over "private", the parenthesised part and "static", and returns the index of
// "var" with prefix "static:". It gives nullopt for an "@" without a name or for unbalanced
// parentheses.
std::optional<Mods> SkipModsAndAttrs(const Tokens& t, int i) {
  const int n = static_cast<int>(t.size());
  Mods m;
  int k = i;
  while (k < n) {
    const Token& x = t[k];
    if (x.kind == kComment) {
      ++k;
      continue;
    }
    if (x.IsPunct("@")) {
      if (k + 1 >= n || t[k + 1].kind != kIdent) return std::nullopt;
      k += 2;
      if (k < n && t[k].IsPunct("(")) {
        k = SkipBalanced(t, k);
        if (k < 0) return std::nullopt;
      }
      continue;
    }
    if (x.kind != kIdent) break;
    if (x.text == "static") {
      m.prefix = "static:";
      ++k;
      continue;
    }
    if (x.text == "class") {
      // "class" is a modifier only in front of a member keyword. In "class func make()" it sets
      // the prefix; in "class Foo {" the loop stops and leaves it as the declaration's own
      // keyword.
      int f = SkipComments(t, k + 1);
      if (f < n && (t[f].IsIdent("func") || t[f].IsIdent("var") ||
                    t[f].IsIdent("let") || t[f].IsIdent("subscript"))) {
        m.prefix = "class:";
        ++k;
        continue;
      }
      break;
    }
    bool mod = false;
    for (std::string_view w : kSwiftModifiers) mod = mod || x.text == w;
    if (!mod) break;
    ++k;
    if (k < n && t[k].IsPunct("(")) {
      k = SkipBalanced(t, k);
      if (k < 0) return std::nullopt;
    }
  }
  m.next = k;
  return m;
}

// Finds the last token of a function, initialiser or subscript whose parameter list closed just
// before j, or -1 if a bracket does not balance. A body ends it at its "}", a ";" is included, and
// a declaration without a body, as in a protocol, ends where a new line starts something
// unrelated.
int ScanCallableEnd(const Tokens& t, int j) {
  const int n = static_cast<int>(t.size());
  int last = j - 1;
  bool cont = false;
  for (int k = j; k < n;) {
    const Token& x = t[k];
    if (x.kind == kComment) {
      ++k;
      continue;
    }
    // Swift needs no terminator, so a line break ends the declaration unless the previous token
    // continues it or the new line opens with a token that can still belong to the signature, as
    // in "func f()" followed by "-> Int {" on the next line.
    if (x.line > t[last].lastLine && !cont && !x.IsPunct("{") &&
        !x.IsPunct("->") && !x.IsIdent("where") && !x.IsIdent("async") &&
        !x.IsIdent("throws") && !x.IsIdent("rethrows")) {
      return last;
    }
    if (x.IsPunct("{")) {
      int e = SkipBalanced(t, k);
      return e < 0 ? -1 : e - 1;
    }
    if (x.IsPunct("(") || x.IsPunct("[")) {
      int e = SkipBalanced(t, k);
      if (e < 0) return -1;
      last = e - 1;
      cont = false;
      k = e;
      continue;
    }
    if (x.IsPunct(";")) return k;
    if (x.IsPunct("<")) {
      int e = SkipAngles(t, k);
      if (e > 0) {
        // A generic argument list's ">" does not continue the line.
        last = e - 1;
        cont = false;
        k = e;
        continue;
      }
    }
    last = k;
    cont = ContinuesAfter(x);
    ++k;
  }
  return last;
}

// Builds the part of a key that tells overloads apart, from labels and types. "_ a: Int, by b: Int
// = 1" gives "_:Int,by:Int": the inner name and the default value are dropped, so changing either
// keeps the key.
std::string ParamSig(const Tokens& t, int from, int to) {
  std::string out;
  bool first = true;
  for (Range r : SplitCommaTokens(t, from, to)) {
    if (r.empty()) continue;
    const auto [colon, eq] = FindParamColon(t, r, true);
    int type_end = eq >= 0 ? eq : r.to;
    int head = SkipComments(t, r.from);
    std::string piece;
    // Without a usable label, colon and type, the whole parameter text is kept, so unusual
    // parameters still add something to the key.
    if (colon >= 0 && colon != head && SkipComments(t, colon + 1) < type_end) {
      piece = std::string(t[head].text) + ":" +
              NormalizeTokens(t, colon + 1, type_end);
    } else {
      piece = NormalizeTokens(t, r.from, r.to);
    }
    if (!first) out.push_back(',');
    first = false;
    out += piece;
  }
  return out;
}

// The protocols a type or an extension whose name starts at k (its "{"
// at open) conforms to, as symbols ("conform:S:P"): a type conforms to a
// protocol once, in its declaration or in one extension.
void AddConformances(const Tokens& t, int k, int open, systemsDecl& d) {
  k = SkipComments(t, k);
  if (k >= open || t[k].kind != kIdent) return;
  std::string base(t[k].text);
  // Qualified names are joined, so "extension A.B: P" records conform:A.B:P.
  for (++k; k + 1 < open && t[k].IsPunct(".") && t[k + 1].kind == kIdent;
       k += 2) {
    base += "." + std::string(t[k + 1].text);
  }
  if (k < open && t[k].IsPunct("<")) k = SkipAngles(t, k);
  k = SkipComments(t, k);
  if (k < 0 || k >= open || !t[k].IsPunct(":")) return;
  // The list stops at "where", since the colons and commas after it belong to generic constraints
  // and not to the conformances.
  int end = open;
  for (int j = k + 1; j < open; ++j) {
    if (t[j].IsIdent("where")) {
      end = j;
      break;
    }
  }
  for (Range r : SplitCommaTokens(t, k + 1, end)) {
    if (r.empty()) continue;
    d.symbols.push_back("conform:" + base + ":" +
                        NormalizeTokens(t, r.from, r.to));
  }
}

// The type an extension whose name starts at k (its "{" at open) extends,
// where it is one plain name: empty for a nested or generic type's and
// for a constrained extension.
std::string PlainExtendedType(const Tokens& t, int k, int open) {
  k = SkipComments(t, k);
  if (k >= open || t[k].kind != kIdent) return "";
  const int next = SkipComments(t, k + 1);
  // Only a ":" or the opening brace may follow the name; the "." of a nested type or the "<" of a
  // generic one gives the empty result.
  if (next < open && !t[next].IsPunct(":")) return "";
  for (int j = next; j < open; ++j) {
    if (t[j].IsIdent("where")) return "";
  }
  return std::string(t[k].text);
}

// Identifies the declaration at i by its first non-modifier word and returns its key, its last
// token and, for types and extensions, the container data. nullopt means that the text was not
// recognised or could not be delimited, and the scan helpers' negative results end up as that too.
std::optional<Recognised> RecogniseSwift(std::string_view src, const Tokens& t,
                                         int i, int declStart,
                                         const DeclContext& ctx) {
  const int n = static_cast<int>(t.size());
  std::optional<Mods> mods = SkipModsAndAttrs(t, i);
  if (!mods || mods->next >= n || t[mods->next].kind != kIdent) {
    return std::nullopt;
  }
  const std::string_view kw = t[mods->next].text;
  const std::string& prefix = mods->prefix;
  int k = SkipComments(t, mods->next + 1);
  auto done = [&](std::string key, int last) -> std::optional<Recognised> {
    if (last < 0) return std::nullopt;
    return Recognised{KeyedDecl(std::move(key), declStart), last};
  };
  // A parameter list from k (after optional generic parameters): the key
  // part "(sig)" and the callable's end.
  auto callable = [&](std::string head,
                      bool generics) -> std::optional<Recognised> {
    if (generics && k < n && t[k].IsPunct("<")) {
      int e = SkipAngles(t, k);
      if (e > 0) k = SkipComments(t, e);
    }
    if (k >= n || !t[k].IsPunct("(")) return std::nullopt;
    int close = SkipBalanced(t, k);
    if (close < 0) return std::nullopt;
    return done(head + "(" + ParamSig(t, k + 1, close - 1) + ")",
                ScanCallableEnd(t, close));
  };
  // These four words declare something only inside a type body, so at file level they are turned
  // down before any scanning.
  const bool member_only =
      kw == "init" || kw == "subscript" || kw == "deinit" || kw == "case";
  if (member_only && !ctx.inContainer) return std::nullopt;
  if (kw == "let" || kw == "var") {
    // A name has to follow directly, so a tuple pattern such as "let (a, b) = f()" gets no key.
    if (k >= n || t[k].kind != kIdent) return std::nullopt;
    int end = ScanExprEnd(t, k);
    if (end < 0) return std::nullopt;
    int b = SkipComments(t, end + 1);
    // Accessors or observers belong to the property even when their brace opens on the line after
    // it. A brace further down is taken as unrelated.
    if (b < n && t[b].IsPunct("{") && t[b].line <= t[end].lastLine + 1) {
      int e = SkipBalanced(t, b);
      if (e < 0) return std::nullopt;
      end = e - 1;
    }
    std::optional<Recognised> r =
        done(prefix + "prop:" + std::string(t[k].text), end);
    // An enum's case and a static property may not share a name.
    if (r && prefix == "static:" && ctx.containerKind == "enum") {
      r->decl.symbols.push_back("case:" + std::string(t[k].text));
    }
    return r;
  }
  if (kw == "func") {
    if (k >= n) return std::nullopt;
    // The name is read before the test for "<" and its token kind is not checked, so operator
    // functions get a key as well.
    std::string name(t[k].text);
    k = k + 1;
    if (k < n && t[k].IsPunct("<")) {
      int e = SkipAngles(t, k);
      if (e > 0) k = e;
    }
    k = SkipComments(t, k);
    return callable(prefix + "func:" + name, false);
  }
  if (kw == "init") {
    // The failable mark is skipped and stays out of the key: "init?(x: Int)" and "init(x: Int)"
    // both become init:(x:Int), and Swift does not let one type declare both.
    if (k < n && (t[k].IsPunct("?") || t[k].IsPunct("!"))) {
      k = SkipComments(t, k + 1);
    }
    return callable(prefix + "init:", true);
  }
  if (kw == "subscript") return callable(prefix + "subscript:", true);
  if (kw == "deinit") {
    if (k >= n || !t[k].IsPunct("{")) return std::nullopt;
    int e = SkipBalanced(t, k);
    return done("deinit", e < 0 ? -1 : e - 1);
  }
  if (kw == "case") {
    if (k >= n || t[k].kind != kIdent) return std::nullopt;
    return RecogniseCaseList(t, k, declStart);
  }
  if (kw == "class" || kw == "struct" || kw == "enum" || kw == "actor" ||
      kw == "protocol" || kw == "extension") {
    int open = FindOpeningBrace(t, mods->next + 1);
    if (open < 0) return std::nullopt;
    int close = SkipBalanced(t, open);
    if (close < 0) return std::nullopt;
    std::string name;
    std::string key;
    // An extension has no name of its own, so its key is the whole header up to the brace,
    // conformances and constraints included. Two extensions of one type with different headers
    // therefore stay separate.
    if (kw == "extension") {
      name = NormalizeTokens(t, mods->next + 1, open);
      key = "ext:" + name;
    } else {
      if (k >= open || t[k].kind != kIdent) return std::nullopt;
      name = std::string(t[k].text);
      // All named types share the "type:" prefix, and typealias below uses it too, so a struct and
      // an alias of one name get the same key.
      key = "type:" + name;
    }
    Recognised r{KeyedDecl(std::move(key), declStart), close - 1};
    AddConformances(t, kw == "extension" ? mods->next + 1 : k, open, r.decl);
    ContainerMeta m =
        MakeContainerMeta(src, t, i, declStart, open, close - 1, Lang::kSwift,
                          std::string(kw), std::move(name));
    if (kw == "extension") m.extended = PlainExtendedType(t, k, open);
    r.decl.meta = std::move(m);
    return r;
  }
  if (kw == "typealias" || kw == "associatedtype") {
    if (k >= n || t[k].kind != kIdent) return std::nullopt;
    return done(
        (kw == "typealias" ? "type:" : "assoc:") + std::string(t[k].text),
        ScanExprEnd(t, k));
  }
  return std::nullopt;
}

bool OpensParameters(const Token& x) {
  return x.IsIdent("func") || x.IsIdent("init") || x.IsIdent("subscript");
}

// A parameter's name is the word right before its ":", its argument label
// the word before that; "_" names nothing.
ParamToken ParameterToken(const Tokens& t, int j, int past) {
  // In "a: Int, b a: Int" both words "a" stand before a colon and count as names, while the label
  // "b" and the type "Int" do not; that is how the repeated "a" is seen.
  if (t[j].IsPunct(",")) return ParamToken::kSeparator;
  if (t[j].kind != kIdent) return ParamToken::kOther;
  const int next = SkipComments(t, j + 1);
  if (next < past && t[next].IsPunct(":")) {
    return t[j].text == "_" ? ParamToken::kOther : ParamToken::kName;
  }
  return ParamToken::kModifier;
}

// A parameter name that one function's, initialiser's or subscript's list
// binds twice ("func f(a: Int, b a: Int)", an invalid redeclaration), or
// nullopt.
std::optional<std::string> RepeatedParameter(const Tokens& t) {
  return RepeatedParameterIn(t, {OpensParameters, ParameterToken});
}

constexpr std::string_view kLocalWords[] = {"let", "var"};

}  // namespace swift_impl

// Ties Swift to the functions above: RecogniseSwift finds and keys declarations, and
// RepeatedParameter looks for a name bound twice in one parameter list.
const LangRules kSwiftRules = {
    Lang::kSwift, swift_impl::RecogniseSwift,    true,
    nullptr,      swift_impl::RepeatedParameter, swift_impl::kLocalWords};

}  // namespace vn::merge::brace
