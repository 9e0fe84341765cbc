// Markdown files: optional front matter, then sections opened by ATX
// headings. Sections match by level and heading text, the text under a
// heading merges line by line with the three-way line merge, and front
// matter both sides changed merges as YAML. Headings inside fenced code
// blocks are text.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/keyed_order.h"
#include "contracts/merge/kinds/data_markup/yaml.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/diffutil/merge3.h"

namespace vn::merge {
namespace {

struct MdSection {
  int level = 0;        // 0 for the root
  std::string key;      // "h2:Install"; empty for the root
  std::string heading;  // the heading line as written
  std::string intro;    // the lines up to the next heading, each with "\n"
  std::vector<MdSection> children;

  std::string Raw() const {
    std::string out;
    AppendRaw(out);
    return out;
  }
  void AppendRaw(std::string& out) const {
    if (level > 0) {
      out += heading;
      out += '\n';
    }
    out += intro;
    for (const MdSection& c : children) c.AppendRaw(out);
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
  if (s[0] == '`' && s.substr(n).find('`') != std::string_view::npos) {
    return std::nullopt;
  }
  return Fence{s[0], n};
}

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
  size_t run = text.find_last_not_of('#');
  if (run == std::string_view::npos) {
    text = {};
  } else if (run + 1 < text.size() && (text[run] == ' ' || text[run] == '\t')) {
    text = Trim(text.substr(0, run + 1));
  }
  return std::make_pair(static_cast<int>(n), std::string(text));
}

std::optional<MdDoc> ReadMarkdown(std::string_view data) {
  PreparedText prepared;
  if (!buildPrepareText(data, prepared)) return std::nullopt;
  MdDoc doc;
  std::string_view text = prepared.text;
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
  doc.trailing_newline = rest.empty() || prepared.endsWithNewline;
  std::vector<std::string> lines =
      buildSplitLines(rest, !rest.empty() && rest.back() == '\n');
  std::vector<MdSection*> stack = {&doc.root};
  std::string pending;
  std::optional<Fence> fence;
  for (const std::string& line : lines) {
    if (fence) {
      pending += line;
      pending += '\n';
      if (ClosingFence(line, *fence)) fence.reset();
      continue;
    }
    if (auto f = OpeningFence(line)) {
      pending += line;
      pending += '\n';
      fence = f;
      continue;
    }
    auto h = ATXHeading(line);
    if (!h) {
      pending += line;
      pending += '\n';
      continue;
    }
    stack.back()->intro += pending;
    pending.clear();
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
    trailing = ot.size() >= tt.size() ? ot : tt;
  }
  std::string body;
  if (auto c = Choose(bb, ob, tb)) {
    body = std::string(*c);
  } else {
    if (IntroHasFence(bb) || IntroHasFence(ob) || IntroHasFence(tb)) {
      return std::nullopt;
    }
    auto m = diffutil::Merge3WithHunks(bb, ob, tb, "ours", "theirs");
    if (!m.hunks.empty()) return std::nullopt;
    body = std::move(m.merged);
  }
  return body + std::string(trailing);
}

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

// Whether a blank line stands right before the child at index at of section
// s (at the children's size: after the last one), that is whether the text
// before it ends in one; nullopt where nothing precedes it.
std::optional<bool> BlankBefore(const MdSection& s, size_t at) {
  const MdSection* p = &s;
  if (at > 0) {
    p = &s.children[at - 1];
    while (!p->children.empty()) p = &p->children.back();
  }
  if (p->level == 0 && p->intro.empty()) return std::nullopt;
  return p->intro == "\n" || p->intro.ends_with("\n\n");
}

// The children of a section by key; nullopt when two share one.
using ChildIndex = std::unordered_map<std::string_view, const MdSection*>;
std::optional<ChildIndex> IndexChildren(const MdSection& s) {
  ChildIndex index;
  index.reserve(s.children.size());
  for (const MdSection& c : s.children) {
    if (!index.emplace(c.key, &c).second) return std::nullopt;
  }
  return index;
}

const MdSection* Find(const ChildIndex& index, std::string_view key) {
  auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

std::optional<MdSection> MergeSection(const MdSection& b, const MdSection& o,
                                      const MdSection& t) {
  std::string braw = b.Raw(), oraw = o.Raw(), traw = t.Raw();
  if (oraw == traw || braw == traw) return o;
  if (braw == oraw) return t;
  if (b.level != o.level || b.level != t.level) return std::nullopt;
  auto heading = Choose(b.heading, o.heading, t.heading);
  auto intro = MergeIntro(b.intro, o.intro, t.intro);
  if (!heading || !intro) return std::nullopt;
  auto bi = IndexChildren(b), oi = IndexChildren(o), ti = IndexChildren(t);
  if (!bi || !oi || !ti) return std::nullopt;
  // A base section that neither side keeps under its heading, while both
  // add sections, is most likely renamed on both sides: keeping both new
  // sections would duplicate its text, so the merge refuses.
  auto adds = [&](const MdSection& side) {
    for (const MdSection& c : side.children) {
      if (Find(*bi, c.key) == nullptr) return true;
    }
    return false;
  };
  bool both_add = adds(o) && adds(t);
  for (const MdSection& bc : b.children) {
    if (both_add && Find(*oi, bc.key) == nullptr &&
        Find(*ti, bc.key) == nullptr) {
      return std::nullopt;
    }
  }
  MdSection out;
  out.level = b.level;
  out.key = b.key;
  out.heading = *heading;
  out.intro = *intro;
  // A section one side dropped is gone while the other left it as it was.
  for (const MdSection& bc : b.children) {
    const MdSection* oc = Find(*oi, bc.key);
    const MdSection* tc = Find(*ti, bc.key);
    if ((oc == nullptr && tc != nullptr && !SameContent(*tc, bc)) ||
        (tc == nullptr && oc != nullptr && !SameContent(*oc, bc))) {
      return std::nullopt;
    }
  }
  auto keys = [](const MdSection& s) {
    std::vector<std::string_view> out;
    out.reserve(s.children.size());
    for (const MdSection& c : s.children) out.push_back(c.key);
    return out;
  };
  const auto order = MergeKeyOrder(keys(b), keys(o), keys(t));
  if (!order) return std::nullopt;
  // The key of the section before one in a side, or empty.
  auto before_in = [](const MdSection& side, size_t at) -> std::string_view {
    return at == KeyedSlot::kAbsent || at == 0 ? std::string_view()
                                               : side.children[at - 1].key;
  };
  for (const KeyedSlot& slot : *order) {
    const MdSection* oc =
        slot.ours == KeyedSlot::kAbsent ? nullptr : &o.children[slot.ours];
    const MdSection* tc =
        slot.theirs == KeyedSlot::kAbsent ? nullptr : &t.children[slot.theirs];
    // A section written after one it did not follow in either side stands
    // after a blank line.
    if (!out.children.empty()) {
      const std::string_view prev = out.children.back().key;
      if ((oc == nullptr || before_in(o, slot.ours) != prev) &&
          (tc == nullptr || before_in(t, slot.theirs) != prev)) {
        EnsureSpacing(out.children);
      }
    }
    // A section one side added stands after a blank line where that side
    // wrote one before it, and right after the text before it where that
    // side wrote it so.
    if (slot.base == KeyedSlot::kAbsent) {
      const std::optional<bool> had = oc != nullptr
                                          ? BlankBefore(o, slot.ours)
                                          : BlankBefore(t, slot.theirs);
      if (had && BlankBefore(out, out.children.size()) != had) {
        return std::nullopt;
      }
    }
    if (slot.base != KeyedSlot::kAbsent) {
      auto m = MergeSection(b.children[slot.base], *oc, *tc);
      if (!m) return std::nullopt;
      out.children.push_back(std::move(*m));
    } else if (oc != nullptr && tc != nullptr) {
      if (!SameContent(*oc, *tc)) return std::nullopt;
      out.children.push_back(*oc);
    } else {
      out.children.push_back(oc != nullptr ? *oc : *tc);
    }
  }
  return out;
}

// Every section of a tree by its path (the keys from the top, one per
// line), with the key of the sibling before it, and the number of
// sections of each key.
struct SectionIndex {
  struct Place {
    const MdSection* section;
    std::string_view before;  // the previous sibling's key; empty if first
  };
  std::unordered_map<std::string, Place> by_path;
  std::unordered_map<std::string_view, std::vector<std::string_view>> paths;
  std::unordered_map<std::string_view, int> counts;
};

void IndexTree(const MdSection& s, const std::string& path, SectionIndex& out) {
  std::string_view before;
  for (const MdSection& c : s.children) {
    auto [it, added] = out.by_path.emplace(path + c.key + "\n",
                                           SectionIndex::Place{&c, before});
    if (added) out.paths[c.key].push_back(it->first);
    ++out.counts[c.key];
    before = c.key;
    IndexTree(c, it->first, out);
  }
}

SectionIndex IndexOf(const MdSection& root) {
  SectionIndex index;
  IndexTree(root, "", index);
  return index;
}

// The path of the section that holds the one at path, or empty at the top.
std::string_view ParentPath(std::string_view path) {
  path.remove_suffix(1);
  size_t nl = path.rfind('\n');
  return nl == std::string_view::npos ? std::string_view()
                                      : path.substr(0, nl + 1);
}

// Whether a merged tree keeps every section once and where the sides put
// it. A section appears no more often than its sides' own changes give (a
// section that both sides moved under different new headings would be
// written twice). A base section that one side moved under a new heading
// merges only when the other side left it unchanged in place, and the
// heading it moved under stands after the sibling that side put it after.
bool SectionsConserved(const MdSection& b, const MdSection& o,
                       const MdSection& t, const MdSection& merged) {
  SectionIndex bi = IndexOf(b), oi = IndexOf(o), ti = IndexOf(t),
               mi = IndexOf(merged);
  auto count = [](const SectionIndex& i, std::string_view key) {
    auto it = i.counts.find(key);
    return it == i.counts.end() ? 0 : it->second;
  };
  for (const auto& [key, n] : mi.counts) {
    int nb = count(bi, key), no = count(oi, key), nt = count(ti, key);
    if (n > std::max({no, nt, no + nt - nb})) return false;
  }
  for (const auto& [path, place] : bi.by_path) {
    for (int side = 0; side < 2; ++side) {
      const SectionIndex& mover = side == 0 ? oi : ti;
      const SectionIndex& other = side == 0 ? ti : oi;
      if (mover.by_path.contains(path)) continue;
      auto moved = mover.paths.find(place.section->key);
      if (moved == mover.paths.end()) continue;
      for (std::string_view to : moved->second) {
        if (bi.by_path.contains(std::string(to))) continue;
        auto kept = other.by_path.find(path);
        if (kept == other.by_path.end() ||
            !SameContent(*kept->second.section, *place.section)) {
          return false;
        }
        // The topmost new heading above the moved section, and where it
        // stands in the merged tree.
        std::string_view top = to;
        for (std::string_view up = ParentPath(top);
             !up.empty() && !bi.by_path.contains(std::string(up));
             up = ParentPath(up)) {
          top = up;
        }
        auto in_mover = mover.by_path.find(std::string(top));
        auto in_merged = mi.by_path.find(std::string(top));
        if (in_merged == mi.by_path.end() ||
            in_merged->second.before != in_mover->second.before) {
          return false;
        }
      }
    }
  }
  return true;
}

bool SameFrontMatter(const MdDoc& a, const MdDoc& b) {
  return a.has_fm == b.has_fm && a.fm_body == b.fm_body &&
         a.fm_open == b.fm_open && a.fm_close == b.fm_close;
}

// What the validation reads of base.
struct MdBase {
  bool read = false;
  bool unclosed_fence = false;
  bool has_fm = false;
  std::string fm_body;
};

MdBase MdBaseOf(const std::optional<MdDoc>& doc) {
  if (!doc) return {};
  return {true, doc->unclosed_fence, doc->has_fm, doc->fm_body};
}

std::optional<std::string> MergeMarkdownFolded(const MergeInput& in) {
  auto b = ReadMarkdown(in.base), o = ReadMarkdown(in.ours),
       t = ReadMarkdown(in.theirs);
  if (in.scratch != nullptr) {
    in.scratch->Keep(in.base, std::make_shared<const MdBase>(MdBaseOf(b)));
  }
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
      if (!body->empty() && body->back() != '\n') *body += '\n';
      fm = b->fm_open + "\n" + *body + b->fm_close + "\n";
    } else {
      return std::nullopt;
    }
  }
  auto root = MergeSection(b->root, o->root, t->root);
  if (!root || !SectionsConserved(b->root, o->root, t->root, *root)) {
    return std::nullopt;
  }
  std::string out = fm + root->Raw();
  if (!b->trailing_newline && !o->trailing_newline && !t->trailing_newline &&
      !out.empty() && out.back() == '\n') {
    out.pop_back();
  }
  auto check = ReadMarkdown(out);
  if (!check || check->unclosed_fence) return std::nullopt;
  if (check->has_fm && ValidateYAMLDocs(check->fm_body)) return std::nullopt;
  KeepChecked(in, out);
  return out;
}

// The merge written with the line ends the three texts settle on.
std::optional<std::string> mergeMarkdown(const MergeInput& in) {
  return buildKeepingLineEnds(
      in.base, in.ours, in.theirs,
      [&](std::string_view b, std::string_view o, std::string_view t) {
        return MergeMarkdownFolded(
            {in.path, in.extension, b, o, t, in.scratch});
      });
}

Verdict validateMarkdownMerged(const MergeInput& in, std::string_view merged) {
  // Base as the merger read it, when it read it as it stands.
  const std::shared_ptr<const MdBase> b = ReadOnce<MdBase>(
      in, in.base,
      [](std::string_view text) { return MdBaseOf(ReadMarkdown(text)); });
  if (!b->read || CheckedAlready(in, merged)) return Verdict::Valid();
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

// Front matter merged as YAML is written between two "---" lines: a
// closing "..." compares as the "---" the merger writes for it.
std::optional<std::string> renderMarkdown(const MergeInput&,
                                          std::string_view version) {
  if (!version.starts_with("---\n") && !version.starts_with("---\r\n")) {
    return std::nullopt;
  }
  for (size_t pos = version.find('\n') + 1; pos < version.size();) {
    size_t end = version.find('\n', pos);
    if (end == std::string_view::npos) end = version.size();
    std::string_view line = version.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "---") return std::nullopt;
    if (line == "...") {
      std::string out(version);
      out.replace(pos, 3, "---");
      return out;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

const KindRow kMarkdownRow = {FileKind::kMarkdown,
                              mergeMarkdown,
                              validateMarkdownMerged,
                              kRendersBlankLines,
                              renderMarkdown,
                              kDefaultMaxNesting,
                              nullptr,
                              nullptr,
                              MarkupCommentLine};

}  // namespace vn::merge
