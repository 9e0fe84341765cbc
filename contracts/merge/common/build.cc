#include "contracts/merge/common/build.h"

#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "core/encoding/utf8.h"

namespace vn::merge {

std::optional<NormalizedText> buildNormalizeText(std::string_view data) {
  if (!encoding::ValidUTF8(data)) return std::nullopt;
  NormalizedText out;
  out.text.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (c == '\r') {
      if (i + 1 < data.size() && data[i + 1] == '\n') continue;
      return std::nullopt;  // a carriage return without a line feed
    }
    if (c == '\0') return std::nullopt;
    out.text.push_back(c);
  }
  if (out.text.starts_with("\xEF\xBB\xBF")) out.text.erase(0, 3);
  out.endsWithNewline = !out.text.empty() && out.text.back() == '\n';
  return out;
}

bool buildPrepareText(std::string_view data, PreparedText& out) {
  if (data.find('\r') != std::string_view::npos ||
      data.starts_with("\xEF\xBB\xBF")) {
    std::optional<NormalizedText> n = buildNormalizeText(data);
    if (!n) return false;
    out.owned = std::move(n->text);
    out.text = out.owned;
    out.endsWithNewline = n->endsWithNewline;
    return true;
  }
  if (data.find('\0') != std::string_view::npos || !encoding::ValidUTF8(data)) {
    return false;
  }
  out.text = data;
  out.endsWithNewline = !data.empty() && data.back() == '\n';
  return true;
}

std::vector<std::string> buildSplitLines(std::string_view text,
                                         bool endsWithNewline) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (;;) {
    size_t i = text.find('\n', start);
    if (i == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  if (endsWithNewline && lines.back().empty()) lines.pop_back();
  return lines;
}

bool buildOrderMatters(const buildVariableUse& a, const buildVariableUse& b) {
  if ((a.opaque && !b.sets.empty()) || (b.opaque && !a.sets.empty())) {
    return true;
  }
  auto reaches = [](const buildVariableUse& x, const buildVariableUse& y) {
    const std::unordered_set<std::string_view> words(y.words.begin(),
                                                     y.words.end());
    for (const std::string& s : x.sets) {
      if (words.contains(s)) return true;
    }
    return false;
  };
  return reaches(a, b) || reaches(b, a);
}

std::vector<std::string> buildWords(std::string_view text) {
  std::vector<std::string> out;
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_';
  };
  for (size_t i = 0; i < text.size();) {
    if (!word(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && word(text[j])) ++j;
    out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::vector<buildOrderedItem>> buildMergeOrderedItems(
    const std::vector<buildOrderedItem>& base,
    const std::vector<buildOrderedItem>& ours,
    const std::vector<buildOrderedItem>& theirs, const itemMergeFunc& mergeItem,
    const itemEqualFunc& sameItem, const itemEqualFunc& sameAddition,
    const itemOrderFunc& orderMatters) {
  const itemEqualFunc& sameAdded = sameAddition ? sameAddition : sameItem;
  using Index = std::unordered_map<std::string_view, size_t>;
  auto index = [](const std::vector<buildOrderedItem>& list,
                  Index& out) -> bool {
    out.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      if (!out.emplace(list[i].key, i).second) return false;
    }
    return true;
  };
  Index b;
  Index o;
  Index t;
  if (!index(base, b) || !index(ours, o) || !index(theirs, t)) {
    return std::nullopt;
  }
  // What only ours added, by its place in ours.
  std::vector<char> added(ours.size(), 0);
  bool ours_opaque = false;
  for (size_t i = 0; i < ours.size(); ++i) {
    const buildOrderedItem& oi = ours[i];
    if (t.contains(oi.key)) continue;
    if (b.contains(oi.key)) {
      // Theirs deleted it: fine while ours left it as the base had it.
      if (!sameItem(base[b.at(oi.key)], oi)) return std::nullopt;
      continue;
    }
    added[i] = 1;
    ours_opaque = ours_opaque || oi.opaque;
    // Its anchor, the item before it in ours, must be in the result: an
    // item theirs also holds, or one more of ours' additions.
    if (i > 0 && !added[i - 1] && !t.contains(ours[i - 1].key)) {
      return std::nullopt;
    }
  }
  std::vector<buildOrderedItem> out;
  out.reserve(theirs.size() + ours.size());
  // Theirs' additions since the last item both sides hold: ours' additions
  // after that item come beside them, after them.
  std::vector<const buildOrderedItem*> theirs_here;
  // After the item at ours index j (npos: the start of the list), the run of
  // additions that followed it in ours; false where one of them and one of
  // theirs' additions at that place depend on their order.
  auto place_after = [&](size_t j) {
    for (size_t i = j == std::string_view::npos ? 0 : j + 1;
         i < ours.size() && added[i]; ++i) {
      for (const buildOrderedItem* x : theirs_here) {
        if (orderMatters && orderMatters(*x, ours[i])) return false;
      }
      out.push_back(ours[i]);
    }
    theirs_here.clear();
    return true;
  };
  bool theirs_opaque = false;
  bool at_start = true;
  size_t anchor = std::string_view::npos;
  for (const buildOrderedItem& ti : theirs) {
    auto bi = b.find(ti.key);
    auto oi = o.find(ti.key);
    if (oi == o.end()) {
      if (bi != b.end()) {
        // Ours deleted it: fine while theirs left it as the base had it.
        if (!sameItem(base[bi->second], ti)) return std::nullopt;
      } else {
        out.push_back(ti);
        theirs_here.push_back(&ti);
        theirs_opaque = theirs_opaque || ti.opaque;
      }
      continue;
    }
    // An item ours holds too: ours' additions after the previous such item
    // come first.
    if ((at_start || anchor != std::string_view::npos) &&
        !place_after(anchor)) {
      return std::nullopt;
    }
    at_start = false;
    anchor = oi->second;
    if (bi != b.end()) {
      std::optional<buildOrderedItem> m =
          mergeItem(base[bi->second], ours[oi->second], ti);
      if (!m) return std::nullopt;
      out.push_back(std::move(*m));
    } else {
      if (!sameAdded(ours[oi->second], ti)) return std::nullopt;
      out.push_back(ours[oi->second]);
    }
  }
  if ((at_start || anchor != std::string_view::npos) && !place_after(anchor)) {
    return std::nullopt;
  }
  if (theirs_opaque && ours_opaque) return std::nullopt;
  return out;
}

std::optional<LineEnding> buildLineEnding(std::string_view data) {
  size_t lf = 0;
  size_t crlf = 0;
  for (size_t i = data.find('\n'); i != std::string_view::npos;
       i = data.find('\n', i + 1)) {
    if (i > 0 && data[i - 1] == '\r') {
      ++crlf;
    } else {
      ++lf;
    }
  }
  if (lf > 0 && crlf > 0) return std::nullopt;
  if (crlf > 0) return LineEnding::kCRLF;
  return lf > 0 ? LineEnding::kLF : LineEnding::kNone;
}

std::optional<bool> buildMergedCRLF(std::string_view base,
                                    std::string_view ours,
                                    std::string_view theirs) {
  LineEnding seen = LineEnding::kNone;
  for (std::string_view side : {base, ours, theirs}) {
    std::optional<LineEnding> e = buildLineEnding(side);
    if (!e) return std::nullopt;
    if (*e == LineEnding::kNone) continue;
    if (seen != LineEnding::kNone && seen != *e) return std::nullopt;
    seen = *e;
  }
  return seen == LineEnding::kCRLF;
}

std::string buildToCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> buildKeepingLineEnds(std::string_view base,
                                                std::string_view ours,
                                                std::string_view theirs,
                                                const buildTextMerge& merge) {
  const bool bom =
      *ChooseThreeWay(base.starts_with(kUTF8BOM), ours.starts_with(kUTF8BOM),
                      theirs.starts_with(kUTF8BOM));
  base = WithoutBOM(base);
  ours = WithoutBOM(ours);
  theirs = WithoutBOM(theirs);
  std::optional<bool> crlf = buildMergedCRLF(base, ours, theirs);
  if (!crlf) return std::nullopt;
  std::optional<std::string> out = merge(base, ours, theirs);
  if (out && bom) out->insert(0, kUTF8BOM);
  if (!out || !*crlf) return out;
  // A merger may keep a side's line ends in what it copies: fold them first.
  std::string folded;
  return buildToCRLF(buildFromCRLF(*out, folded));
}

std::string_view buildFromCRLF(std::string_view text, std::string& storage) {
  size_t cr = text.find("\r\n");
  if (cr == std::string_view::npos) return text;
  storage.clear();
  storage.reserve(text.size());
  size_t from = 0;
  for (; cr != std::string_view::npos; cr = text.find("\r\n", cr + 1)) {
    storage.append(text.substr(from, cr - from));
    from = cr + 1;
  }
  storage.append(text.substr(from));
  return storage;
}

std::optional<std::vector<std::string>> mergeStringSlice3(
    const std::vector<std::string>& base, const std::vector<std::string>& ours,
    const std::vector<std::string>& theirs) {
  if (ours == theirs) return ours;
  if (base == ours) return theirs;
  if (base == theirs) return ours;
  return std::nullopt;
}

namespace {

// What names each item across versions for its gap: its key, or for text
// kept verbatim (numbered by its place, which an insertion shifts) the text
// and how many items before it hold the same text.
std::vector<std::string> GapKeys(const std::vector<buildOrderedItem>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  std::unordered_map<std::string_view, int> seen;
  for (const buildOrderedItem& it : items) {
    if (!it.opaque && !it.key.empty()) {
      out.push_back(it.key);
      continue;
    }
    out.push_back(it.raw + '\x01' + std::to_string(seen[it.raw]++));
  }
  return out;
}

}  // namespace

std::optional<std::string> buildMergeItemFiles(
    const buildItemFile& b, const buildItemFile& o, const buildItemFile& t,
    const itemMergeFunc& mergeItem, const itemEqualFunc& sameItem,
    bool (*setApart)(const buildOrderedItem&),
    const itemOrderFunc& orderMatters) {
  if (b.hasFloatingTop || o.hasFloatingTop || t.hasFloatingTop) {
    return std::nullopt;
  }
  auto leading = mergeStringSlice3(b.leadingComments, o.leadingComments,
                                   t.leadingComments);
  auto trailing = mergeStringSlice3(b.trailingComments, o.trailingComments,
                                    t.trailingComments);
  if (!leading || !trailing) return std::nullopt;
  auto items = buildMergeOrderedItems(b.items, o.items, t.items, mergeItem,
                                      sameItem, {}, orderMatters);
  if (!items) return std::nullopt;
  std::string out;
  out.reserve(o.text.text.size() + t.text.text.size() / 4 + 64);
  for (const std::string& c : *leading) out.append(c).append("\n");
  // The blank lines above each item: those base or a side set between it
  // and the one before it (a side's change wins), else those above it in
  // the version it comes from, else one where it had any or setApart names
  // it (and below the leading comments).
  using Gaps = NeighbourGaps<int>;
  const std::vector<std::string> kb = GapKeys(b.items), ko = GapKeys(o.items),
                                 kt = GapKeys(t.items), km = GapKeys(*items);
  auto gaps = [](const buildItemFile& f, const std::vector<std::string>& keys) {
    Gaps out;
    for (size_t k = 0; k < f.items.size(); ++k) {
      out.Add(keys[k], k == 0 ? std::string_view() : keys[k - 1],
              f.items[k].blankLines, f.items[k].raw);
    }
    return out;
  };
  const Gaps gb = gaps(b, kb), go = gaps(o, ko), gt = gaps(t, kt);
  for (size_t k = 0; k < items->size(); ++k) {
    const buildOrderedItem& it = (*items)[k];
    bool found = false;
    const std::optional<int> gap =
        Gaps::Choose(gb, go, gt, k == 0 ? std::string_view() : km[k - 1],
                     km[k], it.raw, found);
    if (found && !gap) return std::nullopt;
    if (!out.empty()) {
      out.append(found ? *gap : (k == 0 || it.hasBlank || setApart(it)), '\n');
    }
    for (const std::string& c : it.comments) out.append(c).append("\n");
    out.append(it.raw).append("\n");
  }
  buildAppendTrailing(
      out, *trailing,
      b.trailingNewline || o.trailingNewline || t.trailingNewline);
  return out;
}

void buildAppendTrailing(std::string& out,
                         const std::vector<std::string>& trailing,
                         bool anySideEndsWithNewline) {
  if (!trailing.empty()) {
    if (!out.empty()) out += '\n';
    for (const std::string& c : trailing) out.append(c).append("\n");
  }
  if (!anySideEndsWithNewline && !out.empty() && out.back() == '\n') {
    out.pop_back();
  }
}

}  // namespace vn::merge
