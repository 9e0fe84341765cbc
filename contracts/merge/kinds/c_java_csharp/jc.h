// The Java and C# mergers' shared pieces: one strict lexer for both
// languages (jc_lex.cc), its token walks, and the comma split, field-name
// reader and block re-indentation both member parsers use. The C and C++
// lexer reads into the same tokens, through the same frame, and shares the
// walks. Tokens view the text they were read from and are never copied.
#ifndef VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_JC_H_
#define VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_JC_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::merge::jc {

enum class Tok : uint8_t {
  kIdent,
  kString,
  kChar,
  kNumber,
  kPunct,
  kComment,
  kDirective,  // one whole C# preprocessor line
};

struct Token {
  Tok kind = Tok::kPunct;
  int start = 0;
  int end = 0;
  std::string_view text;
  std::string_view directive;  // a directive's name as written

  bool Punct(std::string_view p) const {
    return kind == Tok::kPunct && text == p;
  }
  bool Word(std::string_view w) const {
    return kind == Tok::kIdent && text == w;
  }
  bool Ident() const { return kind == Tok::kIdent; }
  bool Comment() const { return kind == Tok::kComment; }
  // Whether this is a directive of that (lower-case) name, in any case.
  bool Dir(std::string_view name) const;
};

using Tokens = std::vector<Token>;

// The tokens of a Java (csharp false) or C# text, or nullopt for a text the
// lexer cannot read with certainty.
std::optional<Tokens> Lex(std::string_view src, bool csharp);

// The frame of a flat lexer over s: a text holding a NUL is refused;
// blanks, tabs, carriage returns and line feeds stand between tokens; at
// any other byte next(p, line_start, &kind, &directive) reads one token
// from p and moves p past it, or refuses the text with false. line_start
// tells that no token stands before p on its line.
template <class Next>
std::optional<Tokens> LexFlat(std::string_view s, Next next) {
  const size_t n = s.size();
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  Tokens out;
  out.reserve(n / 5 + 4);
  bool line_start = true;
  size_t p = 0;
  while (p < n) {
    unsigned char c = s[p];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++p;
      continue;
    }
    if (c == '\n') {
      ++p;
      line_start = true;
      continue;
    }
    size_t start = p;
    Token t;
    if (!next(p, line_start, &t.kind, &t.directive)) return std::nullopt;
    t.start = static_cast<int>(start);
    t.end = static_cast<int>(p);
    t.text = s.substr(start, p - start);
    out.push_back(t);
    line_start = false;
  }
  return out;
}

// What the validators read of base: whether it lexes, and its parse (of a
// language's ParsedFile). The mergers read base so too and keep it in the
// merge's scratch.
template <class Parsed>
struct Reading {
  bool lexes = false;
  std::optional<Parsed> parsed;
};
// The reading of src whose tokens parse(src, tokens) splits.
template <class Parsed, class Parse>
Reading<Parsed> ReadLexed(std::string_view src, bool csharp, Parse parse) {
  Reading<Parsed> r;
  std::optional<Tokens> toks = Lex(src, csharp);
  r.lexes = toks.has_value();
  if (toks) r.parsed = parse(src, std::move(*toks));
  return r;
}

// A bracket c against the brackets open before it: an opener is pushed on
// stack and a closer pops the opener it closes. 1 for a bracket, 0 for any
// other byte, -1 for a closer that closes no open bracket.
inline int TrackBracket(unsigned char c, std::vector<char>& stack) {
  if (c == '(' || c == '[' || c == '{') {
    stack.push_back(static_cast<char>(c));
    return 1;
  }
  if (c != ')' && c != ']' && c != '}') return 0;
  char open = c == ')' ? '(' : c == ']' ? '[' : '{';
  if (stack.empty() || stack.back() != open) return -1;
  stack.pop_back();
  return 1;
}

// The index just past what closes the bracket, or the generic argument
// list, opened at i within toks[0, end); nullopt when nothing does.
std::optional<size_t> SkipBalanced(const Tokens& toks, size_t i, size_t end);
std::optional<size_t> SkipAngles(const Tokens& toks, size_t i, size_t end);
// The compact text of toks[from, to): comments dropped, one blank only
// between a word (or ">") and a following word, which an "@" begins where
// at_word (a Java annotation, a C# verbatim name).
std::string Normalize(const Tokens& toks, size_t from, size_t to, bool at_word);

using Range = std::pair<size_t, size_t>;
// The parts of toks[from, to) between top-level commas (generic argument
// lists count as brackets); a trailing comma adds no empty part.
std::vector<Range> SplitTopLevelComma(const Tokens& toks, size_t from,
                                      size_t to);
// The names a field declaration toks[from, to) declares, in source order;
// strip_at drops a leading "@" (C#).
std::vector<std::string_view> ExtractFieldNames(const Tokens& toks, size_t from,
                                                size_t to, bool strip_at);

// The names of the enumerators toks[from, to) lists (an enum's body up to
// its last constant): the first word of each part between top-level commas,
// past the annotations or attributes before it; none where a directive
// line stands among them (a name may stand on two branches).
std::vector<std::string_view> EnumeratorNames(const Tokens& toks, size_t from,
                                              size_t to);

// A stretch of one text: offsets are absolute, lines end at hi.
struct Region {
  std::string_view text;
  int lo = 0;
  int hi = 0;
  int LineEnd(int pos) const;
  bool BlankBetween(int a, int b) const;
};

// The first attached comment of toks[k]: the comments directly above it
// with no blank line between, never before floor (k when none).
size_t AttachedStart(const Region& r, const Tokens& t, size_t k, size_t floor);
// Where a record whose last token is last ends: the line end after it, a
// comment that starts on that line taken in (to its own line end), but never
// past a token that starts on the same line. *next is the token after it.
int RecordEnd(const Region& r, const Tokens& t, size_t last, size_t n,
              size_t* next);

// The first index at or after i that is no comment (end when none).
inline size_t SkipComments(const Tokens& t, size_t i, size_t end) {
  while (i < end && t[i].Comment()) ++i;
  return i;
}

}  // namespace vn::merge::jc

#endif  // VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_JC_H_
