// The C and C++ lexer: a strict, flat tokenisation that keeps comments and
// whole preprocessor lines as tokens, and the token walks the declaration
// parser shares.
#include "contracts/merge/kinds/c_java_csharp/cpp.h"

namespace vn::merge::cpp {
namespace {

bool IsAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsWordByte(unsigned char c) {
  return IsAlpha(c) || IsDigit(c) || c == '_';
}
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s), n_(s.size()) {}

  std::optional<Tokens> Run() {
    std::vector<char> stack;
    std::optional<Tokens> out =
        jc::LexFlat(s_, [&](size_t& p, bool line_start, Tok* kind,
                            std::string_view* directive) {
          return Next(p, line_start, kind, directive, stack);
        });
    // Brackets left on the stack were never closed, and no partial token list is handed out: "f(a"
    // gives nullopt.
    if (!out || !stack.empty()) return std::nullopt;
    return out;
  }

 private:
  // One token from p (see jc::LexFlat).
  bool Next(size_t& p, bool line_start, Tok* kind, std::string_view* directive,
            std::vector<char>& stack) {
    unsigned char c = s_[p];
    size_t start = p;
    if (c == '#' && line_start) {
      if (!Directive(p, directive)) return false;
      *kind = Tok::kDirective;
    } else if (c == '/' && At(p + 1) == '/') {
      p = LineCommentEnd(p + 2);
      *kind = Tok::kComment;
    } else if (c == '/' && At(p + 1) == '*') {
      size_t e = s_.find("*/", p + 2);
      if (e == std::string_view::npos) return false;
      p = e + 2;
      *kind = Tok::kComment;
    } else if (!Literal(p, kind)) {
      return false;
    } else if (p == start) {
      // Literal returns true both when it consumed a literal and when none starts here. An unmoved
      // p marks the second case, and only then may Other take the byte.
      if (!Other(p, kind, stack)) return false;
    }
    return true;
  }

  // Zero past the end lets the lookahead tests go without bounds checks, since none of them looks
  // for a zero byte.
  unsigned char At(size_t i) const { return i < n_ ? s_[i] : 0; }

  // The end of a line comment whose body starts at p: before the line feed,
  // a backslash before the line end continuing it.
  size_t LineCommentEnd(size_t p) const {
    for (;;) {
      size_t nl = s_.find('\n', p);
      if (nl == std::string_view::npos) return n_;
      size_t q = nl;
      // The carriage return is stepped over only for the backslash test. The result is still the
      // line feed's offset, so in a CRLF file the comment's text keeps its "\r".
      if (q > 0 && s_[q - 1] == '\r') --q;
      if (q > 0 && s_[q - 1] == '\\') {
        p = nl + 1;
        continue;
      }
      return nl;
    }
  }

  // Moves p to the line feed that ends the directive, past continuations and block comments, and
  // sets name to the word after "#": "define" for "#  define A 1", empty for a lone "#".
  bool Directive(size_t& p, std::string_view* name) {
    size_t q = p + 1;
    while (q < n_ && (s_[q] == ' ' || s_[q] == '\t')) ++q;
    size_t ns = q;
    while (q < n_ && IsWordByte(s_[q])) ++q;
    *name = s_.substr(ns, q - ns);
    while (q < n_) {
      char c = s_[q];
      if (c == '\n') break;
      if (c == '\\') {
        if (At(q + 1) == '\n') {
          q += 2;
          continue;
        }
        if (At(q + 1) == '\r' && At(q + 2) == '\n') {
          q += 3;
          continue;
        }
        ++q;
        continue;
      }
      // A block comment is jumped whole, so line feeds inside it do not end the directive.
      if (c == '/' && At(q + 1) == '*') {
        size_t e = s_.find("*/", q + 2);
        if (e == std::string_view::npos) return false;
        q = e + 2;
        continue;
      }
      if (c == '/' && At(q + 1) == '/') {
        q = LineCommentEnd(q + 2);
        break;
      }
      ++q;
    }
    p = q;
    return true;
  }

  // The length of an encoding prefix at p (u8, u, U, L), or 0.
  size_t Prefix(size_t p) const {
    // "u8" is tested before the one-letter prefixes, or its "8" would be left in front of the
    // quote. A word such as "Lock" also yields 1, so callers must check the byte after the prefix.
    if (p + 2 < n_ && s_[p] == 'u' && s_[p + 1] == '8') return 2;
    char c = At(p);
    return (c == 'u' || c == 'U' || c == 'L') ? 1 : 0;
  }

  // A raw string at p: 0 when none starts there, -1 when it is malformed,
  // else its end.
  long RawString(size_t p) const {
    size_t pre = Prefix(p);
    size_t r = p;
    if (pre > 0 && At(p + pre) == 'R' && At(p + pre + 1) == '"') r = p + pre;
    if (At(r) != 'R' || At(r + 1) != '"') return 0;
    size_t d = r + 2;
    size_t q = d;
    while (q < n_ && s_[q] != '(') {
      char c = s_[q];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ')' ||
          c == '\\' || q - d >= 16) {
        return -1;
      }
      ++q;
    }
    if (q >= n_) return -1;
    // R"ab(x)ab" at offset 0 has its delimiter at 2 and 3; the search for )ab" starts at 5, hits
    // at 6 and gives 10. A bare )" in the body does not close it.
    std::string term = ")";
    term.append(s_.substr(d, q - d));
    term.push_back('"');
    size_t e = s_.find(term, q + 1);
    if (e == std::string_view::npos) return -1;
    return static_cast<long>(e + term.size());
  }

  // A quoted literal whose opening quote is at p; the offset past its
  // closing quote, or 0.
  size_t Quoted(size_t p, char quote) const {
    for (size_t q = p + 1; q < n_;) {
      char c = s_[q];
      if (c == '\n' || c == '\r') return 0;
      if (c == '\\') {
        // The escaped byte goes with its backslash, so \" does not close the literal. Before CRLF
        // three bytes are skipped, or the line feed would make the literal count as unterminated.
        q += (At(q + 1) == '\r' && At(q + 2) == '\n') ? 3 : 2;
        continue;
      }
      if (c == quote) return q + 1;
      ++q;
    }
    return 0;
  }

  // String and character literals, raw and prefixed ones included: moves p
  // past one when it starts at p; false when one is malformed.
  bool Literal(size_t& p, Tok* kind) const {
    unsigned char c = s_[p];
    if (c == 'u' || c == 'U' || c == 'L' || c == 'R') {
      // Without this test first, the R would be read as an identifier and the raw body as an
      // ordinary quoted literal.
      long raw = RawString(p);
      if (raw < 0) return false;
      if (raw > 0) {
        p = static_cast<size_t>(raw);
        *kind = Tok::kString;
        return true;
      }
      size_t pre = Prefix(p);
      if (pre > 0) {
        char q = At(p + pre);
        if (q == '"' || q == '\'') {
          size_t e = Quoted(p + pre, q);
          if (e == 0) return false;
          p = e;
          *kind = q == '"' ? Tok::kString : Tok::kChar;
          return true;
        }
      }
      return true;
    }
    if (c == '"' || c == '\'') {
      size_t e = Quoted(p, static_cast<char>(c));
      if (e == 0) return false;
      p = e;
      *kind = c == '"' ? Tok::kString : Tok::kChar;
    }
    return true;
  }

  bool Other(size_t& p, Tok* kind, std::vector<char>& stack) const {
    unsigned char c = s_[p];
    if (int bracket = jc::TrackBracket(c, stack)) {
      ++p;
      *kind = Tok::kPunct;
      return bracket > 0;
    }
    // Numbers are matched loosely: 1'000, 0x1F, 1.5 and 1e+5 are one token each, and so is 0xE+1,
    // as with the standard's preprocessing numbers.
    if (IsDigit(c)) {
      ++p;
      while (p < n_) {
        unsigned char d = s_[p];
        if (d == '\'' && IsHex(At(p + 1))) {
          p += 2;
        } else if ((d == 'e' || d == 'E' || d == 'p' || d == 'P') &&
                   (At(p + 1) == '+' || At(p + 1) == '-')) {
          p += 2;
        } else if (IsWordByte(d)) {
          ++p;
        } else if (d == '.' && IsDigit(At(p + 1))) {
          ++p;
        } else {
          break;
        }
      }
      *kind = Tok::kNumber;
      return true;
    }
    if (IsAlpha(c) || c == '_') {
      ++p;
      while (p < n_ && IsWordByte(s_[p])) ++p;
      *kind = Tok::kIdent;
      return true;
    }
    *kind = Tok::kPunct;
    // Three-byte operators are tried before two-byte ones, so "<<=" is not split into "<<" and
    // "=". ">>" comes out as one token, which SkipTemplateArgs has to allow for.
    static constexpr std::string_view kThree[] = {"<<=", "<=>", ">>=", "->*",
                                                  "..."};
    static constexpr std::string_view kTwo[] = {
        "::", "->", "++", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&",
        "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", ".*"};
    std::string_view rest = s_.substr(p);
    if (rest.size() >= 3) {
      for (std::string_view op : kThree) {
        if (rest.starts_with(op)) {
          p += 3;
          return true;
        }
      }
    }
    if (rest.size() >= 2) {
      for (std::string_view op : kTwo) {
        if (rest.starts_with(op)) {
          p += 2;
          return true;
        }
      }
    }
    // A non-ASCII byte that gets this far is outside comments, literals and directives, and is
    // refused.
    if (c >= 0x80) return false;
    ++p;
    return true;
  }

  std::string_view s_;
  size_t n_;
};

}  // namespace

std::optional<Tokens> Lex(std::string_view src) { return Lexer(src).Run(); }

// Returns the index just past the token that closes the "<" at i, looking no further than end;
// nullopt when i is not a "<" or nothing closes it.
std::optional<size_t> SkipTemplateArgs(const Tokens& toks, size_t i,
                                       size_t end) {
  if (i >= end || !toks[i].Punct("<")) return std::nullopt;
  int nest = 0;
  int angle = 0;
  for (size_t k = i; k < end; ++k) {
    const Token& t = toks[k];
    if (t.kind != Tok::kPunct) continue;
    std::string_view x = t.text;
    // Angles inside parentheses or square brackets are not counted, so the first ">" in "<(a > b),
    // c>" closes nothing.
    if (x == "(" || x == "[") {
      ++nest;
    } else if (x == ")" || x == "]") {
      --nest;
    } else if (x == "{" || x == "}" || x == ";") {
      // Stopping here keeps the "<" of "a < b;" from being paired with a ">" in a later statement.
      return std::nullopt;
    } else if (nest == 0) {
      if (x == "<") {
        ++angle;
      } else if (x == ">") {
        if (angle == 1) return k + 1;
        --angle;
      } else if (x == ">>") {
        // In "<B<int>>" the depth is 2 at ">>", so both lists close and the next index is
        // returned. At depth 3 two are taken off and the scan goes on at 1.
        if (angle <= 2) return k + 1;
        angle -= 2;
      }
    }
  }
  return std::nullopt;
}

}  // namespace vn::merge::cpp
