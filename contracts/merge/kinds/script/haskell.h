// The Haskell lexer and its character-literal scanner, which the OCaml
// lexer shares.
#ifndef VN_CONTRACTS_MERGE_KINDS_SCRIPT_HASKELL_H_
#define VN_CONTRACTS_MERGE_KINDS_SCRIPT_HASKELL_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vn::merge::hs {

enum TokKind : uint8_t { kWord, kOp, kNumber, kString, kChar, kPunct, kPragma };

struct Tok {
  TokKind kind;
  std::string_view val;
  int line;
  int col;    // bytes from the start of its line
  int depth;  // bracket depth, a pair carrying the depth outside it
};

// The tokens of a whole text, or false on an open bracket or literal or a
// byte outside printable ASCII outside comments and literals.
bool Lex(std::string_view src, std::vector<Tok>* out);
// Just past the character literal whose quote is at pos, or nullopt.
std::optional<size_t> TryScanCharLit(std::string_view src, size_t pos);
// A line that begins (after blanks) with "--" or "{-".
bool IsCommentLine(std::string_view line);

}  // namespace vn::merge::hs

#endif  // VN_CONTRACTS_MERGE_KINDS_SCRIPT_HASKELL_H_
