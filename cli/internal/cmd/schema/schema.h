// `vn schema [command...]`: one JSON document describing the command line to
// programs (above all coding agents): every runnable command with its use
// line, summary, alias spellings, positional arguments, flags and declared
// JSON output fields, the global flags, the help topics and the shape of the
// error body. It is computed from the command tree and from the annotations
// that command packages set while they build their commands.
#ifndef VN_CLI_INTERNAL_CMD_SCHEMA_SCHEMA_H_
#define VN_CLI_INTERNAL_CMD_SCHEMA_SCHEMA_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/help_topics.h"
#include "cli/clibase/options.h"
#include "cli/clibase/output.h"
#include "cli/command/command.h"
#include "core/base/error.h"

namespace vn::cmd::schema {

using clibase::Json;
using Path = std::vector<const command::Command*>;  // below the root

using clibase::HelpTopic;

struct Deps {
  // A freshly built root; empty: the running tree's root.
  std::function<std::unique_ptr<command::Command>()> BuildRoot;
  std::vector<HelpTopic> HelpTopics;
};

// The document for the tree under root, filtered by args when given; fails
// with not_found when args match no command.
Result<Json> BuildSchema(const command::Command& root,
                         const std::vector<HelpTopic>& topics,
                         const std::vector<std::string>& args);
std::vector<Json> CommandsFromRoot(const command::Command& root);
std::vector<Json> FilterCommands(const std::vector<Json>& entries,
                                 const std::vector<std::string>& args);
std::vector<Json> GlobalFlags(const command::Command& root);

std::string CommandCanonicalPath(const command::Command& root, const Path& path);
std::string CommandUse(const command::Command& root, const Path& path);
std::vector<std::string> CommandAliases(const command::Command& root,
                                        const Path& path);
std::vector<std::string> CollectCommandFlags(const Path& path);

// The declared output fields and whether the command declares any.
std::pair<std::vector<std::string>, bool> ResolveMachineOutput(
    const command::Command& root, const Path& path,
    const command::Command& cmd);
// The positional argument names read from the use line.
std::vector<std::string> ParseCommandArgs(const command::Command& cmd,
                                          const std::string& use_line);
std::vector<std::string> tokenizeUsageTail(const std::string& tail);

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

}  // namespace vn::cmd::schema

#endif  // VN_CLI_INTERNAL_CMD_SCHEMA_SCHEMA_H_
