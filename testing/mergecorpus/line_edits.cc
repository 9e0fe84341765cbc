/*
 * Scans brace-language text into one record per line, then builds merge triples from the edit
 * points a caller picked. ScanLines makes a single pass with a small state machine (block comment,
 * open quote, brace and bracket depth) and gives up rather than guess when the text does not
 * balance. InnerIndent and NextCode look ahead in its records. LineEditTriples needs only the
 * original text and the points, whose offsets must refer to that same text.
 */
#include "testing/mergecorpus/line_edits.h"

#include "testing/mergecorpus/edit.h"

namespace vn::mergecorpus {
namespace {

std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// A run of blanks is remembered and written as one space only when another character follows, so
// leading and trailing blanks vanish: "  if   (x) " becomes "if (x)".
std::string Fold(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<std::vector<ScannedLine>> ScanLines(std::string_view t,
                                                     const LineLexRules& r) {
  std::vector<ScannedLine> out;
  int depth = 0;
  int paren = 0;
  bool in_block = false;
  char quote = 0;
  std::string code;
  std::string stmt;
  ScannedLine cur;
  cur.start = 0;
  // Closes the record at end and opens the next one there, carrying the brace depth over. The
  // statement text is not cleared, so a header spread over several lines is still whole when its
  // "{" comes.
  auto finish = [&](size_t end) {
    cur.end = end;
    cur.code = Trim(code);
    cur.last = cur.code.empty() ? 0 : cur.code.back();
    cur.depth_end = depth;
    cur.paren_end = paren;
    std::string_view line = t.substr(cur.start, end - cur.start);
    size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    cur.indent = std::string(line.substr(0, n));
    out.push_back(cur);
    cur = ScannedLine();
    cur.start = end;
    cur.depth_start = depth;
    code.clear();
  };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\n') {
      // Only a backtick literal may cross a line feed; any other open quote here makes the scan
      // fail.
      if (quote != 0 && quote != '`') return std::nullopt;
      finish(i + 1);
      continue;
    }
    if (in_block) {
      if (c == '*' && i + 1 < t.size() && t[i + 1] == '/') {
        in_block = false;
        ++i;
      }
      continue;
    }
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
        // The quotes stay but what is between them is dropped, so f("a{b") is recorded as f("")
        // and its brace does not count.
        code.push_back(c);
        stmt.push_back(c);
      }
      continue;
    }
    // With hash comments on, "#[" still counts as code, since it opens a PHP attribute.
    bool line_comment = (c == '/' && i + 1 < t.size() && t[i + 1] == '/') ||
                        (r.hash_comments && c == '#' &&
                         !(i + 1 < t.size() && t[i + 1] == '['));
    if (line_comment) {
      size_t e = t.find('\n', i);
      // Stops one short of the line feed, so that the loop's increment lands on it and the line is
      // closed as usual.
      i = (e == std::string_view::npos ? t.size() : e) - 1;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      in_block = true;
      ++i;
      continue;
    }
    // A heredoc's body follows none of the quote rules here, so the whole text is refused.
    if (c == '<' && t.substr(i).starts_with("<<<")) return std::nullopt;
    if (c == '"' || (c == '\'' && r.single_quotes) ||
        (c == '`' && r.backticks)) {
      quote = c;
      code.push_back(c);
      stmt.push_back(c);
      continue;
    }
    code.push_back(c);
    if (c == '{') {
      // A later "{" on the same line overwrites this: "if (a) { while (b) {" leaves "while (b)".
      cur.stmt = Fold(stmt);
      ++depth;
      stmt.clear();
    } else if (c == '}') {
      if (--depth < 0) return std::nullopt;
      stmt.clear();
    } else if (c == ';') {
      stmt.clear();
    } else {
      if (c == '(' || c == '[') ++paren;
      if (c == ')' || c == ']') --paren;
      stmt.push_back(c);
    }
  }
  if (in_block || (quote != 0) || depth != 0) return std::nullopt;
  if (cur.start < t.size()) finish(t.size());
  return out;
}

std::string InnerIndent(const std::vector<ScannedLine>& lines, size_t i) {
  for (size_t j = i + 1; j < lines.size(); ++j) {
    // At most two bytes means a bare line ending. A longer comment line has no code either, but
    // its indentation counts.
    if (lines[j].code.empty() && lines[j].end - lines[j].start <= 2) continue;
    if (lines[j].indent.size() > lines[i].indent.size()) {
      return lines[j].indent;
    }
    break;
  }
  return lines[i].indent + "    ";
}

char NextCode(const std::vector<ScannedLine>& lines, size_t i) {
  for (size_t j = i + 1; j < lines.size(); ++j) {
    if (!lines[j].code.empty()) return lines[j].code.front();
  }
  return 0;
}

std::vector<Triple> LineEditTriples(std::string_view path, std::string_view text,
                                 const LineEdits& e, const LineEditTexts& texts,
                                 Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  // Without a final line feed, text inserted at the end would join the last line.
  if (text.empty() || text.back() != '\n') return out;
  const std::string nl(Newline(text));
  auto lines = [&](std::string s) {
    if (nl == "\n") return s;
    std::string o;
    for (char c : s) {
      if (c == '\n') o += '\r';
      o += c;
    }
    return o;
  };
  if (e.decls.size() >= 2) {
    auto [a, b] = rng.TwoBelow(e.decls.size());
    Triple t = NewTriple("insert-decls", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, e.decls[a].at,
                     lines(texts.decl(o, e.decls[a].indent))),
              {o}};
    t.theirs = {Insert(text, e.decls[b].at,
                       lines(texts.decl(th, e.decls[b].indent))),
                {th}};
    out.push_back(std::move(t));
  }
  auto statement = [&](const EditPoint& p, const std::string& m) {
    return lines(texts.statement(m, p.indent));
  };
  if (e.bodies.size() >= 2) {
    auto [a, b] = rng.TwoBelow(e.bodies.size());
    Triple t = NewTriple("edit-bodies", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, e.bodies[a].at, statement(e.bodies[a], o)), {o}};
    t.theirs = {Insert(text, e.bodies[b].at, statement(e.bodies[b], th)),
                {th}};
    out.push_back(std::move(t));
  }
  // Both sides insert at the same offset, so the merger meets two different additions in one
  // place.
  if (e.imports && texts.import != nullptr) {
    Triple t = NewTriple("add-imports", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, e.imports->at, lines(texts.import(o))), {o}};
    t.theirs = {Insert(text, e.imports->at, lines(texts.import(th))), {th}};
    out.push_back(std::move(t));
  }
  // One body is enough here, because both sides put their own statement at its head.
  if (!e.bodies.empty()) {
    const EditPoint& p = e.bodies[rng.Below(e.bodies.size())];
    Triple t = NewTriple("same-decl", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, p.at, statement(p, o)), {o}};
    t.theirs = {Insert(text, p.at, statement(p, th)), {th}};
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace vn::mergecorpus
