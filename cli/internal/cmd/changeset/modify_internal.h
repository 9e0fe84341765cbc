// What the patchset commands (modify, modify --sync, cs update) share among
// themselves.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_MODIFY_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_MODIFY_INTERNAL_H_

#include <optional>
#include <string>
#include <string_view>

#include "cli/clibase/app.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/deps.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/host.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

// The short id of a changeset, or the id itself when that is blank.
std::string PatchsetDisplayID(std::string_view id);
// "unsupported_workspace_state": a current patchset without a changeset or
// a tree.
Error PreDependencyStateError();
// The refusals of modify and modify --sync before any work: the
// pre-dependency state, then no current changeset.
Status RefuseModifyState(const State& state);
// The title change of a modify, when the trimmed message is not empty.
Status RenameChangeset(const Context& call,
                       const v1::ChangesetServiceClient& changesets,
                       const std::string& changeset_id,
                       std::string_view message);
// The record a modify reports for its new patchset.
ChangesetOutput ModifyOutput(clibase::App& app, const v1::Changeset& cs,
                             const v1::Patchset& ps,
                             std::optional<AttachConversationOutput> conv);
// Whether the workspace's conflict record belongs to the current changeset;
// "unresolved_conflicts" with the hint while a recorded path still holds
// conflict markers.
Result<bool> RefuseUnresolvedOwnConflicts(clibase::App& app, const Deps& deps,
                                          const worktree::Host& host,
                                          const workspace::Config& ws,
                                          const State& state,
                                          std::string_view hint);

// "patchset_out_of_date" when the changeset has a newer patchset than the
// one the workspace stands on (made elsewhere): an upload would fail, and
// the hint says how to bring it in without losing the edits.
Status RefuseNewerPatchset(const v1::Changeset& cs, const State& state);
// A changeset that landed or was abandoned takes no patchset: refused with
// the way on for the edits the workspace holds.
Status RefuseClosedChangeset(const v1::Changeset& cs);

// Refuses edits measured against the tree as it is now (the base with the
// ancestors' current patchsets, ancestors) over a checkout that shows the
// chain of patchsets from tip down instead, tip being a patchset of the
// changeset named: the edits would carry the older files and undo the tree's
// newer patchset. The hint leads through a restack, then command again.
Status RefuseOlderView(clibase::App& app, const Deps& deps, const Context& call,
                       const v1::ChangesetServiceClient& changesets,
                       const workspace::Config& ws,
                       const v1::ChangesetStack& tree, std::string_view named,
                       std::string_view tip,
                       const worktree::FileEdits& ancestors,
                       const worktree::FileEdits& edits,
                       std::string_view command);
// "unresolved_conflicts" while a file the edits write still holds conflict
// markers in the checkout, whether or not a conflict record names it: such
// a file must never reach a patchset.
using worktree::RefuseMarkedEdits;

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_MODIFY_INTERNAL_H_
