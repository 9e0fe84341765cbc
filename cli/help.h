// Flag hints and help topics: the rewrite of an unknown-flag failure into a
// user error that proposes nearby flags, and the help command with the
// built-in guides.
#ifndef VN_CLI_HELP_H_
#define VN_CLI_HELP_H_

#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/help_topics.h"
#include "cli/command/command.h"
#include "core/base/error.h"

namespace vn::cli {

using clibase::HelpTopic;
using clibase::HelpTopics;

// The unknown-flag failure rewritten as invalid_flag with suggestions; any
// other failure unchanged.
std::optional<Error> EnhanceFlagError(command::Command* root,
                                      std::span<const std::string> args,
                                      const std::optional<Error>& err);
command::Command* FindTargetCommandForArgs(command::Command* cmd,
                                           std::span<const std::string> args);
std::vector<std::string> CollectCommandFlagNames(const command::Command& cmd);
std::vector<std::string> SuggestForShorthand(const command::Command& cmd,
                                             std::string_view shorthand);
std::vector<std::string> SuggestForLongFlag(const command::Command& cmd,
                                            std::string_view name);

// The "help" command: command help, one subcommand per topic, and the topic
// list after the root's help.
std::unique_ptr<command::Command> NewHelpCommand(command::Command* root);
void WriteHelpTopicList(std::ostream& out);
void WriteHelpTopic(std::ostream& out, const HelpTopic& topic);

}  // namespace vn::cli

#endif  // VN_CLI_HELP_H_
