// The seam between the runner and the update check, self-update, `upgrade`
// and `version`, which live in their own files of this package. The runner
// calls these function values at fixed points of a run; left empty, they do
// nothing and the two commands are absent from the tree. The code that
// provides them installs them into ProcessRunHooks() before Main runs (see
// cli/cmd/vn/main.cc).
#ifndef VN_CLI_UPDATE_HOOK_H_
#define VN_CLI_UPDATE_HOOK_H_

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/base/context.h"

namespace vn::cli {

struct Runner;

// One started update check.
class UpdateCheck {
 public:
  virtual ~UpdateCheck() = default;
  // Called after the command (and after the deprecation notice), whether it
  // failed or not: waits briefly for the answer and prints the notice.
  virtual void finish(const Runner& r) = 0;
};

// What a constructor of a top-level command receives.
struct CommandEnv {
  std::shared_ptr<clibase::App> app;
  clibase::Options* options;
  const Runner* runner;  // the copy taken when the tree was built
};
using CommandConstructor =
    std::function<std::unique_ptr<command::Command>(const CommandEnv&)>;

struct RunHooks {
  // Started once per run, before the command executes, with the run's call
  // context and the arguments after -C handling and alias expansion. May
  // return null (no check this run).
  std::function<std::unique_ptr<UpdateCheck>(
      const Context& ctx, std::span<const std::string> args, const Runner& r)>
      startUpdateCheck;
  // The `upgrade` and `version` commands (slots 66 and 67 of the tree).
  CommandConstructor newUpgradeCommand;
  CommandConstructor newVersionCommand;
};

// The process-wide hooks; set once at start-up, read by every run.
RunHooks& ProcessRunHooks();

}  // namespace vn::cli

#endif  // VN_CLI_UPDATE_HOOK_H_
