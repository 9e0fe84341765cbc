#include "contracts/merge/common/numbered.h"

#include <algorithm>
#include <cstring>

#include "contracts/merge/common/conserve.h"
#include "core/diffutil/diff.h"

namespace vn::merge::internal {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr bool WordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

// The bytes of operators: what a kind that writes the punctuation around
// what it merges (separators, brackets, quotes) never writes of its own, and
// what changes a line's meaning where it changes (a "!" dropped, a "-" that
// became "+").
constexpr bool OperatorByte(char c) {
  return c == '!' || c == '%' || c == '&' || c == '*' || c == '+' || c == '-' ||
         c == '/' || c == '<' || c == '=' || c == '>' || c == '?' || c == '^' ||
         c == '|' || c == '~';
}

// What each byte is to the cutting of tokens: blank, part of a word, an
// operator, or another token of its own.
enum ByteKind : unsigned char {
  kOtherByte,
  kBlankByte,
  kWordByte,
  kOperatorByte
};
constexpr auto kByteKind = [] {
  std::array<unsigned char, 256> kind{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    kind[b] = Blank(c)          ? kBlankByte
              : WordByte(c)     ? kWordByte
              : OperatorByte(c) ? kOperatorByte
                                : kOtherByte;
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

}  // namespace

std::vector<std::vector<int>> NumberLines(
    std::span<const std::string_view> texts) {
  std::vector<std::vector<int>> out(texts.size());
  if (texts.empty()) return out;
  size_t largest = 0;
  for (std::string_view t : texts) largest = std::max(largest, t.size());
  Numbering numbers(largest / 32 + 16);
  std::vector<std::string_view> text_of;  // by number
  auto number = [&](std::string_view text, size_t from, size_t to,
                    std::vector<int>& ids) {
    for (size_t at = from; at < to;) {
      const size_t nl = text.find('\n', at);
      const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      const std::string_view line = text.substr(at, end - at);
      const int fresh = static_cast<int>(text_of.size());
      const int id = numbers.Number(HashBytes(line), fresh, [&](int k) {
        return text_of[static_cast<size_t>(k)] == line;
      });
      if (id == fresh) text_of.push_back(line);
      ids.push_back(id);
      at = end;
    }
  };
  const auto lines_in = [](std::string_view s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  };
  const std::string_view first = texts[0];
  text_of.reserve(lines_in(first) + 16);
  out[0].reserve(lines_in(first) + 1);
  number(first, 0, first.size(), out[0]);
  for (size_t v = 1; v < texts.size(); ++v) {
    const std::string_view text = texts[v];
    // Whole lines alike at the start, then at the end of what is left: a
    // line of the first text that stands again keeps its number, and the
    // lines between are numbered in order as they would be from the start.
    const size_t head =
        HeadOfLines(text, diffutil::CommonPrefixBytes(first, text));
    const size_t tail = TailOfLines(
        text,
        diffutil::CommonSuffixBytes(first.substr(head), text.substr(head)));
    const size_t head_lines = lines_in(text.substr(0, head));
    // A tail ends the text, with its last line whether or not it ends.
    const size_t tail_lines =
        tail == 0
            ? 0
            : lines_in(text.substr(text.size() - tail)) + !text.ends_with('\n');
    std::vector<int>& ids = out[v];
    ids.reserve(head_lines + tail_lines + 16);
    ids.assign(out[0].begin(), out[0].begin() + head_lines);
    number(text, head, text.size() - tail, ids);
    ids.insert(ids.end(), out[0].end() - tail_lines, out[0].end());
  }
  return out;
}

Numbered::Numbered(std::span<const std::string_view> versions, unsigned renders)
    : tokens_((renders & kRendersLayout) != 0),
      unit_numbers_(Expected(versions, tokens_ ? 8 : kBytesPerLine)),
      line_numbers_(tokens_ ? Expected(versions, kBytesPerLine) : 0),
      seen_numbers_(tokens_ ? Expected(versions, kBytesPerLine) : 0) {
  has_written_ = versions.size() == kVersions;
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

size_t Numbered::Expected(std::span<const std::string_view> versions,
                          size_t bytes_per_key) {
  size_t largest = 0;
  for (std::string_view v : versions) largest = std::max(largest, v.size());
  return largest / bytes_per_key + 16;
}

int Numbered::NumberUnit(std::string_view u) {
  const int fresh = static_cast<int>(unit_text.size());
  const int id = unit_numbers_.Number(HashBytes(u), fresh, [&](int k) {
    return unit_text[static_cast<size_t>(k)] == u;
  });
  if (id == fresh) unit_text.push_back(u);
  return id;
}

void Numbered::CutVersion(size_t slot, unsigned renders) {
  const std::string_view text = texts_[slot];
  const std::string_view first = texts_[0];
  size_t head = 0, tail = 0;  // bytes shared at the start and at the end
  if (slot > 0) {
    const size_t prefix = diffutil::CommonPrefixBytes(first, text);
    head = tokens_ ? HeadReadAlike(text, prefix) : HeadOfLines(text, prefix);
    tail = TailOfLines(text, diffutil::CommonSuffixBytes(first.substr(prefix),
                                                         text.substr(prefix)));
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

void Numbered::CopyFromFirst(size_t slot, size_t from, size_t to,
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

void Numbered::CutLines(Cut& c, std::string_view text, size_t from, size_t to,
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

void Numbered::CutTokens(size_t slot, std::string_view text, size_t from,
                         size_t to, unsigned renders) {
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
        } else if ((words_only && kind != kOperatorByte) ||
                   (text[i] == ',' && ClosesList(text, stop))) {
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

int Numbered::NumberLine(size_t slot, size_t first) {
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

size_t Numbered::LineOfUnit(size_t v, size_t u) const {
  if (!tokens_) return u;
  const std::vector<uint32_t>& ends = cut_[slot_[v]].line_end;
  return static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), u) -
                             ends.begin());
}

void Numbered::AddLine(Cut& c, int line, std::string_view whole) {
  c.lines.push_back(line);
  c.line_end.push_back(static_cast<uint32_t>(c.units.size()));
  c.line.push_back(whole);
}

}  // namespace vn::merge::internal
