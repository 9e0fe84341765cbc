#include "contracts/merge/common/gaps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "contracts/merge/common/conserve.h"
#include "contracts/merge/common/numbered.h"
#include "contracts/merge/common/source.h"

namespace vn::merge {
namespace {

// One version read as its text lines between its start and its end, each
// keyed by its bytes without white space, and the blank lines before each
// of them, each blank line by what it holds beside spaces, tabs and carriage
// returns and a line end.
struct Gapped {
  std::vector<int> lines;              // numbers of the text lines' keys
  std::vector<std::string_view> text;  // the text lines as they stand
  std::vector<std::string> gap;        // the blank lines before line k
  long pages = 0;                      // the blank lines that hold a form feed
};

// Whether a line holds no text; its blanks' hash and count otherwise.
struct LineKey {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the non-blank bytes
  bool blank = true;
};

LineKey KeyOf(std::string_view line) {
  LineKey k;
  for (char c : line) {
    if (internal::Blank(c)) continue;
    k.blank = false;
    k.hash = (k.hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return k;
}

// Whether two lines hold the same bytes but for blanks.
bool SameText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && internal::Blank(a[i])) ++i;
    while (j < b.size() && internal::Blank(b[j])) ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i++] != b[j++]) return false;
  }
}

class Reader {
 public:
  explicit Reader(size_t bytes) : numbers_(bytes / 32 + 16) {}

  Gapped Read(std::string_view s) {
    Gapped g;
    g.lines.reserve(s.size() / 32 + 2);
    g.text.reserve(s.size() / 32 + 2);
    g.gap.reserve(s.size() / 32 + 2);
    // The file's start and end stand as lines of their own, keyed by a line
    // end that no text line holds: the first gap is before the end.
    g.lines.push_back(Number("\n<"));
    g.text.push_back("the start");
    g.gap.emplace_back();
    std::string gap;
    size_t at = 0;
    while (at < s.size()) {
      size_t nl = s.find('\n', at);
      if (nl == std::string_view::npos) nl = s.size();
      const std::string_view line = s.substr(at, nl - at);
      at = nl + 1;
      const LineKey key = KeyOf(line);
      if (key.blank) {
        // A blank line is told by its form feeds and vertical tabs, written
        // one per blank line so that two blank lines never read as one.
        for (char c : line) {
          if (c == '\f' || c == '\v') gap.push_back(c);
        }
        if (line.find('\f') != std::string_view::npos) ++g.pages;
        gap.push_back('\n');
        continue;
      }
      g.lines.push_back(Number(line, key.hash));
      g.text.push_back(line);
      g.gap.push_back(std::move(gap));
      gap.clear();
    }
    g.lines.push_back(Number("\n>"));
    g.text.push_back("the end");
    g.gap.push_back(std::move(gap));
    return g;
  }

 private:
  // The edges' keys hold a line end, which no line read holds.
  int Number(std::string_view edge) {
    return Number(edge, std::hash<std::string_view>()(edge));
  }
  int Number(std::string_view line, uint64_t hash) {
    const int n =
        numbers_.Number(hash, static_cast<int>(texts_.size()), [&](int number) {
          const std::string_view seen = texts_[static_cast<size_t>(number)];
          return seen.find('\n') == std::string_view::npos &&
                         line.find('\n') == std::string_view::npos
                     ? SameText(seen, line)
                     : seen == line;
        });
    if (n == static_cast<int>(texts_.size())) texts_.push_back(line);
    return n;
  }
  internal::Numbering numbers_;
  std::vector<std::string_view> texts_;  // by number, the first seen
};

// For each line of one version, where it stands in another (-1: nowhere),
// by their line diff.
std::vector<long> PlacesIn(const std::vector<int>& base,
                           const std::vector<int>& side) {
  const internal::SideDiff d = internal::DiffOf(base, side);
  std::vector<long> at(base.size(), -1);
  size_t k = 0;
  for (size_t j = 0; j < side.size(); ++j) {
    if (d.added[j]) continue;
    while (k < base.size() && !d.kept[k]) ++k;
    if (k == base.size()) break;
    at[k++] = static_cast<long>(j);
  }
  return at;
}

std::string Quoted(std::string_view line) {
  constexpr size_t kMax = 60;
  std::string out(line.substr(0, kMax));
  if (line.size() > kMax) out += "...";
  return "\"" + out + "\"";
}

// A form feed line parts a file's pages wherever it stands: merged holds as
// many as base with each side's added or taken away, or where both sides
// took some away, no fewer than both took and no more than either left.
std::optional<std::string> PagesFault(const Gapped& b, const Gapped& o,
                                      const Gapped& t, const Gapped& m) {
  const long both = o.pages + t.pages - b.pages;
  const bool fits = o.pages < b.pages && t.pages < b.pages
                        ? m.pages >= std::max(0L, both) &&
                              m.pages <= std::min(o.pages, t.pages)
                        : m.pages == both;
  if (fits) return std::nullopt;
  return "merge: the merged text holds " + std::to_string(m.pages) +
         " form feed lines where the sides leave " +
         std::to_string(std::max(0L, both));
}

// The blank lines between two neighbours of merged that stand next to each
// other in base and both sides too, told three ways: base's where neither
// side changed them, else the side's that did.
std::optional<std::string> NeighboursFault(
    const std::array<Gapped, 4>& v,
    const std::array<std::vector<long>, 3>& from) {
  const Gapped& m = v[3];
  for (size_t j = 1; j < m.lines.size(); ++j) {
    std::optional<std::string_view> gap[3];
    for (size_t i = 0; i < 3; ++i) {
      const long before = from[i][j - 1], after = from[i][j];
      if (before >= 0 && after == before + 1) {
        gap[i] = v[i].gap[static_cast<size_t>(after)];
      }
    }
    if (!gap[0] || !gap[1] || !gap[2]) continue;
    const std::optional<std::string_view> want =
        ChooseGap(gap[0], gap[1], gap[2]);
    if (!want) {
      return "merge: both sides set the blank lines before " +
             Quoted(m.text[j]) + " apart";
    }
    if (*want != m.gap[j]) {
      return "merge: the blank lines before " + Quoted(m.text[j]) +
             " are neither side's";
    }
  }
  return std::nullopt;
}

// Where a side set blank lines between two of its neighbours that base
// does not have so, merged holds a blank line between the two too, next to
// each other or with the other side's lines between, unless the other side
// set the two's apart: a kind's layout may set how many blank lines part
// items, but never drops a side's parting.
std::optional<std::string> SideGapsFault(
    const std::array<Gapped, 4>& v,
    const std::array<std::vector<long>, 3>& from, size_t side) {
  const Gapped& s = v[side];
  const Gapped& m = v[3];
  std::vector<long> in_merged(s.lines.size(), -1);
  for (size_t j = 0; j < m.lines.size(); ++j) {
    if (from[side][j] >= 0) {
      in_merged[static_cast<size_t>(from[side][j])] = static_cast<long>(j);
    }
  }
  for (size_t k = 1; k < s.lines.size(); ++k) {
    if (s.gap[k].empty()) continue;
    const long m0 = in_merged[k - 1], m1 = in_merged[k];
    if (m0 < 0 || m1 <= m0) continue;
    // Base's lines are told through merged, whose lines the side's are.
    const long b0 = from[0][static_cast<size_t>(m0)];
    const long b1 = from[0][static_cast<size_t>(m1)];
    if (b0 >= 0 && b1 == b0 + 1 &&
        v[0].gap[static_cast<size_t>(b1)] == s.gap[k]) {
      continue;
    }
    const std::vector<long>& other = from[3 - side];
    const long o0 = other[static_cast<size_t>(m0)];
    const long o1 = other[static_cast<size_t>(m1)];
    if (o0 >= 0 && o1 == o0 + 1 &&
        v[3 - side].gap[static_cast<size_t>(o1)] != s.gap[k]) {
      continue;
    }
    bool parted = false;
    for (long j = m0 + 1; j <= m1 && !parted; ++j) {
      parted = !m.gap[static_cast<size_t>(j)].empty();
    }
    if (!parted) {
      return "merge: the blank lines " +
             std::string(side == 1 ? "ours" : "theirs") + " set before " +
             Quoted(s.text[k]) + " are gone";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> BlankLineFault(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs,
                                          std::string_view merged) {
  Reader reader(
      std::max({base.size(), ours.size(), theirs.size(), merged.size()}));
  const std::array<Gapped, 4> v = {reader.Read(base), reader.Read(ours),
                                   reader.Read(theirs), reader.Read(merged)};
  if (std::optional<std::string> fault = PagesFault(v[0], v[1], v[2], v[3])) {
    return fault;
  }
  const Gapped& m = v[3];
  // Where each merged line stands in base, ours and theirs.
  std::array<std::vector<long>, 3> from;
  for (size_t i = 0; i < 3; ++i) from[i] = PlacesIn(m.lines, v[i].lines);
  if (std::optional<std::string> fault = NeighboursFault(v, from)) {
    return fault;
  }
  for (size_t side : {1, 2}) {
    if (std::optional<std::string> fault = SideGapsFault(v, from, side)) {
      return fault;
    }
  }
  return std::nullopt;
}

}  // namespace vn::merge
