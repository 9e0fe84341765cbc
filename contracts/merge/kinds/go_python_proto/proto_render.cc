// The Protocol Buffers schema writer: an item tree rendered whole (a
// statement the merge kept as it stood keeps its text, a block it rebuilt is
// written from its pieces), and the merged file written into a side's own
// text: the statements the merge changed, added or dropped are edited in
// place, so the parts it did not touch keep their layout.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/literals.h"
#include "contracts/merge/kinds/go_python_proto/proto.h"

namespace vn::merge::proto {
namespace {

std::string ImportLine(const Import& i) {
  std::string l = "import ";
  if (!i.modifier.empty()) l += i.modifier + " ";
  l += QuoteProto(i.path) + ";";
  if (!i.inlineComment.empty()) l += " " + i.inlineComment;
  return l;
}

// An import as the merge writes it: its head comments, then its line.
std::string RenderImport(const Import& i) {
  std::string out;
  for (const std::string& c : i.headComments) out += c + "\n";
  return out + ImportLine(i);
}

// ---- the merged items written into a side's own text ----

std::string_view LineStartBefore(std::string_view s, int off) {
  size_t ls = s.rfind('\n', off == 0 ? 0 : off - 1);
  ls = (ls == std::string_view::npos || off == 0) ? 0 : ls + 1;
  return s.substr(ls, off - ls);
}

// The item written where a side's statement stood: the first line without
// the indentation already in the text.
std::string InPlace(const Item& it, std::string_view indent) {
  std::string r = RenderItem(it, indent);
  if (r.starts_with(indent)) r.erase(0, indent.size());
  return r;
}

struct Edit {
  int at = 0;
  int end = 0;  // == at for an insertion
  std::string text;
};

std::optional<std::string> SpliceItem(const Item& merged, const Item& side,
                                      std::string_view src, int depth);

// The edit that takes a side's statement out, the other side having deleted
// it: its lines and the blank lines after them (before them when it is the
// last of its list), so that the statements around it keep the blank lines
// between them. Nullopt when it shares a line with other text.
std::optional<Edit> Deletion(int start, int end, std::string_view src,
                             size_t floor) {
  std::string_view lead = LineStartBefore(src, start);
  if (lead.find_first_not_of(" \t") != std::string_view::npos) {
    return std::nullopt;
  }
  // The end of the blank line starting at `at`, if it is one.
  auto blankLineEnd = [&](size_t at) -> std::optional<size_t> {
    while (at < src.size() && (src[at] == ' ' || src[at] == '\t')) ++at;
    if (at < src.size() && src[at] == '\n') return at + 1;
    return std::nullopt;
  };
  size_t from = start - lead.size();
  auto lineEnd = blankLineEnd(end);
  if (!lineEnd) return std::nullopt;  // more text on its last line
  size_t to = *lineEnd;
  while (auto e = blankLineEnd(to)) to = *e;
  if (to == *lineEnd) {
    // None after: the blank lines before it go instead, down to where an
    // earlier cut of the same list ended.
    while (from > floor && from >= 2) {
      size_t prev = src.rfind('\n', from - 2);
      size_t ls = prev == std::string_view::npos ? 0 : prev + 1;
      if (ls < floor || !blankLineEnd(ls)) break;
      from = ls;
    }
  }
  return Edit{static_cast<int>(from), static_cast<int>(to), ""};
}

// The edits that turn the side's children (or top-level items) into the
// merged ones, cutting what the other side deleted; nullopt when the side
// keeps none of them, orders them differently, or a cut cannot be made.
std::optional<std::vector<Edit>> ListEdits(const std::vector<ItemPtr>& merged,
                                           const std::vector<ItemPtr>& side,
                                           std::string_view src,
                                           std::string_view indent,
                                           bool topLevel, int depth) {
  if (side.empty()) return std::nullopt;
  std::unordered_map<std::string, size_t> pos;
  for (size_t i = 0; i < side.size(); ++i) pos.emplace(side[i]->key, i);
  std::unordered_set<std::string> kept;
  for (const ItemPtr& m : merged) {
    if (pos.contains(m->key)) kept.insert(m->key);
  }
  if (kept.empty()) return std::nullopt;
  std::vector<Edit> edits;
  size_t cutEnd = 0;
  for (const ItemPtr& s : side) {
    if (kept.contains(s->key)) continue;
    auto cut = Deletion(s->start, s->end, src, cutEnd);
    if (!cut) return std::nullopt;
    cutEnd = cut->end;
    edits.push_back(std::move(*cut));
  }
  long last = -1;
  std::vector<std::string> pending;  // items before the first kept one
  for (const ItemPtr& m : merged) {
    auto p = pos.find(m->key);
    if (p == pos.end()) {
      std::string text = RenderItem(*m, topLevel ? "" : indent);
      if (last < 0) {
        pending.push_back(std::move(text));
      } else {
        const Item& prev = *side[last];
        edits.push_back(
            {prev.end, prev.end, (topLevel ? "\n\n" : "\n") + text});
      }
      continue;
    }
    if (static_cast<long>(p->second) < last) return std::nullopt;
    last = static_cast<long>(p->second);
    const Item& s = *side[p->second];
    if (m.get() == side[p->second].get() || (!m->rebuilt && m->raw == s.raw)) {
      continue;
    }
    std::string_view lead = LineStartBefore(src, s.start);
    std::string ind(lead.find_first_not_of(" \t") == std::string_view::npos
                        ? lead
                        : std::string_view());
    std::optional<std::string> text;
    if (m->rebuilt) text = SpliceItem(*m, s, src, depth + 1);
    if (!text) text = InPlace(*m, ind);
    edits.push_back({s.start, s.end, std::move(*text)});
  }
  if (!pending.empty()) {
    const Item& first = *side[0];
    std::string_view lead = LineStartBefore(src, first.start);
    if (lead.find_first_not_of(" \t") != std::string_view::npos) {
      return std::nullopt;
    }
    int at = first.start - static_cast<int>(lead.size());
    std::string text;
    for (const std::string& p : pending) {
      text += p + (topLevel ? "\n\n" : "\n");
    }
    edits.insert(edits.begin(), {at, at, std::move(text)});
  }
  return edits;
}

// The text from `from` to `to` with the edits made; nullopt when two of
// them overlap.
std::optional<std::string> Apply(std::string_view src, int from, int to,
                                 std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.at < b.at; });
  std::string out;
  int cur = from;
  for (const Edit& e : edits) {
    if (e.at < cur) return std::nullopt;
    out += src.substr(cur, e.at - cur);
    out += e.text;
    cur = e.end;
  }
  out += src.substr(cur, to - cur);
  return out;
}

std::optional<std::string> SpliceItem(const Item& merged, const Item& side,
                                      std::string_view src, int depth) {
  if (depth > 100 || side.rebuilt || side.kind != merged.kind ||
      side.headComments != merged.headComments ||
      side.openInlineComment != merged.openInlineComment ||
      side.inlineComment != merged.inlineComment ||
      side.trailingComments != merged.trailingComments ||
      side.headerPrefix != merged.headerPrefix) {
    return std::nullopt;
  }
  auto edits = ListEdits(merged.children, side.children, src, side.childIndent,
                         false, depth);
  if (!edits) return std::nullopt;
  return Apply(src, side.start, side.end, std::move(*edits));
}

bool SameImports(const std::vector<Import>& a, const std::vector<Import>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameImport(a[i], b[i])) return false;
  }
  return true;
}

// The edits that turn the side's imports into the merged ones: one kept as
// it is stays, one changed is written in its place, a new one goes after
// the kept one before it (before the first when there is none), one the
// merge dropped is cut; nullopt when the side orders them otherwise or
// keeps none of them.
std::optional<std::vector<Edit>> ImportEdits(const std::vector<Import>& merged,
                                             const std::vector<Import>& side,
                                             std::string_view src) {
  std::vector<Edit> edits;
  if (SameImports(merged, side)) return edits;
  std::unordered_map<std::string, size_t> pos;
  for (size_t i = 0; i < side.size(); ++i) pos.emplace(side[i].path, i);
  std::unordered_set<std::string> kept;
  for (const Import& m : merged) {
    if (pos.contains(m.path)) kept.insert(m.path);
  }
  if (kept.empty()) return std::nullopt;
  size_t cutEnd = 0;
  for (const Import& s : side) {
    if (kept.contains(s.path)) continue;
    auto cut = Deletion(s.start, s.end, src, cutEnd);
    if (!cut) return std::nullopt;
    cutEnd = cut->end;
    edits.push_back(std::move(*cut));
  }
  long last = -1;
  std::string pending;  // imports before the first kept one
  for (const Import& m : merged) {
    auto p = pos.find(m.path);
    if (p == pos.end()) {
      if (last < 0) {
        pending += RenderImport(m) + "\n";
      } else {
        const int at = side[last].end;
        edits.push_back({at, at, "\n" + RenderImport(m)});
      }
      continue;
    }
    if (static_cast<long>(p->second) < last) return std::nullopt;
    last = static_cast<long>(p->second);
    const Import& s = side[p->second];
    if (!SameImport(m, s)) edits.push_back({s.start, s.end, RenderImport(m)});
  }
  if (!pending.empty()) {
    std::string_view lead = LineStartBefore(src, side[0].start);
    if (!lead.empty()) return std::nullopt;
    edits.push_back({side[0].start, side[0].start, std::move(pending)});
  }
  return edits;
}

}  // namespace

std::optional<std::string> SpliceFile(const File& m, const File& side) {
  if (m.leadingComments != side.leadingComments ||
      m.trailingComments != side.trailingComments ||
      !SameItem(m.syntaxItem, side.syntaxItem) ||
      !SameItem(m.packageItem, side.packageItem) ||
      m.trailingNewline != side.trailingNewline || side.decls.empty()) {
    return std::nullopt;
  }
  auto imports = ImportEdits(m.imports, side.imports, side.src);
  if (!imports) return std::nullopt;
  auto edits = ListEdits(m.decls, side.decls, side.src, "", true, 0);
  if (!edits) return std::nullopt;
  edits->insert(edits->end(), imports->begin(), imports->end());
  return Apply(side.src, 0, static_cast<int>(side.src.size()),
               std::move(*edits));
}

std::string RenderItem(const Item& it, std::string_view prefix) {
  if (!it.rebuilt && !it.raw.empty()) {
    if (prefix.empty()) return it.raw;
    return indentMultilineBlock(it.raw, prefix);
  }
  std::vector<std::string> lines;
  for (const std::string& c : it.headComments) {
    lines.push_back(indentMultilineBlock(c, prefix));
  }
  std::string header = std::string(prefix) + it.headerPrefix;
  if (!it.openInlineComment.empty()) header += " " + it.openInlineComment;
  lines.push_back(header);
  std::string ci = it.childIndent.empty() ? "  " : it.childIndent;
  std::string member =
      !prefix.empty() && ci.starts_with(prefix) && ci.size() > prefix.size()
          ? ci
          : std::string(prefix) + ci;
  for (const ItemPtr& c : it.children) lines.push_back(RenderItem(*c, member));
  for (const std::string& c : it.trailingComments) {
    lines.push_back(indentMultilineBlock(c, member));
  }
  std::string close = std::string(prefix) + "}";
  if (!it.inlineComment.empty()) close += " " + it.inlineComment;
  lines.push_back(close);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

std::string RenderFile(const File& f) {
  std::vector<std::string> sections;
  auto join = [](const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += sep;
      out += v[i];
    }
    return out;
  };
  if (!f.leadingComments.empty())
    sections.push_back(join(f.leadingComments, "\n"));
  if (f.syntaxItem) sections.push_back(f.syntaxItem->raw);
  if (f.packageItem) sections.push_back(f.packageItem->raw);
  if (!f.imports.empty()) {
    std::vector<std::string> lines;
    for (const Import& i : f.imports) lines.push_back(RenderImport(i));
    sections.push_back(join(lines, "\n"));
  }
  for (size_t i = 0; i < f.decls.size(); ++i) {
    const Item& d = *f.decls[i];
    std::string s = RenderItem(d, "");
    if (d.kind == kOption && i > 0 && f.decls[i - 1]->kind == kOption) {
      sections.back() += "\n" + s;
    } else {
      sections.push_back(std::move(s));
    }
  }
  if (!f.trailingComments.empty()) {
    sections.push_back(join(f.trailingComments, "\n"));
  }
  std::string out = join(sections, "\n\n");
  if (f.trailingNewline) out += "\n";
  return out;
}

}  // namespace vn::merge::proto
