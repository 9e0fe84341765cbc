#include "core/diffutil/merge3.h"

#include <algorithm>

#include "core/diffutil/diff.h"

namespace vn::diffutil {
namespace {

// One change of one side: base lines [start, end) replaced by lines.
struct LineHunk {
  size_t start = 0;
  size_t end = 0;
  Lines lines;
};

// A run of overlapping or touching changes of both sides.
struct MergeCluster {
  size_t start = 0;
  size_t end = 0;
  std::vector<const LineHunk*> ours;
  std::vector<const LineHunk*> theirs;
  Lines ours_side;
  Lines theirs_side;
  bool conflict = false;

  // The lines one side has over the cluster's range.
  Lines SideLines(const Lines& base,
                  const std::vector<const LineHunk*>& hunks) const {
    Lines out;
    size_t at = start;
    for (const LineHunk* h : hunks) {
      out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(at),
                 base.begin() + static_cast<std::ptrdiff_t>(h->start));
      out.insert(out.end(), h->lines.begin(), h->lines.end());
      at = h->end;
    }
    out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(at),
               base.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
  }

  void Resolve(const Lines& base) {
    ours_side = SideLines(base, ours);
    theirs_side = SideLines(base, theirs);
    conflict = !ours.empty() && !theirs.empty() && ours_side != theirs_side;
  }

  void Absorb(const Lines& base, const MergeCluster& later) {
    end = later.end;
    ours.insert(ours.end(), later.ours.begin(), later.ours.end());
    theirs.insert(theirs.end(), later.theirs.begin(), later.theirs.end());
    Resolve(base);
  }
};

// Moves each pure insertion and pure deletion as far down as equal lines let
// it (an inserted block whose first line equals the base line after it reads
// the same one line further on; so does a deleted range whose first line
// equals the line after it), keeping at least one matched base line before
// the next hunk. Both sides' diffs then place one change alike wherever the
// matching found it: the same blank line both sides appended, matched once
// before the base's last blank line and once after it, is one change written
// once, not two written twice.
void SlideDown(const Lines& base, std::vector<LineHunk>& hunks) {
  for (size_t k = 0; k < hunks.size(); ++k) {
    LineHunk& h = hunks[k];
    const size_t next =
        k + 1 < hunks.size() ? hunks[k + 1].start : base.size() + 1;
    if (h.start == h.end && !h.lines.empty()) {
      while (h.end < base.size() && h.end + 1 < next &&
             base[h.end] == h.lines.front()) {
        h.lines.erase(h.lines.begin());
        h.lines.push_back(base[h.end]);
        h.start = ++h.end;
      }
    } else if (h.start < h.end && h.lines.empty()) {
      while (h.end < base.size() && h.end + 1 < next &&
             base[h.end] == base[h.start]) {
        ++h.start;
        ++h.end;
      }
    }
  }
}

// The changes of side against base, from the line matching; two hunks are
// always separated by at least one matched base line.
std::vector<LineHunk> ChangeHunks(const Lines& base, const Lines& side) {
  const std::vector<int> match = MatchLines(base, side, 0);
  std::vector<LineHunk> out;
  size_t a = 0, b = 0;
  for (size_t i = 0; i <= side.size(); ++i) {
    size_t c;
    if (i < side.size()) {
      if (match[i] < 0) continue;
      c = static_cast<size_t>(match[i]);
    } else {
      c = base.size();
    }
    if (a < c || b < i) {
      out.push_back({a, c,
                     Lines(side.begin() + static_cast<std::ptrdiff_t>(b),
                           side.begin() + static_cast<std::ptrdiff_t>(i))});
    }
    a = c + 1;
    b = i + 1;
  }
  SlideDown(base, out);
  return out;
}

// A deletion that could as well stand over base lines the other side
// changes (DeletionSlide: the side's text is the same whichever copy of a
// repeated run it dropped) is taken as a change of the whole stretch it
// slides over, the lines around the dropped run written as they stand: the
// same text, now meeting the other side's change, so that the two merge or
// conflict as one cluster. Apart, an edit of the element the side deleted
// would be kept beside the deletion of its copy.
void WidenSlidingDeletions(const Lines& base, std::vector<LineHunk>& mine,
                           const std::vector<LineHunk>& other) {
  for (size_t k = 0; k < mine.size(); ++k) {
    LineHunk& h = mine[k];
    if (!h.lines.empty() || h.start == h.end) continue;
    // One matched base line stays between two changes of a side.
    const size_t floor = k > 0 ? mine[k - 1].end + 1 : 0;
    const size_t ceil =
        k + 1 < mine.size() ? mine[k + 1].start - 1 : base.size();
    const auto [lo, hi] = DeletionSlide(base, h.start, h.end, floor, ceil);
    if (lo == h.start && hi == h.end) continue;
    const bool meets =
        std::any_of(other.begin(), other.end(), [&](const LineHunk& o) {
          return o.start != o.end && o.start < hi && lo < o.end &&
                 !(o.start == h.start && o.end == h.end && o.lines.empty());
        });
    if (!meets) continue;
    Lines around(base.begin() + static_cast<std::ptrdiff_t>(lo),
                 base.begin() + static_cast<std::ptrdiff_t>(h.start));
    around.insert(around.end(),
                  base.begin() + static_cast<std::ptrdiff_t>(h.end),
                  base.begin() + static_cast<std::ptrdiff_t>(hi));
    h = {lo, hi, std::move(around)};
  }
}

std::vector<MergeCluster> Clusters(const Lines& base,
                                   const std::vector<LineHunk>& ours,
                                   const std::vector<LineHunk>& theirs) {
  std::vector<MergeCluster> out;
  size_t oi = 0, ti = 0;
  while (oi < ours.size() || ti < theirs.size()) {
    MergeCluster c;
    if (oi < ours.size() &&
        (ti >= theirs.size() || ours[oi].start <= theirs[ti].start)) {
      c.ours.push_back(&ours[oi++]);
      c.start = c.ours.back()->start;
      c.end = c.ours.back()->end;
    } else {
      c.theirs.push_back(&theirs[ti++]);
      c.start = c.theirs.back()->start;
      c.end = c.theirs.back()->end;
    }
    for (bool joined = true; joined;) {
      joined = false;
      const bool had_ours = !c.ours.empty();
      if (oi < ours.size() &&
          (ours[oi].start < c.end ||
           (ours[oi].start == c.end && !c.theirs.empty()))) {
        c.end = std::max(c.end, ours[oi].end);
        c.ours.push_back(&ours[oi++]);
        joined = true;
      }
      if (ti < theirs.size() && (theirs[ti].start < c.end ||
                                 (theirs[ti].start == c.end && had_ours))) {
        c.end = std::max(c.end, theirs[ti].end);
        c.theirs.push_back(&theirs[ti++]);
        joined = true;
      }
    }
    c.Resolve(base);
    out.push_back(std::move(c));
  }
  return out;
}

// Conflicts take in every cluster within two unchanged base lines of them,
// before and after, for as long as they still conflict. A cluster that
// stops conflicting once a neighbour is taken in (the neighbour's change
// makes both sides read alike there) takes in no more: the output writes one
// side of a clean cluster, which holds every change of the cluster only when
// both sides read alike over it or one side changed nothing in it, and a
// further neighbour would break that and lose the other side's change.
void AbsorbNeighbours(const Lines& base, std::vector<MergeCluster>& cs) {
  for (size_t i = 0; i < cs.size(); ++i) {
    while (cs[i].conflict && i > 0 && cs[i].start - cs[i - 1].end <= 2) {
      cs[i - 1].Absorb(base, cs[i]);
      cs.erase(cs.begin() + static_cast<std::ptrdiff_t>(i));
      --i;
    }
    while (cs[i].conflict && i + 1 < cs.size() &&
           cs[i + 1].start - cs[i].end <= 2) {
      cs[i].Absorb(base, cs[i + 1]);
      cs.erase(cs.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
  }
}

std::string Join(const Lines& lines) {
  std::string out;
  for (auto l : lines) out.append(l);
  return out;
}

}  // namespace

Merge3Result Merge3WithHunks(std::string_view base_data,
                             std::string_view ours_data,
                             std::string_view theirs_data,
                             std::string_view ours_label,
                             std::string_view theirs_label,
                             std::string_view base_label) {
  if (ours_data == theirs_data || base_data == theirs_data) {
    return {std::string(ours_data), {}};
  }
  if (base_data == ours_data) return {std::string(theirs_data), {}};

  const Lines base = SplitLines(base_data);
  std::vector<LineHunk> ours = ChangeHunks(base, SplitLines(ours_data));
  std::vector<LineHunk> theirs = ChangeHunks(base, SplitLines(theirs_data));
  const std::vector<LineHunk> ours_as_diffed = ours;
  WidenSlidingDeletions(base, ours, theirs);
  WidenSlidingDeletions(base, theirs, ours_as_diffed);
  std::vector<MergeCluster> clusters = Clusters(base, ours, theirs);
  AbsorbNeighbours(base, clusters);

  Merge3Result r;
  std::string& out = r.merged;
  int line_count = 0;
  auto emit = [&](std::string_view line) {
    out.append(line);
    ++line_count;
  };
  auto emit_side = [&](const Lines& side) {
    for (auto l : side) {
      emit(l);
      if (!l.ends_with('\n')) out += '\n';
    }
  };
  size_t at = 0;
  for (const MergeCluster& c : clusters) {
    for (; at < c.start; ++at) emit(base[at]);
    at = c.end;
    if (!c.conflict) {
      for (auto l : c.ours.empty() ? c.theirs_side : c.ours_side) emit(l);
      continue;
    }
    ConflictHunk h;
    emit("<<<<<<< ");
    out.append(ours_label);
    out += '\n';
    h.start_line = line_count;
    emit_side(c.ours_side);
    const Lines base_side(base.begin() + static_cast<std::ptrdiff_t>(c.start),
                          base.begin() + static_cast<std::ptrdiff_t>(c.end));
    if (!base_label.empty()) {
      emit("||||||| ");
      out.append(base_label);
      out += '\n';
      emit_side(base_side);
    }
    emit("=======\n");
    emit_side(c.theirs_side);
    emit(">>>>>>> ");
    out.append(theirs_label);
    out += '\n';
    h.end_line = line_count;
    h.base_start_line = static_cast<int>(c.start) + 1;
    h.base_end_line = static_cast<int>(c.end > c.start ? c.end : c.start + 1);
    h.base = Join(base_side);
    h.ours = Join(c.ours_side);
    h.theirs = Join(c.theirs_side);
    r.hunks.push_back(std::move(h));
  }
  for (; at < base.size(); ++at) emit(base[at]);
  return r;
}

}  // namespace vn::diffutil
