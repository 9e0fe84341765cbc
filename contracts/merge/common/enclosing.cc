#include "contracts/merge/common/enclosing.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vn::merge {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

using Counts = std::unordered_map<std::string_view, int>;

size_t Indent(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

// Whether a text has a line that starts with a blank: a text without one
// holds no line that a block encloses.
bool HasIndentedLine(std::string_view s) {
  if (!s.empty() && (s[0] == ' ' || s[0] == '\t')) return true;
  for (size_t nl = s.find('\n'); nl != std::string_view::npos;
       nl = s.find('\n', nl + 1)) {
    if (nl + 1 < s.size() && (s[nl + 1] == ' ' || s[nl + 1] == '\t'))
      return true;
  }
  return false;
}

// The lines of s, without their line ends.
std::vector<std::string_view> LinesOf(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t pos = 0; pos < s.size();) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) nl = s.size();
    std::string_view line = s.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    pos = nl + 1;
  }
  return out;
}

Counts CountsOf(const std::vector<std::string_view>& lines) {
  Counts out;
  out.reserve(lines.size());
  for (std::string_view l : lines) ++out[l];
  return out;
}

int CountOf(const Counts& c, std::string_view line) {
  auto it = c.find(line);
  return it == c.end() ? 0 : it->second;
}

// Whether a line opens no block: blank, or one of the kind's comment
// lines, which may stand at any indentation.
bool Passive(std::string_view line, size_t indent, CommentLine is_comment) {
  return indent == line.size() || (is_comment != nullptr && is_comment(line));
}

// The index of the line that opens each line's block (the nearest line
// above it indented less), in one pass over a stack of the lines above,
// each indented more than the one below it; blank and comment lines are
// left out.
std::vector<size_t> OpenersOf(const std::vector<std::string_view>& lines,
                              CommentLine is_comment) {
  std::vector<size_t> out(lines.size(), kNone);
  std::vector<std::pair<size_t, size_t>> open;  // indent, line
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t indent = Indent(line);
    if (Passive(line, indent, is_comment)) continue;
    while (!open.empty() && open.back().first >= indent) open.pop_back();
    if (!open.empty()) out[i] = open.back().second;
    open.emplace_back(indent, i);
  }
  return out;
}

// The first line of the header whose last line is lines[at]: the nearest
// line above it, past the lines indented more (its continuation lines), that
// is indented as it is, or the line right above a brace that stands alone;
// kNone where none stands so.
size_t HeaderTop(const std::vector<std::string_view>& lines, size_t at,
                 CommentLine is_comment) {
  const size_t indent = Indent(lines[at]);
  for (size_t j = at; j-- > 0;) {
    const std::string_view line = lines[j];
    const size_t d = Indent(line);
    if (Passive(line, d, is_comment)) continue;
    if (d > indent) continue;
    // A brace on a line of its own belongs to the line right above it.
    const bool brace = lines[at].substr(indent).starts_with('{');
    return d == indent && (j + 1 < at || brace) ? j : kNone;
  }
  return kNone;
}

// The merged text as the rule reads it, made once for both sides.
struct Merged {
  std::vector<std::string_view> lines;
  Counts count;
  std::vector<size_t> opener;
  std::unordered_map<std::string_view, size_t> at;  // a line's last place
  Counts unindented;  // the lines without their indentation, when asked
  CommentLine is_comment = nullptr;
};

std::string_view Unindented(std::string_view line) {
  return line.substr(Indent(line));
}

Counts UnindentedCountsOf(const std::vector<std::string_view>& lines) {
  Counts out;
  out.reserve(lines.size());
  for (std::string_view l : lines) ++out[Unindented(l)];
  return out;
}

// For each line, the nearest line above it (step -1) or below it (step 1)
// that anchor names, or kNone.
template <class Anchor>
std::vector<size_t> NearestAnchors(const std::vector<std::string_view>& lines,
                                   int step, Anchor anchor) {
  std::vector<size_t> out(lines.size(), kNone);
  size_t last = kNone;
  const size_t n = lines.size();
  for (size_t k = 0; k < n; ++k) {
    const size_t i = step > 0 ? n - 1 - k : k;
    out[i] = last;
    if (anchor(lines[i])) last = i;
  }
  return out;
}

// Whether a side's added line that stands next to a line the side repeats
// stands in merged by another copy of that line than its own. A block a
// file repeats (a program embedded twice in string literals, a run of lines
// two functions share) is aligned by a line merge copy for copy in place;
// where the other side moved the copies, the line lands in the other copy,
// under an opener the copies share, with every neighbour kept. Its own copy
// is found from the nearest line on the neighbour's side of it that base,
// the side and merged each hold once (its anchor): the line stands by the
// k-th copy of its neighbour counted from the anchor in the side, and must
// in merged too. A line that kept the anchor above or below it it had is
// in place; so is one whose own copy merged does not hold, which the rule
// cannot tell.
class Anchors {
 public:
  Anchors(const Counts& base, const std::vector<std::string_view>& side,
          const Counts& count, const Merged& merged)
      : side_(side), merged_(merged) {
    auto anchor = [&](std::string_view l) {
      return CountOf(base, l) == 1 && CountOf(count, l) == 1 &&
             CountOf(merged.count, l) == 1;
    };
    side_above_ = NearestAnchors(side, -1, anchor);
    side_below_ = NearestAnchors(side, 1, anchor);
    merged_above_ = NearestAnchors(merged.lines, -1, anchor);
    merged_below_ = NearestAnchors(merged.lines, 1, anchor);
    for (size_t i = 0; i < side.size(); ++i) side_places_[side[i]].push_back(i);
    for (size_t m = 0; m < merged.lines.size(); ++m) {
      merged_places_[merged.lines[m]].push_back(m);
    }
  }

  // Whether side line i, merged line m, the side's line next to it at
  // neighbour, stands by another copy of the neighbour than its own.
  bool Misplaced(size_t i, size_t m, size_t neighbour) const {
    if (Same(side_above_[i], merged_above_[m]) ||
        Same(side_below_[i], merged_below_[m])) {
      return false;
    }
    const std::string_view line = side_[neighbour];
    const auto in_merged = merged_places_.find(line);
    if (in_merged == merged_places_.end()) return false;
    const std::vector<size_t>& s = side_places_.at(line);
    const std::vector<size_t>& g = in_merged->second;
    auto rank = [](const std::vector<size_t>& at, size_t pos) {
      return static_cast<size_t>(std::lower_bound(at.begin(), at.end(), pos) -
                                 at.begin());
    };
    if (neighbour < i) {
      const size_t a = side_above_[i];
      const size_t from_s = a == kNone ? 0 : rank(s, a);
      const size_t k = rank(s, i) - from_s;  // copies between anchor and line
      const size_t pa = a == kNone ? 0 : merged_.at.at(side_[a]) + 1;
      const size_t from_g = rank(g, pa);
      if (from_g + k > g.size()) return false;  // no copy of its own
      return m < pa || rank(g, m) - from_g != k;
    }
    const size_t b = side_below_[i];
    const size_t to_s = b == kNone ? s.size() : rank(s, b);
    const size_t k = to_s - rank(s, i + 1);
    const size_t pb =
        b == kNone ? merged_.lines.size() : merged_.at.at(side_[b]);
    const size_t to_g = rank(g, pb);
    if (k > to_g) return false;
    return m >= pb || to_g - rank(g, m + 1) != k;
  }

 private:
  bool Same(size_t s, size_t m) const {
    if (s == kNone || m == kNone) return s == m;
    return side_[s] == merged_.lines[m];
  }

  const std::vector<std::string_view>& side_;
  const Merged& merged_;
  std::vector<size_t> side_above_, side_below_, merged_above_, merged_below_;
  std::unordered_map<std::string_view, std::vector<size_t>> side_places_,
      merged_places_;
};

// The nearest line above side line i, else the nearest below it, blank
// lines aside, that the side holds more than once; kNone where neither is.
size_t RepeatedNeighbour(const std::vector<std::string_view>& side,
                         const Counts& count, size_t i) {
  auto repeated = [&](size_t j) { return CountOf(count, side[j]) > 1; };
  for (size_t j = i; j-- > 0;) {
    if (Indent(side[j]) == side[j].size()) continue;
    if (repeated(j)) return j;
    break;
  }
  for (size_t j = i + 1; j < side.size(); ++j) {
    if (Indent(side[j]) == side[j].size()) continue;
    return repeated(j) ? j : kNone;
  }
  return kNone;
}

std::optional<std::string> SideFault(const Counts& base, std::string_view text,
                                     Merged& merged) {
  const std::vector<std::string_view> side = LinesOf(text);
  const Counts count = CountsOf(side);
  // The lines the side added that the rule can place: indented, new to
  // base, and standing once in the side and in merged.
  std::vector<size_t> added;
  for (size_t i = 0; i < side.size(); ++i) {
    const std::string_view line = side[i];
    if (line.empty() || (line[0] != ' ' && line[0] != '\t')) continue;
    if (CountOf(base, line) != 0 || CountOf(count, line) != 1 ||
        CountOf(merged.count, line) != 1) {
      continue;
    }
    added.push_back(i);
  }
  if (added.empty()) return std::nullopt;
  const std::vector<size_t> opener = OpenersOf(side, merged.is_comment);
  if (merged.opener.empty()) {
    merged.opener = OpenersOf(merged.lines, merged.is_comment);
    for (size_t i = 0; i < merged.lines.size(); ++i) {
      merged.at[merged.lines[i]] = i;
    }
  }
  auto distinct = [&](std::string_view line) {
    return CountOf(count, line) == 1 && CountOf(merged.count, line) == 1;
  };
  std::optional<Counts> unindented;  // the side's, when asked
  std::optional<Anchors> anchors;
  for (size_t i : added) {
    if (opener[i] == kNone) continue;
    const size_t m = merged.at.at(side[i]);
    const size_t at = merged.opener[m];
    std::string_view head = side[opener[i]];
    if (CountOf(merged.count, head) == 0 && CountOf(count, head) == 1) {
      // The other side re-indented the opener: it is found by its text.
      if (merged.unindented.empty()) {
        merged.unindented = UnindentedCountsOf(merged.lines);
      }
      if (!unindented) unindented = UnindentedCountsOf(side);
      const std::string_view text = Unindented(head);
      if (CountOf(*unindented, text) == 1 &&
          CountOf(merged.unindented, text) == 1) {
        if (at != kNone && Unindented(merged.lines[at]) == text) continue;
        return "merge: " + std::string(side[i]);
      }
    }
    if (!distinct(head)) {
      // An opener many blocks share (the closing line of a header written
      // over several lines) stands for the header's first line.
      const size_t top = HeaderTop(side, opener[i], merged.is_comment);
      head =
          top == kNone || !distinct(side[top]) ? std::string_view() : side[top];
    }
    if (head.empty()) {
      // No opener tells the line's block: where a line the side repeats
      // stands next to it, the lines around it do.
      const size_t neighbour = RepeatedNeighbour(side, count, i);
      if (neighbour == kNone) continue;
      if (!anchors) anchors.emplace(base, side, count, merged);
      if (!anchors->Misplaced(i, m, neighbour)) continue;
      return "merge: " + std::string(side[i]);
    }
    if (at == kNone) return "merge: " + std::string(side[i]);
    const size_t top = merged.lines[at] == head
                           ? at
                           : HeaderTop(merged.lines, at, merged.is_comment);
    if (top != kNone && merged.lines[top] == head) continue;
    return "merge: " + std::string(side[i]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> EnclosingFault(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs,
                                          std::string_view merged,
                                          CommentLine is_comment) {
  if (!HasIndentedLine(merged)) return std::nullopt;
  Merged m;
  m.is_comment = is_comment;
  m.lines = LinesOf(merged);
  m.count = CountsOf(m.lines);
  const Counts b = CountsOf(LinesOf(base));
  if (auto fault = SideFault(b, ours, m)) return fault;
  return SideFault(b, theirs, m);
}

}  // namespace vn::merge
