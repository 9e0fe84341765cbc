// The brace-language lexer: one pass over a file or a container body under
// a language profile. It refuses whatever it cannot delimit with certainty,
// so that every parser above it can trust the token boundaries.
#include <array>
#include <span>

#include "contracts/merge/kinds/brace.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"

namespace vn::merge::brace {
namespace lexing {

bool IsAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// ASCII only: a byte from 0x80 up fails all three tests, so Unicode letters go through the rune
// decoding in IdentRest and Run instead.
bool IsWordByte(unsigned char c) {
  return IsAlpha(c) || IsDigit(c) || c == '_';
}

// The first word of `words` equal to w in lower case, as a view of static
// storage; empty when none.
std::string_view FindWord(std::string_view w,
                          std::span<const std::string_view> words) {
  // Lowering w alone is enough while the tables stay in lower case, so a new entry with a capital
  // would match nothing. Swift's "sourceLocation" is found as "sourcelocation", and "<?PHP" as
  // "<?php".
  std::string lower(w);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view x : words) {
    if (x == lower) return x;
  }
  return {};
}

// A "#" word missing from this list, such as "#available", is not a directive: it goes on to the
// later rules and ends up as a "#" token and an identifier.
constexpr std::string_view kSwiftDirectives[] = {
    "if", "elseif", "else", "endif", "error", "warning", "sourcelocation"};
constexpr std::string_view kDTSDirectives[] = {
    "if",   "ifdef", "ifndef", "elif",   "else",  "endif",  "define",
    "undef", "include", "line", "pragma", "error", "warning"};
// This list decides how a backquoted word is read: a listed one takes the rest of its line as a
// directive, while an unlisted one is a macro use and becomes an identifier.
constexpr std::string_view kSVDirectives[] = {
    "define",        "undef",          "undefineall",     "ifdef",
    "ifndef",        "elsif",          "else",            "endif",
    "include",       "line",           "pragma",          "resetall",
    "timescale",     "celldefine",     "endcelldefine",   "default_nettype",
    "begin_keywords", "end_keywords"};

// Run walks the source and picks a rule by the bytes at the current position. The scanners below
// it are const: each takes a start and returns the position just past the construct, or kFail, and
// leaves emitting and advancing to Run. Emit alone appends tokens. The object holds a view of the
// source and a reference to the profile, so both must outlive it, and it serves a single Run.
class Lexer {
 public:
  Lexer(std::string_view s, const Profile& p) : s_(s), p_(p) {}

  std::optional<Tokens> Run();

 private:
  using Pos = size_t;
  static constexpr Pos kFail = static_cast<Pos>(-1);

  // Reads past the end give 0, which spares the lookaheads a bounds check. Run refuses sources
  // that contain a NUL, so 0 can only mean the end.
  unsigned char At(Pos i) const {
    return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0;
  }
  bool Has(Pos i, std::string_view w) const {
    // The clamp matters because substr throws when its start lies beyond the end, and lookaheads
    // may well point there; at the end itself it gives an empty view.
    return s_.substr(std::min(i, s_.size())).starts_with(w);
  }
  // The position is that of the line feed, not the one after it, so Run still meets the line feed,
  // counts the line and sets first_ again.
  Pos LineEndFrom(Pos i) const {
    size_t e = s_.find('\n', i);
    return e == std::string_view::npos ? s_.size() : e;
  }
  // The end of a directive line with backslash-newline continuation.
  Pos ContinuedLineEnd(Pos i) const {
    for (;;) {
      Pos e = LineEndFrom(i);
      if (e >= s_.size()) return e;
      // A backslash right before the line feed joins the next line to the directive; the second
      // test below does the same for a CRLF ending, where the backslash stands two bytes back.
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
    // i must not exceed the source's size, or substr throws; the callers test that before they
    // decode.
    encoding::DecodedRune d = encoding::DecodeRune(s_.substr(i));
    *r = d.rune;
    return static_cast<size_t>(d.size);
  }
  // Continues an identifier from i; PHP never continues over "$".
  Pos IdentRest(Pos i, bool dollar) const {
    while (i < s_.size()) {
      unsigned char c = At(i);
      if (IsWordByte(c) || (dollar && c == '$')) {
        ++i;
        continue;
      }
      if (c >= 0x80 && p_.allowUnicodeIdent) {
        char32_t r;
        size_t n = RuneLen(i, &r);
        // Any other rune ends the word. Run then finds a byte from 0x80 up that starts no
        // identifier and refuses the text, so a symbol such as an emoji is accepted inside strings
        // and comments but not glued to a name.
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
    // The longest match goes first, or "===" would split into "==" and "=". Operators missing here
    // come out in pieces: ">>=" gives ">>" and "=". The two ">" that close nested type arguments,
    // as in "A<B<C>>", come out as one ">>" token.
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
    // Comments clear the flag too, so a "#" that follows a comment on the same line does not start
    // a directive.
    first_ = false;
  }

  std::string_view s_;
  const Profile& p_;
  Tokens toks_;
  // Counted from 1; always the line of the position Run has reached once a token is emitted.
  int line_ = 1;
  // True until a token is emitted on the current line; the "#" directives are recognised only
  // then.
  bool first_ = true;
};

Lexer::Pos Lexer::BraceInterp(Pos i) const {
  // The opening brace is already consumed, hence 1. Quoted text is stepped over whole, so in
  // "${m['}']}" the quoted brace does not close the interpolation and the last one does.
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
  // depth counts strings nested within interpolations and bounds the recursion, while level counts
  // parentheses within one interpolation. From just past "\(" in "\(f("a\(b)"))", level rises to 2
  // at "f(", a recursive call takes "b)", the inner string ends, and the last two parentheses
  // bring level to 0.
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
    // A bare line break fails here unless the profile allows it; one that follows a backslash is
    // stepped over by the escape branch below.
    if (!p_.hasMultilineQuotes && (c == '\r' || c == '\n')) return kFail;
    if (c == '\\') {
      if (j + 1 >= s_.size()) return kFail;
      // Has to come before the plain two-byte escape, since an interpolation may hold quotes of
      // its own that must not end this string.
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
  // Kotlin and Scala take a backslash in these strings literally, so there it must not hide a
  // closing quote.
  const bool escapes = p_.lang != Lang::kKotlin && p_.lang != Lang::kScala;
  const std::string close(3, q);
  Pos j = i + 3;
  while (j < s_.size()) {
    char c = s_[j];
    if (c == q && Has(j, close)) {
      j += 3;
      // A run of more than three quotes belongs to the string in these two languages. In one that
      // ends with four quotes, the first three match and the loop takes the fourth, which would
      // otherwise open a new string.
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
  // The caller has checked that a quote follows the "r". Backslashes and "$" mean nothing in a raw
  // string, so the next matching quote, or three of them, ends it.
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
  // The number of signs sets both the closer and the escape. In #"a "b" \n"# the inner quotes lack
  // a "#" and stay text, and "\n" is two plain characters; an escape there needs "\#".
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
  // A "<<<" with no label after it is left to the operator rule, which takes it as one token.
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
    // The closing label may be indented but must be a whole word: for the label EOT, a line
    // starting with EOTX does not close. The token stops right after the label, so a ";" or ")" on
    // that line is lexed as code.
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
  // Line breaks are ordinary text here. A backquote inside "${...}" does not end the template,
  // because BraceInterp steps over the whole interpolation.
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

// The first rule that fits wins, so the order of the rules is part of the grammar. A rule that
// fits consumes at least one byte and goes back to the loop's head, or refuses the whole text with
// nullopt; partial token lists are never returned.
std::optional<Tokens> Lexer::Run() {
  // Checked once up front: At relies on there being no NUL, and the rune decoding then meets
  // well-formed UTF-8 only.
  if (s_.find('\0') != std::string_view::npos || !encoding::ValidUTF8(s_)) {
    return std::nullopt;
  }
  toks_.reserve(s_.size() / 4 + 8);
  Pos i = 0;
  // The byte order mark yields no token, but offsets still count from the start of the source, so
  // the first token after it starts at 3 or later.
  if (s_.size() >= 3 && Has(0, "\xEF\xBB\xBF")) i = 3;
  if (p_.hasPHPEnvelope) {
    if (s_.size() < i + 5) return std::nullopt;
    std::string_view tag = s_.substr(i, 5);
    static constexpr std::string_view kTag[] = {"<?php"};
    // The text must open with the tag, in any letter case, and a blank or the end must follow:
    // "<?phpx" is refused, as is HTML before the tag.
    if (FindWord(tag, kTag).empty()) return std::nullopt;
    unsigned char after = At(i + 5);
    if (i + 5 < s_.size() && after != ' ' && after != '\t' && after != '\r' &&
        after != '\n') {
      return std::nullopt;
    }
    Emit(kPHPOpen, i, i + 5);
    i += 5;
  }
  // The brackets still open, innermost last. Brackets inside strings and comments never reach it,
  // because those are consumed as whole tokens.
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
    // Words, numbers and brackets start no earlier rule (but for Dart's
    // raw strings), so they are told at once.
    const bool dollar_word = p_.hasDollarIdent && p_.lang != Lang::kPHP;
    // Dart's "r" before a quote is held back for rule 10. Taken as a word here, it would leave the
    // quote to the ordinary string rules, which would treat a backslash in r'\' as an escape.
    if ((IsAlpha(c) || c == '_') &&
        !(c == 'r' && p_.hasDartRawStrings &&
          (At(i + 1) == '\'' || At(i + 1) == '"'))) {
      Pos e = IdentRest(i + 1, dollar_word);
      Emit(kIdent, i, e);
      i = e;
      continue;
    }
    if (c == '(' || c == '[' || c == '{' || c == ')' || c == ']' || c == '}') {
      if (c == '(' || c == '[' || c == '{') {
        if (static_cast<int>(stack.size()) >= kMaxNesting) return std::nullopt;
        stack.push_back(static_cast<char>(c));
      } else {
        char open = c == ')' ? '(' : c == ']' ? '[' : '{';
        // Kinds must match as well as counts, so "(]" is refused at the "]".
        if (stack.empty() || stack.back() != open) return std::nullopt;
        stack.pop_back();
      }
      Emit(kPunct, i, i + 1);
      ++i;
      continue;
    }
    // 1. The PHP envelope.
    if (p_.hasPHPEnvelope) {
      // The file has to be one PHP block: a second opening tag is refused, and a closing tag
      // passes only when nothing but white space follows it.
      if (Has(i, "<?")) return std::nullopt;
      if (Has(i, "?>")) {
        for (Pos k = i + 2; k < s_.size(); ++k) {
          char x = s_[k];
          if (x != ' ' && x != '\t' && x != '\r' && x != '\n' && x != '\v' &&
              x != '\f') {
            return std::nullopt;
          }
        }
        Emit(kPHPClose, i, i + 2);
        i = s_.size();
        // Leaves the loop but not the checks after it, so a bracket still open at the closing tag
        // is refused.
        break;
      }
    }
    // 2 and 3. Swift compiler directives and C preprocessor lines.
    if (c == '#' && first_ && (p_.hasSwiftPreproc || p_.hasDTSPreproc)) {
      Pos k = i + 1;
      while (At(k) == ' ' || At(k) == '\t') ++k;
      Pos ws = k;
      while (IsWordByte(At(k))) ++k;
      std::string_view word = s_.substr(ws, k - ws);
      std::string_view dir;
      if (p_.hasSwiftPreproc) {
        // Runs ahead of the extended strings and the hash comments, which also start with "#".
        dir = FindWord(word, kSwiftDirectives);
      } else if (At(k) != '-') {
        // A "-" after the word marks a devicetree property name: in "#line-cells" the word is
        // "line", yet no directive is looked up.
        dir = FindWord(word, kDTSDirectives);
      }
      if (!word.empty() && !dir.empty()) {
        // A backslash at the line's end continues a devicetree directive but not a Swift one.
        Pos e = p_.hasSwiftPreproc ? LineEndFrom(i) : ContinuedLineEnd(i);
        Emit(kDirective, i, e, dir);
        i = e;
        continue;
      }
    }
    // 4. SystemVerilog compiler directives and macro uses.
    if (c == '`' && p_.hasSVBacktick) {
      Pos k = i + 1;
      while (IsWordByte(At(k))) ++k;
      // A backquote with no word after it is left to the later rules. Unlike the "#" directives,
      // this rule does not ask to be first on its line.
      if (k > i + 1) {
        std::string_view dir = FindWord(s_.substr(i + 1, k - i - 1),
                                        kSVDirectives);
        if (!dir.empty()) {
          Pos e = ContinuedLineEnd(i);
          Emit(kDirective, i, e, dir);
          i = e;
        } else {
          Emit(kIdent, i, k);
          i = k;
        }
        continue;
      }
    }
    // 5 and 6. Line comments.
    if ((c == '/' && At(i + 1) == '/') ||
        (c == '#' && p_.hasHashComments && At(i + 1) != '[')) {
      // "#[" is excepted above because it opens a PHP attribute, whose brackets must be lexed as
      // code.
      Pos e = LineEndFrom(i);
      Emit(kComment, i, e);
      i = e;
      continue;
    }
    // 7. Block comments.
    if (c == '/' && At(i + 1) == '*' && p_.hasBlockComments) {
      int depth = 1;
      Pos k = i + 2;
      while (k < s_.size() && depth > 0) {
        if (s_[k] == '*' && At(k + 1) == '/') {
          --depth;
          k += 2;
        } else if (p_.nestedBlockComments && s_[k] == '/' &&
                   At(k + 1) == '*') {
          ++depth;
          k += 2;
        } else {
          ++k;
        }
      }
      if (depth > 0) return std::nullopt;
      Emit(kComment, i, k);
      i = k;
      continue;
    }
    // 8. PHP heredoc and nowdoc.
    if (p_.hasPHPEnvelope && Has(i, "<<<")) {
      Pos e = Heredoc(i);
      if (e == kFail) return std::nullopt;
      // A return of i means that no heredoc opens here and the "<<<" falls through to the
      // operators; the Swift rule below uses the same convention.
      if (e != i) {
        Emit(kString, i, e);
        i = e;
        continue;
      }
    }
    // 9. Swift extended strings.
    if (c == '#' && p_.hasSwiftStrings) {
      Pos e = Extended(i);
      if (e == kFail) return std::nullopt;
      if (e != i) {
        Emit(kString, i, e);
        i = e;
        continue;
      }
    }
    // 10. Dart raw strings.
    if (c == 'r' && p_.hasDartRawStrings &&
        (At(i + 1) == '\'' || At(i + 1) == '"')) {
      Pos e = RawString(i);
      if (e == kFail) return std::nullopt;
      Emit(kString, i, e);
      i = e;
      continue;
    }
    // 11 and 12. Triple-quoted strings.
    if ((c == '"' && p_.hasTripleQuoteStr && Has(i, "\"\"\"")) ||
        (c == '\'' && p_.hasTripleSingleStr && Has(i, "'''"))) {
      // Must precede rule 13, which would read the first two quotes as an empty string and let the
      // third open another.
      Pos e = Triple(i, static_cast<char>(c));
      if (e == kFail) return std::nullopt;
      Emit(kString, i, e);
      i = e;
      continue;
    }
    // 13. Double-quoted strings.
    if (c == '"') {
      Pos e = Quoted(i, '"');
      if (e == kFail) return std::nullopt;
      Emit(kString, i, e);
      i = e;
      continue;
    }
    // 14. Single quotes.
    if (c == '\'') {
      if (p_.hasSVSizedLiterals) {
        // Here a quote starts an unsized literal such as '0 or 'b1?0, not a string. In "'{" it is
        // plain punctuation, so that the brace reaches the bracket stack.
        if (IsWordByte(At(i + 1))) {
          Pos k = i + 1;
          while (IsWordByte(At(k)) || At(k) == '?') ++k;
          Emit(kNumber, i, k);
          i = k;
        } else {
          Emit(kPunct, i, i + 1);
          ++i;
        }
        continue;
      }
      if (p_.hasSingleQuoteStr) {
        Pos e = Quoted(i, '\'');
        if (e == kFail) return std::nullopt;
        Emit(kString, i, e);
        i = e;
        continue;
      }
      if (p_.hasCharLiteral) {
        Pos e = CharLit(i);
        if (e != kFail) {
          Emit(kChar, i, e);
          i = e;
          continue;
        }
        // Reached when no character literal fits: for 'abc, CharLit steps over "a", finds "b"
        // where the quote should be and fails, and the whole of 'abc becomes an identifier.
        if (p_.hasScalaSymbolLit && (IsAlpha(At(i + 1)) || At(i + 1) == '_')) {
          Pos k = i + 1;
          while (IsWordByte(At(k))) ++k;
          Emit(kIdent, i, k);
          i = k;
          continue;
        }
      }
      return std::nullopt;
    }
    // 15. Backquotes.
    if (c == '`') {
      if (p_.hasBacktickTemplate) {
        Pos e = Template(i);
        if (e == kFail) return std::nullopt;
        Emit(kString, i, e);
        i = e;
        continue;
      }
      if (p_.hasBacktickIdent) {
        Pos k = i + 1;
        while (k < s_.size() && s_[k] != '`' && s_[k] != '\r' &&
               s_[k] != '\n') {
          ++k;
        }
        // An empty name, or one not closed on its line, is refused. The token keeps its
        // backquotes, so its text differs from that of the bare name.
        if (k >= s_.size() || s_[k] != '`' || k == i + 1) return std::nullopt;
        Emit(kIdent, i, k + 1);
        i = k + 1;
        continue;
      }
    }
    // 16. SystemVerilog escaped identifiers.
    if (c == '\\' && p_.hasBackslashIdent && At(i + 1) >= '!' &&
        At(i + 1) <= '~') {
      // The name runs to the next white space or non-ASCII byte, so brackets or operators in it,
      // as in "\a[0]+b", are part of the identifier and leave the stack alone.
      Pos k = i + 1;
      while (At(k) >= '!' && At(k) <= '~') ++k;
      Emit(kIdent, i, k);
      i = k;
      continue;
    }
    const bool dollar_cont = p_.hasDollarIdent && p_.lang != Lang::kPHP;
    // 17. Identifiers.
    if (IsAlpha(c) || c == '_') {
      Pos e = IdentRest(i + 1, dollar_cont);
      Emit(kIdent, i, e);
      i = e;
      continue;
    }
    // 18. "$" words.
    if (c == '$' && p_.hasDollarIdent &&
        (IsAlpha(At(i + 1)) || At(i + 1) == '_' ||
         (p_.lang == Lang::kPHP && At(i + 1) >= 0x80))) {
      // The token includes the "$". PHP names do not continue over another one, so "$a$b" is two
      // tokens there and one elsewhere.
      Pos e = IdentRest(i + 1, dollar_cont);
      Emit(kIdent, i, e);
      i = e;
      continue;
    }
    // 19. Identifiers that begin with a Unicode letter.
    if (c >= 0x80 && p_.allowUnicodeIdent) {
      char32_t r;
      size_t n = RuneLen(i, &r);
      if (encoding::IsLetter(r)) {
        Pos e = IdentRest(i + n, false);
        Emit(kIdent, i, e);
        i = e;
        continue;
      }
    }
    // 20. Brackets.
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
    // 21. Numbers.
    if (IsDigit(c)) {
      Pos k = i + 1;
      while (k < s_.size()) {
        unsigned char x = At(k);
        // Keeps the sign of an exponent in the number, so 1e-5 is one token rather than a
        // subtraction.
        if ((x == 'e' || x == 'E' || x == 'p' || x == 'P') &&
            (At(k + 1) == '+' || At(k + 1) == '-')) {
          k += 2;
          continue;
        }
        if (IsWordByte(x)) {
          ++k;
          continue;
        }
        // The dot joins only when a digit follows: 1.5 is one number, while 1...5 gives 1, "..."
        // and 5, and 1.foo leaves the member access to the parser.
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
      i = k;
      continue;
    }
    // 22 to 24. Operators and other punctuation.
    if (c >= 0x80) return std::nullopt;
    Emit(kPunct, i, i + OperatorLength(i));
    i += OperatorLength(i);
  }
  // With the check at each closer, this ensures that every bracket in a returned list has its
  // partner, so parsers may pair them without handling a missing one.
  if (!stack.empty()) return std::nullopt;
  return std::move(toks_);
}

}  // namespace lexing

// Token offsets count bytes of src, so src must be the same text when a caller uses them to index
// it. An empty text gives an empty list, except in PHP, where the missing tag gives nullopt.
std::optional<Tokens> Lex(std::string_view src, const Profile& p) {
  return lexing::Lexer(src, p).Run();
}

}  // namespace vn::merge::brace
