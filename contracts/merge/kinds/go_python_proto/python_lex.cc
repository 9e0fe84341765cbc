// The Python logical-line lexer: one record per blank line, comment line or
// statement (bracketed and backslash-continued physical lines joined), with
// the statement's tokens, indentation and comments. Lenient inside a
// statement, strict about anything that makes the line structure uncertain.
#include <algorithm>
#include <array>

#include "contracts/merge/common/script.h"
#include "contracts/merge/kinds/go_python_proto/python.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"

namespace vn::merge::py {
namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct StringStart {
  int prefix = 0;
  char quote = 0;
  bool triple = false;
  bool fstring = false;
};

// A prefix has at most two letters, with case folded by | 0x20: b or f may pair with r in either
// order, and u stands alone. For rb'x' the result has prefix 2 and quote ', while the name bar is
// turned down at its a. pos must lie inside s.
std::optional<StringStart> MatchStringStart(std::string_view s, size_t pos) {
  // Only a quote or a prefix letter can open a string.
  const char first = static_cast<char>(s[pos] | 0x20);
  if (s[pos] != '\'' && s[pos] != '"' && first != 'b' && first != 'f' &&
      first != 'r' && first != 'u') {
    return std::nullopt;
  }
  bool b = false, f = false, r = false, u = false;
  size_t i = pos;
  for (int n = 0; n < 3 && i < s.size(); ++n, ++i) {
    char c = s[i];
    if (c == '\'' || c == '"') break;
    // Two letters have been read by now, so a third character that is not a quote means an
    // ordinary name.
    if (n == 2) return std::nullopt;
    char l = static_cast<char>(c | 0x20);
    if (l == 'b') {
      if (b || u || f) return std::nullopt;
      b = true;
    } else if (l == 'f') {
      if (f || u || b) return std::nullopt;
      f = true;
    } else if (l == 'r') {
      if (r) return std::nullopt;
      r = true;
    } else if (l == 'u') {
      if (u || b || f || r) return std::nullopt;
      u = true;
    } else {
      return std::nullopt;
    }
  }
  if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) return std::nullopt;
  StringStart out;
  out.prefix = static_cast<int>(i - pos);
  out.quote = s[i];
  // Three equal quotes are needed. For '' at the very end of the text i + 2 is out of range, so
  // the string stays single and closes on its second quote.
  out.triple = i + 2 < s.size() && s[i + 1] == s[i] && s[i + 2] == s[i];
  out.fstring = f;
  return out;
}

// Declared ahead because the two scanners call each other: a string holds replacement fields, and
// a field's expression holds strings.
bool ScanString(std::string_view s, size_t& pos, int& line, char quote,
                bool triple, bool fstring, int nesting);

// From just past the "{" of a replacement field to just past its "}". The
// format spec after the expression's own ":" (outside its brackets) is
// text, "#" and quotes included ("{id(x):#x}"), but for the replacement
// fields nested in it.
bool ScanFStringExpr(std::string_view s, size_t& pos, int& line, int nesting) {
  if (nesting > 64) return false;  // nested f-strings deeper than any source
  // Counts the field's own "{" too, so a "}" met at 1 ends the field and one met above 1 closes a
  // dict or set inside the expression.
  int braces = 1;
  int brackets = 0;  // ( and [ open in the expression
  bool spec = false;
  while (pos < s.size()) {
    char c = s[pos];
    // Tested before the spec and expression cases, so line stays right wherever in the field a
    // newline falls.
    if (c == '\n') {
      ++line;
      ++pos;
    } else if (spec) {
      ++pos;
      if (c == '}') return true;
      // A field inside the spec, as in {x:{width}}, is scanned as a full field of its own; its "}"
      // must not end the outer one.
      if (c == '{' && !ScanFStringExpr(s, pos, line, nesting + 1)) {
        return false;
      }
    } else if (c == '#') {
      size_t nl = s.find('\n', pos);
      // Stops on the newline rather than past it, so that the newline case above counts the line.
      pos = nl == std::string_view::npos ? s.size() : nl;
    } else if (auto st = MatchStringStart(s, pos)) {
      pos += st->prefix;
      if (!ScanString(s, pos, line, st->quote, st->triple, st->fstring,
                      nesting + 1)) {
        return false;
      }
    } else if (c == '{') {
      ++braces;
      ++pos;
    } else if (c == '}') {
      ++pos;
      if (braces == 1) return true;
      --braces;
    } else {
      if (c == '(' || c == '[') ++brackets;
      if ((c == ')' || c == ']') && brackets > 0) --brackets;
      // In {d[1:2]} the colon sits at brackets 1 and stays part of the expression; in {x:>10} it
      // turns spec on. Once on, this branch is no longer reached, so spec holds until the field
      // ends.
      spec = c == ':' && braces == 1 && brackets == 0;
      ++pos;
    }
  }
  return false;
}

// From the opening quote at pos to just past the closing one.
bool ScanString(std::string_view s, size_t& pos, int& line, char quote,
                bool triple, bool fstring, int nesting) {
  pos += triple ? 3 : 1;
  while (pos < s.size()) {
    char c = s[pos];
    // The escaped byte is skipped with its backslash, so \" cannot close the string. Raw strings
    // take the same path, since there too a quote after a backslash does not end the string.
    if (c == '\\') {
      if (pos + 1 >= s.size()) return false;
      if (s[pos + 1] == '\n') ++line;
      pos += 2;
    } else if (fstring && c == '{') {
      // A doubled brace is literal text, not the start of a field.
      if (pos + 1 < s.size() && s[pos + 1] == '{') {
        pos += 2;
      } else {
        ++pos;
        if (!ScanFStringExpr(s, pos, line, nesting)) return false;
      }
    } else if (c == '\n') {
      // A single-quoted string that reaches a bare newline is unclosed, and the failure makes the
      // lexer refuse the whole text.
      if (!triple) return false;
      ++line;
      ++pos;
    } else if (c == quote) {
      if (!triple) {
        ++pos;
        return true;
      }
      // One or two quotes inside a triple-quoted string are text, so without three in a row the
      // scan moves on by one byte.
      if (pos + 2 < s.size() && s[pos + 1] == quote && s[pos + 2] == quote) {
        pos += 3;
        return true;
      }
      ++pos;
    } else {
      ++pos;
    }
  }
  return false;
}

// The ASCII bytes that continue an identifier, by table: the loop over an
// identifier's bytes is the lexer's most frequent step.
constexpr std::array<bool, 256> kIdentBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x80; ++c) {
    t[c] = IsAsciiLetter(static_cast<char>(c)) ||
           IsDigit(static_cast<char>(c)) || c == '_';
  }
  return t;
}();

// Returns the offset just past the identifier. ASCII bytes go through the table and others are
// decoded as UTF-8; an invalid sequence ends the name. The lexer calls it after testing the first
// character, so it moves on by at least one byte and the lexer's loop cannot stall.
size_t ScanIdent(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      if (kIdentBytes[c]) {
        ++pos;
        continue;
      }
      break;
    }
    encoding::DecodedRune r = encoding::DecodeRune(s.substr(pos));
    if (r.rune == encoding::kRuneError) break;
    if (!encoding::IsLetter(r.rune) && !encoding::IsDecimalDigit(r.rune)) break;
    pos += r.size;
  }
  return pos;
}

// Asked for bytes from 0x80 up. On false the byte goes to ScanPunct, which makes a one-byte
// punctuation token of it instead of failing.
bool IdentStartRune(std::string_view s) {
  encoding::DecodedRune r = encoding::DecodeRune(s);
  if (r.rune == encoding::kRuneError) return false;
  return encoding::IsLetter(r.rune) || r.rune == '_';
}

// Order matters, as ScanPunct takes the first match: "**=" must stand before "**", and "//="
// before "//". An entry needs at least two characters, because the tables below read p[0] and
// p[1].
constexpr std::array<std::string_view, 24> kPuncts = {
    "...", "//=", "**=", ">>=", "<<=", "==", "!=", "<=",
    ">=",  ":=",  "->",  "+=",  "-=",  "*=", "/=", "%=",
    "&=",  "|=",  "^=",  "@=",  "**",  "//", "<<", ">>"};

// Whether an operator of more than one character starts with c, and
// whether one has c for its second character.
constexpr std::array<bool, 256> kLongPunctStart = [] {
  std::array<bool, 256> t{};
  for (std::string_view p : kPuncts) t[static_cast<unsigned char>(p[0])] = true;
  return t;
}();
constexpr std::array<bool, 256> kLongPunctSecond = [] {
  std::array<bool, 256> t{};
  for (std::string_view p : kPuncts) t[static_cast<unsigned char>(p[1])] = true;
  return t;
}();

// Returns the operator at pos and moves pos past it, by at least one byte. The two tables spare
// most single characters the search through kPuncts.
std::string_view ScanPunct(std::string_view s, size_t& pos) {
  if (!kLongPunctStart[static_cast<unsigned char>(s[pos])] ||
      pos + 1 >= s.size() ||
      !kLongPunctSecond[static_cast<unsigned char>(s[pos + 1])]) {
    ++pos;
    return s.substr(pos - 1, 1);
  }
  for (std::string_view p : kPuncts) {
    if (p[0] == s[pos] && s.substr(pos, p.size()) == p) {
      pos += p.size();
      return s.substr(pos - p.size(), p.size());
    }
  }
  // Both tables can say yes to a pair that is no operator. In x=.5 the "=" starts "==" and the "."
  // is second in "...", yet "=." matches nothing, so "=" is returned alone.
  ++pos;
  return s.substr(pos - 1, 1);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' ||
          s.front() == '\f' || s.front() == '\v')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
          s.back() == '\f' || s.back() == '\v')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

// The records tile the text: one's endOff is the next one's startOff. Token values are views into
// s, so s must outlive the result. Empty text gives an empty list, while nullopt means the line
// structure could not be settled.
std::optional<LogicalLines> LexLogicalLines(std::string_view s) {
  LogicalLines out;
  // One more than the newlines is an upper bound on the records, since a record takes up at least
  // one physical line.
  size_t lines = 1;
  for (char c : s) lines += c == '\n';  // a loop the compiler vectorises
  out.reserve(lines);
  // Every line's tokens go to one vector; the lines view it once it is
  // whole (it may move as it grows), first each line's start index in it.
  std::vector<Token>& tokens = out.tokens;
  tokens.reserve(s.size() / 4 + 8);
  // Runs parallel to out: a record pushed there needs exactly one start index here, or the spans
  // built at the end go to the wrong lines.
  std::vector<size_t> firsts;
  firsts.reserve(out.capacity());
  size_t pos = 0;
  int line = 1;
  // The one indentation character of the text, 0 until the first indented statement sets it.
  char indentChar = 0;
  std::vector<char> stack;
  while (pos < s.size()) {
    LogicalLine rec;
    rec.startOff = static_cast<int>(pos);
    rec.startLine = line;
    bool space = false, tab = false;
    size_t p = pos;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) {
      (s[p] == ' ' ? space : tab) = true;
      ++p;
    }
    // This comes before the blank and comment tests, so a blank line that mixes spaces and tabs
    // refuses the text as well.
    if (space && tab) return std::nullopt;
    rec.indent = static_cast<int>(p - pos);
    if (p >= s.size()) {
      rec.isBlank = true;
      rec.endOff = static_cast<int>(s.size());
      rec.endLine = line;
      firsts.push_back(tokens.size());
      out.push_back(std::move(rec));
      break;
    }
    if (s[p] == '\n') {
      rec.isBlank = true;
      rec.endOff = static_cast<int>(p + 1);
      rec.endLine = line;
      ++line;
      pos = p + 1;
      firsts.push_back(tokens.size());
      out.push_back(std::move(rec));
      continue;
    }
    if (s[p] == '#') {
      size_t nl = s.find('\n', p);
      rec.isComment = true;
      rec.endLine = line;
      if (nl == std::string_view::npos) {
        rec.endOff = static_cast<int>(s.size());
        pos = s.size();
      } else {
        rec.endOff = static_cast<int>(nl + 1);
        pos = nl + 1;
        ++line;
      }
      firsts.push_back(tokens.size());
      out.push_back(std::move(rec));
      continue;
    }
    // Blank and comment lines have left the loop body by now, so their indentation neither sets
    // the character nor conflicts with it. One character throughout makes indent, a plain count,
    // comparable between statements.
    if (rec.indent > 0) {
      char c = space ? ' ' : '\t';
      if (indentChar != 0 && indentChar != c) return std::nullopt;
      indentChar = c;
    }
    firsts.push_back(tokens.size());
    // t follows the physical line being read, while endLine trails behind as the last line known
    // to belong to the statement.
    int t = line;
    int endLine = line;
    stack.clear();
    // True from a backslash-newline until the next token; text that stops in that state is
    // refused.
    bool pending = false;
    bool ended = false;
    while (p < s.size()) {
      char c = s[p];
      int depth = static_cast<int>(stack.size());
      // A line holding nothing but a form feed gets this far and yields a record with no tokens
      // that is neither blank nor comment. That is why users of the records test tokens.empty().
      if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
        ++p;
        continue;
      }
      if (c == '\n') {
        ++p;
        endLine = t;
        ++t;
        // Inside brackets or after a backslash the newline joins two physical lines; otherwise it
        // ends the statement.
        if (!stack.empty() || pending) {
          pending = false;
          continue;
        }
        ended = true;
        break;
      }
      if (c == '#') {
        size_t nl = s.find('\n', p);
        if (nl == std::string_view::npos) nl = s.size();
        if (!stack.empty()) {
          rec.hasInnerComment = true;
        } else {
          rec.trailingComment = Trim(s.substr(p, nl - p));
        }
        // The newline is left in place, so the case above decides whether the statement ends here.
        p = nl;
        continue;
      }
      if (c == '\\') {
        // The backslash must touch the newline; even a space between them refuses the text.
        if (p + 1 >= s.size() || s[p + 1] != '\n') return std::nullopt;
        p += 2;
        ++t;
        pending = true;
        continue;
      }
      pending = false;
      Token tok;
      tok.start = static_cast<int>(p);
      tok.line = t;
      tok.depth = depth;
      // Tested before identifiers, or the b of b'x' would become a name of its own.
      if (auto st = MatchStringStart(s, p)) {
        size_t q = p + st->prefix;
        int l = t;
        if (!ScanString(s, q, l, st->quote, st->triple, st->fstring, 0)) {
          return std::nullopt;
        }
        tok.kind = kString;
        p = q;
        // A triple-quoted string may span lines: tok.line keeps its first line, and t moves on to
        // its last.
        t = l;
        if (l > endLine) endLine = l;
      } else if (c == '(' || c == '[' || c == '{') {
        tok.kind = kPunct;
        // The stack holds the closers still expected, so a closing bracket need only equal the
        // top.
        stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
        ++p;
      } else if (c == ')' || c == ']' || c == '}') {
        if (stack.empty() || stack.back() != c) return std::nullopt;
        stack.pop_back();
        tok.kind = kPunct;
        // Taken after the pop, so a closing bracket has the depth of its opener. In f(a) the
        // depths are 0, 0, 1, 0, and the literal parser pairs braces by this equality.
        tok.depth = static_cast<int>(stack.size());
        ++p;
      } else if (IsDigit(c) ||
                 (c == '.' && p + 1 < s.size() && IsDigit(s[p + 1]))) {
        tok.kind = kNumber;
        p = scanPyNumber(s, p);
      } else if (IsAsciiLetter(c) || c == '_' ||
                 (static_cast<unsigned char>(c) >= 0x80 &&
                  IdentStartRune(s.substr(p)))) {
        tok.kind = kIdent;
        p = ScanIdent(s, p);
      } else {
        tok.kind = kPunct;
        ScanPunct(s, p);
      }
      tok.end = static_cast<int>(p);
      tok.val = s.substr(tok.start, tok.end - tok.start);
      tokens.push_back(tok);
    }
    // A complete statement may end without a newline, but not with an open bracket or a dangling
    // backslash.
    if (!ended && (!stack.empty() || pending)) return std::nullopt;
    rec.endOff = static_cast<int>(p);
    rec.endLine = endLine;
    line = t;
    pos = p;
    out.push_back(std::move(rec));
  }
  for (size_t k = 0; k < out.size(); ++k) {
    // With starts 0, 3, 3 and 5 tokens in all, the spans are [0, 3), an empty one and [3, 5).
    const size_t end = k + 1 < out.size() ? firsts[k + 1] : tokens.size();
    out[k].tokens =
        std::span<const Token>(tokens).subspan(firsts[k], end - firsts[k]);
  }
  return out;
}

// Covers [from, to); an empty range gives an empty string. Spacing, line breaks and comments leave
// no trace, so {1:2} and { 1: 2 } compare equal, and the kind digit keeps tokens of different
// kinds apart.
std::string NormalizeTokens(std::span<const Token> toks, size_t from,
                            size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out.push_back('\0');
    out += static_cast<char>('0' + toks[i].kind);
    out += ':';
    out += toks[i].val;
  }
  return out;
}

// Returns the first fault found, or nullopt. levels rises from a fixed 0 at the bottom, and as
// indent is never negative the popping stops there at the latest. Indents 0, 4, 2 pop the 4 and
// then fail, because 2 is not 0.
std::optional<std::string_view> IndentationFault(
    const std::vector<LogicalLine>& lines) {
  std::vector<int> levels = {0};
  bool opens_block = false;  // the statement before ends with ":"
  for (const LogicalLine& l : lines) {
    if (l.isBlank || l.isComment || l.tokens.empty()) continue;
    if (l.indent > levels.back()) {
      if (!opens_block) return "unexpected indent";
      levels.push_back(l.indent);
    } else {
      if (opens_block) return "expected an indented block";
      while (l.indent < levels.back()) levels.pop_back();
      if (l.indent != levels.back()) {
        return "unindent does not match any outer indentation level";
      }
    }
    const Token& last = l.tokens.back();
    // A one-line body, as in "if x: y", does not end with ":" and so asks for no deeper line.
    opens_block = last.kind == kPunct && last.val == ":";
  }
  // The text ended right after a header, which leaves its block empty.
  if (opens_block) return "expected an indented block";
  return std::nullopt;
}

}  // namespace vn::merge::py
