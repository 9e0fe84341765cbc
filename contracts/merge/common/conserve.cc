#include "contracts/merge/common/conserve.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/diffutil/diff.h"
#include "core/encoding/quote.h"

namespace vn::merge {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

constexpr bool WordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

// What each byte is to the cutting of tokens: blank, part of a word, or a
// token of its own.
enum ByteKind : unsigned char { kOtherByte, kBlankByte, kWordByte };
constexpr auto kByteKind = [] {
  std::array<unsigned char, 256> kind{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    kind[b] = Blank(c) ? kBlankByte : WordByte(c) ? kWordByte : kOtherByte;
  }
  return kind;
}();

// Whether the next character after blanks from `from` closes a list, so that
// a comma before it is a trailing one.
bool ClosesList(std::string_view text, size_t from) {
  while (from < text.size() && Blank(text[from])) ++from;
  return from < text.size() &&
         (text[from] == ')' || text[from] == ']' || text[from] == '}');
}

// Whether the line of text [from, end) ends in a comma, blanks aside, that
// closes a list: the one token of a line whose reading depends on the text
// after the line.
bool ClosesAfterComma(std::string_view text, size_t from, size_t end) {
  while (end > from && Blank(text[end - 1])) --end;
  return end > from && text[end - 1] == ',' && ClosesList(text, end);
}

// A hash of bytes for numbering units: equal bytes hash alike, and a
// collision costs only a comparison. It reads eight bytes at a time, so that
// a long line costs little more than its loads.
uint64_t Mix(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
uint64_t Load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint64_t Load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint64_t HashBytes(std::string_view s) {
  constexpr uint64_t kP0 = 0xa0761d6478bd642full, kP1 = 0xe7037ed1a0b428dbull;
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t h = kP0 ^ n, a = 0, b = 0;
  if (n > 16) {
    size_t left = n;
    for (; left > 16; left -= 16, p += 16) {
      h = Mix(Load8(p) ^ kP1, Load8(p + 8) ^ h);
    }
    a = Load8(p + left - 16);  // the last 16 bytes, read again in part
    b = Load8(p + left - 8);
  } else if (n >= 8) {
    a = Load8(p);
    b = Load8(p + n - 8);
  } else if (n >= 4) {
    a = Load4(p);
    b = Load4(p + n - 4);
  } else if (n > 0) {
    a = (uint64_t{static_cast<unsigned char>(p[0])} << 16) |
        (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
        static_cast<unsigned char>(p[n - 1]);
  }
  return Mix(a ^ kP1, b ^ h);
}

// Numbers keys in the order first seen, equal keys alike: open addressing
// over (hash, number) slots, doubled when half full, so that a fresh key
// costs no allocation of its own.
class Numbering {
 public:
  explicit Numbering(size_t expected) {
    size_t cap = 16;
    while (cap < 2 * expected) cap *= 2;
    slots_.assign(cap, Slot{0, -1});
  }

  // The number of the key hashed h that same(number) finds equal, or fresh,
  // which the key then holds.
  template <typename Same>
  int Number(uint64_t h, int fresh, Same same) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    const uint32_t tag = static_cast<uint32_t>(h ^ (h >> 32));
    const size_t mask = slots_.size() - 1;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.number < 0) {
        slot = {tag, fresh};
        ++size_;
        return fresh;
      }
      if (slot.tag == tag && same(slot.number)) return slot.number;
    }
  }

 private:
  struct Slot {
    uint32_t tag;
    int number;  // -1: empty
  };
  void Grow() {
    std::vector<Slot> old(2 * slots_.size(), Slot{0, -1});
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.number < 0) continue;
      size_t i = s.tag & mask;
      while (slots_[i].number >= 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  size_t size_ = 0;
};

// The length of the bytes that a and b begin with alike, and of those they
// end with alike, compared eight at a time.
size_t CommonPrefix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i + 8 <= n && Load8(a.data() + i) == Load8(b.data() + i)) i += 8;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}
size_t CommonSuffix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const char* const ea = a.data() + a.size();
  const char* const eb = b.data() + b.size();
  size_t i = 0;
  while (i + 8 <= n && Load8(ea - i - 8) == Load8(eb - i - 8)) i += 8;
  while (i < n && ea[-1 - static_cast<std::ptrdiff_t>(i)] ==
                      eb[-1 - static_cast<std::ptrdiff_t>(i)]) {
    ++i;
  }
  return i;
}

// Of the first `shared` bytes of a text that another begins with too, the
// lines that read as one line each (a line is its own unit): those that end
// within them.
size_t HeadOfLines(std::string_view text, size_t shared) {
  const size_t nl = text.substr(0, shared).rfind('\n');
  return nl == std::string_view::npos ? 0 : nl + 1;
}
// The same for lines of tokens, which read alike also where a comma ends
// one: those before the line that holds the last byte but blanks of the
// shared bytes, since what follows each of them up to its next such byte is
// shared too.
size_t HeadReadAlike(std::string_view text, size_t shared) {
  while (shared > 0 && Blank(text[shared - 1])) --shared;
  return shared == 0 ? 0 : HeadOfLines(text, shared - 1);
}
// Of the last `shared` bytes of a text that another ends with too, the lines
// that begin within them: a line reads the same whatever stands before it.
size_t TailOfLines(std::string_view text, size_t shared) {
  const size_t nl = text.find('\n', text.size() - shared);
  return nl == std::string_view::npos ? 0 : text.size() - nl - 1;
}

// The versions cut, their units (a line each, or the tokens of its lines)
// and lines numbered so that equal ones get one number: each is cut and
// hashed once, in one pass, and everything after compares numbers. A version
// given twice (the same bytes, as a side that a kind's rendering leaves as it
// stands) is cut once. Every unit is a view into its version: rendering only
// leaves bytes out.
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

  Numbered(std::span<const std::string_view> versions, unsigned renders)
      : tokens_((renders & kRendersLayout) != 0),
        unit_numbers_(Expected(versions, tokens_ ? 8 : kBytesPerLine)),
        line_numbers_(tokens_ ? Expected(versions, kBytesPerLine) : 0),
        seen_numbers_(tokens_ ? Expected(versions, kBytesPerLine) : 0) {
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
    cut_.resize(texts_.size());
    for (size_t s = 0; s < texts_.size(); ++s) CutVersion(s, renders);
  }

  // The numbers of a version's units, and of its lines.
  const std::vector<int>& units(size_t v) const { return cut_[slot_[v]].units; }
  const std::vector<int>& lines(size_t v) const {
    const Cut& c = cut_[slot_[v]];
    return tokens_ ? c.lines : c.units;
  }
  // Line k of a version as it stands.
  std::string_view line(size_t v, size_t k) const {
    return cut_[slot_[v]].line[k];
  }
  // Calls f with the number of each unit of line k of a version.
  template <typename F>
  void ForUnits(size_t v, size_t k, F f) const {
    const Cut& c = cut_[slot_[v]];
    if (!tokens_) {
      f(c.units[k]);
      return;
    }
    for (size_t u = k == 0 ? 0 : c.line_end[k - 1]; u < c.line_end[k]; ++u) {
      f(c.units[u]);
    }
  }
  // Whether two versions are one text.
  bool Same(size_t v, size_t w) const { return slot_[v] == slot_[w]; }

  std::vector<std::string_view> unit_text;  // by number

 private:
  // One distinct version: its units' numbers, and per line the end of its
  // units, its number and its text as it stands (a line of tokens holds the
  // units [line_end[k-1], line_end[k])).
  struct Cut {
    std::vector<int> units;
    std::vector<uint32_t> line_end;  // with tokens
    std::vector<int> lines;          // with tokens
    std::vector<std::string_view> line;
  };
  static constexpr size_t kBytesPerLine = 32;  // about, in source files
  // Where the units of a line of tokens stand, which is its key.
  struct LineKey {
    uint32_t slot, from, size;
  };

  // About as many keys as the largest version holds of one per so many
  // bytes: a first size for a table, which grows when it is not enough.
  static size_t Expected(std::span<const std::string_view> versions,
                         size_t bytes_per_key) {
    size_t largest = 0;
    for (std::string_view v : versions) largest = std::max(largest, v.size());
    return largest / bytes_per_key + 16;
  }

  int NumberUnit(std::string_view u) {
    const int fresh = static_cast<int>(unit_text.size());
    const int id = unit_numbers_.Number(HashBytes(u), fresh, [&](int k) {
      return unit_text[static_cast<size_t>(k)] == u;
    });
    if (id == fresh) unit_text.push_back(u);
    return id;
  }

  // Cuts one distinct version. The lines it shares with the first (the
  // base) at its start and at its end, up to where they read alike, are
  // taken from the base's cut; what lies between is cut line by line.
  void CutVersion(size_t slot, unsigned renders) {
    const std::string_view text = texts_[slot];
    const std::string_view first = texts_[0];
    size_t head = 0, tail = 0;  // bytes shared at the start and at the end
    if (slot > 0) {
      const size_t prefix = CommonPrefix(first, text);
      head = tokens_ ? HeadReadAlike(text, prefix) : HeadOfLines(text, prefix);
      tail = TailOfLines(
          text, CommonSuffix(first.substr(prefix), text.substr(prefix)));
      CopyFromFirst(slot, 0, head, 0);
    }
    if (tokens_) {
      CutTokens(slot, text, head, text.size() - tail, renders);
    } else {
      CutLines(cut_[slot], text, head, text.size() - tail, renders);
    }
    if (tail > 0) {
      CopyFromFirst(slot, first.size() - tail, first.size(),
                    static_cast<std::ptrdiff_t>(text.size()) -
                        static_cast<std::ptrdiff_t>(first.size()));
    }
  }

  // Appends to a cut the base's lines that begin in [from, to) of the base,
  // each standing `shift` bytes further on in the version.
  void CopyFromFirst(size_t slot, size_t from, size_t to,
                     std::ptrdiff_t shift) {
    const Cut& b = cut_[0];
    Cut& c = cut_[slot];
    const char* const base = texts_[0].data();
    auto line_at = [&](size_t offset) {
      return static_cast<size_t>(
          std::partition_point(b.line.begin(), b.line.end(),
                               [&](std::string_view l) {
                                 return static_cast<size_t>(l.data() - base) <
                                        offset;
                               }) -
          b.line.begin());
    };
    const size_t k_from = line_at(from), k_to = line_at(to);
    if (k_from == k_to) return;
    const char* const version = texts_[slot].data();
    for (size_t k = k_from; k < k_to; ++k) {
      const std::string_view l = b.line[k];
      c.line.emplace_back(version + (l.data() - base) + shift, l.size());
    }
    if (!tokens_) {
      c.units.insert(c.units.end(), b.units.begin() + k_from,
                     b.units.begin() + k_to);
      return;
    }
    const size_t u_from = k_from == 0 ? 0 : b.line_end[k_from - 1];
    const size_t before = c.units.size();
    c.units.insert(c.units.end(), b.units.begin() + u_from,
                   b.units.begin() + b.line_end[k_to - 1]);
    c.lines.insert(c.lines.end(), b.lines.begin() + k_from,
                   b.lines.begin() + k_to);
    for (size_t k = k_from; k < k_to; ++k) {
      c.line_end.push_back(
          static_cast<uint32_t>(b.line_end[k] - u_from + before));
    }
  }

  void CutLines(Cut& c, std::string_view text, size_t from, size_t to,
                unsigned renders) {
    for (size_t at = from; at < to;) {
      const size_t nl = text.find('\n', at);
      const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      const std::string_view whole = text.substr(at, end - at);
      std::string_view l = whole;
      if ((renders & kRendersLineEnds) != 0) {
        if (at == 0 && l.starts_with(kByteOrderMark)) {
          l.remove_prefix(kByteOrderMark.size());
        }
        if (l.ends_with('\n')) l.remove_suffix(1);
        if (l.ends_with('\r')) l.remove_suffix(1);
      }
      at = end;
      if ((renders & kRendersBlankLines) != 0 &&
          std::all_of(l.begin(), l.end(), Blank)) {
        continue;
      }
      c.units.push_back(NumberUnit(l));
      c.line.push_back(whole);
    }
  }

  // The tokens of a version, line by line; a line without any is left out.
  // With indentation kept, a line's first token is viewed with the line's
  // indentation, so that it differs from the same token at another depth.
  // A line of tokens is numbered by the numbers of its tokens. A line as it
  // stands that an earlier one repeats (most lines of the four versions are
  // the base's) takes that one's numbers instead of being cut again, when
  // what follows it makes a comma that ends it count alike.
  void CutTokens(size_t slot, std::string_view text, size_t from, size_t to,
                 unsigned renders) {
    Cut& c = cut_[slot];
    const bool indent = (renders & kKeepsIndentation) != 0;
    const bool words_only = (renders & kRendersPunctuation) != 0;
    size_t at = from == 0 && text.starts_with(kByteOrderMark)
                    ? kByteOrderMark.size()
                    : from;
    while (at < to) {
      const size_t nl = text.find('\n', at);
      const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      const std::string_view whole = text.substr(at, end - at);
      const bool closes = !words_only && ClosesAfterComma(text, at, end);
      const int fresh = static_cast<int>(seen_lines_.size());
      const int seen =
          seen_numbers_.Number(HashBytes(whole) ^ closes, fresh, [&](int k) {
            const SeenLine& l = seen_lines_[static_cast<size_t>(k)];
            return l.closes == closes && l.text == whole;
          });
      if (seen != fresh) {
        const SeenLine& l = seen_lines_[static_cast<size_t>(seen)];
        if (l.line >= 0) {
          const size_t first = c.units.size();
          c.units.resize(first + l.key.size);
          const int* from = cut_[l.key.slot].units.data() + l.key.from;
          std::copy(from, from + l.key.size, c.units.data() + first);
          AddLine(c, l.line, whole);
        }
      } else {
        const size_t first = c.units.size();
        for (size_t i = at; i < end;) {
          const unsigned char kind =
              kByteKind[static_cast<unsigned char>(text[i])];
          if (kind == kBlankByte) {
            ++i;
            continue;
          }
          size_t stop = i + 1;
          if (kind == kWordByte) {
            while (stop < end &&
                   kByteKind[static_cast<unsigned char>(text[stop])] ==
                       kWordByte) {
              ++stop;
            }
          } else if (words_only || (text[i] == ',' && ClosesList(text, stop))) {
            i = stop;
            continue;
          }
          const size_t from = indent && c.units.size() == first ? at : i;
          c.units.push_back(NumberUnit(text.substr(from, stop - from)));
          i = stop;
        }
        const int line = NumberLine(slot, first);
        if (line >= 0) AddLine(c, line, whole);
        seen_lines_.push_back(
            {whole,
             closes,
             line,
             {static_cast<uint32_t>(slot), static_cast<uint32_t>(first),
              static_cast<uint32_t>(c.units.size() - first)}});
      }
      at = end;
    }
  }

  // The number of the line of tokens from unit first to the last, or -1 when
  // it holds none.
  int NumberLine(size_t slot, size_t first) {
    const Cut& c = cut_[slot];
    if (c.units.size() == first) return -1;
    const size_t size = c.units.size() - first;
    const std::string_view key(
        reinterpret_cast<const char*>(c.units.data() + first),
        size * sizeof(int));
    const int fresh = static_cast<int>(line_keys_.size());
    const int id = line_numbers_.Number(HashBytes(key), fresh, [&](int k) {
      const LineKey& o = line_keys_[static_cast<size_t>(k)];
      return o.size == size && std::memcmp(cut_[o.slot].units.data() + o.from,
                                           key.data(), key.size()) == 0;
    });
    if (id == fresh) {
      line_keys_.push_back({static_cast<uint32_t>(slot),
                            static_cast<uint32_t>(first),
                            static_cast<uint32_t>(size)});
    }
    return id;
  }

  static void AddLine(Cut& c, int line, std::string_view whole) {
    c.lines.push_back(line);
    c.line_end.push_back(static_cast<uint32_t>(c.units.size()));
    c.line.push_back(whole);
  }

  const bool tokens_;
  std::array<size_t, kVersions> slot_{};
  std::vector<std::string_view> texts_;  // the distinct versions, by slot
  std::vector<Cut> cut_;                 // by distinct version
  Numbering unit_numbers_;
  Numbering line_numbers_;
  std::vector<LineKey> line_keys_;  // by line number
  // The lines as they stand already cut, each with its line number (-1:
  // no tokens) and where its units stand. A line is the same one only with
  // the same answer of ClosesAfterComma.
  struct SeenLine {
    std::string_view text;
    bool closes;  // ClosesAfterComma
    int line;
    LineKey key;
  };
  Numbering seen_numbers_;
  std::vector<SeenLine> seen_lines_;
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
  auto fault = [&](size_t k) {
    const std::string_view line = n.line(base_version, k);
    return fmt::format(
        "merge: base line {} ({}) is deleted by one side and changed by "
        "the other",
        LineOf(base, line), Shown(line));
  };
  auto blank = [&](size_t k) {
    const std::string_view line = n.line(base_version, k);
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
  size_t at = 0;
  for (size_t k = 0; k < b.size(); ++k) {
    if (!kept_o[k] || !kept_t[k]) continue;
    bool stands = true;
    n.ForUnits(Numbered::kBase, k, [&](int id) {
      if (!stands) return;
      if (ordered) {
        while (at < m.size() && m[at] != id) ++at;
        stands = at < m.size();
        ++at;
      } else {
        const size_t i = static_cast<size_t>(id);
        stands = ++needed[i] <= count[Numbered::kMerged][i];
      }
    });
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
    return DeletedAgainstChanged(n, Numbered::kWrittenBase, (*written)[0],
                                 {&diff_o, &diff_t});
  }
  return std::nullopt;
}

}  // namespace vn::merge
