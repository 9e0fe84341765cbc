#include "contracts/merge/kinds/c_java_csharp/c_family.h"

#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/parameters.h"
#include "contracts/merge/common/source.h"

namespace vn::merge::cfamily {
namespace {

// An initialiser block, or a field or variable given a value: what runs in
// the order the text has it (static and instance initialisers, a
// translation unit's globals, a class's members).
bool Initialises(const systemsDecl& d) {
  const std::string_view k = d.key;
  if (k.starts_with("init:")) return true;
  return (k.starts_with("field:") || k.starts_with("fields:") ||
          k.starts_with("var:") || k.starts_with("vars:")) &&
         d.src.find('=') != std::string::npos;
}

// Whether both sides add initialisers between the same two declarations of
// base: the merge would choose which runs first, and a value one side
// computes from what the other sets changes.
bool BothInitialiseInOneGap(const std::vector<systemsDecl>& base,
                            const std::vector<systemsDecl>& ours,
                            const std::vector<systemsDecl>& theirs) {
  std::unordered_map<std::string_view, size_t> in_base;
  for (size_t i = 0; i < base.size(); ++i) in_base.emplace(base[i].key, i);
  auto gaps = [&](const std::vector<systemsDecl>& side) {
    std::vector<bool> out(base.size() + 1, false);
    size_t gap = 0;
    for (const systemsDecl& d : side) {
      if (auto it = in_base.find(d.key); it != in_base.end()) {
        gap = it->second + 1;
      } else if (Initialises(d)) {
        out[gap] = true;
      }
    }
    return out;
  };
  const std::vector<bool> go = gaps(ours), gt = gaps(theirs);
  for (size_t g = 0; g < go.size(); ++g) {
    if (go[g] && gt[g]) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<systemsDecl>> MergeDeclList(
    const std::vector<systemsDecl>& base, std::vector<systemsDecl> ours,
    std::vector<systemsDecl> theirs, const bothChangedFunc& both) {
  declReattachComments(base, ours);
  declReattachComments(base, theirs);
  if (declMovedApart(base, ours, theirs)) return std::nullopt;
  if (BothInitialiseInOneGap(base, ours, theirs)) return std::nullopt;
  return mergeSystemsDecls(base, ours, theirs, both);
}

std::string JoinDecls(const std::vector<systemsDecl>& decls) {
  std::string out;
  for (const systemsDecl& d : decls) {
    out += d.src;
    out += '\n';
  }
  return out;
}

std::optional<int> ChangedVersion(std::string_view base, std::string_view ours,
                                  std::string_view theirs) {
  std::string b = normalizeSystemsSrc(base);
  std::string o = normalizeSystemsSrc(ours);
  std::string t = normalizeSystemsSrc(theirs);
  if (o != b && t != b && o != t) return std::nullopt;
  return o != b ? 1 : t != b ? 2 : 0;
}

systemsDecl RenderContainer(const systemsDecl& b, const ContainerText& base,
                            const ContainerText& head, std::string_view opening,
                            const std::vector<systemsDecl>& members,
                            std::string_view tail) {
  // The members are written as they stand in their sides, after the
  // header and brace of the side whose header the merge takes.
  std::string src(LayoutOf(b.src));
  src.append(ThroughOffset(head.src, head.header_raw, head.open_brace));
  src.append(opening);
  for (const systemsDecl& m : members) {
    src += '\n';
    src += m.src;
  }
  src += '\n';
  src.append(LeadingLayout(base.src, base.close_brace));
  src += '}';
  src.append(tail);
  systemsDecl out;
  out.key = b.key;
  out.symbols = b.symbols;
  out.normSrc = normalizeSystemsSrc(src);
  out.src = std::move(src);
  return out;
}

systemsDecl KeyedDecl(std::string_view src, const std::string& key,
                      const std::vector<std::string>& symbols, int start,
                      int end) {
  systemsDecl s;
  s.key = key;
  if (symbols.empty()) {
    s.symbols.push_back(key);
  } else {
    s.symbols = symbols;
  }
  s.normSrc = std::string(
      TrimSourceSpace(src.substr(start, static_cast<size_t>(end - start))));
  s.src = LaidOut(src, start, end);
  s.start = start;
  s.end = end;
  return s;
}

const std::string* NewDuplicate(
    const std::unordered_map<std::string, int>& base,
    const std::unordered_map<std::string, int>& merged) {
  const std::string* worst = nullptr;
  for (const auto& [key, n] : merged) {
    auto it = base.find(key);
    int before = it == base.end() ? 0 : it->second;
    if (n > 1 && n > before && (worst == nullptr || key < *worst)) {
      worst = &key;
    }
  }
  return worst;
}

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The non-comment token before i, or kNone.
size_t Before(const jc::Tokens& t, size_t i) {
  while (i > 0) {
    if (t[--i].kind != jc::Tok::kComment) return i;
  }
  return kNone;
}

// The non-comment token after i, or t.size().
size_t After(const jc::Tokens& t, size_t i) {
  for (++i; i < t.size() && t[i].kind == jc::Tok::kComment; ++i) {
  }
  return i;
}

// The words that, standing where a method's name or return type would, make
// the parentheses after them a statement's or an expression's.
bool StatementWord(const jc::Token& x) {
  for (std::string_view w :
       {"if",           "while",  "for",    "foreach", "switch",  "catch",
        "synchronized", "using",  "lock",   "fixed",   "checked", "unchecked",
        "when",         "nameof", "typeof", "sizeof",  "default", "super",
        "this",         "base",   "return", "new",     "throw",   "else",
        "case",         "yield",  "await",  "in",      "is",      "as",
        "assert",       "do",     "goto",   "and",     "or",      "not"}) {
    if (x.Word(w)) return true;
  }
  return false;
}

// Whether the parentheses t[open] .. t[close] hold a declared method's,
// constructor's or local function's parameters: a name after a return type
// (a word, or a generic or array type's closer) with a body, a throws
// clause, an expression body, a constructor initialiser or, after a plain
// type, a ";" behind them; or a constructor's name beginning a member with
// a body behind.
bool DeclaredList(const jc::Tokens& t, size_t open, size_t close) {
  const size_t name = Before(t, open);
  if (name == kNone || t[name].kind != jc::Tok::kIdent ||
      StatementWord(t[name])) {
    return false;
  }
  const size_t after = After(t, close);
  if (after >= t.size()) return false;
  const jc::Token& a = t[after];
  const bool body =
      a.Punct("{") || a.Word("throws") || a.Punct("=>") || a.Word("where");
  const size_t before = Before(t, name);
  if (before == kNone) return body;
  const jc::Token& b = t[before];
  if (b.kind == jc::Tok::kIdent) {
    return !StatementWord(b) && (body || a.Punct(";"));
  }
  if (b.Punct(">") || b.Punct(">>") || b.Punct("]") || b.Punct("?")) {
    return body;
  }
  return (b.Punct("{") || b.Punct(";") || b.Punct("}")) &&
         (a.Punct("{") || a.Punct(":"));
}

// Whether the parentheses t[open] .. t[close] hold a C or C++ function
// definition's parameters: a name after a return type, a pointer's or
// reference's mark or a qualifier's "::", and a body behind them, past the
// qualifiers and a trailing return type ("T x(a, b);" may construct a
// variable, "TEST(A, B) {" is a macro's).
bool DefinedList(const jc::Tokens& t, size_t open, size_t close) {
  const size_t name = Before(t, open);
  if (name == kNone || t[name].kind != jc::Tok::kIdent ||
      StatementWord(t[name])) {
    return false;
  }
  const size_t before = Before(t, name);
  if (before == kNone) return false;
  const jc::Token& b = t[before];
  if (!(b.kind == jc::Tok::kIdent && !StatementWord(b)) && !b.Punct(">") &&
      !b.Punct("*") && !b.Punct("&") && !b.Punct("&&") && !b.Punct("::")) {
    return false;
  }
  size_t after = After(t, close);
  while (after < t.size() &&
         (t[after].Word("const") || t[after].Word("noexcept") ||
          t[after].Word("override") || t[after].Word("final") ||
          t[after].Word("volatile") || t[after].Punct("&") ||
          t[after].Punct("&&"))) {
    after = After(t, after);
  }
  if (after >= t.size()) return false;
  return t[after].Punct("{") || t[after].Punct("->") ||
         (b.Punct("::") && t[after].Punct(":"));
}

// The words of C and C++ that name a type, or qualify one, and never a
// parameter.
bool CTypeWord(const jc::Token& x) {
  for (std::string_view w :
       {"int",    "char",     "short",    "long",     "unsigned",
        "signed", "float",    "double",   "bool",     "void",
        "auto",   "wchar_t",  "char8_t",  "char16_t", "char32_t",
        "const",  "volatile", "struct",   "class",    "enum",
        "union",  "typename", "register", "restrict"}) {
    if (x.Word(w)) return true;
  }
  return false;
}

// The words that qualify a type written after them ("const Foo").
bool TypeQualifier(const jc::Token& x) {
  for (std::string_view w :
       {"const", "volatile", "struct", "class", "enum", "union", "typename"}) {
    if (x.Word(w)) return true;
  }
  return false;
}

// Each bracket's match, and the innermost bracket around each, found in one
// pass (kNone where there is none).
struct Brackets {
  std::vector<size_t> match, inside;
};

Brackets MatchBrackets(const jc::Tokens& t) {
  Brackets b{std::vector<size_t>(t.size(), kNone),
             std::vector<size_t>(t.size(), kNone)};
  std::vector<size_t> open;
  for (size_t j = 0; j < t.size(); ++j) {
    const jc::Token& x = t[j];
    if (x.Punct("(") || x.Punct("[") || x.Punct("{")) {
      if (!open.empty()) b.inside[j] = open.back();
      open.push_back(j);
    } else if ((x.Punct(")") || x.Punct("]") || x.Punct("}")) &&
               !open.empty()) {
      b.match[open.back()] = j;
      open.pop_back();
    }
  }
  return b;
}

// The labels of one switch body's case at t[at] ("case A, B:" names two),
// read up to its ":" or "->" at its own depth; the one already in labels,
// or nullopt. end is set to the token that ends it.
std::optional<std::string> RepeatedLabelOfCase(
    const jc::Tokens& t, size_t at, size_t close,
    std::unordered_set<std::string>& labels, size_t& end) {
  std::string cur;
  int depth = 0;
  for (end = After(t, at); end < close; end = After(t, end)) {
    const jc::Token& y = t[end];
    if (depth == 0 && (y.Punct(":") || y.Punct("->") || y.Punct(","))) {
      if (!cur.empty() && !labels.insert(cur).second) return cur;
      cur.clear();
      if (!y.Punct(",")) break;
      continue;
    }
    if (y.Punct("(") || y.Punct("[") || y.Punct("{")) ++depth;
    if (y.Punct(")") || y.Punct("]") || y.Punct("}")) --depth;
    if (!cur.empty()) cur.push_back(' ');
    cur += y.text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RepeatedCaseLabel(const jc::Tokens& t) {
  const Brackets br = MatchBrackets(t);
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].Word("switch")) continue;
    const size_t cond = After(t, i);
    if (cond >= t.size() || !t[cond].Punct("(") || br.match[cond] == kNone) {
      continue;
    }
    const size_t body = After(t, br.match[cond]);
    if (body >= t.size() || !t[body].Punct("{") || br.match[body] == kNone) {
      continue;
    }
    const size_t close = br.match[body];
    std::unordered_set<std::string> labels;
    for (size_t j = After(t, body); j < close; j = After(t, j)) {
      const jc::Token& x = t[j];
      if ((x.Punct("(") || x.Punct("[") || x.Punct("{")) &&
          br.match[j] != kNone) {
        j = br.match[j];
        continue;
      }
      const size_t prev = Before(t, j);
      if (x.Word("default")) {
        const size_t next = After(t, j);
        if (next < close && (t[next].Punct(":") || t[next].Punct("->")) &&
            !labels.insert("default").second) {
          return "default";
        }
        continue;
      }
      // C#'s "goto case 1;" jumps to a label and is none.
      if (!x.Word("case") || (prev != kNone && t[prev].Word("goto"))) continue;
      size_t end = j;
      if (std::optional<std::string> l =
              RepeatedLabelOfCase(t, j, close, labels, end)) {
        return l;
      }
      if (end >= close) break;
      j = end;
    }
  }
  return std::nullopt;
}

namespace {

// Whether the parentheses t[open] .. t[close] hold a Java or C# lambda's
// parameters ("(a, b) -> a", "(int a, int b) => a"), outside a C# switch
// expression, whose arms are patterns ("(Color.Red, _) => 1") that may name
// one constant twice; inside is the innermost bracket around them.
bool LambdaList(const jc::Tokens& t, size_t close, size_t inside) {
  const size_t after = After(t, close);
  if (after >= t.size() || !(t[after].Punct("->") || t[after].Punct("=>"))) {
    return false;
  }
  if (inside == kNone || !t[inside].Punct("{")) return true;
  const size_t before = Before(t, inside);
  return before == kNone || !t[before].Word("switch");
}

}  // namespace

std::optional<std::string> RepeatedParameter(const jc::Tokens& t, bool c) {
  const Brackets br = MatchBrackets(t);
  const std::vector<size_t>& match = br.match;
  const std::vector<size_t>& inside = br.inside;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].Punct("(") || match[i] == kNone) continue;
    const size_t close = match[i];
    if (!(c ? DefinedList(t, i, close)
            : DeclaredList(t, i, close) || LambdaList(t, close, inside[i]))) {
      continue;
    }
    // A parameter's name is the word that ends it, past its type, modifiers
    // and annotations or attributes (a bracket group stands for one, or
    // for an array's dimensions, "a[]" included).
    ParameterNames names(/*angles=*/true);
    for (size_t j = i + 1; j < close; ++j) {
      const jc::Token& x = t[j];
      if (x.kind == jc::Tok::kComment) continue;
      ParamToken kind = ParamToken::kModifier;
      if (x.Punct(",")) {
        kind = ParamToken::kSeparator;
      } else if (x.Punct("=")) {
        kind = ParamToken::kOther;
      } else if (x.kind == jc::Tok::kIdent) {
        size_t next = After(t, j);
        while (next < close && t[next].Punct("[") && match[next] != kNone &&
               match[next] < close) {
          next = After(t, match[next]);
        }
        // "_" may stand for several unused parameters of a lambda.
        if ((next >= close || t[next].Punct(",") || t[next].Punct("=")) &&
            x.text != "_") {
          kind = ParamToken::kName;
        }
        // C and C++ parameters may go unnamed: a type word, a lone or
        // qualified type ("std::string") or one after a qualifier ("const
        // Foo") names nothing.
        const size_t prev = Before(t, j);
        if (c && kind == ParamToken::kName &&
            (CTypeWord(x) || prev == i || t[prev].Punct(",") ||
             t[prev].Punct("::") || TypeQualifier(t[prev]))) {
          kind = ParamToken::kOther;
        }
      }
      if (std::optional<std::string_view> p = names.Read(kind, x.text)) {
        return std::string(*p);
      }
      if ((x.Punct("(") || x.Punct("[") || x.Punct("{")) && match[j] != kNone) {
        j = match[j];
      }
    }
  }
  return std::nullopt;
}

namespace {

// The index past a local's type that begins at t[i] ("int", "a.B<C>[]",
// "int?"), or kNone where no type begins there.
size_t PastLocalType(const jc::Tokens& t, size_t i, size_t end) {
  if (i >= end || !t[i].Ident() || StatementWord(t[i])) return kNone;
  size_t j = After(t, i);
  while (j < end) {
    if (t[j].Punct("<")) {
      std::optional<size_t> past = jc::SkipAngles(t, j, end);
      if (!past) return kNone;
      j = jc::SkipComments(t, *past, end);
    } else if (t[j].Punct(".")) {
      const size_t k = After(t, j);
      if (k >= end || !t[k].Ident()) return kNone;
      j = After(t, k);
    } else if (t[j].Punct("[")) {
      const size_t k = After(t, j);
      if (k >= end || !t[k].Punct("]")) break;
      j = After(t, k);
    } else if (t[j].Punct("?")) {
      j = After(t, j);
    } else {
      break;
    }
  }
  return j;
}

// Whether t[j] is a local's name: a word ending a declarator, past the
// array marks Java allows after it ("int a[] = …").
bool DeclaratorName(const jc::Tokens& t, const std::vector<size_t>& match,
                    size_t j, size_t end) {
  if (j >= end || !t[j].Ident() || StatementWord(t[j]) || t[j].text == "_") {
    return false;
  }
  size_t k = After(t, j);
  while (k < end && t[k].Punct("[") && match[k] != kNone) {
    k = After(t, match[k]);
  }
  return k < end && (t[k].Punct("=") || t[k].Punct(";") || t[k].Punct(","));
}

// The names the local declaration at the head of a statement t[i] declares
// ("final int a = 1, b;" declares a and b); none for any other statement.
std::vector<std::string_view> LocalNames(const jc::Tokens& t,
                                         const std::vector<size_t>& match,
                                         size_t i, size_t end) {
  for (std::string_view w : {"final", "const", "ref", "readonly", "scoped"}) {
    if (i < end && t[i].Word(w)) return LocalNames(t, match, After(t, i), end);
  }
  std::vector<std::string_view> names;
  size_t j = PastLocalType(t, i, end);
  if (j == kNone || !DeclaratorName(t, match, j, end)) return names;
  while (true) {
    names.push_back(t[j].text);
    // The next declarator follows a comma at the statement's own depth.
    for (j = After(t, j); j < end && !t[j].Punct(",") && !t[j].Punct(";");
         j = After(t, j)) {
      if ((t[j].Punct("(") || t[j].Punct("[") || t[j].Punct("{")) &&
          match[j] != kNone) {
        j = match[j];
      }
    }
    if (j >= end || t[j].Punct(";")) return names;
    j = After(t, j);
    if (!DeclaratorName(t, match, j, end)) return names;
  }
}

// How a block's locals meet the locals of the block around it.
enum class BlockKind {
  kStatement,  // an if's, loop's, try's or bare block: sees the outer ones
  kBody,       // a method's, constructor's or lambda's body: starts afresh
  kOther,      // a type's body, an initialiser list: starts afresh
};

// The kind of the block t[open]; opener has each closer's opener.
BlockKind KindOfBlock(const jc::Tokens& t, const std::vector<size_t>& opener,
                      size_t open) {
  const size_t prev = Before(t, open);
  if (prev == kNone) return BlockKind::kOther;
  const jc::Token& p = t[prev];
  if (p.Punct("->") || p.Punct("=>")) return BlockKind::kBody;
  if (p.Punct("{") || p.Punct(";") || p.Punct("}")) {
    return BlockKind::kStatement;
  }
  for (std::string_view w :
       {"else", "try", "finally", "do", "unsafe", "checked", "unchecked"}) {
    if (p.Word(w)) return BlockKind::kStatement;
  }
  if (!p.Punct(")")) return BlockKind::kOther;
  const size_t lp = opener[prev];
  if (lp == kNone) return BlockKind::kOther;
  const size_t word = Before(t, lp);
  if (word != kNone) {
    for (std::string_view w :
         {"if", "while", "for", "foreach", "switch", "catch", "using", "lock",
          "fixed", "synchronized", "try"}) {
      if (t[word].Word(w)) return BlockKind::kStatement;
    }
  }
  return DeclaredList(t, lp, prev) ? BlockKind::kBody : BlockKind::kOther;
}

// The block t[open] .. its closer, whose statements see the names in seen;
// code tells that it holds statements, so that a block nested in it sees
// its locals.
std::optional<std::string> RepeatedLocalInBlock(
    const jc::Tokens& t, const std::vector<size_t>& match,
    const std::vector<size_t>& opener, size_t open,
    std::unordered_set<std::string_view> seen, bool code) {
  const size_t close = match[open];
  int depth = 0;
  size_t prev = open;
  for (size_t j = After(t, open); j < close; prev = j, j = After(t, j)) {
    const jc::Token& x = t[j];
    if (x.Punct("{") && match[j] != kNone) {
      const BlockKind kind = KindOfBlock(t, opener, j);
      const bool sees = code && depth == 0 && kind == BlockKind::kStatement;
      if (std::optional<std::string> r = RepeatedLocalInBlock(
              t, match, opener, j,
              sees ? seen : std::unordered_set<std::string_view>{},
              kind == BlockKind::kBody || sees)) {
        return r;
      }
      j = match[j];
      continue;
    }
    if (x.Punct("(") || x.Punct("[")) ++depth;
    if (x.Punct(")") || x.Punct("]")) --depth;
    const jc::Token& p = t[prev];
    // A case label's ":" heads a statement of the switch's one scope.
    const bool head = p.Punct("{") || p.Punct(";") || p.Punct("}") ||
                      p.Punct(":") || (p.Punct(")") && depth == 0);
    if (depth != 0 || !head) continue;
    for (std::string_view name : LocalNames(t, match, j, close)) {
      if (!seen.insert(name).second) return std::string(name);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RepeatedLocal(const jc::Tokens& t) {
  const Brackets br = MatchBrackets(t);
  std::vector<size_t> opener(t.size(), kNone);
  for (size_t i = 0; i < t.size(); ++i) {
    if (br.match[i] != kNone) opener[br.match[i]] = i;
  }
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].Punct("{") || br.match[i] == kNone) continue;
    if (std::optional<std::string> r =
            RepeatedLocalInBlock(t, br.match, opener, i, {}, false)) {
      return r;
    }
    i = br.match[i];
  }
  return std::nullopt;
}

}  // namespace vn::merge::cfamily
