#include "contracts/merge/common/build.h"

#include <unordered_map>
#include <unordered_set>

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

std::optional<std::vector<buildOrderedItem>> buildMergeOrderedItems(
    const std::vector<buildOrderedItem>& base,
    const std::vector<buildOrderedItem>& ours,
    const std::vector<buildOrderedItem>& theirs, const itemMergeFunc& mergeItem,
    const itemEqualFunc& sameItem) {
  using Index = std::unordered_map<std::string, const buildOrderedItem*>;
  auto index = [](const std::vector<buildOrderedItem>& list,
                  Index& out) -> bool {
    for (const buildOrderedItem& it : list) {
      if (!out.emplace(it.key, &it).second) return false;
    }
    return true;
  };
  Index b;
  Index o;
  Index t;
  if (!index(base, b) || !index(ours, o) || !index(theirs, t)) {
    return std::nullopt;
  }
  std::vector<buildOrderedItem> out;
  std::unordered_set<std::string> seen;
  bool theirs_opaque = false;
  bool ours_opaque = false;
  for (const buildOrderedItem& ti : theirs) {
    seen.insert(ti.key);
    auto bi = b.find(ti.key);
    auto oi = o.find(ti.key);
    if (bi != b.end() && oi != o.end()) {
      std::optional<buildOrderedItem> m =
          mergeItem(*bi->second, *oi->second, ti);
      if (!m) return std::nullopt;
      out.push_back(std::move(*m));
    } else if (bi != b.end()) {
      // Ours deleted it: fine while theirs left it as the base had it.
      if (!sameItem(*bi->second, ti)) return std::nullopt;
    } else if (oi != o.end()) {
      if (!sameItem(*oi->second, ti)) return std::nullopt;
      out.push_back(*oi->second);
    } else {
      out.push_back(ti);
      theirs_opaque = theirs_opaque || ti.opaque;
    }
  }
  for (const buildOrderedItem& oi : ours) {
    if (seen.contains(oi.key)) continue;
    auto bi = b.find(oi.key);
    if (bi != b.end()) {
      if (!sameItem(*bi->second, oi)) return std::nullopt;
    } else {
      out.push_back(oi);
      ours_opaque = ours_opaque || oi.opaque;
    }
  }
  if (theirs_opaque && ours_opaque) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> mergeStringSlice3(
    const std::vector<std::string>& base, const std::vector<std::string>& ours,
    const std::vector<std::string>& theirs) {
  if (ours == theirs) return ours;
  if (base == ours) return theirs;
  if (base == theirs) return ours;
  return std::nullopt;
}

}  // namespace vn::merge
