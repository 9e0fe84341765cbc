// The Starlark build-file merger's reader: top-level statements cut from a
// side and keyed (load statements, function definitions, rule calls,
// simple assignments, everything else opaque), each kept byte for byte,
// and the literal helpers the merges below the item level use.
#ifndef VN_CONTRACTS_MERGE_KINDS_BUILD_FILES_STARLARK_H_
#define VN_CONTRACTS_MERGE_KINDS_BUILD_FILES_STARLARK_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/build.h"

namespace vn::merge::starlark {

struct TopStmt {
  std::string raw;               // its lines as in the source
  std::vector<std::string> doc;  // comment lines directly above
  bool hasPrev = false;          // a blank line stood before it
};

struct RawArg {
  std::string raw;
  std::vector<std::string> doc;
  std::string inlineComment;
};

struct Kwarg {
  std::string name;
  std::string rawVal;
  std::vector<std::string> doc;
  std::string inlineComment;
  bool operator==(const Kwarg&) const = default;
};

// The payload of an item of kind "target" or "call" is a
// std::shared_ptr<const RuleCall>, shared by the copies the merge makes.
struct RuleCall {
  std::string ruleName;
  std::string targetName;
  std::vector<Kwarg> kwargs;
  std::string indent;
  bool multiline = false;
  bool trailingComma = false;
  bool canMergeArgs = false;
  std::string after;  // what follows the closing parenthesis (a comment)
  // The names of keyword arguments given again after their first (left out
  // of kwargs).
  std::vector<std::string> repeatedKwargs;
};

struct LoadSym {
  std::string localName;
  std::string remoteName;
  bool isAlias = false;
  bool operator==(const LoadSym&) const = default;
};

struct LoadCall {
  std::string module;
  std::vector<LoadSym> symbols;
  char quote = '"';
  std::string raw;
  std::vector<std::string> doc;
};

struct StringList {
  std::vector<std::string> items;
  char quote = '"';
  bool multiline = false;
  std::string indent = "        ";
  std::string closingIndent = "    ";
  bool trailingComma = false;
};

struct Parsed {
  std::vector<std::string> leadingComments;
  std::vector<std::string> trailingComments;
  std::string docstring;
  std::vector<LoadCall> loads;
  std::vector<buildOrderedItem> items;
  std::map<std::string, int> targetCounts;
  std::map<std::string, int> defCounts;
  // The names bound once each: the globals that assignments, defs and loads
  // bind ("global:N"), each top-level call's keyword arguments under its
  // item's key ("target:t.srcs").
  std::map<std::string, int> nameCounts;
  bool hasFloatingTop = false;
  bool hasScatteredLoad = false;
  bool trailingNewline = false;
};

// Position just past the literal whose quote stands at pos.
std::optional<size_t> ScanString(std::string_view text, size_t pos);
// All literals close and all brackets balance (at most kMaxDepth deep).
bool CheckSyntax(std::string_view text);
std::string_view StripLineComment(std::string_view line);
bool IsIdent(std::string_view s);
struct Unquoted {
  std::string value;
  char quote = '"';
};
std::optional<Unquoted> UnquoteString(std::string_view lit);
std::string QuoteString(std::string_view value, char quote);

struct Split {
  std::vector<std::string> leading;
  std::vector<TopStmt> stmts;
  std::vector<std::string> trailing;
  bool floating = false;
};
std::optional<Split> SplitTopLevel(std::string_view text);
struct CallHeader {
  std::string callee;
  size_t open = 0;   // in the trimmed text
  size_t close = 0;  // the matching ")"
};
std::optional<CallHeader> ParseCallHeader(std::string_view stmt);
struct Args {
  std::vector<RawArg> args;
  bool trailingComma = false;
  bool ok = false;  // args hold what was read also when false
};
Args SplitTopArgs(std::string_view inner);
struct KwargSplit {
  std::string name;
  std::string value;
};
std::optional<KwargSplit> SplitKwarg(std::string_view arg);
std::optional<LoadCall> ParseLoadCall(std::string_view stmt,
                                      const std::vector<std::string>& doc);
std::optional<RuleCall> ParseRuleCall(std::string_view stmt);
// One side; the merger refuses repeated keys, the validator lets them
// through to count them. Bytes are taken with line feeds only.
std::optional<Parsed> ParseStarlark(std::string_view data, bool allowDup);

std::optional<std::vector<LoadCall>> MergeLoads(
    const std::vector<LoadCall>& base, const std::vector<LoadCall>& ours,
    const std::vector<LoadCall>& theirs);
std::string FormatLoadCall(std::string_view module,
                           const std::vector<LoadSym>& syms, char quote);
std::optional<StringList> ParseStringList(std::string_view value);
std::optional<std::string> MergeStringList(std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs);
std::optional<buildOrderedItem> MergeRuleTarget(const buildOrderedItem& base,
                                                const buildOrderedItem& ours,
                                                const buildOrderedItem& theirs);

// The merge of three sides already folded to line feeds.
std::optional<std::string> MergeFolded(std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs);

// Brackets nested deeper than this make a side unreadable.
inline constexpr size_t kMaxDepth = 1000;

}  // namespace vn::merge::starlark

#endif  // VN_CONTRACTS_MERGE_KINDS_BUILD_FILES_STARLARK_H_
