// The global flags every command receives, and the tests that tell whether an
// invocation asked for structured output.
#ifndef VN_CLI_CLIBASE_OPTIONS_H_
#define VN_CLI_CLIBASE_OPTIONS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vn::clibase {

struct Options {
  std::string format = "text";  // --format: "text", "json" or a command's own
  std::vector<std::string>
      json_fields;            // --json=a,b: chosen top-level keys; empty: all
  std::string jq;             // --jq
  std::string template_text;  // --template
  bool quiet = false;         // --quiet
  bool non_interactive = false;  // --non-interactive
  bool no_color = false;         // --no-color
  bool verbose = false;          // --verbose: each attempt of a waiting dial
  bool debug = false;            // --debug (accepted, unused)
  bool trace = false;            // --trace (accepted, unused)
  bool insecure = false;         // --insecure

  // Structured output is requested by the parsed flags.
  bool JSONOutput() const;
};

// Structured output is requested, judged from the raw arguments alone (for use
// where parsed options may not exist, such as a failed parse).
bool WantsJSON(std::span<const std::string> args);
bool WantsJSON(std::span<const std::string_view> args);

// The context-lines setting of diff commands (flag --unified/-U).
inline constexpr std::string_view kDiffContextFlag = "unified";
inline constexpr std::string_view kDiffContextShortFlag = "U";
inline constexpr int kDefaultDiffContext = 3;
inline constexpr std::string_view kDiffContextUsage =
    "unchanged lines of context around each change; a negative number shows "
    "the "
    "whole file";

struct DiffContext {
  int context = 0;
  bool set = false;  // the user gave the flag
  // The chosen number of lines, 3 by default; negative means the whole file.
  int Lines() const { return set ? context : kDefaultDiffContext; }
};

// The setting from the flag's value and whether the user set it.
inline DiffContext DiffContextFromFlag(bool flag_set, int value) {
  return flag_set ? DiffContext{value, true} : DiffContext{};
}

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_OPTIONS_H_
