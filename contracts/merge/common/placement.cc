#include "contracts/merge/common/placement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "contracts/merge/common/numbered.h"
#include "core/encoding/quote.h"

namespace vn::merge {
namespace {

using internal::Numbered;
using internal::SideDiff;

// A line of a version as a fault quotes it: without its indentation and its
// line end.
std::string QuotedLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && internal::Blank(line.front())) line.remove_prefix(1);
  return encoding::Quote(line);
}

struct PlacedSide {
  size_t version;  // Numbered::kOurs or kTheirs
  const SideDiff* own;
  const char* name;
};

// Where each line stands in merged: its places in order, by line number.
class MergedPlaces {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  MergedPlaces(const std::vector<int>& lines, size_t numbers)
      : start_(numbers + 1, 0), places_(lines.size()) {
    for (int id : lines) ++start_[static_cast<size_t>(id) + 1];
    for (size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    std::vector<uint32_t> next(start_.begin(), start_.end() - 1);
    for (size_t at = 0; at < lines.size(); ++at) {
      places_[next[static_cast<size_t>(lines[at])]++] =
          static_cast<uint32_t>(at);
    }
  }

  // How often line number id stands in merged.
  size_t Count(int id) const {
    return start_[static_cast<size_t>(id) + 1] -
           start_[static_cast<size_t>(id)];
  }
  // Past the earliest place of line number id in merged from `from` on;
  // kNone when it stands nowhere there.
  size_t Past(int id, size_t from) const {
    const auto first = places_.begin() + start_[static_cast<size_t>(id)];
    const auto last = places_.begin() + start_[static_cast<size_t>(id) + 1];
    const auto at = std::lower_bound(first, last, from);
    return at == last ? kNone : *at + 1;
  }

 private:
  std::vector<uint32_t> start_;   // by number, into places_
  std::vector<uint32_t> places_;  // by number, ascending
};

// Each run of lines the side added stands in merged between the nearest of
// its own base lines above and below it that stand there too, in its order,
// each a line of merged as it is (a line the kind wrote anew, joined or
// broken, stands nowhere and brackets nothing). A line that the side or
// merged holds more than once brackets nothing either, as its place cannot
// be told; within the brackets any place of a repeated line of the run
// serves (the earliest is never worse).
std::optional<std::string> SideFault(const Numbered& n, const PlacedSide& s,
                                     const MergedPlaces& places,
                                     std::vector<uint32_t>& count,
                                     PlacedByRule by_rule) {
  const std::vector<int>& lines = n.lines(s.version);
  for (int id : lines) ++count[static_cast<size_t>(id)];
  std::optional<size_t> above;  // the side's line that brackets the run
  std::vector<size_t> run;      // the added lines since, that stand in merged
  auto fault = [&](size_t j) {
    return fmt::format("merge: {}' line {} does not stand where {} put it",
                       s.name, QuotedLine(n.line(s.version, j)), s.name);
  };
  auto check = [&](std::optional<size_t> below) -> std::optional<std::string> {
    size_t at = above ? places.Past(lines[*above], 0) : 0;
    for (size_t j : run) {
      at = places.Past(lines[j], at);
      if (at == MergedPlaces::kNone) return fault(j);
    }
    if (below && places.Past(lines[*below], at) == MergedPlaces::kNone) {
      return fault(run.front());
    }
    return std::nullopt;
  };
  std::optional<std::string> found;
  for (size_t j = 0; j < lines.size() && !found; ++j) {
    const int id = lines[j];
    if (places.Count(id) == 0) continue;
    if (by_rule != nullptr && by_rule(n.line(s.version, j))) continue;
    if (s.own->added[j]) {
      run.push_back(j);
    } else if (places.Count(id) == 1 && count[static_cast<size_t>(id)] == 1) {
      if (!run.empty()) found = check(j);
      run.clear();
      above = j;
    }
  }
  if (!found && !run.empty()) found = check(std::nullopt);
  for (int id : lines) count[static_cast<size_t>(id)] = 0;
  return found;
}

}  // namespace

std::optional<std::string> PlacementFault(const Numbered& numbered,
                                          const SideDiff& ours,
                                          const SideDiff& theirs,
                                          unsigned renders,
                                          PlacedByRule by_rule) {
  if ((renders & kRendersOrder) != 0) return std::nullopt;
  const std::vector<int>& merged = numbered.lines(Numbered::kMerged);
  int numbers = 0;
  for (size_t v : {Numbered::kOurs, Numbered::kTheirs, Numbered::kMerged}) {
    for (int id : numbered.lines(v)) numbers = std::max(numbers, id + 1);
  }
  const MergedPlaces places(merged, static_cast<size_t>(numbers));
  std::vector<uint32_t> count(static_cast<size_t>(numbers), 0);
  const PlacedSide sides[] = {{Numbered::kOurs, &ours, "ours"},
                              {Numbered::kTheirs, &theirs, "theirs"}};
  for (const PlacedSide& s : sides) {
    if (std::optional<std::string> fault =
            SideFault(numbered, s, places, count, by_rule)) {
      return fault;
    }
  }
  return std::nullopt;
}

}  // namespace vn::merge
