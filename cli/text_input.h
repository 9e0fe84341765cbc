// The one check of the texts a command sends to the server: before any
// command runs, its arguments and the text flags it was given must be UTF-8,
// since the server's string fields take nothing else, except the inputs that
// stay on this machine or go as contents, which the table of this check
// names per command.
#ifndef VN_CLI_TEXT_INPUT_H_
#define VN_CLI_TEXT_INPUT_H_

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command/command.h"
#include "core/base/error.h"

namespace vn::cli {

// The inputs of a command, and of every command below it, that are not sent
// in a string field: use-line names of arguments and names of flags, "*" for
// all of them.
struct LocalInput {
  std::string_view command;  // a command path, "vn fs"
  std::string_view names;    // separated by blanks
};
std::span<const LocalInput> LocalInputTable();
// The local inputs of the command at the path ("vn fs upload"), from every
// row of the table that names it or a command above it.
std::set<std::string, std::less<>> LocalInputsOf(std::string_view path);

// invalid_utf8 naming the first argument or flag that is not UTF-8, unless
// it is one of the command's local inputs.
Status CheckTextInput(const command::Command& cmd,
                      const std::vector<std::string>& args);

}  // namespace vn::cli

#endif  // VN_CLI_TEXT_INPUT_H_
