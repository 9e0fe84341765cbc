// Scala declarations: defs keyed by name and the types of every parameter
// list, vals and vars, type members, classes, traits, enums and objects
// (containers, brace bodies only), and inside a body enum cases.
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {
namespace scala_impl {

constexpr std::string_view kScalaModifiers[] = {
    "abstract",  "erased", "final",      "implicit", "inline",
    "lazy",      "opaque", "open",       "override", "private",
    "protected", "sealed", "transparent"};

// The first token after comments, modifiers (with access qualifiers) and
// annotations; -1 for a malformed annotation or qualifier.
int SkipModsAndAnnos(const Tokens& t, int i) {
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
    int after = SkipComments(t, k + 1);
    if (x.text == "case") {
      if (after < n &&
          (t[after].IsIdent("class") || t[after].IsIdent("object"))) {
        k = after;
        continue;
      }
      break;
    }
    if (x.text == "package") {
      if (after < n && t[after].IsIdent("object")) {
        k = after;
        continue;
      }
      break;
    }
    bool mod = false;
    for (std::string_view w : kScalaModifiers) mod = mod || x.text == w;
    if (!mod) break;
    ++k;
    if (k < n && t[k].IsPunct("[")) {
      k = SkipBalanced(t, k);
      if (k < 0) return -1;
    }
  }
  return k;
}

std::string ParamTypes(const Tokens& t, int from, int to) {
  std::string out;
  bool first = true;
  for (Range r : SplitCommaTokens(t, from, to)) {
    if (r.empty()) continue;
    const auto [colon, eq] = FindParamColon(t, r, false);
    int type_end = eq >= 0 ? eq : r.to;
    std::string piece = colon < 0 || SkipComments(t, colon + 1) >= type_end
                            ? NormalizeTokens(t, r.from, r.to)
                            : EraseJVMType(t, colon + 1, type_end, "[", "]");
    if (!first) out.push_back(',');
    first = false;
    out += piece;
  }
  return out;
}

// The parameters of a class's constructor, its parameter lists standing in
// t(from, to), as symbols under its key: each entry's first word past its
// annotations, modifiers, "using", "val" and "var"; a case class's
// parameters, and a "val" or "var" one of any class, are its values as a
// "val" of the body is ("val:").
void AddParamNames(const Tokens& t, int from, int to, bool is_case,
                   systemsDecl& d) {
  for (int j = from; j < to; ++j) {
    // A parent's arguments are no parameters.
    if (t[j].IsIdent("extends")) return;
    if (t[j].IsPunct("[")) {
      j = SkipBalanced(t, j) - 1;
      if (j < 0) return;
      continue;
    }
    if (!t[j].IsPunct("(")) continue;
    const int close = SkipBalanced(t, j);
    if (close < 0) return;
    for (Range r : SplitCommaTokens(t, j + 1, close - 1)) {
      bool value = is_case;
      for (int k = r.from; k < r.to; ++k) {
        const Token& x = t[k];
        if (x.kind == kComment) continue;
        if (x.IsPunct("@")) {
          k = SkipDottedAnnotation(t, k) - 1;
          if (k < 0) return;
          continue;
        }
        if (x.kind != kIdent) break;
        bool mod = x.text == "using" || x.text == "val" || x.text == "var";
        value = value || x.text == "val" || x.text == "var";
        for (std::string_view w : kScalaModifiers) mod = mod || x.text == w;
        if (mod) continue;
        d.symbols.push_back(d.key + "::param:" + std::string(x.text));
        if (value) d.symbols.push_back(d.key + "::val:" + std::string(x.text));
        break;
      }
    }
    j = close - 1;
  }
}

std::optional<Recognised> RecogniseScala(std::string_view src, const Tokens& t,
                                         int i, int declStart,
                                         const DeclContext& ctx) {
  const int n = static_cast<int>(t.size());
  int kw_at = SkipModsAndAnnos(t, i);
  if (kw_at < 0 || kw_at >= n || t[kw_at].kind != kIdent) return std::nullopt;
  std::string_view kw = t[kw_at].text;
  int k = SkipComments(t, kw_at + 1);
  auto done = [&](std::string key, int last) -> std::optional<Recognised> {
    if (last < 0) return std::nullopt;
    return Recognised{KeyedDecl(std::move(key), declStart), last};
  };
  if (kw == "def") {
    if (k >= n) return std::nullopt;
    std::string key = "def:" + std::string(t[k].text);
    int j = k + 1;
    if (j < n && t[j].IsPunct("[")) {
      j = SkipBalanced(t, j);
      if (j < 0) return std::nullopt;
    }
    const bool lists = j < n && t[j].IsPunct("(");
    while (j < n && t[j].IsPunct("(")) {
      int close = SkipBalanced(t, j);
      if (close < 0) return std::nullopt;
      key += "(" + ParamTypes(t, j + 1, close - 1) + ")";
      j = close;
    }
    std::optional<Recognised> r = done(std::move(key), ScanExprEnd(t, j - 1));
    // A def without parameter lists names a value as a val does.
    if (r && !lists) r->decl.symbols.push_back("val:" + std::string(t[k].text));
    return r;
  }
  if (kw == "val" || kw == "var" || kw == "type") {
    if (k >= n || t[k].kind != kIdent) return std::nullopt;
    std::string key =
        (kw == "type" ? "type:" : "val:") + std::string(t[k].text);
    return done(std::move(key), ScanExprEnd(t, k));
  }
  if (kw == "case") {
    if (!ctx.inContainer || k >= n || t[k].kind != kIdent) return std::nullopt;
    return RecogniseCaseList(t, k, declStart);
  }
  if (kw == "class" || kw == "trait" || kw == "enum" || kw == "object") {
    if (k >= n || t[k].kind != kIdent) return std::nullopt;
    std::string name(t[k].text);
    int last = k;
    int open = -1;
    int end = -1;
    for (int j = k + 1; j < n;) {
      const Token& x = t[j];
      if (x.kind == kComment) {
        ++j;
        continue;
      }
      if (x.line > t[last].lastLine && !ContinuesAfter(t[last]) &&
          !x.IsPunct("{") && !x.IsIdent("extends") && !x.IsIdent("with") &&
          !x.IsIdent("derives")) {
        break;
      }
      if (x.IsPunct("(") || x.IsPunct("[")) {
        int e = SkipBalanced(t, j);
        if (e < 0) return std::nullopt;
        last = e - 1;
        j = e;
        continue;
      }
      if (x.IsPunct(";")) {
        end = j;
        break;
      }
      if (x.IsPunct("{")) {
        open = j;
        break;
      }
      if (x.IsPunct(":")) {
        int after = SkipComments(t, j + 1);
        if (after < n && t[after].line > x.lastLine) return std::nullopt;
      }
      last = j;
      ++j;
    }
    std::string key = (kw == "object" ? "object:" : "type:") + name;
    bool is_case = false;
    for (int j = i; j < kw_at; ++j) is_case = is_case || t[j].IsIdent("case");
    if (open < 0) {
      std::optional<Recognised> r = done(std::move(key), end >= 0 ? end : last);
      if (r) AddParamNames(t, k + 1, last + 1, is_case, r->decl);
      return r;
    }
    int close = SkipBalanced(t, open);
    if (close < 0) return std::nullopt;
    Recognised r{KeyedDecl(std::move(key), declStart), close - 1};
    AddParamNames(t, k + 1, open, is_case, r.decl);
    r.decl.meta =
        MakeContainerMeta(src, t, i, declStart, open, close - 1, Lang::kScala,
                          std::string(kw), std::move(name));
    return r;
  }
  return std::nullopt;
}

bool OpensParameters(const Token& x) { return x.IsIdent("def"); }

// Where the "(" at i holds a function literal's parameters or a case's
// tuple pattern ("(a, b: Int) => a", "case (x, y) =>"), the index of its
// closer; else -1.
int LiteralList(const Tokens& t, const std::vector<int>& match, int i) {
  if (!t[i].IsPunct("(") || match[i] < 0) return -1;
  const int after = SkipComments(t, match[i] + 1);
  if (after >= static_cast<int>(t.size()) || !t[after].IsPunct("=>")) {
    return -1;
  }
  return match[i];
}

// What a token of a list is: a word as WordsThenName reads it, but a name
// written without its type must begin in lower case, since a function
// type's list ("(Int, Int) => Int") and a pattern's stable identifiers
// ("case (Nil, Nil) =>") name types and values, not parameters.
ParamToken ParameterToken(const Tokens& t, int j, int past) {
  const ParamToken kind = WordsThenName(t, j, past);
  if (kind != ParamToken::kName) return kind;
  const int next = SkipComments(t, j + 1);
  if (next < past && t[next].IsPunct(":")) return kind;
  const char c = t[j].text.front();
  return c >= 'a' && c <= 'z' ? kind : ParamToken::kOther;
}

// A parameter name that a def's first parameter list or a function
// literal's binds twice ("def f(a: Int, a: Int)", "(a: Int, a: Int) => a",
// a value defined twice; a variable a case's pattern binds twice), or
// nullopt (a case class's parameters are counted as its members). A name's
// modifiers are implicit and using.
std::optional<std::string> RepeatedParameter(const Tokens& t) {
  return RepeatedParameterIn(t, {OpensParameters, ParameterToken, LiteralList});
}

constexpr std::string_view kLocalWords[] = {"val", "var"};

}  // namespace scala_impl

const LangRules kScalaRules = {
    Lang::kScala, scala_impl::RecogniseScala,    true,
    nullptr,      scala_impl::RepeatedParameter, scala_impl::kLocalWords};

}  // namespace vn::merge::brace
