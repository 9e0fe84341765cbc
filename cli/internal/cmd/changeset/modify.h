// New patchsets of the workspace's current changeset: `vn modify` (the edits
// measured against the dependency tree through the changeset's parent, with
// local hooks and check results, and the dependents restacked onto the new
// patchset), `vn modify --sync` (the sync onto the main line's head and the
// edits in one patchset), and `vn cs update` (the edits against the
// workspace's own base only).
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_MODIFY_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_MODIFY_H_

#include <memory>
#include <string_view>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/changeset/deps.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::cmd::changeset {

// `vn modify`: message is the new title (empty: unchanged); all is accepted
// and has no effect.
Status RunStackModifyWithVerify(clibase::App& app, const Context& ctx,
                                std::string_view message, bool skip_dependents,
                                bool all, bool skip_hooks, const Deps& deps,
                                const clibase::Options& opts);

// `vn modify --sync`; fails with "sync_conflicts" (exit code 3) when the
// sync left conflict markers, after recording and reporting the patchset.
Status RunStackModifyWithSync(clibase::App& app, const Context& ctx,
                              std::string_view message, bool skip_dependents,
                              bool all, bool skip_hooks, const Deps& deps,
                              const clibase::Options& opts);

// `vn cs update`.
Status RunChangesetUpdate(clibase::App& app, const Context& ctx,
                          const Deps& deps, const clibase::Options& opts);

// The commands: the top-level `modify` and `cs update`.
std::unique_ptr<command::Command> NewModifyCommand(const Builder& b);
std::unique_ptr<command::Command> NewCSUpdateCommand(const Builder& b);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_MODIFY_H_
