/*
 * Cuts entries out of source text by byte offset, merges three lists of them and lays entries out
 * again line by line. The raw text from extractEntryRawPreservingIndent can keep its first line's
 * indentation, which reindentPreservingRelative measures the other lines against when
 * renderKeyedLiteralInterior writes a multi-line literal. That rendering takes an entry indent and
 * a closing indent, the pair detectLiteralIndent works out. Nothing is kept between calls; the
 * line helpers pass views into their argument, while the text handed back to callers is owned.
 */
#include "contracts/merge/common/literals.h"

#include "contracts/merge/common/keyed_merge.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

// Only key and normVal are read, so a difference in raw alone does not show through these traits.
struct EntryTraits {
  static const std::string& Key(const keyedLitEntry& e) { return e.key; }
  static const std::string& Norm(const keyedLitEntry& e) { return e.normVal; }
  template <class F>
  static void Symbols(const keyedLitEntry&, F) {}
};

bool Blank(std::string_view s) { return encoding::TrimSpace(s).empty(); }

bool OnlySpacesTabs(std::string_view s) {
  return s.find_first_not_of(" \t") == std::string_view::npos;
}

// The search starts one byte before pos, so a newline at pos still belongs to the line it ends: in
// "a\nbc", pos 1 gives 0 and pos 3 gives 2.
size_t LineStart(std::string_view s, size_t pos) {
  size_t nl = s.rfind('\n', pos == 0 ? 0 : pos - 1);
  if (pos == 0 || nl == std::string_view::npos) return 0;
  return nl + 1;
}

// Gives at least one line, and an empty last one after a final newline, so joining with newlines
// restores the text.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t i = s.find('\n', start);
    if (i == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, i - start));
    start = i + 1;
  }
}

std::string_view TrimLeadingBlanks(std::string_view s) {
  size_t i = s.find_first_not_of(" \t");
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

}  // namespace

std::optional<std::vector<keyedLitEntry>> mergeKeyedEntries3(
    const std::vector<keyedLitEntry>& base,
    const std::vector<keyedLitEntry>& ours,
    const std::vector<keyedLitEntry>& theirs) {
  return internal::MergeKeyed<keyedLitEntry, EntryTraits>(base, ours, theirs,
                                                          nullptr);
}

std::string extractEntryRawPreservingIndent(std::string_view source, int start,
                                            int end) {
  size_t s = static_cast<size_t>(start);
  size_t e = static_cast<size_t>(end);
  size_t line = LineStart(source, s);
  if (OnlySpacesTabs(source.substr(line, s - line))) {
    // The slice starts at the line, not at the entry, and only its end is trimmed; trimming the
    // front would lose the indentation that later lines are measured against.
    std::string_view t = source.substr(line, e - line);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' ||
                          t.back() == '\r' || t.back() == '\n')) {
      t.remove_suffix(1);
    }
    return std::string(t);
  }
  return std::string(encoding::TrimSpace(source.substr(s, e - s)));
}

LiteralIndent detectLiteralIndent(
    const std::array<std::string_view, 3>& sources,
    const std::array<int, 3>& entryStarts, const std::array<int, 3>& openStarts,
    const std::array<int, 3>& closeStarts, std::string_view unit) {
  LiteralIndent out;
  bool found = false;
  for (int i = 0; i < 3 && !found; ++i) {
    if (closeStarts[i] < 0) continue;
    size_t c = static_cast<size_t>(closeStarts[i]);
    size_t line = LineStart(sources[i], c);
    std::string_view before = sources[i].substr(line, c - line);
    // A brace in column 0 passes too: it ends the search with an empty indent.
    if (OnlySpacesTabs(before)) {
      out.close = std::string(before);
      found = true;
    }
  }
  // An empty indent also comes here, so the line of base's opening offset overrides a closing
  // brace in column 0.
  if ((!found || out.close.empty()) && openStarts[0] >= 0) {
    size_t o = static_cast<size_t>(openStarts[0]);
    size_t line = LineStart(sources[0], o);
    std::string_view head = sources[0].substr(line, o - line);
    out.close = std::string(head.substr(0, head.find_first_not_of(" \t")));
  }
  for (int i = 0; i < 3; ++i) {
    if (entryStarts[i] < 0) continue;
    size_t e = static_cast<size_t>(entryStarts[i]);
    size_t line = LineStart(sources[i], e);
    std::string_view before = sources[i].substr(line, e - line);
    // Unlike the closing brace, an entry in column 0 is passed over and the next version is tried.
    if (!before.empty() && OnlySpacesTabs(before)) {
      out.entry = std::string(before);
      return out;
    }
  }
  // One level is added to the closing indent: with a unit of two spaces, a close of two spaces
  // gives four, while a close of one tab gives two tabs.
  out.entry = out.close + (out.close.find('\t') != std::string::npos
                               ? std::string("\t")
                               : std::string(unit));
  return out;
}

std::string renderKeyedLiteralInterior(
    const std::vector<keyedLitEntry>& entries, bool multiline,
    bool trailingComma, std::string_view entryIndent,
    std::string_view closeIndent, std::string_view baseInterior) {
  // Tested before the layout, so an empty list never yields a line break or a lone comma.
  if (entries.empty()) return "";
  std::string out;
  if (multiline) {
    out += '\n';
    for (size_t i = 0; i < entries.size(); ++i) {
      out += reindentPreservingRelative(entries[i].raw, entryIndent);
      if (trailingComma || i + 1 < entries.size()) out += ',';
      out += '\n';
    }
    out += closeIndent;
    return out;
  }
  // A space at either end of the base interior pads both ends of the result.
  std::string pad = !baseInterior.empty() && (baseInterior.front() == ' ' ||
                                              baseInterior.back() == ' ')
                        ? " "
                        : "";
  out += pad;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += encoding::TrimSpace(entries[i].raw);
  }
  if (trailingComma) out += ',';
  out += pad;
  return out;
}

std::string indentMultilineBlock(std::string_view block,
                                 std::string_view prefix) {
  std::vector<std::string_view> lines = SplitLines(block);
  // The first line is not measured, as it is trimmed below. With later lines indented by 4 and 2,
  // least is 2 and they keep 2 and 0 after the prefix.
  size_t least = std::string::npos;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (Blank(lines[i])) continue;
    size_t n = lines[i].find_first_not_of(" \t");
    least = std::min(least, n);
  }
  if (least == std::string::npos) least = 0;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    std::string_view l = lines[i];
    if (Blank(l)) continue;
    out += prefix;
    if (i == 0) {
      out += encoding::TrimSpace(l);
    } else {
      out += l.substr(std::min(least, l.size()));
    }
  }
  return out;
}

std::string reindentPreservingRelative(std::string_view block,
                                       std::string_view indent) {
  // The lines and the reference below are views into this copy, so it must outlive them.
  std::string folded;
  for (size_t i = 0; i < block.size(); ++i) {
    if (block[i] == '\r' && i + 1 < block.size() && block[i + 1] == '\n') {
      continue;
    }
    folded.push_back(block[i]);
  }
  std::string_view b = folded;
  while (!b.empty() && b.front() == '\n') b.remove_prefix(1);
  while (!b.empty() && b.back() == '\n') b.remove_suffix(1);
  std::vector<std::string_view> lines = SplitLines(b);
  std::string_view reference;
  for (std::string_view l : lines) {
    if (!Blank(l)) {
      reference = l.substr(0, l.find_first_not_of(" \t"));
      break;
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    std::string_view l = lines[i];
    if (Blank(l)) continue;
    out += indent;
    // The match is byte for byte: a line indented with other blanks than the reference, or any
    // line when the reference is empty, loses all its leading blanks.
    if (!reference.empty() && l.starts_with(reference)) {
      out += l.substr(reference.size());
    } else {
      out += TrimLeadingBlanks(l);
    }
  }
  return out;
}

}  // namespace vn::merge
