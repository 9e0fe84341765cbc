// PHP declarations of the brace-language engine: classes, interfaces, traits
// and enums are containers merged member by member; functions, constants,
// trait uses, enum cases and properties are leaves. Keywords are matched in
// any case; function and type names are keyed in lower case (PHP resolves
// them so), constants, cases and properties as written. Top-level code that
// declares nothing is refused, so such a file keeps to the line merge.
#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsModifier(std::string_view lower) {
  for (std::string_view m : {"var", "final", "public", "static", "private",
                             "abstract", "readonly", "protected"}) {
    if (lower == m) return true;
  }
  return false;
}

// Comments, attributes "#[...]" and modifiers from k on: the first other
// token, or -1 when an attribute does not balance.
int SkipAttrsAndMods(const Tokens& t, int k) {
  const int n = static_cast<int>(t.size());
  while (k < n) {
    const Token& tok = t[k];
    if (tok.kind == kComment) {
      ++k;
    } else if (tok.IsPunct("#") && k + 1 < n && t[k + 1].IsPunct("[")) {
      k = SkipBalanced(t, k + 1);
      if (k < 0) return -1;
    } else if (tok.kind == kIdent && IsModifier(Lower(tok.text))) {
      ++k;
    } else {
      break;
    }
  }
  return k;
}

int NextIdent(const Tokens& t, int k) {
  k = SkipComments(t, k);
  if (k < static_cast<int>(t.size()) && t[k].kind == kIdent) return k;
  return -1;
}

std::optional<Recognised> Leaf(std::string key, int declStart, int last) {
  Recognised r;
  r.decl = KeyedDecl(std::move(key), declStart);
  r.last = last;
  return r;
}

// A property statement: named by its first "$" identifier, which must come
// before any "=".
std::optional<Recognised> Property(const Tokens& t, int k, int declStart,
                                   bool in) {
  if (!in) return std::nullopt;
  int semi = FindSemiAtDepth0(t, k);
  if (semi < 0) return std::nullopt;
  for (int j = k; j < semi; ++j) {
    if (t[j].IsPunct("=")) return std::nullopt;
    if (t[j].kind == kIdent && t[j].text.starts_with("$")) {
      return Leaf("prop:" + std::string(t[j].text), declStart, semi);
    }
  }
  return std::nullopt;
}

std::optional<Recognised> RecognisePHP(std::string_view src, const Tokens& t,
                                       int i, int declStart,
                                       const DeclContext& ctx) {
  const int n = static_cast<int>(t.size());
  const bool in = ctx.inContainer;
  const int first = SkipComments(t, i);
  int k = SkipAttrsAndMods(t, i);
  if (k < 0 || k >= n) return std::nullopt;
  if (t[k].kind != kIdent) return Property(t, k, declStart, in);
  const std::string kw = Lower(t[k].text);

  if (kw == "class" || kw == "interface" || kw == "trait" || kw == "enum") {
    if (in) return std::nullopt;
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    int open = FindOpeningBrace(t, name + 1);
    if (open < 0) return std::nullopt;
    int after = SkipBalanced(t, open);
    if (after < 0) return std::nullopt;
    Recognised r;
    r.decl = KeyedDecl("type:" + Lower(t[name].text), declStart);
    r.decl.meta = MakeContainerMeta(src, t, first, declStart, open, after - 1,
                                    Lang::kPHP, kw, std::string(t[name].text));
    r.last = after - 1;
    return r;
  }
  if (kw == "function") {
    int j = SkipComments(t, k + 1);
    if (j < n && t[j].IsPunct("&")) j = SkipComments(t, j + 1);
    if (j >= n || t[j].kind != kIdent) return std::nullopt;
    const int name = j;
    int open = SkipComments(t, name + 1);
    if (open >= n || !t[open].IsPunct("(")) return std::nullopt;
    int after = SkipBalanced(t, open);
    if (after < 0) return std::nullopt;
    int last = ScanSemiOrBraceEnd(t, after);
    if (last < 0) return std::nullopt;
    return Leaf("fn:" + Lower(t[name].text), declStart, last);
  }
  if (kw == "const") {
    int semi = FindSemiAtDepth0(t, k + 1);
    if (semi < 0) return std::nullopt;
    int mark = semi;
    for (int j = k + 1; j < semi; ++j) {
      if (t[j].IsPunct("=")) {
        mark = j;
        break;
      }
    }
    for (int j = mark - 1; j > k; --j) {
      if (t[j].kind == kIdent) {
        return Leaf("const:" + std::string(t[j].text), declStart, semi);
      }
    }
    return std::nullopt;
  }
  if (kw == "use") {
    if (!in) return std::nullopt;
    int last = ScanSemiOrBraceEnd(t, k + 1);
    if (last < 0) return std::nullopt;
    return Leaf("trait_use:" + NormalizeTokens(t, k + 1, last + 1), declStart,
                last);
  }
  if (kw == "case") {
    if (!in) return std::nullopt;
    int semi = FindSemiAtDepth0(t, k + 1);
    if (semi < 0) return std::nullopt;
    int name = SkipComments(t, k + 1);
    if (name >= semi || t[name].kind != kIdent) return std::nullopt;
    return Leaf("case:" + std::string(t[name].text), declStart, semi);
  }
  return Property(t, k, declStart, in);
}

// PHP keys carry no signature.
std::string NoSignature(std::string_view /*key*/) { return ""; }

bool OpensParameters(const Token& x) {
  return x.kind == kIdent &&
         (Lower(x.text) == "function" || Lower(x.text) == "fn");
}

// A parameter's name is its variable; its type, visibility and the marks
// of a reference or a variadic stand before it.
ParamToken ParameterToken(const Tokens& t, int j, int /*past*/) {
  const Token& x = t[j];
  if (x.IsPunct(",")) return ParamToken::kSeparator;
  if (x.kind == kIdent) {
    return x.text.starts_with("$") ? ParamToken::kName : ParamToken::kModifier;
  }
  if (x.IsPunct("?") || x.IsPunct("|") || x.IsPunct("&") || x.IsPunct("...") ||
      x.IsPunct("\\")) {
    return ParamToken::kModifier;
  }
  return ParamToken::kOther;
}

// A parameter name that one function's, method's or closure's list binds
// twice ("function f($a, $a)", a redefinition of the parameter), or nullopt.
std::optional<std::string> RepeatedParameter(const Tokens& t) {
  return RepeatedParameterIn(t, {OpensParameters, ParameterToken});
}

}  // namespace

const LangRules kPHPRules = {Lang::kPHP, RecognisePHP, true, NoSignature,
                             RepeatedParameter};

}  // namespace vn::merge::brace
