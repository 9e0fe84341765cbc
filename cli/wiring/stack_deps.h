// The runner's record for the dependency-tree commands, and the snapshot
// materializers it lends the workspace and changeset commands.
#ifndef VN_CLI_WIRING_STACK_DEPS_H_
#define VN_CLI_WIRING_STACK_DEPS_H_

#include <memory>
#include <set>
#include <string>

#include "cli/internal/cmd/stack/stack.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

// Every field bound to the run; the lazy-workspace operations stay empty in
// this build, where every workspace is a checkout.
cmd::stack::Deps StackDeps(const CommandEnv& env);

// The tree package's materializers with the run's App and tree Deps.
Status MaterializeWorkspaceSnapshotFor(
    const CommandEnv& env, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const workspace::UserConfig& user, const workspace::Config& cfg,
    const workspace::BaseSnapshot& target,
    const worktree::WorkingFiles* read = nullptr);
Status MaterializeSnapshotDeltaAtFor(
    const CommandEnv& env, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const workspace::UserConfig& user, const workspace::Config& cfg,
    const std::string& root, const workspace::BaseSnapshot& from,
    const workspace::BaseSnapshot& to, const std::set<std::string>* paths,
    const worktree::WorkingFiles* read = nullptr);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_STACK_DEPS_H_
