// The corpus's judge of a clean merge: whether it keeps what each side
// added and base's lines once each, the layout a side changed, and each
// side's additions where that side put them.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contracts/merge/common/text_form.h"
#include "core/diffutil/diff.h"
#include "testing/mergecorpus/corpus.h"

namespace vn::mergecorpus {
namespace {

namespace fs = std::filesystem;

// A line as the duplicate check compares it: without surrounding blanks and
// a final comma, so that a re-rendered layout still matches.
std::string_view LineKey(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  if (!line.empty() && line.back() == ',') line.remove_suffix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

// Lines worth counting: with at least four characters and a letter or digit,
// so that braces and blank lines, which files repeat freely, are left out;
// so is a block opener of one word and "(" ("require (", "import ("), which a
// canonical layout may write once per group like a bracket.
bool Distinctive(std::string_view key) {
  if (key.size() < 4) return false;
  if (key.ends_with(" (") &&
      key.substr(0, key.size() - 2).find_first_of(" \t") ==
          std::string_view::npos) {
    return false;
  }
  return std::any_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9');
  });
}

std::unordered_map<std::string_view, int> LineCounts(std::string_view text) {
  std::unordered_map<std::string_view, int> counts;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view key = LineKey(text.substr(pos, nl - pos));
    if (Distinctive(key)) ++counts[key];
    pos = nl + 1;
  }
  return counts;
}

int CountOf(const std::unordered_map<std::string_view, int>& m,
            std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

// The lines of a text, each with where it starts and its key (LineKey).
struct KeyedLine {
  size_t at;
  std::string_view text;
  std::string_view key;
};
std::vector<KeyedLine> KeyedLines(std::string_view text) {
  std::vector<KeyedLine> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    out.push_back({pos, line, LineKey(line)});
    pos = nl + 1;
  }
  return out;
}

// The index of the line of lines that holds offset at.
size_t LineHolding(const std::vector<KeyedLine>& lines, size_t at) {
  auto it =
      std::upper_bound(lines.begin(), lines.end(), at,
                       [](size_t a, const KeyedLine& l) { return a < l.at; });
  return it == lines.begin() ? 0 : static_cast<size_t>(it - lines.begin()) - 1;
}

// The order the other side gives base's lines: each distinctive line that
// base and that side hold once, by its rank in base, with its rank in the
// side. Two lines bracket an addition only where the other side keeps the
// span between them as base has it (the same lines between them, in the
// same direction): a line that side moved, or a pair it swapped, says
// nothing of where the addition must stand against it. Lines a file
// repeats count too: a block of them the other side moved out of the span
// (a function whose every line another one shares, moved below the
// function after it) leaves the span's ends no bracket of what was added
// to that block.
class OtherOrder {
 public:
  static constexpr long kStart = -1;

  OtherOrder(std::string_view base, std::string_view other)
      : in_base_(LineCounts(base)),
        in_other_(LineCounts(other)),
        base_lines_(KeyedLines(base)),
        other_lines_(KeyedLines(other)) {
    auto common = [&](const KeyedLine& l) {
      return Distinctive(l.key) && CountOf(in_base_, l.key) == 1 &&
             CountOf(in_other_, l.key) == 1;
    };
    for (size_t i = 0; i < base_lines_.size(); ++i) {
      if (!common(base_lines_[i])) continue;
      rank_.emplace(base_lines_[i].key, rank_.size());
      base_at_.push_back(i);
    }
    other_rank_.resize(rank_.size());
    other_at_.resize(rank_.size());
    size_t n = 0;
    for (size_t i = 0; i < other_lines_.size(); ++i) {
      if (!common(other_lines_[i])) continue;
      const size_t r = rank_.at(other_lines_[i].key);
      other_rank_[r] = n++;
      other_at_[r] = i;
    }
    // Sparse tables of the least and greatest rank in the side over each
    // run of base's ranks whose length is a power of two.
    lo_.push_back(other_rank_);
    hi_.push_back(other_rank_);
    for (size_t w = 1; 2 * w <= other_rank_.size(); w *= 2) {
      std::vector<size_t> lo, hi;
      for (size_t i = 0; i + 2 * w <= other_rank_.size(); ++i) {
        lo.push_back(std::min(lo_.back()[i], lo_.back()[i + w]));
        hi.push_back(std::max(hi_.back()[i], hi_.back()[i + w]));
      }
      lo_.push_back(std::move(lo));
      hi_.push_back(std::move(hi));
    }
  }

  // The rank in base of a line (by key), if the other side holds it once.
  std::optional<long> Rank(std::string_view key) const {
    auto it = rank_.find(key);
    if (it == rank_.end()) return std::nullopt;
    return static_cast<long>(it->second);
  }
  long End() const { return static_cast<long>(rank_.size()); }

  // Whether the other side keeps the span between the lines of ranks u and
  // d (kStart and End() stand for the text's ends) as base has it.
  bool Keeps(long u, long d) const {
    const long ou = Other(u), od = Other(d);
    if ((u < d) != (ou < od)) return false;
    const long lo = std::min(u, d), hi = std::max(u, d);
    const long olo = std::min(ou, od), ohi = std::max(ou, od);
    if (hi - lo != ohi - olo) return false;
    if (hi - lo < 2) return NoneMovedOut(lo, hi);
    // The same number of lines between, each of base's standing between
    // the two in the side: the same lines.
    const size_t first = static_cast<size_t>(lo + 1);
    const size_t count = static_cast<size_t>(hi - lo - 1);
    size_t level = 0;
    while ((size_t{2} << level) <= count) ++level;
    const size_t second = first + count - (size_t{1} << level);
    const long least =
        static_cast<long>(std::min(lo_[level][first], lo_[level][second]));
    const long greatest =
        static_cast<long>(std::max(hi_[level][first], hi_[level][second]));
    return least > olo && greatest < ohi && NoneMovedOut(lo, hi);
  }

 private:
  long Other(long r) const {
    if (r == kStart || r == End()) return r;
    return static_cast<long>(other_rank_[static_cast<size_t>(r)]);
  }

  // Whether every distinctive line between the lines of ranks lo and hi in
  // base stands between them in the other side too, or is one the other
  // side holds fewer times than base (a line it deleted, not moved).
  bool NoneMovedOut(long lo, long hi) const {
    if (lo == kStart && hi == End()) return true;
    auto line = [&](const std::vector<size_t>& at, long r, size_t end) {
      if (r == kStart) return size_t{0};
      if (r == End()) return end;
      return at[static_cast<size_t>(r)] + 1;
    };
    std::unordered_map<std::string_view, int> excess;
    const size_t b_end = base_lines_.size();
    for (size_t i = line(base_at_, lo, b_end),
                e = hi == End() ? b_end : base_at_[static_cast<size_t>(hi)];
         i < e; ++i) {
      if (Distinctive(base_lines_[i].key)) ++excess[base_lines_[i].key];
    }
    const size_t o_end = other_lines_.size();
    for (size_t i = line(other_at_, lo, o_end),
                e = hi == End() ? o_end : other_at_[static_cast<size_t>(hi)];
         i < e; ++i) {
      auto it = excess.find(other_lines_[i].key);
      if (it != excess.end()) --it->second;
    }
    for (const auto& [key, n] : excess) {
      if (n > 0 && CountOf(in_other_, key) >= CountOf(in_base_, key)) {
        return false;
      }
    }
    return true;
  }

  const std::unordered_map<std::string_view, int> in_base_, in_other_;
  const std::vector<KeyedLine> base_lines_, other_lines_;
  std::vector<size_t> base_at_, other_at_;  // a rank's line in each
  std::unordered_map<std::string_view, size_t> rank_;
  std::vector<size_t> other_rank_;
  std::vector<std::vector<size_t>> lo_, hi_;
};

// A line that may bracket an addition: its offset in merged and its rank in
// base among the lines the other side holds once.
struct Bracket {
  size_t in_result;
  long rank;
};

// Whether each side's added texts stand in merged between the lines that
// bracketed them in that side: the nearest distinctive lines above and below
// each that base, both sides and merged hold once each (a line the other
// side changed or deleted gives way to the next one out), taken as a pair
// whose span the other side kept (a pair around a span it reordered gives
// way too; with none left but the text's ends, the addition stands free).
bool KeepsPlaces(const Triple& triple, std::string_view merged_as_written,
                 std::string* why) {
  std::optional<merge::FileKind> kind = merge::ClassifyMergePath(triple.path);
  if (!kind) return true;
  const merge::KindHandlers& h =
      merge::BuiltinKinds()[static_cast<size_t>(*kind)];
  const merge::PlacedByRule by_rule = h.placed_by_rule;
  // What the kind writes in an order of its own (a sorted import section)
  // is judged as it renders every version.
  Triple t = triple;
  std::string merged(merged_as_written);
  if (h.render != nullptr) {
    std::string ext = fs::path(t.path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(c));
    const merge::MergeInput in{t.path, ext, triple.base, triple.ours.text,
                               triple.theirs.text};
    for (std::string* v : {&t.base, &t.ours.text, &t.theirs.text, &merged}) {
      if (auto r = h.render(in, *v)) *v = std::move(*r);
    }
  }
  const auto base = LineCounts(t.base);
  const auto result = LineCounts(merged);
  std::unordered_map<std::string_view, size_t> in_result;  // key: its offset
  for (const KeyedLine& l : KeyedLines(merged)) {
    if (CountOf(result, l.key) == 1) in_result.emplace(l.key, l.at);
  }
  for (const Side* s : {&t.ours, &t.theirs}) {
    const Side& other = s == &t.ours ? t.theirs : t.ours;
    const OtherOrder order(t.base, other.text);
    const auto side = LineCounts(s->text);
    const std::vector<KeyedLine> lines = KeyedLines(s->text);
    auto bracket = [&](const KeyedLine& l) -> std::optional<Bracket> {
      if (!Distinctive(l.key) || CountOf(base, l.key) != 1 ||
          CountOf(side, l.key) != 1 || CountOf(result, l.key) != 1) {
        return std::nullopt;
      }
      const std::optional<long> rank = order.Rank(l.key);
      if (!rank) return std::nullopt;
      return Bracket{in_result.at(l.key), *rank};
    };
    for (const std::string& a : s->added) {
      const size_t at = s->text.find(a);
      const size_t placed = merged.find(a);
      if (a.empty() || at == std::string::npos || placed == std::string::npos) {
        continue;
      }
      const size_t first = LineHolding(lines, at);
      const size_t last = LineHolding(lines, at + a.size() - 1);
      if (by_rule != nullptr && by_rule(lines[first].text)) continue;
      // The candidates nearest first, the text's ends last.
      std::vector<Bracket> above, below;
      for (size_t j = first; j-- > 0;) {
        if (auto b = bracket(lines[j])) above.push_back(*b);
      }
      above.push_back({0, OtherOrder::kStart});
      for (size_t j = last + 1; j < lines.size(); ++j) {
        if (auto b = bracket(lines[j])) below.push_back(*b);
      }
      below.push_back({merged.size(), order.End()});
      // The pair the other side kept that lies nearest, by the candidates
      // passed over on both sides together.
      std::optional<std::pair<Bracket, Bracket>> pair;
      for (size_t d = 0; !pair && d + 2 <= above.size() + below.size(); ++d) {
        for (size_t i = d >= below.size() ? d - below.size() + 1 : 0;
             i <= d && i < above.size(); ++i) {
          if (order.Keeps(above[i].rank, below[d - i].rank)) {
            pair = {above[i], below[d - i]};
            break;
          }
        }
      }
      const bool above_holds = pair->first.rank == OtherOrder::kStart ||
                               pair->first.in_result <= placed;
      const bool below_holds = pair->second.rank == order.End() ||
                               pair->second.in_result >= placed + a.size();
      if (!above_holds || !below_holds) {
        *why = a.substr(0, 80);
        return false;
      }
    }
  }
  return true;
}

// Whether merged keeps what a side that only changed how the text is
// written made of it: its re-laid lines and the text's form.
bool KeepsForm(const Triple& t, std::string_view merged, std::string* why) {
  for (const std::string& l : t.layout) {
    if (merged.find(l) == std::string_view::npos) {
      *why = l.substr(1, 80);
      return false;
    }
  }
  if (!t.form) return true;
  if (merged.starts_with("\xEF\xBB\xBF") != t.form->bom) {
    *why = "byte order mark";
    return false;
  }
  if (merged.ends_with('\n') != t.form->final_newline) {
    *why = "final line end";
    return false;
  }
  const bool crlf = t.form->newline == "\r\n";
  for (size_t i = merged.find('\n'); i != std::string_view::npos;
       i = merged.find('\n', i + 1)) {
    if ((i > 0 && merged[i - 1] == '\r') != crlf) {
      *why = "line ends";
      return false;
    }
  }
  return true;
}

// The runs of lines a side added to base, by a line match, each as text.
std::vector<std::string> AddedRuns(std::string_view base,
                                   std::string_view side) {
  const diffutil::Lines b = diffutil::SplitLines(base);
  const diffutil::Lines s = diffutil::SplitLines(side);
  const std::vector<int> match = diffutil::MatchLines(b, s, 0);
  std::vector<std::string> out;
  std::string run;
  for (size_t i = 0; i < s.size(); ++i) {
    if (match[i] < 0) {
      run.append(s[i]);
    } else if (!run.empty()) {
      out.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) out.push_back(std::move(run));
  return out;
}

// The runs of lines one side added to base, and the line counts of each:
// made once for a judgment, when its first line seen too often asks for
// them (a diff of each side against base, which a line of every key would
// otherwise make again).
struct SideRuns {
  std::vector<std::string> runs;
  std::vector<std::unordered_map<std::string_view, int>> counts;

  SideRuns(std::string_view base, std::string_view side)
      : runs(AddedRuns(base, side)) {
    counts.reserve(runs.size());
    for (const std::string& run : runs) counts.push_back(LineCounts(run));
  }
  // The counts view the runs' own texts.
  SideRuns(const SideRuns&) = delete;
  SideRuns& operator=(const SideRuns&) = delete;
  // The runs that hold the line key.
  std::vector<const std::string*> Holding(std::string_view key) const {
    std::vector<const std::string*> out;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (counts[i].contains(key)) out.push_back(&runs[i]);
    }
    return out;
  }
};

// Whether both sides added runs of lines that hold the line key, and no such
// run of one side is also one of the other's.
bool AddsApart(const SideRuns& ours, const SideRuns& theirs,
               std::string_view key) {
  const std::vector<const std::string*> o = ours.Holding(key);
  const std::vector<const std::string*> th = theirs.Holding(key);
  if (o.empty() || th.empty()) return false;
  for (const std::string* run : o) {
    for (const std::string* other : th) {
      if (*run == *other) return false;
    }
  }
  return true;
}

// The offset of word in text at or after from, standing as a whole word, or
// npos.
size_t FindWord(std::string_view text, std::string_view word, size_t from) {
  auto part = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  for (size_t at = text.find(word, from); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !part(text[at - 1])) &&
        (end == text.size() || !part(text[end]))) {
      return at;
    }
  }
  return std::string_view::npos;
}

// Whether merged holds each of the triple's chains of texts in its order.
bool KeepsOrder(const Triple& t, std::string_view merged, std::string* why) {
  for (const std::vector<std::string>& chain : t.in_order) {
    size_t from = 0;
    for (const std::string& w : chain) {
      const size_t at = FindWord(merged, w, from);
      if (at == std::string_view::npos) {
        *why = w + " out of its place among its list's items";
        return false;
      }
      from = at + w.size();
    }
  }
  return true;
}

}  // namespace

Outcome JudgeText(const Triple& t, const std::optional<std::string>& merged,
                  std::string* why) {
  if (!merged) return Outcome::kRefused;
  if (t.refuse_only) return Outcome::kNotRefused;
  for (const Side* s : {&t.ours, &t.theirs}) {
    for (const std::string& a : s->added) {
      if (merged->find(a) == std::string::npos) {
        *why = a;
        return Outcome::kMissing;
      }
    }
  }
  for (const std::string& k : t.kept) {
    if (merged->find(k) == std::string::npos) {
      *why = k.substr(0, 80);
      return Outcome::kMissing;
    }
  }
  if (!t.exclusive.empty()) {
    int standing = 0;
    for (const std::string& e : t.exclusive) {
      standing += merged->find(e) != std::string::npos;
    }
    if (standing != 1) {
      *why = standing == 0 ? "no spelling of the key"
                           : "both spellings of one key";
      return standing == 0 ? Outcome::kMissing : Outcome::kDuplicated;
    }
  }
  auto base = LineCounts(t.base);
  auto ours = LineCounts(t.ours.text);
  auto theirs = LineCounts(t.theirs.text);
  auto result = LineCounts(*merged);
  std::optional<SideRuns> ours_runs, theirs_runs;
  for (const auto& [key, n] : result) {
    if (CountOf(base, key) != 1) continue;
    const int either = std::max(CountOf(ours, key), CountOf(theirs, key));
    if (n <= either) continue;
    // Where each side added lines of its own holding a copy of the line (two
    // new declarations with like bodies), a right merge holds both copies.
    if (!ours_runs) {
      ours_runs.emplace(t.base, t.ours.text);
      theirs_runs.emplace(t.base, t.theirs.text);
    }
    const int copies = AddsApart(*ours_runs, *theirs_runs, key)
                           ? CountOf(ours, key) + CountOf(theirs, key) - 1
                           : 0;
    if (n > std::max(either, copies)) {
      *why = std::string(key);
      return Outcome::kDuplicated;
    }
  }
  // Where base is empty, the text both sides start from is no line of base:
  // a line of it that each side holds once stands once.
  if (!t.common.empty()) {
    const auto common = LineCounts(t.common);
    for (const auto& [key, n] : result) {
      if (n > 1 && CountOf(common, key) == 1 && CountOf(ours, key) == 1 &&
          CountOf(theirs, key) == 1) {
        *why = std::string(key);
        return Outcome::kDuplicated;
      }
    }
  }
  if (!KeepsForm(t, *merged, why)) return Outcome::kUndone;
  if (!KeepsPlaces(t, *merged, why) || !KeepsOrder(t, *merged, why)) {
    return Outcome::kMoved;
  }
  if (t.want && *merged != *t.want) {
    *why = "not the side that is the merge already, as it stands";
    return Outcome::kRewritten;
  }
  return Outcome::kCleanValid;
}

}  // namespace vn::mergecorpus
