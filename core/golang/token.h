// The lexical tokens of Go source text, their spellings and the precedence of
// the binary operators.
#ifndef VN_CORE_GOLANG_TOKEN_H_
#define VN_CORE_GOLANG_TOKEN_H_

#include <cstdint>
#include <string_view>

namespace vn::golang {

enum class Token : uint8_t {
  kIllegal,
  kEOF,
  kComment,

  // Literals: their text is the token's literal.
  kIdent,
  kInt,
  kFloat,
  kImag,
  kChar,
  kString,

  // Operators and delimiters.
  kAdd,           // +
  kSub,           // -
  kMul,           // *
  kQuo,           // /
  kRem,           // %
  kAnd,           // &
  kOr,            // |
  kXor,           // ^
  kShl,           // <<
  kShr,           // >>
  kAndNot,        // &^
  kAddAssign,     // +=
  kSubAssign,     // -=
  kMulAssign,     // *=
  kQuoAssign,     // /=
  kRemAssign,     // %=
  kAndAssign,     // &=
  kOrAssign,      // |=
  kXorAssign,     // ^=
  kShlAssign,     // <<=
  kShrAssign,     // >>=
  kAndNotAssign,  // &^=
  kLand,          // &&
  kLor,           // ||
  kArrow,         // <-
  kInc,           // ++
  kDec,           // --
  kEql,           // ==
  kLss,           // <
  kGtr,           // >
  kAssign,        // =
  kNot,           // !
  kNeq,           // !=
  kLeq,           // <=
  kGeq,           // >=
  kDefine,        // :=
  kEllipsis,      // ...
  kLparen,        // (
  kLbrack,        // [
  kLbrace,        // {
  kComma,         // ,
  kPeriod,        // .
  kRparen,        // )
  kRbrack,        // ]
  kRbrace,        // }
  kSemicolon,     // ;
  kColon,         // :
  kTilde,         // ~

  // Keywords.
  kBreak,
  kCase,
  kChan,
  kConst,
  kContinue,
  kDefault,
  kDefer,
  kElse,
  kFallthrough,
  kFor,
  kFunc,
  kGo,
  kGoto,
  kIf,
  kImport,
  kInterface,
  kMap,
  kPackage,
  kRange,
  kReturn,
  kSelect,
  kStruct,
  kSwitch,
  kType,
  kVar,

  kCount,
};

inline constexpr int kLowestPrec = 0;
inline constexpr int kUnaryPrec = 6;

// "EOF", "IDENT", "+", "func" and so on: the names Go's tools print.
std::string_view TokenString(Token t);
// 5 for * / % << >> & &^, 4 for + - | ^, 3 for comparisons, 2 for &&, 1 for
// ||, kLowestPrec for every other token.
int Precedence(Token t);
inline bool IsLiteral(Token t) {
  return t >= Token::kIdent && t <= Token::kString;
}
inline bool IsKeyword(Token t) {
  return t >= Token::kBreak && t <= Token::kVar;
}
// The keyword spelled s, or kIdent.
Token LookupKeyword(std::string_view s);

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_TOKEN_H_
