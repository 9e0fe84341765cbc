// The subcommands of `vn runner`, one constructor each, all made from the
// family's one builder; runner.cc adds them to the tree in help order.
#ifndef VN_CLI_INTERNAL_CMD_RUNNER_COMMANDS_H_
#define VN_CLI_INTERNAL_CMD_RUNNER_COMMANDS_H_

#include <memory>

#include "cli/clibase/command_builder.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/runner/runner.h"

namespace vn::cmd::runnercmd {

using Builder = clibase::CommandBuilder<Deps>;

// vn runner start (start.cc).
std::unique_ptr<command::Command> NewStartCommand(const Builder& b);
// The management commands (manage.cc).
std::unique_ptr<command::Command> NewStatusCommand(const Builder& b);
std::unique_ptr<command::Command> NewStatsCommand(const Builder& b);
std::unique_ptr<command::Command> NewStopCommand(const Builder& b);
std::unique_ptr<command::Command> NewRenameCommand(const Builder& b);
std::unique_ptr<command::Command> NewLabelCommand(const Builder& b);
std::unique_ptr<command::Command> NewExposeCommand(const Builder& b);
std::unique_ptr<command::Command> NewUnexposeCommand(const Builder& b);
// vn runner doctor (doctor.cc).
std::unique_ptr<command::Command> NewDoctorCommand(const Builder& b);
// vn runner install and uninstall (service.cc).
std::unique_ptr<command::Command> NewInstallCommand(const Builder& b);
std::unique_ptr<command::Command> NewUninstallCommand(const Builder& b);
// vn runner poll, hidden (poll.cc).
std::unique_ptr<command::Command> NewPollCommand(const Builder& b);

}  // namespace vn::cmd::runnercmd

#endif  // VN_CLI_INTERNAL_CMD_RUNNER_COMMANDS_H_
