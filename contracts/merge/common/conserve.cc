#include "contracts/merge/common/conserve.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/diffutil/diff.h"
#include "core/encoding/quote.h"

namespace vn::merge {
namespace {

using Units = std::vector<std::string_view>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

bool WordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

// Whether the next character after blanks from `from` closes a list, so that
// a comma before it is a trailing one.
bool ClosesList(std::string_view text, size_t from) {
  while (from < text.size() && Blank(text[from])) ++from;
  return from < text.size() &&
         (text[from] == ')' || text[from] == ']' || text[from] == '}');
}

// One version as the rule compares it: its units (a line each, or the tokens
// of its lines) and its lines, each the run of units it holds. Every unit is
// a view into the version itself: rendering only leaves bytes out.
struct Cut {
  Units units;
  std::vector<size_t>
      line_end;  // line k holds units [line_end[k-1], line_end[k])
  Units line;    // line k as it stands
};

Cut CutLines(std::string_view text, unsigned renders) {
  Cut c;
  for (std::string_view l : diffutil::SplitLines(text)) {
    const std::string_view whole = l;
    if ((renders & kRendersLineEnds) != 0) {
      if (l.data() == text.data() && l.starts_with(kByteOrderMark)) {
        l.remove_prefix(kByteOrderMark.size());
      }
      if (l.ends_with('\n')) l.remove_suffix(1);
      if (l.ends_with('\r')) l.remove_suffix(1);
    }
    if ((renders & kRendersBlankLines) != 0 &&
        std::all_of(l.begin(), l.end(), Blank)) {
      continue;
    }
    c.units.push_back(l);
    c.line_end.push_back(c.units.size());
    c.line.push_back(whole);
  }
  return c;
}

// The tokens of a version, line by line; a line without any is left out.
// With indentation kept, a line's first token is viewed with the line's
// indentation, so that it differs from the same token at another depth.
Cut CutTokens(std::string_view text, unsigned renders) {
  Cut c;
  const bool indent = (renders & kKeepsIndentation) != 0;
  const bool words_only = (renders & kRendersPunctuation) != 0;
  size_t line_start =
      text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  size_t first = c.units.size();  // the line's first unit
  auto close_line = [&](size_t end) {
    if (c.units.size() == first) return;
    c.line_end.push_back(c.units.size());
    c.line.push_back(text.substr(line_start, end - line_start));
    first = c.units.size();
  };
  for (size_t i = line_start; i < text.size();) {
    const char ch = text[i];
    if (ch == '\n') {
      close_line(i + 1);
      line_start = ++i;
      continue;
    }
    if (Blank(ch)) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    if (WordByte(ch)) {
      while (end < text.size() && WordByte(text[end])) ++end;
    } else if (words_only || (ch == ',' && ClosesList(text, end))) {
      i = end;
      continue;
    }
    const size_t from = indent && c.units.size() == first ? line_start : i;
    c.units.push_back(text.substr(from, end - from));
    i = end;
  }
  close_line(text.size());
  return c;
}

// The versions cut, their units and lines numbered so that equal ones get
// one number: each is hashed once, here, and everything after compares
// numbers. A version given twice (the same bytes, as a side that a kind's
// rendering leaves as it stands) is cut once.
class Numbered {
 public:
  enum Version : size_t {
    kBase,
    kOurs,
    kTheirs,
    kMerged,
    // The inputs as the sides wrote them, when the four above are a
    // rendered form.
    kWrittenBase,
    kWrittenOurs,
    kWrittenTheirs,
    kVersions,
  };

  Numbered(std::span<const std::string_view> versions, unsigned renders) {
    const bool tokens = (renders & kRendersLayout) != 0;
    for (size_t v = 0; v < versions.size(); ++v) {
      slot_[v] = texts_.size();
      for (size_t w = 0; w < v; ++w) {
        if (versions[w].data() == versions[v].data() &&
            versions[w].size() == versions[v].size()) {
          slot_[v] = slot_[w];
          break;
        }
      }
      if (slot_[v] == texts_.size()) texts_.push_back(versions[v]);
    }
    const size_t n = texts_.size();
    cut_.resize(n);
    units_.resize(n);
    size_t total = 0;
    for (size_t s = 0; s < n; ++s) {
      cut_[s] =
          tokens ? CutTokens(texts_[s], renders) : CutLines(texts_[s], renders);
      total += cut_[s].units.size();
    }
    std::unordered_map<std::string_view, int> number;
    number.reserve(total);
    for (size_t s = 0; s < n; ++s) {
      units_[s].reserve(cut_[s].units.size());
      for (std::string_view u : cut_[s].units) {
        auto [it, fresh] =
            number.try_emplace(u, static_cast<int>(unit_text.size()));
        if (fresh) unit_text.push_back(u);
        units_[s].push_back(it->second);
      }
    }
    if (!tokens) return;  // a line is its one unit
    // A line of tokens is numbered by the numbers of its tokens, viewed as
    // bytes where they stand: units_ is not changed past this point.
    lines_.resize(n);
    size_t lines = 0;
    for (const Cut& c : cut_) lines += c.line_end.size();
    std::unordered_map<std::string_view, int> line_number;
    line_number.reserve(lines);
    for (size_t s = 0; s < n; ++s) {
      const char* bytes = reinterpret_cast<const char*>(units_[s].data());
      lines_[s].reserve(cut_[s].line_end.size());
      size_t from = 0;
      for (size_t end : cut_[s].line_end) {
        const std::string_view key(bytes + from * sizeof(int),
                                   (end - from) * sizeof(int));
        lines_[s].push_back(
            line_number.try_emplace(key, static_cast<int>(line_number.size()))
                .first->second);
        from = end;
      }
    }
  }

  const Cut& cut(size_t v) const { return cut_[slot_[v]]; }
  const std::vector<int>& units(size_t v) const { return units_[slot_[v]]; }
  const std::vector<int>& lines(size_t v) const {
    return lines_.empty() ? units_[slot_[v]] : lines_[slot_[v]];
  }
  // Whether two versions are one text.
  bool Same(size_t v, size_t w) const { return slot_[v] == slot_[w]; }

  std::vector<std::string_view> unit_text;  // by number

 private:
  std::array<size_t, kVersions> slot_{};
  std::vector<std::string_view> texts_;  // the distinct versions
  std::vector<Cut> cut_;
  std::vector<std::vector<int>> units_;
  std::vector<std::vector<int>> lines_;  // when a line holds many units
};

// A side's line diff against the base: the base lines it keeps, those it
// replaced by lines of its own (a base line it did not keep, in a change
// that writes lines in its place) rather than only deleted, and its own
// lines that it added (every line the diff matches with no base line).
struct SideDiff {
  std::vector<bool> kept;      // by base line
  std::vector<bool> replaced;  // by base line
  std::vector<bool> added;     // by side line
};
SideDiff DiffOf(const std::vector<int>& base, const std::vector<int>& side) {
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

// Calls f with each unit of line k of a cut.
template <typename F>
void ForUnits(const Cut& c, const std::vector<int>& units, size_t k, F f) {
  for (size_t u = k == 0 ? 0 : c.line_end[k - 1]; u < c.line_end[k]; ++u) {
    f(units[u]);
  }
}

std::string Shown(std::string_view unit) {
  while (!unit.empty() && (unit.back() == '\n' || unit.back() == '\r')) {
    unit.remove_suffix(1);
  }
  while (!unit.empty() && Blank(unit.front())) unit.remove_prefix(1);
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
  const Cut& base_cut = n.cut(base_version);
  auto fault = [&](size_t k) {
    const std::string_view line = base_cut.line[k];
    return fmt::format(
        "merge: base line {} ({}) is deleted by one side and changed by "
        "the other",
        LineOf(base, line), Shown(line));
  };
  auto blank = [&](size_t k) {
    const std::string_view line = base_cut.line[k];
    return std::all_of(line.begin(), line.end(), Blank);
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
    const std::array<std::string_view, 3>* written) {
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
  // base's order they are a subsequence of it (the earliest match of each is
  // never worse), or, where the kind orders items itself, merged holds each
  // as often.
  const std::vector<int>& b = n.lines(Numbered::kBase);
  const SideDiff diff_o = DiffOf(b, n.lines(Numbered::kOurs));
  const SideDiff diff_t = DiffOf(b, n.lines(Numbered::kTheirs));
  const std::vector<bool>& kept_o = diff_o.kept;
  const std::vector<bool>& kept_t = diff_t.kept;
  const bool ordered = (renders & kRendersOrder) == 0;
  std::vector<int> needed(ordered ? 0 : n.unit_text.size(), 0);
  const Cut& base_cut = n.cut(Numbered::kBase);
  size_t at = 0;
  for (size_t k = 0; k < b.size(); ++k) {
    if (!kept_o[k] || !kept_t[k]) continue;
    bool stands = true;
    for (size_t u = k == 0 ? 0 : base_cut.line_end[k - 1];
         stands && u < base_cut.line_end[k]; ++u) {
      const int id = n.units(Numbered::kBase)[u];
      if (ordered) {
        while (at < m.size() && m[at] != id) ++at;
        stands = at < m.size();
        ++at;
      } else {
        const size_t i = static_cast<size_t>(id);
        stands = ++needed[i] <= count[Numbered::kMerged][i];
      }
    }
    if (!stands) {
      return fmt::format(
          "merge: base line {} ({}), which neither side changed, is "
          "missing{}",
          LineOf(base, base_cut.line[k]), Shown(base_cut.line[k]),
          ordered ? " or out of order" : "");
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
      ForUnits(base_cut, n.units(Numbered::kBase), k, give);
    }
  }
  for (size_t v : {Numbered::kOurs, Numbered::kTheirs}) {
    const SideDiff& d = v == Numbered::kOurs ? diff_o : diff_t;
    for (size_t k = 0; k < d.added.size(); ++k) {
      if (d.added[k]) ForUnits(n.cut(v), n.units(v), k, give);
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
    return DeletedAgainstChanged(n, Numbered::kWrittenBase, (*written)[0],
                                 {&diff_o, &diff_t});
  }
  return std::nullopt;
}

}  // namespace vn::merge
