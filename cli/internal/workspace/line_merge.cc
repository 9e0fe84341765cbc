#include "cli/internal/workspace/line_merge.h"

#include <algorithm>
#include <unordered_set>

#include "core/diffutil/diff.h"

namespace vn::workspace {
namespace internal {

std::vector<std::string_view> SplitMergeLines(std::string_view s) {
  return diffutil::SplitLines(s);
}

std::optional<std::vector<LineDiffOp>> LcsLineDiff(
    const std::vector<std::string_view>& a,
    const std::vector<std::string_view>& b) {
  std::vector<LineDiffOp> ops;
  // Leading equal lines are taken as kept by the walk before it ever looks at
  // the table, and the table's remaining cells depend only on the lines after
  // them, so setting them aside gives the same diff with a smaller table.
  size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) {
    ops.push_back({'=', a[p]});
    ++p;
  }
  const size_t n = a.size() - p, m = b.size() - p;
  if (n != 0 && m != 0 && (n + 1) > kMaxLcsCells / (m + 1)) return std::nullopt;
  const diffutil::Lines rest_a(a.begin() + static_cast<std::ptrdiff_t>(p),
                               a.end());
  const diffutil::Lines rest_b(b.begin() + static_cast<std::ptrdiff_t>(p),
                               b.end());
  for (const auto& l : diffutil::LcsDiff(rest_a, rest_b)) {
    ops.push_back({l.op == ' ' ? '=' : l.op, l.line});
  }
  return ops;
}

std::optional<std::vector<LineChange>> DiffLineChanges(
    const std::vector<std::string_view>& a,
    const std::vector<std::string_view>& b) {
  auto ops = LcsLineDiff(a, b);
  if (!ops) return std::nullopt;
  std::vector<LineChange> changes;
  size_t line = 0;
  std::optional<LineChange> cur;
  for (const auto& op : *ops) {
    if (op.kind == '=') {
      if (cur) changes.push_back(std::move(*cur));
      cur.reset();
      ++line;
      continue;
    }
    if (!cur) cur = LineChange{line, line, {}};
    if (op.kind == '-') {
      ++line;
      cur->base_end = line;
    } else {
      cur->replacement.push_back(op.line);
    }
  }
  if (cur) changes.push_back(std::move(*cur));
  return changes;
}

namespace {
// Whether change x of one side comes wholly before change y of the other.
// Two changes of base lines that only touch (x ends at the line where y
// begins) are both taken: two edits of neighbouring lines. An insertion
// that touches the other side's change of lines is not: the inserted line
// belonged to the lines that change deletes or rewrites (a call added to a
// function the other side deletes, a decorator above it, a key under a
// section it re-indents), and placed beside whatever stands there after the
// change it would join another block. Two insertions at one place conflict
// too.
bool Before(const LineChange& x, const LineChange& y) {
  if (x.base_end < y.base_start) return true;
  return x.base_end == y.base_start && x.base_start != x.base_end &&
         y.base_start != y.base_end;
}

// Whether one of the other side's changes of base lines meets [lo, hi),
// besides one that makes a deletion of deleting[first..last] as well.
bool MeetsOther(const std::vector<LineChange>& deleting, size_t first,
                size_t last, const std::vector<LineChange>& other, size_t lo,
                size_t hi) {
  // The other side's changes stand in base order, and so do their ends.
  auto c = std::partition_point(
      other.begin(), other.end(),
      [lo](const LineChange& o) { return o.base_end <= lo; });
  const auto own_first = deleting.begin() + static_cast<std::ptrdiff_t>(first);
  const auto own_end = deleting.begin() + static_cast<std::ptrdiff_t>(last + 1);
  for (; c != other.end() && c->base_start < hi; ++c) {
    if (c->base_start != c->base_end &&
        std::find(own_first, own_end, *c) == own_end) {
      return true;
    }
  }
  return false;
}

// Whether a deletion of one side could as well stand over a change of base
// lines of the other (diffutil::DeletionSlide): the side's text is the same
// whichever copy of a repeated run it dropped, and where the other side
// edits or deletes a line of the stretch the deletion slides over, that line
// may be in the element the side deleted (an attribute renamed in a block of
// a page the other side removes, the block repeated further on). Taking
// both changes would hide a deletion against an edit. Two deletions with
// lines kept between them that one of them slides over to meet the other
// are one deletion the diff cut in two (a node's closing line and the next
// node's head, a blank line of the two kept), and slide as one.
bool DeletionSlidesOver(const std::vector<std::string_view>& base,
                        const std::vector<LineChange>& deleting,
                        const std::vector<LineChange>& other) {
  auto pure = [](const LineChange& d) {
    return d.replacement.empty() && d.base_start != d.base_end;
  };
  auto floor_of = [&](size_t k) {
    return k > 0 ? deleting[k - 1].base_end : 0;
  };
  auto ceil_of = [&](size_t k) {
    return k + 1 < deleting.size() ? deleting[k + 1].base_start : base.size();
  };
  // The deletions run_first..k-1, as one deletion [run_start, run_end).
  size_t run_first = 0, run_start = 0, run_end = 0;
  bool run = false;
  for (size_t k = 0; k < deleting.size(); ++k) {
    const LineChange& d = deleting[k];
    if (!pure(d)) {
      run = false;
      continue;
    }
    const auto [lo, hi] = diffutil::DeletionSlide(
        base, d.base_start, d.base_end, floor_of(k), ceil_of(k));
    if ((lo != d.base_start || hi != d.base_end) &&
        MeetsOther(deleting, k, k, other, lo, hi)) {
      return true;
    }
    const size_t len = d.base_end - d.base_start;
    bool joined = false;
    if (run) {
      const size_t whole = run_end - run_start + len;
      if (diffutil::DeletionSlide(base, d.base_start, d.base_end, run_end,
                                  ceil_of(k))
              .first == run_end) {
        run_end = run_start + whole;
        joined = true;
      } else if (diffutil::DeletionSlide(base, run_start, run_end,
                                         floor_of(run_first), d.base_start)
                     .second == d.base_start) {
        run_start = d.base_end - whole;
        run_end = d.base_end;
        joined = true;
      }
    }
    if (!joined) {
      run = true;
      run_first = k;
      run_start = d.base_start;
      run_end = d.base_end;
      continue;
    }
    const auto [run_lo, run_hi] = diffutil::DeletionSlide(
        base, run_start, run_end, floor_of(run_first), ceil_of(k));
    if (MeetsOther(deleting, run_first, k, other, run_lo, run_hi)) return true;
  }
  return false;
}
}  // namespace

std::optional<std::vector<std::string_view>> MergeLineChanges(
    const std::vector<std::string_view>& base,
    const std::vector<LineChange>& ours,
    const std::vector<LineChange>& theirs) {
  if (DeletionSlidesOver(base, ours, theirs) ||
      DeletionSlidesOver(base, theirs, ours)) {
    return std::nullopt;
  }
  enum Side { kOurs, kTheirs, kBoth };
  std::vector<std::string_view> out;
  size_t cursor = 0;
  // The change applied last, and its side. Two changes of the two sides that
  // touch (one begins where the other ends) are both applied, unless both add
  // one line: each side has that line once at this place, and applying both
  // would write it twice, so the merge conflicts there.
  const LineChange* prev = nullptr;
  Side prev_side = kBoth;
  auto adds_shared_line = [&](const LineChange& c, Side side) {
    if (prev == nullptr || prev->base_end != c.base_start || side == kBoth ||
        prev_side == kBoth || prev_side == side) {
      return false;
    }
    const std::unordered_set<std::string_view> lines(c.replacement.begin(),
                                                     c.replacement.end());
    for (auto l : prev->replacement) {
      if (lines.contains(l)) return true;
    }
    return false;
  };
  auto apply = [&](const LineChange& c, Side side) -> bool {
    if (c.base_start < cursor || adds_shared_line(c, side)) return false;
    prev = &c;
    prev_side = side;
    out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(cursor),
               base.begin() + static_cast<std::ptrdiff_t>(c.base_start));
    out.insert(out.end(), c.replacement.begin(), c.replacement.end());
    cursor = c.base_end;
    return true;
  };
  size_t oi = 0, ti = 0;
  for (;;) {
    const bool have_o = oi < ours.size(), have_t = ti < theirs.size();
    if (!have_o && !have_t) break;
    bool ok;
    if (!have_t) {
      ok = apply(ours[oi++], kOurs);
    } else if (!have_o) {
      ok = apply(theirs[ti++], kTheirs);
    } else if (ours[oi] == theirs[ti]) {
      ok = apply(ours[oi], kBoth);
      ++oi;
      ++ti;
    } else if (Before(ours[oi], theirs[ti])) {
      ok = apply(ours[oi++], kOurs);
    } else if (Before(theirs[ti], ours[oi])) {
      ok = apply(theirs[ti++], kTheirs);
    } else {
      return std::nullopt;
    }
    if (!ok) return std::nullopt;
  }
  out.insert(
      out.end(),
      base.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, base.size())),
      base.end());
  // Only the last line of a text lacks a line feed. One side's last line
  // without it, followed by a line the other side appended, would join the
  // two into a line neither side has.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (!out[i].ends_with('\n')) return std::nullopt;
  }
  return out;
}

}  // namespace internal

std::optional<std::string> MergeTextLines(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs) {
  if (ours == theirs) return std::string(ours);
  if (base == ours) return std::string(theirs);
  if (base == theirs) return std::string(ours);
  auto b = internal::SplitMergeLines(base);
  auto o = internal::DiffLineChanges(b, internal::SplitMergeLines(ours));
  if (!o) return std::nullopt;
  auto t = internal::DiffLineChanges(b, internal::SplitMergeLines(theirs));
  if (!t) return std::nullopt;
  auto merged = internal::MergeLineChanges(b, *o, *t);
  if (!merged) return std::nullopt;
  std::string out;
  size_t n = 0;
  for (auto l : *merged) n += l.size();
  out.reserve(n);
  for (auto l : *merged) out += l;
  return out;
}

}  // namespace vn::workspace
