// Reading one Starlark side: literals, the bracket check, the cut into
// top-level statements, calls and their arguments, load statements, and the
// keyed items of a side.
#include <memory>
#include <set>
#include <unordered_set>

#include "contracts/merge/kinds/build_files/starlark.h"
#include "core/encoding/quote.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"

namespace vn::merge::starlark {
namespace {

// Turns the text of one side into a Parsed by scanning bytes, without a full grammar.
// ParseStarlark normalizes the text if needed and has SplitTopLevel check the brackets and cut it
// into statements, then gives each statement to the load, def, call or assignment reader and keeps
// the rest as opaque items. Calls are taken apart in steps: ParseCallHeader finds the parentheses,
// SplitTopArgs the arguments, SplitKwarg the name and value. The scanners rely on ScanString to
// step over literals, so that a bracket, comma or "#" inside one does not count. No state is kept
// between calls.
bool IsQuote(char c) { return c == '"' || c == '\''; }

// The bytes the bracket and statement scanners act on; every other byte is
// skipped without a look.
struct StopTable {
  bool at[256] = {};
  constexpr StopTable() {
    // A byte that StatementEnd or CheckSyntax handles must be listed here: a branch added there
    // for another byte would not be reached. The backslash is needed for escapes in triple-quoted
    // text.
    for (unsigned char c : std::string_view("\"'#()[]{}\\")) at[c] = true;
  }
};
constexpr StopTable kStops;
// The cast matters where char is signed, since a byte from 0x80 up would otherwise index before
// the table.
bool Stop(char c) { return kStops.at[static_cast<unsigned char>(c)]; }
// Leaves line feeds out, unlike IsSpace, so it suits indents and the gaps within a line.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

// The result is a view into the same bytes. Offsets found in trimmed text, as in CallHeader, hold
// for the trimmed text and not for the original.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view TrimRightBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}
// An empty line counts as blank, so a line that fails this test has a first byte to look at.
bool BlankLine(std::string_view s) {
  for (char c : s) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

// A byte of a name in a callee or keyword: ASCII letters, digits and "_",
// and the bytes whose Latin-1 character is a letter.
bool NameByte(unsigned char c, bool dot) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9') || c == '_') {
    return true;
  }
  // The dot is allowed in a callee such as native.glob but not in a keyword name.
  if (dot && c == '.') return true;
  // The two gaps in the ranges, 0xD7 and 0xF7, are the multiplication and division signs of
  // Latin-1, which are not letters.
  return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

// The last line of the statement that starts at line `start`.
std::optional<size_t> StatementEnd(const std::vector<std::string_view>& lines,
                                   size_t start) {
  // depth and triple carry over from line to line. The statement ends on the first line that
  // leaves no bracket and no triple-quoted literal open and has no backslash at its end: for "f(",
  // "a = 1," and ")" the depth is 1, 1 and 0, and the third line is returned.
  long depth = 0;
  char triple = 0;
  for (size_t li = start; li < lines.size(); ++li) {
    std::string_view l = lines[li];
    size_t j = 0;
    while (j < l.size()) {
      char c = l[j];
      if (!Stop(c)) {
        ++j;
        continue;
      }
      if (triple != 0) {
        // An escaped quote must not count towards the closing three. A backslash at the end of the
        // line has nothing after it to skip and is passed as a single byte.
        if (c == '\\' && j + 1 < l.size()) {
          j += 2;
        } else if (c == triple && l.substr(j, 3) == std::string(3, triple)) {
          triple = 0;
          j += 3;
        } else {
          ++j;
        }
        continue;
      }
      if (IsQuote(c)) {
        // Tested before ScanString, which gets this one line and would fail on a literal that
        // closes further down.
        if (j + 2 < l.size() && l[j + 1] == c && l[j + 2] == c) {
          triple = c;
          j += 3;
          continue;
        }
        // A literal with single quote marks has to close on the line it starts on; otherwise the
        // side is refused.
        std::optional<size_t> e = ScanString(l, j);
        if (!e) return std::nullopt;
        j = *e;
        continue;
      }
      if (c == '#') break;
      if (c == '(' || c == '[' || c == '{') {
        if (static_cast<size_t>(++depth) > kMaxDepth) return std::nullopt;
      } else if (c == ')' || c == ']' || c == '}') {
        if (--depth < 0) return std::nullopt;
      }
      ++j;
    }
    // Reached at the end of the line or at a comment.
    if (triple == 0 && depth == 0 && !TrimRightBlanks(l).ends_with('\\')) {
      return li;
    }
  }
  return std::nullopt;
}

// Lines from..to as they stand in the text they were cut from, line feeds
// between them.
std::string JoinLines(const std::vector<std::string_view>& lines, size_t from,
                      size_t to) {
  // The lines must be views into one text, in order, with from no greater than to. The copy then
  // runs from the first byte to the last and takes in the line feeds between them unchanged.
  const char* start = lines[from].data();
  const char* end = lines[to].data() + lines[to].size();
  return std::string(start, static_cast<size_t>(end - start));
}

std::string_view LeadingBlanks(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsBlank(s[n])) ++n;
  return s.substr(0, n);
}

// The leading blanks of the first non-blank line of a multi-line text.
std::string_view FirstLineIndent(std::string_view inner) {
  // For "a = 1," directly after the parenthesis the result is empty, since that line has no
  // indent; ParseRuleCall then keeps its default.
  size_t pos = 0;
  while (pos <= inner.size()) {
    size_t nl = inner.find('\n', pos);
    std::string_view l = inner.substr(
        pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!BlankLine(l)) return LeadingBlanks(l);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

}  // namespace

// pos has to be at the quote within the surrounding text, because the byte before it tells whether
// the literal is raw. A view that starts at the quote loses that.
std::optional<size_t> ScanString(std::string_view text, size_t pos) {
  if (pos >= text.size() || !IsQuote(text[pos])) return std::nullopt;
  char q = text[pos];
  // The prefix matters for triple-quoted literals, where a raw one takes backslashes as plain
  // bytes. In the short form a backslash takes the next byte along either way, so r"\"" ends at
  // its last quote.
  bool raw = pos > 0 && (text[pos - 1] == 'r' || text[pos - 1] == 'R');
  // Two quotes alone are not enough: "" followed by a comma falls through to the short form and
  // ends at pos + 2.
  if (pos + 2 < text.size() && text[pos + 1] == q && text[pos + 2] == q) {
    for (size_t i = pos + 3; i < text.size();) {
      if (!raw && text[i] == '\\') {
        i += 2;
      } else if (text[i] == q && i + 2 < text.size() && text[i + 1] == q &&
                 text[i + 2] == q) {
        return i + 3;
      } else {
        ++i;
      }
    }
    return std::nullopt;
  }
  for (size_t i = pos + 1; i < text.size();) {
    char c = text[i];
    // A bare line feed leaves the short form unclosed, while one after a backslash is skipped as
    // part of the escape.
    if (c == '\n') return std::nullopt;
    if (c == '\\') {
      i += 2;
    } else if (c == q) {
      return i + 1;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

bool CheckSyntax(std::string_view text) {
  // The stack holds the closing brackets still expected, innermost last. For "([)]" it is ")]"
  // when ")" arrives, which does not match the "]" on top, and the text fails.
  std::string stack;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!Stop(c)) {
      ++i;
      continue;
    }
    if (IsQuote(c)) {
      std::optional<size_t> e = ScanString(text, i);
      if (!e) return false;
      i = *e;
      continue;
    }
    if (c == '#') {
      size_t nl = text.find('\n', i);
      // A comment on the last line ends the scan, but brackets still open are found by the test
      // after the loop.
      if (nl == std::string_view::npos) break;
      i = nl;
      continue;
    }
    // A prefixed literal (r"", b"") is scanned from its quote, which sees
    // the raw prefix before it.
    if (c == '(' || c == '[' || c == '{') {
      if (stack.size() >= kMaxDepth) return false;
      stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
    } else if (c == ')' || c == ']' || c == '}') {
      if (stack.empty() || stack.back() != c) return false;
      stack.pop_back();
    }
    ++i;
  }
  return stack.empty();
}

// A "#" inside a literal is no comment, so "a#b" stays whole. If a literal does not close, the
// line is returned uncut.
std::string_view StripLineComment(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    if (IsQuote(line[i])) {
      std::optional<size_t> e = ScanString(line, i);
      if (!e) return line;
      i = *e;
      continue;
    }
    if (line[i] == '#') return line.substr(0, i);
    ++i;
  }
  return line;
}

// Decodes whole characters, unlike NameByte, and is the stricter test for a name: a digit may not
// come first, and an empty or undecodable text fails.
bool IsIdent(std::string_view s) {
  if (s.empty()) return false;
  bool first = true;
  while (!s.empty()) {
    encoding::DecodedRune d = encoding::DecodeRune(s);
    if (d.rune == encoding::kRuneError && d.size <= 1) return false;
    bool ok = d.rune == '_' || encoding::IsLetter(d.rune) ||
              (!first && encoding::IsDecimalDigit(d.rune));
    if (!ok) return false;
    first = false;
    s.remove_prefix(d.size);
  }
  return true;
}

// Gives the value of a short literal, with an optional r prefix. Triple-quoted text and other
// prefixes such as b are refused, because the value and quote returned could not reproduce them.
std::optional<Unquoted> UnquoteString(std::string_view lit) {
  std::string_view s = Trim(lit);
  if (s.size() < 2) return std::nullopt;
  bool raw = false;
  if ((s[0] == 'r' || s[0] == 'R') && s.size() >= 3 && IsQuote(s[1])) {
    s.remove_prefix(1);
    raw = true;
  }
  char q = s[0];
  if (!IsQuote(q)) return std::nullopt;
  if (s.size() >= 6 && s[1] == q && s[2] == q) return std::nullopt;
  if (s.back() != q || s.size() < 2) return std::nullopt;
  std::string_view body = s.substr(1, s.size() - 2);
  Unquoted out;
  out.quote = q;
  if (raw) {
    out.value = std::string(body);
    return out;
  }
  out.value.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A lone backslash at the end of the body is kept as it is.
    if (c != '\\' || i + 1 >= body.size()) {
      out.value += c;
      continue;
    }
    char n = body[++i];
    switch (n) {
      case '"':
      case '\'':
      case '\\':
        out.value += n;
        break;
      case 'n':
        out.value += '\n';
        break;
      case 'r':
        out.value += '\r';
        break;
      case 't':
        out.value += '\t';
        break;
      default:
        // An escape not listed above keeps its backslash: "\d" yields two characters, the
        // backslash and the d.
        out.value += '\\';
        out.value += n;
    }
  }
  return out;
}

std::string QuoteString(std::string_view value, char quote) {
  // Just the single quote is handled here; encoding::Quote writes the double-quoted form. The
  // escapes below are ones UnquoteString undoes, so it's becomes 'it\'s' and reads back as the
  // same value.
  if (quote != '\'') return encoding::Quote(value);
  std::string out = "'";
  for (char c : value) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  out += '\'';
  return out;
}

std::optional<Split> SplitTopLevel(std::string_view text) {
  // Checks bracket kinds over the whole text first; StatementEnd afterwards counts depth alone and
  // would take "(]" for balanced.
  if (!CheckSyntax(text)) return std::nullopt;
  std::vector<std::string_view> lines;
  // A final line feed does not add an empty line: "a" with or without one gives a single line.
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  Split out;
  // Comment lines wait here until what follows decides their place: a statement takes them as its
  // own, a blank line makes them leading or floating, and the end of the text makes them trailing.
  std::vector<std::string> pending;
  bool blankSeen = false;
  bool stmtSeen = false;
  for (size_t i = 0; i < lines.size();) {
    std::string_view l = lines[i];
    if (BlankLine(l)) {
      if (!pending.empty()) {
        // Just the first block that a blank line closes before the first statement becomes the
        // leading one. A later block has no owner and sets the floating flag.
        if (!stmtSeen && out.leading.empty()) {
          out.leading = std::move(pending);
        } else {
          out.floating = true;
        }
        pending.clear();
      }
      // Stays set until the next statement, so a blank line above a statement's comments counts as
      // standing before the statement.
      blankSeen = true;
      ++i;
      continue;
    }
    // A comment counts at column zero only. An indented one outside a block falls to the next test
    // and makes the side unreadable.
    if (l[0] == '#') {
      pending.emplace_back(TrimRightBlanks(l));
      ++i;
      continue;
    }
    if (IsBlank(l[0])) return std::nullopt;
    std::optional<size_t> last = StatementEnd(lines, i);
    if (!last) return std::nullopt;
    std::string_view head = Trim(l);
    bool isIf = head.starts_with("if ");
    // The header's last line must end in ":" once its comment is off. "def f(): return 1" does
    // not, and is complete as it stands.
    if ((head.starts_with("def ") || isIf || head.starts_with("for ")) &&
        Trim(StripLineComment(lines[*last])).ends_with(':')) {
      size_t taken = *last;
      for (size_t k = taken + 1; k < lines.size();) {
        std::string_view b = lines[k];
        // Blank lines are stepped over without moving taken, so those inside the body are kept and
        // those after it are not pulled into the statement.
        if (BlankLine(b)) {
          ++k;
          continue;
        }
        // A comment at column zero also ends the body, as "#" is neither a blank nor an else
        // branch.
        bool more = IsBlank(b[0]) || (isIf && (b.starts_with("elif ") ||
                                               b.starts_with("else:") ||
                                               b.starts_with("else ")));
        if (!more) break;
        // Body lines go through StatementEnd too, so the text of a triple-quoted literal or a
        // bracket may stand at column zero without ending the block.
        std::optional<size_t> e = StatementEnd(lines, k);
        if (!e) return std::nullopt;
        taken = *e;
        k = taken + 1;
      }
      last = taken;
    }
    TopStmt st;
    st.raw = JoinLines(lines, i, *last);
    st.doc = std::move(pending);
    st.hasPrev = blankSeen;
    out.stmts.push_back(std::move(st));
    // A moved-from vector has no guaranteed content, so it is cleared before it is filled again.
    pending.clear();
    blankSeen = false;
    stmtSeen = true;
    i = *last + 1;
  }
  out.trailing = std::move(pending);
  return out;
}

std::optional<CallHeader> ParseCallHeader(std::string_view stmt) {
  std::string_view t = Trim(stmt);
  size_t n = 0;
  while (n < t.size() && NameByte(static_cast<unsigned char>(t[n]), true)) ++n;
  if (n == 0) return std::nullopt;
  CallHeader h;
  // open and close are offsets into the trimmed statement; a caller that cuts out the arguments
  // has to trim the same way first.
  h.callee = std::string(t.substr(0, n));
  size_t i = n;
  while (i < t.size() && IsBlank(t[i])) ++i;
  if (i >= t.size() || t[i] != '(') return std::nullopt;
  h.open = i;
  size_t depth = 0;
  while (i < t.size()) {
    char c = t[i];
    if (IsQuote(c)) {
      std::optional<size_t> e = ScanString(t, i);
      if (!e) return std::nullopt;
      i = *e;
      continue;
    }
    if (c == '#') {
      size_t nl = t.find('\n', i);
      if (nl == std::string_view::npos) return std::nullopt;
      i = nl + 1;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (++depth > kMaxDepth) return std::nullopt;
    } else if (c == ')' || c == ']' || c == '}') {
      // The outermost bracket closes here, and only a comment may follow. f(a)(b) and f(a).c are
      // therefore no plain calls, and their text stays opaque or goes to the other readers.
      if (depth == 1) {
        if (c != ')' || !BlankLine(StripLineComment(t.substr(i + 1)))) {
          return std::nullopt;
        }
        h.close = i;
        return h;
      }
      if (depth == 0) return std::nullopt;
      --depth;
    }
    ++i;
  }
  return std::nullopt;
}

Args SplitTopArgs(std::string_view inner) {
  // ok starts out false and is set in one place, at the end of the input. The early returns thus
  // hand back the arguments read so far, which ParseRuleCall still uses for names.
  Args out;
  std::vector<std::string> pending;
  size_t i = 0;
  const size_t n = inner.size();
  auto commentToEOL = [&](size_t from) {
    size_t nl = inner.find('\n', from);
    if (nl == std::string_view::npos) nl = n;
    std::string c(Trim(inner.substr(from, nl - from)));
    // Moves the outer position to the line feed, so the caller carries on behind the comment.
    i = nl;
    return c;
  };
  for (;;) {
    while (i < n && (IsBlank(inner[i]) || inner[i] == '\n' || inner[i] == '\r'))
      ++i;
    if (i < n && inner[i] == '#') {
      pending.push_back(commentToEOL(i));
      continue;
    }
    if (i >= n) {
      // Comments after the last argument belong to none. Reporting failure makes the callers
      // refuse instead of losing them.
      out.ok = pending.empty();
      return out;
    }
    size_t start = i;
    long depth = 0;
    while (i < n) {
      char c = inner[i];
      if (IsQuote(c)) {
        std::optional<size_t> e = ScanString(inner, i);
        if (!e) return out;
        i = *e;
        continue;
      }
      if (c == '#') {
        size_t nl = inner.find('\n', i);
        // Commas and brackets in the comment must not count. The comment itself stays in the
        // argument's raw text.
        i = nl == std::string_view::npos ? n : nl;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        if (static_cast<size_t>(++depth) > kMaxDepth) return out;
      } else if (c == ')' || c == ']' || c == '}') {
        if (--depth < 0) return out;
      } else if (c == ',' && depth == 0) {
        break;
      }
      ++i;
    }
    RawArg arg;
    arg.raw = std::string(Trim(inner.substr(start, i - start)));
    // The scan stops before the end of the text only at a comma outside brackets, so i < n means
    // that one was found.
    bool comma = i < n;
    if (comma) {
      ++i;
      while (i < n && IsBlank(inner[i])) ++i;
      // A comment behind the comma on the same line belongs to the argument just read. Left in
      // place, it would be taken as a comment above the next one.
      if (i < n && inner[i] == '#') arg.inlineComment = commentToEOL(i);
    }
    // Two commas in a row, as in "a,,b", leave an empty argument and end the reading as failed.
    if (arg.raw.empty()) return out;
    arg.doc = std::move(pending);
    pending.clear();
    out.args.push_back(std::move(arg));
    out.trailingComma = comma;
  }
}

std::optional<KwargSplit> SplitKwarg(std::string_view arg) {
  size_t n = 0;
  while (n < arg.size() && NameByte(static_cast<unsigned char>(arg[n]), false))
    ++n;
  // Also used on top-level statements, where it tells an assignment from the rest: "X = 1" splits
  // into X and 1, while "X += 1" and "x.y = 1" fail at the byte after the name.
  if (n == 0 || !IsIdent(arg.substr(0, n))) return std::nullopt;
  size_t i = n;
  while (i < arg.size() && IsBlank(arg[i])) ++i;
  if (i >= arg.size() || arg[i] != '=') return std::nullopt;
  // "a == b" is a comparison and no keyword.
  if (i + 1 < arg.size() && arg[i + 1] == '=') return std::nullopt;
  return KwargSplit{std::string(arg.substr(0, n)),
                    std::string(Trim(arg.substr(i + 1)))};
}

std::optional<LoadCall> ParseLoadCall(std::string_view stmt,
                                      const std::vector<std::string>& doc) {
  std::optional<CallHeader> h = ParseCallHeader(stmt);
  if (!h || h->callee != "load") return std::nullopt;
  std::string_view t = Trim(stmt);
  Args a = SplitTopArgs(t.substr(h->open + 1, h->close - h->open - 1));
  // The module and at least one symbol are required.
  if (!a.ok || a.args.size() < 2) return std::nullopt;
  for (const RawArg& r : a.args) {
    // FormatLoadCall writes no comments inside the parentheses, so a load that has some is refused
    // on reading.
    if (!r.doc.empty() || !r.inlineComment.empty()) return std::nullopt;
  }
  std::optional<Unquoted> mod = UnquoteString(a.args[0].raw);
  if (!mod || mod->value.empty()) return std::nullopt;
  LoadCall out;
  out.module = std::move(mod->value);
  out.quote = mod->quote;
  std::unordered_set<std::string> locals;
  for (size_t i = 1; i < a.args.size(); ++i) {
    LoadSym sym;
    if (std::optional<KwargSplit> kw = SplitKwarg(a.args[i].raw)) {
      std::optional<Unquoted> v = UnquoteString(kw->value);
      if (!v || v->value.empty()) return std::nullopt;
      // An alias keeps its flag even if both names are equal, so x = "x" and "x" are different
      // symbols to the merge.
      sym = {kw->name, std::move(v->value), true};
    } else {
      std::optional<Unquoted> v = UnquoteString(a.args[i].raw);
      if (!v || v->value.empty()) return std::nullopt;
      sym = {v->value, v->value, false};
    }
    if (!locals.insert(sym.localName).second) return std::nullopt;
    out.symbols.push_back(std::move(sym));
  }
  out.raw = std::string(stmt);
  out.doc = doc;
  return out;
}

std::optional<RuleCall> ParseRuleCall(std::string_view stmt) {
  std::string_view t = Trim(stmt);
  std::optional<CallHeader> h = ParseCallHeader(t);
  if (!h) return std::nullopt;
  RuleCall rc;
  rc.ruleName = h->callee;
  rc.after = std::string(t.substr(h->close + 1));
  std::string_view inner = t.substr(h->open + 1, h->close - h->open - 1);
  Args a = SplitTopArgs(inner);
  // A call without arguments comes back with canMergeArgs false and an empty indent.
  if (a.args.empty()) return rc;
  rc.multiline = inner.find('\n') != std::string_view::npos;
  rc.trailingComma = a.trailingComma;
  rc.canMergeArgs = a.ok;
  rc.indent = "    ";
  if (rc.multiline) {
    std::string_view ind = FirstLineIndent(inner);
    if (!ind.empty()) rc.indent = std::string(ind);
  }
  std::set<std::string, std::less<>> seen;
  for (RawArg& r : a.args) {
    std::optional<KwargSplit> kw = SplitKwarg(r.raw);
    // Reading goes on after a positional or repeated argument, so the target name and the
    // remaining keywords are still found for keys and counts. The call as a whole can then no
    // longer be merged by keyword.
    if (!kw || seen.contains(kw->name)) {
      if (kw) rc.repeatedKwargs.push_back(std::move(kw->name));
      rc.canMergeArgs = false;
      continue;
    }
    seen.insert(kw->name);
    if (kw->name == "name" && rc.targetName.empty()) {
      std::optional<Unquoted> v = UnquoteString(kw->value);
      // A name given by an expression such as a variable leaves targetName empty, and
      // ParseStarlark keys the call by its rule instead.
      if (v && !v->value.empty()) rc.targetName = v->value;
    }
    rc.kwargs.push_back({std::move(kw->name), std::move(kw->value),
                         std::move(r.doc), std::move(r.inlineComment)});
  }
  return rc;
}

std::optional<Parsed> ParseStarlark(std::string_view data, bool allowDup) {
  // A text without carriage returns and NUL bytes is read in place; the
  // others are folded first.
  std::optional<NormalizedText> norm;
  std::string_view text = data;
  if (data.find('\r') != std::string_view::npos ||
      data.find('\0') != std::string_view::npos) {
    norm = buildNormalizeText(data);
    if (!norm) return std::nullopt;
    // norm is declared outside this branch because text views into it until the function ends.
    text = norm->text;
  } else {
    if (!encoding::ValidUTF8(data)) return std::nullopt;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  }
  std::optional<Split> split = SplitTopLevel(text);
  if (!split) return std::nullopt;
  Parsed p;
  p.leadingComments = std::move(split->leading);
  p.trailingComments = std::move(split->trailing);
  p.hasFloatingTop = split->floating;
  // A side without statements counts as ending in a line feed, so a side of comments alone does
  // not make MergeFolded drop the last one.
  p.trailingNewline =
      (!text.empty() && text.back() == '\n') || split->stmts.empty();
  std::unordered_set<std::string> used;
  // Opaque statements are told apart by their position among themselves. A new one placed in front
  // shifts the keys of those after it.
  int opaque = 0;
  for (size_t i = 0; i < split->stmts.size(); ++i) {
    TopStmt& st = split->stmts[i];
    std::string_view t = Trim(st.raw);
    if (i == 0 && st.doc.empty() &&
        (t.starts_with("\"\"\"") || t.starts_with("'''"))) {
      std::optional<size_t> e = ScanString(t, 0);
      // The literal must fill the whole statement; a text that starts with a triple-quoted literal
      // and goes on after it is an ordinary item.
      if (e && *e == t.size()) {
        p.docstring = st.raw;
        continue;
      }
    }
    if (t.starts_with("load(") || t.starts_with("load (")) {
      if (!p.items.empty()) p.hasScatteredLoad = true;
      std::optional<LoadCall> lc = ParseLoadCall(st.raw, st.doc);
      // A load that cannot be read refuses the side. As an opaque item it would escape the merging
      // of loads and the counting of its names.
      if (!lc) return std::nullopt;
      for (const LoadSym& s : lc->symbols)
        ++p.nameCounts["global:" + s.localName];
      p.loads.push_back(std::move(*lc));
      continue;
    }
    buildOrderedItem item;
    item.raw = std::move(st.raw);
    item.comments = std::move(st.doc);
    item.hasBlank = st.hasPrev;
    // Trimmed again because st.raw has been moved from, and t still points at its former bytes.
    std::string_view tr = Trim(item.raw);
    if (tr.starts_with("def ")) {
      size_t paren = tr.find('(', 4);
      if (paren == std::string_view::npos) return std::nullopt;
      std::string name(Trim(tr.substr(4, paren - 4)));
      if (!IsIdent(name)) return std::nullopt;
      ++p.defCounts[name];
      ++p.nameCounts["global:" + name];
      // The prefix keeps kinds apart, so def:f and assign:f are different keys and both pass the
      // test for repeats. nameCounts brings them together as "global:f".
      item.key = "def:" + name;
      item.kind = "def";
    } else {
      std::optional<RuleCall> rc = ParseRuleCall(tr);
      if (rc && !rc->targetName.empty()) {
        ++p.targetCounts[rc->targetName];
        // The key is built before the call is moved into the payload.
        item.key = "target:" + rc->targetName;
        item.kind = "target";
        item.payload = std::make_shared<const RuleCall>(std::move(*rc));
      } else if (rc && !used.contains("call:" + rc->ruleName)) {
        item.key = "call:" + rc->ruleName;
        item.kind = "call";
        item.payload = std::make_shared<const RuleCall>(std::move(*rc));
      } else if (std::optional<KwargSplit> kw = SplitKwarg(tr)) {
        ++p.nameCounts["global:" + kw->name];
        item.key = "assign:" + kw->name;
        item.kind = "assign";
      } else {
        item.key = "opaque:" + std::to_string(opaque++);
        item.kind = "opaque";
        item.opaque = true;
      }
    }
    // Refused for the merger, which finds items by key; the validator passes allowDup and reads
    // the repeats from the counts.
    if (!used.insert(item.key).second && !allowDup) return std::nullopt;
    if (const auto* rc =
            std::any_cast<std::shared_ptr<const RuleCall>>(&item.payload)) {
      for (const Kwarg& k : (*rc)->kwargs)
        ++p.nameCounts[item.key + "." + k.name];
      // With these added, f(name = "a", x = 1, x = 2) counts "target:a.x" twice, though kwargs
      // holds x once.
      for (const std::string& k : (*rc)->repeatedKwargs) {
        ++p.nameCounts[item.key + "." + k];
      }
    }
    p.items.push_back(std::move(item));
  }
  return p;
}

}  // namespace vn::merge::starlark
