/*
 * Brings three versions of a text to LF line ends for merging, restores the chosen line ends
 * afterwards, and carries the white space between pieces through the merge. A caller folds with
 * Fold, merges the views and passes the result to Restore, which uses the choices Fold stored.
 * GapsBetween records one version's white space between its parts, and JoinSections asks
 * GapToWrite which of the three to write, with part numbers that must mean the same in both. Many
 * results are views, so the text they come from must outlive them.
 */
#include "contracts/merge/common/source.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/diffutil/merge3.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

enum class Eol { kNone, kLF, kCRLF };

// The line ends of one text; nullopt when it holds a NUL, a lone carriage
// return or both kinds of line end.
std::optional<Eol> EolOf(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  if (s.find('\r') == std::string_view::npos) {
    return s.find('\n') == std::string_view::npos ? Eol::kNone : Eol::kLF;
  }
  size_t lf = 0;
  size_t crlf = 0;
  for (size_t i = s.find_first_of("\r\n"); i != std::string_view::npos;
       i = s.find_first_of("\r\n", i + 1)) {
    if (s[i] == '\n') {
      ++lf;
      continue;
    }
    if (i + 1 >= s.size() || s[i + 1] != '\n') return std::nullopt;
    ++crlf;
    // Steps over the line feed of this pair, which would otherwise count as a lone one and make
    // the text look mixed.
    ++i;
  }
  if (lf > 0 && crlf > 0) return std::nullopt;
  if (crlf > 0) return Eol::kCRLF;
  return lf > 0 ? Eol::kLF : Eol::kNone;
}

// Drops every carriage return without looking at what follows, so it is right only for a text that
// EolOf found to be kCRLF.
std::string FoldCRLF(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (size_t i = s.find('\r'); i != std::string_view::npos;
       i = s.find('\r', i + 1)) {
    out.append(s.substr(start, i - start));
    start = i + 1;
  }
  out.append(s.substr(start));
  return out;
}

bool BlankLine(std::string_view l) { return encoding::TrimSpace(l).empty(); }

}  // namespace

std::optional<FoldedSources> FoldedSources::Fold(std::string_view base,
                                                 std::string_view ours,
                                                 std::string_view theirs,
                                                 bool strip_bom) {
  std::string_view in[3] = {base, ours, theirs};
  Eol eol[3];
  FoldedSources out;
  if (strip_bom) {
    bool had[3];
    for (int i = 0; i < 3; ++i) {
      had[i] = in[i].starts_with(kUTF8BOM);
      in[i] = WithoutBOM(in[i]);
    }
    // With two possible values, sides that differ cannot both differ from base, so the choice has
    // a value to dereference.
    out.bom_ = *ChooseThreeWay(had[0], had[1], had[2]);
  }
  for (int i = 0; i < 3; ++i) {
    std::optional<Eol> e = EolOf(in[i]);
    if (!e) return std::nullopt;
    eol[i] = *e;
    if (*e == Eol::kCRLF) {
      out.owned_[i] = FoldCRLF(in[i]);
      out.folded_[i] = true;
    } else {
      out.view_[i] = in[i];
    }
  }
  // A text without line ends takes no side in the choice.
  for (int i = 0; i < 3; ++i) {
    // A base without line ends becomes LF at i = 0, and a side without them then copies base. With
    // base and theirs on one line and ours CRLF this gives LF, CRLF, LF, and ours wins.
    if (eol[i] == Eol::kNone) eol[i] = eol[0] != Eol::kNone ? eol[0] : Eol::kLF;
  }
  std::optional<Eol> pick = ChooseThreeWay(eol[0], eol[1], eol[2]);
  out.crlf_ = pick && *pick == Eol::kCRLF;
  return out;
}

std::string FoldedSources::Restore(std::string merged) const {
  if (bom_) merged.insert(0, kUTF8BOM);
  if (!crlf_) return merged;
  std::string out;
  out.reserve(merged.size() + merged.size() / 16);
  for (char c : merged) {
    // merged must hold bare line feeds: a pair already in it would get a second carriage return.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> LineMerge3(std::string_view base,
                                      std::string_view ours,
                                      std::string_view theirs) {
  if (ours == theirs || base == theirs) return std::string(ours);
  if (base == ours) return std::string(theirs);
  diffutil::Merge3Result r =
      diffutil::Merge3WithHunks(base, ours, theirs, "ours", "theirs");
  if (!r.hunks.empty()) return std::nullopt;
  return std::move(r.merged);
}

std::string_view TrimTrailingLineSpace(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' ||
                        s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view TrimSourceSpace(std::string_view s) {
  return encoding::TrimSpace(s);
}

PartGaps GapsBetween(std::string_view src,
                     std::span<const std::string_view> parts) {
  PartGaps out;
  size_t i = 0, prev = PartGaps::kMaxParts, prev_end = 0;
  for (std::string_view part : parts) {
    if (i >= PartGaps::kMaxParts) break;
    const size_t a = part.find_first_not_of(" \t\r\n");
    if (a != std::string_view::npos && part.data() >= src.data() &&
        part.data() + part.size() <= src.data() + src.size()) {
      const size_t at = static_cast<size_t>(part.data() - src.data());
      const size_t start = at + a;
      if (prev < PartGaps::kMaxParts && start >= prev_end) {
        // For "a;\n\n  b" with the parts "a;" and "\n\n  b", prev_end is 2 and start is 6, so the
        // gap is the four characters between, indentation included.
        const std::string_view gap = src.substr(prev_end, start - prev_end);
        if (gap.find('\n') != std::string_view::npos &&
            gap.find_first_not_of(" \t\r\n") == std::string_view::npos) {
          out.between[prev][i] = gap;
        }
      }
      prev = i;
      prev_end = at + part.find_last_not_of(" \t\r\n") + 1;
    }
    // Counts blank parts too, so an index stays the part's position; prev skips them, so parts 0
    // and 2 become neighbours when 1 is blank.
    ++i;
  }
  return out;
}

std::optional<std::string> JoinSections(
    std::string_view header, std::initializer_list<std::string_view> sections,
    const PartGaps* const gaps[3]) {
  size_t size = header.size() + 8;
  for (std::string_view s : sections) size += s.size();
  std::string out;
  out.reserve(size);
  size_t prev = PartGaps::kMaxParts;
  // A blank header leaves prev at kMaxParts, which means nothing is written yet, so the first
  // section with text gets no gap before it.
  if (!TrimSourceSpace(header).empty()) {
    out.append(TrimTrailingLineSpace(header));
    prev = 0;
  }
  size_t i = 0;
  for (std::string_view section : sections) {
    ++i;
    std::string_view p = TrimSourceSpace(section);
    if (p.empty()) continue;
    if (prev < PartGaps::kMaxParts) {
      const std::optional<std::string_view> gap = GapToWrite(gaps, prev, i);
      if (!gap) return std::nullopt;
      out.append(*gap);
    }
    out.append(p);
    prev = i;
  }
  if (prev < PartGaps::kMaxParts) out.push_back('\n');
  return out;
}

std::optional<std::string_view> GapToWrite(const PartGaps* const gaps[3],
                                           size_t i, size_t j) {
  if (gaps == nullptr) return "\n\n";
  const std::optional<std::string_view> b = gaps[0]->between[i][j],
                                        o = gaps[1]->between[i][j],
                                        t = gaps[2]->between[i][j];
  // ChooseGap would return nullopt here as well, which makes JoinSections give up as on a
  // conflict, so the case of no recorded gap is settled first.
  if (!b && !o && !t) return "\n\n";
  return ChooseGap(b, o, t);
}

std::string reindentBlock(std::string_view block, std::string_view indent) {
  std::string folded;
  if (block.find("\r\n") != std::string_view::npos) {
    folded.reserve(block.size());
    for (size_t i = 0; i < block.size(); ++i) {
      if (block[i] == '\r' && i + 1 < block.size() && block[i + 1] == '\n') {
        continue;
      }
      folded.push_back(block[i]);
    }
    block = folded;
  }
  while (!block.empty() && block.front() == '\n') block.remove_prefix(1);
  while (!block.empty() && block.back() == '\n') block.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t nl = block.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(block.substr(start));
      break;
    }
    lines.push_back(block.substr(start, nl - start));
    start = nl + 1;
  }
  auto lead = [](std::string_view l) { return l.find_first_not_of(" \t"); };
  std::string_view reference;
  size_t least = std::string_view::npos;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (BlankLine(lines[i])) continue;
    size_t n = lead(lines[i]);
    if (n < least) {
      least = n;
      reference = lines[i].substr(0, n);
    }
  }
  std::string out;
  out.reserve(block.size() + lines.size() * indent.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    std::string_view l = lines[i];
    // Must come before the trim below: lead gives npos for a line of blanks, and substr would
    // throw on it.
    if (BlankLine(l)) continue;
    out.append(indent);
    // With an indent of two spaces and later lines indented by 6 and 4, reference is four spaces,
    // so they come out at 4 and 2 and keep their relative depth.
    if (i > 0 && !reference.empty() && l.starts_with(reference)) {
      out.append(l.substr(reference.size()));
    } else {
      out.append(l.substr(lead(l)));
    }
  }
  return out;
}

std::string_view LeadingLayout(std::string_view side, size_t pos) {
  // A form feed is layout too: a line of one parts a file's pages.
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f';
  };
  size_t p = pos;
  while (p > 0 && blank(side[p - 1])) --p;
  std::string_view ws = side.substr(p, pos - p);
  size_t nl = ws.find('\n');
  // Drops only the first line feed, which ends the line before: for "a;\n\n  b" and pos 6 the
  // result is "\n  ".
  if (nl != std::string_view::npos) return ws.substr(nl + 1);
  if (p == 0) return ws;
  size_t line = side.rfind('\n', p - 1);
  line = line == std::string_view::npos ? 0 : line + 1;
  size_t e = line;
  while (e < side.size() && (side[e] == ' ' || side[e] == '\t')) ++e;
  return side.substr(line, e - line);
}

std::string LaidOut(std::string_view side, size_t start, size_t end) {
  std::string_view text = TrimSourceSpace(side.substr(start, end - start));
  // Relies on the trimmed text being a view into side; an empty one has no first character to
  // locate, so start is used.
  size_t at =
      text.empty() ? start : static_cast<size_t>(text.data() - side.data());
  std::string out(LeadingLayout(side, at));
  out.append(text);
  return out;
}

std::string_view LayoutOf(std::string_view laid_out) {
  // The set matches the blanks LeadingLayout walks over, so this finds the layout LaidOut wrote; a
  // text of nothing else is returned whole, as npos takes all.
  return laid_out.substr(0, laid_out.find_first_not_of(" \t\n\f"));
}

std::string_view ThroughOffset(std::string_view side, std::string_view piece,
                               size_t pos) {
  size_t from = static_cast<size_t>(piece.data() - side.data());
  // piece must be a view into side and pos must not lie before it, or the count would wrap.
  return side.substr(from, pos + 1 - from);
}

bool ASCIIWithoutNUL(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A high bit set, or a zero byte (w - kOnes borrows into its high bit).
    if (((w | ((w - kOnes) & ~w)) & kHigh) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    // char may be signed, and a byte from 0x80 up would then be negative and pass the comparison.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

}  // namespace vn::merge
