/*
 * Turns merge conflicts into size-bounded records that each name the symbol they sit in.
 * BuildEnrichedConflictHunks builds one resolver for the file from the first side that yields
 * symbols, then walks the hunks in order, charging each side's text to one shared byte budget. For
 * Go sources goDeclEndLines supplies real end lines; in other languages a span has no known end.
 * BuildSemanticEnrichedHunk needs no resolver, as the reason takes the symbol's place.
 */
#include "contracts/mergehunks/mergehunks.h"

#include <algorithm>

#include "contracts/codesearch/language.h"
#include "contracts/codesearch/symbols.h"
#include "core/encoding/utf8.h"
#include "core/golang/parser.h"

namespace vn::mergehunks {

int countTextLines(std::string_view content) {
  if (content.empty()) return 0;
  int n = static_cast<int>(std::count(content.begin(), content.end(), '\n'));
  return content.back() == '\n' ? n : n + 1;
}

std::pair<std::string, int> capUTF8Payload(std::string_view text, int limit) {
  if (text.empty() || limit < 1) return {"", 0};
  // Replacement comes before measuring because it can lengthen the text: one bad byte becomes the
  // three bytes of U+FFFD.
  std::string valid = encoding::ValidUTF8(text) ? std::string(text)
                                                : encoding::ToValidUTF8(text);
  if (static_cast<size_t>(limit) >= valid.size()) {
    int n = static_cast<int>(valid.size());
    return {std::move(valid), n};
  }
  // Steps back over continuation bytes (10xxxxxx) to the start of a character. Both callers pass a
  // cut below valid.size(), so the index stays in range.
  auto cut_at = [&](size_t cut) {
    while (cut > 0 && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    return cut;
  };
  const int marker = static_cast<int>(kTruncationMarker.size());
  // With no room for the marker the text is cut bare: "aé" at limit 2 would split the é, so the
  // result is "a" with 1 byte used.
  if (limit <= marker) {
    size_t cut = cut_at(static_cast<size_t>(limit));
    return {valid.substr(0, cut), static_cast<int>(cut)};
  }
  size_t cut = cut_at(static_cast<size_t>(limit - marker));
  std::string out = valid.substr(0, cut);
  out += kTruncationMarker;
  int n = static_cast<int>(out.size());
  return {std::move(out), n};
}

std::vector<EnrichedConflictHunk> BuildEnrichedConflictHunks(
    std::string_view path, std::string_view base, std::string_view ours,
    std::string_view theirs, const std::vector<ConflictHunk>& hunks) {
  std::vector<EnrichedConflictHunk> out;
  if (hunks.empty()) return out;
  enclosingSymbolResolver resolver =
      newEnclosingSymbolResolver(path, base, ours, theirs);
  // The budget equals eight full sides of 4096 bytes, so large hunks exhaust it long before
  // kMaxHunks is reached.
  int budget = kPayloadBudget;
  size_t count = std::min<size_t>(hunks.size(), kMaxHunks);
  for (size_t i = 0; i < count; ++i) {
    const ConflictHunk& h = hunks[i];
    // Stops only between hunks: if the budget runs out inside one, its remaining sides are empty
    // but the record is still emitted.
    if (budget <= 0) break;
    EnrichedConflictHunk r;
    r.start_line = h.start_line;
    r.end_line = h.end_line;
    auto cap = [&](std::string_view side) {
      auto [text, used] =
          capUTF8Payload(side, std::min(std::max(budget, 0), kSideCap));
      budget -= used;
      return text;
    };
    // The order of these three calls matters, as each lowers the budget the next one sees.
    r.base = cap(h.base);
    r.ours = cap(h.ours);
    r.theirs = cap(h.theirs);
    int start = h.start_line;
    int end = h.end_line;
    // Symbol lines come from a side's source, not from the merged text, so base lines are
    // preferred for the lookup. The record itself keeps the merged lines.
    if (h.base_start_line > 0) {
      start = h.base_start_line;
      end = h.base_end_line;
    }
    if (end < start) end = start;
    r.symbol = resolver.symbolAt(start, end);
    out.push_back(std::move(r));
  }
  return out;
}

EnrichedConflictHunk BuildSemanticEnrichedHunk(std::string_view base,
                                               std::string_view ours,
                                               std::string_view theirs,
                                               std::string_view reason) {
  EnrichedConflictHunk r;
  int budget = kPayloadBudget;
  auto cap = [&](std::string_view side) {
    auto [text, used] =
        capUTF8Payload(side, std::min(std::max(budget, 0), kSideCap));
    budget -= used;
    return text;
  };
  r.base = cap(base);
  r.ours = cap(ours);
  r.theirs = cap(theirs);
  r.start_line = 1;
  // The floor of 1 keeps the range valid when all three sides are empty.
  r.end_line = std::max(
      {countTextLines(base), countTextLines(ours), countTextLines(theirs), 1});
  r.symbol = reason.empty() ? "semantic" : "semantic: " + std::string(reason);
  return r;
}

enclosingSymbolResolver::enclosingSymbolResolver(std::vector<symbolSpan> spans)
    : spans_(std::move(spans)) {
  // On equal start lines the longer span comes first, so the last match in symbolAt is the inner
  // one. A span of unknown end (0) sorts after those with a known end.
  std::stable_sort(spans_.begin(), spans_.end(),
                   [](const symbolSpan& a, const symbolSpan& b) {
                     if (a.startLine != b.startLine) {
                       return a.startLine < b.startLine;
                     }
                     return a.endLine > b.endLine;
                   });
}

std::string enclosingSymbolResolver::symbolAt(int start, int end) const {
  if (spans_.empty() || start <= 0) return "";
  const symbolSpan* last = nullptr;
  for (const symbolSpan& s : spans_) {
    // The list is sorted by start, so the last hit is the nearest span that opens at or above the
    // conflict.
    if (s.startLine <= start) last = &s;
  }
  if (last != nullptr && (last->endLine == 0 || last->endLine >= start)) {
    return last->name;
  }
  // The conflict begins outside that nearest span, so the first symbol that starts within the
  // conflict names it, if there is one.
  for (const symbolSpan& s : spans_) {
    if (s.startLine >= start && s.startLine <= end) return s.name;
  }
  return "";
}

enclosingSymbolResolver newEnclosingSymbolResolver(std::string_view path,
                                                   std::string_view base,
                                                   std::string_view ours,
                                                   std::string_view theirs) {
  if (!codesearch::SupportsSymbols(path)) return {};
  std::string_view source = !base.empty()   ? base
                            : !ours.empty() ? ours
                                            : theirs;
  if (source.empty()) return {};
  std::vector<codesearch::Symbol> symbols =
      codesearch::ExtractSymbols(path, source);
  if (symbols.empty() && !base.empty()) {
    for (std::string_view side : {ours, theirs}) {
      if (side.empty()) continue;
      // The source moves along with the symbols, because goDeclEndLines below must parse the same
      // text their line numbers refer to.
      source = side;
      symbols = codesearch::ExtractSymbols(path, source);
      if (!symbols.empty()) break;
    }
  }
  if (symbols.empty()) return {};
  // Stays empty for other languages and for Go that does not parse; every endLine is then 0, which
  // symbolAt treats as reaching to the end of the file.
  std::optional<std::map<int, int>> ends;
  if (codesearch::LowerExtension(path) == ".go") {
    ends = goDeclEndLines(path, source);
  }
  std::vector<symbolSpan> spans;
  for (const codesearch::Symbol& s : symbols) {
    if (s.line <= 0 || s.name.empty()) continue;
    symbolSpan span;
    if (s.receiver.empty()) {
      span.name = s.name;
    } else if (s.receiver.starts_with("*")) {
      // A pointer receiver is put in parentheses: "*Server" and "Start" give "(*Server).Start",
      // while a plain "Server" gives "Server.Stop".
      span.name = "(" + s.receiver + ")." + s.name;
    } else {
      span.name = s.receiver + "." + s.name;
    }
    span.startLine = s.line;
    if (ends) {
      auto it = ends->find(s.line);
      if (it != ends->end()) span.endLine = it->second;
    }
    spans.push_back(std::move(span));
  }
  return enclosingSymbolResolver(std::move(spans));
}

std::optional<std::map<int, int>> goDeclEndLines(std::string_view path,
                                                 std::string_view source) {
  using namespace golang;
  auto parsed = ParseFile(std::string(path), std::string(source));
  if (!parsed->Ok()) return std::nullopt;
  std::map<int, int> ends;
  auto line = [&](Pos p) { return parsed->PositionOf(p).line; };
  auto record = [&](int start, int end) {
    // A new key starts at 0, and when several declarations share a first line the furthest end
    // wins.
    int& e = ends[start];
    e = std::max(e, end);
  };
  for (const Decl* d : parsed->Tree()->decls) {
    if (const FuncDecl* f = As<FuncDecl>(d)) {
      record(line(NodePos(f)), line(NodeEnd(f)));
      continue;
    }
    const GenDecl* g = As<GenDecl>(d);
    if (g == nullptr) continue;
    for (const Spec* s : g->specs) {
      // In a parenthesised group each spec ends on its own; without parentheses the spec ends with
      // the whole declaration.
      int end = g->lparen != kNoPos ? line(NodeEnd(s)) : line(NodeEnd(g));
      record(line(NodePos(s)), end);
      if (const ValueSpec* v = As<ValueSpec>(s)) {
        // Names of one spec may be on different lines: for "var a," followed by "b = 1, 2" on the
        // next line, both lines map to the second.
        for (const Ident* n : v->names) record(line(n->name_pos), end);
      }
    }
  }
  return ends;
}

}  // namespace vn::mergehunks
