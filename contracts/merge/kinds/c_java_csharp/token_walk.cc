/*
 * Answers questions about a token list by looking at neighbours rather than parsing. Before and
 * After step over comments, and the list tests use them to judge parentheses by the tokens on
 * either side. MatchBrackets supplies the closing index those tests take, and the enclosing
 * bracket LambdaList needs.
 */
#include "contracts/merge/kinds/c_java_csharp/token_walk.h"

#include <string_view>
#include <vector>

namespace vn::merge::cfamily {

// Start from an index up to t.size(), never from kNone, which would index out of range; test a
// result before passing it back in.
size_t Before(const jc::Tokens& t, size_t i) {
  while (i > 0) {
    if (t[--i].kind != jc::Tok::kComment) return i;
  }
  return kNone;
}

size_t After(const jc::Tokens& t, size_t i) {
  for (++i; i < t.size() && t[i].kind == jc::Tok::kComment; ++i) {
  }
  return i;
}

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
    // "void f(int a);" passes on its ";", while "return f(a);" stops at the statement word.
    return !StatementWord(b) && (body || a.Punct(";"));
  }
  // A ";" is not enough here, since "a > b(c);" is a comparison.
  if (b.Punct(">") || b.Punct(">>") || b.Punct("]") || b.Punct("?")) {
    return body;
  }
  return (b.Punct("{") || b.Punct(";") || b.Punct("}")) &&
         (a.Punct("{") || a.Punct(":"));
}

Brackets MatchBrackets(const jc::Tokens& t) {
  Brackets b{std::vector<size_t>(t.size(), kNone),
             std::vector<size_t>(t.size(), kNone)};
  std::vector<size_t> open;
  for (size_t j = 0; j < t.size(); ++j) {
    const jc::Token& x = t[j];
    if (x.Punct("(") || x.Punct("[") || x.Punct("{")) {
      // Read before the push, so a bracket never encloses itself. In "f(a[0])" match[1] is 6,
      // match[3] is 5 and inside[3] is 1; entries at closers stay kNone.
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

bool LambdaList(const jc::Tokens& t, size_t close, size_t inside) {
  const size_t after = After(t, close);
  if (after >= t.size() || !(t[after].Punct("->") || t[after].Punct("=>"))) {
    return false;
  }
  if (inside == kNone || !t[inside].Punct("{")) return true;
  const size_t before = Before(t, inside);
  // C# writes "x switch {", but Java's "switch (x) {" has ")" before the brace, so lambdas there
  // still count.
  return before == kNone || !t[before].Word("switch");
}

}  // namespace vn::merge::cfamily
