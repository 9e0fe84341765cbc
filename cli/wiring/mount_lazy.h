// The lazy roads of the workspace, changeset and dependency-tree families:
// the fields of their Deps that reach a lazy workspace, filled with the mount
// package's operations for the run.
#ifndef VN_CLI_WIRING_MOUNT_LAZY_H_
#define VN_CLI_WIRING_MOUNT_LAZY_H_

#include <memory>

#include "cli/internal/cmd/changeset/deps.h"
#include "cli/internal/cmd/stack/stack.h"
#include "cli/internal/cmd/workspace/deps.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

void FillWorkspaceLazyRoads(const CommandEnv& env,
                            cmd::workspacecmd::Deps& deps);
void FillStackLazyRoads(const CommandEnv& env, cmd::stack::Deps& deps);
// The lazy workspace around the run's directory as the changeset commands
// see it; none in a checkout.
Result<std::shared_ptr<cmd::changeset::LazyWorkspace>> ChangesetLazyWorkspaceOf(
    const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_MOUNT_LAZY_H_
