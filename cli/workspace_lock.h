// The workspace lock of a run: which commands change a workspace (and hold
// its lock exclusively for their whole run) and which only read it (and hold
// it shared), in one table, and the pre-run step that takes it.
#ifndef VN_CLI_WORKSPACE_LOCK_H_
#define VN_CLI_WORKSPACE_LOCK_H_

#include <optional>
#include <string_view>

#include "cli/command/command.h"
#include "cli/internal/workspace/lock.h"
#include "cli/runner.h"
#include "core/base/error.h"

namespace vn::cli {

// The lock a command takes on the workspace it runs in, by its command path
// without the leading "vn" ("sync", "cs abandon"); none for a command that
// neither reads nor changes a workspace's records.
std::optional<workspace::LockMode> WorkspaceLockModeOf(std::string_view path);

// Takes the lock of the workspace that holds the run's working directory,
// when the command needs one and there is a workspace; the run holds it until
// the command returns.
Status LockRunWorkspace(RunState& run, const command::Command& cmd);

}  // namespace vn::cli

#endif  // VN_CLI_WORKSPACE_LOCK_H_
