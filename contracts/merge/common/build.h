// Shared pieces of the line-oriented mergers of build, configuration and
// markup files: text preparation, line splitting, the ordered keyed merge of
// top-level build-file items and the three-way choice of a whole list.
#ifndef VN_CONTRACTS_MERGE_COMMON_BUILD_H_
#define VN_CONTRACTS_MERGE_COMMON_BUILD_H_

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contracts/merge/common/keyed_merge.h"

namespace vn::merge {

struct buildOrderedItem {
  std::string key;   // unique within one side's list (may be empty)
  std::string kind;  // for the format's renderer
  std::string raw;   // the item's text as written
  std::vector<std::string> comments;  // comment lines directly above
  bool hasBlank = false;              // a blank line preceded it
  int blankLines = 0;                 // how many did
  bool opaque = false;                // text the parser kept verbatim
  std::any payload;                   // the format's parsed record
};

using itemMergeFunc = std::function<std::optional<buildOrderedItem>(
    const buildOrderedItem& base, const buildOrderedItem& ours,
    const buildOrderedItem& theirs)>;
using itemEqualFunc =
    std::function<bool(const buildOrderedItem&, const buildOrderedItem&)>;
// Whether two items, one of each side, read otherwise in one order than in
// the other (one sets what the other reads or sets).
using itemOrderFunc =
    std::function<bool(const buildOrderedItem&, const buildOrderedItem&)>;

// What one item of a build file does with the file's variables, for
// itemOrderFunc: the names it may set, the words it holds (every name it
// may read), and whether it runs text that may read or set any variable
// (an include, a call of a user's function).
struct buildVariableUse {
  std::vector<std::string> sets;
  std::vector<std::string> words;
  bool opaque = false;
};
// Whether a and b depend on their order: one sets a name the other holds,
// or one is opaque while the other sets anything.
bool buildOrderMatters(const buildVariableUse& a, const buildVariableUse& b);
// The words of text: its runs of letters, digits and "_".
std::vector<std::string> buildWords(std::string_view text);

struct NormalizedText {
  std::string text;
  bool endsWithNewline = false;
};

// Valid UTF-8 with CRLF folded to LF and a leading byte-order mark dropped;
// nullopt for invalid UTF-8, a lone carriage return or a NUL character.
std::optional<NormalizedText> buildNormalizeText(std::string_view data);
// The same preparation without a copy when the text has nothing to fold
// (no carriage return, no byte-order mark): text views the input then, or
// the owned copy otherwise. Keep the record alive while text is used.
struct PreparedText {
  std::string_view text;
  bool endsWithNewline = false;
  std::string owned;

  PreparedText() = default;
  PreparedText(const PreparedText&) = delete;
  PreparedText& operator=(const PreparedText&) = delete;
};
bool buildPrepareText(std::string_view data, PreparedText& out);
// s without the blanks and tabs that end it.
inline std::string_view buildTrimRightBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}
// The lines of a text; a final empty piece after a final line feed is
// dropped when endsWithNewline.
std::vector<std::string> buildSplitLines(std::string_view text,
                                         bool endsWithNewline);
// Theirs' order, each item all three hold merged by mergeItem; an item only
// ours added stands right after the item it followed in ours (past what only
// theirs added there), or first when it opened ours' list, so that an
// assignment stays above the block that reads it. nullopt on a repeated key,
// a refused item, a deletion against a change, a differing addition on both
// sides, opaque additions on both sides, or an addition whose predecessor in
// ours is not in the result (theirs deleted it), or, with orderMatters,
// two additions of the two sides at one place whose order it says matters.
// An item both added is taken from ours when sameAddition (sameItem when
// not given) holds.
std::optional<std::vector<buildOrderedItem>> buildMergeOrderedItems(
    const std::vector<buildOrderedItem>& base,
    const std::vector<buildOrderedItem>& ours,
    const std::vector<buildOrderedItem>& theirs, const itemMergeFunc& mergeItem,
    const itemEqualFunc& sameItem, const itemEqualFunc& sameAddition = {},
    const itemOrderFunc& orderMatters = {});
// The line endings of a text: none (no line feed at all), line feeds, or
// carriage return and line feed pairs; nullopt when it mixes both.
enum class LineEnding { kNone, kLF, kCRLF };
std::optional<LineEnding> buildLineEnding(std::string_view data);
// Whether the merge of three texts is written with CRLF: the endings the
// sides that have any agree on; nullopt when a text mixes endings or two
// texts use different ones.
std::optional<bool> buildMergedCRLF(std::string_view base,
                                    std::string_view ours,
                                    std::string_view theirs);
// The text with every line feed written as a carriage return and line feed.
std::string buildToCRLF(std::string_view text);
// The text with every carriage return before a line feed taken out, as the
// kinds' readers read it: text itself where it has none, else a copy made in
// storage.
std::string_view buildFromCRLF(std::string_view text, std::string& storage);
// What merge answers for the three texts without a leading byte order mark
// (no reader of these kinds takes one), with the line ends the three settle
// on (buildMergedCRLF) and a byte order mark when the sides settle three
// ways on having one; nullopt when the line ends do not settle or merge
// refuses.
using buildTextMerge = std::function<std::optional<std::string>(
    std::string_view base, std::string_view ours, std::string_view theirs)>;
std::optional<std::string> buildKeepingLineEnds(std::string_view base,
                                                std::string_view ours,
                                                std::string_view theirs,
                                                const buildTextMerge& merge);
// A build file read as leading comments, top-level items in order and
// trailing comments (CMake, Makefile); the format's reader fills it.
struct buildItemFile {
  PreparedText text;  // the prepared text the items' views point into
  std::vector<std::string> leadingComments;
  std::vector<std::string> trailingComments;
  std::vector<buildOrderedItem> items;
  bool hasFloatingTop = false;  // a comment block stands apart at the top
  bool trailingNewline = false;
};
// The merge of three such files, written with line feeds: the comment runs
// chosen three ways, the items by buildMergeOrderedItems, each item after
// its comments, and a blank line before an item that had one or that
// setApart names; nullopt when a side has a floating top comment or any
// part refuses. The caller reads the text back and restores its endings.
std::optional<std::string> buildMergeItemFiles(
    const buildItemFile& base, const buildItemFile& ours,
    const buildItemFile& theirs, const itemMergeFunc& mergeItem,
    const itemEqualFunc& sameItem, bool (*setApart)(const buildOrderedItem&),
    const itemOrderFunc& orderMatters = {});
// Appends the trailing comments after a blank line, and drops the final
// line feed when no side ended with one.
void buildAppendTrailing(std::string& out,
                         const std::vector<std::string>& trailing,
                         bool anySideEndsWithNewline);
// A side's new items that stand between a base item and the comments above
// it took those comments when the side was read, but the comments document
// the base item. The places where that happened: for a run of new items
// [i, j) followed by a base item j that has no comments in the side, when
// the run's first item carries the base item's comments as they stand in
// the base, the pair (i, j). key gives an item's key, doc its comments.
template <class T, class Key, class Doc>
std::vector<std::pair<size_t, size_t>> buildCommentsTakenOver(
    const std::vector<T>& base, const std::vector<T>& side, const Key& key,
    const Doc& doc) {
  std::vector<std::pair<size_t, size_t>> out;
  internal::ForEachInsertionBefore(
      base, side, key, [&](size_t i, size_t j, const T& b) {
        if (!doc(b).empty() && doc(side[i]) == doc(b) && doc(side[j]).empty()) {
          out.emplace_back(i, j);
        }
      });
  return out;
}

// The same for items held by shared pointers to const: each pair is copied,
// and move(inserted, documented) moves the comments between the copies.
template <class T, class Key, class Doc, class Move>
std::vector<std::shared_ptr<const T>> buildWithCommentsBack(
    const std::vector<std::shared_ptr<const T>>& base,
    std::vector<std::shared_ptr<const T>> side, const Key& key, const Doc& doc,
    const Move& move) {
  for (auto [i, j] : buildCommentsTakenOver(base, side, key, doc)) {
    auto inserted = std::make_shared<T>(*side[i]);
    auto documented = std::make_shared<T>(*side[j]);
    move(*inserted, *documented);
    side[i] = std::move(inserted);
    side[j] = std::move(documented);
  }
  return side;
}

// Gives the comments back (see buildCommentsTakenOver), with the blank line
// that stood before them, so that insertions of both sides at that place
// write them once, above their item. doc and blank give an item's comments
// and its blank-line flag as references. The side's indices of the items
// given their comments back, in order.
template <class T, class Doc, class Blank>
void buildMoveComments(T& from, T& to, const Doc& doc, const Blank& blank) {
  doc(to) = std::move(doc(from));
  doc(from).clear();
  // blank gives a reference, or a tuple of references (a flag and a count)
  // whose swap swaps what they refer to.
  decltype(auto) a = blank(from);
  decltype(auto) b = blank(to);
  using std::swap;
  swap(a, b);
}
template <class T, class Key, class Doc, class Blank>
std::vector<size_t> buildReattachComments(const std::vector<T>& base,
                                          std::vector<T>& side, const Key& key,
                                          const Doc& doc, const Blank& blank) {
  std::vector<size_t> documented;
  for (auto [i, j] : buildCommentsTakenOver(base, side, key, doc)) {
    buildMoveComments(side[i], side[j], doc, blank);
    documented.push_back(j);
  }
  return documented;
}

// Ours when ours equals theirs, theirs when base equals ours, ours when base
// equals theirs; nullopt when all three differ.
std::optional<std::vector<std::string>> mergeStringSlice3(
    const std::vector<std::string>& base, const std::vector<std::string>& ours,
    const std::vector<std::string>& theirs);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_BUILD_H_
