// What the constructors of the top-level slots and the families' wiring
// receive: the run's App, the tree's global options and the run itself.
#ifndef VN_CLI_WIRING_COMMAND_ENV_H_
#define VN_CLI_WIRING_COMMAND_ENV_H_

#include <memory>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/runner.h"

namespace vn::cli {

struct CommandEnv {
  std::shared_ptr<clibase::App> app;
  // The tree's global flags: filled by the parser and the pre-run before any
  // command runs, and alive as long as the tree.
  const clibase::Options& options;
  RunPtr run;

  // The same environment for another run (another working directory) of the
  // same tree.
  CommandEnv ForRun(RunPtr other) const {
    return CommandEnv{NewRunnerApp(other), options, std::move(other)};
  }
};

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_COMMAND_ENV_H_
