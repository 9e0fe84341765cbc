// The character-level side of the brace-language engine: the languages'
// numbers and profiles (the rules the lexer switches on, one per file
// extension, in brace_profiles.cc), the tokens the lexer (brace_lex.cc) cuts
// a text into, and the token utilities every parser shares (brace_tokens.cc).
#ifndef VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_SYNTAX_H_
#define VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_SYNTAX_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::merge::brace {

// The language numbers; every profile and container record carries one.
enum class Lang : int {
  kNone = 0,
  kKotlin = 1,
  kSwift = 2,
  kDart = 3,
  kScala = 4,
  kPHP = 5,
  kSolidity = 6,
  kGleam = 7,
  kQML = 8,
  kSystemVerilog = 9,
  kDTS = 10,
};
inline constexpr int kLangCount = 11;

// The character-level rules of one language (what the lexer switches on).
struct Profile {
  Lang lang = Lang::kNone;
  std::string_view name;  // "kotlin", ...; the head of validation reasons
  bool hasBlockComments = false;
  bool nestedBlockComments = false;
  bool hasHashComments = false;
  bool hasSingleQuoteStr = false;
  bool hasCharLiteral = false;
  bool hasScalaSymbolLit = false;
  bool hasTripleQuoteStr = false;
  bool hasTripleSingleStr = false;
  bool hasMultilineQuotes = false;
  bool hasBacktickIdent = false;
  bool hasBacktickTemplate = false;
  bool hasDollarInterp = false;
  bool hasSwiftStrings = false;
  bool hasDartRawStrings = false;
  bool hasPHPEnvelope = false;
  bool hasDollarIdent = false;
  bool hasSwiftPreproc = false;
  bool hasDTSPreproc = false;
  bool hasSVBacktick = false;
  bool hasSVSizedLiterals = false;
  bool hasBackslashIdent = false;
  bool allowUnicodeIdent = false;
  bool semicolonOptional = false;
  bool containerEndsSemi = false;
  bool keywordEndContainer = false;
};

// The profile of a lower-case extension with its dot (".kt"), or nullopt.
std::optional<Profile> ProfileForExt(std::string_view ext);

enum TokKind : unsigned char {
  kIdent = 0,
  kString = 1,
  kChar = 2,
  kNumber = 3,
  kPunct = 4,
  kComment = 5,
  kDirective = 6,
  kPHPOpen = 7,
  kPHPClose = 8,
};

// One token. Its text is a view of the lexed bytes, which outlive it.
struct Token {
  TokKind kind = kPunct;
  std::string_view text;
  std::string_view directive;  // a directive's word in lower case
  int start = 0;
  int end = 0;
  int line = 0;
  int lastLine = 0;  // the line of its last byte (later for multi-line ones)

  bool IsPunct(std::string_view p) const { return kind == kPunct && text == p; }
  bool IsIdent(std::string_view w) const { return kind == kIdent && text == w; }
  bool IsComment() const { return kind == kComment; }
};
using Tokens = std::vector<Token>;

// The tokens of a text, or nullopt when it cannot be delimited with
// certainty (NUL, invalid UTF-8, an unterminated literal or comment, an
// unbalanced bracket, a stray non-ASCII byte, ...). Bracket nesting deeper
// than kMaxNesting refuses too, so every later recursion stays bounded.
inline constexpr int kMaxNesting = 256;
std::optional<Tokens> Lex(std::string_view src, const Profile& p);

// Token utilities. Indices are positions in a token list; -1 means none.
int SkipComments(const Tokens& t, int k);
// Just past the closer matching the "(", "[" or "{" at i; -1 when none.
int SkipBalanced(const Tokens& t, int i);
// Just past the ">" (or ">>", ">>>") closing the "<" at i; -1 when none.
int SkipAngles(const Tokens& t, int i);
// The comparison form of tokens [from, to): comments dropped, a blank only
// between a word-ending and a word-starting token.
std::string NormalizeTokens(const Tokens& t, int from, int to);
std::string NormalizeTokens(const Tokens& t);
struct Attached {
  int first;   // index of the earliest attached comment (i when none)
  int offset;  // where the declaration's text begins
};
Attached AttachLeadingComments(std::string_view src, const Tokens& t, int lo,
                               int i);
bool HasBlankLine(std::string_view src, int from, int to);
int ExtendToLineEnd(std::string_view src, int pos);
std::string_view LineIndent(std::string_view src, int pos);
int FindSemiAtDepth0(const Tokens& t, int k);
bool HasPreprocHazard(Lang lang, const Tokens& t);
// The first "{" outside "()" and "[]" from j; -1 when a ";" outside them
// or the end comes first.
int FindOpeningBrace(const Tokens& t, int j);
// The first token at or after i + 1 that begins a later line than the
// statement from i, brackets from there skipped whole; the token count at the
// end, -1 for an unbalanced bracket.
int SkipToNextLine(const Tokens& t, int i);
// The first ";" outside "()" and "[]" from j, or the matching "}" of a "{"
// met first there; -1 when unbalanced or neither comes.
int ScanSemiOrBraceEnd(const Tokens& t, int j);
// Just past the closer of the type argument list that the "<" at i opens
// ("Map<String, Int>": a "<" right after a word, holding only what a type
// names); -1 when it is no such list but, say, a comparison.
int SkipTypeArgs(const Tokens& t, int i);
// The last token of the expression or statement starting at `start`: a line
// break ends it unless the tokens around it continue the line.
int ScanExprEnd(const Tokens& t, int start);
bool ContinuesAfter(const Token& tok);
bool ContinuesBefore(const Token& tok);
// The tokens [from, to) split at "," outside brackets, as index ranges; an
// empty trailing piece is left out.
// The nesting of "(", "[", "{" and "<" a walk over a list's tokens has
// entered.
struct ListDepth {
  int depth = 0;
  // Moves past x: the one-character punctuation x is at the list's top
  // level ("," or ";", say), or 0 for a bracket or any other token.
  char Step(const Token& x) {
    if (x.kind != kPunct || x.text.size() != 1) return 0;
    const char c = x.text[0];
    if (c == '(' || c == '[' || c == '{' || c == '<') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}' || c == '>') {
      --depth;
    } else if (depth == 0) {
      return c;
    }
    return 0;
  }
};

struct Range {
  int from;
  int to;
  bool empty() const { return from >= to; }
};
std::vector<Range> SplitCommaTokens(const Tokens& t, int from, int to);
// The top-level ":" before a parameter's type and the "=" of its default
// value within r; -1 where there is none. "<" and ">" nest only when angle
// is set (a language whose generics take "[").
struct ParamColon {
  int colon = -1;
  int eq = -1;
};
ParamColon FindParamColon(const Tokens& t, Range r, bool angle);
// Just past an annotation "@Name(.Name)*" at i with its argument list, if
// any; -1 when it is malformed.
int SkipDottedAnnotation(const Tokens& t, int i);
std::string JoinPHPPath(const Tokens& t, int from, int to);
std::string_view LastSegment(std::string_view s, std::string_view sep);
bool IsIdentStart(unsigned char c);
bool IsIdentCont(unsigned char c);
// s without blanks, tabs, CR and LF at its end.
std::string_view TrimRightSpace(std::string_view s);

}  // namespace vn::merge::brace

#endif  // VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_SYNTAX_H_
