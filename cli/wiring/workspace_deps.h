// What the workspace commands receive from the run: the workspace family's
// Deps, each field bound to the run's invocation and store.
#ifndef VN_CLI_WIRING_WORKSPACE_DEPS_H_
#define VN_CLI_WIRING_WORKSPACE_DEPS_H_

#include "cli/internal/cmd/workspace/workspace.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::workspacecmd::Deps WorkspaceDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_WORKSPACE_DEPS_H_
