/*
 * Holds the spelling of each token and answers questions in both directions: token to text by
 * indexing kNames, and text to keyword through a table built from those same names. Everything
 * rests on kNames following the order of the Token enum. Precedence is a separate switch, in which
 * a new binary operator needs its own case.
 */
#include "core/golang/token.h"

#include <algorithm>
#include <array>

namespace vn::golang {
namespace {

// The position in this list is the enum value, so a token added to the enum needs its name at the
// same place. An entry left out still compiles: later names shift and the last one is empty.
constexpr std::array<std::string_view, static_cast<size_t>(Token::kCount)>
    kNames = {
        "ILLEGAL",   "EOF",      "COMMENT", "IDENT", "INT",    "FLOAT",
        "IMAG",      "CHAR",     "STRING",  "+",     "-",      "*",
        "/",         "%",        "&",       "|",     "^",      "<<",
        ">>",        "&^",       "+=",      "-=",    "*=",     "/=",
        "%=",        "&=",       "|=",      "^=",    "<<=",    ">>=",
        "&^=",       "&&",       "||",      "<-",    "++",     "--",
        "==",        "<",        ">",       "=",     "!",      "!=",
        "<=",        ">=",       ":=",      "...",   "(",      "[",
        "{",         ",",        ".",       ")",     "]",      "}",
        ";",         ":",        "~",       "break", "case",   "chan",
        "const",     "continue", "default", "defer", "else",   "fallthrough",
        "for",       "func",     "go",      "goto",  "if",     "import",
        "interface", "map",      "package", "range", "return", "select",
        "struct",    "switch",   "type",    "var",
};

}  // namespace

std::string_view TokenString(Token t) {
  size_t i = static_cast<size_t>(t);
  return i < kNames.size() ? kNames[i] : "ILLEGAL";
}

int Precedence(Token t) {
  switch (t) {
    case Token::kLor:
      return 1;
    case Token::kLand:
      return 2;
    case Token::kEql:
    case Token::kNeq:
    case Token::kLss:
    case Token::kLeq:
    case Token::kGtr:
    case Token::kGeq:
      return 3;
    case Token::kAdd:
    case Token::kSub:
    case Token::kOr:
    case Token::kXor:
      return 4;
    case Token::kMul:
    case Token::kQuo:
    case Token::kRem:
    case Token::kShl:
    case Token::kShr:
    case Token::kAnd:
    case Token::kAndNot:
      return 5;
    default:
      return kLowestPrec;
  }
}

Token LookupKeyword(std::string_view s) {
  // Keywords by first letter and length: at most three share a slot
  // (select, struct, switch).
  using Slot = std::array<Token, 3>;
  // Built on the first call and kept for the life of the process. The 12 columns are indexed by
  // length directly, up to the 11 letters of "fallthrough".
  static const auto* table = [] {
    auto* t = new std::array<std::array<Slot, 12>, 26>();
    for (auto& row : *t) {
      for (Slot& slot : row) slot.fill(Token::kIdent);
    }
    for (size_t i = static_cast<size_t>(Token::kBreak);
         i <= static_cast<size_t>(Token::kVar); ++i) {
      std::string_view k = kNames[i];
      // kIdent marks a free place. A slot has three, so a fourth keyword with the same first
      // letter and length would need a wider Slot.
      Slot& slot = (*t)[k[0] - 'a'][k.size()];
      *std::find(slot.begin(), slot.end(), Token::kIdent) =
          static_cast<Token>(i);
    }
    return t;
  }();
  // These bounds also keep both table indexes in range.
  if (s.size() < 2 || s.size() > 11 || s[0] < 'a' || s[0] > 'z') {
    return Token::kIdent;
  }
  for (Token t : (*table)[s[0] - 'a'][s.size()]) {
    // Slots fill from the front, so the first free place ends the search.
    if (t == Token::kIdent) break;
    if (kNames[static_cast<size_t>(t)] == s) return t;
  }
  return Token::kIdent;
}

}  // namespace vn::golang
