#include "contracts/merge/common/gaps.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "contracts/merge/common/conserve.h"
#include "contracts/merge/common/numbered.h"

namespace vn::merge {
namespace {

// One version read as its text lines, each keyed by its bytes without white
// space, and the blank lines before each of them and after the last, each
// blank line by what it holds beside spaces, tabs and carriage returns.
struct Gapped {
  std::vector<int> lines;              // numbers of the text lines' keys
  std::vector<std::string_view> text;  // the text lines as they stand
  std::vector<std::string> gap;        // before line k; gap[size] the end's
  long pages = 0;                      // the blank lines that hold a form feed
};

class Reader {
 public:
  Gapped Read(std::string_view s) {
    Gapped g;
    std::string gap, key;
    size_t at = 0;
    while (at < s.size()) {
      size_t nl = s.find('\n', at);
      if (nl == std::string_view::npos) nl = s.size();
      const std::string_view line = s.substr(at, nl - at);
      at = nl + 1;
      key.clear();
      for (char c : line) {
        if (!internal::Blank(c)) key.push_back(c);
      }
      if (key.empty()) {
        // A blank line is told by its form feeds and vertical tabs, written
        // one per blank line so that two blank lines never read as one.
        for (char c : line) {
          if (c == '\f' || c == '\v') gap.push_back(c);
        }
        if (line.find('\f') != std::string_view::npos) ++g.pages;
        gap.push_back('\n');
        continue;
      }
      auto [it, fresh] = numbers_.try_emplace(key, numbers_.size());
      g.lines.push_back(static_cast<int>(it->second));
      g.text.push_back(line);
      g.gap.push_back(std::move(gap));
      gap.clear();
    }
    g.gap.push_back(std::move(gap));
    return g;
  }

 private:
  std::unordered_map<std::string, size_t> numbers_;
};

// For each base text line, where it stands in a version (-1: not kept).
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

}  // namespace

std::optional<std::string> BlankLineFault(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs,
                                          std::string_view merged) {
  Reader reader;
  const std::array<Gapped, 4> v = {reader.Read(base), reader.Read(ours),
                                   reader.Read(theirs), reader.Read(merged)};
  const Gapped& b = v[0];
  if (std::optional<std::string> fault = PagesFault(b, v[1], v[2], v[3])) {
    return fault;
  }
  std::array<std::vector<long>, 4> at;
  for (size_t i = 1; i < 4; ++i) at[i] = PlacesIn(b.lines, v[i].lines);
  // Pair k is the gap before base text line k (k == size: the file's end);
  // it is one gap in a version when both of its lines stand there next to
  // each other, the file's edges standing everywhere.
  for (size_t k = 0; k <= b.lines.size(); ++k) {
    std::array<size_t, 4> place{};
    bool paired = true;
    for (size_t i = 1; i < 4 && paired; ++i) {
      const long before = k == 0 ? -1 : at[i][k - 1];
      const long after =
          k == b.lines.size() ? static_cast<long>(v[i].lines.size()) : at[i][k];
      paired = (k == 0 || before >= 0) && after >= 0 && after == before + 1;
      place[i] = static_cast<size_t>(after);
    }
    if (!paired) continue;
    const std::string& was = b.gap[k];
    const std::string& o = v[1].gap[place[1]];
    const std::string& t = v[2].gap[place[2]];
    const std::string& m = v[3].gap[place[3]];
    const std::string_view where =
        k < b.lines.size() ? b.text[k] : std::string_view("the end");
    if (o != was && t != was && o != t) {
      return "merge: both sides set the blank lines before " + Quoted(where) +
             " apart";
    }
    const std::string& want = o != was ? o : t;
    if (m != want) {
      return "merge: the blank lines before " + Quoted(where) +
             " are neither side's";
    }
  }
  return std::nullopt;
}

}  // namespace vn::merge
