// The Nix lexer: identifiers, numbers, paths, punctuation and strings, with
// antiquotations and comments proved to close.
#include "contracts/merge/kinds/script/nix_lex.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "contracts/merge/common/script.h"

namespace vn::merge::nix_kind {
namespace {

// Strings inside antiquotations inside strings nest no deeper than this.
constexpr int kMaxDepth = 200;
// Brackets nest no deeper than this: the merge walks each set level again, so
// a deeper file is left to the line merge rather than read for seconds.
constexpr size_t kMaxBracketDepth = 200;

// ASCII only, whatever the locale: a byte outside ASCII is no letter here and no digit in NDigit.
bool NLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool NDigit(char c) { return c >= '0' && c <= '9'; }
// A '~' is not among these bytes: the loop for plain paths in Run adds it, while the <...> form
// does without it.
bool PathByte(char c) {
  return NLetter(c) || NDigit(c) || c == '_' || c == '-' || c == '\'' ||
         c == '/' || c == '.' || c == '+';
}

// Reads the text once from left to right. The helpers take the cursor p by reference, standing on
// the opening bytes, and leave it just past the closing ones when they return true; they also keep
// line_ in step. Nothing resets line_, so an object serves for one Run.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Each token's val is a view into s_, so the text must outlive the tokens. Their lines count
  // from 0 and their offsets are bytes.
  std::optional<std::vector<NixToken>> Run() {
    std::vector<NixToken> toks;
    std::string stack;
    size_t p = 0;
    const size_t n = s_.size();
    auto emit = [&](NixKind k, size_t from, size_t to, int line, int depth) {
      toks.push_back({k, s_.substr(from, to - from), static_cast<int>(from),
                      static_cast<int>(to), line, depth});
    };
    while (p < n) {
      char c = s_[p];
      // Read before the bracket branches change the stack, so an opening bracket bears the depth
      // outside it.
      const int depth = static_cast<int>(stack.size());
      // Saved before the token is read: a string over several lines moves line_ on, but its token
      // keeps the line it starts on.
      const int line = line_;
      if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
        ++p;
      } else if (c == '\n') {
        ++line_;
        ++p;
      } else if (c == '#') {
        // Stops on the line feed rather than past it, so that the branch above counts the line.
        size_t nl = s_.find('\n', p);
        p = nl == std::string_view::npos ? n : nl;
      } else if (At(p, "/*")) {
        if (!BlockComment(p)) return std::nullopt;
      } else if (At(p, "''")) {
        size_t from = p;
        if (!Indented(p, 0)) return std::nullopt;
        emit(kString, from, p, line, depth);
      } else if (c == '"') {
        size_t from = p;
        if (!Double(p, 0)) return std::nullopt;
        emit(kString, from, p, line, depth);
      } else if (c == '<' && p + 1 < n &&
                 (NLetter(s_[p + 1]) || s_[p + 1] == '_' || s_[p + 1] == '.') &&
                 [&] {
                   // This closure both tests and acts. On "<pkgs>" it emits one path, moves p and
                   // the branch body has nothing left to do; on "<b " it changes nothing, and the
                   // '<' falls through to the operators.
                   size_t q = p + 1;
                   while (q < n && PathByte(s_[q])) ++q;
                   if (q < n && s_[q] == '>') {
                     emit(kPath, p, q + 1, line, depth);
                     p = q + 1;
                     return true;
                   }
                   return false;
                 }()) {
      } else if (At(p, "./") || At(p, "../") || At(p, "~/") ||
                 (c == '/' && p + 1 < n &&
                  (NLetter(s_[p + 1]) || NDigit(s_[p + 1]) ||
                   s_[p + 1] == '_' || s_[p + 1] == '-' || s_[p + 1] == '\'' ||
                   s_[p + 1] == '.'))) {
        // An ident ends at a slash, so "a/b" gives the ident "a" and the path "/b". A "//" does
        // not get here, since a second slash is not among the bytes that may follow the first, and
        // stays an operator.
        size_t q = p;
        while (q < n && (PathByte(s_[q]) || s_[q] == '~')) ++q;
        emit(kPath, p, q, line, depth);
        p = q;
      } else if (c == '(' || c == '[' || c == '{') {
        // Only brackets outside strings count here; those in a string's antiquotation are read by
        // Antiquote as part of the string token. The 201st open bracket is refused.
        if (stack.size() >= kMaxBracketDepth) return std::nullopt;
        emit(kPunct, p, p + 1, line, depth);
        // The stack holds the closers still awaited, innermost last, so "( ]" fails at the "]".
        stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
        ++p;
      } else if (c == ')' || c == ']' || c == '}') {
        if (stack.empty() || stack.back() != c) return std::nullopt;
        stack.pop_back();
        // One less than the depth inside, so both brackets of a pair bear the same depth: "{a}"
        // gives 0, 1, 0. Finding a bracket's partner relies on this.
        emit(kPunct, p, p + 1, line, depth - 1);
        ++p;
      } else if (NDigit(c)) {
        size_t q = scanPyNumber(s_, p);
        emit(kNumber, p, q, line, depth);
        p = q;
      } else if (NLetter(c) || c == '_') {
        // Hyphens and quotes belong to a name: "a-b" is one ident, "a - b" three tokens, and "x''"
        // opens no string.
        size_t q = p;
        while (q < n && (NLetter(s_[q]) || NDigit(s_[q]) || s_[q] == '_' ||
                         s_[q] == '-' || s_[q] == '\'')) {
          ++q;
        }
        // A bare URL is one path token. Otherwise its "//" and a "=" in its query would come out
        // as operators and could be taken for parts of a binding.
        if (At(q, "://")) {
          while (q < n && s_[q] != ' ' && s_[q] != '\t' && s_[q] != '\n' &&
                 s_[q] != ';' && s_[q] != ')' && s_[q] != ']' && s_[q] != '}') {
            ++q;
          }
          emit(kPath, p, q, line, depth);
        } else {
          emit(kIdent, p, q, line, depth);
        }
        p = q;
      } else {
        // No entry is the beginning of another, so their order does not matter now; an operator
        // that extends one of them has to stand before it.
        static constexpr std::string_view kOps[] = {
            "...", "->", "//", "++", "==", "!=", "<=", ">=", "&&", "||"};
        // A byte that begins no operator is a token of its own, so the loop moves on whatever it
        // meets.
        size_t len = 1;
        for (std::string_view op : kOps) {
          if (At(p, op)) {
            len = op.size();
            break;
          }
        }
        emit(kPunct, p, p + len, line, depth);
        p += len;
      }
    }
    if (!stack.empty()) return std::nullopt;
    return toks;
  }

 private:
  bool At(size_t p, std::string_view w) const {
    // substr throws when its start is past the end, hence the min; at the end the view is empty
    // and nothing matches.
    return s_.substr(std::min(p, s_.size())).starts_with(w);
  }
  bool BlockComment(size_t& p) {
    size_t e = s_.find("*/", p + 2);
    if (e == std::string_view::npos) return false;
    line_ += static_cast<int>(std::count(s_.begin() + p, s_.begin() + e, '\n'));
    p = e + 2;
    return true;
  }
  bool Double(size_t& p, int nest) {
    if (nest > kMaxDepth) return false;
    ++p;
    while (p < s_.size()) {
      char c = s_[p];
      // The byte after a backslash is skipped unread, so \" does not end the string and \${ opens
      // no antiquotation. A line feed skipped this way still has to be counted.
      if (c == '\\') {
        if (p + 1 >= s_.size()) return false;
        if (s_[p + 1] == '\n') ++line_;
        p += 2;
      } else if (At(p, "${")) {
        p += 2;
        // Antiquote and the two string readers call each other; nest grows by one for each
        // antiquotation, and the check at the head of either string reader bounds the recursion.
        if (!Antiquote(p, nest + 1)) return false;
      } else if (c == '"') {
        ++p;
        return true;
      } else {
        if (c == '\n') ++line_;
        ++p;
      }
    }
    return false;
  }
  bool Indented(size_t& p, int nest) {
    if (nest > kMaxDepth) return false;
    p += 2;
    const size_t n = s_.size();
    while (p < n) {
      if (At(p, "''")) {
        // No byte follows to make an escape of the two quotes, so they close the string at the
        // very end of the text.
        if (p + 2 >= n) {
          p += 2;
          return true;
        }
        char x = s_[p + 2];
        // The escapes ''$ and ''' are stepped over whole. In ''it'''s '' the three quotes stay in
        // the string and the last two close it.
        if (x == '$' || x == '\'') {
          p += 3;
          continue;
        }
        if (x == '\\' && p + 3 < n) {
          if (s_[p + 3] == '\n') ++line_;
          p += 4;
          continue;
        }
        p += 2;
        return true;
      }
      if (At(p, "${")) {
        p += 2;
        if (!Antiquote(p, nest + 1)) return false;
        continue;
      }
      if (s_[p] == '\n') ++line_;
      ++p;
    }
    return false;
  }
  bool Antiquote(size_t& p, int nest) {
    // Counts the "${" already passed. In ${ { b = "}"; }.b } the inner brace makes it 2, Double
    // swallows the quoted brace, the next brace brings it back to 1 and the last one returns.
    int count = 1;
    while (p < s_.size()) {
      char c = s_[p];
      if (c == '\n') {
        ++line_;
        ++p;
      } else if (c == '#') {
        size_t nl = s_.find('\n', p);
        p = nl == std::string_view::npos ? s_.size() : nl;
      } else if (At(p, "/*")) {
        if (!BlockComment(p)) return false;
      } else if (c == '"') {
        if (!Double(p, nest)) return false;
      } else if (At(p, "''")) {
        if (!Indented(p, nest)) return false;
      } else if (c == '{') {
        ++count;
        ++p;
      } else if (c == '}') {
        ++p;
        if (count == 1) return true;
        --count;
      } else {
        ++p;
      }
    }
    return false;
  }

  std::string_view s_;
  int line_ = 0;
};

// Takes a carriage return as white space, which Run does not: there it becomes a token.
bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

}  // namespace

std::optional<std::vector<NixToken>> NixLex(std::string_view s) {
  return Lexer(s).Run();
}

// The lexer reads a run of whole lines alike whether it starts there or
// before: a line starts outside every token but a string or block comment
// running over it. Strings are tokens, which must lie in the run; a block
// comment could only open in a gap at either end.
std::optional<std::vector<NixToken>> NixTokensOfRun(
    std::string_view s, const std::vector<NixToken>& t, int first, int last,
    size_t from, size_t to, int lines, int depth) {
  const int n = static_cast<int>(t.size());
  // The gap checks below read t[first - 1] and t[last], so a token must stand on either side of
  // the run. The run itself may be empty, with first equal to last.
  if (first < 1 || last >= n || first > last || from > to || to > s.size()) {
    return std::nullopt;
  }
  auto opens_comment = [&](size_t a, size_t b) {
    return a < b && s.substr(a, b - a).find("/*") != std::string_view::npos;
  };
  const size_t head_end =
      first < last ? static_cast<size_t>(t[first].start) : to;
  const size_t tail_from =
      first < last ? static_cast<size_t>(t[last - 1].end) : from;
  if (opens_comment(static_cast<size_t>(t[first - 1].end), head_end) ||
      opens_comment(tail_from, static_cast<size_t>(t[last].start))) {
    return std::nullopt;
  }
  // Tokens lie in text order, so checking the first and the last covers those between.
  if (first < last && (static_cast<size_t>(t[first].start) < from ||
                       static_cast<size_t>(t[last - 1].end) > to)) {
    return std::nullopt;
  }
  std::vector<NixToken> out(t.begin() + first, t.begin() + last);
  const int shift = static_cast<int>(from);
  for (NixToken& k : out) {
    k.start -= shift;
    k.end -= shift;
    k.line -= lines;
    k.depth -= depth;
  }
  return out;
}

// White space is ignored everywhere, within strings and between words too, so "a b" equals "ab".
// The breaks between pieces do not count: "a =" and "1;" match "a=1;".
bool SameButSpace(std::initializer_list<std::string_view> pieces,
                  std::string_view text) {
  size_t j = 0;
  for (std::string_view piece : pieces) {
    for (char c : piece) {
      if (Blank(c)) continue;
      while (j < text.size() && Blank(text[j])) ++j;
      if (j == text.size() || text[j] != c) return false;
      ++j;
    }
  }
  while (j < text.size() && Blank(text[j])) ++j;
  // Text left over after the last piece makes the two differ.
  return j == text.size();
}

}  // namespace vn::merge::nix_kind
