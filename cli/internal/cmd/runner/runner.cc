#include "cli/internal/cmd/runner/runner.h"

#include <vector>

#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/runner/commands.h"

namespace vn::cmd::runnercmd {

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps) {
  const Builder b(std::move(app), options, std::move(deps));
  auto group =
      b.New("runner", "Run, install, and manage local CI & automation runners");
  clibase::MarkSchemaGroup(&group->Annotations);
  group->Run = [](command::Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("runner", [&cmd] { (void)cmd.Help(); });
  };
  // The subcommands in the order of the help listing.
  for (auto make : {NewStartCommand, NewStatusCommand, NewStatsCommand,
                    NewStopCommand, NewRenameCommand, NewLabelCommand,
                    NewExposeCommand, NewUnexposeCommand, NewDoctorCommand,
                    NewInstallCommand, NewUninstallCommand, NewPollCommand}) {
    group->AddCommand(make(b));
  }
  return group;
}

}  // namespace vn::cmd::runnercmd
