// Solidity declarations of the brace-language engine: contracts, libraries
// and interfaces are containers merged member by member; functions, events
// and errors are keyed by name and parameter types (overloads stay apart,
// while parameter names and data locations are left out of the key);
// structs, enums, value types, using directives, modifiers, the special
// functions and variables are leaves.
#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {
namespace {

int NextIdent(const Tokens& t, int k) {
  k = SkipComments(t, k);
  if (k < static_cast<int>(t.size()) && t[k].kind == kIdent) return k;
  return -1;
}

// The canonical parameter types of the tokens [from, to) of a parameter
// list: names, data locations and "indexed" dropped, the short integer
// aliases spelled out, joined by ",".
std::string ParamTypes(const Tokens& t, int from, int to) {
  std::string out;
  bool first = true;
  for (const Range& r : SplitCommaTokens(t, from, to)) {
    Tokens kept;
    for (int k = r.from; k < r.to; ++k) {
      const Token& tok = t[k];
      if (tok.kind == kComment) continue;
      if (tok.kind == kIdent &&
          (tok.text == "memory" || tok.text == "storage" ||
           tok.text == "calldata" || tok.text == "indexed")) {
        continue;
      }
      kept.push_back(tok);
    }
    if (kept.empty()) continue;
    if (kept.size() > 1 && kept.back().kind == kIdent &&
        !kept[kept.size() - 2].IsPunct(".")) {
      kept.pop_back();
    }
    for (Token& tok : kept) {
      if (tok.kind != kIdent) continue;
      if (tok.text == "uint") tok.text = "uint256";
      if (tok.text == "int") tok.text = "int256";
      if (tok.text == "byte") tok.text = "bytes1";
    }
    if (!first) out.push_back(',');
    first = false;
    out += NormalizeTokens(kept);
  }
  return out;
}

std::optional<Recognised> Leaf(std::string key, int declStart, int last) {
  Recognised r;
  r.decl = KeyedDecl(std::move(key), declStart);
  r.last = last;
  return r;
}

// The names of a struct's members or an enum's values (its braces at open
// and close), as symbols under its key, so that the count sees them: an
// enum's words between commas, and of each member of a struct, which names
// itself after its type, the last word before its ";".
void AddMemberNames(const Tokens& t, int open, int close, bool is_enum,
                    systemsDecl& d) {
  int depth = 0;
  int last_word = -1;
  for (int k = open + 1; k < close; ++k) {
    const Token& x = t[k];
    if (x.kind == kIdent && depth == 0) {
      if (is_enum && last_word < 0) {
        d.symbols.push_back(d.key + "::member:" + std::string(x.text));
      }
      last_word = k;
      continue;
    }
    if (x.kind != kPunct || x.text.size() != 1) continue;
    const char c = x.text[0];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (depth == 0 && c == (is_enum ? ',' : ';')) {
      if (!is_enum && last_word >= 0) {
        d.symbols.push_back(d.key +
                            "::member:" + std::string(t[last_word].text));
      }
      last_word = -1;
    }
  }
}

std::optional<Recognised> RecogniseSolidity(std::string_view src,
                                            const Tokens& t, int i,
                                            int declStart,
                                            const DeclContext& ctx) {
  const int n = static_cast<int>(t.size());
  const int first = SkipComments(t, i);
  if (first >= n || t[first].kind != kIdent) return std::nullopt;
  int k = first;
  if (t[k].text == "abstract") {
    k = NextIdent(t, k + 1);
    if (k < 0) return std::nullopt;
  }
  const std::string_view kw = t[k].text;
  const bool in = ctx.inContainer;

  if (kw == "contract" || kw == "library" || kw == "interface") {
    if (in) return std::nullopt;
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    int open = FindOpeningBrace(t, name + 1);
    if (open < 0) return std::nullopt;
    int after = SkipBalanced(t, open);
    if (after < 0) return std::nullopt;
    Recognised r;
    r.decl = KeyedDecl("type:" + std::string(t[name].text), declStart);
    r.decl.meta = MakeContainerMeta(src, t, first, declStart, open, after - 1,
                                    Lang::kSolidity, std::string(kw),
                                    std::string(t[name].text));
    r.last = after - 1;
    return r;
  }
  if (kw == "struct" || kw == "enum") {
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    int open = FindOpeningBrace(t, name + 1);
    if (open < 0) return std::nullopt;
    int after = SkipBalanced(t, open);
    if (after < 0) return std::nullopt;
    std::optional<Recognised> r =
        Leaf("type:" + std::string(t[name].text), declStart, after - 1);
    AddMemberNames(t, open, after - 1, kw == "enum", r->decl);
    return r;
  }
  if (kw == "type") {
    int semi = FindSemiAtDepth0(t, k + 1);
    if (semi < 0) return std::nullopt;
    int name = SkipComments(t, k + 1);
    if (name >= semi || t[name].kind != kIdent) return std::nullopt;
    return Leaf("type:" + std::string(t[name].text), declStart, semi);
  }
  if (kw == "function" || kw == "event" || kw == "error") {
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    int open = SkipComments(t, name + 1);
    if (open >= n || !t[open].IsPunct("(")) return std::nullopt;
    int after = SkipBalanced(t, open);
    if (after < 0) return std::nullopt;
    int last = kw == "function" ? ScanSemiOrBraceEnd(t, after)
                                : FindSemiAtDepth0(t, after);
    if (last < 0) return std::nullopt;
    std::string prefix = kw == "function" ? "fn" : std::string(kw);
    return Leaf(prefix + ":" + std::string(t[name].text) + "(" +
                    ParamTypes(t, open + 1, after - 1) + ")",
                declStart, last);
  }
  if (kw == "using") {
    int semi = FindSemiAtDepth0(t, k + 1);
    if (semi < 0) return std::nullopt;
    return Leaf("using:" + NormalizeTokens(t, k + 1, semi), declStart, semi);
  }
  if (kw == "modifier") {
    if (!in) return std::nullopt;
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    int last = ScanSemiOrBraceEnd(t, name + 1);
    if (last < 0) return std::nullopt;
    return Leaf("modifier:" + std::string(t[name].text), declStart, last);
  }
  if (kw == "constructor" || kw == "receive" || kw == "fallback") {
    if (!in) return std::nullopt;
    int next = SkipComments(t, k + 1);
    int from = next;
    if (next < n && t[next].IsPunct("(")) {
      from = SkipBalanced(t, next);
      if (from < 0) return std::nullopt;
    }
    int last = ScanSemiOrBraceEnd(t, from);
    if (last < 0) return std::nullopt;
    return Leaf(std::string(kw), declStart, last);
  }
  // A state variable, a constant or any other declaration that begins with
  // a type: named by the last identifier before its "=" (or ";").
  int semi = FindSemiAtDepth0(t, k);
  if (semi < 0) return std::nullopt;
  int mark = semi;
  int depth = 0;
  for (int j = k; j < semi; ++j) {
    const Token& tok = t[j];
    if (tok.kind != kPunct || tok.text.size() != 1) continue;
    char c = tok.text[0];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == '=' && depth == 0) {
      mark = j;
      break;
    }
  }
  for (int j = mark - 1; j >= k; --j) {
    if (t[j].kind == kIdent) {
      return Leaf("var:" + std::string(t[j].text), declStart, semi);
    }
  }
  return std::nullopt;
}

// Functions, events and errors carry their parameter types in the key; the
// part before the "(" names the declaration.
std::string SoliditySignatureName(std::string_view key) {
  if (!key.starts_with("fn:") && !key.starts_with("event:") &&
      !key.starts_with("error:")) {
    return "";
  }
  size_t p = key.find('(');
  return p == std::string_view::npos ? "" : std::string(key.substr(0, p));
}

bool OpensParameters(const Token& x) {
  for (std::string_view w :
       {"function", "modifier", "event", "error", "constructor"}) {
    if (x.IsIdent(w)) return true;
  }
  return false;
}

// A parameter's name is the last of two or more words before the comma that
// ends it (a lone word is a type, and the parameter unnamed); its type, data
// location and an event's indexed mark stand before it.
ParamToken ParameterToken(const Tokens& t, int j, int past) {
  const Token& x = t[j];
  if (x.IsPunct(",")) return ParamToken::kSeparator;
  if (x.IsPunct("[") || x.IsPunct("]") || x.IsPunct("(") || x.IsPunct(")") ||
      x.IsPunct(".") || x.IsPunct("=>")) {
    return ParamToken::kModifier;
  }
  if (x.kind != kIdent) return ParamToken::kOther;
  const int next = SkipComments(t, j + 1);
  const bool last = next >= past - 1 || t[next].IsPunct(",");
  if (!last) return ParamToken::kModifier;
  int prev = j - 1;
  while (prev >= 0 && t[prev].kind == kComment) --prev;
  const bool alone =
      prev < 0 || t[prev].IsPunct(",") || SkipBalanced(t, prev) == past;
  for (std::string_view w :
       {"indexed", "memory", "storage", "calldata", "payable"}) {
    if (x.IsIdent(w)) return ParamToken::kModifier;
  }
  return alone ? ParamToken::kOther : ParamToken::kName;
}

// A parameter name that one function's, modifier's, event's or error's list
// binds twice ("function f(uint a, uint a)", an identifier already
// declared), or nullopt.
std::optional<std::string> RepeatedParameter(const Tokens& t) {
  return RepeatedParameterIn(t, {OpensParameters, ParameterToken});
}

// The token before t[k], comments skipped, or -1.
int Before(const Tokens& t, int k) {
  for (--k; k >= 0 && t[k].kind == kComment; --k) {
  }
  return k;
}

// A function's, modifier's or statement's body, or a block nested among
// statements: the words of its head, read back over the brackets it holds,
// say which. An assembly block (whose Yul
// scopes are its own), a contract's, a struct's or an enum's body count
// nothing.
bool CodeBlock(const Tokens& t, const std::vector<int>& match, int open) {
  static constexpr std::string_view kHeads[] = {
      "function",  "modifier", "constructor", "fallback", "receive",
      "if",        "for",      "while",       "catch",    "try",
      "unchecked", "else",     "do"};
  int k = Before(t, open);
  if (k < 0) return false;
  if (t[k].IsPunct(";") || t[k].IsPunct("{") || t[k].IsPunct("}")) return true;
  for (; k >= 0; k = Before(t, k)) {
    const Token& x = t[k];
    if (x.IsPunct(")") || x.IsPunct("]")) {
      // Back over the group to its opener.
      int depth = 0;
      for (; k >= 0; --k) {
        if (t[k].IsPunct(")") || t[k].IsPunct("]")) ++depth;
        if ((t[k].IsPunct("(") || t[k].IsPunct("[")) && match[k] >= 0 &&
            --depth == 0) {
          break;
        }
      }
      if (k < 0) return false;
      continue;
    }
    // A head holds words, their dots and bracketed groups only: any other
    // token puts the brace in an expression (and ends the walk back).
    if (x.kind != kIdent && !x.IsPunct(".")) return false;
    if (IdentIn(x, kHeads)) return true;
  }
  return false;
}

bool NotALocal(const Token& x) {
  static constexpr std::string_view kWords[] = {
      "return", "emit",  "delete",   "revert",    "break",   "continue",
      "else",   "do",    "if",       "for",       "while",   "try",
      "catch",  "new",   "assembly", "unchecked", "true",    "false",
      "this",   "super", "payable",  "memory",    "storage", "calldata"};
  return IdentIn(x, kWords);
}

// The name a local declaration at t[j] declares: a type (a word, a
// qualified one, a mapping, array marks, "payable"), a data location, and
// the name before "=" or ";"; -1 for any other statement.
int DeclaresLocal(const Tokens& t, const std::vector<int>& match, int j,
                  int end) {
  if (t[j].kind != kIdent || NotALocal(t[j])) return -1;
  auto next = [&](int k) {
    const int n = SkipComments(t, k + 1);
    return n < 0 || n >= end ? end : n;
  };
  int k = next(j);
  if (t[j].IsIdent("mapping")) {
    if (k >= end || !t[k].IsPunct("(") || match[k] < 0) return -1;
    k = next(match[k]);
  }
  while (k < end && t[k].IsPunct(".")) {
    k = next(k);
    if (k >= end || t[k].kind != kIdent) return -1;
    k = next(k);
  }
  while (k < end && t[k].IsPunct("[") && match[k] >= 0) k = next(match[k]);
  if (k < end && t[k].IsIdent("payable")) k = next(k);
  if (k < end && (t[k].IsIdent("memory") || t[k].IsIdent("storage") ||
                  t[k].IsIdent("calldata"))) {
    k = next(k);
  }
  if (k >= end || t[k].kind != kIdent || NotALocal(t[k])) return -1;
  const int after = next(k);
  return after < end && (t[after].IsPunct("=") || t[after].IsPunct(";")) ? k
                                                                         : -1;
}

// A local that one block declares twice ("uint a;" and later "bool a;",
// an identifier already declared), or nullopt. Blocks scope their locals
// as C99 does, so a nested block's local only hides an outer one.
std::optional<std::string> RepeatedLocal(const Tokens& t) {
  return RepeatedTypedLocalIn(t, {CodeBlock, DeclaresLocal});
}

}  // namespace

const LangRules kSolidityRules = {
    .lang = Lang::kSolidity,
    .recognise = RecogniseSolidity,
    .signatureName = SoliditySignatureName,
    .repeatedParameter = RepeatedParameter,
    .repeatedLocal = RepeatedLocal,
};

}  // namespace vn::merge::brace
