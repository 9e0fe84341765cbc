// Glob matching over "/"-separated paths: "*" matches a run of characters
// within one segment, "?" one character other than "/", "[...]" a class ("^" or
// "!" negates, "a-z" ranges), "**" as a whole segment any number of segments
// including none, and a backslash makes the next character literal. The whole
// path must match.
#ifndef VN_CLI_INTERNAL_WORKSPACE_GLOB_H_
#define VN_CLI_INTERNAL_WORKSPACE_GLOB_H_

#include <string>
#include <string_view>
#include <vector>

namespace vn::workspace::internal {

// A checked pattern, split into segments once.
class Glob {
 public:
  // False for a malformed pattern (an unclosed class, a trailing backslash).
  static bool Compile(std::string_view pattern, Glob* out);
  bool Match(std::string_view path) const;
  // Matches the path made of segs[from..].
  bool MatchSegments(const std::vector<std::string_view>& segs,
                     size_t from) const;

 private:
  std::vector<std::string> segs_;
};

}  // namespace vn::workspace::internal

#endif  // VN_CLI_INTERNAL_WORKSPACE_GLOB_H_
