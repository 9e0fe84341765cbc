/*
 * Cuts a text into lines, finds indented blocks in it and builds competing edits of one base from
 * such spans. A scanner uses LinesOf or IndentedBlocks to fill a ScriptShape, which ScriptTriples
 * turns into triples. Each side is inserted into the unedited base, so the scanned offsets hold
 * for both. The caller's Rng and Markers are shared by all scenarios, so their order affects what
 * later ones draw.
 */
#include "testing/mergecorpus/script_edits.h"

#include "testing/mergecorpus/edit.h"

namespace vn::mergecorpus {

// An empty line counts as blank, so a caller may read the first character of a line that isn't.
bool BlankLine(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

std::vector<std::pair<size_t, size_t>> LinesOf(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  // Each end is the next start, so the spans leave no gaps: "a\nb\n" gives (0, 2) and (2, 4), and
  // an empty text gives none.
  for (size_t pos = 0; pos < text.size();) {
    size_t end = LineEnd(text, pos);
    out.emplace_back(pos, end);
    pos = end;
  }
  return out;
}

std::vector<ScriptDecl> IndentedBlocks(std::string_view text,
                                       const std::vector<std::string>& openers,
                                       std::string_view closer,
                                       size_t max_indent, bool at_head) {
  std::vector<ScriptDecl> out;
  auto lines = LinesOf(text);
  auto line = [&](size_t i) {
    std::string_view l =
        text.substr(lines[i].first, lines[i].second - lines[i].first);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) {
      l.remove_suffix(1);
    }
    return l;
  };
  auto indent_of = [](std::string_view l) {
    size_t n = 0;
    while (n < l.size() && l[n] == ' ') ++n;
    return n;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = line(i);
    size_t ind = indent_of(l);
    if (ind > max_indent) continue;
    std::string_view rest = l.substr(ind);
    bool opens = false;
    for (const std::string& o : openers) {
      opens |= rest.starts_with(o + " ");
    }
    if (!opens || i + 2 >= lines.size()) continue;
    std::string_view first = line(i + 1);
    size_t body = indent_of(first);
    // The body's indentation is rebuilt from spaces alone, hence no tabs in its first line.
    if (BlankLine(first) || body <= ind || first.find('\t') != std::string_view::npos) {
      continue;
    }
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view c = line(j);
      if (BlankLine(c)) continue;
      size_t ci = indent_of(c);
      if (ci < ind) break;
      // The first line back at the header's indentation decides: a Ruby "rescue" there, before the
      // "end", drops the block. For "def a\n  1\nend\n" with at_head false, body is 10 and end is
      // 14.
      if (ci == ind) {
        if (c.substr(ci).starts_with(closer)) {
          out.push_back({lines[i].first, lines[j].second,
                         at_head ? lines[i + 1].first : lines[j].first,
                         std::string(body, ' '), std::string(ind, ' ')});
          // Resumes after the closer, so openers nested in a recorded block aren't recorded too.
          i = j;
        }
        break;
      }
    }
  }
  return out;
}

std::vector<Triple> ScriptTriples(std::string_view path, std::string_view text,
                                  const ScriptShape& shape,
                                  const ScriptTexts& texts, Rng& rng,
                                  Markers& mk) {
  std::vector<Triple> out;
  if (text.empty() || text.back() != '\n') return out;
  const std::string nl(Newline(text));
  // The languages write their texts with bare line feeds; this adapts them to a file with CRLF
  // line ends.
  auto lines = [&](std::string s) {
    if (nl == "\n") return s;
    std::string o;
    for (char c : s) {
      if (c == '\n') o += '\r';
      o += c;
    }
    return o;
  };
  const std::vector<ScriptDecl>& d = shape.decls;
  auto add_decl = [&](size_t i, const std::string& m) {
    return Insert(text, d[i].end, lines("\n" + texts.decl(m, d[i].outer)));
  };
  auto add_statement = [&](size_t i, const std::string& m) {
    return Insert(text, d[i].body, lines(texts.statement(m, d[i].indent)));
  };
  if (d.size() >= 2) {
    auto [a, b] = rng.TwoBelow(d.size());
    Triple t = NewTriple("insert-decls", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {add_decl(a, o), {o}};
    t.theirs = {add_decl(b, th), {th}};
    out.push_back(std::move(t));

    auto [c, e] = rng.TwoBelow(d.size());
    Triple eb = NewTriple("edit-bodies", path, text);
    std::string o2 = mk.Ours(), th2 = mk.Theirs();
    eb.ours = {add_statement(c, o2), {o2}};
    eb.theirs = {add_statement(e, th2), {th2}};
    out.push_back(std::move(eb));
  }
  // Scheme passes a null import function. Both sides insert at the same offset, so their lines
  // compete for one place.
  if (shape.imports != std::string_view::npos && texts.import != nullptr) {
    Triple t = NewTriple("add-imports", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, shape.imports, lines(texts.import(o))), {o}};
    t.theirs = {Insert(text, shape.imports, lines(texts.import(th))), {th}};
    out.push_back(std::move(t));
  }
  if (!d.empty()) {
    size_t i = rng.Below(d.size());
    Triple t = NewTriple("same-decl", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {add_statement(i, o), {o}};
    t.theirs = {add_statement(i, th), {th}};
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace vn::mergecorpus
