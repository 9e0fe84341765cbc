// What the changeset commands need of the run, and the preparation of
// `vn modify --sync` that their Deps lend.
#ifndef VN_CLI_WIRING_CHANGESET_DEPS_H_
#define VN_CLI_WIRING_CHANGESET_DEPS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/cmd/changeset/deps.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::changeset::Deps ChangesetDeps(const CommandEnv& env);

// The sync of `vn modify --sync` from old_base to new_base, prepared without
// touching the workspace: the patchset's edits (excluded paths dropped), the
// conflicts left, and the step that then writes the workspace and its base.
Result<cmd::changeset::ModifySyncPrepared> PrepareModifySync(
    const CommandEnv& env, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const workspace::UserConfig& user, const workspace::Config& cfg,
    const workspace::State& state, std::string_view old_base,
    std::string_view new_base, const std::vector<std::string>& exclude,
    const std::vector<::vornwell::core::v1::FileEdit>& ancestor_edits);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_CHANGESET_DEPS_H_
