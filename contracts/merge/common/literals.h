// Keyed literal merge and block indentation: the entries of one keyed
// literal (an object literal, a dictionary display, a keyed composite
// literal) merge three ways and are written back with the file's own
// indentation.
#ifndef VN_CONTRACTS_MERGE_COMMON_LITERALS_H_
#define VN_CONTRACTS_MERGE_COMMON_LITERALS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::merge {

struct keyedLitEntry {
  std::string key;      // canonical, unique within one side's list
  std::string raw;      // key, separator and value as cut from the source
  std::string normVal;  // two entries are the same when these are equal
};

// The keyed declaration merge applied to entries (sameness by normVal, no
// symbols, no callback).
std::optional<std::vector<keyedLitEntry>> mergeKeyedEntries3(
    const std::vector<keyedLitEntry>& base,
    const std::vector<keyedLitEntry>& ours,
    const std::vector<keyedLitEntry>& theirs);
// The entry from start to end; with its indentation when only blanks
// precede it on its line.
std::string extractEntryRawPreservingIndent(std::string_view source, int start,
                                            int end);

struct LiteralIndent {
  std::string entry;
  std::string close;
};
// The indentation of the entries and of the closing brace, found in base,
// ours and theirs in turn (offsets below 0 mean "none on that side").
LiteralIndent detectLiteralIndent(
    const std::array<std::string_view, 3>& sources,
    const std::array<int, 3>& entryStarts, const std::array<int, 3>& openStarts,
    const std::array<int, 3>& closeStarts, std::string_view unit);
// What goes between the braces of the merged literal.
std::string renderKeyedLiteralInterior(
    const std::vector<keyedLitEntry>& entries, bool multiline,
    bool trailingComma, std::string_view entryIndent,
    std::string_view closeIndent, std::string_view baseInterior);
// A multi-line block under a prefix, later lines keeping their indentation
// relative to the least indented of them.
std::string indentMultilineBlock(std::string_view block,
                                 std::string_view prefix);
// A block re-indented to indent, keeping the indentation of its lines
// relative to its first non-blank line.
std::string reindentPreservingRelative(std::string_view block,
                                       std::string_view indent);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_LITERALS_H_
