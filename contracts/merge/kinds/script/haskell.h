// The Haskell lexer and its character-literal scanner, which the OCaml
// lexer shares, and the count of the names a Haskell text binds
// (haskell_names.cc).
#ifndef VN_CONTRACTS_MERGE_KINDS_SCRIPT_HASKELL_H_
#define VN_CONTRACTS_MERGE_KINDS_SCRIPT_HASKELL_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/script_frame.h"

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

// The names a parsed text binds once each, for the count of names bound
// twice: its declarations' keys, its types' constructors and fields, its
// classes' methods.
void Count(const ScriptParsed& p, std::string_view text,
           std::vector<std::string>& names);
// What the blocks among the tokens of one declaration bind twice: the
// functions two equation groups of one block define ("definition:f") and
// the names two signatures of one block give a type ("signature:f"), where
// a block is a `where` or `let` block, an instance's or a class's body.
std::vector<std::string> RepeatedInBlocks(std::span<const Tok> t);

}  // namespace vn::merge::hs

#endif  // VN_CONTRACTS_MERGE_KINDS_SCRIPT_HASKELL_H_
