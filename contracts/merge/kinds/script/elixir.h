// The Elixir lexer, between the lexer's file and the merger's.
#ifndef VN_CONTRACTS_MERGE_KINDS_SCRIPT_ELIXIR_H_
#define VN_CONTRACTS_MERGE_KINDS_SCRIPT_ELIXIR_H_

#include <string_view>
#include <vector>

#include "contracts/merge/kinds/script/ruby.h"

namespace vn::merge::elixir {

// The tokens of a whole text, or false when a literal, bracket or block does
// not close.
bool Lex(std::string_view src, std::vector<ruby::Token>* out);

}  // namespace vn::merge::elixir

#endif  // VN_CONTRACTS_MERGE_KINDS_SCRIPT_ELIXIR_H_
