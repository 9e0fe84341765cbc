// The newer patchset of the workspace's changeset, made elsewhere (another
// workspace, the web), brought into the checkout before a sync: each path
// the two patchsets disagree on is merged three ways, the patchset the
// workspace stood on as the base, its uncommitted edits as ours and the
// newer patchset as theirs. Inside a dependency tree both patchsets stand on
// the parent's patchset, so the files neither touches are the parent's. Edited
// files are copied to the sync backup folder before they are written, and
// conflicts are recorded as a sync records them, so that the next modify
// uploads onto the newer patchset.
#include <fmt/format.h>

#include <functional>
#include <map>
#include <optional>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/workspace/confined_backup.h"
#include "cli/internal/worktree/carry_edits.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/stack.h"
#include "cli/internal/worktree/tree_answer.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::workspacecmd {

namespace {

using worktree::PathSide;

const v1::Patchset* PatchsetByID(const v1::Changeset& cs, std::string_view id) {
  for (const auto& p : cs.patchsets())
    if (p.id() == id) return &p;
  return nullptr;
}

// What a patchset's edits make of each path they touch.
Result<std::map<std::string, PathSide>> EditedSides(const v1::Patchset& ps) {
  std::map<std::string, PathSide> out;
  for (const v1::FileEdit& e : ps.file_edits()) {
    if (e.op() == "mkdir") continue;
    if (e.op() == "delete") {
      out[e.path()] = PathSide{};
      continue;
    }
    if (e.op() == "rename" || e.op() == "copy") {
      // Moves are read as their two paths; the newer patchset's content of
      // the new path stands.
      if (e.op() == "rename") out[e.old_path()] = PathSide{};
      if (e.content_hash().empty()) {
        return Fail(
            fmt::format("the patchset moves {} without its content", e.path()));
      }
    }
    out[e.path()] = PathSide{true, e.content_hash(), e.mode()};
  }
  return out;
}

clibase::Error OnAnotherBaseError(const v1::Changeset& cs,
                                  const v1::Patchset& newer,
                                  const v1::Patchset& mine) {
  return clibase::UserError(
      "patchset_out_of_date",
      fmt::format("changeset {} has patchset {} on another base than the "
                  "workspace's patchset {}",
                  cs.id(), newer.number(), mine.number()),
      fmt::format("Keep a copy of your edits, then run vn init --changeset "
                  "{} ./<new-folder> to work on the newer patchset there.",
                  cs.id()));
}

// What the changeset's two patchsets stand on: the workspace's base, or,
// for a changeset with a base changeset in a dependency tree, the
// workspace's base carried through that base changeset's current patchset.
// Outside a tree, patchsets on different bases are refused; inside one they
// are none of this step's business (nullopt): the tree's sync follows a
// restacked changeset itself.
Result<std::optional<BaseSnapshot>> SnapshotBothPatchsetsStandOn(
    clibase::App& app, const SyncRunInputs& in, const v1::Changeset& cs,
    const v1::Patchset& mine, const v1::Patchset& newer) {
  const bool in_tree = !in.state.active_stack_id.empty();
  if (newer.base_commit_id() != in.old_base ||
      mine.base_commit_id() != in.old_base ||
      newer.base_patchset_id() != mine.base_patchset_id()) {
    if (in_tree) return std::nullopt;
    return Fail(OnAnotherBaseError(cs, newer, mine));
  }
  if (!in_tree || cs.parent_changeset_id().empty()) return in.base;
  v1::ChangesetServiceClient changesets(in.conn);
  v1::GetChangesetRequest get;
  get.set_changeset_id(cs.parent_changeset_id());
  VN_TRY(parent, changesets.GetChangeset(in.actx, get));
  if (mine.base_patchset_id().empty() ||
      parent->current_patchset_id() != mine.base_patchset_id()) {
    return std::nullopt;
  }
  v1::ChangesetStackServiceClient stacks(in.conn);
  v1::GetStackRequest sreq;
  sreq.set_stack_id(in.state.active_stack_id);
  VN_TRY(tree, worktree::GetTree(in.actx, stacks, sreq,
                                 {in.state.current_patchset_id}));
  worktree::Host host = WorktreeHostOf(*in.deps, &app);
  worktree::StackClient client{&changesets, &host, in.user};
  return worktree::StackSnapshotThroughChangesetFromBase(
      in.actx, client, in.base, &*tree, cs.parent_changeset_id(), in.cfg);
}

// Each path the two patchsets leave differently: what it was on the
// workspace's patchset and what it is on the newer one.
using Disagreement = worktree::SnapshotDifference;

Result<Disagreement> PathsThePatchsetsDisagreeOn(const v1::Patchset& mine,
                                                 const v1::Patchset& newer,
                                                 const BaseSnapshot& stood_on) {
  VN_TRY(old_sides, EditedSides(mine));
  VN_TRY(new_sides, EditedSides(newer));
  Disagreement differ;
  for (const auto* sides : {&old_sides, &new_sides}) {
    for (const auto& [path, s] : *sides) {
      (void)s;
      if (differ.contains(path)) continue;
      auto o = old_sides.find(path);
      auto n = new_sides.find(path);
      PathSide before = o != old_sides.end()
                            ? o->second
                            : worktree::SnapshotSide(stood_on, path);
      PathSide after = n != new_sides.end()
                           ? n->second
                           : worktree::SnapshotSide(stood_on, path);
      if (!(before == after)) differ[path] = {before, after};
    }
  }
  return differ;
}

}  // namespace

Result<bool> BringInNewerPatchset(clibase::App& app, SyncRunInputs& in,
                                  SyncOutput* out) {
  State& state = in.state;
  if (state.current_changeset_id.empty() || state.current_patchset_id.empty())
    return false;
  v1::ChangesetServiceClient changesets(in.conn);
  v1::GetChangesetRequest get;
  get.set_changeset_id(state.current_changeset_id);
  auto got = changesets.GetChangeset(in.actx, get);
  if (!got) return false;  // the sync's own reads report it
  const v1::Changeset& cs = **got;
  if (cs.current_patchset_id().empty() ||
      cs.current_patchset_id() == state.current_patchset_id ||
      (!cs.status().empty() && cs.status() != "draft")) {
    return false;
  }
  const v1::Patchset* mine = PatchsetByID(cs, state.current_patchset_id);
  const v1::Patchset* newer = PatchsetByID(cs, cs.current_patchset_id());
  if (mine == nullptr || newer == nullptr) return false;
  VN_TRY(standing, SnapshotBothPatchsetsStandOn(app, in, cs, *mine, *newer));
  if (!standing) return BringInReplayedPatchset(app, in, *newer, out);
  VN_TRY(differ, PathsThePatchsetsDisagreeOn(*mine, *newer, *standing));

  VN_TRY(merged, CarryIntoCheckout(app, in, differ, in.old_base, out));
  state.current_patchset_id = newer->id();
  VN_CHECK_OK(app.Workspace().WriteWorkspaceState(state));
  if (!merged.conflicts.empty()) {
    VN_CHECK_OK(app.Workspace().WriteWorkspaceConflictState(ConflictState{
        in.old_base, in.old_base, cs.id(), newer->id(), merged.conflicts}));
  }
  return ReportBroughtIn(
      app, in,
      fmt::format("patchset {} of {} was made elsewhere: the workspace now "
                  "stands on it, with your edits merged in",
                  newer->number(), ShortChangesetLabel(cs.id())),
      *newer, in.old_base, std::move(merged.conflicts), out);
}

Result<worktree::CarriedEdits> CarryIntoCheckout(
    clibase::App& app, const SyncRunInputs& in,
    const worktree::SnapshotDifference& differ, std::string_view commit,
    SyncOutput* out) {
  VN_TRY(cache, ObjectCacheOf(*in.deps, &app));
  v1::BlobServiceClient blob(in.conn);
  const v1::SliceRef slice = SliceRefOf(in.cfg);
  const worktree::SideContent content =
      worktree::CachedOrFetched(in.actx, cache.get(), blob, slice);
  worktree::CarriedEdits carried;
  for (const auto& [path, sides] : differ) {
    VN_CHECK_OK(worktree::CarryEditsAtPath(in.root, in.cfg, commit, path,
                                           sides.first, sides.second, content,
                                           &carried));
  }
  if (!carried.backup.empty()) {
    VN_TRY(dir,
           ::vn::workspace::BackupUncommittedEdits(in.root, carried.backup));
    out->BackupDir = dir;
  }
  std::vector<std::string> saved;
  VN_CHECK_OK(
      worktree::PlaceCarriedWrites(in.root, carried.writes, nullptr, &saved));
  // A file saved while the sync wrote keeps the save: an edit of the user's
  // over the patchset brought in, neither merged nor in conflict.
  VN_CHECK_OK(
      ::vn::workspace::BackupSavedWhileWriting(in.root, saved, app.Stderr()));
  (void)worktree::DropSavedPaths(saved, &carried.merged, &carried.conflicts);
  return carried;
}

bool ReportBroughtIn(clibase::App& app, const SyncRunInputs& in,
                     std::string_view notice, const v1::Patchset& newer,
                     std::string_view from,
                     std::vector<WorkspaceConflict> conflicts,
                     SyncOutput* out) {
  if (!in.opts.quiet) {
    app.Stderr() << notice << "\n";
    if (!out->BackupDir.empty() && conflicts.empty()) {
      app.Stderr() << "your uncommitted edits were copied to " << out->BackupDir
                   << " first\n";
    }
  }
  out->Workspace = WorkspaceLabel(in.cfg);
  out->PreviousBaseCommitID = std::string(from);
  out->NewBaseCommitID = in.old_base;
  out->ChangesetID = in.state.current_changeset_id;
  out->PatchsetID = newer.id();
  out->PatchsetNumber = newer.number();
  out->BroughtIn = true;
  if (conflicts.empty()) return false;
  out->Status = "conflicts";
  out->ConflictPaths = worktree::ConflictPaths(conflicts);
  out->ConflictCount = static_cast<int64_t>(out->ConflictPaths.size());
  out->Conflicts = std::move(conflicts);
  return true;
}

}  // namespace vn::cmd::workspacecmd
