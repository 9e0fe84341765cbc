// The Java and C# lexer: every literal form of both languages is one opaque
// token, comments are tokens, a C# preprocessor line is one token, and the
// brackets must balance.
#include <algorithm>

#include "contracts/merge/kinds/c_java_csharp/jc.h"

namespace vn::merge::jc {
namespace {

bool IsAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// ASCII only: a byte of 0x80 or more ends an identifier, and Plain then refuses the text at that
// byte unless it sits inside a literal or comment.
bool IsWordByte(unsigned char c) {
  return IsAlpha(c) || IsDigit(c) || c == '_';
}

// Whether ab is one of the operators read as one two-byte token:
// != %= &= *= += -= /= ^= |= <= >= ==  && ++ -- :: << >> ?? ||  -> =>.
bool TwoByteOperator(unsigned char a, unsigned char b) {
  // Longer operators come out in pieces, ">>=" as ">>" then "=" and ">>>" as ">>" then ">".
  // SkipAngles and SplitTopLevelComma rely on this when they count ">>" as two closing angles.
  switch (b) {
    case '=':
      return a == '!' || a == '%' || a == '&' || a == '*' || a == '+' ||
             a == '-' || a == '/' || a == '^' || a == '|' || a == '<' ||
             a == '>' || a == '=';
    case '>':
      return a == '-' || a == '=' || a == '>';
    default:
      return a == b && (a == '&' || a == '+' || a == '-' || a == ':' ||
                        a == '<' || a == '?' || a == '|');
  }
}

// Offsets past a scanned piece, or kBad.
constexpr size_t kBad = static_cast<size_t>(-1);

// One pass over one text. The scanning helpers take an offset and return the offset past what they
// read, or kBad; Next and Plain move p themselves and return false to refuse the whole text.
// Nothing in the object changes during the pass; the stack of open brackets is handed along from
// Run.
class Lexer {
 public:
  Lexer(std::string_view s, bool csharp) : s_(s), n_(s.size()), cs_(csharp) {}

  std::optional<Tokens> Run() {
    std::vector<char> stack;
    std::optional<Tokens> out =
        LexFlat(s_, [&](size_t& p, bool line_start, Tok* kind,
                        std::string_view* directive) {
          return Next(p, line_start, kind, directive, stack);
        });
    // A mismatched closer has already stopped the pass in Plain; this catches the openers still
    // waiting at the end. Brackets on all branches of a C# conditional go on the same stack, so a
    // "{" opened once under #if and again under #else but closed only once refuses the text.
    if (!out || !stack.empty()) return std::nullopt;
    return out;
  }

 private:
  // One token from p (see LexFlat).
  bool Next(size_t& p, bool line_start, Tok* kind, std::string_view* directive,
            std::vector<char>& stack) const {
    unsigned char c = s_[p];
    // Only a "#" that is first on its line starts a directive. Anywhere else in C# it falls
    // through to Plain and becomes punctuation, while in Java it refuses the text.
    if (c == '#' && cs_ && line_start) {
      size_t q = p + 1;
      while (q < n_ && (s_[q] == ' ' || s_[q] == '\t')) ++q;
      // The name is what follows the "#" and any blanks, so "#  region Foo" gives "region" while
      // the token's text is the whole line.
      size_t ns = q;
      while (q < n_ && IsWordByte(s_[q])) ++q;
      *directive = s_.substr(ns, q - ns);
      size_t nl = s_.find('\n', q);
      // Stops at the line feed without taking it, so that LexFlat sees it and sets line_start
      // again for the next line.
      p = nl == std::string_view::npos ? n_ : nl;
      *kind = Tok::kDirective;
    } else if (c == '#' && !cs_) {
      return false;
    } else if (c == '/' && At(p + 1) == '/') {
      size_t nl = s_.find('\n', p);
      p = nl == std::string_view::npos ? n_ : nl;
      *kind = Tok::kComment;
    } else if (c == '/' && At(p + 1) == '*') {
      size_t e = s_.find("*/", p + 2);
      if (e == std::string_view::npos) return false;
      p = e + 2;
      *kind = Tok::kComment;
    } else {
      bool recognized = false;
      if (cs_) {
        // Special literals go before Plain, which would take the first two quotes of a raw literal
        // for an empty string and would read a verbatim one with backslash escapes.
        size_t e = Special(p, &recognized);
        if (recognized && e == kBad) return false;
        if (recognized) {
          p = e;
          *kind = Tok::kString;
        } else if (c == '@' && (IsAlpha(At(p + 1)) || At(p + 1) == '_')) {
          // A verbatim name such as @class stays one identifier with its "@" in the text; callers
          // that want the bare name strip it, as ExtractFieldNames does on request.
          p += 2;
          while (p < n_ && IsWordByte(s_[p])) ++p;
          *kind = Tok::kIdent;
          recognized = true;
        }
      }
      if (!recognized && !Plain(p, kind, stack)) return false;
    }
    return true;
  }

  // Reads zero past the end, which makes lookahead free of bounds checks. LexFlat refuses texts
  // holding a NUL, so zero cannot be mistaken for a source byte.
  unsigned char At(size_t i) const { return i < n_ ? s_[i] : 0; }
  size_t Run(size_t p, char c) const {
    size_t k = p;
    while (k < n_ && s_[k] == c) ++k;
    return k - p;
  }

  // A quoted literal whose opening quote is at p; kBad when a line break or
  // the end comes first.
  size_t Quoted(size_t p, char quote) const {
    for (size_t q = p + 1; q < n_;) {
      char c = s_[q];
      if (c == '\\') {
        // Steps over the escaped byte so that \" does not close the literal. A backslash as the
        // last byte moves q past n_, which ends the loop and gives kBad.
        q += 2;
        continue;
      }
      if (c == '\n' || c == '\r') return kBad;
      if (c == quote) return q + 1;
      ++q;
    }
    return kBad;
  }

  // A Java text block whose three opening quotes are at p. Only blanks and tabs may follow them on
  // the line; the content starts after the line break and runs to the first three quotes in a row
  // not preceded by an escape.
  size_t TextBlock(size_t p) const {
    size_t q = p + 3;
    while (q < n_ && (s_[q] == ' ' || s_[q] == '\t')) ++q;
    if (At(q) == '\r') ++q;
    if (At(q) != '\n') return kBad;
    for (++q; q < n_;) {
      if (s_[q] == '\\') {
        q += 2;
        continue;
      }
      if (s_[q] == '"' && At(q + 1) == '"' && At(q + 2) == '"') return q + 3;
      ++q;
    }
    return kBad;
  }

  // One interpolation hole from p, closed by r braces.
  size_t Hole(size_t p, size_t r) const {
    // Counts braces opened inside the hole, as in {new { A = 1 }}: the first "}" closes the inner
    // brace and the second, at depth 0, closes the hole.
    int depth = 0;
    for (size_t i = p; i < n_;) {
      char c = s_[i];
      if (c == '/' && At(i + 1) == '/') {
        size_t nl = s_.find('\n', i);
        i = nl == std::string_view::npos ? n_ : nl;
        continue;
      }
      if (c == '/' && At(i + 1) == '*') {
        size_t e = s_.find("*/", i + 2);
        if (e == std::string_view::npos) return kBad;
        i = e + 2;
        continue;
      }
      bool recognized = false;
      // A hole holds code, so its literals and comments are skipped whole; a brace or quote inside
      // them must not count. Special, Hole and Body call one another here, which is how an
      // interpolated string nested in a hole is read.
      size_t e = Special(i, &recognized);
      if (recognized) {
        if (e == kBad) return kBad;
        i = e;
        continue;
      }
      if (c == '"' || c == '\'') {
        e = Quoted(i, c);
        if (e == kBad) return kBad;
        i = e;
        continue;
      }
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (depth > 0) {
          --depth;
        } else {
          // At depth 0 the hole needs r closing braces in a row. Just r are consumed, and any
          // further ones are left to the literal around it.
          if (Run(i, '}') < r) return kBad;
          return i + r;
        }
      }
      ++i;
    }
    return kBad;
  }

  // The body of a verbatim and/or interpolated literal from just past its
  // opening quote.
  size_t Body(size_t q, bool verbatim, bool interpolated) const {
    while (q < n_) {
      char c = s_[q];
      // A line break ends a non-verbatim literal in failure, but only in its text: Hole lets line
      // breaks through inside a hole.
      if (!verbatim && (c == '\n' || c == '\r')) return kBad;
      if (interpolated && c == '{') {
        // A doubled brace is literal text, so "{{x}}" opens no hole.
        if (At(q + 1) == '{') {
          q += 2;
          continue;
        }
        size_t e = Hole(q + 1, 1);
        if (e == kBad) return kBad;
        q = e;
        continue;
      }
      if (interpolated && c == '}') {
        q += At(q + 1) == '}' ? 2 : 1;
        continue;
      }
      if (!verbatim && c == '\\') {
        q += 2;
        continue;
      }
      if (c == '"') {
        // In a verbatim literal a doubled quote stands for one quote and a backslash is plain
        // text, so @"a""b\" ends at its last quote.
        if (verbatim && At(q + 1) == '"') {
          q += 2;
          continue;
        }
        return q + 1;
      }
      ++q;
    }
    return kBad;
  }

  // The C# verbatim, interpolated and raw literals at p.
  size_t Special(size_t p, bool* recognized) const {
    *recognized = false;
    // n is the number of "$" signs. For a raw literal it is also how many braces open and close a
    // hole. When no quote form follows, recognized stays false and the returned 0 means nothing.
    size_t n = Run(p, '$');
    size_t q = p + n;
    if (At(q) == '"' && At(q + 1) == '"' && At(q + 2) == '"') {
      *recognized = true;
      // The opening run sets the length of the closing one: after four quotes, a run of three
      // inside is content.
      size_t d = Run(q, '"');
      for (size_t i = q + d; i < n_;) {
        char c = s_[i];
        if (n > 0 && c == '{') {
          size_t k = Run(i, '{');
          // With n of 2, a lone "{" is text and "{{" opens a hole. For "{{{x}}}" the hole is
          // entered at the third brace, which Hole counts as nested: the first "}" closes that one
          // and the remaining two close the hole. Four or more braces are stepped over as text.
          if (n <= k && k < 2 * n) {
            size_t e = Hole(i + n, n);
            if (e == kBad) return kBad;
            i = e;
          } else {
            i += k;
          }
          continue;
        }
        if (c == '"') {
          size_t k = Run(i, '"');
          if (k >= d) return i + d;
          i += k;
          continue;
        }
        ++i;
      }
      return kBad;
    }
    if (n == 1) {
      if (At(q) == '@' && At(q + 1) == '"') {
        *recognized = true;
        return Body(q + 2, true, true);
      }
      if (At(q) == '"') {
        *recognized = true;
        return Body(q + 1, false, true);
      }
      return 0;
    }
    if (n > 0) return 0;
    if (At(p) == '@' && At(p + 1) == '$' && At(p + 2) == '"') {
      *recognized = true;
      return Body(p + 3, true, true);
    }
    if (At(p) == '@' && At(p + 1) == '"') {
      *recognized = true;
      return Body(p + 2, true, false);
    }
    return 0;
  }

  // Reads what both languages share, plus Java's text blocks and "$" in names. The order matters:
  // three quotes are tried before one, and brackets, numbers and "..." before the operators.
  bool Plain(size_t& p, Tok* kind, std::vector<char>& stack) const {
    unsigned char c = s_[p];
    if (!cs_ && c == '"' && At(p + 1) == '"' && At(p + 2) == '"') {
      size_t e = TextBlock(p);
      if (e == kBad) return false;
      p = e;
      *kind = Tok::kString;
      return true;
    }
    if (c == '"' || c == '\'') {
      size_t e = Quoted(p, static_cast<char>(c));
      if (e == kBad) return false;
      p = e;
      *kind = c == '"' ? Tok::kString : Tok::kChar;
      return true;
    }
    if (IsAlpha(c) || c == '_' || (!cs_ && c == '$')) {
      ++p;
      while (p < n_ && (IsWordByte(s_[p]) || (!cs_ && s_[p] == '$'))) ++p;
      *kind = Tok::kIdent;
      return true;
    }
    *kind = Tok::kPunct;
    // TrackBracket gives 0 for other bytes, which go on below. Both 1 and -1 enter here, and -1, a
    // closer that matches no open bracket, refuses the text.
    if (int bracket = TrackBracket(c, stack)) {
      ++p;
      return bracket > 0;
    }
    if (IsDigit(c)) {
      ++p;
      while (p < n_) {
        unsigned char d = s_[p];
        // The sign belongs to the number only straight after an exponent letter, so 1e-5 is one
        // token while 1-5 is three.
        if ((d == 'e' || d == 'E' || d == 'p' || d == 'P') &&
            (At(p + 1) == '+' || At(p + 1) == '-')) {
          p += 2;
        } else if (IsWordByte(d) || (d == '.' && IsDigit(At(p + 1)))) {
          // A dot joins only when a digit follows: 1.5 is one number, but 1..2 reads as 1, two
          // dots and 2, and the dot in 1.ToString() stands alone.
          ++p;
        } else {
          break;
        }
      }
      *kind = Tok::kNumber;
      return true;
    }
    if (c == '.' && At(p + 1) == '.' && At(p + 2) == '.') {
      p += 3;
      return true;
    }
    if (p + 1 < n_ && TwoByteOperator(c, s_[p + 1])) {
      p += 2;
      return true;
    }
    if (c >= 0x80) return false;
    ++p;
    return true;
  }

  // The tokens' text and directive are views into this text, so it must outlive them.
  std::string_view s_;
  size_t n_;
  bool cs_;
};

bool Opener(const Token& t) {
  return t.kind == Tok::kPunct && t.text.size() == 1 &&
         (t.text[0] == '(' || t.text[0] == '[' || t.text[0] == '{');
}
bool Closer(const Token& t) {
  return t.kind == Tok::kPunct && t.text.size() == 1 &&
         (t.text[0] == ')' || t.text[0] == ']' || t.text[0] == '}');
}

}  // namespace

// Only the directive's letters are lowered, so a name passed with capitals never matches.
bool Token::Dir(std::string_view name) const {
  if (kind != Tok::kDirective || directive.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = directive[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

std::optional<Tokens> Lex(std::string_view src, bool csharp) {
  return Lexer(src, csharp).Run();
}

// Counts only the bracket shape found at i. Other shapes inside need no tracking, because Lex
// returns only texts whose brackets nest properly.
std::optional<size_t> SkipBalanced(const Tokens& toks, size_t i, size_t end) {
  if (i >= end || !Opener(toks[i])) return std::nullopt;
  char open = toks[i].text[0];
  char close = open == '(' ? ')' : open == '[' ? ']' : '}';
  int depth = 0;
  for (size_t k = i; k < end; ++k) {
    const Token& t = toks[k];
    if (t.kind != Tok::kPunct || t.text.size() != 1) continue;
    if (t.text[0] == open) {
      ++depth;
    } else if (t.text[0] == close && --depth == 0) {
      return k + 1;
    }
  }
  return std::nullopt;
}

// For A<B<C<D>>> the depth climbs to 3, ">>" brings it to 1 and the last ">" closes the list. A
// ";" or a brace before that means the "<" was no argument list.
std::optional<size_t> SkipAngles(const Tokens& toks, size_t i, size_t end) {
  if (i >= end || !toks[i].Punct("<")) return std::nullopt;
  int depth = 0;
  for (size_t k = i; k < end; ++k) {
    const Token& t = toks[k];
    if (t.kind != Tok::kPunct) continue;
    if (t.text == "<") {
      ++depth;
    } else if (t.text == ">") {
      if (depth == 1) return k + 1;
      --depth;
    } else if (t.text == ">>") {
      depth -= 2;
      if (depth <= 0) return k + 1;
    } else if (t.text == ";" || t.text == "{" || t.text == "}") {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Gives layout-independent text to compare: "List<String> x" keeps its one blank, while "f ( a , b
// )" becomes "f(a,b)".
std::string Normalize(const Tokens& toks, size_t from, size_t to,
                      bool at_word) {
  std::string out;
  for (size_t k = from; k < to; ++k) {
    const Token& t = toks[k];
    if (t.kind == Tok::kComment || t.text.empty()) continue;
    if (!out.empty()) {
      unsigned char last = out.back();
      unsigned char first = t.text[0];
      if ((IsWordByte(last) || last == '>') &&
          (IsAlpha(first) || first == '_' || (at_word && first == '@'))) {
        out.push_back(' ');
      }
    }
    out.append(t.text);
  }
  return out;
}

// Angles count only outside brackets and are kept from going below zero, so a stray ">" does not
// hide later commas. "a, b<c, d>, e" gives three parts. A comma with nothing before it does yield
// an empty part; only the trailing one is dropped.
std::vector<Range> SplitTopLevelComma(const Tokens& toks, size_t from,
                                      size_t to) {
  std::vector<Range> out;
  int depth = 0;
  int angle = 0;
  size_t start = from;
  for (size_t k = from; k < to; ++k) {
    const Token& t = toks[k];
    if (t.kind != Tok::kPunct) continue;
    if (Opener(t)) {
      ++depth;
    } else if (Closer(t)) {
      --depth;
    } else if (depth == 0 && t.text == "<") {
      ++angle;
    } else if (depth == 0 && t.text == ">") {
      angle = std::max(0, angle - 1);
    } else if (depth == 0 && t.text == ">>") {
      angle = std::max(0, angle - 2);
    } else if (depth == 0 && angle == 0 && t.text == ",") {
      out.emplace_back(start, k);
      start = k + 1;
    }
  }
  if (start < to) out.emplace_back(start, to);
  return out;
}

// Each part is cut at its top-level "=", then read backwards over comments and "[]" pairs to the
// identifier before them. "int a = 1, b[] = {2}, c" gives a, b and c. The range should stop before
// the ";", which would otherwise hide a last name that has no initializer.
std::vector<std::string_view> ExtractFieldNames(const Tokens& toks, size_t from,
                                                size_t to, bool strip_at) {
  std::vector<std::string_view> out;
  for (const Range& part : SplitTopLevelComma(toks, from, to)) {
    size_t end = part.second;
    int depth = 0;
    for (size_t k = part.first; k < part.second; ++k) {
      if (Opener(toks[k])) ++depth;
      if (Closer(toks[k])) --depth;
      if (depth == 0 && toks[k].Punct("=")) {
        end = k;
        break;
      }
    }
    size_t i = end;
    for (;;) {
      while (i > part.first && toks[i - 1].Comment()) --i;
      if (i >= part.first + 2 && toks[i - 1].Punct("]") &&
          toks[i - 2].Punct("[")) {
        i -= 2;
        continue;
      }
      break;
    }
    if (i <= part.first || !toks[i - 1].Ident()) continue;
    std::string_view name = toks[i - 1].text;
    if (strip_at && name.starts_with("@")) name.remove_prefix(1);
    out.push_back(name);
  }
  return out;
}

std::vector<std::string_view> EnumeratorNames(const Tokens& toks, size_t from,
                                              size_t to) {
  std::vector<std::string_view> out;
  for (size_t k = from; k < to; ++k) {
    if (toks[k].kind == Tok::kDirective) return {};
  }
  for (const Range& part : SplitTopLevelComma(toks, from, to)) {
    size_t k = part.first;
    while (k < part.second) {
      const Token& t = toks[k];
      if (t.Comment()) {
        ++k;
      } else if (t.Punct("[")) {
        std::optional<size_t> past = SkipBalanced(toks, k, part.second);
        if (!past) break;
        k = *past;
      } else if (t.Punct("@")) {
        // An annotation: its dotted name, then its arguments.
        ++k;
        while (k < part.second && toks[k].Ident()) {
          const bool dotted = k + 1 < part.second && toks[k + 1].Punct(".");
          k += dotted ? 2 : 1;
          // Stops after the last piece of the dotted name, so that in "@Foo.Bar X" the X is left
          // to be read as the enumerator.
          if (!dotted) break;
        }
        if (k < part.second && toks[k].Punct("(")) {
          std::optional<size_t> past = SkipBalanced(toks, k, part.second);
          if (!past) break;
          k = *past;
        }
      } else {
        // A C# verbatim name is the name without its "@".
        if (t.Ident()) out.push_back(t.text.substr(t.text.starts_with('@')));
        break;
      }
    }
  }
  return out;
}

// The offset just past the line feed, so a stretch cut here keeps its line break; a last line
// without one ends at hi.
int Region::LineEnd(int pos) const {
  if (pos >= hi) return hi;
  size_t nl = text.find('\n', static_cast<size_t>(pos));
  if (nl == std::string_view::npos || static_cast<int>(nl) >= hi) return hi;
  return static_cast<int>(nl) + 1;
}

bool Region::BlankBetween(int a, int b) const {
  if (b <= a) return false;
  std::string_view gap = text.substr(a, static_cast<size_t>(b - a));
  // One line feed only ends the upper line; a second means an empty or blank line lies between.
  return std::count(gap.begin(), gap.end(), '\n') >= 2;
}

size_t AttachedStart(const Region& r, const Tokens& t, size_t k, size_t floor) {
  size_t a = k;
  // Each comment is measured against the one below it, not against t[k], so a stack of adjacent
  // comments attaches whole and the first blank line cuts it off.
  while (a > floor && t[a - 1].Comment() &&
         !r.BlankBetween(t[a - 1].end, t[a].start)) {
    --a;
  }
  return a;
}

int RecordEnd(const Region& r, const Tokens& t, size_t last, size_t n,
              size_t* next) {
  int end = r.LineEnd(t[last].end);
  size_t p = last + 1;
  // Takes in one comment at most. One that spans lines moves the end to the end of its own last
  // line.
  if (p < n && t[p].Comment() && t[p].start < end) {
    end = std::max(end, r.LineEnd(t[p].end));
    ++p;
  }
  if (p < n && t[p].start < end) end = t[p].start;
  *next = p;
  return end;
}

}  // namespace vn::merge::jc
