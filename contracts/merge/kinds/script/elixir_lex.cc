// The Elixir lexer: strings, charlists, sigils, heredocs and interpolations
// closed, brackets closed by their own kind, every "do" and "fn" closed by
// "end". Tokens are the Ruby lexer's records (a keyword key such as "do:"
// carries isHashKey).
#include <algorithm>
#include <string>

#include "contracts/merge/common/script.h"
#include "contracts/merge/kinds/script/elixir.h"

namespace vn::merge::elixir {
namespace {

using ruby::Token;

// ASCII only, so a byte of a multi-byte UTF-8 character is neither a letter nor a digit here.
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdent(char c) { return IsLetter(c) || IsDigit(c); }

// The bound on p + 2 comes first, so any p may be passed: at p = 1 in a text of 3 bytes the answer
// is false without a read past the end.
bool Triple(std::string_view s, size_t p, char q) {
  return p + 2 < s.size() && s[p] == q && s[p + 1] == q && s[p + 2] == q;
}

// Expects pos at the first of the three opening quotes. pos and line are written only on success;
// a text that ends first gives false.
bool TripleString(std::string_view s, size_t& pos, int& line, char q) {
  size_t p = pos + 3;
  int l = line;
  while (p < s.size()) {
    char c = s[p];
    // A backslash takes the next byte with it, so an escaped quote cannot begin the closing three.
    // An escaped newline still counts as a line.
    if (c == '\\') {
      if (p + 1 >= s.size()) return false;
      if (s[p + 1] == '\n') ++l;
      p += 2;
      continue;
    }
    if (c == '#' && p + 1 < s.size() && s[p + 1] == '{') {
      p += 2;
      if (!ruby::ScanInterp(s, p, l)) return false;
      continue;
    }
    if (Triple(s, p, q)) {
      pos = p + 3;
      line = l;
      return true;
    }
    if (c == '\n') ++l;
    ++p;
  }
  return false;
}

// Expects pos at the "~" with a letter after it, which Lex checks. On success pos is past the
// closing delimiter and any modifier letters, as the "i" in ~r/a/i.
bool Sigil(std::string_view s, size_t& pos, int& line) {
  size_t p = pos + 1;
  // A lowercase sigil interpolates, an uppercase one does not: ~S(#{) closes at its ")", while in
  // ~s( the "#{" would have to be closed first.
  bool interp = s[p] >= 'a' && s[p] <= 'z';
  ++p;
  if (!interp) {
    while (p < s.size() && ((s[p] >= 'A' && s[p] <= 'Z') || IsDigit(s[p]))) ++p;
  }
  if (p >= s.size()) return false;
  char open = s[p];
  int l = line;
  if ((open == '"' || open == '\'') && Triple(s, p, open)) {
    if (!TripleString(s, p, l, open)) return false;
  } else {
    // Delimiters do not nest: the first unescaped close ends the sigil. ~s(a)b) ends after
    // "~s(a)", and Lex then refuses the second ")" as unmatched.
    char close = open == '('   ? ')'
                 : open == '<' ? '>'
                 : open == '[' ? ']'
                 : open == '{' ? '}'
                               : open;
    ++p;
    for (;;) {
      if (p >= s.size()) return false;
      char c = s[p];
      if (c == '\\') {
        if (p + 1 >= s.size()) return false;
        if (s[p + 1] == '\n') ++l;
        p += 2;
        continue;
      }
      if (interp && c == '#' && p + 1 < s.size() && s[p + 1] == '{') {
        p += 2;
        if (!ruby::ScanInterp(s, p, l)) return false;
        continue;
      }
      if (c == '\n') ++l;
      ++p;
      if (c == close) break;
    }
  }
  while (p < s.size() && IsLetter(s[p]) && s[p] != '_') ++p;
  pos = p;
  line = l;
  return true;
}

size_t Punct(std::string_view s, size_t pos) {
  static constexpr std::string_view kOps[] = {
      "===", "!==", "<<<", ">>>", "~~~", "...", "\\\\", "|>",
      "->",  "<-",  "::",  "==",  "!=",  "<=",  ">=",   "&&",
      "||",  "<>",  "++",  "--",  "<<",  ">>",  "=>"};
  // At least one byte is taken even where no operator matches, so the loop in Lex moves on at any
  // byte.
  return pos + std::max<size_t>(1, scriptOpLength(s.substr(pos), kOps));
}

}  // namespace

bool Lex(std::string_view s, std::vector<Token>* out) {
  std::vector<Token> local;
  // With a null out the tokens go to a local vector, and only the verdict is of use.
  std::vector<Token>& toks = out != nullptr ? *out : local;
  toks.clear();
  toks.reserve(s.size() / 4 + 4);
  // The closers still awaited, innermost last; its size is the bracket depth.
  std::string stack;
  int block = 0;
  int line = 0;
  const size_t n = s.size();
  // Stamps the token with the line, depth and block count of this moment, so each branch below
  // must update those before or after the call with care.
  auto emit = [&](ruby::TokKind k, size_t from, size_t to) -> Token& {
    Token& t = toks.emplace_back();
    t.kind = k;
    t.val = s.substr(from, to - from);
    t.start = static_cast<int>(from);
    t.end = static_cast<int>(to);
    t.line = line;
    t.depth = static_cast<int>(stack.size());
    t.blockDepth = block;
    return t;
  };
  // Clears the tokens, so a refused text leaves none behind.
  auto fail = [&] {
    toks.clear();
    return false;
  };
  for (size_t p = 0; p < n;) {
    char c = s[p];
    char next = p + 1 < n ? s[p + 1] : '\0';
    size_t from = p;
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      ++p;
    } else if (c == '\n') {
      emit(ruby::kNewline, p, p + 1);
      ++line;
      ++p;
    } else if (c == '#') {
      size_t nl = s.find('\n', p);
      p = nl == std::string_view::npos ? n : nl;
    } else if (c == '?' && p + 1 < n && next != ' ' && next != '\t' &&
               next != '\n') {
      // A character literal is taken whole, so ?" opens no string and ?( no bracket. An escape
      // such as ?\n has three bytes.
      size_t len = next == '\\' && p + 2 < n ? 3 : 2;
      emit(ruby::kNumber, p, p + len);
      p += len;
    } else if (c == '~' && p + 2 < n && IsLetter(next) && next != '_') {
      int l = line;
      if (!Sigil(s, p, l)) return fail();
      emit(ruby::kString, from, p);
      line = l;
    } else if ((c == '"' || c == '\'') && Triple(s, p, c)) {
      // Tested before the plain quotes, which would read the first two of the three as an empty
      // string. The token keeps the line it starts on, since line moves only after emit.
      int l = line;
      if (!TripleString(s, p, l, c)) return fail();
      emit(ruby::kString, from, p);
      line = l;
    } else if (c == '"' || c == '\'') {
      int l = line;
      if (!ruby::ScanString(s, p, l, c)) return fail();
      emit(ruby::kString, from, p);
      line = l;
    } else if (c == ':' && (next == '"' || next == '\'')) {
      int l = line;
      size_t q = p + 1;
      if (!ruby::ScanString(s, q, l, next)) return fail();
      emit(ruby::kSymbol, from, q);
      p = q;
      line = l;
    } else if (c == ':' && IsLetter(next)) {
      size_t q = p + 1;
      while (q < n && (IsIdent(s[q]) || s[q] == '.' || s[q] == '@')) ++q;
      if (q < n && (s[q] == '?' || s[q] == '!')) ++q;
      emit(ruby::kSymbol, from, q);
      p = q;
    } else if (c == '(' || c == '[' || c == '{') {
      // Emitted before the push, as a closer is after the pop, so a pair shares one depth: in f(a)
      // both brackets have 0 and a has 1.
      emit(ruby::kPunct, p, p + 1);
      stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
      ++p;
    } else if (c == ')' || c == ']' || c == '}') {
      if (stack.empty() || stack.back() != c) return fail();
      stack.pop_back();
      emit(ruby::kPunct, p, p + 1);
      ++p;
    } else if (IsDigit(c)) {
      p = scanPyNumber(s, p);
      emit(ruby::kNumber, from, p);
    } else if (IsLetter(c)) {
      size_t q = p;
      while (q < n && IsIdent(s[q])) ++q;
      // Taking the "?" into the name keeps empty?(x) from being read as the character literal ?(
      // with a stray ")".
      if (q < n && (s[q] == '?' || s[q] == '!')) ++q;
      // One colon makes a keyword key, two do not: "do: 1" does, "x::integer" does not.
      bool kw = q < n && s[q] == ':' && !(q + 1 < n && s[q + 1] == ':');
      // Read before emit, after which the last token would be the word itself.
      bool dot = !toks.empty() && toks.back().kind == ruby::kPunct &&
                 toks.back().val == ".";
      std::string_view w = s.substr(p, q - p);
      Token& t = emit(ruby::kWord, p, q);
      t.isHashKey = kw;
      t.afterDot = dot;
      // Neither "do:" nor a name after a dot, as in x.end, opens or closes a block.
      if (!kw && !dot) {
        if (w == "do" || w == "fn") {
          t.opensBlock = true;
          ++block;
        } else if (w == "end") {
          if (block == 0) return fail();
          // Lowered first, so "end" carries the same blockDepth as its "do" or "fn".
          t.blockDepth = --block;
          t.closesBlk = true;
        }
      }
      p = q;
    } else {
      p = Punct(s, p);
      emit(ruby::kPunct, from, p);
    }
  }
  if (!stack.empty() || block != 0) return fail();
  return true;
}

}  // namespace vn::merge::elixir
