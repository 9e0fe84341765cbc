// Shared pieces of the line-oriented mergers of build, configuration and
// markup files: text preparation, line splitting, the ordered keyed merge of
// top-level build-file items and the three-way choice of a whole list.
#ifndef VN_CONTRACTS_MERGE_COMMON_BUILD_H_
#define VN_CONTRACTS_MERGE_COMMON_BUILD_H_

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::merge {

struct buildOrderedItem {
  std::string key;   // unique within one side's list (may be empty)
  std::string kind;  // for the format's renderer
  std::string raw;   // the item's text as written
  std::vector<std::string> comments;  // comment lines directly above
  bool hasBlank = false;              // a blank line preceded it
  bool opaque = false;                // text the parser kept verbatim
  std::any payload;                   // the format's parsed record
};

using itemMergeFunc = std::function<std::optional<buildOrderedItem>(
    const buildOrderedItem& base, const buildOrderedItem& ours,
    const buildOrderedItem& theirs)>;
using itemEqualFunc =
    std::function<bool(const buildOrderedItem&, const buildOrderedItem&)>;

struct NormalizedText {
  std::string text;
  bool endsWithNewline = false;
};

// Valid UTF-8 with CRLF folded to LF and a leading byte-order mark dropped;
// nullopt for invalid UTF-8, a lone carriage return or a NUL character.
std::optional<NormalizedText> buildNormalizeText(std::string_view data);
// The lines of a text; a final empty piece after a final line feed is
// dropped when endsWithNewline.
std::vector<std::string> buildSplitLines(std::string_view text,
                                         bool endsWithNewline);
// Theirs' order, each item all three hold merged by mergeItem, then what
// only ours added; nullopt on a repeated key, a refused item, a deletion
// against a change, a differing addition on both sides, or opaque additions
// on both sides.
std::optional<std::vector<buildOrderedItem>> buildMergeOrderedItems(
    const std::vector<buildOrderedItem>& base,
    const std::vector<buildOrderedItem>& ours,
    const std::vector<buildOrderedItem>& theirs, const itemMergeFunc& mergeItem,
    const itemEqualFunc& sameItem);
// Ours when ours equals theirs, theirs when base equals ours, ours when base
// equals theirs; nullopt when all three differ.
std::optional<std::vector<std::string>> mergeStringSlice3(
    const std::vector<std::string>& base, const std::vector<std::string>& ours,
    const std::vector<std::string>& theirs);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_BUILD_H_
