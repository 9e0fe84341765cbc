// The go.mod reader, merger and writer: a line-based reading of the module
// file into its directives (each with the comment lines above it and its line
// comment), a three-way merge by directive and entry key, and a canonical
// rendering with sorted entries.
#ifndef VN_CONTRACTS_MERGE_KINDS_BUILD_FILES_GOMOD_H_
#define VN_CONTRACTS_MERGE_KINDS_BUILD_FILES_GOMOD_H_

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::merge::gomod {

// Every text of a record is a view: of the side's bytes, or of the arena of
// the record that read it (a quoted token's value, a folded text). A merged
// record views the records it was merged from, which must outlive it.
using Doc = std::vector<std::string_view>;

struct Single {
  std::string_view value;
  Doc doc;
  std::string_view comment;
  bool operator==(const Single&) const = default;
};
struct Require {
  std::string_view path, version;
  bool indirect = false;
  std::string_view extraComment;
  Doc doc;
  bool operator==(const Require&) const = default;
};
struct Exclude {
  std::string_view path, version;
  Doc doc;
  std::string_view comment;
  bool operator==(const Exclude&) const = default;
};
struct Replace {
  std::string_view oldPath, oldVersion, newPath, newVersion;
  Doc doc;
  std::string_view comment;
  bool operator==(const Replace&) const = default;
};
struct Retract {
  std::string_view low, high;
  Doc doc;
  std::string_view comment;
  bool operator==(const Retract&) const = default;
};
struct Tool {
  std::string_view path;
  Doc doc;
  std::string_view comment;
  bool operator==(const Tool&) const = default;
};
struct Godebug {
  std::string_view key, value;
  Doc doc;
  std::string_view comment;
  bool operator==(const Godebug&) const = default;
};

// One flag per list keyword: "require", "exclude", "replace", "retract",
// "tool", "godebug".
struct KeywordFlags {
  bool& operator[](std::string_view kw) { return flags[Index(kw)]; }
  bool operator[](std::string_view kw) const { return flags[Index(kw)]; }

 private:
  static size_t Index(std::string_view kw) {
    const std::string_view names[] = {"require", "exclude", "replace",
                                      "retract", "tool",    "godebug"};
    for (size_t i = 0; i < 6; ++i) {
      if (kw == names[i]) return i;
    }
    return 6;  // no list keyword: a slot nothing reads
  }
  bool flags[7] = {};
};

struct Parsed {
  Doc leadingComments, trailingComments;
  std::optional<Single> moduleDir, goDir, toolchainDir;
  std::vector<Require> requires_;
  std::vector<Exclude> excludes;
  std::vector<Replace> replaces;
  std::vector<Retract> retracts;
  std::vector<Tool> tools;
  std::vector<Godebug> godebugs;
  KeywordFlags hadBlock;
  // A block holding a comment no entry carries, or a blank line.
  KeywordFlags hasFloating;
  bool hasFloatingTop = false;
  bool trailingNewline = false;
  std::deque<std::string> arena;  // texts the views above may point into

  Parsed() = default;
  Parsed(Parsed&&) = default;  // a deque's elements stay where they are
  Parsed& operator=(Parsed&&) = default;
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
};

// The six directives that hold lists of entries.
inline constexpr const char* kListKeywords[] = {
    "require", "exclude", "replace", "retract", "tool", "godebug"};
// The tokens of one line: views of the line, or of owned for a quoted
// token's value.
struct Tokens {
  std::vector<std::string_view> tokens;
  std::string_view comment;
};
// Fills out (its buffers reused from line to line), quoted tokens' values
// kept in owned; false for a line that does not tokenize.
bool TokenizeLine(std::string_view line, Tokens& out,
                  std::deque<std::string>& owned);
bool IsLocalPath(std::string_view s);
struct Indirect {
  bool indirect = false;
  std::string rest;
};
Indirect SplitIndirectComment(std::string_view comment);
std::string FormatToken(std::string_view s);
void AppendToken(std::string& out, std::string_view s);
// One side; repeated list entries are refused unless allowDup.
std::optional<Parsed> Parse(std::string_view data, bool allowDup);
std::string Render(const Parsed& p);
// The merge of three sides; on a clean one, rendered (when given) receives
// each side as Render writes it.
std::optional<std::string> Merge(
    std::string_view base, std::string_view ours, std::string_view theirs,
    std::array<std::string, 3>* rendered = nullptr);
// The count of every list entry by its key ("require:" and the path, ...).
std::map<std::string, int> DirectiveCounts(const Parsed& p);

}  // namespace vn::merge::gomod

#endif  // VN_CONTRACTS_MERGE_KINDS_BUILD_FILES_GOMOD_H_
