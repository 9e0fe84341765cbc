#include "contracts/merge/common/enclosing.h"

#include <cstddef>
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

// A line that reads as a comment in the usual languages: it opens no block,
// and it may stand at any indentation (fixed-form Fortran writes its comments
// in the first column, beside code in the seventh).
bool CommentLike(std::string_view line, size_t indent) {
  if (indent == 0 && (line[0] == 'c' || line[0] == 'C') &&
      (line.size() == 1 || line[1] == ' ' || line[1] == '\t')) {
    return true;
  }
  const std::string_view s = line.substr(indent);
  switch (s[0]) {
    case '#':
    case '*':
    case ';':
    case '%':
    case '!':
      return true;
    case '/':
      return s.starts_with("//") || s.starts_with("/*");
    case '-':
      return s.starts_with("--");
    case '<':
      return s.starts_with("<!--");
    default:
      return false;
  }
}

// The index of the line that opens each line's block (the nearest line
// above it indented less), in one pass over a stack of the lines above,
// each indented more than the one below it; blank and comment lines are
// left out.
std::vector<size_t> OpenersOf(const std::vector<std::string_view>& lines) {
  std::vector<size_t> out(lines.size(), kNone);
  std::vector<std::pair<size_t, size_t>> open;  // indent, line
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t indent = Indent(line);
    if (indent == line.size() || CommentLike(line, indent)) continue;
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
size_t HeaderTop(const std::vector<std::string_view>& lines, size_t at) {
  const size_t indent = Indent(lines[at]);
  for (size_t j = at; j-- > 0;) {
    const std::string_view line = lines[j];
    const size_t d = Indent(line);
    if (d == line.size() || CommentLike(line, d)) continue;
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
};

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
  const std::vector<size_t> opener = OpenersOf(side);
  if (merged.opener.empty()) {
    merged.opener = OpenersOf(merged.lines);
    for (size_t i = 0; i < merged.lines.size(); ++i) {
      merged.at[merged.lines[i]] = i;
    }
  }
  auto distinct = [&](std::string_view line) {
    return CountOf(count, line) == 1 && CountOf(merged.count, line) == 1;
  };
  for (size_t i : added) {
    if (opener[i] == kNone) continue;
    std::string_view head = side[opener[i]];
    if (!distinct(head)) {
      // An opener many blocks share (the closing line of a header written
      // over several lines) stands for the header's first line.
      const size_t top = HeaderTop(side, opener[i]);
      if (top == kNone || !distinct(side[top])) continue;
      head = side[top];
    }
    const size_t m = merged.at.at(side[i]);
    const size_t at = merged.opener[m];
    if (at != kNone && (merged.lines[at] == head ||
                        (HeaderTop(merged.lines, at) != kNone &&
                         merged.lines[HeaderTop(merged.lines, at)] == head))) {
      continue;
    }
    return "merge: " + std::string(side[i]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> EnclosingFault(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs,
                                          std::string_view merged) {
  if (!HasIndentedLine(merged)) return std::nullopt;
  Merged m;
  m.lines = LinesOf(merged);
  m.count = CountsOf(m.lines);
  const Counts b = CountsOf(LinesOf(base));
  if (auto fault = SideFault(b, ours, m)) return fault;
  return SideFault(b, theirs, m);
}

}  // namespace vn::merge
