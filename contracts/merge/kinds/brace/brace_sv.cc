// SystemVerilog declarations of the brace-language engine. Design units
// (modules, classes, packages, programs, interfaces, checkers) are
// containers delimited by keyword pairs: the header runs to its ";", the
// body to the matching end keyword, which is kept as written (label
// included) as the closing delimiter. Members are keyed by kind and name;
// procedural blocks by their keyword and block label; a module instance by
// its instance name.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {
namespace {

bool IsOneOf(std::string_view w, std::initializer_list<std::string_view> l) {
  for (std::string_view x : l) {
    if (w == x) return true;
  }
  return false;
}

bool IsQualifier(std::string_view w) {
  return IsOneOf(w, {"automatic", "const", "extern", "local", "protected",
                     "pure", "rand", "randc", "static", "virtual"});
}

int OneChar(const Token& tok) {
  if (tok.kind != kPunct || tok.text.size() != 1) return 0;
  return tok.text[0];
}

// Walking back from token k-1 over comments and the qualifiers that may
// stand between, whether "extern" or "pure" comes first.
bool PrevIsExternOrPure(const Tokens& t, int k) {
  for (int j = k - 1; j >= 0; --j) {
    if (t[j].kind == kComment) continue;
    if (t[j].kind == kIdent &&
        IsOneOf(t[j].text,
                {"automatic", "local", "protected", "static", "virtual"})) {
      continue;
    }
    return t[j].IsIdent("extern") || t[j].IsIdent("pure");
  }
  return false;
}

struct EndKeyword {
  int close = 0;  // the end keyword
  int last = 0;   // the end keyword, or its label
};

// The end keyword that closes a construct whose body starts at token j,
// counting nested constructs of the same kind.
std::optional<EndKeyword> FindEndKeyword(const Tokens& t, int j,
                                         std::string_view open,
                                         std::string_view close) {
  const int n = static_cast<int>(t.size());
  const bool callable = open == "function" || open == "task";
  int count = 1;
  for (int k = j; k < n; ++k) {
    if (t[k].kind != kIdent) continue;
    if (t[k].text == open) {
      if (callable && PrevIsExternOrPure(t, k)) continue;
      ++count;
    } else if (t[k].text == close) {
      if (count == 1) {
        EndKeyword e{k, k};
        if (k + 2 < n && t[k + 1].IsPunct(":") && t[k + 2].kind == kIdent) {
          e.last = k + 2;
        }
        return e;
      }
      --count;
    }
  }
  return std::nullopt;
}

// The name of a function or task from its header tokens [from, to).
std::string CallableName(const Tokens& t, int from, int to) {
  int point = to;
  int depth = 0;
  for (int k = from; k < to; ++k) {
    int c = OneChar(t[k]);
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (c == '(' && depth == 0) {
      point = k;
      break;
    }
  }
  for (int k = point - 1; k >= from; --k) {
    if (t[k].kind != kIdent) continue;
    std::string name(t[k].text);
    if (k - 2 >= from && t[k - 1].IsPunct("::") && t[k - 2].kind == kIdent) {
      name = std::string(t[k - 2].text) + "::" + name;
    }
    return name;
  }
  return "";
}

// Walking back from `from` (exclusive) down to `low`: the index of the
// bracket that opens the group whose closer is at `from`, or -1.
int BackOverGroup(const Tokens& t, int from, int low, char open, char close) {
  int depth = 0;
  for (int k = from; k >= low; --k) {
    int c = OneChar(t[k]);
    if (c == close) ++depth;
    if (c == open && --depth == 0) return k;
  }
  return -1;
}

// The declared name among the tokens [from, to) of a data, parameter or
// instance declaration: the last identifier before the first "," or "=" at
// depth 0, unpacked dimensions passed over. A declaration that ends in a
// parenthesised group (a module or gate instance with its connections) is
// named by the identifier before that group: its instance name.
std::string DeclName(const Tokens& t, int from, int to) {
  int stop = to;
  int depth = 0;
  for (int k = from; k < to; ++k) {
    int c = OneChar(t[k]);
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if ((c == ',' || c == '=') && depth == 0) {
      stop = k;
      break;
    }
  }
  bool first = true;
  for (int k = stop - 1; k >= from; --k) {
    if (t[k].kind == kComment) continue;
    int c = OneChar(t[k]);
    if (c == ']' || (first && c == ')')) {
      k = BackOverGroup(t, k, from, c == ']' ? '[' : '(', static_cast<char>(c));
      if (k < 0) return "";
      first = false;
      continue;
    }
    first = false;
    if (t[k].kind == kIdent) return std::string(t[k].text);
  }
  return "";
}

// Each name a comma-separated declaration list [from, to) declares past its
// first (which names the key), as symbols "kind:name".
void AddLaterNames(const Tokens& t, int from, int to, std::string_view kind,
                   systemsDecl& d) {
  std::vector<Range> items = SplitCommaTokens(t, from, to);
  for (size_t j = 1; j < items.size(); ++j) {
    std::string name = DeclName(t, items[j].from, items[j].to);
    if (!name.empty()) d.symbols.push_back(std::string(kind) + name);
  }
}

// The names a design unit's header [from, semi) declares in its body's
// scope, as symbols under the unit's key: its parameter ports and, in an
// ANSI port list (its first port with a direction, a type or an interface),
// its ports. A non-ANSI list names ports the body declares.
void AddHeaderNames(const Tokens& t, int from, int semi, const std::string& key,
                    systemsDecl& d) {
  auto group = [&](int open, std::string_view kind) -> int {
    const int past = SkipBalanced(t, open);
    if (past < 0 || past > semi) return -1;
    std::vector<Range> items = SplitCommaTokens(t, open + 1, past - 1);
    if (kind == "var:" && !items.empty()) {
      const int head = SkipComments(t, items[0].from);
      if (head >= items[0].to || t[head].kind != kIdent ||
          SkipComments(t, head + 1) >= items[0].to) {
        return past;
      }
    }
    for (Range r : items) {
      std::string name = DeclName(t, r.from, r.to);
      if (!name.empty())
        d.symbols.push_back(key + "::" + std::string(kind) + name);
    }
    return past;
  };
  int k = SkipComments(t, from);
  if (k < semi && t[k].IsPunct("#")) {
    const int open = SkipComments(t, k + 1);
    if (open >= semi || !t[open].IsPunct("(")) return;
    const int past = group(open, "param:");
    if (past < 0) return;
    k = SkipComments(t, past);
  }
  if (k < semi && t[k].IsPunct("(")) group(k, "var:");
}

// The names a typedef's body [from, semi) binds, as symbols under its key:
// a struct's or union's members ("member:", each of its declarations'
// names) and an enum's constants, which stand in the enclosing scope
// ("enum:").
void AddTypedefNames(const Tokens& t, int from, int semi, systemsDecl& d) {
  int k = SkipComments(t, from);
  if (k >= semi || t[k].kind != kIdent) return;
  const bool aggregate = t[k].text == "struct" || t[k].text == "union";
  if (!aggregate && t[k].text != "enum") return;
  while (k < semi && !t[k].IsPunct("{")) ++k;
  const int past = k < semi ? SkipBalanced(t, k) : -1;
  if (past < 0 || past > semi) return;
  if (!aggregate) {
    for (Range r : SplitCommaTokens(t, k + 1, past - 1)) {
      const int f = SkipComments(t, r.from);
      if (f < r.to && t[f].kind == kIdent) {
        d.symbols.push_back("enum:" + std::string(t[f].text));
      }
    }
    return;
  }
  for (int s = k + 1; s < past - 1;) {
    const int e = FindSemiAtDepth0(t, s);
    if (e < 0 || e >= past - 1) break;
    for (Range r : SplitCommaTokens(t, s, e)) {
      std::string name = DeclName(t, r.from, r.to);
      if (!name.empty()) d.symbols.push_back(d.key + "::member:" + name);
    }
    s = e + 1;
  }
}

struct Block {
  int last = 0;
  std::string label;
};

// An always or initial block whose event control starts at token j.
std::optional<Block> ProceduralBlock(const Tokens& t, int j) {
  const int n = static_cast<int>(t.size());
  int k = SkipComments(t, j);
  while (k < n && t[k].IsPunct("@")) {
    k = SkipComments(t, k + 1);
    if (k < n && t[k].IsPunct("(")) {
      k = SkipBalanced(t, k);
      if (k < 0) return std::nullopt;
      k = SkipComments(t, k);
    } else if (k < n && t[k].IsPunct("*")) {
      k = SkipComments(t, k + 1);
    } else {
      break;
    }
  }
  if (k >= n) return std::nullopt;
  Block b;
  if (t[k].IsIdent("begin")) {
    if (k + 2 < n && t[k + 1].IsPunct(":") && t[k + 2].kind == kIdent) {
      b.label = std::string(t[k + 2].text);
    }
    std::optional<EndKeyword> e = FindEndKeyword(t, k + 1, "begin", "end");
    if (!e) return std::nullopt;
    b.last = e->last;
    return b;
  }
  int semi = FindSemiAtDepth0(t, k);
  if (semi < 0) return std::nullopt;
  b.last = semi;
  return b;
}

std::optional<Recognised> Leaf(std::string key, int declStart, int last) {
  Recognised r;
  r.decl = KeyedDecl(std::move(key), declStart);
  r.last = last;
  return r;
}

int NextIdent(const Tokens& t, int k) {
  k = SkipComments(t, k);
  if (k < static_cast<int>(t.size()) && t[k].kind == kIdent) return k;
  return -1;
}

std::string_view ContainerEnd(std::string_view kw) {
  if (kw == "class") return "endclass";
  if (kw == "module") return "endmodule";
  if (kw == "checker") return "endchecker";
  if (kw == "package") return "endpackage";
  if (kw == "program") return "endprogram";
  if (kw == "interface") return "endinterface";
  return "";
}

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<Recognised> RecogniseSV(std::string_view src, const Tokens& t,
                                      int i, int declStart,
                                      const DeclContext& ctx) {
  const int n = static_cast<int>(t.size());
  const int first = SkipComments(t, i);
  bool sawExtern = false;
  int k = first;
  while (k < n) {
    if (t[k].kind == kComment) {
      ++k;
    } else if (t[k].kind == kIdent && IsQualifier(t[k].text)) {
      sawExtern = sawExtern || t[k].text == "extern";
      ++k;
    } else {
      break;
    }
  }
  if (k >= n || t[k].kind != kIdent) return std::nullopt;
  const std::string_view kw = t[k].text;

  if (std::string_view end = ContainerEnd(kw); !end.empty()) {
    int p = SkipComments(t, k + 1);
    if (p < n && (t[p].IsIdent("automatic") || t[p].IsIdent("static"))) {
      p = SkipComments(t, p + 1);
    }
    if (p >= n || t[p].kind != kIdent) return std::nullopt;
    const int name = p;
    int semi = FindSemiAtDepth0(t, name + 1);
    if (semi < 0) return std::nullopt;
    std::optional<EndKeyword> e = FindEndKeyword(t, semi + 1, kw, end);
    if (!e) return std::nullopt;
    ContainerMeta m;
    m.lang = Lang::kSystemVerilog;
    m.kind = std::string(kw);
    m.name = std::string(t[name].text);
    m.headerRaw = TrimRightSpace(
        src.substr(declStart, static_cast<size_t>(t[semi].end - declStart)));
    m.headerNorm = normalizeSystemsSrc(m.headerRaw);
    m.openDelim = "";
    m.closeDelim = Trim(
        src.substr(t[e->close].start,
                   static_cast<size_t>(t[e->last].end - t[e->close].start)));
    m.bodyStart = t[semi].end;
    m.bodyEnd = t[e->close].start;
    m.src = src;
    m.indent = LineIndent(src, t[first].start);
    Recognised r;
    r.decl = KeyedDecl(std::string(kw) + ":" + m.name, declStart);
    if (kw == "module" || kw == "interface" || kw == "program") {
      AddHeaderNames(t, name + 1, semi, r.decl.key, r.decl);
    }
    r.decl.meta = m;
    r.last = e->last;
    return r;
  }
  if (kw == "function" || kw == "task") {
    int semi = FindSemiAtDepth0(t, k + 1);
    if (semi < 0) return std::nullopt;
    std::string name = CallableName(t, k + 1, semi);
    if (name.empty()) return std::nullopt;
    std::string key = std::string(kw) + ":" + name;
    bool pure = false;
    for (int j = first; j < k; ++j) pure = pure || t[j].IsIdent("pure");
    if (sawExtern || pure) return Leaf(key, declStart, semi);
    std::optional<EndKeyword> e = FindEndKeyword(
        t, semi + 1, kw, kw == "function" ? "endfunction" : "endtask");
    if (!e) return std::nullopt;
    return Leaf(key, declStart, e->last);
  }
  if (kw == "import") {
    int semi = FindSemiAtDepth0(t, k + 1);
    if (semi < 0) return std::nullopt;
    return Leaf("import:" + NormalizeTokens(t, k + 1, semi), declStart, semi);
  }
  if (kw == "typedef") {
    int semi = FindSemiAtDepth0(t, k + 1);
    if (semi < 0) return std::nullopt;
    for (int j = semi - 1; j > k; --j) {
      if (t[j].IsPunct("]")) {
        j = BackOverGroup(t, j, k + 1, '[', ']');
        if (j < 0) return std::nullopt;
        continue;
      }
      if (t[j].kind == kIdent) {
        std::optional<Recognised> r =
            Leaf("typedef:" + std::string(t[j].text), declStart, semi);
        AddTypedefNames(t, k + 1, semi, r->decl);
        return r;
      }
    }
    return std::nullopt;
  }
  if (kw == "parameter" || kw == "localparam") {
    int semi = FindSemiAtDepth0(t, k + 1);
    if (semi < 0) return std::nullopt;
    std::string name = DeclName(t, k + 1, semi);
    if (name.empty()) return std::nullopt;
    std::optional<Recognised> r = Leaf("param:" + name, declStart, semi);
    AddLaterNames(t, k + 1, semi, "param:", r->decl);
    return r;
  }
  if (!ctx.inContainer) return std::nullopt;

  if (IsOneOf(kw, {"always", "always_comb", "always_ff", "always_latch",
                   "initial"})) {
    std::optional<Block> b = ProceduralBlock(t, k + 1);
    if (!b) return std::nullopt;
    std::string key(kw);
    if (!b->label.empty()) key += ":" + b->label;
    return Leaf(key, declStart, b->last);
  }
  if (kw == "assign") {
    int semi = FindSemiAtDepth0(t, k + 1);
    if (semi < 0) return std::nullopt;
    int eq = -1;
    for (int j = k + 1; j < semi; ++j) {
      if (t[j].IsPunct("=")) {
        eq = j;
        break;
      }
    }
    if (eq < 0 || eq == k + 1) return std::nullopt;
    return Leaf("assign:" + NormalizeTokens(t, k + 1, eq), declStart, semi);
  }
  if (kw == "modport") {
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    int semi = FindSemiAtDepth0(t, name + 1);
    if (semi < 0) return std::nullopt;
    return Leaf("modport:" + std::string(t[name].text), declStart, semi);
  }
  if (IsOneOf(kw, {"clocking", "property", "sequence", "covergroup"})) {
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    std::string end = kw == "covergroup" ? "endgroup" : "end" + std::string(kw);
    std::optional<EndKeyword> e = FindEndKeyword(t, name + 1, kw, end);
    if (!e) return std::nullopt;
    return Leaf(std::string(kw) + ":" + std::string(t[name].text), declStart,
                e->last);
  }
  if (kw == "constraint") {
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    int last = ScanSemiOrBraceEnd(t, name + 1);
    if (last < 0) return std::nullopt;
    return Leaf("constraint:" + std::string(t[name].text), declStart, last);
  }
  int semi = FindSemiAtDepth0(t, k);
  if (semi < 0) return std::nullopt;
  std::string name = DeclName(t, k, semi);
  if (name.empty()) return std::nullopt;
  std::optional<Recognised> r = Leaf("var:" + name, declStart, semi);
  AddLaterNames(t, k, semi, "var:", r->decl);
  return r;
}

// SystemVerilog keys carry no signature.
std::string NoSignature(std::string_view /*key*/) { return ""; }

}  // namespace

const LangRules kSystemVerilogRules = {Lang::kSystemVerilog, RecogniseSV, true,
                                       NoSignature};

}  // namespace vn::merge::brace
