// The Erlang lexer: atoms, variables, numbers (with radix and exponent),
// strings, triple-quoted strings, quoted atoms and character literals;
// brackets closed by their own kind, except in a -define form's body, which
// may hold any run of tokens up to its full stop; a full stop at depth zero
// before white space, a comment or the end is a form's end (kDot).
#include <algorithm>
#include <string>

#include "contracts/merge/common/script.h"
#include "contracts/merge/kinds/script/erlang.h"

namespace vn::merge::erlang {
namespace {

// Cuts Erlang text into tokens in one forward pass, with the first byte of each token choosing the
// branch that finds its end. The branches share the position, the line count and a stack of
// awaited closing brackets, whose size is the depth stamped on a token. A flag raised at the
// bracket of a -define form relaxes bracket matching until that form's full stop. A failure
// empties the output, so a caller gets the whole token list or nothing.
bool ErlLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ErlDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool Lex(std::string_view s, std::vector<Token>& toks) {
  toks.clear();
  toks.reserve(s.size() / 4 + 4);
  // Holds the closers still awaited, not the openers, so a closing byte is compared with the top
  // directly: inside "([" it is ")]".
  std::string stack;
  int line = 0;
  size_t p = 0;
  const size_t n = s.size();
  if (s.starts_with("#!")) {
    size_t nl = s.find('\n');
    // A shebang line without a line feed is the whole text, which lexes to no tokens and still
    // succeeds.
    if (nl == std::string_view::npos) return true;
    p = nl + 1;
    line = 1;
  }
  auto emit = [&](TokenKind k, size_t from, size_t to, int at_line, int depth) {
    toks.push_back({k, s.substr(from, to - from), static_cast<int>(from),
                    static_cast<int>(to), at_line, depth});
  };
  auto fail = [&] {
    toks.clear();
    return false;
  };
  auto feeds = [&](size_t a, size_t b) {
    return static_cast<int>(std::count(s.begin() + a, s.begin() + b, '\n'));
  };
  // Inside a -define form: a macro's body is any run of tokens, brackets
  // left open or closed that it did not open ("-define(s, ;s -> f(x)."),
  // and the form ends at its full stop.
  bool in_define = false;
  // Must run before the "(" is emitted or pushed: it expects "-" and "define" as the last two
  // tokens, at the start of the text or just after a full stop, with no bracket open.
  auto opens_define = [&] {
    const size_t k = toks.size();
    return stack.empty() && k >= 2 && toks[k - 1].kind == kAtom &&
           toks[k - 1].val == "define" && toks[k - 2].val == "-" &&
           (k == 2 || toks[k - 3].kind == kDot);
  };
  while (p < n) {
    char c = s[p];
    size_t from = p;
    int depth = static_cast<int>(stack.size());
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      ++p;
    } else if (c == '\n') {
      ++line;
      ++p;
    } else if (c == '%') {
      size_t nl = s.find('\n', p);
      // Stops on the line feed, not past it, so that the branch above counts the line.
      p = nl == std::string_view::npos ? n : nl;
    } else if (c == '$') {
      // The character after $ is taken whatever it is, so $( opens no bracket. Escapes run longer:
      // $\n is three bytes, $\^A four, and $\x{41} goes to its closing brace.
      if (p + 1 >= n) return fail();
      size_t e;
      if (s[p + 1] != '\\') {
        e = p + 2;
      } else {
        if (p + 2 >= n) return fail();
        char x = s[p + 2];
        if (x == '^' && p + 3 < n) {
          e = p + 4;
        } else if (x == 'x' && p + 3 < n && s[p + 3] == '{') {
          size_t close = s.find('}', p + 4);
          if (close == std::string_view::npos) return fail();
          e = close + 1;
        } else {
          e = p + 3;
        }
      }
      emit(kChar, from, e, line, depth);
      // Counted after emit, so a token that spans lines carries the line it starts on.
      line += feeds(from, e);
      p = e;
    } else if (c == '"' && s.substr(p, 3) == "\"\"\"") {
      size_t close = s.find("\"\"\"", p + 3);
      if (close == std::string_view::npos) return fail();
      size_t e = close + 3;
      emit(kString, from, e, line, depth);
      line += feeds(from, e);
      p = e;
    } else if (c == '"' || c == '\'') {
      size_t q = p + 1;
      for (;;) {
        if (q >= n) return fail();
        if (s[q] == '\\') {
          if (q + 1 >= n) return fail();
          // Skips the escaped byte too, so \" or \' does not close the literal.
          q += 2;
          continue;
        }
        if (s[q++] == c) break;
      }
      emit(c == '"' ? kString : kAtom, from, q, line, depth);
      line += feeds(from, q);
      p = q;
    } else if (c == '(' || c == '[' || c == '{') {
      in_define |= c == '(' && opens_define();
      emit(kPunct, from, p + 1, line, depth);
      stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
      ++p;
    } else if (c == ')' || c == ']' || c == '}') {
      if (in_define) {
        // In a macro body a closer drops its nearest opener and whatever was opened after it: with
        // ")}]" awaited, ")" empties the stack. One that matches nothing leaves the stack alone.
        const size_t match = stack.rfind(c);
        if (match != std::string::npos) stack.resize(match);
      } else if (stack.empty() || stack.back() != c) {
        return fail();
      } else {
        stack.pop_back();
      }
      // The depth was read before the pop, so one less gives a closer its opener's depth: in "(a)"
      // the tokens have depths 0, 1, 0. The floor of 0 serves unmatched closers in a macro body.
      emit(kPunct, from, p + 1, line, std::max(0, depth - 1));
      ++p;
    } else if (c == '.') {
      if (p + 1 < n && s[p + 1] == '.') {
        size_t q = p;
        while (q < n && s[q] == '.') ++q;
        emit(kPunct, from, q, line, depth);
        p = q;
      } else {
        bool ends = (stack.empty() || in_define) &&
                    (p + 1 >= n || s[p + 1] == ' ' || s[p + 1] == '\t' ||
                     s[p + 1] == '\n' || s[p + 1] == '%');
        if (ends && in_define) {
          // Brackets the macro body left open end with the form, so the next form starts at depth
          // 0 and this kDot has depth 0 as well.
          stack.clear();
          in_define = false;
          depth = 0;
        }
        emit(ends ? kDot : kPunct, from, p + 1, line, depth);
        ++p;
      }
    } else if (ErlDigit(c)) {
      size_t q = p;
      while (q < n && (ErlDigit(s[q]) || s[q] == '_')) ++q;
      if (q < n && s[q] == '#') {
        ++q;
        while (q < n && (ErlLetter(s[q]) || ErlDigit(s[q]) || s[q] == '_')) ++q;
      } else if (q + 1 < n && s[q] == '.' && ErlDigit(s[q + 1])) {
        ++q;
        while (q < n && (ErlDigit(s[q]) || s[q] == '_')) ++q;
        if (q < n && (s[q] == 'e' || s[q] == 'E')) {
          ++q;
          if (q < n && (s[q] == '+' || s[q] == '-')) ++q;
          while (q < n && ErlDigit(s[q])) ++q;
        }
      }
      emit(kNumber, from, q, line, depth);
      p = q;
    } else if (ErlLetter(c) || c == '_') {
      size_t q = p;
      while (q < n && (ErlLetter(s[q]) || ErlDigit(s[q]) || s[q] == '_' ||
                       s[q] == '@')) {
        ++q;
      }
      bool var = (c >= 'A' && c <= 'Z') || c == '_';
      emit(var ? kVar : kAtom, from, q, line, depth);
      p = q;
    } else {
      static constexpr std::string_view kOps[] = {
          "=:=", "=/=", "->", "<-", "<=", ">=", "==", "/=", "++",
          "--",  "::",  "||", "&&", ":=", "=>", "<<", ">>"};
      // At least one byte is taken, so the loop advances on bytes that begin no listed operator.
      size_t len = std::max<size_t>(1, scriptOpLength(s.substr(p), kOps));
      emit(kPunct, from, p + len, line, depth);
      p += len;
    }
  }
  if (!stack.empty()) return fail();
  return true;
}

}  // namespace vn::merge::erlang
