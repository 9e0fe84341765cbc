// The layout of markup as read, shared by the XML and HTML mergers: which
// stretches of a side's text are content, where an element stood, and the
// writing of a piece of that text at a new indentation.
#include "contracts/merge/kinds/data_markup/markup.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "contracts/merge/common/source.h"

namespace vn::merge::markup {

SourceText::SourceText(std::string_view text) : text_(text) {
  // This entry means LineStart can step back from upper_bound for any offset, even in an empty
  // text.
  line_starts_.push_back(0);
  for (size_t nl = text_.find('\n'); nl != std::string_view::npos;
       nl = text_.find('\n', nl + 1)) {
    // For "a\nb\n" the starts are 0, 2 and 4; the last equals the text's size.
    line_starts_.push_back(nl + 1);
  }
}

size_t SourceText::LineStart(size_t at) const {
  // The last line start at or before at (a line feed just before at starts
  // at's own line).
  return *(std::upper_bound(line_starts_.begin(), line_starts_.end(), at) - 1);
}

// The piece must be a view into this text's own buffer, since its offset comes from pointer
// subtraction. In "a\nb", the piece "a" gives false and "a\n" gives true: a trailing line feed
// counts.
bool SourceText::SpansLines(std::string_view piece) const {
  // A line feed in [begin, end) starts a line in (begin, end].
  const size_t begin = static_cast<size_t>(piece.data() - text_.data());
  auto next = std::upper_bound(line_starts_.begin(), line_starts_.end(), begin);
  return next != line_starts_.end() && *next <= begin + piece.size();
}

// Must run before Protected, which looks at a single span. With [2,8] and [3,4] left apart, offset
// 6 would be tested against [3,4] alone and missed.
void SourceText::Seal() {
  // By start: the stretches joined below are the same in any order of
  // those that start together.
  auto by_start = [](const std::pair<size_t, size_t>& a,
                     const std::pair<size_t, size_t>& b) {
    return a.first < b.first;
  };
  if (!late_.empty()) {
    std::sort(late_.begin(), late_.end(), by_start);
    const size_t in_order = spans_.size();
    spans_.insert(spans_.end(), late_.begin(), late_.end());
    late_.clear();
    // Only the late spans were sorted here, so those already in spans_ must have been added in
    // order of start.
    std::inplace_merge(spans_.begin(), spans_.begin() + in_order, spans_.end(),
                       by_start);
  }
  size_t w = 0;
  for (size_t r = 0; r < spans_.size(); ++r) {
    // Overlapping and touching spans join: [2,5] and [5,9] become [2,9]. The max keeps the outer
    // end when a span lies inside the one before.
    if (w > 0 && spans_[r].first <= spans_[w - 1].second) {
      spans_[w - 1].second = std::max(spans_[w - 1].second, spans_[r].second);
    } else {
      spans_[w++] = spans_[r];
    }
  }
  spans_.resize(w);
}

// A span's start is outside and its end inside: for (4,9), offsets 5 to 9 are protected and 4 is
// not. A line starting right after a span's final line feed therefore counts as protected.
bool SourceText::Protected(size_t at) const {
  auto it = std::lower_bound(
      spans_.begin(), spans_.end(), at,
      [](const std::pair<size_t, size_t>& s, size_t x) { return s.first < x; });
  if (it == spans_.begin()) return false;
  --it;
  return at <= it->second;
}

// An empty view means the piece starts at column zero; nullopt means something other than blanks
// precedes it on its line.
std::optional<std::string_view> SourceText::IndentBefore(
    std::string_view piece) const {
  size_t at = static_cast<size_t>(piece.data() - text_.data());
  size_t begin = LineStart(at);
  std::string_view lead = text_.substr(begin, at - begin);
  if (lead.find_first_not_of(" \t") != std::string_view::npos) {
    return std::nullopt;
  }
  return lead;
}

// The layout keeps a pointer to src, so src must outlive it.
void PlaceStartTag(Layout& l, const SourceText& src, std::string_view start_tag,
                   std::string_view gap) {
  l.src = &src;
  l.start_tag = start_tag;
  l.indent = src.IndentBefore(start_tag);
  l.line_indent = src.LineIndentOf(start_tag);
  l.gap = gap;
}

// Yields the blank lines between the first and last line feed: "\n\n  \n  " gives "\n  \n". A
// single line feed is just a line break and gives nothing.
std::string_view BlankLinesOf(std::string_view s) {
  if (s.find_first_not_of(" \t\n") != std::string_view::npos) return {};
  size_t first = s.find('\n');
  size_t last = s.rfind('\n');
  if (first == std::string_view::npos || first == last) return {};
  return s.substr(first + 1, last - first);
}

// Unlike IndentBefore, this answers for a piece in mid-line: for <b> in "  <a><b>" it gives the
// two spaces.
std::string_view SourceText::LineIndentOf(std::string_view piece) const {
  size_t at = static_cast<size_t>(piece.data() - text_.data());
  size_t begin = LineStart(at);
  size_t end = text_.find_first_not_of(" \t", begin);
  return text_.substr(begin,
                      (end == std::string_view::npos ? at : end) - begin);
}

// The prefix is compared byte by byte, so a tab under a parent indented with spaces has no
// relative indent.
std::optional<std::string_view> RelativeIndent(std::string_view child,
                                               std::string_view parent) {
  if (!child.starts_with(parent)) return std::nullopt;
  return child.substr(parent.size());
}

// Text is appended as it goes, so after a false return out holds a partial piece.
bool Reindent(std::string_view piece, const SourceText& src,
              std::string_view indent, std::string& out) {
  size_t nl = piece.find('\n');
  out.append(indent).append(piece.substr(0, nl));
  if (nl == std::string_view::npos) return true;
  std::optional<std::string_view> old = src.IndentBefore(piece);
  // With no indent of its own to replace, or the same one, the remaining lines are copied
  // verbatim, protected or not.
  if (!old || *old == indent) {
    out.append(piece.substr(nl));
    return true;
  }
  size_t base = static_cast<size_t>(piece.data() - src.text().data());
  // The <= lets a piece ending in a line feed run one last empty round, which writes that line
  // feed.
  for (size_t pos = nl + 1; pos <= piece.size();) {
    size_t end = piece.find('\n', pos);
    if (end == std::string_view::npos) end = piece.size();
    std::string_view line = piece.substr(pos, end - pos);
    out += '\n';
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
      // Changing the blanks at the start of a protected line would change content, and a line
      // without the old indent has nothing to swap. Blank lines were handled before this and pass
      // unchanged.
      out.append(line);
    } else if (src.Protected(base + pos) || !line.starts_with(*old)) {
      return false;
    } else {
      // Going from two spaces to four, a line indented by four ends up at six, so nesting inside
      // the piece is kept.
      out.append(indent).append(line.substr(old->size()));
    }
    pos = end + 1;
  }
  return true;
}

// Each field is chosen on its own and stays as in base when the choice gives no value. Fields not
// chosen here, such as start_tag and indent, are always base's.
Layout MergedLayout(const Layout& b, const Layout& o, const Layout& t) {
  Layout l = b;
  if (auto gap = ChooseThreeWay(b.gap, o.gap, t.gap)) l.gap = *gap;
  if (auto end = ChooseThreeWay(b.end_gap, o.end_gap, t.end_gap)) {
    l.end_gap = *end;
  }
  if (auto raw = ChooseThreeWay(b.comments_raw, o.comments_raw,
                                t.comments_raw)) {
    l.comments_raw = *raw;
  }
  if (auto end = ChooseThreeWay(b.end_tag, o.end_tag, t.end_tag)) {
    l.end_tag = *end;
  }
  return l;
}

}  // namespace vn::merge::markup
