// The token utilities every parser of the brace-language engine shares:
// bracket skipping, the normalised comparison form of a token run, comment
// attachment, statement and expression ends.
#include <algorithm>
#include <span>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {
namespace {

// Tests kind as well as text, so a bracket character held in a token of another kind, such as a
// comment, does not count. Longer operators that contain the character, such as "->" for '>', do
// not match either.
bool IsOneCharTok(const Token& t, char c) {
  return t.kind == kPunct && t.text.size() == 1 && t.text[0] == c;
}

bool IsAsciiAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Plain ASCII ranges, so the answer does not depend on the locale and bytes of 0x80 and above are
// not identifier characters. Parameters are unsigned char; NormalizeTokens casts before it calls.
bool IsIdentStart(unsigned char c) { return IsAsciiAlpha(c) || c == '_'; }
bool IsIdentCont(unsigned char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9');
}

std::string_view TrimRightSpace(std::string_view s) {
  return TrimTrailingLineSpace(s);
}

// Returns the first index at or after k that is not a comment, which is t.size() when only
// comments remain. Callers must check the bound before they index with the result. A negative k
// counts as 0.
int SkipComments(const Tokens& t, int k) {
  int n = static_cast<int>(t.size());
  if (k < 0) k = 0;
  while (k < n && t[k].kind == kComment) ++k;
  return k;
}

// Finds the first ':' and the first '=' after it, both outside brackets, as token indices in
// [r.from, r.to). For the tokens of "a: Int = 3" starting at 0, colon is 1 and eq is 3. With angle
// set, single '<' and '>' nest like brackets, which hides a ':' inside type arguments.
ParamColon FindParamColon(const Tokens& t, Range r, bool angle) {
  ParamColon found;
  int depth = 0;
  for (int k = r.from; k < r.to; ++k) {
    const Token& x = t[k];
    // Leaves out multi-character operators, so "::" is not taken for a colon nor "==" for a
    // default value.
    if (x.kind != kPunct || x.text.size() != 1) continue;
    char c = x.text[0];
    if (c == '(' || c == '[' || c == '{' || (angle && c == '<')) {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}' || (angle && c == '>')) {
      --depth;
    } else if (depth == 0 && c == ':' && found.colon < 0) {
      // An '=' counts only once a colon is known, so one that comes before the colon leaves eq
      // unset.
      found.colon = k;
    } else if (depth == 0 && c == '=' && found.colon >= 0 && found.eq < 0) {
      found.eq = k;
    }
  }
  return found;
}

// Starts on the annotation's marker at i, which is not checked itself, and returns one past the
// annotation. For "@a.b.C(x)" with '@' at 0, k goes 2, 4, 6, and the argument list then takes it
// to 9. Returns -1 if no word follows the marker or the argument list never closes.
int SkipDottedAnnotation(const Tokens& t, int i) {
  const int n = static_cast<int>(t.size());
  if (i + 1 >= n || t[i + 1].kind != kIdent) return -1;
  int k = i + 2;
  while (k + 1 < n && t[k].IsPunct(".") && t[k + 1].kind == kIdent) k += 2;
  if (k < n && t[k].IsPunct("(")) return SkipBalanced(t, k);
  return k;
}

// Returns the index one past the closer that matches the opener at i, or -1 when t[i] is not one
// of ( [ { or is never closed. Depth counts only the opener's own kind, so other brackets in
// between have no effect on the result.
int SkipBalanced(const Tokens& t, int i) {
  int n = static_cast<int>(t.size());
  if (i < 0 || i >= n || t[i].kind != kPunct || t[i].text.size() != 1) {
    return -1;
  }
  char open = t[i].text[0];
  char close;
  if (open == '(') {
    close = ')';
  } else if (open == '[') {
    close = ']';
  } else if (open == '{') {
    close = '}';
  } else {
    return -1;
  }
  int depth = 0;
  for (int k = i; k < n; ++k) {
    if (IsOneCharTok(t[k], open)) {
      ++depth;
    } else if (IsOneCharTok(t[k], close)) {
      if (--depth == 0) return k + 1;
    }
  }
  return -1;
}

// Works like SkipBalanced for '<', but also handles closers that the lexer joined. In "Map<K,
// List<V>>" the depth is 2 when ">>" arrives, so that one token ends the list and the index after
// it is returned.
int SkipAngles(const Tokens& t, int i) {
  int n = static_cast<int>(t.size());
  if (i < 0 || i >= n || !t[i].IsPunct("<")) return -1;
  int depth = 0;
  for (int k = i; k < n; ++k) {
    const Token& x = t[k];
    if (x.kind != kPunct) continue;
    if (x.text == "<") {
      ++depth;
    } else if (x.text == ">") {
      if (depth == 1) return k + 1;
      --depth;
    } else if (x.text == ">>") {
      // A joined closer may finish more levels than are open; the whole token is consumed then,
      // since an index cannot point into half a token.
      if (depth <= 2) return k + 1;
      depth -= 2;
    } else if (x.text == ">>>") {
      if (depth <= 3) return k + 1;
      depth -= 3;
    } else if (x.text == ";" || x.text == "{" || x.text == "}") {
      // These tokens end a statement or delimit a block, so the '<' was not the start of a closed
      // argument list. Stopping here also keeps a comparison from searching the rest of the file.
      return -1;
    }
  }
  return -1;
}

// Builds a text in which comments and the original spacing have no part, so two runs that differ
// only there compare equal. "List<T>   x = y" becomes "List<T> x=y". The bounds are clamped to the
// token list, and an empty range gives an empty string.
std::string NormalizeTokens(const Tokens& t, int from, int to) {
  std::string out;
  if (from < 0) from = 0;
  if (to > static_cast<int>(t.size())) to = static_cast<int>(t.size());
  for (int k = from; k < to; ++k) {
    const Token& x = t[k];
    if (x.kind == kComment || x.text.empty()) continue;
    if (!out.empty()) {
      unsigned char last = static_cast<unsigned char>(out.back());
      unsigned char next = static_cast<unsigned char>(x.text[0]);
      // A space goes in only where two tokens would otherwise run together: after a word, a digit
      // or '>' and before something that starts a word, '@' or '$'. Changing this rule changes
      // each normalised text that is compared.
      if ((IsIdentCont(last) || last == '>') &&
          (IsIdentStart(next) || next == '@' || next == '$')) {
        out.push_back(' ');
      }
    }
    out.append(x.text);
  }
  return out;
}

std::string NormalizeTokens(const Tokens& t) {
  return NormalizeTokens(t, 0, static_cast<int>(t.size()));
}

// Counts line feeds in src[from, to) and needs two: the first ends the current line, the second
// ends an empty one. Other characters between them are not examined, so the range should be the
// gap between two tokens.
bool HasBlankLine(std::string_view src, int from, int to) {
  int n = static_cast<int>(src.size());
  from = std::max(from, 0);
  to = std::min(to, n);
  int lf = 0;
  for (int k = from; k < to; ++k) {
    if (src[k] == '\n' && ++lf >= 2) return true;
  }
  return false;
}

// Walks back from token i and takes in tokens until a blank line or index lo. Token kinds are not
// tested, so lo must lie after the last token that is not a comment. With nothing to attach, the
// result is i and its own offset; i may equal t.size(), which stands for the end of the source.
Attached AttachLeadingComments(std::string_view src, const Tokens& t, int lo,
                               int i) {
  Attached a{i, i < static_cast<int>(t.size()) ? t[i].start
                                               : static_cast<int>(src.size())};
  int next_start = a.offset;
  for (int k = i - 1; k >= lo && k >= 0; --k) {
    if (HasBlankLine(src, t[k].end, next_start)) break;
    a.first = k;
    a.offset = t[k].start;
    // The next gap is measured from the comment just taken, so a block of comments stays together
    // as long as no blank line splits it.
    next_start = t[k].start;
  }
  return a;
}

// The result is past the line feed, so a cut made there takes the whole line. In "ab\ncd" position
// 1 gives 3. On a last line without a line feed it is the size of the source.
int ExtendToLineEnd(std::string_view src, int pos) {
  if (pos < 0) pos = 0;
  if (pos >= static_cast<int>(src.size())) return static_cast<int>(src.size());
  size_t e = src.find('\n', static_cast<size_t>(pos));
  return e == std::string_view::npos ? static_cast<int>(src.size())
                                     : static_cast<int>(e) + 1;
}

// Returns the spaces and tabs that open the line holding pos, never reaching beyond pos. The
// result is a view into src and is valid only as long as that text.
std::string_view LineIndent(std::string_view src, int pos) {
  if (pos < 0) pos = 0;
  if (pos > static_cast<int>(src.size())) pos = static_cast<int>(src.size());
  size_t start = 0;
  if (pos > 0) {
    // The search starts at pos - 1, so a line feed at pos itself counts as the end of this line
    // rather than the start of the next.
    size_t nl = src.rfind('\n', static_cast<size_t>(pos - 1));
    start = nl == std::string_view::npos ? 0 : nl + 1;
  }
  size_t k = start;
  while (k < static_cast<size_t>(pos) && (src[k] == ' ' || src[k] == '\t')) {
    ++k;
  }
  return src.substr(start, k - start);
}

// Returns the index of the ';' itself, or -1. Semicolons inside any bracket pair are passed over.
// If k lies inside a bracket, its closer takes depth to -1 and later semicolons at the outer level
// do not match.
int FindSemiAtDepth0(const Tokens& t, int k) {
  int depth = 0;
  for (int j = std::max(k, 0); j < static_cast<int>(t.size()); ++j) {
    const Token& x = t[j];
    if (x.kind != kPunct || x.text.size() != 1) continue;
    char c = x.text[0];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ';' && depth == 0) {
      return j;
    }
  }
  return -1;
}

// Tells whether the run holds a directive that makes code conditional or changes macros, by the
// word list of its language. Other directives do not count, and languages without a list give
// false.
bool HasPreprocHazard(Lang lang, const Tokens& t) {
  static constexpr std::string_view kSwift[] = {"if", "elseif", "else",
                                                "endif"};
  static constexpr std::string_view kSV[] = {"ifdef", "ifndef",     "elsif",
                                             "else",  "endif",      "define",
                                             "undef", "undefineall"};
  static constexpr std::string_view kDTS[] = {
      "if", "ifdef", "ifndef", "elif", "else", "endif", "define", "undef"};
  std::span<const std::string_view> words;
  switch (lang) {
    case Lang::kSwift:
      words = kSwift;
      break;
    case Lang::kSystemVerilog:
      words = kSV;
      break;
    case Lang::kDTS:
      words = kDTS;
      break;
    default:
      return false;
  }
  for (const Token& x : t) {
    if (x.kind != kDirective) continue;
    for (std::string_view w : words) {
      if (x.directive == w) return true;
    }
  }
  return false;
}

// Braces inside parentheses or square brackets are ignored, so in "f(x = {}) {" the second '{' is
// returned. A ';' at depth 0 ends the search with -1, because the declaration then has no body.
int FindOpeningBrace(const Tokens& t, int j) {
  int depth = 0;
  for (int k = std::max(j, 0); k < static_cast<int>(t.size()); ++k) {
    const Token& x = t[k];
    if (IsOneCharTok(x, '(') || IsOneCharTok(x, '[')) {
      ++depth;
    } else if (IsOneCharTok(x, ')') || IsOneCharTok(x, ']')) {
      --depth;
    } else if (depth == 0 && IsOneCharTok(x, '{')) {
      return k;
    } else if (depth == 0 && IsOneCharTok(x, ';')) {
      return -1;
    }
  }
  return -1;
}

// Returns the index of the last token of the declaration, inclusive: its ';' or the '}' that
// closes its body. SkipBalanced answers one past the closer, hence the e - 1.
int ScanSemiOrBraceEnd(const Tokens& t, int j) {
  int depth = 0;
  for (int k = std::max(j, 0); k < static_cast<int>(t.size()); ++k) {
    const Token& x = t[k];
    if (IsOneCharTok(x, '(') || IsOneCharTok(x, '[')) {
      ++depth;
    } else if (IsOneCharTok(x, ')') || IsOneCharTok(x, ']')) {
      --depth;
    } else if (depth == 0 && IsOneCharTok(x, ';')) {
      return k;
    } else if (depth == 0 && IsOneCharTok(x, '{')) {
      int e = SkipBalanced(t, k);
      return e < 0 ? -1 : e - 1;
    }
  }
  return -1;
}

// Returns the first token that starts on a line after the statement at i, or t.size() at the end.
// Bracketed groups are jumped whole, so line breaks inside them do not end the statement; an
// unclosed one gives -1.
int SkipToNextLine(const Tokens& t, int i) {
  const int n = static_cast<int>(t.size());
  int line = i < n ? t[i].lastLine : 0;
  for (int k = i; k < n;) {
    const Token& x = t[k];
    if (k > i && x.line > line) return k;
    if (IsOneCharTok(x, '(') || IsOneCharTok(x, '[') || IsOneCharTok(x, '{')) {
      int e = SkipBalanced(t, k);
      if (e < 0) return -1;
      // The line now in progress is the one the closer ends on, so tokens after a multi-line
      // group, as in "}) x", still belong to it.
      line = t[e - 1].lastLine;
      k = e;
      continue;
    }
    line = std::max(line, x.lastLine);
    ++k;
  }
  return n;
}

// Tells whether a line that ends in this token goes on to the next one, as after an infix operator
// or a word such as "in". '!' is not in the set, so a line ending in it is complete.
bool ContinuesAfter(const Token& tok) {
  if (tok.kind == kPunct) {
    if (tok.text.size() == 1) {
      return std::string_view("%&*+,-./:<=>?^|").find(tok.text[0]) !=
             std::string_view::npos;
    }
    for (std::string_view op : {"!=", "&&", "->", "::", "<=", "==", "=>",
                                ">=", "?.", "?:", "|>", "||"}) {
      if (tok.text == op) return true;
    }
    return false;
  }
  if (tok.kind == kIdent) {
    for (std::string_view w :
         {"and", "as", "by", "extends", "in", "is", "or", "where", "with"}) {
      if (tok.text == w) return true;
    }
  }
  return false;
}

// The counterpart for the first token of a new line. The set is smaller than in ContinuesAfter:
// '-', '&' and '<', for example, are left out, so a line that begins with one starts a new
// expression unless the line before asks to continue.
bool ContinuesBefore(const Token& tok) {
  if (tok.kind == kPunct) {
    if (tok.text.size() == 1) {
      return std::string_view("*+./").find(tok.text[0]) !=
             std::string_view::npos;
    }
    for (std::string_view op : {"&&", "->", "=>", "?.", "?:", "|>", "||"}) {
      if (tok.text == op) return true;
    }
    return false;
  }
  if (tok.kind == kIdent) {
    for (std::string_view w : {"catch", "else", "finally", "where"}) {
      if (tok.text == w) return true;
    }
  }
  return false;
}

// Returns one past the closing angle if the '<' at i opens type arguments, else -1. The '<' must
// touch the word before it, so "a < b" is rejected before any scan.
int SkipTypeArgs(const Tokens& t, int i) {
  const int n = static_cast<int>(t.size());
  if (i <= 0 || i >= n || !t[i].IsPunct("<")) return -1;
  const Token& before = t[i - 1];
  if (before.kind != kIdent || before.end != t[i].start) return -1;
  int e = SkipAngles(t, i);
  if (e < 0) return -1;
  // Only what a type names: words, qualifiers, nested arguments, nullable
  // and star projections, function types and annotations. An operator of
  // a value ("a<b && c>d") makes it a comparison.
  static constexpr std::string_view kTypePunct[] = {
      ",", ".", "?", "*", ":",  "<", ">", ">>", ">>>",
      "(", ")", "[", "]", "->", "@", "&", "!",  "::"};
  // The bound k + 1 < e leaves out the closer, which SkipAngles has already accepted.
  for (int k = i + 1; k + 1 < e; ++k) {
    const Token& x = t[k];
    if (x.kind == kIdent || x.kind == kComment) continue;
    if (x.kind != kPunct) return -1;
    bool ok = false;
    for (std::string_view p : kTypePunct) ok = ok || x.text == p;
    if (!ok) return -1;
  }
  return e;
}

// Returns the index of the expression's last token, inclusive; a terminating ';' is included. For
// "a +", "b", "c" on three lines, '+' carries the expression on to b, while c starts afresh, so
// the index of b is returned. An unclosed bracket or a start out of range gives -1.
int ScanExprEnd(const Tokens& t, int start) {
  int n = static_cast<int>(t.size());
  if (start < 0 || start >= n) return -1;
  int last = start;
  // Whether a line break after `last` continues the expression.
  bool continues = ContinuesAfter(t[start]);
  int i = start;
  while (i < n) {
    const Token& x = t[i];
    // Comments leave last and continues untouched, so an operator followed by a comment still
    // carries over the line break.
    if (x.kind == kComment) {
      ++i;
      continue;
    }
    // The line is compared with the end of the last token taken, so a break inside a bracketed
    // group or a multi-line token does not count.
    if (i > start && x.line > t[last].lastLine && !continues &&
        !ContinuesBefore(x)) {
      return last;
    }
    if (IsOneCharTok(x, '(') || IsOneCharTok(x, '[') || IsOneCharTok(x, '{')) {
      int e = SkipBalanced(t, i);
      if (e < 0) return -1;
      last = e - 1;
      continues = false;
      i = e;
      continue;
    }
    if (IsOneCharTok(x, ';')) return i;
    if (int e = SkipTypeArgs(t, i); e > 0) {
      // The closer of a type argument list ends a line as a word does.
      last = e - 1;
      continues = false;
      i = e;
      continue;
    }
    last = i;
    continues = ContinuesAfter(x);
    ++i;
  }
  return last;
}

// Splits [from, to) into half-open ranges at commas outside ( [ {. For "a, f(b, c), d" starting at
// 0 the pieces are [0,1), [2,8) and [9,10). Angle brackets do not nest here. A trailing comma adds
// no empty piece, but two commas in a row give an empty one between them.
std::vector<Range> SplitCommaTokens(const Tokens& t, int from, int to) {
  std::vector<Range> out;
  int depth = 0;
  int piece = from;
  for (int k = from; k < to; ++k) {
    const Token& x = t[k];
    if (IsOneCharTok(x, '(') || IsOneCharTok(x, '[') || IsOneCharTok(x, '{')) {
      ++depth;
    } else if (IsOneCharTok(x, ')') || IsOneCharTok(x, ']') ||
               IsOneCharTok(x, '}')) {
      --depth;
    } else if (depth == 0 && IsOneCharTok(x, ',')) {
      out.push_back({piece, k});
      piece = k + 1;
    }
  }
  if (piece < to) out.push_back({piece, to});
  return out;
}

// Concatenates names and backslashes without spaces. Any other token, a comment included, makes
// the whole result empty, so callers never see half a path.
std::string JoinPHPPath(const Tokens& t, int from, int to) {
  std::string out;
  for (int k = from; k < to; ++k) {
    if (t[k].kind == kIdent || t[k].IsPunct("\\")) {
      out.append(t[k].text);
    } else {
      return {};
    }
  }
  return out;
}

std::string_view LastSegment(std::string_view s, std::string_view sep) {
  size_t at = s.rfind(sep);
  if (at == std::string_view::npos) return s;
  return s.substr(at + sep.size());
}

systemsDecl KeyedDecl(std::string key, int declStart) {
  systemsDecl d;
  // The key is copied into symbols first, because the next line moves it away.
  d.symbols.push_back(key);
  d.key = std::move(key);
  d.start = declStart;
  return d;
}

// Reads a case list from k and makes one declaration of it. "a, b(x)" gives the symbols "case:a"
// and "case:b" and the key "case:a,case:b", so the order of the entries is part of the key. Pieces
// that do not start with a word are skipped, and a list with no usable piece gives nullopt.
std::optional<Recognised> RecogniseCaseList(const Tokens& t, int k,
                                            int declStart) {
  int end = ScanExprEnd(t, k);
  if (end < 0) return std::nullopt;
  std::vector<std::string> entries;
  for (Range r : SplitCommaTokens(t, k, end + 1)) {
    // SkipComments knows nothing of the piece's end, so its result has to be checked against r.to.
    int f = SkipComments(t, r.from);
    if (f < r.to && t[f].kind == kIdent) {
      entries.push_back("case:" + std::string(t[f].text));
    }
  }
  if (entries.empty()) return std::nullopt;
  std::string key;
  for (size_t e = 0; e < entries.size(); ++e) {
    if (e > 0) key.push_back(',');
    key += entries[e];
  }
  Recognised r{KeyedDecl(std::move(key), declStart), end};
  // Replaces the single symbol that KeyedDecl set to the joined key, so each case can be looked up
  // by itself.
  r.decl.symbols = std::move(entries);
  return r;
}

// open and close must be valid indices of the body's delimiters. The header runs from declStart to
// the opener, and the body lies strictly between the delimiters, so neither holds them. The indent
// is that of the line of token i, which need not be the line of declStart.
ContainerMeta MakeContainerMeta(std::string_view src, const Tokens& toks, int i,
                                int declStart, int open, int close, Lang lang,
                                std::string kind, std::string name) {
  ContainerMeta m;
  m.lang = lang;
  m.kind = std::move(kind);
  m.name = std::move(name);
  // The length is kept at 0 or more because substr takes an unsigned count, where a negative value
  // would become a huge one and pull in the rest of the source.
  m.headerRaw = TrimRightSpace(
      src.substr(declStart, std::max(0, toks[open].start - declStart)));
  m.headerNorm = normalizeSystemsSrc(m.headerRaw);
  m.openDelim = toks[open].text;
  m.closeDelim = toks[close].text;
  m.bodyStart = toks[open].end;
  m.bodyEnd = toks[close].start;
  m.src = src;
  m.indent = LineIndent(src, toks[i].start);
  m.openTok = open;
  m.closeTok = close;
  return m;
}

// Gives for each opener the index of its closer, and -1 for all other tokens, closers and unclosed
// openers included. Pairing goes by nesting alone; the kinds of the two brackets are not compared.
// A closer with nothing open is ignored.
std::vector<int> MatchBrackets(const Tokens& t) {
  std::vector<int> match(t.size(), -1);
  std::vector<int> open;
  for (int j = 0; j < static_cast<int>(t.size()); ++j) {
    const Token& x = t[j];
    if (x.kind != kPunct) continue;
    if (x.text == "(" || x.text == "[" || x.text == "{") {
      open.push_back(j);
    } else if ((x.text == ")" || x.text == "]" || x.text == "}") &&
               !open.empty()) {
      match[open.back()] = j;
      open.pop_back();
    }
  }
  return match;
}

namespace {

// The name one list binds twice, read from its tokens between the opener
// t[k] and t[end] at the list's own depth.
std::optional<std::string> RepeatedNameIn(const Tokens& t,
                                          const std::vector<int>& match, int k,
                                          int end, const ParamListRules& r) {
  ParameterNames names(/*angles=*/true);
  for (int j = k + 1; j < end; ++j) {
    const Token& x = t[j];
    if (x.kind == kComment) continue;
    if (x.IsPunct("@")) {
      const int e = SkipKotlinAnnotation(t, j);
      if (e < 0) break;
      // The loop's own ++j then lands on the first token after the annotation, whose words and
      // arguments must not be read as parameter names.
      j = e - 1;
      continue;
    }
    // The classifier gets end + 1 as its bound, so it can look ahead as far as the list's closer.
    if (std::optional<std::string_view> p =
            names.Read(r.kind(t, j, end + 1), x.text)) {
      return std::string(*p);
    }
    // Nested brackets are jumped so that names in default values or function types do not count. A
    // bracket that the rules call a section is entered instead, and its names count with those of
    // the list.
    if ((x.IsPunct("(") || x.IsPunct("[") || x.IsPunct("{")) &&
        (r.section == nullptr || !r.section(t, j))) {
      if (match[j] < 0) break;
      j = match[j];
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns the first name bound twice in one parameter list. A list is found either after a token
// that r.opens accepts, by walking the header up to its "(", or through r.bare, which is asked
// only about tokens that r.opens did not take. Either hook may be null.
std::optional<std::string> RepeatedParameterIn(const Tokens& t,
                                               const ParamListRules& r) {
  const int n = static_cast<int>(t.size());
  const std::vector<int> match = MatchBrackets(t);
  for (int i = 0; i + 1 < n; ++i) {
    int k = -1;
    int end = -1;
    if (r.opens != nullptr && r.opens(t[i])) {
      // Past the name, the type parameters and the receiver to the list.
      k = SkipComments(t, i + 1);
      while (k >= 0 && k < n && !t[k].IsPunct("(")) {
        if (t[k].IsPunct("<")) {
          k = SkipAngles(t, k);
        } else if (t[k].IsPunct("[")) {
          k = match[k] < 0 ? -1 : match[k] + 1;
        } else if (t[k].kind == kIdent || t[k].IsPunct(".") ||
                   t[k].IsPunct("?") || t[k].IsPunct("&")) {
          k = SkipComments(t, k + 1);
        } else {
          // Any other token means that this is no header of the expected shape; end stays -1 and
          // the scan goes on at the next token.
          k = -1;
        }
      }
      if (k >= 0 && k < n) end = match[k];
    } else if (r.bare != nullptr) {
      end = r.bare(t, match, i);
      k = i;
    }
    if (end < 0) continue;
    if (std::optional<std::string> p = RepeatedNameIn(t, match, k, end, r)) {
      return p;
    }
  }
  return std::nullopt;
}

// Returns the first name declared twice directly in one block by one of the given words. In "{ let
// a = 1; let a = 2 }" the second insert of "a" fails and "a" is returned. Each '{' is examined
// with its own set, so a name that shadows one from an outer block is no repeat.
std::optional<std::string> RepeatedLocalIn(
    const Tokens& t, std::span<const std::string_view> words) {
  if (words.empty()) return std::nullopt;
  const int n = static_cast<int>(t.size());
  const std::vector<int> match = MatchBrackets(t);
  auto declares = [&](const Token& x) {
    for (std::string_view w : words) {
      if (x.IsIdent(w)) return true;
    }
    return false;
  };
  for (int i = 0; i < n; ++i) {
    if (!t[i].IsPunct("{") || match[i] < 0) continue;
    std::unordered_set<std::string_view> names;
    const Token* prev = &t[i];
    for (int j = i + 1; j < match[i]; ++j) {
      const Token& x = t[j];
      if (x.kind == kComment) continue;
      // Each arm of a switch is a scope of its own although the arms share one pair of braces, so
      // the names start afresh.
      if (x.IsIdent("case") || x.IsIdent("default")) names.clear();
      // A statement's head: after the block's opener, a ";", a closer or
      // the end of a statement before it, never a condition's ("if let
      // x", "guard let x", "case let x" bind elsewhere) or a list's.
      bool head = prev->IsPunct("{") || prev->IsPunct(";") ||
                  prev->IsPunct("}") || prev->IsPunct(")") ||
                  prev->kind == kIdent || prev->kind == kNumber ||
                  prev->kind == kString;
      for (std::string_view w : {"if", "guard", "while", "case", "for"}) {
        if (prev->IsIdent(w)) head = false;
      }
      // head has been worked out from the previous token by now, so prev can move on; the early
      // exits below rely on that.
      prev = &x;
      if ((x.IsPunct("(") || x.IsPunct("[") || x.IsPunct("{")) &&
          match[j] >= 0) {
        // Nested groups are jumped here; a nested block gets its turn when the outer loop reaches
        // its '{'. prev becomes the closer, after which a new statement may begin.
        j = match[j];
        prev = &t[j];
        continue;
      }
      if (!declares(x) || !head) continue;
      const int k = SkipComments(t, j + 1);
      // Patterns such as "let (a, b)" are not read, and "_" binds nothing, so it may repeat.
      if (k >= match[i] || t[k].kind != kIdent || t[k].text == "_") continue;
      if (!names.insert(t[k].text).second) return std::string(t[k].text);
    }
  }
  return std::nullopt;
}

// Classifies a token of a list in which the name is the last word of its parameter. In "final int
// x, int y" the words final and int are each followed by a word and count as modifiers, while x is
// followed by a comma and is the name. A word before "." is a qualifier and counts as neither.
// past bounds the look-ahead.
ParamToken WordsThenName(const Tokens& t, int j, int past) {
  if (t[j].IsPunct(",")) return ParamToken::kSeparator;
  if (t[j].kind != kIdent || t[j].text == "_") return ParamToken::kOther;
  const int next = SkipComments(t, j + 1);
  if (next < past && t[next].IsPunct(".")) return ParamToken::kOther;
  const bool before_name =
      next < past && (t[next].kind == kIdent || t[next].IsPunct("@"));
  return before_name ? ParamToken::kModifier : ParamToken::kName;
}

}  // namespace vn::merge::brace
