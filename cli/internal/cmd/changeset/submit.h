// Submitting: one changeset (followed until it lands and brought into the
// workspace), the path from a dependency tree's root to the active changeset
// (one changeset at a time, each next one restacked onto what just landed),
// or a whole tree or subtree in one request to the server.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_H_

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/changeset/deps.h"
#include "cli/internal/cmd/changeset/wait.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "rpc/conn.h"

namespace vn::cmd::changeset {

// `cs submit` (and `submit` of one changeset): selector empty for the
// workspace's current changeset.
Status RunChangesetSubmit(clibase::App& app, const Context& ctx,
                          std::string_view selector, bool wait, Millis timeout,
                          const Deps& deps, const clibase::Options& opts);

// `submit`: one changeset, the active path, or a tree or subtree.
Status RunStackSubmit(clibase::App& app, const Context& ctx,
                      std::string_view changeset, bool with_dependencies,
                      std::string_view subtree, const Deps& deps,
                      const clibase::Options& opts, bool wait, Millis timeout);

// Submits the active path and reports it; a path that could not land whole
// fails with "submit_blocked".
Status RunStackSubmitActivePath(clibase::App& app, const Context& ctx,
                                bool wait, Millis timeout, const Deps& deps,
                                const clibase::Options& opts,
                                const UserConfig& user,
                                const workspace::State& state);

// One run along the active path; state's current patchset is updated when a
// restack gave the current changeset a new one.
Result<v1::SubmitStackResponse> SubmitActivePath(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    bool wait, Millis timeout, const Deps& deps, const UserConfig& user,
    workspace::State* state);
// SubmitActivePath repeated while a result is blocked on a required check
// without a result.
Result<v1::SubmitStackResponse> SubmitWhenChecksReport(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    Millis timeout, const Deps& deps, const clibase::Options& opts,
    const UserConfig& user, workspace::State* state);
// After a waiting submit, "changeset_not_submitted" naming the results that
// were accepted but had not landed when the wait ended; none when every
// accepted one landed.
std::optional<Error> NotLandedAfterWait(const v1::SubmitStackResponse& resp);

// "unresolved_conflicts" when the changeset's patchset still holds
// conflicts: its own conflict list names a path, or a file it writes carries
// conflict markers (this program's or the service's), so that no marker
// lands on the main line.
Status RefuseConflictedPatchset(const Context& actx,
                                std::shared_ptr<rpc::Conn> conn,
                                const v1::Changeset& cs,
                                std::string_view patchset_id);

// The entries from the tree's root down to the one the selector names;
// empty when none does. The walk stops after as many steps as the tree has
// entries, so that parent links that loop cannot hold it.
std::vector<v1::ChangesetStackEntry> ActivePathOf(
    const v1::ChangesetStack& tree, std::string_view selector);

// The first entry of the tree that the selector names (by id, id prefix or
// display id); null when none does.
const v1::ChangesetStackEntry* StackEntryByChangesetSelector(
    const v1::ChangesetStack* tree, std::string_view selector);
// Makes the open dependents of landed changesets roots of the tree.
Status PromoteOpenChildrenOfSubmittedParents(
    const Context& ctx, const v1::ChangesetStackServiceClient& stacks,
    const v1::ChangesetStack* tree);

// The commands: `cs submit` and the top-level `submit`.
std::unique_ptr<command::Command> NewCSSubmitCommand(const Builder& b);
std::unique_ptr<command::Command> NewSubmitCommand(const Builder& b);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_H_
