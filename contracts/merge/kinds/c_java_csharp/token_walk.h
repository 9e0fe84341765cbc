// The token walks the counts of repeated names share: the neighbours of a
// token past comments, the words that begin statements, a declared list of
// parameters and each bracket's match.
#ifndef VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_TOKEN_WALK_H_
#define VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_TOKEN_WALK_H_

#include <cstddef>
#include <vector>

#include "contracts/merge/kinds/c_java_csharp/jc.h"

namespace vn::merge::cfamily {

inline constexpr size_t kNone = static_cast<size_t>(-1);

// The non-comment token before i, or kNone.
size_t Before(const jc::Tokens& t, size_t i);

// The non-comment token after i, or t.size().
size_t After(const jc::Tokens& t, size_t i);

// The words that, standing where a method's name or return type would, make
// the parentheses after them a statement's or an expression's.
bool StatementWord(const jc::Token& x);

// Whether the parentheses t[open] .. t[close] hold a declared method's,
// constructor's or local function's parameters: a name after a return type
// (a word, or a generic or array type's closer) with a body, a throws
// clause, an expression body, a constructor initialiser or, after a plain
// type, a ";" behind them; or a constructor's name beginning a member with
// a body behind.
bool DeclaredList(const jc::Tokens& t, size_t open, size_t close);

// Whether the parentheses that t[close] closes hold a Java or C# lambda's
// parameters ("(a, b) -> a", "(int a, int b) => a"), outside a C# switch
// expression, whose arms are patterns ("(Color.Red, _) => 1") that may name
// one constant twice; inside is the innermost bracket around them.
bool LambdaList(const jc::Tokens& t, size_t close, size_t inside);

// Each bracket's match, and the innermost bracket around each, found in one
// pass (kNone where there is none).
struct Brackets {
  std::vector<size_t> match, inside;
};

Brackets MatchBrackets(const jc::Tokens& t);

}  // namespace vn::merge::cfamily

#endif  // VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_TOKEN_WALK_H_
