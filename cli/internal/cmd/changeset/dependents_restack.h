// The restack of a modified changeset's dependents, shared by `vn modify`
// and `vn modify --sync`: the server replays the tree from the changeset, and
// the workspace moves to the first dependent left with conflicts; then what
// the restack did is reported and, when the workspace could not follow or
// shows conflicts, the command fails.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_DEPENDENTS_RESTACK_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_DEPENDENTS_RESTACK_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/internal/cmd/changeset/deps.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "rpc/conn.h"

namespace vn::cmd::changeset {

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

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_DEPENDENTS_RESTACK_H_
