// Server-backed completion of the first argument of commands that take a
// changeset (the active dependency tree's changesets) or a slice (the slices
// of the signed-in subject's accounts).
#ifndef VN_CLI_COMPLETIONS_H_
#define VN_CLI_COMPLETIONS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command/command.h"

namespace vn::cli {

class RunState;

// Attaches completeChangesets or completeSlices to cmd and every command
// below it whose usage line names a changeset or a slice as its first
// argument.
void attachCompletions(command::Command& cmd,
                       const std::shared_ptr<RunState>& run);
command::Completion completeChangesets(const RunState& run,
                                       command::Command& cmd,
                                       const std::vector<std::string>& args,
                                       std::string_view partial);
command::Completion completeSlices(const RunState& run, command::Command& cmd,
                                   const std::vector<std::string>& args,
                                   std::string_view partial);

}  // namespace vn::cli

#endif  // VN_CLI_COMPLETIONS_H_
