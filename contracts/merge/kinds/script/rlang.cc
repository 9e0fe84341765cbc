// R (.R, .Rprofile): a "#!" header, a block of one-line library() and
// require() calls, top-level function assignments keyed by name, and every
// other top-level expression a statement that must read the same on all
// three sides. The lexer proves quotes, raw strings and brackets close.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/ruby.h"
#include "contracts/merge/kinds/script/script_kind.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
// Its own namespace: the unity build puts several kinds in one unit.
namespace rlang_kind {
namespace {

using ruby::Token;

bool RLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool RDigit(char c) { return c >= '0' && c <= '9'; }

// A raw string r"(...)" whose "r" is at p: just past its closing delimiter.
bool RawString(std::string_view s, size_t p, size_t* end, int* line) {
  // RLex guarantees that p + 2 lies inside s before calling, so the quote is read here without a
  // bounds test. When the function returns false, neither end nor line has been changed.
  char quote = s[p + 1];
  size_t q = p + 2;
  size_t dashes = 0;
  while (q < s.size() && s[q] == '-') {
    ++q;
    ++dashes;
  }
  if (q >= s.size()) return false;
  char open = s[q];
  char close = open == '(' ? ')' : open == '[' ? ']' : open == '{' ? '}' : 0;
  if (close == 0) return false;
  // The closer mirrors the opener: for R'--[x]--' two dashes and a '[' give ]--' and the literal
  // ends at its first occurrence, with no escapes honoured. In r"(a " ) b)" neither the inner
  // quote nor the spaced parenthesis matches )" so the literal runs on to the real end.
  std::string closer =
      std::string(1, close) + std::string(dashes, '-') + std::string(1, quote);
  size_t at = s.find(closer, q + 1);
  if (at == std::string_view::npos) return false;
  *end = at + closer.size();
  *line += static_cast<int>(std::count(s.begin() + q, s.begin() + *end, '\n'));
  return true;
}

size_t RPunct(std::string_view s, size_t p) {
  // A user operator between percent signs is one token if it closes on its own line: for %in% q
  // stops at p + 3 and the length is 4. Taking it whole keeps a bracket inside such a name off the
  // bracket stack.
  if (s[p] == '%') {
    size_t q = p + 1;
    while (q < s.size() && s[q] != '\n' && s[q] != '%') ++q;
    if (q < s.size() && s[q] == '%') return q + 1 - p;
  }
  static constexpr std::string_view kOps[] = {"<<-", "->>", ":::", "<-", "->",
                                              "::",  "==",  "!=",  "<=", ">=",
                                              "&&",  "||",  "|>"};
  // The floor of 1 makes RLex advance on any character, even one that starts no listed operator.
  return std::max<size_t>(1, scriptOpLength(s.substr(p), kOps));
}

bool RLex(std::string_view s, std::vector<Token>* out) {
  // With a null out the tokens go to a local vector, so a caller that only wants the verdict runs
  // the very same checks.
  std::vector<Token> local;
  std::vector<Token>& toks = out != nullptr ? *out : local;
  toks.clear();
  std::string brackets;
  int line = 0;
  size_t p = 0;
  const size_t n = s.size();
  auto emit = [&](ruby::TokKind k, size_t from, size_t to, int at_line,
                  int depth) {
    Token& t = toks.emplace_back();
    t.kind = k;
    t.val = s.substr(from, to - from);
    t.start = static_cast<int>(from);
    t.end = static_cast<int>(to);
    t.line = at_line;
    t.depth = depth;
  };
  // Failure leaves no tokens behind, so a caller never sees a half-read list.
  auto fail = [&] {
    toks.clear();
    return false;
  };
  while (p < n) {
    char c = s[p];
    size_t from = p;
    // Taken before any push or pop, so an opener carries the depth outside it. For f(x) the depths
    // are 0 for f, 0 for "(", 1 for x and 0 for ")".
    const int depth = static_cast<int>(brackets.size());
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      ++p;
    } else if (c == '\n') {
      emit(ruby::kNewline, p, p + 1, line, depth);
      ++line;
      ++p;
    } else if (c == '#') {
      size_t nl = s.find('\n', p);
      // The newline itself is left for the next round, so a comment gives no token but its line
      // still ends with one. Brackets and quotes inside a comment are never seen.
      p = nl == std::string_view::npos ? n : nl;
    } else if ((c == 'r' || c == 'R') && p + 2 < n &&
               (s[p + 1] == '"' || s[p + 1] == '\'')) {
      // This prefix is tested only where a token starts, so the last letter of a word such as bar
      // is not taken for one. Newlines inside the literal go into l first, because the token must
      // be stamped with the line it starts on.
      int l = line;
      if (!RawString(s, p, &p, &l)) return fail();
      emit(ruby::kString, from, p, line, depth);
      line = l;
    } else if (c == '"' || c == '\'' || c == '`') {
      size_t q = p + 1;
      int l = line;
      for (;;) {
        if (q >= n) return fail();
        // A backslash takes the next character with it, so "a\" is still open at its last quote
        // and fails at the end of the text. An escaped newline must still be counted, or later
        // tokens would get wrong lines.
        if (s[q] == '\\') {
          if (q + 1 >= n) return fail();
          if (s[q + 1] == '\n') ++l;
          q += 2;
          continue;
        }
        if (s[q] == '\n') ++l;
        if (s[q++] == c) break;
      }
      // A backticked name counts as a word, so `my f` <- function() is keyed like any other
      // function; its val keeps the backticks.
      emit(c == '`' ? ruby::kWord : ruby::kString, from, q, line, depth);
      line = l;
      p = q;
    } else if (c == '(' || c == '[' || c == '{') {
      emit(ruby::kPunct, p, p + 1, line, depth);
      brackets.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
      ++p;
    } else if (c == ')' || c == ']' || c == '}') {
      // The stack holds the closers still expected, so c(1, 2] fails here: ")" is on top when "]"
      // arrives.
      if (brackets.empty() || brackets.back() != c) return fail();
      brackets.pop_back();
      emit(ruby::kPunct, p, p + 1, line, depth - 1);
      ++p;
    } else if (RDigit(c)) {
      p = scanPyNumber(s, p);
      emit(ruby::kNumber, from, p, line, depth);
    } else if (RLetter(c) || (c == '.' && p + 1 < n &&
                              (s[p + 1] == '.' || RLetter(s[p + 1])))) {
      // Dots belong to a name, so is.na and ... are each one word.
      size_t q = p + 1;
      while (q < n && (RLetter(s[q]) || RDigit(s[q]) || s[q] == '.')) ++q;
      emit(ruby::kWord, p, q, line, depth);
      p = q;
    } else {
      p += RPunct(s, p);
      emit(ruby::kPunct, from, p, line, depth);
    }
  }
  if (!brackets.empty()) return fail();
  return true;
}

struct RLines : ruby::LineTokens {
  bool Read(std::string_view t) {
    std::vector<Token> all;
    if (!RLex(t, &all)) return false;
    Build(t, all);
    return true;
  }
  // The line holding byte offset at.
  int LineOf(int at) const {
    auto it = std::upper_bound(
        lines.begin(), lines.end(), at,
        [](int v, const scriptLineSpan& l) { return v < l.start; });
    return static_cast<int>(it - lines.begin()) - 1;
  }
};

bool RCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return !t.empty() && t[0] == '#';
}

bool Is(const Token& t, ruby::TokKind k, std::string_view v) {
  return t.kind == k && t.val == v;
}

bool Opens(const Token& t) {
  return t.kind == ruby::kPunct &&
         (t.val == "(" || t.val == "[" || t.val == "{");
}

// The last line of the expression that starts on line start, or -1. A
// string that runs on past its line's end takes the expression with it,
// so no item ends inside a literal.
int FindExprEnd(const RLines& r, int start) {
  const int n = r.Size();
  for (int i = start; i < n; ++i) {
    if (r.Count(i) == 0) continue;
    const Token& last = r.Last(i);
    // An opener carries its outer depth, so a line ending in one needs the extra 1 to count as
    // unfinished. "scale <- function(x) {" gives 0 + 1 and goes on; the closing "}" gives 0 and
    // ends the item.
    if (last.depth + (Opens(last) ? 1 : 0) != 0) continue;
    int e = r.LineOf(last.end - 1);
    if (e > i) {
      // The literal's last line: the tokens after it there decide.
      if (r.Count(e) == 0) return e;
      // The loop's own increment brings i back to e, so line e is judged next.
      i = e - 1;
      continue;
    }
    // A function header may stand alone with its brace on the next line, as in "shift =
    // function(x)" and then "{". Only the first line gets this treatment, and only when the brace
    // follows with no blank line between.
    if (i == start && last.val == ")" && i + 1 < n && r.Count(i + 1) > 0 &&
        Is(r.At(i + 1, 0), ruby::kPunct, "{")) {
      continue;
    }
    return i;
  }
  return -1;
}

// The key of a one-line library() or require() call, or "".
std::string Directive(const RLines& r, int l) {
  int n = r.Count(l);
  // The shortest call, library(x), is four tokens: the word, "(", the name and ")".
  if (n < 4) return "";
  const Token& f = r.At(l, 0);
  if (f.kind != ruby::kWord || (f.val != "library" && f.val != "require")) {
    return "";
  }
  if (!Is(r.At(l, 1), ruby::kPunct, "(")) return "";
  const Token& last = r.Last(l);
  if (!Is(last, ruby::kPunct, ")") || last.depth != 0) return "";
  // A call whose literal runs onto the next line is no one-line directive.
  if (r.LineOf(last.end - 1) != l) return "";
  // Unquoting gives library(stats) and library("stats") the one key library:stats, while
  // require(stats) stays a different key.
  return std::string(f.val) + ":" + ScriptUnquote(r.At(l, 2).val);
}

bool ParseR(std::string_view text, std::string_view /*path*/,
            ScriptParsed& out) {
  RLines r;
  if (!r.Read(text)) return false;
  bool floating = false;
  int gap = ScriptReadPrefix(
      text, r, RCommentLine,
      [&r](int l) -> std::optional<std::pair<std::string, std::string>> {
        std::string key = Directive(r, l);
        if (key.empty()) return std::nullopt;
        return std::pair{std::move(key), std::string()};
      },
      out, &floating);
  const int n = r.Size();
  if (n == 0) return true;
  std::unordered_set<std::string> keys;
  int statements = 0;
  for (int i = gap; i < n;) {
    int c = r.Count(i);
    if (c == 0) {
      ++i;
      continue;
    }
    const Token& t0 = r.At(i, 0);
    // An item must start outside all brackets; anything else means the line reader and the lexer
    // disagree on where items lie.
    if (t0.depth != 0) return false;
    int last = FindExprEnd(r, i);
    if (last < 0) return false;
    AttachedStart at =
        scriptAttachLeadingComments(r.lines, i, gap, RCommentLine);
    floating |= at.stray;
    // The word function must follow the assignment directly. A function wrapped in another call,
    // such as f <- g(function() 1), is read as a statement.
    if (c >= 4 && t0.kind == ruby::kWord &&
        (Is(r.At(i, 1), ruby::kPunct, "<-") ||
         Is(r.At(i, 1), ruby::kPunct, "=")) &&
        Is(r.At(i, 2), ruby::kWord, "function")) {
      std::string key = "fn:" + std::string(t0.val);
      out.dupDecl |= !keys.insert(key).second;
      out.decls.push_back(
          ScriptItem(text, r.lines, at.start, last, key, {key}));
    } else {
      // The compared text starts at the expression, not at its attached comment, so a side may add
      // "# one" above x <- 1 without the statement counting as changed. The item pushed below does
      // include the comment.
      int from = r.lines[i].start;
      out.imperative.push_back(
          normalizeSystemsSrc(text.substr(from, r.lines[last].end - from)));
      // Statements have no name, so their order numbers them: imp:1, imp:2. The numbers line up
      // between sides only because statements may not differ.
      out.decls.push_back(ScriptItem(text, r.lines, at.start, last,
                                     "imp:" + std::to_string(++statements)));
    }
    // Moving gap along with i stops the next item from claiming comments that belong to lines
    // already used.
    i = gap = last + 1;
  }
  ScriptKeepFooter(text, r, gap, out);
  out.noStructural |= floating;
  return true;
}

bool LexR(std::string_view text, std::string_view /*path*/) {
  return RLex(text, nullptr);
}

// No container or members hook is set here, so a function is merged as a whole and its body is
// never split into smaller items.
constexpr ScriptLang kRLang = {
    .name = "r",
    .lex = LexR,
    .parse = ParseR,
    .count = ScriptCountFunctions,
    .commentLine = RCommentLine,
    .sameImperative = true,
    .refuseUnread = true,
    .lexReason = "r: merged output has syntax or unbalanced delimiter error",
    .parseReason = "r: merged output failed structural parse",
    .dupReason = "r: duplicate function ",
};

std::optional<std::string> mergeRLangAST(const MergeInput& in) {
  return MergeScriptKind(kRLang, in);
}

Verdict validateRLangMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kRLang, in, merged);
}

}  // namespace
}  // namespace rlang_kind

// The row is filled by position, so its entries must keep the order of KindRow's fields.
const KindRow kRLangRow = {FileKind::kRLang,
                           rlang_kind::mergeRLangAST,
                           rlang_kind::validateRLangMerged,
                           kRendersLayout,
                           nullptr,
                           kDefaultMaxNesting,
                           nullptr,
                           nullptr,
                           HashCommentLine};

}  // namespace vn::merge
