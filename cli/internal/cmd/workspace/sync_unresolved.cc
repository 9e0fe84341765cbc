// A sync over the unresolved markers of an earlier one that no changeset
// holds.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/worktree/conflict.h"
#include "core/strings/strings.h"

namespace vn::cmd::workspacecmd {

// Merging the main line into a file that holds markers would wrap them in
// a second level, and the backup of every rerun would copy the same marked
// files again: the sync stops until they are resolved.
Status RefuseUnresolvedMarkers(clibase::App& app, const SyncRunInputs& in) {
  if (!strings::Trim(in.state.current_changeset_id).empty() ||
      !strings::Trim(in.state.active_stack_id).empty())
    return Ok();
  VN_TRY(read, ReadWorkspaceConflictStateOf(*in.deps, app));
  const auto& [record, found] = read;
  if (!found || record.conflicts.empty() ||
      !strings::Trim(record.changeset_id).empty())
    return Ok();
  worktree::Host host = WorktreeHostOf(*in.deps, &app);
  host.dir = in.root;
  VN_TRY(marked, worktree::UnresolvedConflictPaths(host, in.cfg, record));
  if (marked.empty()) return Ok();
  return Fail(clibase::UserError(
      "unresolved_conflicts",
      fmt::format("conflict markers of the last sync remain in {}",
                  strings::Join(marked, ", ")),
      "Resolve the conflicts in the file(s) above (edit them and remove the "
      "markers), then run vn sync again, or vn create to capture your edits "
      "in a new changeset."));
}

}  // namespace vn::cmd::workspacecmd
