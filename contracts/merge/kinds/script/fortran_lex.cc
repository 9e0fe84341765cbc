// The Fortran lexer: a text's physical lines joined into logical lines (a
// continued line with the next), their tokens with the brackets open before
// each, and the blocks each line opens or closes, so that a text which leaves
// a string, bracket or block open does not lex.
#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "contracts/merge/kinds/script/fortran.h"
#include "core/encoding/utf8.h"

namespace vn::merge::fortran_kind {

namespace {

// LexLines makes two passes over a text. The first cuts the physical lines into tokens in one
// shared vector and keeps a stack of open brackets, which carries over from line to line and gives
// tokens and logical lines their depth. The second gives each logical line its view of that vector
// and its BlockDelta, and refuses the text when the running sum drops below zero or does not end
// there. BlockDelta classifies a statement through Prefix, EndStmt and IsUnitHead, from its tokens
// alone. Token values are views into the text, so the text must outlive the result.
bool FLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool FDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsFixedForm(std::string_view path) {
  size_t slash = path.find_last_of('/');
  // The extension is looked for in the last path part, so "lib.f/readme" is not fixed form while
  // "src/SOLVER.F" is.
  std::string_view base =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(base.substr(dot));
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".f" || ext == ".for";
}

bool FixedComment(std::string_view line) {
  return !line.empty() && (line[0] == 'c' || line[0] == 'C' || line[0] == 'd' ||
                           line[0] == 'D' || line[0] == '*');
}

std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return o;
}

namespace {

// Whether v is the lower-case word w in any case.
bool SameWord(std::string_view v, std::string_view w) {
  if (v.size() != w.size()) return false;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != w[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWord(const FToken& t, std::string_view w) {
  return t.kind == kFWord && SameWord(t.val, w);
}

// The result can equal t.size(), as for a line holding a label alone, so callers check it before
// they index. "10 continue" gives 1 and "outer: do" gives 2; "integer :: x" gives 0 because "::"
// is a single token.
size_t Prefix(std::span<const FToken> t) {
  if (!t.empty() && t[0].kind == kFNumber) return 1;
  if (t.size() >= 2 && t[0].kind == kFWord && t[1].kind == kFPunct &&
      t[1].val == ":") {
    return 2;
  }
  return 0;
}

namespace {

// Whether the statement ends a block.
bool EndStmt(std::span<const FToken> t) {
  size_t p = Prefix(t);
  if (p >= t.size() || t[p].kind != kFWord) return false;
  static constexpr std::string_view kJoined[] = {
      "endmodule",    "endprogram",  "endsubroutine", "endfunction",
      "endinterface", "enddo",       "endselect",     "endblock",
      "endassociate", "endcritical", "endenum",       "endtype",
      "endif",        "endwhere",    "endforall",     "endsubmodule"};
  std::string_view w = t[p].val;
  // Covers the spaced forms such as "end do" and "end module m", whose first word is a token of
  // its own.
  if (SameWord(w, "end")) return true;
  for (std::string_view j : kJoined) {
    if (SameWord(w, j)) return true;
  }
  return false;
}

}  // namespace

std::optional<UnitHeader> UnitHead(std::span<const FToken> t) {
  size_t p = Prefix(t);
  if (t.size() < p + 2) return std::nullopt;
  if (IsWord(t[p], "module")) {
    if (t[p + 1].kind == kFWord && !SameWord(t[p + 1].val, "procedure")) {
      return UnitHeader{"module", Lower(t[p + 1].val)};
    }
    return std::nullopt;
  }
  if (IsWord(t[p], "program")) {
    if (t[p + 1].kind == kFWord) {
      return UnitHeader{"program", Lower(t[p + 1].val)};
    }
    return std::nullopt;
  }
  // The keyword may follow prefixes: "real(kind=8) function area(r)" passes over "real" and its
  // brackets and yields "function" and "area". A match must stand outside brackets and have a word
  // after it.
  for (size_t i = p; i + 1 < t.size(); ++i) {
    const FToken& k = t[i];
    if (k.kind != kFWord || k.depth != 0 ||
        (!SameWord(k.val, "subroutine") && !SameWord(k.val, "function"))) {
      continue;
    }
    // "end function f" also holds the keyword followed by a name, but it closes a unit.
    if (i > p && IsWord(t[i - 1], "end")) return std::nullopt;
    if (t[i + 1].kind == kFWord) {
      return UnitHeader{Lower(k.val), Lower(t[i + 1].val)};
    }
  }
  return std::nullopt;
}

namespace {

// UnitHead without its names.
bool IsUnitHead(std::span<const FToken> t) {
  size_t p = Prefix(t);
  if (t.size() < p + 2) return false;
  if (IsWord(t[p], "module")) {
    return t[p + 1].kind == kFWord && !SameWord(t[p + 1].val, "procedure");
  }
  if (IsWord(t[p], "program")) return t[p + 1].kind == kFWord;
  for (size_t i = p; i + 1 < t.size(); ++i) {
    const FToken& k = t[i];
    if (k.kind != kFWord || k.depth != 0 ||
        (!SameWord(k.val, "subroutine") && !SameWord(k.val, "function"))) {
      continue;
    }
    if (i > p && IsWord(t[i - 1], "end")) return false;
    if (t[i + 1].kind == kFWord) return true;
  }
  return false;
}

int BlockDelta(std::span<const FToken> t) {
  if (EndStmt(t)) return -1;
  if (IsUnitHead(t)) return 1;
  size_t p = Prefix(t);
  if (p >= t.size() || t[p].kind != kFWord) return 0;
  std::string_view w = t[p].val;
  const FToken* second = p + 1 < t.size() ? &t[p + 1] : nullptr;
  if (SameWord(w, "do"))
    return second != nullptr && second->kind == kFNumber ? 0 : 1;
  // "if (a) x = 1" is complete in itself. An "else if (b) then" does not get here, its first word
  // being "else", so it leaves the count alone.
  if (SameWord(w, "if")) return IsWord(t.back(), "then") ? 1 : 0;
  if (SameWord(w, "enum") || SameWord(w, "block") || SameWord(w, "critical") ||
      SameWord(w, "associate") || SameWord(w, "interface") ||
      SameWord(w, "submodule")) {
    return 1;
  }
  // An abstract interface block closes with "end interface" too.
  if (SameWord(w, "abstract")) {
    return second != nullptr && IsWord(*second, "interface") ? 1 : 0;
  }
  if (SameWord(w, "type")) {
    // "type(point) q" declares a variable, while "type point" and "type, extends(base) :: t" open
    // a definition.
    if (second == nullptr || second->val == "(") return 0;
    // A type guard of a select type construct opens nothing.
    if (IsWord(*second, "is") && p + 2 < t.size() && t[p + 2].val == "(") {
      return 0;
    }
    return 1;
  }
  if (SameWord(w, "where") || SameWord(w, "forall")) {
    for (size_t i = p + 1; i < t.size(); ++i) {
      // A closing bracket carries the depth of its opening one, so in "where (f(x) > 0)" the inner
      // ")" has depth 1 and is passed over, and the outer one at depth 0 ends the mask. As the
      // last token it opens a block; with an assignment after it, the statement stands alone.
      if (t[i].kind == kFPunct && t[i].val == ")" && t[i].depth == t[p].depth) {
        return i + 1 == t.size() ? 1 : 0;
      }
    }
    return 0;
  }
  if (SameWord(w, "select") && second != nullptr &&
      (SameWord(second->val, "case") || SameWord(second->val, "type") ||
       SameWord(second->val, "rank"))) {
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<Lexed> LexLines(std::string_view s, bool fixed) {
  Lexed lexed;
  lexed.lines = scriptSplitLines(s);
  const std::vector<scriptLineSpan>& lines = lexed.lines;
  std::vector<LogicalLine>& out = lexed.ll;
  std::vector<FToken>& toks = lexed.tokens;
  toks.reserve(s.size() / 4);
  // Each logical line's tokens (first, count), viewed once all stand.
  std::vector<std::pair<size_t, size_t>> spans;
  // Holds the closing characters still expected, innermost last, so its size is the current depth.
  // It is not reset between logical lines, which is how depth0 can be above zero.
  std::string brackets;
  const int n = static_cast<int>(lines.size());
  for (int i = 0; i < n;) {
    if (fixed && FixedComment(lines[i].text)) {
      ++i;
      continue;
    }
    LogicalLine ll;
    ll.startLine = i;
    ll.depth0 = static_cast<int>(brackets.size());
    const size_t first_token = toks.size();
    bool continuation = false;
    for (;;) {
      const scriptLineSpan& ln = lines[i];
      size_t p = ln.start;
      const size_t e = ln.start + ln.text.size();
      if (continuation) {
        while (p < e && (s[p] == ' ' || s[p] == '\t')) ++p;
        // A leading "&" on a continued line is part of the joining and must not become a token.
        if (p < e && s[p] == '&') ++p;
      }
      bool more = false;
      while (p < e) {
        char c = s[p];
        size_t from = p;
        auto emit = [&](FKind k, size_t to, int depth) {
          FToken& t = toks.emplace_back();
          t.kind = k;
          t.val = s.substr(from, to - from);
          t.depth = depth;
        };
        const int depth = static_cast<int>(brackets.size());
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
          ++p;
        } else if (c == '!') {
          break;
        } else if (c == '&' && !fixed && [&] {
                     std::string_view rest =
                         encoding::TrimSpace(s.substr(p + 1, e - p - 1));
                     return rest.empty() || rest[0] == '!';
                   }()) {
          more = true;
          break;
        } else if (c == '"' || c == '\'') {
          size_t q = p + 1;
          for (;;) {
            // A string has to close on its own physical line, otherwise the whole text is refused.
            if (q >= e) return std::nullopt;
            if (s[q] == c) {
              // A doubled quote is a quote inside the string, so 'it''s' stays one token.
              if (q + 1 < e && s[q + 1] == c) {
                q += 2;
                continue;
              }
              ++q;
              break;
            }
            ++q;
          }
          emit(kFString, q, depth);
          p = q;
        } else if (c == '(' || c == '[') {
          // Emitted before the push, while the closing bracket is emitted at depth - 1, so a pair
          // shares the depth outside it: in "f(x)" the depths are 0, 0, 1, 0. PastTypeSpec and
          // BlockDelta find the end of a group by this.
          emit(kFPunct, p + 1, depth);
          brackets.push_back(c == '(' ? ')' : ']');
          ++p;
        } else if (c == ')' || c == ']') {
          if (brackets.empty() || brackets.back() != c) return std::nullopt;
          brackets.pop_back();
          emit(kFPunct, p + 1, depth - 1);
          ++p;
        } else if (FDigit(c)) {
          size_t q = p;
          while (q < e &&
                 (FDigit(s[q]) || s[q] == '.' || s[q] == 'd' || s[q] == 'D' ||
                  s[q] == 'e' || s[q] == 'E' || s[q] == '_')) {
            ++q;
          }
          emit(kFNumber, q, depth);
          p = q;
        } else if (FLetter(c)) {
          size_t q = p;
          while (q < e && (FLetter(s[q]) || FDigit(s[q]))) ++q;
          emit(kFWord, q, depth);
          p = q;
        } else {
          static constexpr std::string_view kOps[] = {
              "**", "::", "/=", "<=", "==", ">=", "=>"};
          // At least one byte is taken, so the loop moves on even past a character that starts no
          // listed operator.
          size_t len =
              std::max<size_t>(1, scriptOpLength(s.substr(p, e - p), kOps));
          emit(kFPunct, p + len, depth);
          p += len;
        }
      }
      if (!more || i + 1 >= n) break;
      ++i;
      continuation = true;
    }
    ll.endLine = i;
    ++i;
    // Blank and comment lines leave no entry, so an index into ll is not a physical line number;
    // startLine and endLine give that.
    if (toks.size() > first_token) {
      out.push_back(ll);
      spans.emplace_back(first_token, toks.size() - first_token);
    }
  }
  if (!brackets.empty()) return std::nullopt;
  int sum = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    LogicalLine& l = out[i];
    // Views are taken after the last token is in place, because growth of the vector could move
    // its buffer and leave earlier spans dangling.
    l.tokens =
        std::span<const FToken>(toks).subspan(spans[i].first, spans[i].second);
    l.delta = BlockDelta(l.tokens);
    sum += l.delta;
    // Checked at each step, since "end do" followed by "do" would total zero although nothing was
    // open to close.
    if (sum < 0) return std::nullopt;
  }
  if (sum != 0) return std::nullopt;
  // Moving the result keeps the token buffer and so the spans. A copy of a Lexed would still view
  // the tokens of the one it was copied from.
  return lexed;
}

}  // namespace vn::merge::fortran_kind
