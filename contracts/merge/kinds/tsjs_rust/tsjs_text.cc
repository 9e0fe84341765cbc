// The text around the TypeScript/JavaScript items: line ends and indents,
// the comments attached before and after an item, import specifier lists, and
// string literals read and written back.
#include <algorithm>

#include "contracts/merge/kinds/tsjs_rust/tsjs.h"
#include "core/strings/strings.h"

namespace vn::merge::tsjs {

// Works on byte offsets into a source text, together with the token and comment lists lexed from
// it, to find where an item's text really begins and ends. The line helpers give the bounds that
// the comment functions build on, and the specifier parser uses the indent helper to learn a
// list's layout. The comment searches are binary, so the comment list must be sorted by start
// offset. The last functions work on plain values: string literals decoded and encoded, and an
// import's key flattened to one string.
int LineEndAfter(std::string_view src, int pos) {
  size_t nl = src.find('\n', static_cast<size_t>(std::max(pos, 0)));
  return nl == std::string_view::npos ? static_cast<int>(src.size())
                                      : static_cast<int>(nl + 1);
}

// Gives nullopt when a comment opening on this line at or after pos runs past the line feed, since
// cutting there would split a block comment in two.
std::optional<int> WholeLineEnd(std::string_view src, const Lexed& lx,
                                int pos) {
  const int end = LineEndAfter(src, pos);
  // Offset of the line feed itself, or the text's size when the last line has none.
  const int feed =
      end > 0 && src[static_cast<size_t>(end) - 1] == '\n' ? end - 1 : end;
  auto it =
      std::lower_bound(lx.comments.begin(), lx.comments.end(), pos,
                       [](const Comment& c, int s) { return c.start < s; });
  for (; it != lx.comments.end() && it->start < feed; ++it) {
    if (it->end > feed) return std::nullopt;
  }
  return end;
}

std::string_view IndentAt(std::string_view src, int pos) {
  size_t p = std::min(static_cast<size_t>(std::max(pos, 0)), src.size());
  // The search starts one before p, so a line feed standing at pos itself is not taken for the
  // start of its line.
  size_t ls = src.rfind('\n', p == 0 ? 0 : p - 1);
  ls = (ls == std::string_view::npos || p == 0) ? 0 : ls + 1;
  if (p > 0 && ls > p) ls = p;
  // The scan stops at p, so blanks at or after pos are never counted as indent.
  size_t e = ls;
  while (e < p && (src[e] == ' ' || src[e] == '\t')) ++e;
  return src.substr(ls, e - ls);
}

namespace {

// Whether only blanks stand between the line start and pos; the line start.
std::optional<int> BlankLineStart(std::string_view src, int pos) {
  int p = pos;
  while (p > 0 && (src[p - 1] == ' ' || src[p - 1] == '\t')) --p;
  if (p == 0 || src[p - 1] == '\n') return p;
  return std::nullopt;
}

}  // namespace

std::pair<int, std::string_view> AttachedLeading(std::string_view src,
                                                 const Lexed& lx, size_t i) {
  const Token& tok = lx.toks[i];
  // With no token before, -1 lets a comment at offset 0 pass the checks below.
  int prev_end = i > 0 ? lx.toks[i - 1].end : -1;
  int prev_line = i > 0 ? lx.toks[i - 1].end_line : -1;
  // The comments before the token, from the nearest one backwards.
  auto it = std::lower_bound(
      lx.comments.begin(), lx.comments.end(), tok.start,
      [](const Comment& c, int s) { return c.start < s; });
  int next_start = tok.start;
  int first = -1;
  int last_end = -1;
  while (it != lx.comments.begin()) {
    const Comment& c = *(it - 1);
    if (c.start < prev_end || c.end > next_start) break;
    // A comment on the line where the previous token ends belongs to that token, not to this one.
    if (i > 0 && c.line <= prev_line) break;
    std::string_view between =
        src.substr(static_cast<size_t>(c.end),
                   static_cast<size_t>(next_start - c.end));
    // Two line feeds mean a blank line, which detaches the comment and all those above it. In "//
    // a", blank line, "// b", "foo", only "// b" goes with foo.
    if (std::count(between.begin(), between.end(), '\n') > 1 ||
        !strings::TrimASCIISpace(between).empty()) {
      break;
    }
    // Set once, by the nearest comment, while first keeps moving back, so the doc spans the whole
    // attached run.
    if (last_end < 0) last_end = c.end;
    first = c.start;
    next_start = c.start;
    --it;
  }
  int from = first >= 0 ? first : tok.start;
  // Takes in the indent when nothing else precedes on the line; otherwise the start stays at the
  // comment or token.
  int start = BlankLineStart(src, from).value_or(from);
  std::string_view doc;
  if (first >= 0) {
    doc = strings::TrimASCIISpace(src.substr(static_cast<size_t>(first),
                            static_cast<size_t>(last_end - first)));
  }
  return {start, doc};
}

std::pair<int, std::string_view> TrailingLineComment(std::string_view src,
                                                     const Lexed& lx,
                                                     int pos) {
  int nl = LineEndAfter(src, pos);
  int line_end = nl > 0 && static_cast<size_t>(nl) <= src.size() &&
                         src[static_cast<size_t>(nl) - 1] == '\n'
                     ? nl - 1
                     : nl;
  auto it = std::lower_bound(
      lx.comments.begin(), lx.comments.end(), pos,
      [](const Comment& c, int s) { return c.start < s; });
  // Only the first comment from pos on is considered, and one that continues onto the next line is
  // refused. Without a match the caller gets pos back with an empty text.
  if (it != lx.comments.end() && it->start < line_end &&
      it->end <= line_end) {
    return {it->end, strings::TrimASCIISpace(src.substr(static_cast<size_t>(it->start),
                                       static_cast<size_t>(it->end -
                                                           it->start)))};
  }
  return {pos, {}};
}

std::optional<SpecList> ParseSpecList(std::string_view src,
                                      const std::vector<Token>& t, size_t i) {
  if (i >= t.size() || !t[i].Punct("{")) return std::nullopt;
  SpecList out;
  int open_line = t[i].line;
  size_t p = i + 1;
  auto name_tok = [&](size_t k) {
    return k < t.size() && (t[k].Ident() || t[k].kind == Tok::kString);
  };
  while (true) {
    if (p >= t.size()) return std::nullopt;
    if (t[p].Punct("}")) {
      out.next = p + 1;
      return out;
    }
    // The first specifier below the brace's line sets the indent; a list written on one line
    // leaves it empty.
    if (out.indent.empty() && t[p].line > open_line) {
      out.indent = IndentAt(src, t[p].start);
    }
    NamedSpec s;
    // "type" is a modifier only if a name follows. "{ type, x }" imports something called type, "{
    // type X }" is type-only, "{ type as x }" imports type under the name x, and "{ type as as x
    // }" is a type-only import of as, named x.
    if (t[p].Word("type") && name_tok(p + 1)) {
      if (t[p + 1].Word("as")) {
        if (p + 2 < t.size() && t[p + 2].Word("as")) {
          s.is_type = true;
          ++p;
        }
      } else {
        s.is_type = true;
        ++p;
      }
    }
    if (!name_tok(p)) return std::nullopt;
    // A string name keeps its quotes here, as the token's raw text.
    s.imported = std::string(t[p].text);
    ++p;
    if (p < t.size() && t[p].Word("as")) {
      if (!name_tok(p + 1)) return std::nullopt;
      s.local = std::string(t[p + 1].text);
      p += 2;
    } else {
      s.local = s.imported;
    }
    out.specs.push_back(std::move(s));
    if (p >= t.size()) return std::nullopt;
    // Looping back to the closing brace test is what accepts a trailing comma.
    if (t[p].Punct(",")) {
      ++p;
      continue;
    }
    if (!t[p].Punct("}")) return std::nullopt;
  }
}

std::optional<std::string> Unquote(std::string_view lit) {
  if (lit.size() < 2 || (lit[0] != '\'' && lit[0] != '"') ||
      lit.back() != lit[0]) {
    return std::nullopt;
  }
  std::string_view in = lit.substr(1, lit.size() - 2);
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // A backslash with nothing after it is kept as an ordinary character.
    if (c != '\\' || i + 1 >= in.size()) {
      out.push_back(c);
      continue;
    }
    char n = in[++i];
    switch (n) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '\\':
      case '\'':
      case '"':
        out.push_back(n);
        break;
      default:
        out.push_back('\\');
        out.push_back(n);
    }
  }
  return out;
}

std::string QuoteString(std::string_view value, char quote) {
  // Anything but a double quote selects single quotes.
  char q = quote == '"' ? '"' : '\'';
  std::string out(1, q);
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
      case '\\':
        out += "\\\\";
        break;
      default:
        // Only the delimiter in use is escaped: it's becomes 'it\'s' in single quotes but "it's"
        // in double ones.
        if (c == q) out.push_back('\\');
        out.push_back(c);
    }
  }
  out.push_back(q);
  return out;
}

// Each flag leaves its bar even when unset, so different flags cannot give the same text for one
// module: a type-only import of m gives "m||type||", a side-effect import "m|se|||", both followed
// by the attributes.
std::string ImportKey::Text() const {
  std::string s = module;
  s += side_effect ? "|se" : "|";
  s += type_only ? "|type" : "|";
  s += has_namespace ? "|ns|" : "||";
  s += attributes;
  return s;
}


}  // namespace vn::merge::tsjs
