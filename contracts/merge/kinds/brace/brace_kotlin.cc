// Kotlin declarations: functions keyed by name and parameter types,
// properties, classes, objects and interfaces (containers), type aliases,
// and inside a body init blocks and secondary constructors.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"
#include "core/encoding/quote.h"

namespace vn::merge::brace {
namespace kotlin_impl {

constexpr std::string_view kKotlinModifiers[] = {
    "abstract", "actual",    "annotation", "const",   "crossinline", "data",
    "expect",   "external",  "final",      "infix",   "inline",      "inner",
    "internal", "lateinit",  "noinline",   "open",    "operator",    "override",
    "private",  "protected", "public",     "reified", "sealed",      "suspend",
    "tailrec",  "value",     "vararg"};

struct Mods {
  int next = 0;
  bool sawEnum = false;
  bool sawCompanion = false;
};

std::optional<Mods> SkipModsAndAnnos(const Tokens& t, int i) {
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
      int e = SkipKotlinAnnotation(t, k);
      if (e < 0) return std::nullopt;
      k = e;
      continue;
    }
    if (x.kind != kIdent) break;
    bool mod = false;
    for (std::string_view w : kKotlinModifiers) mod = mod || x.text == w;
    if (mod) {
      ++k;
      continue;
    }
    if (x.text == "enum") {
      m.sawEnum = true;
      ++k;
      continue;
    }
    if (x.text == "companion") {
      m.sawCompanion = true;
      ++k;
      continue;
    }
    if (x.text == "fun") {
      int f = SkipComments(t, k + 1);
      if (f < n && t[f].IsIdent("interface")) {
        ++k;
        continue;
      }
    }
    break;
  }
  m.next = k;
  return m;
}

// The last token so far of a callable or header scan, and whether a line
// break after it continues the declaration. The closer of a type argument
// list never does, though ">" after a value would.
struct Last {
  int index;
  bool continues;
};
Last LastAt(const Tokens& t, int k) { return {k, ContinuesAfter(t[k])}; }

int ScanCallableEnd(const Tokens& t, int j) {
  const int n = static_cast<int>(t.size());
  Last last = LastAt(t, j - 1);
  for (int k = j; k < n;) {
    const Token& x = t[k];
    if (x.kind == kComment) {
      ++k;
      continue;
    }
    if (x.line > t[last.index].lastLine && !last.continues && !x.IsPunct("{") &&
        !x.IsPunct("=") && !x.IsPunct(":") && !x.IsIdent("where")) {
      return last.index;
    }
    if (x.IsPunct("=")) return ScanExprEnd(t, k + 1);
    if (x.IsPunct("{")) {
      int e = SkipBalanced(t, k);
      return e < 0 ? -1 : e - 1;
    }
    if (x.IsPunct("(") || x.IsPunct("[")) {
      int e = SkipBalanced(t, k);
      if (e < 0) return -1;
      last = LastAt(t, e - 1);
      k = e;
      continue;
    }
    if (x.IsPunct(";")) return k;
    if (x.IsPunct("<")) {
      int e = SkipAngles(t, k);
      if (e > 0) {
        last = {e - 1, false};
        k = e;
        continue;
      }
    }
    last = LastAt(t, k);
    ++k;
  }
  return last.index;
}

std::string ParamTypes(const Tokens& t, int from, int to) {
  std::string out;
  bool first = true;
  for (Range r : SplitCommaTokens(t, from, to)) {
    if (r.empty()) continue;
    int depth = 0;
    int colon = -1;
    int eq = -1;
    bool vararg = false;
    for (int k = r.from; k < r.to; ++k) {
      const Token& x = t[k];
      if (x.kind == kPunct && x.text.size() == 1) {
        char c = x.text[0];
        if (c == '(' || c == '[' || c == '{' || c == '<') {
          ++depth;
          continue;
        }
        if (c == ')' || c == ']' || c == '}' || c == '>') {
          --depth;
          continue;
        }
        if (depth == 0 && c == ':' && colon < 0) colon = k;
        if (depth == 0 && c == '=' && colon >= 0 && eq < 0) eq = k;
      }
      if (depth == 0 && colon < 0 && x.IsIdent("vararg")) vararg = true;
    }
    int type_end = eq >= 0 ? eq : r.to;
    std::string piece;
    if (colon < 0 || SkipComments(t, colon + 1) >= type_end) {
      piece = NormalizeTokens(t, r.from, r.to);
    } else {
      piece = EraseJVMType(t, colon + 1, type_end, "<", ">");
      if (piece.ends_with('?')) piece.pop_back();
      if (vararg) piece = "vararg:" + piece;
    }
    if (!first) out.push_back(',');
    first = false;
    out += piece;
  }
  return out;
}

std::optional<Recognised> Done(std::string key, int declStart, int last) {
  if (last < 0) return std::nullopt;
  return Recognised{KeyedDecl(std::move(key), declStart), last};
}

// The token after a declaration's "<...>" type parameters at k (or k itself
// when there are none), past comments.
int SkipTypeParams(const Tokens& t, int k) {
  const int n = static_cast<int>(t.size());
  k = SkipComments(t, k);
  if (k < n && t[k].IsPunct("<")) {
    int e = SkipAngles(t, k);
    if (e > 0) k = SkipComments(t, e);
  }
  return k;
}

// "fun [<T>] [Receiver.]name(params) ...", keyed by its name and its
// parameters' erased types (overloads differ there).
std::optional<Recognised> RecogniseFunction(const Tokens& t, int k,
                                            int declStart) {
  const int n = static_cast<int>(t.size());
  k = SkipTypeParams(t, k);
  std::string name;
  int open = -1;
  for (int j = k; j < n; ++j) {
    const Token& x = t[j];
    if (x.IsPunct("(")) {
      open = j;
      break;
    }
    if (x.kind == kComment) continue;
    if (x.IsPunct("<")) {
      int e = SkipAngles(t, j);
      if (e > 0) {
        j = e - 1;
        continue;
      }
    }
    name.append(x.text);
  }
  if (name.empty() || open < 0) return std::nullopt;
  int close = SkipBalanced(t, open);
  if (close < 0) return std::nullopt;
  std::string key =
      "fun:" + name + "(" + ParamTypes(t, open + 1, close - 1) + ")";
  return Done(std::move(key), declStart, ScanCallableEnd(t, close));
}

// The getters and setters ("get() = ...", "private set(v) { ... }") after
// a property that ends at `end`; the end of the last, or -1 to refuse.
int ScanAccessors(const Tokens& t, int end) {
  const int n = static_cast<int>(t.size());
  for (;;) {
    int j = SkipComments(t, end + 1);
    std::optional<Mods> acc = SkipModsAndAnnos(t, j);
    if (!acc || acc->next >= n) return end;
    int a = acc->next;
    if (!(t[a].IsIdent("get") || t[a].IsIdent("set")) || a + 1 >= n ||
        !t[a + 1].IsPunct("(")) {
      return end;
    }
    int close = SkipBalanced(t, a + 1);
    if (close < 0) return -1;
    end = ScanCallableEnd(t, close);
    if (end < 0) return -1;
  }
}

// "val"/"var" properties: the name (with its receiver) runs to the ":",
// "=", ";" or "by", or to the end of its line.
std::optional<Recognised> RecogniseProperty(const Tokens& t, int k,
                                            int declStart) {
  const int n = static_cast<int>(t.size());
  k = SkipTypeParams(t, k);
  std::string name;
  int stop = -1;
  int last_name = -1;
  for (int j = k; j < n; ++j) {
    const Token& x = t[j];
    if (x.IsPunct(":") || x.IsPunct("=") || x.IsPunct(";") || x.IsIdent("by")) {
      stop = j;
      break;
    }
    if (x.kind == kComment) break;
    if (last_name >= 0 && x.line > t[last_name].lastLine) break;
    if (x.IsPunct("<")) {
      int e = SkipAngles(t, j);
      if (e > 0) {
        j = e - 1;
        last_name = j;
        continue;
      }
    }
    name.append(x.text);
    last_name = j;
  }
  if (name.empty()) return std::nullopt;
  int end = last_name;
  if (stop >= 0) {
    end = ScanExprEnd(t, stop);
    if (end < 0) return std::nullopt;
  }
  end = ScanAccessors(t, end);
  if (end < 0) return std::nullopt;
  return Done("prop:" + name, declStart, end);
}

// Where a class-like signature from k ends: its body's "{" (open), a ";"
// (end), or the last token before a line that does not continue it (last).
struct ClassSignature {
  Last last;
  int open = -1;
  int end = -1;
};

std::optional<ClassSignature> ScanClassSignature(const Tokens& t, int k,
                                                 int last_sig) {
  const int n = static_cast<int>(t.size());
  ClassSignature s{LastAt(t, last_sig)};
  for (int j = k; j < n;) {
    const Token& x = t[j];
    if (x.kind == kComment) {
      ++j;
      continue;
    }
    if (x.line > t[s.last.index].lastLine && !s.last.continues &&
        !x.IsPunct("{") && !x.IsPunct(":") && !x.IsIdent("where") &&
        !x.IsIdent("constructor")) {
      break;
    }
    if (x.IsPunct("<")) {
      int e = SkipAngles(t, j);
      if (e > 0) {
        s.last = {e - 1, false};
        j = e;
        continue;
      }
    }
    if (x.IsPunct("(") || x.IsPunct("[")) {
      int e = SkipBalanced(t, j);
      if (e < 0) return std::nullopt;
      s.last = LastAt(t, e - 1);
      j = e;
      continue;
    }
    if (x.IsPunct(";")) {
      s.end = j;
      break;
    }
    if (x.IsPunct("{")) {
      s.open = j;
      break;
    }
    s.last = LastAt(t, j);
    ++j;
  }
  return s;
}

// The names the entries of a list [from, to) declare, one per entry between
// top-level commas (generic arguments bracket here): the first word of each
// after its annotations and modifiers, past a "val" or "var", which makes
// it a property.
struct ListedName {
  std::string_view name;
  bool property = false;
};
std::vector<ListedName> ListedNames(const Tokens& t, int from, int to) {
  std::vector<ListedName> out;
  ListDepth list;
  bool named = false;
  bool property = false;
  for (int k = from; k < to; ++k) {
    const Token& x = t[k];
    if (x.kind == kComment) continue;
    if (list.depth == 0 && !named && x.IsPunct("@")) {
      int e = SkipKotlinAnnotation(t, k);
      if (e < 0 || e > to) return out;
      k = e - 1;
      continue;
    }
    if (list.depth == 0 && !named && x.kind == kIdent) {
      bool mod = x.text == "val" || x.text == "var";
      property = property || mod;
      for (std::string_view w : kKotlinModifiers) mod = mod || x.text == w;
      if (!mod) {
        out.push_back({x.text, property});
        named = true;
      }
      continue;
    }
    if (list.Step(x) == ',') named = property = false;
  }
  return out;
}

// The names a class declares in its header, as symbols under its key, so
// that the count sees them beside its body's members: the parameters of
// its primary constructor ("param:"), a "val" or "var" one a property too
// ("prop:", as a "val" of the body is).
void AddConstructorNames(const Tokens& t, int k, systemsDecl& d) {
  const int n = static_cast<int>(t.size());
  k = SkipComments(t, k);
  if (k < n && t[k].IsPunct("<")) k = SkipComments(t, SkipAngles(t, k));
  std::optional<Mods> mods = SkipModsAndAnnos(t, k);
  if (!mods) return;
  k = mods->next;
  if (k < n && t[k].IsIdent("constructor")) k = SkipComments(t, k + 1);
  if (k < 0 || k >= n || !t[k].IsPunct("(")) return;
  const int close = SkipBalanced(t, k);
  if (close < 0) return;
  for (const ListedName& p : ListedNames(t, k + 1, close - 1)) {
    d.symbols.push_back(d.key + "::param:" + std::string(p.name));
    if (p.property)
      d.symbols.push_back(d.key + "::prop:" + std::string(p.name));
  }
}

// The entries of an enum class whose body's braces stand at open and close,
// as symbols under its key: the names before the body's first ";".
void AddEnumEntries(const Tokens& t, int open, int close, systemsDecl& d) {
  int end = close;
  int depth = 0;
  for (int k = open + 1; k < close; ++k) {
    const Token& x = t[k];
    if (x.kind != kPunct || x.text.size() != 1) continue;
    const char c = x.text[0];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ';' && depth == 0) {
      end = k;
      break;
    }
  }
  for (const ListedName& e : ListedNames(t, open + 1, end)) {
    d.symbols.push_back(d.key + "::entry:" + std::string(e.name));
  }
}

// "class", "object" and "interface" declarations (a companion object may
// go unnamed); one with a body becomes a container.
std::optional<Recognised> RecogniseClassLike(std::string_view src,
                                             const Tokens& t, int i, int k,
                                             int declStart, const Mods& mods) {
  const int n = static_cast<int>(t.size());
  const Token& kw = t[mods.next];
  k = SkipComments(t, k);
  std::string name;
  int last_sig;
  if (mods.sawCompanion && kw.text == "object") {
    if (k < n && t[k].kind == kIdent) {
      name = std::string(t[k].text);
      last_sig = k++;
    } else {
      name = "Companion";
      last_sig = mods.next;
    }
  } else {
    if (k >= n || t[k].kind != kIdent) return std::nullopt;
    name = std::string(t[k].text);
    last_sig = k++;
  }
  std::optional<ClassSignature> sig = ScanClassSignature(t, k, last_sig);
  if (!sig) return std::nullopt;
  std::string key =
      (mods.sawCompanion ? "companion:" : "type:") + std::string(name);
  // A class holds one companion object, whatever its name.
  const std::string companion = mods.sawCompanion ? "companion" : "";
  if (sig->open < 0) {
    std::optional<Recognised> r = Done(
        std::move(key), declStart, sig->end >= 0 ? sig->end : sig->last.index);
    if (r) AddConstructorNames(t, k, r->decl);
    if (r && !companion.empty()) r->decl.symbols.push_back(companion);
    return r;
  }
  int close = SkipBalanced(t, sig->open);
  if (close < 0) return std::nullopt;
  Recognised r{KeyedDecl(std::move(key), declStart), close - 1};
  AddConstructorNames(t, k, r.decl);
  if (!companion.empty()) r.decl.symbols.push_back(companion);
  if (mods.sawEnum) AddEnumEntries(t, sig->open, close - 1, r.decl);
  ContainerMeta m =
      MakeContainerMeta(src, t, i, declStart, sig->open, close - 1,
                        Lang::kKotlin, std::string(kw.text), std::move(name));
  m.hasEnumConst = mods.sawEnum;
  r.decl.meta = std::move(m);
  return r;
}

// A container's "init { ... }" block and its secondary constructors,
// keyed by their parameters' erased types.
std::optional<Recognised> RecogniseInitOrConstructor(const Tokens& t,
                                                     std::string_view kw, int k,
                                                     int declStart) {
  const int n = static_cast<int>(t.size());
  k = SkipComments(t, k);
  if (kw == "init") {
    if (k >= n || !t[k].IsPunct("{")) return std::nullopt;
    int close = SkipBalanced(t, k);
    return Done("init", declStart, close < 0 ? -1 : close - 1);
  }
  if (k >= n || !t[k].IsPunct("(")) return std::nullopt;
  int close = SkipBalanced(t, k);
  if (close < 0) return std::nullopt;
  return Done("ctor:(" + ParamTypes(t, k + 1, close - 1) + ")", declStart,
              ScanCallableEnd(t, close));
}

std::optional<Recognised> RecogniseKotlin(std::string_view src, const Tokens& t,
                                          int i, int declStart,
                                          const DeclContext& ctx) {
  const int n = static_cast<int>(t.size());
  std::optional<Mods> mods = SkipModsAndAnnos(t, i);
  if (!mods || mods->next >= n) return std::nullopt;
  const Token& kw = t[mods->next];
  if (kw.kind != kIdent) return std::nullopt;
  const int k = mods->next + 1;
  if (kw.text == "fun") return RecogniseFunction(t, k, declStart);
  if (kw.text == "val" || kw.text == "var") {
    return RecogniseProperty(t, k, declStart);
  }
  if (kw.text == "class" || kw.text == "object" || kw.text == "interface") {
    return RecogniseClassLike(src, t, i, k, declStart, *mods);
  }
  if (kw.text == "typealias") {
    int at = SkipComments(t, k);
    if (at >= n || t[at].kind != kIdent) return std::nullopt;
    return Done("type:" + std::string(t[at].text), declStart,
                ScanExprEnd(t, at));
  }
  if ((kw.text == "init" || kw.text == "constructor") && ctx.inContainer) {
    return RecogniseInitOrConstructor(t, kw.text, k, declStart);
  }
  return std::nullopt;
}

bool OpensParameters(const Token& x) {
  return x.IsIdent("fun") || x.IsIdent("constructor");
}

// Whether the "{" at i opens a when's branches ("when (x) { a, b -> 1 }"),
// whose conditions before the arrow are values, not parameters.
bool OpensWhenBranches(const Tokens& t, int i) {
  int k = i - 1;
  while (k >= 0 && t[k].kind == kComment) --k;
  if (k >= 0 && t[k].IsPunct(")")) {
    for (int depth = 0; k >= 0; --k) {
      if (t[k].IsPunct(")")) ++depth;
      if (t[k].IsPunct("(") && --depth == 0) break;
    }
    --k;
    while (k >= 0 && t[k].kind == kComment) --k;
  }
  return k >= 0 && t[k].IsIdent("when");
}

// Where the "{" at i opens a lambda with parameters ("{ a, b: Int -> a }"),
// the index of its arrow; else -1.
int LambdaArrow(const Tokens& t, const std::vector<int>& match, int i) {
  if (!t[i].IsPunct("{")) return -1;
  const int n = static_cast<int>(t.size());
  bool named = false;
  for (int k = i + 1; k < n; ++k) {
    const Token& x = t[k];
    if (x.IsPunct("->")) return named && !OpensWhenBranches(t, i) ? k : -1;
    if (x.kind == kIdent) {
      named = true;
    } else if (x.IsPunct("(")) {
      if (match[k] < 0) return -1;
      k = match[k];
    } else if (x.kind != kComment && !x.IsPunct(",") && !x.IsPunct(":") &&
               !x.IsPunct(".") && !x.IsPunct("?") && !x.IsPunct("<") &&
               !x.IsPunct(">") && !x.IsPunct("*")) {
      return -1;
    }
  }
  return -1;
}

// A parameter name that one function's, secondary constructor's or lambda's
// list binds twice ("fun f(a: Int, a: Int)", a conflicting declaration;
// "{ a, a -> }", a redeclaration), or nullopt (a primary constructor's
// parameters are counted as the class's). A name's modifiers are vararg,
// noinline, crossinline, a property's val and its visibility.
std::optional<std::string> RepeatedParameter(const Tokens& t) {
  return RepeatedParameterIn(t, {OpensParameters, WordsThenName, LambdaArrow});
}

// The token after k past comments, or t.size().
int NextToken(const Tokens& t, int k) { return SkipComments(t, k + 1); }

// Whether the "<" at i opens a declaration's type parameters: after "fun"
// or a property's "val" or "var" ("fun <T> f()"), or after the name of a
// class, an interface or a type alias.
bool OpensTypeParameters(const Tokens& t, int i) {
  int k = i - 1;
  while (k >= 0 && t[k].IsComment()) --k;
  if (k < 0) return false;
  if (t[k].IsIdent("fun") || t[k].IsIdent("val") || t[k].IsIdent("var")) {
    return true;
  }
  if (t[k].kind != kIdent) return false;
  for (--k; k >= 0 && t[k].IsComment(); --k) {
  }
  return k >= 0 && (t[k].IsIdent("class") || t[k].IsIdent("interface") ||
                    t[k].IsIdent("typealias"));
}

// The names of the type parameter list t[open] .. t[past - 1]: each part's
// first word past its annotations and its variance or reified mark.
std::optional<std::string> RepeatedTypeParameter(const Tokens& t, int open,
                                                 int past) {
  std::vector<std::string_view> names;
  bool named = false;
  int depth = 0;
  for (int k = open + 1; k < past - 1; ++k) {
    const Token& x = t[k];
    if (x.IsPunct("@") && depth == 0 && !named) {
      const int e = SkipKotlinAnnotation(t, k);
      if (e < 0) return std::nullopt;
      k = e - 1;
    } else if (x.IsPunct("<") || x.IsPunct("(") || x.IsPunct("[")) {
      ++depth;
    } else if (x.IsPunct(">") || x.IsPunct(")") || x.IsPunct("]")) {
      --depth;
    } else if (x.IsPunct(",") && depth == 0) {
      named = false;
    } else if (x.kind == kIdent && depth == 0 && !named && !x.IsIdent("in") &&
               !x.IsIdent("out") && !x.IsIdent("reified")) {
      names.push_back(x.text);
      named = true;
    }
  }
  std::unordered_set<std::string_view> seen;
  for (std::string_view n : names) {
    if (!seen.insert(n).second) return std::string(n);
  }
  return std::nullopt;
}

// Where the class, interface or object declared at the word t[kw] lists its
// supertypes (past its name, type parameters and primary constructor, after
// a ":"), the index of the list's first token; -1 where it lists none.
int SupertypesAt(const Tokens& t, int kw) {
  const int n = static_cast<int>(t.size());
  int k = NextToken(t, kw);
  if (k < n && t[k].kind == kIdent) k = NextToken(t, k);
  if (k < n && t[k].IsPunct("<")) {
    k = SkipAngles(t, k);
    if (k < 0) return -1;
    k = SkipComments(t, k);
  }
  // A primary constructor's modifiers, annotations and parameters.
  while (k < n && (t[k].IsPunct("@") || t[k].IsIdent("private") ||
                   t[k].IsIdent("protected") || t[k].IsIdent("internal") ||
                   t[k].IsIdent("public") || t[k].IsIdent("constructor"))) {
    k = t[k].IsPunct("@") ? SkipKotlinAnnotation(t, k) : k + 1;
    if (k < 0) return -1;
    k = SkipComments(t, k);
  }
  if (k < n && t[k].IsPunct("(")) {
    k = SkipBalanced(t, k);
    if (k < 0) return -1;
    k = SkipComments(t, k);
  }
  return k < n && t[k].IsPunct(":") ? NextToken(t, k) : -1;
}

// A supertype that the list at t[k] names twice (a type's arguments, a
// superclass's constructor call and a delegation aside), or nullopt.
std::optional<std::string> RepeatedSupertype(const Tokens& t, int k) {
  const int n = static_cast<int>(t.size());
  std::unordered_set<std::string> seen;
  while (k < n && t[k].kind == kIdent) {
    std::string name(t[k].text);
    k = NextToken(t, k);
    while (k + 1 < n && t[k].IsPunct(".") && t[k + 1].kind == kIdent) {
      name += '.';
      name += t[k + 1].text;
      k = NextToken(t, k + 1);
    }
    if (k < n && t[k].IsPunct("<")) k = SkipAngles(t, k);
    if (k >= 0 && k < n) k = SkipComments(t, k);
    if (k >= 0 && k < n && t[k].IsPunct("(")) k = SkipBalanced(t, k);
    if (k < 0) return std::nullopt;
    k = SkipComments(t, k);
    if (!seen.insert(name).second) return name;
    if (k < n && t[k].IsIdent("by")) {
      // The delegate: a name, or a call.
      for (k = NextToken(t, k);
           k < n && (t[k].kind == kIdent || t[k].IsPunct("."));
           k = NextToken(t, k)) {
      }
      if (k < n && t[k].IsPunct("(")) k = SkipBalanced(t, k);
      if (k < 0) return std::nullopt;
      k = SkipComments(t, k);
    }
    if (k >= n || !t[k].IsPunct(",")) break;
    k = NextToken(t, k);
  }
  return std::nullopt;
}

// A type parameter that one list declares twice ("class A<T, T>", "fun <T,
// T> f()"), or a supertype that one class, interface or object lists twice
// ("class A : I, I"), which the compiler rejects, as what it is and its
// name; or nullopt.
std::optional<std::string> RepeatedName(const Tokens& t) {
  const int n = static_cast<int>(t.size());
  for (int i = 0; i < n; ++i) {
    const Token& x = t[i];
    if (x.IsPunct("<") && OpensTypeParameters(t, i)) {
      const int past = SkipAngles(t, i);
      if (past < 0) continue;
      if (std::optional<std::string> r = RepeatedTypeParameter(t, i, past)) {
        return "type parameter " + encoding::Quote(*r);
      }
    } else if (x.IsIdent("class") || x.IsIdent("interface") ||
               x.IsIdent("object")) {
      // "Foo::class" names a class and declares none.
      if (i > 0 && t[i - 1].IsPunct("::")) continue;
      const int at = SupertypesAt(t, i);
      if (at < 0) continue;
      if (std::optional<std::string> r = RepeatedSupertype(t, at)) {
        return "supertype " + encoding::Quote(*r);
      }
    }
  }
  return std::nullopt;
}

constexpr std::string_view kLocalWords[] = {"val", "var"};

}  // namespace kotlin_impl

int SkipKotlinAnnotation(const Tokens& t, int i) {
  const int n = static_cast<int>(t.size());
  if (i < 0 || i >= n || !t[i].IsPunct("@")) return -1;
  int k = i + 1;
  if (k + 1 < n && t[k].kind == kIdent && t[k + 1].IsPunct(":")) {
    k += 2;
    if (k < n && t[k].IsPunct("[")) return SkipBalanced(t, k);
  }
  if (k >= n || t[k].kind != kIdent) return -1;
  ++k;
  while (k + 1 < n && t[k].IsPunct(".") && t[k + 1].kind == kIdent) k += 2;
  if (k < n && t[k].IsPunct("<")) {
    int e = SkipAngles(t, k);
    if (e > 0) k = e;
  }
  if (k < n && t[k].IsPunct("(")) return SkipBalanced(t, k);
  return k;
}

std::string EraseJVMType(const Tokens& t, int from, int to,
                         std::string_view open, std::string_view close) {
  Tokens kept;
  int depth = 0;
  const bool angles = open == "<";
  for (int k = from; k < to; ++k) {
    const Token& x = t[k];
    if (x.kind == kComment) continue;
    if (x.kind == kPunct) {
      if (x.text == open) {
        ++depth;
        continue;
      }
      if (x.text == close) {
        depth = std::max(0, depth - 1);
        continue;
      }
      if (angles && x.text == ">>") {
        depth = std::max(0, depth - 2);
        continue;
      }
      if (angles && x.text == ">>>") {
        depth = std::max(0, depth - 3);
        continue;
      }
    }
    if (depth > 0) continue;
    kept.push_back(x);
  }
  return NormalizeTokens(kept);
}

const LangRules kKotlinRules = {Lang::kKotlin,
                                kotlin_impl::RecogniseKotlin,
                                true,
                                nullptr,
                                kotlin_impl::RepeatedParameter,
                                kotlin_impl::kLocalWords,
                                kotlin_impl::RepeatedName};

}  // namespace vn::merge::brace
