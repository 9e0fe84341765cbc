#include "contracts/merge/common/placement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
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

// A byte of a word token: letters, digits, "_" and any non-ASCII byte.
constexpr bool WordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

struct PlacedSide {
  size_t version;  // Numbered::kOurs or kTheirs
  const SideDiff* own;
  const SideDiff* other;
  const char* name;
  const char* other_name;
};

// Where the other side wrote lines of its own: marks by place, the gap
// before base line g at 2g (lines added there) and a base line k at 2k + 1
// (deleted in a stretch where the side also added lines, the lines that
// replace it standing in the gap above the stretch), summed up so that a
// range is asked at once. A stretch the side only deleted bears no mark.
class OtherAdditions {
 public:
  explicit OtherAdditions(const SideDiff& other)
      : sum_(2 * other.kept.size() + 2, 0) {
    const size_t n = other.kept.size();
    std::vector<uint8_t> mark(2 * n + 1, 0);
    size_t gap = 0;   // past the base line the side kept last
    size_t base = 0;  // the next base line
    bool adds = false;
    for (size_t j = 0; j <= other.added.size(); ++j) {
      if (j < other.added.size() && other.added[j]) {
        adds = true;
        continue;
      }
      size_t next = base;  // the base line side line j keeps
      while (next < n && !other.kept[next]) ++next;
      if (adds) {
        mark[2 * gap] = 1;
        for (size_t k = gap; k < next; ++k) mark[2 * k + 1] = 1;
      }
      adds = false;
      gap = base = next + 1;
    }
    for (size_t i = 0; i < mark.size(); ++i) sum_[i + 1] = sum_[i] + mark[i];
  }
  // Whether the side wrote lines of its own anywhere from base line above to
  // base line below (both included; nullopt: the start or the end of the
  // file).
  bool Between(std::optional<size_t> above, std::optional<size_t> below) const {
    const size_t from = above ? 2 * *above + 1 : 0;
    const size_t to = below ? 2 * *below + 1 : sum_.size() - 2;
    return sum_[to + 1] != sum_[from];
  }
  // Whether the side deleted base line k where it also wrote lines (a line
  // it rewrote), not in a stretch it only deleted.
  bool Rewrote(size_t k) const { return sum_[2 * k + 2] != sum_[2 * k + 1]; }

 private:
  std::vector<uint32_t> sum_;
};

// The base line each line of a side that is not its own stands for, in
// order: the side's diff pairs them one to one.
std::vector<size_t> KeptBaseLines(const SideDiff& d) {
  std::vector<size_t> out;
  for (size_t k = 0; k < d.kept.size(); ++k) {
    if (d.kept[k]) out.push_back(k);
  }
  return out;
}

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
                                     const std::vector<bool>& merged_units,
                                     std::vector<uint32_t>& count,
                                     PlacedByRule by_rule) {
  const std::vector<int>& lines = n.lines(s.version);
  for (int id : lines) ++count[static_cast<size_t>(id)];
  const std::vector<size_t> kept_base = KeptBaseLines(*s.own);
  const OtherAdditions other(*s.other);
  size_t kept_seen = 0;  // the side's lines so far that are base lines
  // An added line of which no unit stands in merged, where the other side
  // added nothing about its place (it left the place alone, or only deleted
  // lines there): nothing there could have joined it.
  auto dropped = [&](size_t j) {
    bool gone = false;
    n.ForUnits(s.version, j, [&](int u) {
      gone = gone || static_cast<size_t>(u) >= merged_units.size() ||
             !merged_units[static_cast<size_t>(u)];
    });
    if (!gone) return false;
    const std::optional<size_t> above =
        kept_seen == 0 ? std::nullopt : std::optional(kept_base[kept_seen - 1]);
    const std::optional<size_t> below =
        kept_seen < kept_base.size() ? std::optional(kept_base[kept_seen])
                                     : std::nullopt;
    return !other.Between(above, below);
  };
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
    if (!s.own->added[j] && kept_seen < kept_base.size()) ++kept_seen;
    if (by_rule != nullptr && by_rule(n.line(s.version, j))) continue;
    if (places.Count(id) == 0) {
      if (s.own->added[j] && dropped(j)) {
        found = fmt::format(
            "merge: {}' line {} is missing, where {} added nothing "
            "beside it",
            s.name, QuotedLine(n.line(s.version, j)), s.other_name);
      }
      continue;
    }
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

// The most units of one changed stretch (with a line of context on each
// side) that the rule diffs unit by unit; a larger rewrite is judged by its
// lines alone.
constexpr size_t kMostStretchUnits = 4096;

// Within each stretch of lines the side changed, the words it added stand in
// merged in its order between the nearest words it kept around them there:
// an item placed inside a bracketed list, or a line whose trailing comma the
// kind writes as its layout, which no line of merged holds as it stands. The
// stretch is diffed unit by unit against the base lines it replaced, a line
// of context on each side; a word that merged or the side holds more than
// once brackets nothing, and a word merged does not hold is left out. A
// stretch that holds a line the kind places, or whose items it orders, by a
// rule of its own is left to that rule.
std::optional<std::string> UnitFault(const Numbered& n, const PlacedSide& s,
                                     const MergedPlaces& places,
                                     std::vector<uint32_t>& count,
                                     PlacedByRule by_rule,
                                     PlacedByRule items_by_rule) {
  const std::vector<int>& side_units = n.units(s.version);
  const std::vector<int>& base_units = n.units(Numbered::kBase);
  const size_t base_lines = n.lines(Numbered::kBase).size();
  const size_t side_lines = n.lines(s.version).size();
  for (int id : side_units) ++count[static_cast<size_t>(id)];
  // Only words are placed: a separator or bracket the kind writes as its
  // layout pairs with either neighbour in a diff.
  std::vector<bool> word(n.unit_text.size());
  for (size_t id = 0; id < word.size(); ++id) {
    const std::string_view u = n.unit_text[id];
    word[id] = !u.empty() && WordByte(u.back());
  }
  auto fault = [&](size_t u) {
    return fmt::format(
        "merge: {}' line {} does not stand where {} put it", s.name,
        QuotedLine(n.line(s.version, n.LineOfUnit(s.version, u))), s.name);
  };
  // The side's units [from, to) that it added between units it kept.
  auto stretch = [&](size_t side_from, size_t side_to, size_t base_from,
                     size_t base_to) -> std::optional<std::string> {
    const std::vector<int> side(side_units.begin() + side_from,
                                side_units.begin() + side_to);
    const std::vector<int> base(base_units.begin() + base_from,
                                base_units.begin() + base_to);
    const internal::SideDiff d = internal::DiffOf(base, side);
    std::optional<size_t> above;
    std::vector<size_t> run;
    auto check =
        [&](std::optional<size_t> below) -> std::optional<std::string> {
      size_t at = above ? places.Past(side[*above], 0) : 0;
      for (size_t p : run) {
        at = places.Past(side[p], at);
        if (at == MergedPlaces::kNone) return fault(side_from + p);
      }
      if (below && places.Past(side[*below], at) == MergedPlaces::kNone) {
        return fault(side_from + run.front());
      }
      return std::nullopt;
    };
    for (size_t p = 0; p < side.size(); ++p) {
      const size_t id = static_cast<size_t>(side[p]);
      if (places.Count(side[p]) == 0 || !word[id]) continue;
      if (d.added[p]) {
        run.push_back(p);
      } else if (places.Count(side[p]) == 1 && count[id] == 1) {
        if (!run.empty()) {
          if (std::optional<std::string> f = check(p)) return f;
        }
        run.clear();
        above = p;
      }
    }
    if (!run.empty()) return check(std::nullopt);
    return std::nullopt;
  };
  std::optional<std::string> found;
  size_t i = 0;  // the next base line
  for (size_t j = 0; j < side_lines && !found;) {
    if (!s.own->added[j]) {
      while (i < base_lines && !s.own->kept[i]) ++i;
      ++i;
      ++j;
      continue;
    }
    size_t j2 = j;
    bool by_rules = false;
    while (j2 < side_lines && s.own->added[j2]) {
      const std::string_view line = n.line(s.version, j2);
      by_rules = by_rules || (by_rule != nullptr && by_rule(line)) ||
                 (items_by_rule != nullptr && items_by_rule(line));
      ++j2;
    }
    size_t i2 = i;
    while (i2 < base_lines && !s.own->kept[i2]) ++i2;
    // A line of context each way: the pair of kept lines around it.
    const size_t side_from = n.LineStart(s.version, j > 0 ? j - 1 : j);
    const size_t side_to = n.LineEnd(s.version, j2 < side_lines ? j2 : j2 - 1);
    const size_t base_from =
        i > 0 ? n.LineStart(Numbered::kBase, i - 1)
              : (i < base_lines ? n.LineStart(Numbered::kBase, i) : 0);
    const size_t base_to = i2 < base_lines ? n.LineEnd(Numbered::kBase, i2)
                           : i2 > 0        ? n.LineEnd(Numbered::kBase, i2 - 1)
                                           : 0;
    if (!by_rules &&
        side_to - side_from + base_to - base_from <= kMostStretchUnits) {
      found = stretch(side_from, side_to, base_from, base_to);
    }
    i = i2;
    j = j2;
  }
  for (int id : side_units) count[static_cast<size_t>(id)] = 0;
  return found;
}

// The text of a line after its indentation, without its line end.
std::string_view Content(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && internal::Blank(line.front())) line.remove_prefix(1);
  return line;
}

bool OpensWith(std::string_view line,
               std::initializer_list<std::string_view> markers) {
  const std::string_view c = Content(line);
  for (std::string_view m : markers) {
    if (c.starts_with(m)) return true;
  }
  return false;
}

}  // namespace

bool HashCommentLine(std::string_view line) { return OpensWith(line, {"#"}); }
bool SlashCommentLine(std::string_view line) {
  return OpensWith(line, {"//", "/*"});
}
bool HashOrSlashCommentLine(std::string_view line) {
  return OpensWith(line, {"#", "//", "/*"});
}
bool SemicolonOrHashCommentLine(std::string_view line) {
  return OpensWith(line, {";", "#"});
}
bool DashDashCommentLine(std::string_view line) {
  return OpensWith(line, {"--", "{-"});
}
bool PercentCommentLine(std::string_view line) {
  return OpensWith(line, {"%"});
}
bool HashOrBangCommentLine(std::string_view line) {
  return OpensWith(line, {"#", "!"});
}
bool BangCommentLine(std::string_view line) { return OpensWith(line, {"!"}); }
bool FortranCommentLine(std::string_view line) {
  if (line.starts_with('*')) return true;
  if (line.starts_with('c') || line.starts_with('C')) {
    const char next = line.size() > 1 ? line[1] : '\n';
    if (next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      return true;
    }
  }
  return BangCommentLine(line);
}
bool ParenStarCommentLine(std::string_view line) {
  return OpensWith(line, {"(*"});
}
bool MarkupCommentLine(std::string_view line) {
  return OpensWith(line, {"<!--"});
}

namespace {

// OrphanedCommentFault of one side, s.version against base_version.
std::optional<std::string> SideOrphan(const Numbered& n, size_t base_version,
                                      const PlacedSide& s,
                                      CommentLine is_comment) {
  const SideDiff& own = *s.own;
  const SideDiff& other = *s.other;
  const OtherAdditions wrote(other);
  const std::vector<size_t> kept_base = KeptBaseLines(own);
  const std::vector<int>& base_ids = n.lines(base_version);
  // Whether the other side deleted base line k with nothing of its own in
  // its place.
  auto gone = [&](size_t k) { return !other.kept[k] && !wrote.Rewrote(k); };
  // The steps the slides below may take in all; past them the other side
  // is taken to have deleted the line.
  size_t budget = 4 * base_ids.size() + 64;
  // Whether a run the other side deleted below base line k (the nearest)
  // slides up onto it, or one above it slides down onto it: the lines
  // from k to the run repeat the run's far end, so that the other side's
  // text is the same with k deleted instead (its diff dropped the other
  // copy).
  auto slides_onto = [&](size_t k) {
    size_t a = k + 1;  // the run below: [a, b)
    while (a < base_ids.size() && !gone(a) && budget > 0) ++a, --budget;
    size_t b = a;
    while (b < base_ids.size() && gone(b)) ++b;
    if (budget == 0) return true;
    size_t lo = a, hi = b;
    while (lo > k && lo < hi && base_ids[lo - 1] == base_ids[hi - 1] &&
           budget > 0) {
      --lo, --hi, --budget;
    }
    if (a < b && lo == k) return true;
    size_t d = k;  // the run above: [c, d)
    while (d > 0 && !gone(d - 1) && budget > 0) --d, --budget;
    size_t c = d;
    while (c > 0 && gone(c - 1)) --c;
    lo = c, hi = d;
    while (hi <= k && lo < hi && base_ids[lo] == base_ids[hi] && budget > 0) {
      ++lo, ++hi, --budget;
    }
    return budget == 0 || (c < d && hi == k + 1);
  };
  // Whether the side's line j, base line k, is a line of text the other
  // side deleted so, or could have.
  auto deleted_whole = [&](size_t j, size_t k) {
    return !Content(n.line(s.version, j)).empty() &&
           (gone(k) || slides_onto(k));
  };
  auto comment = [&](size_t j) { return is_comment(n.line(s.version, j)); };
  // Whether the side wrote lines j and j + 1 with no blank line between
  // (a kind that renders blank lines, or punctuation, leaves lines out of
  // its lines).
  auto adjacent = [&](size_t j) {
    std::string_view above = n.line(s.version, j);
    const std::string_view below = n.line(s.version, j + 1);
    while (!above.empty() && (above.back() == '\n' || above.back() == '\r')) {
      above.remove_suffix(1);
    }
    const char* from = above.data() + above.size();
    if (below.data() < from) return false;
    const std::string_view between(from,
                                   static_cast<size_t>(below.data() - from));
    // The lines wholly between the two (the last piece is below's
    // indentation).
    size_t at = between.find('\n');
    while (at != std::string_view::npos) {
      const size_t next = between.find('\n', at + 1);
      if (next == std::string_view::npos) break;
      if (Content(between.substr(at + 1, next - at - 1)).empty()) {
        return false;
      }
      at = next;
    }
    return true;
  };
  auto fault = [&](size_t j) {
    return fmt::format("merge: {}' comment {} stood beside lines {} deleted",
                       s.name, QuotedLine(n.line(s.version, j)), s.other_name);
  };
  const size_t count = own.added.size();
  size_t kept_seen = 0;  // the side's lines so far that are base lines
  for (size_t j = 0; j < count;) {
    if (!own.added[j]) {
      ++kept_seen;
      ++j;
      continue;
    }
    size_t end = j;
    while (end < count && own.added[end]) ++end;
    // The comment that opens the run, right below a deleted line, and the
    // one that closes it, right above one.
    if (j > 0 && comment(j) && adjacent(j - 1) &&
        deleted_whole(j - 1, kept_base[kept_seen - 1])) {
      return fault(j);
    }
    if (end < count && comment(end - 1) && adjacent(end - 1) &&
        deleted_whole(end, kept_base[kept_seen])) {
      return fault(end - 1);
    }
    j = end;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> OrphanedCommentFault(const Numbered& n,
                                                const SideDiff& ours,
                                                const SideDiff& theirs,
                                                CommentLine is_comment) {
  if (is_comment == nullptr) return std::nullopt;
  // A kind's rendered form may move or drop the comment and its neighbours
  // (a file written in the layout its tool keeps): the sides are read as
  // they wrote them, where the rule was given them too.
  if (n.has_written() &&
      !(n.Same(Numbered::kWrittenBase, Numbered::kBase) &&
        n.Same(Numbered::kWrittenOurs, Numbered::kOurs) &&
        n.Same(Numbered::kWrittenTheirs, Numbered::kTheirs))) {
    const std::vector<int>& base = n.lines(Numbered::kWrittenBase);
    const SideDiff o = internal::DiffOf(base, n.lines(Numbered::kWrittenOurs));
    const SideDiff t =
        internal::DiffOf(base, n.lines(Numbered::kWrittenTheirs));
    for (const PlacedSide& s :
         {PlacedSide{Numbered::kWrittenOurs, &o, &t, "ours", "theirs"},
          PlacedSide{Numbered::kWrittenTheirs, &t, &o, "theirs", "ours"}}) {
      if (auto fault = SideOrphan(n, Numbered::kWrittenBase, s, is_comment)) {
        return fault;
      }
    }
    return std::nullopt;
  }
  for (const PlacedSide& s :
       {PlacedSide{Numbered::kOurs, &ours, &theirs, "ours", "theirs"},
        PlacedSide{Numbered::kTheirs, &theirs, &ours, "theirs", "ours"}}) {
    if (auto fault = SideOrphan(n, Numbered::kBase, s, is_comment)) {
      return fault;
    }
  }
  return std::nullopt;
}

std::optional<std::string> PlacementFault(
    const Numbered& numbered, const SideDiff& ours, const SideDiff& theirs,
    unsigned renders, PlacedByRule by_rule, PlacedByRule items_by_rule) {
  if ((renders & kRendersOrder) != 0) return std::nullopt;
  const std::vector<int>& merged = numbered.lines(Numbered::kMerged);
  int numbers = 0;
  for (size_t v : {Numbered::kOurs, Numbered::kTheirs, Numbered::kMerged}) {
    for (int id : numbered.lines(v)) numbers = std::max(numbers, id + 1);
  }
  const MergedPlaces places(merged, static_cast<size_t>(numbers));
  std::vector<bool> merged_units;
  for (int u : numbered.units(Numbered::kMerged)) {
    if (static_cast<size_t>(u) >= merged_units.size()) {
      merged_units.resize(static_cast<size_t>(u) + 1);
    }
    merged_units[static_cast<size_t>(u)] = true;
  }
  std::vector<uint32_t> count(static_cast<size_t>(numbers), 0);
  const PlacedSide sides[] = {
      {Numbered::kOurs, &ours, &theirs, "ours", "theirs"},
      {Numbered::kTheirs, &theirs, &ours, "theirs", "ours"}};
  for (const PlacedSide& s : sides) {
    if (std::optional<std::string> fault =
            SideFault(numbered, s, places, merged_units, count, by_rule)) {
      return fault;
    }
  }
  if ((renders & kRendersLayout) == 0) return std::nullopt;
  const MergedPlaces unit_places(numbered.units(Numbered::kMerged),
                                 numbered.unit_text.size());
  std::vector<uint32_t> unit_count(numbered.unit_text.size(), 0);
  for (const PlacedSide& s : sides) {
    if (std::optional<std::string> fault = UnitFault(
            numbered, s, unit_places, unit_count, by_rule, items_by_rule)) {
      return fault;
    }
  }
  return std::nullopt;
}

}  // namespace vn::merge
