// Gleam declarations of the brace-language engine: custom types, constants
// and functions, each one keyed leaf merged whole (Gleam has no containers
// whose members could merge apart), with the values each binds (a type's
// constructors and their labels) as symbols. Any other top-level statement
// refuses.
#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {
namespace {

// Comments, attributes ("@name" with an optional argument list) and the
// modifiers "pub" and "opaque" from k on: the first other token, or -1 for
// a malformed attribute.
int SkipAttrsAndMods(const Tokens& t, int k) {
  const int n = static_cast<int>(t.size());
  while (k < n) {
    const Token& tok = t[k];
    if (tok.kind == kComment || tok.IsIdent("pub") || tok.IsIdent("opaque")) {
      ++k;
    } else if (tok.IsPunct("@")) {
      if (k + 1 >= n || t[k + 1].kind != kIdent) return -1;
      k += 2;
      if (k < n && t[k].IsPunct("(")) {
        k = SkipBalanced(t, k);
        if (k < 0) return -1;
      }
    } else {
      break;
    }
  }
  return k;
}

bool IsDeclStart(const Token& tok) {
  return tok.IsPunct("@") || tok.IsIdent("fn") || tok.IsIdent("pub") ||
         tok.IsIdent("type") || tok.IsIdent("const") || tok.IsIdent("import");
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

// The constructors of a custom type whose body's braces stand at open and
// close, as symbols: each a value of the module ("value:Name"), which no
// other constructor, function or constant may name, and each label of its
// fields under it ("value:Name::label:l").
void AddConstructors(const Tokens& t, int open, int close, systemsDecl& d) {
  for (int k = open + 1; k < close; ++k) {
    const Token& x = t[k];
    if (x.IsPunct("@")) {
      k = SkipComments(t, k + 2);
      if (k < close && t[k].IsPunct("(")) k = SkipBalanced(t, k);
      if (k < 0) return;
      --k;
      continue;
    }
    if (x.kind != kIdent) continue;
    const std::string ctor = "value:" + std::string(x.text);
    d.symbols.push_back(ctor);
    const int p = SkipComments(t, k + 1);
    if (p >= close || !t[p].IsPunct("(")) continue;
    const int past = SkipBalanced(t, p);
    if (past < 0 || past > close) return;
    for (Range r : SplitCommaTokens(t, p + 1, past - 1)) {
      const int label = SkipComments(t, r.from);
      const int colon = SkipComments(t, label + 1);
      if (colon < r.to && t[label].kind == kIdent && t[colon].IsPunct(":")) {
        d.symbols.push_back(ctor + "::label:" + std::string(t[label].text));
      }
    }
    k = past - 1;
  }
}

std::optional<Recognised> RecogniseGleam(std::string_view /*src*/,
                                         const Tokens& t, int i, int declStart,
                                         const DeclContext& /*ctx*/) {
  const int n = static_cast<int>(t.size());
  int k = SkipAttrsAndMods(t, i);
  if (k < 0 || k >= n || t[k].kind != kIdent) return std::nullopt;
  const std::string_view kw = t[k].text;
  if (kw == "type") {
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    int last = name;
    int p = name + 1;
    if (p < n && t[p].IsPunct("(")) {
      p = SkipBalanced(t, p);
      if (p < 0) return std::nullopt;
      last = p - 1;
    }
    int q = SkipComments(t, p);
    int body = -1;
    if (q < n && t[q].IsPunct("{")) {
      int after = SkipBalanced(t, q);
      if (after < 0) return std::nullopt;
      last = after - 1;
      body = q;
    } else if (q < n && t[q].IsPunct("=")) {
      last = ScanExprEnd(t, q + 1);
      if (last < 0) return std::nullopt;
    }
    std::optional<Recognised> r =
        Leaf("type:" + std::string(t[name].text), declStart, last);
    if (body >= 0) AddConstructors(t, body, last, r->decl);
    return r;
  }
  if (kw == "const") {
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    int last = ScanExprEnd(t, name);
    if (last < 0) return std::nullopt;
    std::optional<Recognised> r =
        Leaf("const:" + std::string(t[name].text), declStart, last);
    r->decl.symbols.push_back("value:" + std::string(t[name].text));
    return r;
  }
  if (kw == "fn") {
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    int open = SkipComments(t, name + 1);
    if (open >= n || !t[open].IsPunct("(")) return std::nullopt;
    int j = SkipBalanced(t, open);
    if (j < 0) return std::nullopt;
    int last = j - 1;
    while (j < n) {
      const Token& tok = t[j];
      if (tok.kind == kComment) {
        ++j;
      } else if (tok.IsPunct("{")) {
        int after = SkipBalanced(t, j);
        if (after < 0) return std::nullopt;
        last = after - 1;
        break;
      } else if (tok.line > t[last].line && IsDeclStart(tok)) {
        break;
      } else if (tok.IsPunct("(") || tok.IsPunct("[")) {
        int after = SkipBalanced(t, j);
        if (after < 0) return std::nullopt;
        last = after - 1;
        j = after;
      } else {
        last = j;
        ++j;
      }
    }
    std::optional<Recognised> r =
        Leaf("fn:" + std::string(t[name].text), declStart, last);
    r->decl.symbols.push_back("value:" + std::string(t[name].text));
    return r;
  }
  return std::nullopt;
}

// Gleam keys carry no signature.
std::string NoSignature(std::string_view /*key*/) { return ""; }

}  // namespace

const LangRules kGleamRules = {Lang::kGleam, RecogniseGleam, false,
                               NoSignature};

}  // namespace vn::merge::brace
