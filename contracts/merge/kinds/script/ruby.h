// The Ruby lexer (ruby_lex.cc, its literal scanners in ruby_literals.cc),
// shared by the Ruby merger and (its string scanners) the Elixir lexer.
// Tokens are views into the text they were read from.
#ifndef VN_CONTRACTS_MERGE_KINDS_SCRIPT_RUBY_H_
#define VN_CONTRACTS_MERGE_KINDS_SCRIPT_RUBY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/merge/common/script.h"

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

// A bracket at a lexer's point, as the lexers that keep these tokens read
// them: an opener is emitted (emit()) outside the bracket it opens and its
// closer awaited in open; a closer must be the last one awaited and is
// emitted outside its bracket. Nothing for a character that is no bracket,
// false for a closer that closes none.
template <typename EmitFn>
std::optional<bool> ScanBracket(char c, std::string& open, EmitFn emit) {
  if (c == '(' || c == '[' || c == '{') {
    emit();
    open.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
    return true;
  }
  if (c == ')' || c == ']' || c == '}') {
    if (open.empty() || open.back() != c) return false;
    open.pop_back();
    emit();
    return true;
  }
  return std::nullopt;
}

// The tokens of a whole text, or false when a literal, bracket, block or
// here-document does not close.
bool Lex(std::string_view src, std::vector<Token>* out);

// ---- the literal scanners (ruby_literals.cc) ----

// Literals nest inside interpolations: past this many the text is refused.
inline constexpr int kMaxLiteralNesting = 200;

inline bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsIdent(char c) { return IsLetter(c) || IsDigit(c); }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The scanner of an interpolation's code, from just after its "#{" to just
// past its "}", counting the line feeds passed into line.
using InterpScan = bool (*)(std::string_view src, size_t& pos, int& line,
                            int nesting);

// From an opening quote at pos: just past the closing one, the code of each
// "#{...}" (every quote but the single one) read by interp.
bool ScanQuoted(std::string_view src, size_t& pos, int& line, char quote,
                int nesting, InterpScan interp);

struct Heredoc {
  std::string_view term;
  bool indent = false;  // "<<-" or "<<~": the terminator may be indented
};
// The here-document a "<<" at pos opens: its terminator in *h and just past
// its marker in *end; false where it opens none (an unquoted marker where no
// value is expected is a shift).
bool HeredocHeader(std::string_view s, size_t pos, bool value_expected,
                   Heredoc* h, size_t* end);
// From a "%" at pos: just past the percent literal it opens ("%w[a b]",
// "%r{x}i"), the code of its interpolations read by scan; false for a "%"
// that opens none or a literal the text ends in.
bool PercentLiteral(std::string_view s, size_t& pos, int& line, int nesting,
                    InterpScan scan);
// From a "/" at pos: just past the regular expression it opens and its
// flags, the code of its interpolations read by scan; false when the text
// ends first.
bool Regex(std::string_view s, size_t& pos, int& line, int nesting,
           InterpScan scan);

// From an opening quote at pos: just past the closing one, counting the line
// feeds passed into line; false when the text ends first. "#{...}" is read
// as code for every quote but the single one.
bool ScanString(std::string_view src, size_t& pos, int& line, char quote,
                int nesting = 0);
// From just after "#{": just past the closing "}".
bool ScanInterp(std::string_view src, size_t& pos, int& line, int nesting = 0);

// A lexed text cut by lines: each line's tokens (newline tokens left out; a
// token spanning lines belongs to its first line).
struct LineTokens {
  std::string_view text;
  std::vector<scriptLineSpan> lines;
  std::vector<Token> toks;
  std::vector<std::pair<int, int>> of;  // per line: [first, last) in toks
  // Per line: whether its line feed was lexed as a newline token, so that
  // the lexer starts the next line afresh (no literal, here-document body
  // or continued line runs on into it).
  std::vector<char> fed;

  // Cuts text, whose tokens (newlines included) are all.
  void Build(std::string_view t, const std::vector<Token>& all);
  // Lines [a, b) of r, the body of a block that line a - 1 opens and line b
  // closes, as the lexer reads that body alone, its offsets, lines and block
  // depths taken from the body's start; false when the lexer would read it
  // otherwise: a bracket, literal or here-document open across either end,
  // or the block closed before line b.
  bool Slice(const LineTokens& r, int a, int b);
  int Count(int l) const { return of[l].second - of[l].first; }
  const Token& At(int l, int k) const { return toks[of[l].first + k]; }
  const Token& Last(int l) const { return toks[of[l].second - 1]; }
  int Size() const { return static_cast<int>(lines.size()); }
};

// Whether line l's last token leaves the brackets closed and the block depth
// at base (counting a bracket or block the token opens).
bool Balanced(const LineTokens& r, int l, int base);
// The first line from from (below to) with tokens that is Balanced, or -1.
int BalancedEnd(const LineTokens& r, int from, int to, int base);

}  // namespace vn::merge::ruby

#endif  // VN_CONTRACTS_MERGE_KINDS_SCRIPT_RUBY_H_
