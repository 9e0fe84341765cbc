// New patchsets of the workspace's current changeset: `vn modify` (the edits
// measured against the dependency tree through the changeset's parent, with
// local hooks and check results, and the dependents restacked onto the new
// patchset), `vn modify --sync` (the sync onto the main line's head and the
// edits in one patchset), and `vn cs update` (the edits against the
// workspace's own base only).
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_MODIFY_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_MODIFY_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/changeset/deps.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "rpc/conn.h"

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

// What a restack of the dependents did: the changesets it replayed, and the
// first of them left with conflicts, to which the workspace was moved.
struct DependentsRestack {
  std::vector<std::string> updated;
  std::optional<v1::Changeset> conflicted;
  std::string conflicted_patchset_id;
  // Why the workspace could not be moved to the conflicted dependent (the
  // state then still names the changeset that was modified).
  std::optional<Error> not_moved;
  // Why the conflict markers are missing from the dependent's files after
  // the move (the state and the conflict record name the dependent).
  std::optional<Error> unmarked;
  // The workspace stayed because it keeps edits that no patchset holds.
  bool kept_unrecorded_edits = false;

  const v1::Patchset* ConflictedPatchset() const;
};

// Restacks the tree from the changeset (onto target_base when not empty)
// and, when a dependent comes out with conflicts, moves the workspace to it:
// its snapshot and conflict markers first, then state.json (from *state,
// which is updated) and conflicts.json. Once the dependent's files are in
// the workspace the move is finished whatever the markers do, so that the
// state and the record agree with the files. The restack call and the
// writes of the state and the record fail the function. A workspace that
// keeps edits in no patchset (keeps_unrecorded_edits) is not moved: they
// would be overwritten; not_moved says so.
Result<DependentsRestack> RestackDependents(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const Deps& deps, const UserConfig& user, const workspace::Config& ws,
    std::string_view stack_id, std::string_view changeset_id,
    std::string_view target_base, bool keeps_unrecorded_edits,
    workspace::State* state);

// The text lines of a restack of dependents ("updated dependents:" and the
// conflict guidance, the warning that the workspace was not moved, or the
// one that its conflict markers are missing).
void PrintDependentsRestack(clibase::App& app, const DependentsRestack& r);
// A workspace that could not be moved to the conflicted dependent, or whose
// conflict markers are missing, fails the command once its report is
// written.
Status DependentsRestackResult(const DependentsRestack& r);

// The commands: the top-level `modify` and `cs update`.
std::unique_ptr<command::Command> NewModifyCommand(const Builder& b);
std::unique_ptr<command::Command> NewCSUpdateCommand(const Builder& b);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_MODIFY_H_
