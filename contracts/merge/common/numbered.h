// The versions a conservation check compares, cut into units (a line each,
// or the tokens of its lines) and numbered: a helper of common/conserve.cc,
// which holds the rule itself.
#ifndef VN_CONTRACTS_MERGE_COMMON_NUMBERED_H_
#define VN_CONTRACTS_MERGE_COMMON_NUMBERED_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vn::merge::internal {

// A blank byte, as the rule skips it between tokens and in blank lines.
constexpr bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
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

// The lines of each text (each with its line end) numbered so that equal
// lines get one number, numbers given in the order the lines are first seen
// over the texts in turn. The lines a text shares with the first at its
// start and at its end are taken from the first's numbers, not hashed again.
std::vector<std::vector<int>> NumberLines(
    std::span<const std::string_view> texts);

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

  Numbered(std::span<const std::string_view> versions, unsigned renders);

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
  // Whether it was given the inputs as written (kWrittenBase and on).
  bool has_written() const { return has_written_; }
  // The line of a version that holds its unit u, and where the units of
  // its line k begin and end.
  size_t LineOfUnit(size_t v, size_t u) const;
  size_t LineStart(size_t v, size_t k) const {
    return !tokens_ ? k : k == 0 ? 0 : cut_[slot_[v]].line_end[k - 1];
  }
  size_t LineEnd(size_t v, size_t k) const {
    return !tokens_ ? k + 1 : cut_[slot_[v]].line_end[k];
  }
  // How many numbers the lines have taken.
  size_t line_numbers() const {
    return tokens_ ? line_keys_.size() : unit_text.size();
  }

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
                         size_t bytes_per_key);

  int NumberUnit(std::string_view u);

  // Cuts one distinct version. The lines it shares with the first (the
  // base) at its start and at its end, up to where they read alike, are
  // taken from the base's cut; what lies between is cut line by line.
  void CutVersion(size_t slot, unsigned renders);

  // Appends to a cut the base's lines that begin in [from, to) of the base,
  // each standing `shift` bytes further on in the version.
  void CopyFromFirst(size_t slot, size_t from, size_t to, std::ptrdiff_t shift);

  void CutLines(Cut& c, std::string_view text, size_t from, size_t to,
                unsigned renders);

  // The tokens of a version, line by line; a line without any is left out.
  // With indentation kept, a line's first token is viewed with the line's
  // indentation, so that it differs from the same token at another depth.
  // A line of tokens is numbered by the numbers of its tokens. A line as it
  // stands that an earlier one repeats (most lines of the four versions are
  // the base's) takes that one's numbers instead of being cut again, when
  // what follows it makes a comma that ends it count alike.
  void CutTokens(size_t slot, std::string_view text, size_t from, size_t to,
                 unsigned renders);

  // The number of the line of tokens from unit first to the last, or -1 when
  // it holds none.
  int NumberLine(size_t slot, size_t first);

  static void AddLine(Cut& c, int line, std::string_view whole);

  const bool tokens_;
  bool has_written_ = false;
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

}  // namespace vn::merge::internal

#endif  // VN_CONTRACTS_MERGE_COMMON_NUMBERED_H_
