// The Erlang lexer, between the lexer's file and the merger's.
#ifndef VN_CONTRACTS_MERGE_KINDS_SCRIPT_ERLANG_H_
#define VN_CONTRACTS_MERGE_KINDS_SCRIPT_ERLANG_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace vn::merge::erlang {

enum TokenKind : uint8_t { kAtom, kVar, kNumber, kString, kChar, kPunct, kDot };

// A token of the text: its bytes, where it starts and ends, the line it
// starts on and the depth of brackets around it.
struct Token {
  TokenKind kind;
  std::string_view val;
  int start, end, line, depth;
};

// The tokens of a whole text (a shebang line skipped), or false with none
// when a string, quoted atom or bracket does not close.
bool Lex(std::string_view s, std::vector<Token>& toks);

}  // namespace vn::merge::erlang

#endif  // VN_CONTRACTS_MERGE_KINDS_SCRIPT_ERLANG_H_
