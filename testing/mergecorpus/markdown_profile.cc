// Markdown: the .md files of installed packages' documentation. The edits
// add sections between headings, lines under two headings, and items of one
// list; no Markdown parser judges the result (Markdown accepts any text).
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

struct MdLine {
  size_t start, end;
  int heading = 0;    // the level of an ATX heading line, else 0
  bool item = false;  // a "- " or "* " list item
  bool fenced = false;
};

std::vector<MdLine> Lines(std::string_view text) {
  std::vector<MdLine> out;
  bool fence = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = LineEnd(text, pos);
    std::string_view l = text.substr(pos, end - pos);
    MdLine m{pos, end};
    std::string_view s = l.substr(0, l.find_last_not_of("\r\n") + 1);
    if (s.starts_with("```") || s.starts_with("~~~")) {
      fence = !fence;
      m.fenced = true;
    } else if (fence) {
      m.fenced = true;
    } else {
      size_t n = s.find_first_not_of('#');
      if (n >= 1 && n <= 6 && n < s.size() && s[n] == ' ') {
        m.heading = static_cast<int>(n);
      }
      m.item = s.starts_with("- ") || s.starts_with("* ");
    }
    out.push_back(m);
    pos = end;
  }
  if (fence) return {};  // an unclosed fence: left alone
  return out;
}

std::vector<Triple> MarkdownTriples(std::string_view path,
                                    std::string_view text, Rng& rng,
                                    Markers& mk) {
  std::vector<Triple> out;
  std::vector<MdLine> lines = Lines(text);
  if (lines.empty() || text.back() != '\n') return out;
  // The headings of the most frequent level, which number the sections.
  int counts[7] = {};
  for (const MdLine& l : lines) counts[l.heading]++;
  int level = 0;
  for (int k = 1; k <= 6; ++k) {
    if (counts[k] >= 2 && (level == 0 || counts[k] > counts[level])) level = k;
  }
  std::vector<size_t> heads;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].heading == level && level > 0) heads.push_back(i);
  }
  std::string_view nl = Newline(text);
  std::string hashes(level, '#');
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  // A new section before heading a + 1 (or at the end), of the same level.
  auto section = [&](size_t a, const std::string& m) {
    size_t at = a + 1 < heads.size() ? lines[heads[a + 1]].start : text.size();
    std::string s = hashes + " " + m + std::string(nl) + std::string(nl) + m +
                    " text." + std::string(nl) + std::string(nl);
    if (at == text.size()) s = std::string(nl) + s;
    return Insert(text, at, s);
  };
  if (heads.size() >= 2) {
    auto [a, b] = rng.TwoBelow(heads.size());
    Triple t = triple("insert-decls");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {section(a, o), {o}};
    t.theirs = {section(b, th), {th}};
    out.push_back(std::move(t));

    auto [c, d] = rng.TwoBelow(heads.size());
    Triple e = triple("edit-bodies");
    std::string o2 = mk.Ours(), th2 = mk.Theirs();
    auto line = [&](size_t h, const std::string& m) {
      return Insert(text, lines[heads[h]].end,
                    std::string(nl) + m + " added." + std::string(nl));
    };
    e.ours = {line(c, o2), {o2}};
    e.theirs = {line(d, th2), {th2}};
    out.push_back(std::move(e));
  }
  // Two items added to one list, each after a random item of it.
  std::vector<size_t> items;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].item) continue;
    items.push_back(i);
    if (i + 1 < lines.size() && !lines[i + 1].item && items.size() >= 3) break;
    if (i + 1 < lines.size() && !lines[i + 1].item) items.clear();
  }
  if (items.size() >= 3) {
    Triple t = triple("add-entries");
    std::string o = mk.Ours(), th = mk.Theirs();
    auto item = [&](const std::string& m) {
      size_t at = lines[items[rng.Below(items.size())]].end;
      return Insert(text, at, "- " + m + std::string(nl));
    };
    t.ours = {item(o), {o}};
    t.theirs = {item(th), {th}};
    out.push_back(std::move(t));
  }
  // The first and the last line of one long section's text, one on each side.
  for (size_t h = 0; h < heads.size(); ++h) {
    size_t first = heads[h] + 2;
    size_t last = h + 1 < heads.size() ? heads[h + 1] - 2 : lines.size() - 1;
    if (last < first + 5 || last >= lines.size()) continue;
    bool plain = true;
    for (size_t i = first; i <= last; ++i) {
      plain = plain && !lines[i].fenced && lines[i].heading == 0;
    }
    if (!plain) continue;
    auto append = [&](size_t i, const std::string& m) {
      size_t at = lines[i].end - nl.size();
      if (at <= lines[i].start) return std::string();
      return Insert(text, at, " " + m);
    };
    std::string o = mk.Ours(), th = mk.Theirs();
    Triple t = triple("same-decl");
    t.ours = {append(first, o), {o}};
    t.theirs = {append(last, th), {th}};
    if (!t.ours.text.empty() && !t.theirs.text.empty()) {
      out.push_back(std::move(t));
    }
    break;
  }
  return out;
}

Oracle NoOracle() { return {}; }

}  // namespace

extern const Profile kMarkdownProfile = {
    "markdown",
    merge::FileKind::kMarkdown,
    {"/usr/share/doc", "/usr/lib/node_modules", "/usr/share/go-1.19"},
    "nodejs, golang-1.19-src",
    MarkdownTriples,
    NoOracle,
};

}  // namespace vn::mergecorpus
