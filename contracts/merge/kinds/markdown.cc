// Markdown files: optional front matter, then sections opened by ATX
// headings. Sections match by level and heading text, the text under a
// heading merges line by line with the three-way line merge, and front
// matter both sides changed merges as YAML. Headings inside fenced code
// blocks are text.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/yaml.h"
#include "core/diffutil/merge3.h"

namespace vn::merge {
namespace {

// Turns three versions of a Markdown text into one, or gives up with nullopt. ReadMarkdown cuts a
// version into front matter and a tree of sections, keeping lines as written so that Raw can put
// them back. mergeMarkdown settles the front matter, hands the three roots to MergeSection, which
// recurses through children paired by key, and joins the results. Before returning it reads its
// own output again and refuses a text that no longer parses. The validator uses the same reader to
// judge a finished merge against the base.
struct MdSection {
  int level = 0;        // 0 for the root
  std::string key;      // "h2:Install"; empty for the root
  std::string heading;  // the heading line as written
  std::string intro;    // the lines up to the next heading, each with "\n"
  std::vector<MdSection> children;

  // Writes the heading, the intro and then the subtree in document order. A last line that had no
  // line feed in the source gets one here; mergeMarkdown takes it off again when no version ended
  // with one.
  std::string Raw() const {
    std::string out;
    if (level > 0) out += heading + "\n";
    out += intro;
    for (const MdSection& c : children) out += c.Raw();
    return out;
  }
};

struct MdDoc {
  bool has_fm = false;
  std::string fm_open, fm_close, fm_body;
  MdSection root;
  bool unclosed_fence = false;
  bool trailing_newline = false;
};

std::string_view Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The leading spaces of a line, when at most three.
std::optional<size_t> ShallowIndent(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  if (n > 3) return std::nullopt;
  return n;
}

struct Fence {
  char ch = 0;
  size_t len = 0;
};

std::optional<Fence> OpeningFence(std::string_view line) {
  auto ind = ShallowIndent(line);
  if (!ind) return std::nullopt;
  std::string_view s = line.substr(*ind);
  if (s.empty() || (s[0] != '`' && s[0] != '~')) return std::nullopt;
  size_t n = s.find_first_not_of(s[0]);
  if (n == std::string_view::npos) n = s.size();
  if (n < 3) return std::nullopt;
  // A backtick fence can't have another backtick after its opening run, because such a line is
  // inline code. A tilde fence has no such limit.
  if (s[0] == '`' && s.substr(n).find('`') != std::string_view::npos) {
    return std::nullopt;
  }
  return Fence{s[0], n};
}

// Needs the same character, a run at least as long as the opening one, and nothing but blanks
// after it. Inside a fence opened with four backticks, a line of three is still code.
bool ClosingFence(std::string_view line, const Fence& f) {
  auto ind = ShallowIndent(line);
  if (!ind) return false;
  std::string_view s = line.substr(*ind);
  size_t n = s.find_first_not_of(f.ch);
  if (n == std::string_view::npos) n = s.size();
  if (n < f.len) return false;
  return Trim(s.substr(n)).empty();
}

// The level and text of an ATX heading line.
std::optional<std::pair<int, std::string>> ATXHeading(std::string_view line) {
  auto ind = ShallowIndent(line);
  if (!ind) return std::nullopt;
  std::string_view s = line.substr(*ind);
  size_t n = s.find_first_not_of('#');
  if (n == std::string_view::npos) n = s.size();
  if (n < 1 || n > 6) return std::nullopt;
  if (n < s.size() && s[n] != ' ' && s[n] != '\t') return std::nullopt;
  std::string_view text = Trim(s.substr(n));
  // Drops a closing run of "#" only when a blank stands before it. "Install ##" has its last other
  // character at 7, a space, and becomes "Install"; "C#" has it at 0, a letter, and stays.
  size_t run = text.find_last_not_of('#');
  if (run == std::string_view::npos) {
    text = {};
  } else if (run + 1 < text.size() && (text[run] == ' ' || text[run] == '\t')) {
    text = Trim(text.substr(0, run + 1));
  }
  return std::make_pair(static_cast<int>(n), std::string(text));
}

std::optional<MdDoc> ReadMarkdown(std::string_view data) {
  auto norm = buildNormalizeText(data);
  if (!norm) return std::nullopt;
  MdDoc doc;
  std::string_view text = norm->text;
  std::vector<std::string_view> pieces;
  for (size_t pos = 0;;) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      pieces.push_back(text.substr(pos));
      break;
    }
    pieces.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  std::string rest(text);
  if (pieces.size() >= 2 && buildTrimRightBlanks(pieces[0]) == "---") {
    for (size_t i = 1; i < pieces.size(); ++i) {
      std::string_view l = buildTrimRightBlanks(pieces[i]);
      if (l != "---" && l != "...") continue;
      doc.has_fm = true;
      doc.fm_open = std::string(pieces[0]);
      doc.fm_close = std::string(pieces[i]);
      for (size_t k = 1; k < i; ++k)
        doc.fm_body += std::string(pieces[k]) + "\n";
      rest.clear();
      for (size_t k = i + 1; k < pieces.size(); ++k) {
        if (k > i + 1) rest += '\n';
        rest += pieces[k];
      }
      break;
    }
  }
  doc.trailing_newline = rest.empty() || norm->endsWithNewline;
  std::vector<std::string> lines =
      buildSplitLines(rest, !rest.empty() && rest.back() == '\n');
  // The stack holds the open section and its ancestors. Adding a child can move its earlier
  // siblings in memory, but those have been popped by then, so the pointers left on the stack stay
  // valid.
  std::vector<MdSection*> stack = {&doc.root};
  std::string pending;
  std::optional<Fence> fence;
  for (const std::string& line : lines) {
    if (fence) {
      pending += line + "\n";
      if (ClosingFence(line, *fence)) fence.reset();
      continue;
    }
    if (auto f = OpeningFence(line)) {
      pending += line + "\n";
      fence = f;
      continue;
    }
    auto h = ATXHeading(line);
    if (!h) {
      pending += line + "\n";
      continue;
    }
    stack.back()->intro += pending;
    pending.clear();
    // A heading closes the open sections of its own level or deeper. With h1 and h2 open, a new h2
    // pops the old h2 and lands under the h1; an h4 would go straight under the h2.
    while (stack.size() > 1 && stack.back()->level >= h->first)
      stack.pop_back();
    MdSection s;
    s.level = h->first;
    s.key = "h" + std::to_string(h->first) + ":" + h->second;
    s.heading = line;
    stack.back()->children.push_back(std::move(s));
    stack.push_back(&stack.back()->children.back());
  }
  stack.back()->intro += pending;
  doc.unclosed_fence = fence.has_value();
  return doc;
}

std::string_view NoTrailingNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// Final line feeds are ignored, because the blank lines after a section can change when it becomes
// or stops being the last one, without an edit to its text.
bool SameContent(const MdSection& a, const MdSection& b) {
  return NoTrailingNewlines(a.Raw()) == NoTrailingNewlines(b.Raw());
}

bool IntroHasFence(std::string_view intro) {
  for (size_t pos = 0; pos < intro.size();) {
    size_t nl = intro.find('\n', pos);
    if (nl == std::string_view::npos) nl = intro.size();
    if (OpeningFence(intro.substr(pos, nl - pos))) return true;
    pos = nl + 1;
  }
  return false;
}

// An intro split into its body and the line feeds that end it.
std::pair<std::string_view, std::string_view> SplitTrailingBlanks(
    std::string_view s) {
  if (s.find_first_not_of('\n') == std::string_view::npos) return {"", s};
  if (s.back() != '\n') return {s, ""};
  size_t last = s.find_last_not_of('\n');
  return {s.substr(0, last + 2), s.substr(last + 2)};
}

// The usual three-way rule: equal sides win, a side that left the base unchanged yields to the
// other, and two different changes give nullopt.
template <class T>
std::optional<T> Choose(const T& b, const T& o, const T& t) {
  if (o == t) return o;
  if (b == o) return t;
  if (b == t) return o;
  return std::nullopt;
}

std::optional<std::string> MergeIntro(const std::string& b,
                                      const std::string& o,
                                      const std::string& t) {
  if (auto c = Choose(b, o, t)) return *c;
  auto [bb, bt] = SplitTrailingBlanks(b);
  auto [ob, ot] = SplitTrailingBlanks(o);
  auto [tb, tt] = SplitTrailingBlanks(t);
  std::string_view trailing;
  if (auto c = Choose(bt, ot, tt)) {
    trailing = *c;
  } else {
    // Both sides changed the number of blank lines in different ways, so the longer run is kept
    // instead of refusing over spacing.
    trailing = ot.size() >= tt.size() ? ot : tt;
  }
  std::string body;
  if (auto c = Choose(bb, ob, tb)) {
    body = std::string(*c);
  } else {
    // The line merge knows nothing of fences and could mix lines across the edges of a code block,
    // so a text both sides changed is refused once a version holds a fence.
    if (IntroHasFence(bb) || IntroHasFence(ob) || IntroHasFence(tb)) {
      return std::nullopt;
    }
    auto m = diffutil::Merge3WithHunks(bb, ob, tb, "ours", "theirs");
    if (!m.hunks.empty()) return std::nullopt;
    body = std::move(m.merged);
  }
  return body + std::string(trailing);
}

// Makes the text end in a blank line; result must not be empty. What Raw writes last is the intro
// of the deepest last child, so that one is extended.
void EnsureSpacing(std::vector<MdSection>& result) {
  MdSection* s = &result.back();
  while (!s->children.empty()) s = &s->children.back();
  std::string& intro = s->intro;
  if (intro.empty()) {
    intro = "\n";
  } else if (intro.ends_with("\n\n")) {
  } else if (intro.ends_with("\n")) {
    intro += "\n";
  } else {
    intro += "\n\n";
  }
}

const MdSection* FindChild(const MdSection& s, const std::string& key) {
  for (const MdSection& c : s.children) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

// Looks at direct children alone; deeper levels are checked when MergeSection gets to them.
// FindChild returns the first match, so duplicate keys could pair the wrong sections.
bool UniqueKeys(const MdSection& s) {
  for (size_t i = 0; i < s.children.size(); ++i) {
    for (size_t j = i + 1; j < s.children.size(); ++j) {
      if (s.children[i].key == s.children[j].key) return false;
    }
  }
  return true;
}

std::optional<MdSection> MergeSection(const MdSection& b, const MdSection& o,
                                      const MdSection& t) {
  std::string braw = b.Raw(), oraw = o.Raw(), traw = t.Raw();
  // When one side is unchanged or both agree, the whole subtree is taken as it stands. This comes
  // before the key check, so duplicate headings matter only where both sides changed something.
  if (oraw == traw || braw == traw) return o;
  if (braw == oraw) return t;
  if (b.level != o.level || b.level != t.level) return std::nullopt;
  auto heading = Choose(b.heading, o.heading, t.heading);
  auto intro = MergeIntro(b.intro, o.intro, t.intro);
  if (!heading || !intro) return std::nullopt;
  if (!UniqueKeys(b) || !UniqueKeys(o) || !UniqueKeys(t)) return std::nullopt;
  // A base section that neither side keeps under its heading, while both
  // add sections, is most likely renamed on both sides: keeping both new
  // sections would duplicate its text, so the merge refuses.
  auto adds = [&](const MdSection& side) {
    for (const MdSection& c : side.children) {
      if (FindChild(b, c.key) == nullptr) return true;
    }
    return false;
  };
  for (const MdSection& bc : b.children) {
    if (FindChild(o, bc.key) == nullptr && FindChild(t, bc.key) == nullptr &&
        adds(o) && adds(t)) {
      return std::nullopt;
    }
  }
  MdSection out;
  out.level = b.level;
  out.key = b.key;
  out.heading = *heading;
  out.intro = *intro;
  // The result follows the order of theirs; sections found in ours alone are appended by the
  // second loop.
  for (const MdSection& tc : t.children) {
    const MdSection* bc = FindChild(b, tc.key);
    const MdSection* oc = FindChild(o, tc.key);
    if (bc != nullptr && oc != nullptr) {
      auto m = MergeSection(*bc, *oc, tc);
      if (!m) return std::nullopt;
      out.children.push_back(std::move(*m));
    } else if (bc != nullptr) {
      // Ours deleted this section. The deletion stands if theirs left it alone, and nothing is
      // added to out; an edit against a deletion is refused.
      if (!SameContent(tc, *bc)) return std::nullopt;
    } else if (oc != nullptr) {
      if (!SameContent(*oc, tc)) return std::nullopt;
      out.children.push_back(*oc);
    } else {
      out.children.push_back(tc);
    }
  }
  for (const MdSection& oc : o.children) {
    if (FindChild(t, oc.key) != nullptr) continue;
    const MdSection* bc = FindChild(b, oc.key);
    if (bc != nullptr) {
      if (!SameContent(oc, *bc)) return std::nullopt;
      continue;
    }
    if (!out.children.empty()) EnsureSpacing(out.children);
    out.children.push_back(oc);
  }
  return out;
}

bool SameFrontMatter(const MdDoc& a, const MdDoc& b) {
  return a.has_fm == b.has_fm && a.fm_body == b.fm_body &&
         a.fm_open == b.fm_open && a.fm_close == b.fm_close;
}

std::optional<std::string> mergeMarkdown(const MergeInput& in) {
  auto b = ReadMarkdown(in.base), o = ReadMarkdown(in.ours),
       t = ReadMarkdown(in.theirs);
  if (!b || !o || !t || b->unclosed_fence || o->unclosed_fence ||
      t->unclosed_fence) {
    return std::nullopt;
  }
  // Front matter: taken whole from the side the three-way choice names, or,
  // when all three have it and both changed it, merged as YAML under the
  // base's delimiter lines.
  std::string fm;
  auto whole = [](const MdDoc& d) {
    return d.has_fm ? d.fm_open + "\n" + d.fm_body + d.fm_close + "\n"
                    : std::string();
  };
  if (b->has_fm || o->has_fm || t->has_fm) {
    if (SameFrontMatter(*o, *t) || SameFrontMatter(*b, *t)) {
      fm = whole(*o);
    } else if (SameFrontMatter(*b, *o)) {
      fm = whole(*t);
    } else if (b->has_fm && o->has_fm && t->has_fm) {
      auto body = MergeYAMLText(b->fm_body, o->fm_body, t->fm_body);
      if (!body) return std::nullopt;
      // Without this line feed the closing delimiter would join the last YAML line.
      if (!body->empty() && body->back() != '\n') *body += '\n';
      fm = b->fm_open + "\n" + *body + b->fm_close + "\n";
    } else {
      // Reached when the sides differ and a version has no front matter, for instance when ours
      // removed it and theirs edited it.
      return std::nullopt;
    }
  }
  auto root = MergeSection(b->root, o->root, t->root);
  if (!root) return std::nullopt;
  std::string out = fm + root->Raw();
  if (!b->trailing_newline && !o->trailing_newline && !t->trailing_newline &&
      !out.empty() && out.back() == '\n') {
    out.pop_back();
  }
  // Merged pieces can form a new fence or a new "---" block at the top, so the output has to pass
  // the reader too.
  auto check = ReadMarkdown(out);
  if (!check || check->unclosed_fence) return std::nullopt;
  if (check->has_fm && ValidateYAMLDocs(check->fm_body)) return std::nullopt;
  return out;
}

// Reports only what the base did not already have: an unclosed fence or bad front matter that is
// in the base too is let through, and an unreadable base ends the check at once.
Verdict validateMarkdownMerged(const MergeInput& in, std::string_view merged) {
  auto b = ReadMarkdown(in.base);
  if (!b) return Verdict::Valid();
  auto m = ReadMarkdown(merged);
  if (!m)
    return Verdict::Invalid("markdown: merged output is not valid UTF-8 text");
  if (!b->unclosed_fence && m->unclosed_fence) {
    return Verdict::Invalid(
        "markdown: merged output has unclosed fenced code block");
  }
  if (b->has_fm && m->has_fm && !ValidateYAMLDocs(b->fm_body)) {
    if (auto r = ValidateYAMLDocs(m->fm_body)) {
      return Verdict::Invalid("markdown frontmatter: " + *r);
    }
  }
  return Verdict::Valid();
}

}  // namespace

const KindRow kMarkdownRow = {FileKind::kMarkdown, mergeMarkdown,
                              validateMarkdownMerged};

}  // namespace vn::merge
