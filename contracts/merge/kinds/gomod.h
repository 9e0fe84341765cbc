// The go.mod reader, merger and writer: a line-based reading of the module
// file into its directives (each with the comment lines above it and its line
// comment), a three-way merge by directive and entry key, and a canonical
// rendering with sorted entries.
#ifndef VN_CONTRACTS_MERGE_KINDS_GOMOD_H_
#define VN_CONTRACTS_MERGE_KINDS_GOMOD_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::merge::gomod {

using Doc = std::vector<std::string>;

struct Single {
  std::string value;
  Doc doc;
  std::string comment;
  bool operator==(const Single&) const = default;
};
struct Require {
  std::string path, version;
  bool indirect = false;
  std::string extraComment;
  Doc doc;
  bool operator==(const Require&) const = default;
};
struct Exclude {
  std::string path, version;
  Doc doc;
  std::string comment;
  bool operator==(const Exclude&) const = default;
};
struct Replace {
  std::string oldPath, oldVersion, newPath, newVersion;
  Doc doc;
  std::string comment;
  bool operator==(const Replace&) const = default;
};
struct Retract {
  std::string low, high;
  Doc doc;
  std::string comment;
  bool operator==(const Retract&) const = default;
};
struct Tool {
  std::string path;
  Doc doc;
  std::string comment;
  bool operator==(const Tool&) const = default;
};
struct Godebug {
  std::string key, value;
  Doc doc;
  std::string comment;
  bool operator==(const Godebug&) const = default;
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
  std::map<std::string, bool> hadBlock;
  std::map<std::string, bool> hasFloating;
  bool hasFloatingTop = false;
  bool trailingNewline = false;
};

struct Tokens {
  std::vector<std::string> tokens;
  std::string comment;
};
std::optional<Tokens> TokenizeLine(std::string_view line);
bool IsLocalPath(std::string_view s);
struct Indirect {
  bool indirect = false;
  std::string rest;
};
Indirect SplitIndirectComment(std::string_view comment);
std::string FormatToken(std::string_view s);
// One side; repeated list entries are refused unless allowDup.
std::optional<Parsed> Parse(std::string_view data, bool allowDup);
std::string Render(const Parsed& p);
std::optional<std::string> Merge(std::string_view base, std::string_view ours,
                                 std::string_view theirs);
// The count of every list entry by its key ("require:" and the path, ...).
std::map<std::string, int> DirectiveCounts(const Parsed& p);

}  // namespace vn::merge::gomod

#endif  // VN_CONTRACTS_MERGE_KINDS_GOMOD_H_
