// What vn shell needs of the run: the home-slice lookup of vn fs, and the
// changing side of the shell, which lands each change through the fs
// family's Mutator.
#ifndef VN_CLI_WIRING_SHELL_DEPS_H_
#define VN_CLI_WIRING_SHELL_DEPS_H_

#include "cli/internal/cmd/shell/shell.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::shell::Deps ShellDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_SHELL_DEPS_H_
