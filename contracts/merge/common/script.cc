/*
 * Prepares script texts for a three-way merge and puts the merged pieces back together. Texts are
 * checked and folded to LF first, because the line splitting, trimming and gap counting further
 * down look only for line feeds. Line spans hold views into the text they were split from, so that
 * text must outlive them. Nothing here keeps state between calls, and a merge that cannot be
 * settled comes back as nullopt.
 */
#include "contracts/merge/common/script.h"

#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

bool Blank(std::string_view s) { return encoding::TrimSpace(s).empty(); }

std::string_view TrimTrailing(std::string_view s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

bool tsPyIsValidTextSource(std::string_view data) {
  return data.find('\0') == std::string_view::npos && encoding::ValidUTF8(data);
}

std::optional<std::string> tsPyNormalizeLineEndings(std::string_view data) {
  if (data.find('\r') == std::string_view::npos) return std::string(data);
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r') {
      // A carriage return before anything but a line feed refuses the whole text: "a\r\r\nb" fails
      // at its first one, since another carriage return follows it.
      if (i + 1 >= data.size() || data[i + 1] != '\n') return std::nullopt;
      continue;
    }
    out.push_back(data[i]);
  }
  return out;
}

std::optional<ScriptTexts> scriptPrep3Way(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs) {
  if (!tsPyIsValidTextSource(base) || !tsPyIsValidTextSource(ours) ||
      !tsPyIsValidTextSource(theirs)) {
    return std::nullopt;
  }
  ScriptTexts out;
  // Read from the raw base, as the folding below removes every pair; a single CRLF is enough to
  // set it.
  out.baseHadCRLF = base.find("\r\n") != std::string_view::npos;
  auto b = tsPyNormalizeLineEndings(base);
  auto o = tsPyNormalizeLineEndings(ours);
  auto t = tsPyNormalizeLineEndings(theirs);
  if (!b || !o || !t) return std::nullopt;
  out.base = std::move(*b);
  out.ours = std::move(*o);
  out.theirs = std::move(*t);
  return out;
}

std::optional<std::string> scriptNormSingle(std::string_view data) {
  if (!tsPyIsValidTextSource(data)) return std::nullopt;
  return tsPyNormalizeLineEndings(data);
}

std::vector<scriptLineSpan> scriptSplitLines(std::string_view text) {
  std::vector<scriptLineSpan> out;
  out.reserve(text.size() / 32 + 1);
  size_t start = 0;
  while (start < text.size()) {
    size_t i = text.find('\n', start);
    if (i == std::string_view::npos) {
      // The last line has no line feed, so its end is the text's length: "a\nb" gives {0, 2, "a"}
      // and {2, 3, "b"}. A text that ends in a line feed gets no empty line after it.
      out.push_back({static_cast<int>(start), static_cast<int>(text.size()),
                     text.substr(start)});
      break;
    }
    out.push_back({static_cast<int>(start), static_cast<int>(i + 1),
                   text.substr(start, i - start)});
    start = i + 1;
  }
  return out;
}

std::string scriptNormSpaces(std::string_view text) {
  std::string out;
  bool pending = false;
  while (!text.empty()) {
    encoding::DecodedRune d = encoding::DecodeRune(text);
    if (encoding::IsSpace(d.rune) && !(d.rune == encoding::kRuneError)) {
      // White space is only noted here and written before the next visible rune, so leading and
      // trailing runs vanish: " a \t b " becomes "a b".
      pending = !out.empty();
    } else {
      if (pending) out.push_back(' ');
      pending = false;
      out.append(text.substr(0, d.size));
    }
    text.remove_prefix(d.size);
  }
  return out;
}

AttachedStart scriptAttachLeadingComments(
    const std::vector<scriptLineSpan>& lines, int start, int floor,
    const std::function<bool(std::string_view)>& isComment) {
  while (start > floor) {
    // A blank line ends the attachment even with comments above it. With "x", "# a", "# b" above
    // start 3 and floor 0, start moves to 1 and "x" makes it stray.
    std::string_view above = lines[start - 1].text;
    if (Blank(above) || !isComment(above)) break;
    --start;
  }
  AttachedStart out{start, false};
  for (int i = floor; i < start; ++i) {
    if (!Blank(lines[i].text)) {
      out.stray = true;
      break;
    }
  }
  return out;
}

std::optional<std::string> scriptMergeDirectiveItems(
    std::string_view baseRaw, std::string_view oursRaw,
    std::string_view theirsRaw, const std::vector<systemsDecl>& base,
    const std::vector<systemsDecl>& ours,
    const std::vector<systemsDecl>& theirs, std::string_view separator) {
  // Raw text is compared before any item, so a block that only one side changed, or both changed
  // alike, keeps its exact bytes and layout.
  if (baseRaw == oursRaw) return std::string(theirsRaw);
  if (baseRaw == theirsRaw || oursRaw == theirsRaw) {
    return std::string(oursRaw);
  }
  auto merged = mergeSystemsDecls(base, ours, theirs);
  if (!merged) return std::nullopt;
  if (merged->empty()) return std::string();
  return scriptJoinDecls(*merged, separator);
}

std::string scriptJoinDecls(const std::vector<systemsDecl>& decls,
                            std::string_view separator) {
  if (decls.empty()) return "";
  std::string out;
  for (size_t i = 0; i < decls.size(); ++i) {
    if (i > 0) out += separator;
    // Each declaration loses its own trailing white space, so the separator alone sets the
    // distance between two.
    out += TrimTrailing(decls[i].src);
  }
  out += '\n';
  return out;
}

std::string scriptDetectDeclSep(std::string_view baseText,
                                const std::vector<systemsDecl>& baseDecls) {
  if (baseDecls.size() < 2) return "\n\n";
  int from = baseDecls[0].end;
  int to = baseDecls[1].start;
  int feeds = 0;
  // Both bounds are clamped, so a negative offset or one past the text is never used as an index.
  for (int i = std::max(from, 0);
       i < to && i < static_cast<int>(baseText.size()); ++i) {
    feeds += baseText[i] == '\n';
  }
  return feeds <= 1 ? "\n" : "\n\n";
}

std::optional<std::string> scriptAssembleSections(
    const std::vector<std::string>& sections, const PartGaps* const gaps[3]) {
  constexpr std::string_view kSpace = " \t\n";
  std::string out;
  // kMaxParts stands for no section written yet. Later prev is the last section that held text, so
  // a blank one between is skipped and the gap is looked up across it.
  size_t prev = PartGaps::kMaxParts;
  for (size_t i = 0; i < sections.size(); ++i) {
    std::string_view s = sections[i];
    if (Blank(s)) continue;
    while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
    s = TrimTrailing(s);
    if (!out.empty()) {
      std::optional<std::string_view> b, o, t;
      if (gaps != nullptr && prev < PartGaps::kMaxParts &&
          i < PartGaps::kMaxParts) {
        b = gaps[0]->between[prev][i];
        o = gaps[1]->between[prev][i];
        t = gaps[2]->between[prev][i];
      }
      if (b || o || t) {
        // The gap runs through the indentation of the section's first line.
        const std::optional<std::string_view> gap = ChooseGap(b, o, t);
        if (!gap) return std::nullopt;
        out.append(*gap);
        // The gap already ends with this line's indentation, so the section's own must go: gap
        // "\n\n  " before "  foo" would otherwise indent it by four.
        s.remove_prefix(s.find_first_not_of(kSpace));
      } else {
        out.append("\n\n");
      }
    }
    out.append(s);
    prev = i;
  }
  if (!out.empty()) out.push_back('\n');
  return out;
}

size_t scanPyNumber(std::string_view text, size_t start) {
  const size_t n = text.size();
  size_t p = start;
  auto digits = [&](bool hex) {
    while (p < n) {
      char c = text[p];
      bool d = (c >= '0' && c <= '9') || c == '_' ||
               (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
      if (!d) break;
      ++p;
    }
  };
  if (p + 1 < n && text[p] == '0' &&
      std::string_view("bBoOxX").find(text[p + 1]) != std::string_view::npos) {
    p += 2;
    // Hex digits are accepted after each prefix, since only the numeral's extent is wanted, not
    // its validity: "0x1F" from 0 ends at 4.
    digits(true);
    return p;
  }
  digits(false);
  // The point belongs to the numeral even with no digit after it, so "1." ends at 2, and "1.5e-3j"
  // runs on through exponent and suffix to 7.
  if (p < n && text[p] == '.') {
    ++p;
    digits(false);
  }
  if (p < n && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    if (p < n && (text[p] == '+' || text[p] == '-')) ++p;
    digits(false);
  }
  if (p < n && (text[p] == 'j' || text[p] == 'J')) ++p;
  return p;
}

}  // namespace vn::merge
