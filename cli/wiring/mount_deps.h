// What the lazy-workspace commands and the checkpoints receive from the run:
// the mount family's Deps and the checkpoint package's Deps, each field bound
// to the run; and the run's lazy-workspace operations that the workspace,
// changeset and dependency-tree wiring lend their families.
#ifndef VN_CLI_WIRING_MOUNT_DEPS_H_
#define VN_CLI_WIRING_MOUNT_DEPS_H_

#include <memory>
#include <string>

#include "cli/internal/cmd/checkpoint/checkpoint.h"
#include "cli/internal/cmd/mount/mount.h"
#include "cli/internal/worktree/source.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::mount::Deps MountDeps(const CommandEnv& env);
cmd::checkpoint::Deps CheckpointDeps(const CommandEnv& env);

// The same environment with its working directory replaced.
CommandEnv EnvAt(const CommandEnv& env, const std::string& dir);

// The lazy workspace around the run's working directory; none in a checkout.
Result<cmd::mount::LazyWorkspacePtr> CurrentLazyWorkspace(const CommandEnv& env);

// The edits a status reports for a lazy workspace, computed once per
// snapshot and kept in it.
Result<worktree::Edits> ReportedEditsFromSnapshot(
    const Context& ctx, cmd::mount::LazyWorkspace& ws,
    cmd::mount::LazyEditsSnapshot& snap, const workspace::Config& cfg);
// The same against the edits of the dependency-tree ancestors; not kept.
Result<worktree::Edits> ReportedEditsAgainstAncestorsFromSnapshot(
    const Context& ctx, cmd::mount::LazyWorkspace& ws,
    cmd::mount::LazyEditsSnapshot& snap,
    const std::vector<::vornwell::core::v1::FileEdit>& ancestors,
    const workspace::Config& cfg);

// A lazy workspace as the checkpoint package sees it.
cmd::checkpoint::LazyHandle CheckpointHandle(
    const cmd::mount::LazyWorkspacePtr& ws);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_MOUNT_DEPS_H_
