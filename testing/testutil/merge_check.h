// Checks of clean three-way line merges shared by the merge tests and the
// line merges' fuzz targets: no line of a clean result may occur more often
// than base, ours and theirs justify (OverCountedLine), none less often than
// a side added it (LostAddedLine), and no base line that neither side
// changed may be lost (LostUnchangedLine).
//
// Each side's changes against the base are grouped into regions: changes of
// the two sides that overlap or touch form one region. Outside the regions the
// base stands; inside a region a merge may keep either side's lines, so a line
// is justified there as often as the side that has more of it has it. The
// count of a line in a clean result is at most the sum over the base outside
// the regions and the regions themselves. A merge that applies two touching
// changes which both add a line writes it twice where each side has it once,
// and fails the check.
//
// Which base lines a side kept is decided by a line diff, and two diffs of one
// text can align repeated lines differently; the check takes the larger
// allowance of three alignments (the longest common subsequence, the Myers
// matching, and the Myers matching with its changes moved down as the hunk
// merge moves them), so that neither merger is faulted for its diff's choice.
#ifndef VN_TESTING_TESTUTIL_MERGE_CHECK_H_
#define VN_TESTING_TESTUTIL_MERGE_CHECK_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diffutil/diff.h"

namespace vn::testutil {

// Base lines [start, end) replaced by lines.
struct MergeCheckChange {
  size_t start = 0;
  size_t end = 0;
  diffutil::Lines lines;
};

// The changes of side against base from the longest-common-subsequence diff.
inline std::vector<MergeCheckChange> LcsChanges(const diffutil::Lines& base,
                                                const diffutil::Lines& side) {
  std::vector<MergeCheckChange> out;
  std::optional<MergeCheckChange> cur;
  size_t at = 0;
  for (const auto& op : diffutil::LcsDiff(base, side)) {
    if (op.op == ' ') {
      if (cur) out.push_back(std::move(*cur));
      cur.reset();
      ++at;
      continue;
    }
    if (!cur) cur = MergeCheckChange{at, at, {}};
    if (op.op == '-') {
      cur->end = ++at;
    } else {
      cur->lines.push_back(op.line);
    }
  }
  if (cur) out.push_back(std::move(*cur));
  return out;
}

// The changes of side against base from the Myers line matching.
inline std::vector<MergeCheckChange> MatchedChanges(
    const diffutil::Lines& base, const diffutil::Lines& side) {
  const std::vector<int> match = diffutil::MatchLines(base, side, 0);
  std::vector<MergeCheckChange> out;
  size_t a = 0, b = 0;
  for (size_t i = 0; i <= side.size(); ++i) {
    size_t c = base.size();
    if (i < side.size()) {
      if (match[i] < 0) continue;
      c = static_cast<size_t>(match[i]);
    }
    if (a < c || b < i) {
      out.push_back({a, c,
                     diffutil::Lines(side.begin() + static_cast<long>(b),
                                     side.begin() + static_cast<long>(i))});
    }
    a = c + 1;
    b = i + 1;
  }
  return out;
}

// The same changes with each pure insertion and pure deletion moved as far
// down as equal lines let it, keeping a matched base line before the next
// change: how the hunk merge places a change its matching found higher up.
inline std::vector<MergeCheckChange> SlidDown(
    const diffutil::Lines& base, std::vector<MergeCheckChange> changes) {
  for (size_t k = 0; k < changes.size(); ++k) {
    MergeCheckChange& c = changes[k];
    const size_t next =
        k + 1 < changes.size() ? changes[k + 1].start : base.size() + 1;
    while (c.end < base.size() && c.end + 1 < next &&
           (c.start == c.end) != c.lines.empty() &&
           base[c.end] == (c.lines.empty() ? base[c.start] : c.lines.front())) {
      if (!c.lines.empty()) {
        c.lines.erase(c.lines.begin());
        c.lines.push_back(base[c.end]);
      }
      ++c.start;
      ++c.end;
    }
  }
  return changes;
}

using LineCounts = std::map<std::string_view, size_t>;

// How often each line may occur when each region takes the lines of one side.
inline LineCounts RegionAllowance(const diffutil::Lines& base,
                                  const std::vector<MergeCheckChange>& ours,
                                  const std::vector<MergeCheckChange>& theirs) {
  LineCounts allowed;
  // The lines one side has over base [start, end), given its changes there.
  auto side_counts = [&](const std::vector<const MergeCheckChange*>& changes,
                         size_t start, size_t end) {
    LineCounts n;
    size_t at = start;
    for (const MergeCheckChange* c : changes) {
      for (; at < c->start; ++at) ++n[base[at]];
      for (auto l : c->lines) ++n[l];
      at = c->end;
    }
    for (; at < end; ++at) ++n[base[at]];
    return n;
  };
  size_t oi = 0, ti = 0, at = 0;
  while (oi < ours.size() || ti < theirs.size()) {
    std::vector<const MergeCheckChange*> o, t;
    const bool ours_first =
        ti >= theirs.size() ||
        (oi < ours.size() && ours[oi].start <= theirs[ti].start);
    const MergeCheckChange* seed = ours_first ? &ours[oi++] : &theirs[ti++];
    (ours_first ? o : t).push_back(seed);
    const size_t start = seed->start;
    size_t end = seed->end;
    for (bool joined = true; joined;) {
      joined = false;
      if (oi < ours.size() && ours[oi].start <= end) {
        end = std::max(end, ours[oi].end);
        o.push_back(&ours[oi++]);
        joined = true;
      }
      if (ti < theirs.size() && theirs[ti].start <= end) {
        end = std::max(end, theirs[ti].end);
        t.push_back(&theirs[ti++]);
        joined = true;
      }
    }
    for (; at < start; ++at) ++allowed[base[at]];
    at = end;
    LineCounts a = side_counts(o, start, end), b = side_counts(t, start, end);
    for (const auto& [line, n] : b) a[line] = std::max(a[line], n);
    for (const auto& [line, n] : a) allowed[line] += n;
  }
  for (; at < base.size(); ++at) ++allowed[base[at]];
  return allowed;
}

// How often each line may occur when every change is applied once: the base
// lines no change replaces and every change's lines, where a change both sides
// made counts once, and so does a line that two touching or overlapping changes
// of the two sides both add.
inline LineCounts ChangeAllowance(const diffutil::Lines& base,
                                  const std::vector<MergeCheckChange>& ours,
                                  const std::vector<MergeCheckChange>& theirs) {
  LineCounts allowed;
  std::vector<bool> replaced(base.size());
  for (const auto* side : {&ours, &theirs}) {
    for (const MergeCheckChange& c : *side) {
      for (size_t i = c.start; i < c.end; ++i) replaced[i] = true;
      for (auto l : c.lines) ++allowed[l];
    }
  }
  for (size_t i = 0; i < base.size(); ++i) {
    if (!replaced[i]) ++allowed[base[i]];
  }
  for (const MergeCheckChange& o : ours) {
    for (const MergeCheckChange& t : theirs) {
      const bool same =
          o.start == t.start && o.end == t.end && o.lines == t.lines;
      if (!same && (o.start > t.end || t.start > o.end)) continue;
      LineCounts in_o, in_t;
      for (auto l : o.lines) ++in_o[l];
      for (auto l : t.lines) ++in_t[l];
      for (const auto& [line, n] : in_o) {
        allowed[line] -= std::min(n, in_t[line]);
      }
    }
  }
  return allowed;
}

// The first line of result that occurs more often than base, ours and theirs
// justify, or nothing when every line is justified.
inline std::optional<std::string> OverCountedLine(std::string_view base,
                                                  std::string_view ours,
                                                  std::string_view theirs,
                                                  std::string_view result) {
  const diffutil::Lines b = diffutil::SplitLines(base),
                        o = diffutil::SplitLines(ours),
                        t = diffutil::SplitLines(theirs);
  const std::vector<MergeCheckChange> lcs_o = LcsChanges(b, o),
                                      lcs_t = LcsChanges(b, t),
                                      match_o = MatchedChanges(b, o),
                                      match_t = MatchedChanges(b, t),
                                      slid_o = SlidDown(b, match_o),
                                      slid_t = SlidDown(b, match_t);
  LineCounts allowed;
  for (const LineCounts& a :
       {RegionAllowance(b, lcs_o, lcs_t), ChangeAllowance(b, lcs_o, lcs_t),
        RegionAllowance(b, match_o, match_t),
        ChangeAllowance(b, match_o, match_t),
        RegionAllowance(b, slid_o, slid_t),
        ChangeAllowance(b, slid_o, slid_t)}) {
    for (const auto& [line, n] : a) allowed[line] = std::max(allowed[line], n);
  }
  LineCounts got;
  for (auto l : diffutil::SplitLines(result)) {
    if (++got[l] > allowed[l]) return std::string(l);
  }
  return std::nullopt;
}

// The first line that a clean result has fewer times than a side added it:
// with b, o and t its counts in base, ours and theirs, a side that has it
// more often than the base added it at least that many times, and the other
// side can only have added the same lines or removed base ones, so the
// result holds it at least max(o, t) - b times. Counts do not depend on how a
// diff aligns repeated lines.
inline std::optional<std::string> LostAddedLine(std::string_view base,
                                                std::string_view ours,
                                                std::string_view theirs,
                                                std::string_view result) {
  std::map<std::string_view, std::array<long, 4>> n;
  const std::string_view texts[] = {base, ours, theirs, result};
  for (size_t v = 0; v < 4; ++v) {
    for (auto l : diffutil::SplitLines(texts[v])) ++n[l][v];
  }
  for (const auto& [line, c] : n) {
    const long least = std::max(c[1], c[2]) - c[0];
    if (c[3] < least) {
      return std::string(line) + " (" + std::to_string(c[3]) +
             " times, a side added it " + std::to_string(least) + " times)";
    }
  }
  return std::nullopt;
}

// The first base line that neither side changed and that a clean result
// lost or moved out of the base's order among such lines, or nothing. A
// line counts as unchanged when every alignment of each side that
// OverCountedLine reads leaves it alone, so that neither merger is faulted for
// its diff's choice.
inline std::optional<std::string> LostUnchangedLine(std::string_view base,
                                                    std::string_view ours,
                                                    std::string_view theirs,
                                                    std::string_view result) {
  const diffutil::Lines b = diffutil::SplitLines(base),
                        o = diffutil::SplitLines(ours),
                        t = diffutil::SplitLines(theirs),
                        r = diffutil::SplitLines(result);
  std::vector<bool> changed(b.size(), false);
  for (const auto& changes :
       {LcsChanges(b, o), LcsChanges(b, t), MatchedChanges(b, o),
        MatchedChanges(b, t), SlidDown(b, MatchedChanges(b, o)),
        SlidDown(b, MatchedChanges(b, t))}) {
    for (const MergeCheckChange& c : changes) {
      for (size_t i = c.start; i < c.end; ++i) changed[i] = true;
    }
  }
  size_t at = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (changed[i]) continue;
    while (at < r.size() && r[at] != b[i]) ++at;
    if (at == r.size()) {
      return "base line " + std::to_string(i + 1) + " " + std::string(b[i]);
    }
    ++at;
  }
  return std::nullopt;
}

// The first fault of the three checks above in a clean result, or nothing
// when it keeps both sides.
inline std::optional<std::string> BothSidesFault(std::string_view base,
                                                 std::string_view ours,
                                                 std::string_view theirs,
                                                 std::string_view result) {
  if (auto f = OverCountedLine(base, ours, theirs, result)) {
    return "written too often: " + *f;
  }
  if (auto f = LostAddedLine(base, ours, theirs, result)) {
    return "lost: " + *f;
  }
  if (auto f = LostUnchangedLine(base, ours, theirs, result)) {
    return "lost or moved: " + *f;
  }
  return std::nullopt;
}

}  // namespace vn::testutil

#endif  // VN_TESTING_TESTUTIL_MERGE_CHECK_H_
