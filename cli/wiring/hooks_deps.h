// What the hooks family and the local hooks of a change need of the run: the
// object cache, the bearer-token attachment, the base snapshot hooks are read
// from and the paths the working tree changed.
#ifndef VN_CLI_WIRING_HOOKS_DEPS_H_
#define VN_CLI_WIRING_HOOKS_DEPS_H_

#include <memory>
#include <string>
#include <vector>

#include "cli/internal/cmd/hooks/hooks.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::hooks::Deps HooksDeps(const CommandEnv& env);

// The base snapshot hooks are read from: a lazy workspace's base manifest
// when it loads, else the workspace's base snapshot.
Result<workspace::BaseSnapshot> LoadWorkspaceBaseSnapshotForHooks(
    const RunPtr& run, const workspace::Config& ws);
// The slice paths the working tree changed against its base.
Result<std::vector<std::string>> HookChangedPaths(
    const RunPtr& run, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const workspace::UserConfig& user, const workspace::Config& ws);
// Runs the local hooks of the events before a change; nothing with skip set.
cmd::hooks::LocalHooksResult RunWorkspaceHooks(
    const CommandEnv& env, const Context& ctx, const clibase::Options& opts,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& user,
    const workspace::Config& ws, const std::string& root,
    const workspace::BaseSnapshot& base, std::vector<std::string> events,
    std::vector<std::string> paths, std::string message, bool skip);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_HOOKS_DEPS_H_
