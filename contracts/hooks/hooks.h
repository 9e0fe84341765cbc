// .vornwell/hooks.yaml: local hooks, shell commands run on the user's machine
// before a changeset is created or modified, or on a changeset message.
// Parsing, the three events, and the choice of the hooks that apply to an event
// and changed paths.
#ifndef VN_CONTRACTS_HOOKS_HOOKS_H_
#define VN_CONTRACTS_HOOKS_HOOKS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::hooks {

// "pre-create", "pre-modify" or "commit-msg".
using Event = std::string;
inline constexpr std::string_view kPreCreate = "pre-create";
inline constexpr std::string_view kPreModify = "pre-modify";
inline constexpr std::string_view kCommitMsg = "commit-msg";

struct Hook {
  std::string name;
  std::vector<Event> events;
  std::vector<std::string> paths;
  std::string run;
  std::string working_dir;  // cleaned, relative; empty for the folder itself
  std::chrono::nanoseconds timeout{0};
  bool autofix = false;
};

struct MatchedHook {
  std::string dir;
  Hook hook;
  std::vector<std::string> matched_paths;  // the caller's texts, unchanged
};

struct File {
  std::string dir;  // empty for the root
  std::vector<Hook> hooks;

  // The hooks that apply to the event and the repository paths, in file order.
  std::vector<MatchedHook> Match(std::string_view event,
                                 const std::vector<std::string>& paths) const;
};

Result<File> Parse(std::string_view folder, std::string_view bytes);

// The event named by text, in any case and with blanks ignored.
std::optional<Event> ParseEvent(std::string_view text);

}  // namespace vn::hooks

#endif  // VN_CONTRACTS_HOOKS_HOOKS_H_
