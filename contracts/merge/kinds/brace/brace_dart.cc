// Dart declarations: classes, enums, mixins and extensions at the top level
// (containers), typedefs, and everywhere functions, getters, setters,
// operators, constructors (recognised by the container's name), fields and
// top-level variables.
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {
namespace dart_impl {

constexpr std::string_view kDartModifiers[] = {
    "abstract", "base",      "const", "covariant", "external", "factory",
    "final",    "interface", "late",  "required",  "sealed",   "static"};

// The first token after comments, annotations and modifiers; -1 for a
// malformed annotation.
int SkipAnnosAndMods(const Tokens& t, int i) {
  const int n = static_cast<int>(t.size());
  int k = i;
  while (k < n) {
    const Token& x = t[k];
    if (x.kind == kComment) {
      ++k;
      continue;
    }
    if (x.IsPunct("@")) {
      k = SkipDottedAnnotation(t, k);
      if (k < 0) return -1;
      continue;
    }
    if (x.kind != kIdent) break;
    if (x.text == "mixin") {
      int f = SkipComments(t, k + 1);
      if (f < n && t[f].IsIdent("class")) {
        ++k;
        continue;
      }
      break;
    }
    bool mod = false;
    for (std::string_view w : kDartModifiers) mod = mod || x.text == w;
    if (!mod) break;
    ++k;
  }
  return k;
}

int ScanBodyEnd(const Tokens& t, int j) {
  const int n = static_cast<int>(t.size());
  int depth = 0;
  for (int k = j; k < n; ++k) {
    const Token& x = t[k];
    if (x.kind != kPunct) continue;
    if (x.text == "(" || x.text == "[") {
      ++depth;
    } else if (x.text == ")" || x.text == "]") {
      --depth;
    } else if (depth == 0 && x.text == ";") {
      return k;
    } else if (depth == 0 && x.text == "{") {
      int e = SkipBalanced(t, k);
      return e < 0 ? -1 : e - 1;
    } else if (depth == 0 && x.text == "=>") {
      return FindSemiAtDepth0(t, k + 1);
    }
  }
  return -1;
}

std::optional<Recognised> Done(std::string key, int declStart, int last) {
  if (last < 0) return std::nullopt;
  return Recognised{KeyedDecl(std::move(key), declStart), last};
}

std::optional<Recognised> CallableOrField(const Tokens& t, int j, int declStart,
                                          std::string_view container) {
  const int n = static_cast<int>(t.size());
  int angle = 0;
  int stop = -1;
  for (int k = j; k < n; ++k) {
    const Token& x = t[k];
    if (x.kind == kComment) continue;
    if (x.kind == kPunct) {
      if (x.text == "<") {
        ++angle;
        continue;
      }
      if (x.text == ">") {
        if (angle > 0) --angle;
        continue;
      }
      if (x.text == ">>") {
        angle = std::max(0, angle - 2);
        continue;
      }
    }
    // An operator's symbol may hold "=" ("[]=", "=="); the scan goes on to
    // its parameter list.
    if (x.IsIdent("operator") && k + 1 < n && !t[k + 1].IsPunct("(")) {
      int p = k + 1;
      while (p < n && !t[p].IsPunct("(") && !t[p].IsPunct(";") &&
             !t[p].IsPunct("{")) {
        ++p;
      }
      if (p < n && t[p].IsPunct("(")) {
        stop = p;
        break;
      }
    }
    if (angle == 0 && (x.IsPunct("(") || x.IsPunct("=") || x.IsPunct("{") ||
                       x.IsPunct("=>") || x.IsPunct(";"))) {
      stop = k;
      break;
    }
  }
  if (stop >= 0 && t[stop].IsPunct("(")) {
    int close = SkipBalanced(t, stop);
    if (close < 0) return std::nullopt;
    int last = ScanBodyEnd(t, close);
    if (last < 0) return std::nullopt;
    for (int k = j; k < stop; ++k) {
      if (t[k].IsIdent("operator") && k + 1 < stop) {
        return Done("op:" + NormalizeTokens(t, k + 1, stop), declStart, last);
      }
      if (t[k].IsIdent("set") && k + 1 < stop && t[k + 1].kind == kIdent) {
        return Done("set:" + std::string(t[k + 1].text), declStart, last);
      }
    }
    int k = stop - 1;
    while (k >= j && t[k].kind == kComment) --k;
    if (k >= j && t[k].IsPunct(">")) {
      int count = 0;
      for (; k >= j; --k) {
        if (t[k].IsPunct(">")) {
          ++count;
        } else if (t[k].IsPunct("<")) {
          if (--count == 0) {
            --k;
            break;
          }
        }
      }
    }
    if (k < j || t[k].kind != kIdent) return std::nullopt;
    std::string name(t[k].text);
    std::string key;
    if (!container.empty() && k - 2 >= j && t[k - 1].IsPunct(".") &&
        t[k - 2].IsIdent(container)) {
      key = "ctor:" + std::string(container) + "." + name;
    } else if (!container.empty() && name == container) {
      key = "ctor:" + name;
    } else {
      key = "fn:" + name;
    }
    return Done(std::move(key), declStart, last);
  }
  if (stop < 0 || !t[stop].IsPunct("=")) {
    int bound = stop < 0 ? n : stop;
    for (int k = j; k + 1 < bound; ++k) {
      if (t[k].IsIdent("get") && t[k + 1].kind == kIdent) {
        return Done("get:" + std::string(t[k + 1].text), declStart,
                    ScanBodyEnd(t, k + 2));
      }
    }
  }
  int semi = FindSemiAtDepth0(t, j);
  if (semi < 0) return std::nullopt;
  int limit = stop >= 0 && t[stop].IsPunct("=") && stop < semi ? stop : semi;
  int name = -1;
  for (int k = limit - 1; k >= j; --k) {
    if (t[k].kind == kIdent) {
      name = k;
      break;
    }
  }
  if (name < 0) return std::nullopt;
  std::string key =
      (container.empty() ? "var:" : "field:") + std::string(t[name].text);
  return Done(std::move(key), declStart, semi);
}

// The values of an enum whose body's braces stand at open and close, as
// symbols under its key: the first word of each entry before the body's
// first ";", past its annotations.
void AddEnumValues(const Tokens& t, int open, int close, systemsDecl& d) {
  ListDepth list;
  bool entry = true;  // the next word names a value
  for (int k = open + 1; k < close; ++k) {
    const Token& x = t[k];
    if (x.kind == kComment) continue;
    if (list.depth == 0 && entry && x.IsPunct("@")) {
      // An annotation: its dotted name, then its arguments.
      k = SkipComments(t, k + 1);
      while (k + 2 < close && t[k + 1].IsPunct(".")) k += 2;
      if (k + 1 < close && t[k + 1].IsPunct("(")) {
        const int past = SkipBalanced(t, k + 1);
        if (past < 0) return;
        k = past - 1;
      }
      continue;
    }
    if (list.depth == 0 && entry && x.kind == kIdent) {
      d.symbols.push_back(d.key + "::value:" + std::string(x.text));
      entry = false;
      continue;
    }
    const char top = list.Step(x);
    if (top == ',') entry = true;
    if (top == ';') return;
  }
}

std::optional<Recognised> RecogniseDart(std::string_view src, const Tokens& t,
                                        int i, int declStart,
                                        const DeclContext& ctx) {
  const int n = static_cast<int>(t.size());
  int next = SkipAnnosAndMods(t, i);
  if (next < 0 || next >= n) return std::nullopt;
  const Token& kw = t[next];
  const bool top = ctx.containerName.empty();
  if (top && kw.kind == kIdent &&
      (kw.text == "class" || kw.text == "enum" || kw.text == "mixin" ||
       kw.text == "extension")) {
    int k = SkipComments(t, next + 1);
    bool ext_type = false;
    if (kw.text == "extension" && k < n && t[k].IsIdent("type")) {
      ext_type = true;
      k = SkipComments(t, k + 1);
    }
    int stop = -1;
    int depth = 0;
    for (int j = k; j < n; ++j) {
      const Token& x = t[j];
      if (x.IsPunct("(") || x.IsPunct("[")) {
        ++depth;
      } else if (x.IsPunct(")") || x.IsPunct("]")) {
        --depth;
      } else if (depth == 0 && (x.IsPunct("{") || x.IsPunct(";"))) {
        stop = j;
        break;
      }
    }
    std::string name, key;
    if (kw.text == "extension" && !ext_type) {
      if (k < n && t[k].kind == kIdent && !t[k].IsIdent("on")) {
        name = std::string(t[k].text);
      } else {
        if (stop < 0) return std::nullopt;
        name = NormalizeTokens(t, k, stop);
      }
      key = "ext:" + name;
    } else {
      if (k >= n || t[k].kind != kIdent) return std::nullopt;
      name = std::string(t[k].text);
      key = "type:" + name;
    }
    if (stop < 0) return std::nullopt;
    if (t[stop].IsPunct(";")) return Done(std::move(key), declStart, stop);
    int close = SkipBalanced(t, stop);
    if (close < 0) return std::nullopt;
    Recognised r{KeyedDecl(std::move(key), declStart), close - 1};
    ContainerMeta m =
        MakeContainerMeta(src, t, i, declStart, stop, close - 1, Lang::kDart,
                          std::string(kw.text), std::move(name));
    m.hasEnumConst = kw.text == "enum";
    if (m.hasEnumConst) AddEnumValues(t, stop, close - 1, r.decl);
    r.decl.meta = std::move(m);
    return r;
  }
  if (top && kw.IsIdent("typedef")) {
    int semi = FindSemiAtDepth0(t, next + 1);
    if (semi < 0) return std::nullopt;
    int k = SkipComments(t, next + 1);
    if (k >= semi || t[k].kind != kIdent) return std::nullopt;
    std::string name(t[k].text);
    if (k + 1 < semi && t[k + 1].kind == kIdent)
      name = std::string(t[k + 1].text);
    return Done("type:" + name, declStart, semi);
  }
  std::optional<Recognised> r =
      CallableOrField(t, next, declStart, ctx.containerName);
  // An enum's values are its static fields: a member of the body may not
  // share a value's name.
  if (r && ctx.containerKind == "enum") {
    const std::string_view key = r->decl.key;
    for (std::string_view kind : {"field:", "fn:", "get:"}) {
      if (key.starts_with(kind)) {
        r->decl.symbols.push_back("value:" +
                                  std::string(key.substr(kind.size())));
      }
    }
  }
  return r;
}

// The words before a "(" that make it a statement's or an expression's
// parentheses, never a declared function's list.
bool StatementWord(const Token& x) {
  for (std::string_view w :
       {"if",     "for",    "while", "switch", "catch", "on",
        "assert", "return", "await", "throw",  "yield", "new",
        "const",  "else",   "case",  "in",     "is",    "as",
        "super",  "this",   "when",  "do",     "var",   "final"}) {
    if (x.IsIdent(w)) return true;
  }
  return false;
}

int Previous(const Tokens& t, int k) {
  for (--k; k >= 0 && t[k].kind == kComment; --k) {
  }
  return k;
}

// Whether the bracket at i stands right inside a "{" (a switch expression's
// arms, a set or map literal's elements).
bool InsideBraces(const Tokens& t, const std::vector<int>& match, int i) {
  for (int k = i - 1; k >= 0; --k) {
    if (t[k].kind != kPunct) continue;
    if (t[k].text == "(" || t[k].text == "[" || t[k].text == "{") {
      if (match[k] < 0 || match[k] > i) return t[k].text == "{";
    }
  }
  return false;
}

// Where the "(" at i holds a declared function's, method's or constructor's
// parameters (a name after a return type or a modifier, with a body or a
// ";" behind; a name at the head of a member, or a named constructor's,
// with a body, or a ";" for a constructor) or a function literal's
// ("(a, b) => a", "(a) { ... }"), the index of its closer; else -1. A call's
// arguments have neither shape: a call before a body ("A(int a) : b = f(a,
// a) {") follows a "=".
int DeclaredList(const Tokens& t, const std::vector<int>& match, int i) {
  if (!t[i].IsPunct("(") || match[i] < 0) return -1;
  const int n = static_cast<int>(t.size());
  const int after = SkipComments(t, match[i] + 1);
  if (after >= n) return -1;
  const Token& a = t[after];
  const bool body = a.IsPunct("{") || a.IsPunct("=>") || a.IsIdent("async") ||
                    a.IsIdent("sync");
  if (!body && !a.IsPunct(";")) return -1;
  int name = Previous(t, i);
  if (name >= 0 && t[name].IsPunct(">")) {
    // Past a generic function's type parameters.
    for (int depth = 0; name >= 0; --name) {
      if (t[name].IsPunct(">")) ++depth;
      if (t[name].IsPunct("<") && --depth == 0) break;
    }
    name = Previous(t, name);
  }
  if (name < 0 || t[name].kind != kIdent) {
    // A function literal, but not a switch expression's arm, whose record
    // pattern may name one constant twice.
    if (!body || a.IsPunct("{")) return body ? match[i] : -1;
    if (name >= 0 && (t[name].IsPunct("{") ||
                      (t[name].IsPunct(",") && InsideBraces(t, match, i)))) {
      return -1;
    }
    return match[i];
  }
  if (StatementWord(t[name])) {
    // "return (a) => a" returns a function literal; "if (a) {" is a
    // statement's condition.
    for (std::string_view w : {"return", "await", "yield", "throw"}) {
      if (t[name].IsIdent(w)) return body ? match[i] : -1;
    }
    return -1;
  }
  const int before = Previous(t, name);
  if (before < 0) return body ? match[i] : -1;
  const Token& b = t[before];
  if ((b.kind == kIdent && !StatementWord(b)) || b.IsPunct(">") ||
      b.IsPunct("?")) {
    return match[i];
  }
  const bool head = b.IsPunct(".") || b.IsPunct(";") || b.IsPunct("{") ||
                    b.IsPunct("}") || b.IsPunct(")") || b.IsIdent("const");
  // A constructor, named by its class, may go without a body
  // ("const Point(this.x);", "Point.origin(this.x);").
  const int type = b.IsPunct(".") ? Previous(t, before) : name;
  const bool constructor = type >= 0 && t[type].kind == kIdent &&
                           t[type].text[0] >= 'A' && t[type].text[0] <= 'Z';
  return head && (body || constructor) ? match[i] : -1;
}

// Whether the bracket at j opens the named ("{") or optional positional
// ("[") parameters of a list: right after its opener or a comma, where a
// default's literal follows a "=".
bool OpensSection(const Tokens& t, int j) {
  if (!t[j].IsPunct("{") && !t[j].IsPunct("[")) return false;
  const int p = Previous(t, j);
  return p >= 0 && (t[p].IsPunct("(") || t[p].IsPunct(","));
}

// What a token of a list is: the word before a ",", "=", ":" (an older
// default), a section's closer or the list's end names the parameter
// ("int a", "this.a", "required String a", "int f(int x)" a function's),
// words and marks of its type before it are modifiers; "_" names nothing.
ParamToken ParameterToken(const Tokens& t, int j, int past) {
  const Token& x = t[j];
  if (x.IsPunct(",") || x.IsPunct("{") || x.IsPunct("[") || x.IsPunct("}") ||
      x.IsPunct("]")) {
    return ParamToken::kSeparator;
  }
  if (x.IsPunct(".") || x.IsPunct("?") || x.IsPunct("(")) {
    return ParamToken::kModifier;
  }
  if (x.kind != kIdent || x.text == "_") return ParamToken::kOther;
  const int next = SkipComments(t, j + 1);
  if (next >= past - 1) return ParamToken::kName;
  const Token& y = t[next];
  if (y.IsPunct("(")) {
    return x.text == "Function" ? ParamToken::kModifier : ParamToken::kName;
  }
  if (y.IsPunct(",") || y.IsPunct("=") || y.IsPunct(":") || y.IsPunct("}") ||
      y.IsPunct("]")) {
    return ParamToken::kName;
  }
  return ParamToken::kModifier;
}

// A parameter name that one function's, method's, constructor's or function
// literal's list binds twice, positional, named, optional and initialising
// formals together ("A(this.a, {int a = 0})", a name already defined), or
// nullopt.
std::optional<std::string> RepeatedParameter(const Tokens& t) {
  return RepeatedParameterIn(
      t, {nullptr, ParameterToken, DeclaredList, OpensSection});
}

// Words that begin a statement other than a declaration, or that cannot
// be a local's type or name.
bool NotALocal(const Token& x) {
  static constexpr std::string_view kWords[] = {
      "return", "throw",   "rethrow", "break",    "continue", "else",
      "do",     "if",      "for",     "while",    "switch",   "try",
      "catch",  "finally", "on",      "case",     "default",  "new",
      "await",  "yield",   "assert",  "is",       "as",       "in",
      "this",   "super",   "true",    "false",    "null",     "sync",
      "async",  "get",     "set",     "operator", "Function", "typedef"};
  return IdentIn(x, kWords);
}

// The token after t[j], comments skipped, or past when none before it.
int Next(const Tokens& t, int j, int past) {
  const int k = SkipComments(t, j + 1);
  return k < 0 || k >= past ? past : k;
}

// A function's or a statement's body: after a parameter list or a
// condition, "async", "async*", "sync*", "else", "try", "finally" or "do",
// or a block nested among statements.
bool CodeBlock(const Tokens& t, const std::vector<int>& /*match*/, int open) {
  int p = open - 1;
  while (p >= 0 && t[p].kind == kComment) --p;
  if (p < 0) return false;
  if (t[p].IsPunct("*")) {
    --p;
    while (p >= 0 && t[p].kind == kComment) --p;
    return p >= 0 && (t[p].IsIdent("async") || t[p].IsIdent("sync"));
  }
  const Token& x = t[p];
  if (x.IsPunct(")") || x.IsPunct(";") || x.IsPunct("{")) return true;
  for (std::string_view w : {"async", "else", "try", "finally", "do"}) {
    if (x.IsIdent(w)) return true;
  }
  return false;
}

// The name a local declaration at t[j] declares: "var a", "final a",
// "late final int a", "int a", "p.T<int>? a", each before "=", ";" or ",",
// or a local function ("int f(int x) {" or "=>"); -1 for any other
// statement.
int DeclaresLocal(const Tokens& t, const std::vector<int>& match, int j,
                  int end) {
  int k = j;
  bool modifier = false;
  while (k < end && (t[k].IsIdent("final") || t[k].IsIdent("const") ||
                     t[k].IsIdent("late") || t[k].IsIdent("var"))) {
    modifier = true;
    k = Next(t, k, end);
  }
  if (k >= end || t[k].kind != kIdent || NotALocal(t[k])) return -1;
  auto ends_variable = [&](int name) {
    const int after = Next(t, name, end);
    return after < end && (t[after].IsPunct("=") || t[after].IsPunct(";") ||
                           t[after].IsPunct(","));
  };
  if (modifier && ends_variable(k)) return k;
  // The type: a word, a prefix's, type arguments, a "?".
  k = Next(t, k, end);
  if (k < end && t[k].IsPunct(".")) {
    k = Next(t, k, end);
    if (k >= end || t[k].kind != kIdent) return -1;
    k = Next(t, k, end);
  }
  if (k < end && t[k].IsPunct("<")) {
    k = SkipAngles(t, k);
    if (k < 0 || k >= end) return -1;
    k = SkipComments(t, k);
  }
  if (k >= 0 && k < end && t[k].IsPunct("?")) k = Next(t, k, end);
  if (k < 0 || k >= end || t[k].kind != kIdent || NotALocal(t[k])) {
    return -1;
  }
  if (ends_variable(k)) return k;
  const int list = Next(t, k, end);
  if (modifier || list >= end || !t[list].IsPunct("(") || match[list] < 0) {
    return -1;
  }
  const int body = Next(t, match[list], end);
  return body < end && (t[body].IsPunct("{") || t[body].IsPunct("=>") ||
                        t[body].IsIdent("async"))
             ? k
             : -1;
}

// A local that one block declares twice ("var a" and later "int a", a name
// already defined), or nullopt; a nested block may hide an outer local.
std::optional<std::string> RepeatedLocal(const Tokens& t) {
  return RepeatedTypedLocalIn(t, {CodeBlock, DeclaresLocal});
}

}  // namespace dart_impl

const LangRules kDartRules = {
    .lang = Lang::kDart,
    .recognise = dart_impl::RecogniseDart,
    .repeatedParameter = dart_impl::RepeatedParameter,
    .repeatedLocal = dart_impl::RepeatedLocal,
};

}  // namespace vn::merge::brace
