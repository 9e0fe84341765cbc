// The brace-language lexer: one pass over a file or a container body under
// a language profile. It refuses whatever it cannot delimit with certainty,
// so that every parser above it can trust the token boundaries.
#include <array>
#include <span>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"

namespace vn::merge::brace {
namespace lexing {

constexpr bool IsAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsWordByte(unsigned char c) {
  return IsAlpha(c) || IsDigit(c) || c == '_';
}
// IsWordByte by table, for the loop over an identifier's bytes.
constexpr std::array<bool, 256> kWordBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = IsWordByte(static_cast<unsigned char>(c));
  }
  return t;
}();

// The first word of `words` equal to w in lower case, as a view of static
// storage; empty when none.
std::string_view FindWord(std::string_view w,
                          std::span<const std::string_view> words) {
  std::string lower(w);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view x : words) {
    if (x == lower) return x;
  }
  return {};
}

constexpr std::string_view kSwiftDirectives[] = {
    "if", "elseif", "else", "endif", "error", "warning", "sourcelocation"};
constexpr std::string_view kDTSDirectives[] = {
    "if",   "ifdef", "ifndef", "elif",   "else",  "endif",  "define",
    "undef", "include", "line", "pragma", "error", "warning"};
constexpr std::string_view kSVDirectives[] = {
    "define",        "undef",          "undefineall",     "ifdef",
    "ifndef",        "elsif",          "else",            "endif",
    "include",       "line",           "pragma",          "resetall",
    "timescale",     "celldefine",     "endcelldefine",   "default_nettype",
    "begin_keywords", "end_keywords"};

class Lexer {
 public:
  Lexer(std::string_view s, const Profile& p) : s_(s), p_(p) {}

  std::optional<Tokens> Run();

 private:
  using Pos = size_t;
  static constexpr Pos kFail = static_cast<Pos>(-1);

  unsigned char At(Pos i) const {
    return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0;
  }
  bool Has(Pos i, std::string_view w) const {
    return s_.substr(std::min(i, s_.size())).starts_with(w);
  }
  Pos LineEndFrom(Pos i) const {
    size_t e = s_.find('\n', i);
    return e == std::string_view::npos ? s_.size() : e;
  }
  // The end of a directive line with backslash-newline continuation.
  Pos ContinuedLineEnd(Pos i) const {
    for (;;) {
      Pos e = LineEndFrom(i);
      if (e >= s_.size()) return e;
      if (e > 0 && s_[e - 1] == '\\') {
        i = e + 1;
        continue;
      }
      if (e > 1 && s_[e - 1] == '\r' && s_[e - 2] == '\\') {
        i = e + 1;
        continue;
      }
      return e;
    }
  }
  size_t RuneLen(Pos i, char32_t* r) const {
    encoding::DecodedRune d = encoding::DecodeRune(s_.substr(i));
    *r = d.rune;
    return static_cast<size_t>(d.size);
  }
  // Continues an identifier from i; PHP never continues over "$".
  Pos IdentRest(Pos i, bool dollar) const {
    while (i < s_.size()) {
      while (i < s_.size() && kWordBytes[static_cast<unsigned char>(s_[i])]) {
        ++i;
      }
      if (i >= s_.size()) break;
      unsigned char c = At(i);
      if (dollar && c == '$') {
        ++i;
        continue;
      }
      if (c >= 0x80 && p_.allowUnicodeIdent) {
        char32_t r;
        size_t n = RuneLen(i, &r);
        if (encoding::IsLetter(r) || encoding::IsDecimalDigit(r)) {
          i += n;
          continue;
        }
      }
      break;
    }
    return i;
  }

  // The length of the punctuation token at i: 3 or 2 for the operators
  // read as one token, else 1.
  size_t OperatorLength(Pos i) const {
    const unsigned char a = At(i), b = At(i + 1), c = At(i + 2);
    if (i + 3 <= s_.size()) {
      if ((a == '=' && b == '=' && c == '=') ||
          (a == '!' && b == '=' && c == '=') ||
          (a == '<' && b == '=' && c == '>') ||
          (a == '<' && b == '<' && c == '<') ||
          (a == '>' && b == '>' && c == '>') ||
          (a == '.' && b == '.' && c == '.')) {
        return 3;
      }
    }
    if (i + 2 > s_.size()) return 1;
    switch (a) {
      case '!': case '%': case '^': return b == '=' ? 2 : 1;
      case '&': return b == '&' || b == '=' ? 2 : 1;
      case '*': return b == '=' ? 2 : 1;
      case '+': return b == '+' || b == '=' ? 2 : 1;
      case '-': return b == '-' || b == '=' || b == '>' ? 2 : 1;
      case '.': return b == '.' ? 2 : 1;
      case '/': return b == '=' ? 2 : 1;
      case ':': return b == ':' || b == '=' ? 2 : 1;
      case '<': return b == '-' || b == '<' || b == '=' ? 2 : 1;
      case '=': return b == '=' || b == '>' ? 2 : 1;
      case '>': return b == '=' || b == '>' ? 2 : 1;
      case '?': return b == '.' || b == ':' || b == '?' ? 2 : 1;
      case '|': return b == '=' || b == '>' || b == '|' ? 2 : 1;
      default: return 1;
    }
  }

  Pos BraceInterp(Pos i) const;          // i just past "${"
  Pos ParenInterp(Pos i, int depth) const;  // i just past "\("
  Pos Quoted(Pos i, char q) const;       // i at the opening quote
  Pos Triple(Pos i, char q) const;       // i at the first of three quotes
  Pos CharLit(Pos i) const;              // i at the quote
  Pos RawString(Pos i) const;            // i at the "r"
  Pos Extended(Pos i) const;             // i at the first "#"
  Pos Heredoc(Pos i) const;              // i at "<<<"
  Pos Template(Pos i) const;             // i at the backquote

  bool IsDartRawString(Pos i, unsigned char c) const {
    return c == 'r' && p_.hasDartRawStrings &&
           (At(i + 1) == '\'' || At(i + 1) == '"');
  }
  Pos OpenFile();
  Pos ScanToken(Pos i, unsigned char c);
  Pos ScanPHPEnvelope(Pos i);
  Pos ScanHashDirective(Pos i, unsigned char c);
  Pos ScanBacktickDirective(Pos i, unsigned char c);
  Pos ScanComment(Pos i, unsigned char c);
  Pos EmitString(Pos i, Pos e);
  Pos ScanQuotedString(Pos i, unsigned char c);
  Pos ScanSingleQuote(Pos i);
  Pos ScanBackquote(Pos i);
  Pos ScanOtherIdent(Pos i, unsigned char c);
  Pos ScanNumber(Pos i);

  void Emit(TokKind kind, Pos from, Pos to,
            std::string_view directive = {}) {
    Token t;
    t.kind = kind;
    t.text = s_.substr(from, to - from);
    t.directive = directive;
    t.start = static_cast<int>(from);
    t.end = static_cast<int>(to);
    t.line = line_;
    if (kind == kComment || kind == kString || kind == kDirective) {
      for (char c : t.text) {
        if (c == '\n') ++line_;
      }
    }
    t.lastLine = line_;
    toks_.push_back(t);
    first_ = false;
  }

  std::string_view s_;
  const Profile& p_;
  Tokens toks_;
  int line_ = 1;
  bool first_ = true;
};

Lexer::Pos Lexer::BraceInterp(Pos i) const {
  int depth = 1;
  while (i < s_.size()) {
    char c = s_[i];
    if (c == '"' || c == '\'') {
      Pos j = i + 1;
      while (j < s_.size() && s_[j] != c) j += s_[j] == '\\' ? 2 : 1;
      if (j >= s_.size()) return kFail;
      i = j + 1;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return kFail;
}

Lexer::Pos Lexer::ParenInterp(Pos i, int depth) const {
  if (depth > kMaxNesting) return kFail;
  int level = 1;
  while (i < s_.size()) {
    char c = s_[i];
    if (c == '(') {
      ++level;
    } else if (c == ')') {
      if (--level == 0) return i + 1;
    } else if (c == '"') {
      Pos j = i + 1;
      for (;;) {
        if (j >= s_.size()) return kFail;
        if (s_[j] == '"') break;
        if (s_[j] == '\\') {
          if (At(j + 1) == '(') {
            j = ParenInterp(j + 2, depth + 1);
            if (j == kFail) return kFail;
            continue;
          }
          j += 2;
          continue;
        }
        ++j;
      }
      i = j + 1;
      continue;
    }
    ++i;
  }
  return kFail;
}

Lexer::Pos Lexer::Quoted(Pos i, char q) const {
  Pos j = i + 1;
  while (j < s_.size()) {
    char c = s_[j];
    if (c == q) return j + 1;
    if (!p_.hasMultilineQuotes && (c == '\r' || c == '\n')) return kFail;
    if (c == '\\') {
      if (j + 1 >= s_.size()) return kFail;
      if (p_.hasSwiftStrings && s_[j + 1] == '(') {
        j = ParenInterp(j + 2, 1);
        if (j == kFail) return kFail;
        continue;
      }
      j += 2;
      continue;
    }
    if (p_.hasDollarInterp && c == '$' && At(j + 1) == '{') {
      j = BraceInterp(j + 2);
      if (j == kFail) return kFail;
      continue;
    }
    ++j;
  }
  return kFail;
}

Lexer::Pos Lexer::Triple(Pos i, char q) const {
  const bool escapes = p_.lang != Lang::kKotlin && p_.lang != Lang::kScala;
  const std::string close(3, q);
  Pos j = i + 3;
  while (j < s_.size()) {
    char c = s_[j];
    if (c == q && Has(j, close)) {
      j += 3;
      if (!escapes) {
        while (j < s_.size() && s_[j] == q) ++j;
      }
      return j;
    }
    if (escapes && c == '\\') {
      if (j + 1 >= s_.size()) return kFail;
      if (p_.hasSwiftStrings && s_[j + 1] == '(') {
        j = ParenInterp(j + 2, 1);
        if (j == kFail) return kFail;
        continue;
      }
      j += 2;
      continue;
    }
    if (p_.hasDollarInterp && c == '$' && At(j + 1) == '{') {
      j = BraceInterp(j + 2);
      if (j == kFail) return kFail;
      continue;
    }
    ++j;
  }
  return kFail;
}

Lexer::Pos Lexer::CharLit(Pos i) const {
  Pos j = i + 1;
  unsigned char c = At(j);
  if (j >= s_.size() || c == '\r' || c == '\n' || c == '\'') return kFail;
  if (c == '\\') {
    j += At(j + 1) == 'u' ? 6 : 2;
  } else {
    char32_t r;
    j += RuneLen(j, &r);
  }
  if (j >= s_.size() || s_[j] != '\'') return kFail;
  return j + 1;
}

Lexer::Pos Lexer::RawString(Pos i) const {
  char q = s_[i + 1];
  const std::string three(3, q);
  if (Has(i + 1, three)) {
    size_t e = s_.find(three, i + 4);
    return e == std::string_view::npos ? kFail : e + 3;
  }
  for (Pos j = i + 2; j < s_.size(); ++j) {
    if (s_[j] == q) return j + 1;
    if (s_[j] == '\r' || s_[j] == '\n') return kFail;
  }
  return kFail;
}

// Returns kFail for an unterminated extended string, and i itself when the
// number signs open no string.
Lexer::Pos Lexer::Extended(Pos i) const {
  Pos j = i;
  while (At(j) == '#') ++j;
  size_t n = j - i;
  if (At(j) != '"') return i;
  const std::string signs(n, '#');
  const bool multi = Has(j, "\"\"\"");
  const std::string close = (multi ? std::string("\"\"\"") : "\"") + signs;
  j += multi ? 3 : 1;
  while (j < s_.size()) {
    char c = s_[j];
    if (!multi && (c == '\r' || c == '\n')) return kFail;
    if (c == '\\' && Has(j + 1, signs)) {
      Pos k = j + 1 + n;
      if (At(k) == '(') {
        j = ParenInterp(k + 1, 1);
        if (j == kFail) return kFail;
        continue;
      }
      j = k + 1;
      continue;
    }
    if (c == '"' && Has(j, close)) return j + close.size();
    ++j;
  }
  return kFail;
}

// Returns kFail for an unclosed heredoc and i itself for no heredoc opener.
Lexer::Pos Lexer::Heredoc(Pos i) const {
  Pos j = i + 3;
  while (At(j) == ' ' || At(j) == '\t') ++j;
  char quote = 0;
  if (At(j) == '\'' || At(j) == '"') quote = s_[j++];
  if (!(IsAlpha(At(j)) || At(j) == '_')) return i;
  Pos ls = j;
  while (IsWordByte(At(j))) ++j;
  std::string_view label = s_.substr(ls, j - ls);
  if (quote != 0) {
    if (At(j) != static_cast<unsigned char>(quote)) return i;
    ++j;
  }
  while (At(j) == ' ' || At(j) == '\t' || At(j) == '\r') ++j;
  if (At(j) != '\n') return i;
  Pos line = j + 1;
  while (line < s_.size()) {
    Pos k = line;
    while (At(k) == ' ' || At(k) == '\t') ++k;
    if (Has(k, label) && !IsWordByte(At(k + label.size()))) {
      return k + label.size();
    }
    Pos e = s_.find('\n', line);
    if (e == std::string_view::npos) break;
    line = e + 1;
  }
  return kFail;
}

Lexer::Pos Lexer::Template(Pos i) const {
  Pos j = i + 1;
  while (j < s_.size()) {
    char c = s_[j];
    if (c == '`') return j + 1;
    if (c == '\\') {
      j += 2;
      continue;
    }
    if (c == '$' && At(j + 1) == '{') {
      j = BraceInterp(j + 2);
      if (j == kFail) return kFail;
      continue;
    }
    ++j;
  }
  return kFail;
}

// The BOM and, for PHP, the "<?php" opening tag; the position the tokens
// start at, or kFail when the opening tag is missing.
Lexer::Pos Lexer::OpenFile() {
  Pos i = 0;
  if (s_.size() >= 3 && Has(0, "\xEF\xBB\xBF")) i = 3;
  if (!p_.hasPHPEnvelope) return i;
  if (s_.size() < i + 5) return kFail;
  std::string_view tag = s_.substr(i, 5);
  static constexpr std::string_view kTag[] = {"<?php"};
  if (FindWord(tag, kTag).empty()) return kFail;
  unsigned char after = At(i + 5);
  if (i + 5 < s_.size() && after != ' ' && after != '\t' && after != '\r' &&
      after != '\n') {
    return kFail;
  }
  Emit(kPHPOpen, i, i + 5);
  return i + 5;
}

// A stray "<?" refuses; "?>" closes the file and only blanks may follow it.
Lexer::Pos Lexer::ScanPHPEnvelope(Pos i) {
  if (!p_.hasPHPEnvelope) return i;
  if (Has(i, "<?")) return kFail;
  if (!Has(i, "?>")) return i;
  for (Pos k = i + 2; k < s_.size(); ++k) {
    char x = s_[k];
    if (x != ' ' && x != '\t' && x != '\r' && x != '\n' && x != '\v' &&
        x != '\f') {
      return kFail;
    }
  }
  Emit(kPHPClose, i, i + 2);
  return s_.size();
}

// Swift compiler directives and C preprocessor lines, first on their line.
Lexer::Pos Lexer::ScanHashDirective(Pos i, unsigned char c) {
  if (c != '#' || !first_ || !(p_.hasSwiftPreproc || p_.hasDTSPreproc)) {
    return i;
  }
  Pos k = i + 1;
  while (At(k) == ' ' || At(k) == '\t') ++k;
  Pos ws = k;
  while (IsWordByte(At(k))) ++k;
  std::string_view word = s_.substr(ws, k - ws);
  std::string_view dir;
  if (p_.hasSwiftPreproc) {
    dir = FindWord(word, kSwiftDirectives);
  } else if (At(k) != '-') {
    dir = FindWord(word, kDTSDirectives);
  }
  if (word.empty() || dir.empty()) return i;
  Pos e = p_.hasSwiftPreproc ? LineEndFrom(i) : ContinuedLineEnd(i);
  Emit(kDirective, i, e, dir);
  return e;
}

// SystemVerilog compiler directives and macro uses.
Lexer::Pos Lexer::ScanBacktickDirective(Pos i, unsigned char c) {
  if (c != '`' || !p_.hasSVBacktick) return i;
  Pos k = i + 1;
  while (IsWordByte(At(k))) ++k;
  if (k == i + 1) return i;
  std::string_view dir = FindWord(s_.substr(i + 1, k - i - 1), kSVDirectives);
  if (dir.empty()) {
    Emit(kIdent, i, k);
    return k;
  }
  Pos e = ContinuedLineEnd(i);
  Emit(kDirective, i, e, dir);
  return e;
}

Lexer::Pos Lexer::ScanComment(Pos i, unsigned char c) {
  if ((c == '/' && At(i + 1) == '/') ||
      (c == '#' && p_.hasHashComments && At(i + 1) != '[')) {
    Pos e = LineEndFrom(i);
    Emit(kComment, i, e);
    return e;
  }
  if (c != '/' || At(i + 1) != '*' || !p_.hasBlockComments) return i;
  int depth = 1;
  Pos k = i + 2;
  while (k < s_.size() && depth > 0) {
    if (s_[k] == '*' && At(k + 1) == '/') {
      --depth;
      k += 2;
    } else if (p_.nestedBlockComments && s_[k] == '/' && At(k + 1) == '*') {
      ++depth;
      k += 2;
    } else {
      ++k;
    }
  }
  if (depth > 0) return kFail;
  Emit(kComment, i, k);
  return k;
}

// A string token of [i, e) when e is a found end; kFail and "no string here"
// (e == i) pass through.
Lexer::Pos Lexer::EmitString(Pos i, Pos e) {
  if (e != kFail && e != i) Emit(kString, i, e);
  return e;
}

// Triple-quoted strings, then double-quoted ones and what a single quote
// opens.
Lexer::Pos Lexer::ScanQuotedString(Pos i, unsigned char c) {
  if ((c == '"' && p_.hasTripleQuoteStr && Has(i, "\"\"\"")) ||
      (c == '\'' && p_.hasTripleSingleStr && Has(i, "'''"))) {
    return EmitString(i, Triple(i, static_cast<char>(c)));
  }
  if (c == '"') return EmitString(i, Quoted(i, '"'));
  return ScanSingleQuote(i);
}

// A single quote is, by language, a sized-literal tick, a string, a char
// literal or a Scala symbol; anything else refuses.
Lexer::Pos Lexer::ScanSingleQuote(Pos i) {
  if (p_.hasSVSizedLiterals) {
    if (!IsWordByte(At(i + 1))) {
      Emit(kPunct, i, i + 1);
      return i + 1;
    }
    Pos k = i + 1;
    while (IsWordByte(At(k)) || At(k) == '?') ++k;
    Emit(kNumber, i, k);
    return k;
  }
  if (p_.hasSingleQuoteStr) return EmitString(i, Quoted(i, '\''));
  if (!p_.hasCharLiteral) return kFail;
  if (Pos e = CharLit(i); e != kFail) {
    Emit(kChar, i, e);
    return e;
  }
  if (p_.hasScalaSymbolLit && (IsAlpha(At(i + 1)) || At(i + 1) == '_')) {
    Pos k = i + 1;
    while (IsWordByte(At(k))) ++k;
    Emit(kIdent, i, k);
    return k;
  }
  return kFail;
}

// Template literals or backquoted identifiers, by language.
Lexer::Pos Lexer::ScanBackquote(Pos i) {
  if (p_.hasBacktickTemplate) return EmitString(i, Template(i));
  if (!p_.hasBacktickIdent) return i;
  Pos k = i + 1;
  while (k < s_.size() && s_[k] != '`' && s_[k] != '\r' && s_[k] != '\n') {
    ++k;
  }
  if (k >= s_.size() || s_[k] != '`' || k == i + 1) return kFail;
  Emit(kIdent, i, k + 1);
  return k + 1;
}

// SystemVerilog's escaped identifiers, "$" words and identifiers that begin
// with a Unicode letter.
Lexer::Pos Lexer::ScanOtherIdent(Pos i, unsigned char c) {
  if (c == '\\' && p_.hasBackslashIdent && At(i + 1) >= '!' &&
      At(i + 1) <= '~') {
    Pos k = i + 1;
    while (At(k) >= '!' && At(k) <= '~') ++k;
    Emit(kIdent, i, k);
    return k;
  }
  const bool dollar_cont = p_.hasDollarIdent && p_.lang != Lang::kPHP;
  if (c == '$' && p_.hasDollarIdent &&
      (IsAlpha(At(i + 1)) || At(i + 1) == '_' ||
       (p_.lang == Lang::kPHP && At(i + 1) >= 0x80))) {
    Pos e = IdentRest(i + 1, dollar_cont);
    Emit(kIdent, i, e);
    return e;
  }
  if (c >= 0x80 && p_.allowUnicodeIdent) {
    char32_t r;
    size_t n = RuneLen(i, &r);
    if (encoding::IsLetter(r)) {
      Pos e = IdentRest(i + n, false);
      Emit(kIdent, i, e);
      return e;
    }
  }
  return i;
}

// A number: digits, letters and underscores, a decimal point before a digit,
// a signed exponent, and SystemVerilog's sized-literal tail.
Lexer::Pos Lexer::ScanNumber(Pos i) {
  Pos k = i + 1;
  while (k < s_.size()) {
    unsigned char x = At(k);
    if ((x == 'e' || x == 'E' || x == 'p' || x == 'P') &&
        (At(k + 1) == '+' || At(k + 1) == '-')) {
      k += 2;
      continue;
    }
    if (IsWordByte(x)) {
      ++k;
      continue;
    }
    if (x == '.' && IsDigit(At(k + 1))) {
      ++k;
      continue;
    }
    if (x == '\'' && p_.hasSVSizedLiterals && IsWordByte(At(k + 1))) {
      ++k;
      while (IsWordByte(At(k)) || At(k) == '?') ++k;
      break;
    }
    break;
  }
  Emit(kNumber, i, k);
  return k;
}

// The token at i (not a blank, a word or a bracket); its end, or kFail to
// refuse the file. The first byte picks the scanners that may read the token, tried in order of
// precedence; each answers i itself when the token is not of its kind, and
// what none of them reads is an operator or other punctuation.
Lexer::Pos Lexer::ScanToken(Pos i, unsigned char c) {
  Pos e = i;
  switch (c) {
    case 'r':  // only a Dart raw string comes here
      return EmitString(i, RawString(i));
    case '"':
    case '\'':
      return ScanQuotedString(i, c);
    case '<':
    case '?':
      if ((e = ScanPHPEnvelope(i)) != i) return e;
      if (c == '<' && p_.hasPHPEnvelope && Has(i, "<<<")) {
        e = EmitString(i, Heredoc(i));
      }
      break;
    case '#':
      if ((e = ScanHashDirective(i, c)) != i) return e;
      if ((e = ScanComment(i, c)) != i) return e;
      if (p_.hasSwiftStrings) e = EmitString(i, Extended(i));
      break;
    case '`':
      if ((e = ScanBacktickDirective(i, c)) != i) return e;
      e = ScanBackquote(i);
      break;
    case '/':
      e = ScanComment(i, c);
      break;
    case '\\':
    case '$':
      e = ScanOtherIdent(i, c);
      break;
    default:
      if (IsDigit(c)) return ScanNumber(i);
      if (c >= 0x80) {
        e = ScanOtherIdent(i, c);
        if (e != i) return e;
        // Scala takes a mathematical or other symbol ("≈", "⇒", "→") for an
        // operator character, as it takes "+"; elsewhere it refuses.
        if (p_.lang != Lang::kScala) return kFail;
        char32_t r;
        const size_t n = RuneLen(i, &r);
        Emit(kPunct, i, i + n);
        return i + n;
      }
  }
  if (e != i) return e;
  const size_t n = OperatorLength(i);
  Emit(kPunct, i, i + n);
  return i + n;
}

std::optional<Tokens> Lexer::Run() {
  if (!ASCIIWithoutNUL(s_) && (s_.find('\0') != std::string_view::npos ||
                               !encoding::ValidUTF8(s_))) {
    return std::nullopt;
  }
  toks_.reserve(s_.size() / 4 + 8);
  Pos i = OpenFile();
  if (i == kFail) return std::nullopt;
  const bool dollar_word = p_.hasDollarIdent && p_.lang != Lang::kPHP;
  // The open brackets. A local rather than a member, and the brackets read
  // here rather than in a scanner: as a member the stack is reloaded after
  // every token push, which made the Kotlin merge benchmark a seventh
  // slower.
  std::vector<char> stack;
  while (i < s_.size()) {
    unsigned char c = At(i);
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '\n') {
      ++line_;
      first_ = true;
      ++i;
      continue;
    }
    // Words and brackets, the most frequent tokens, start no other rule (but
    // for Dart's raw strings), so they are told at once.
    if ((IsAlpha(c) || c == '_') && !IsDartRawString(i, c)) {
      Pos e = IdentRest(i + 1, dollar_word);
      Emit(kIdent, i, e);
      i = e;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (static_cast<int>(stack.size()) >= kMaxNesting) return std::nullopt;
      stack.push_back(static_cast<char>(c));
      Emit(kPunct, i, i + 1);
      ++i;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      char open = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (stack.empty() || stack.back() != open) return std::nullopt;
      stack.pop_back();
      Emit(kPunct, i, i + 1);
      ++i;
      continue;
    }
    i = ScanToken(i, c);
    if (i == kFail) return std::nullopt;
  }
  if (!stack.empty()) return std::nullopt;
  return std::move(toks_);
}

}  // namespace lexing

std::optional<Tokens> Lex(std::string_view src, const Profile& p) {
  return lexing::Lexer(src, p).Run();
}

}  // namespace vn::merge::brace
