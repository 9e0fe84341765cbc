#include "contracts/merge/common/conserve.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "contracts/merge/common/numbered.h"
#include "core/diffutil/diff.h"
#include "core/encoding/quote.h"

namespace vn::merge {

using internal::DiffOf;
using internal::Numbered;
using internal::SideDiff;

SideDiff internal::DiffOf(const std::vector<int>& base,
                          const std::vector<int>& side) {
  SideDiff d{std::vector<bool>(base.size(), false),
             std::vector<bool>(base.size(), false),
             std::vector<bool>(side.size(), true)};
  const std::vector<int> match =
      diffutil::MatchLineIds(base, side, diffutil::kMyersDiffBound);
  size_t next_base = 0, next_side = 0;  // past the last matched pair
  auto change = [&](size_t base_end, size_t side_end) {
    if (side_end > next_side) {
      for (size_t k = next_base; k < base_end; ++k) d.replaced[k] = true;
    }
  };
  for (size_t j = 0; j < match.size(); ++j) {
    if (match[j] < 0) continue;
    const size_t k = static_cast<size_t>(match[j]);
    change(k, j);
    d.kept[k] = true;
    d.added[j] = false;
    next_base = k + 1;
    next_side = j + 1;
  }
  change(base.size(), side.size());
  return d;
}

namespace {

std::string Shown(std::string_view unit) {
  while (!unit.empty() && (unit.back() == '\n' || unit.back() == '\r')) {
    unit.remove_suffix(1);
  }
  while (!unit.empty() && internal::Blank(unit.front())) unit.remove_prefix(1);
  return encoding::Quote(unit);
}

// The 1-based line of text on which part, a view into it, begins.
size_t LineOf(std::string_view text, std::string_view part) {
  const size_t at = static_cast<size_t>(part.data() - text.data());
  return 1 +
         static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

// (c) A base line that one side deleted and the other replaced by lines of
// its own is a conflict whatever the result: a clean one drops either the
// deletion or the replacement (a declaration one side deleted and the
// other renamed, which no key can tell from a new one).
std::optional<std::string> ChangedAgainstDeleted(const Numbered& n,
                                                 size_t base_version,
                                                 std::string_view base,
                                                 const SideDiff& diff_o,
                                                 const SideDiff& diff_t) {
  auto fault = [&](size_t k) {
    const std::string_view line = n.line(base_version, k);
    return fmt::format(
        "merge: base line {} ({}) is deleted by one side and changed by "
        "the other",
        LineOf(base, line), Shown(line));
  };
  auto blank = [&](size_t k) {
    const std::string_view line = n.line(base_version, k);
    return std::all_of(line.begin(), line.end(), internal::Blank);
  };
  for (size_t k = 0; k < diff_o.kept.size(); ++k) {
    if (blank(k)) continue;
    const bool deleted_o = !diff_o.kept[k] && !diff_o.replaced[k];
    const bool deleted_t = !diff_t.kept[k] && !diff_t.replaced[k];
    if ((deleted_o && diff_t.replaced[k]) ||
        (deleted_t && diff_o.replaced[k])) {
      return fault(k);
    }
  }
  // A run of lines a side deleted may stand as well a few lines up or down,
  // where base repeats it (one of two equal blocks deleted): no diff can tell
  // which copy the side meant. Where a line the run could stand on instead is
  // one the other side changed, one reading is a conflict, so the merge is
  // not sure and refuses. A run slides only over lines its side kept, so
  // the search is linear in base.
  const std::vector<int>& lines = n.lines(base_version);
  const size_t count = lines.size();
  for (const auto& [x, y] : {std::pair{&diff_o, &diff_t}, {&diff_t, &diff_o}}) {
    auto deleted = [&](size_t k) { return !x->kept[k] && !x->replaced[k]; };
    for (size_t a = 0; a < count;) {
      if (!deleted(a)) {
        ++a;
        continue;
      }
      size_t b = a;
      while (b < count && deleted(b)) ++b;
      // Up: line a-s leaves and line b-s takes its place as deleted.
      for (size_t s = 1;
           s <= a && x->kept[a - s] && lines[a - s] == lines[b - s]; ++s) {
        if (y->replaced[a - s] && !blank(a - s)) return fault(a - s);
      }
      // Down: line b-1+s leaves and line a-1+s takes its place.
      for (size_t s = 1; b - 1 + s < count && x->kept[b - 1 + s] &&
                         lines[b - 1 + s] == lines[a - 1 + s];
           ++s) {
        if (y->replaced[b - 1 + s] && !blank(b - 1 + s)) {
          return fault(b - 1 + s);
        }
      }
      a = b;
    }
  }
  return std::nullopt;
}

// Where run first stands whole in units from `from` on (units.size() when
// nowhere).
size_t RunAt(const std::vector<int>& units, size_t from,
             const std::vector<int>& run) {
  const auto found =
      std::search(units.begin() + static_cast<std::ptrdiff_t>(from),
                  units.end(), run.begin(), run.end());
  return static_cast<size_t>(found - units.begin());
}

// The flags that the broader Renders flags imply.
unsigned Implied(unsigned renders) {
  if ((renders & kRendersPunctuation) != 0) renders |= kRendersLayout;
  if ((renders & kRendersLayout) != 0) {
    renders |= kRendersLineEnds | kRendersBlankLines;
  }
  return renders;
}

// Rule (c) on the three inputs from base_version on (kBase or
// kWrittenBase); the diff of a side that is the same text as in rendered
// (given when already taken) is taken once.
std::optional<std::string> DeletedAgainstChanged(
    const Numbered& n, size_t base_version, std::string_view base,
    const std::array<const SideDiff*, 2>& rendered = {}) {
  std::optional<SideDiff> own[2];
  const SideDiff* diff[2];
  for (size_t i = 0; i < 2; ++i) {
    const size_t side = base_version + 1 + i;
    if (rendered[i] != nullptr && n.Same(base_version, Numbered::kBase) &&
        n.Same(side, Numbered::kOurs + i)) {
      diff[i] = rendered[i];
    } else {
      own[i] = DiffOf(n.lines(base_version), n.lines(side));
      diff[i] = &*own[i];
    }
  }
  return ChangedAgainstDeleted(n, base_version, base, *diff[0], *diff[1]);
}

}  // namespace

std::optional<std::string> DeletedAgainstChangedFault(std::string_view base,
                                                      std::string_view ours,
                                                      std::string_view theirs,
                                                      unsigned renders) {
  const std::string_view versions[] = {base, ours, theirs};
  return DeletedAgainstChanged(Numbered(versions, Implied(renders)),
                               Numbered::kBase, base);
}

std::optional<std::string> ConservationFault(
    std::string_view base, std::string_view ours, std::string_view theirs,
    std::string_view merged, unsigned renders,
    const std::array<std::string_view, 3>* written,
    const ReadingRule& further) {
  renders = Implied(renders);
  std::string_view versions[Numbered::kVersions] = {base, ours, theirs, merged};
  size_t count_of_versions = 4;
  if (written != nullptr) {
    std::copy(written->begin(), written->end(), versions + 4);
    count_of_versions = Numbered::kVersions;
  }
  const Numbered n(std::span(versions, count_of_versions), renders);
  const std::vector<int>& m = n.units(Numbered::kMerged);
  std::array<std::vector<int>, 4> count;
  for (size_t v = 0; v < 4; ++v) {
    count[v].assign(n.unit_text.size(), 0);
    for (int id : n.units(v)) ++count[v][static_cast<size_t>(id)];
  }

  // (a) The units of the lines neither side changed stand in merged: in the
  // base's order, each line as a line, or, where the kind orders items
  // itself, merged holds each as often. A line as a line: its units stand
  // together, as one run, and never within a line that a side wrote (one it
  // added or changed) but where they are that whole line, so that a line
  // whose units a side's line beside it repeats is missing where it is
  // dropped. The earliest run of each is never worse.
  const std::vector<int>& b = n.lines(Numbered::kBase);
  const SideDiff diff_o = DiffOf(b, n.lines(Numbered::kOurs));
  const SideDiff diff_t = DiffOf(b, n.lines(Numbered::kTheirs));
  const std::vector<bool>& kept_o = diff_o.kept;
  const std::vector<bool>& kept_t = diff_t.kept;
  const bool ordered = (renders & kRendersOrder) == 0;
  std::vector<int> needed(ordered ? 0 : n.unit_text.size(), 0);
  std::vector<bool> side_line(ordered ? n.line_numbers() : 0, false);
  if (ordered) {
    for (size_t v : {Numbered::kOurs, Numbered::kTheirs}) {
      const SideDiff& d = v == Numbered::kOurs ? diff_o : diff_t;
      const std::vector<int>& lines = n.lines(v);
      for (size_t k = 0; k < lines.size(); ++k) {
        if (d.added[k]) side_line[static_cast<size_t>(lines[k])] = true;
      }
    }
  }
  // Whether units [p, p + size) of merged stand as a base line may: within
  // no line a side wrote but as that whole line.
  auto as_a_line = [&](size_t p, size_t size) {
    for (size_t l = n.LineOfUnit(Numbered::kMerged, p);; ++l) {
      const size_t from = n.LineStart(Numbered::kMerged, l);
      const size_t to = n.LineEnd(Numbered::kMerged, l);
      const size_t number = static_cast<size_t>(n.lines(Numbered::kMerged)[l]);
      if (side_line[number] && (from != p || to != p + size)) return false;
      if (to >= p + size) return true;
    }
  };
  std::vector<int> run;
  size_t at = 0;
  for (size_t k = 0; k < b.size(); ++k) {
    if (!kept_o[k] || !kept_t[k]) continue;
    bool stands = true;
    if (ordered) {
      run.clear();
      n.ForUnits(Numbered::kBase, k, [&](int id) { run.push_back(id); });
      if (run.empty()) continue;
      size_t found = RunAt(m, at, run);
      while (found < m.size() && !as_a_line(found, run.size())) {
        found = RunAt(m, found + 1, run);
      }
      stands = found < m.size();
      at = found + run.size();
    } else {
      n.ForUnits(Numbered::kBase, k, [&](int id) {
        const size_t i = static_cast<size_t>(id);
        stands = stands && ++needed[i] <= count[Numbered::kMerged][i];
      });
    }
    if (!stands) {
      const std::string_view line = n.line(Numbered::kBase, k);
      return fmt::format(
          "merge: base line {} ({}), which neither side changed, is "
          "missing{}",
          LineOf(base, line), Shown(line), ordered ? " or out of order" : "");
    }
  }

  if (std::optional<std::string> fault =
          ChangedAgainstDeleted(n, Numbered::kBase, base, diff_o, diff_t)) {
    return fault;
  }

  // (b) No unit more often than the sides' own changes give it: by the
  // counts, and by the diffs, the units of the lines both sides kept and of
  // the lines each side added, so that a line one side deleted and the other
  // kept as it was does not stand (a declaration one side deleted and the
  // other renamed, kept under its new name).
  std::vector<int> given(n.unit_text.size(), 0);
  auto give = [&](int id) { ++given[static_cast<size_t>(id)]; };
  for (size_t k = 0; k < b.size(); ++k) {
    if (kept_o[k] && kept_t[k]) {
      n.ForUnits(Numbered::kBase, k, give);
    }
  }
  for (size_t v : {Numbered::kOurs, Numbered::kTheirs}) {
    const SideDiff& d = v == Numbered::kOurs ? diff_o : diff_t;
    for (size_t k = 0; k < d.added.size(); ++k) {
      if (d.added[k]) n.ForUnits(v, k, give);
    }
  }
  const char* what = (renders & kRendersPunctuation) != 0 ? "word"
                     : (renders & kRendersLayout) != 0    ? "token"
                                                          : "line";
  for (int id : m) {
    const size_t k = static_cast<size_t>(id);
    const int in_ours = count[Numbered::kOurs][k];
    const int in_theirs = count[Numbered::kTheirs][k];
    const int most = std::min(
        given[k], std::max({in_ours, in_theirs,
                            in_ours + in_theirs - count[Numbered::kBase][k]}));
    if (count[Numbered::kMerged][k] > most) {
      return fmt::format(
          "merge: {} {} stands {} times, more than the sides give ({})", what,
          Shown(n.unit_text[k]), count[Numbered::kMerged][k], most);
    }
  }
  // A rendered form may pair a side's changed line with none of base's (a
  // sorted block moves it): the sides as written tell a deletion against a
  // change the rendered diff took for a deletion and an insertion.
  if (written != nullptr) {
    if (std::optional<std::string> fault = DeletedAgainstChanged(
            n, Numbered::kWrittenBase, (*written)[0], {&diff_o, &diff_t})) {
      return fault;
    }
  }
  if (further) return further(n, diff_o, diff_t, renders);
  return std::nullopt;
}

}  // namespace vn::merge
