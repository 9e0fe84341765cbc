/*
 * Answers whether a command should print structured output, either from the parsed flags or by
 * scanning the raw arguments with one template shared by both string types.
 */
#include "cli/clibase/options.h"

namespace vn::clibase {

bool Options::JSONOutput() const {
  return format == "json" || !json_fields.empty() || !jq.empty() ||
         !template_text.empty();
}

namespace {

template <typename S>
bool WantsJSONIn(std::span<const S> args) {
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view a = args[i];
    if (a == "--json" || a.starts_with("--json=") || a == "--jq" ||
        a.starts_with("--jq=") || a == "--template" ||
        a.starts_with("--template=") || a == "--format=json") {
      return true;
    }
    // The value may be the next argument, so look ahead, but not past the end: a trailing --format
    // counts as no request.
    if (a == "--format" && i + 1 < args.size() &&
        std::string_view(args[i + 1]) == "json") {
      return true;
    }
  }
  return false;
}

}  // namespace

bool WantsJSON(std::span<const std::string> args) { return WantsJSONIn(args); }
bool WantsJSON(std::span<const std::string_view> args) {
  return WantsJSONIn(args);
}

}  // namespace vn::clibase
