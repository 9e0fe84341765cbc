// The Ruby lexer, shared by the Ruby merger and (its string scanners) the
// Elixir lexer. Tokens are views into the text they were read from.
#ifndef VN_CONTRACTS_MERGE_KINDS_RUBY_H_
#define VN_CONTRACTS_MERGE_KINDS_RUBY_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace vn::merge::ruby {

enum TokKind : uint8_t { kWord, kNumber, kString, kSymbol, kPunct, kNewline };

struct Token {
  TokKind kind = kWord;
  bool isHashKey = false;
  bool afterDot = false;
  bool opensBlock = false;
  bool closesBlk = false;
  std::string_view val;
  int start = 0;
  int end = 0;
  int line = 0;
  int depth = 0;
  int blockDepth = 0;
};

// The tokens of a whole text, or false when a literal, bracket, block or
// here-document does not close.
bool Lex(std::string_view src, std::vector<Token>* out);

// From an opening quote at pos: just past the closing one, counting the line
// feeds passed into line; false when the text ends first. "#{...}" is read
// as code for every quote but the single one.
bool ScanString(std::string_view src, size_t& pos, int& line, char quote,
                int nesting = 0);
// From just after "#{": just past the closing "}".
bool ScanInterp(std::string_view src, size_t& pos, int& line,
                int nesting = 0);

}  // namespace vn::merge::ruby

#endif  // VN_CONTRACTS_MERGE_KINDS_RUBY_H_
