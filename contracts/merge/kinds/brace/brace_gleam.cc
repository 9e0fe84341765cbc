// Gleam declarations of the brace-language engine: custom types, constants
// and functions, each one keyed leaf merged whole (Gleam has no containers
// whose members could merge apart). Any other top-level statement refuses.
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
    if (q < n && t[q].IsPunct("{")) {
      int after = SkipBalanced(t, q);
      if (after < 0) return std::nullopt;
      last = after - 1;
    } else if (q < n && t[q].IsPunct("=")) {
      last = ScanExprEnd(t, q + 1);
      if (last < 0) return std::nullopt;
    }
    return Leaf("type:" + std::string(t[name].text), declStart, last);
  }
  if (kw == "const") {
    int name = NextIdent(t, k + 1);
    if (name < 0) return std::nullopt;
    int last = ScanExprEnd(t, name);
    if (last < 0) return std::nullopt;
    return Leaf("const:" + std::string(t[name].text), declStart, last);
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
    return Leaf("fn:" + std::string(t[name].text), declStart, last);
  }
  return std::nullopt;
}

// Gleam keys carry no signature.
std::string NoSignature(std::string_view /*key*/) { return ""; }

}  // namespace

const LangRules kGleamRules = {Lang::kGleam, RecogniseGleam, false,
                               NoSignature};

}  // namespace vn::merge::brace
