/*
 * Finds places in brace-delimited source text where code can be inserted, and builds merge cases
 * from them, each with two separate edits of the same text. ScanBraceAnchors goes through the text
 * once, skipping comments and strings, tracking brace depth and judging each line when it ends.
 * BraceAnchorTriples turns the offsets it gets into at most one case of each kind. Text the
 * scanner cannot follow gives no anchors, and so no cases. Random picks and markers are drawn in
 * sequence, so reordering the cases changes what a given seed produces.
 */
#include "testing/mergecorpus/brace_anchors.h"

#include "testing/mergecorpus/edit.h"

namespace vn::mergecorpus {
namespace {

constexpr size_t kBad = std::string_view::npos;

// Declared ahead because it and SkipInterpolation call each other.
size_t SkipQuoted(std::string_view t, size_t i, char q, bool triple,
                  int depth);

// Just past the "}" closing an interpolation whose "{" is at i.
size_t SkipInterpolation(std::string_view t, size_t i, char open, char close,
                         int depth) {
  // Each string inside an interpolation adds one level; the cap bounds the recursion on deeply
  // nested input.
  if (depth > 64) return kBad;
  int level = 0;
  for (size_t k = i; k < t.size(); ++k) {
    char c = t[k];
    // Strings are skipped whole, so a closing bracket inside one, as in ${f("}")}, does not end
    // the interpolation.
    if (c == '"' || c == '\'') {
      bool triple = c == '"' && t.substr(k).starts_with("\"\"\"");
      k = SkipQuoted(t, k, c, triple, depth + 1);
      if (k == kBad) return kBad;
      // Offsets the loop's ++k, since k already stands just past the string.
      --k;
      continue;
    }
    // The bracket at i is counted as well: "{a{b}}" goes through levels 1, 2, 1, 0 and ends at the
    // last brace.
    if (c == open) ++level;
    if (c == close && --level == 0) return k + 1;
  }
  return kBad;
}

// Just past the string opening at i.
size_t SkipQuoted(std::string_view t, size_t i, char q, bool triple,
                  int depth) {
  size_t k = i + (triple ? 3 : 1);
  const std::string close(3, q);
  while (k < t.size()) {
    char c = t[k];
    if (triple && t.substr(k).starts_with(close)) {
      // A closing run may be longer than three, as when the text itself ends in a quote; the whole
      // run is taken.
      k += 3;
      while (k < t.size() && t[k] == q) ++k;
      return k;
    }
    if (!triple && c == q) return k + 1;
    if (!triple && c == '\n') return kBad;
    if (c == '\\') {
      // Must be tested before the plain escape, which would step over the bracket and lose the
      // interpolation.
      if (k + 1 < t.size() && t[k + 1] == '(') {
        k = SkipInterpolation(t, k + 1, '(', ')', depth);
        if (k == kBad) return kBad;
        continue;
      }
      // Steps over the escaped character too, so \" does not close the string.
      k += 2;
      continue;
    }
    if (c == '$' && k + 1 < t.size() && t[k + 1] == '{') {
      k = SkipInterpolation(t, k + 1, '{', '}', depth);
      if (k == kBad) return kBad;
      continue;
    }
    ++k;
  }
  return kBad;
}

// The word must end the line or be followed by a space, "(" or "{", so "import (" matches "import"
// and "importer" does not.
bool StartsWord(std::string_view line, std::string_view w) {
  return line.starts_with(w) &&
         (line.size() == w.size() || line[w.size()] == ' ' ||
          line[w.size()] == '(' || line[w.size()] == '{');
}

// Needs the line's start or a blank before the word and a space after it: "fun" is found in
// "private fun f()" but not in "function f()".
bool HasWord(std::string_view line, std::string_view w) {
  for (size_t at = line.find(w); at != std::string_view::npos;
       at = line.find(w, at + 1)) {
    bool before = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t';
    bool after = at + w.size() < line.size() && line[at + w.size()] == ' ';
    if (before && after) return true;
  }
  return false;
}

}  // namespace

BraceAnchors ScanBraceAnchors(std::string_view t, const BraceAnchorSyntax& syn) {
  BraceAnchors a;
  int depth = 0;
  int depth_at_start = 0;
  size_t line_start = 0;
  char first = 0;
  char last = 0;
  size_t first_at = 0;
  size_t last_brace = kBad;  // a "{" that is so far the line's last code
  std::vector<size_t> top, member;
  // Judges the line that ends at end, an offset just past its newline, so insertions there start a
  // new line. A line without code has first 0 and is ignored.
  auto finish_line = [&](size_t end) {
    if (first == 0) return;
    std::string_view line = t.substr(first_at, end - first_at);
    // The depth must have come down to 0 within the line, so a declaration that opens and closes
    // on one line is no anchor.
    if (last == '}' && depth == 0 && depth_at_start > 0) top.push_back(end);
    // Only a line that begins and ends with "}" and leaves depth 1 counts, such as the one closing
    // a method in a class.
    if (last == '}' && first == '}' && depth == 1) member.push_back(end);
    if (depth == 0 && depth_at_start == 0 && StartsWord(line, "import")) {
      a.import_ends.push_back(end);
      a.imports.append(line);
    }
    if (last == '{' && last_brace != kBad) {
      bool control = false;
      for (std::string_view w : {"if", "for", "while", "switch", "when",
                                 "match", "else", "try", "do", "class"}) {
        control = control || StartsWord(line, w);
      }
      // Without a function word, a "{" after ")" opens a body, as in "void f() {". With one, the
      // line must hold the word and the brace must follow ")" or "=". "func" drops that last
      // condition, because a result type may stand between, as in "func f() -> Int {".
      bool fun = syn.fun_word.empty() ? false : HasWord(line, syn.fun_word);
      size_t k = last_brace;
      while (k > first_at && (t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
      bool after_paren = k > first_at && t[k - 1] == ')';
      bool after_eq = k > first_at && t[k - 1] == '=';
      if (!control && (syn.fun_word.empty() ? after_paren
                                            : fun && (after_paren || after_eq ||
                                                      syn.fun_word == "func"))) {
        a.body_opens.push_back(last_brace + 1);
      }
    }
  };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\n') {
      finish_line(i + 1);
      line_start = i + 1;
      first = last = 0;
      last_brace = kBad;
      depth_at_start = depth;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    // Leaves i before the newline so that the next round ends the line. Comments do not touch
    // first or last, so "f() { // x" still ends in "{".
    if (t.substr(i).starts_with("//")) {
      size_t e = t.find('\n', i);
      i = (e == std::string_view::npos ? t.size() : e) - 1;
      continue;
    }
    if (t.substr(i).starts_with("/*")) {
      int d = 1;
      size_t p = i + 2;
      while (p < t.size() && d > 0) {
        if (t.substr(p).starts_with("*/")) {
          --d;
          p += 2;
        } else if (syn.nested_comments && t.substr(p).starts_with("/*")) {
          ++d;
          p += 2;
        } else {
          ++p;
        }
      }
      if (d > 0) return {};
      i = p - 1;
      continue;
    }
    if (first == 0) {
      first = c;
      first_at = i;
    }
    // Set before literals are skipped, so a line ending in the string "}" has a quote as its last
    // character, not a brace.
    last = c;
    if (c == '"' ||
        (c == '\'' && syn.single_quote_strings)) {
      bool triple = syn.triple_quotes && t.substr(i).starts_with(
                                             c == '"' ? "\"\"\"" : "'''");
      size_t e = SkipQuoted(t, i, c, triple, 0);
      if (e == kBad) return {};
      i = e - 1;
      continue;
    }
    // Here a single quote opens a character literal or stands alone. A literal such as '{' is
    // skipped so that it does not change the depth; a lone quote, as in the Rust lifetime 'a, is
    // just passed over.
    if (c == '\'') {
      if (i + 1 < t.size() && t[i + 1] == '\\') {
        size_t e = t.find('\'', i + 2);
        if (e == std::string_view::npos || e > i + 9) return {};
        i = e;
      } else if (i + 2 < t.size() && t[i + 2] == '\'') {
        i += 2;
      }
      continue;
    }
    if (c == '`' && syn.backtick_idents) {
      size_t e = t.find('`', i + 1);
      if (e == std::string_view::npos) return {};
      i = e;
      continue;
    }
    if (c == '{') {
      ++depth;
      last_brace = i;
      continue;
    }
    if (c == '}') {
      // A "}" with no open "{" means the text was not understood, so every anchor is dropped, as
      // for a brace left open at the end.
      if (--depth < 0) return {};
      continue;
    }
  }
  finish_line(t.size());
  if (depth != 0) return {};
  // An end followed by a line that continues the expression is no end.
  auto keep = [&](const std::vector<size_t>& ends, std::vector<size_t>& out) {
    // Looks at the first character after the end, across blank lines: a "}" followed by ".map(" or
    // "else" is dropped, since an insertion there would split the expression or statement.
    for (size_t e : ends) {
      size_t n = t.find_first_not_of(" \t\r\n", e);
      if (n != std::string_view::npos) {
        std::string_view rest = t.substr(n);
        if (rest[0] == '.' || rest[0] == ')' || rest[0] == ',' ||
            rest[0] == '?' || rest[0] == ':' || rest[0] == ']' ||
            StartsWord(rest, "else") || StartsWord(rest, "catch") ||
            StartsWord(rest, "finally")) {
          continue;
        }
      }
      out.push_back(e);
    }
  };
  keep(top, a.top_ends);
  keep(member, a.member_ends);
  (void)line_start;
  return a;
}

std::vector<Triple> BraceAnchorTriples(const BraceAnchorEdits& e, std::string_view path,
                                 std::string_view text, Rng& rng,
                                 Markers& mk) {
  std::vector<Triple> out;
  // Anchors at line ends rely on a final newline; without it, an insertion at the end of the text
  // would join the last line.
  if (text.empty() || text.back() != '\n') return out;
  BraceAnchors a = ScanBraceAnchors(text, e.syntax);
  std::string nl(Newline(text));
  if (a.top_ends.size() >= 2) {
    auto [i, j] = rng.TwoBelow(a.top_ends.size());
    Triple t = NewTriple("insert-decls", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, a.top_ends[i], nl + e.top_decl(o, nl) + nl), {o}};
    t.theirs = {Insert(text, a.top_ends[j], nl + e.top_decl(th, nl) + nl),
                {th}};
    out.push_back(std::move(t));
  } else if (!a.top_ends.empty()) {
    // One top-level declaration: both sides append after it.
    Triple t = NewTriple("insert-decls", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    size_t at = a.top_ends.back();
    t.ours = {Insert(text, at, nl + e.top_decl(o, nl) + nl), {o}};
    t.theirs = {Insert(text, at, nl + e.top_decl(th, nl) + nl), {th}};
    out.push_back(std::move(t));
  }
  if (a.member_ends.size() >= 2) {
    auto [i, j] = rng.TwoBelow(a.member_ends.size());
    Triple t = NewTriple("insert-members", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    auto member = [&](size_t at, const std::string& m) {
      // Takes the indentation of the line that closes the chosen member. The offset at is just
      // past that line's newline, so at - 1 still lies on it. Four spaces serve when no
      // indentation is found.
      std::string indent =
          IndentBefore(text, text.find_first_not_of(" \t", LineStart(
                                                               text, at - 1)))
              .value_or("    ");
      return Insert(text, at, nl + indent + e.member(m, nl) + nl);
    };
    t.ours = {member(a.member_ends[i], o), {o}};
    t.theirs = {member(a.member_ends[j], th), {th}};
    out.push_back(std::move(t));
  }
  if (a.body_opens.size() >= 2) {
    auto [i, j] = rng.TwoBelow(a.body_opens.size());
    Triple t = NewTriple("edit-bodies", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, a.body_opens[i], e.statement(o)), {o}};
    t.theirs = {Insert(text, a.body_opens[j], e.statement(th)), {th}};
    out.push_back(std::move(t));
  }
  if (!a.import_ends.empty()) {
    std::vector<std::string_view> fresh;
    for (const auto& [line, name] : e.imports) {
      // A substring search over the import lines, so a name contained in a longer one also counts
      // as present and its import is left out.
      if (a.imports.find(name) == std::string::npos) fresh.push_back(line);
    }
    if (fresh.size() >= 2) {
      auto [i, j] = rng.TwoBelow(fresh.size());
      Triple t = NewTriple("add-imports", path, text);
      std::string o = mk.Ours(), th = mk.Theirs();
      auto import = [&](std::string_view line, const std::string& m) {
        std::string s(line);
        // Every import template must hold "%s"; without it find gives npos and replace throws.
        s.replace(s.find("%s"), 2, m);
        return s + nl;
      };
      // Ours goes below the last import line and theirs above the first, so the existing imports
      // lie between the two edits.
      size_t first_line = LineStart(text, a.import_ends.front() - 1);
      t.ours = {Insert(text, a.import_ends.back(), import(fresh[i], o)), {o}};
      t.theirs = {Insert(text, first_line, import(fresh[j], th)), {th}};
      out.push_back(std::move(t));
    }
  }
  // Both sides insert at the same offset, and their statements differ only by marker. One body is
  // enough here, unlike the two that edit-bodies needs.
  if (!a.body_opens.empty()) {
    size_t at = a.body_opens[rng.Below(a.body_opens.size())];
    Triple t = NewTriple("same-decl", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, at, e.statement(o)), {o}};
    t.theirs = {Insert(text, at, e.statement(th)), {th}};
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace vn::mergecorpus
