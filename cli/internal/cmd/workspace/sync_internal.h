// What the sync files share among themselves and no other file of the
// package needs.
#ifndef VN_CLI_INTERNAL_CMD_WORKSPACE_SYNC_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_WORKSPACE_SYNC_INTERNAL_H_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/workspace/move_journal.h"
#include "cli/internal/worktree/carry_edits.h"

namespace vn::cmd::workspacecmd {

v1::SliceRef SliceRefOf(const Config& cfg);
// The new base of a sync: the target commit with the remote files. order,
// when given, is a snapshot most of whose paths the remote files share (the
// old base): it only speeds up putting them in path order.
BaseSnapshot NewBaseSnapshot(std::string_view target, const RemoteFiles& remote,
                             const BaseSnapshotFiles* order = nullptr);
// The same from a listing that is no longer needed: its strings move.
BaseSnapshot NewBaseSnapshot(std::string_view target, RemoteFiles&& remote,
                             const BaseSnapshotFiles* order = nullptr);
// The same snapshot made from the old base, whose entries are patched to the
// listing's (those the listing lacks removed, its new paths added) instead of
// a second map of every file being built; the listing's strings move. With
// removed given, the listing holds the files that differ from the old base
// (see BuildSyncPlan) and removed the paths to drop.
BaseSnapshot PatchedNewBase(std::string_view target, BaseSnapshot old_base,
                            RemoteFiles&& remote,
                            const std::vector<std::string>* removed = nullptr);
// Whether the changeset of the tree landed: its status, as the tree carries
// it or else as the server gives it, is "submitted" (one the server does not
// know or show has not).
Result<bool> ChangesetLanded(const Context& ctx,
                             const v1::ChangesetServiceClient& changesets,
                             const v1::ChangesetStack* tree,
                             std::string_view changeset);
// The open changesets of the tree above the changeset (its dependents, and
// theirs), in the tree's order.
std::vector<OpenDependentOutput> OpenDependentsOf(
    const v1::ChangesetStack& tree, std::string_view changeset);
// The landed changesets from the changeset down its parent links to the
// root, the changeset itself included, root first.
std::vector<std::string> LandedOnPath(const v1::ChangesetStack& tree,
                                      std::string_view changeset);
// The refusal of a tree's sync over edits its current changeset does not
// hold, with the way out that takes them (see sync_tree.cc).
Error UncapturedEditsError(const std::vector<std::string>& marked,
                           const State& state, const v1::ChangesetStack& tree);
// Whether the checkout holds an older patchset of the workspace's changeset
// than the tree's current one (a restack made elsewhere, a reviewer's
// modify that replayed it): the sync then writes the tree's state into the
// checkout, its conflicts marked, as after a restack of its own.
bool HoldsAnOlderPatchset(const v1::ChangesetStack& tree, const State& state);
// sync_needs_changeset, naming the conflicted paths.
Error NeedsChangesetError(const std::vector<WorkspaceConflict>& conflicts);
// The plan's lists, counts and conflicts in the output.
void FillPlanOutput(const SyncPlan& plan, SyncOutput* out);

// Whether the merge.yaml of a rule folder at the target commit is trusted for
// regenerate commands in the workspace at root.
worktree::RegenerateTrustFunc RegenerateTrust(const Deps& deps,
                                              const std::string& root,
                                              const RemoteFiles& remote);
// Turns the regenerate targets whose command will not run (all of them with
// demote_all, else those of untrusted merge.yaml files, each warned about
// once) back into conflicts; gives the paths whose local file stays.
Result<std::set<std::string>> SettleRegenerateTargets(
    clibase::App& app, const Deps& deps, const std::string& root,
    const clibase::Options& opts, bool demote_all, const MergeSides& sides,
    SyncPlan* plan);
std::string WorkspaceLabel(const Config& cfg);

// Finishes a sync that an earlier run began and did not end, from its
// journal: the sync patchset it created (or now creates), the checkout
// writes it had not yet made, and the new base. found is false when there
// was nothing to finish; output is the finished sync's result.
struct RecoveredSync {
  bool found = false;
  std::string target;
  SyncOutput output;
};
Result<RecoveredSync> RecoverInterruptedSync(clibase::App& app,
                                             const SyncRunInputs& in,
                                             SyncDriver& driver);

// What a conflict record made for a sync's late conflicts names: its two
// commits, and the changeset and patchset that hold its conflicts (empty
// without one).
struct LateConflictRecord {
  std::string_view old_base;
  std::string_view target;
  std::string_view changeset_id;
  std::string_view patchset_id;
};
// Conflicts of a sync beyond its plan's (a file saved while the sync wrote
// it, an edit made after a run was cut short): in the output in place of
// what it said of their paths, and in the conflict record, which is made
// for the sync when it names none.
void AddLateConflicts(const std::vector<WorkspaceConflict>& late,
                      const LateConflictRecord& ids, SyncOutput* out,
                      std::optional<ConflictState>* record);
// The files at the paths as they stand now, their contents read into the
// object cache; a path that holds nothing is left out.
Result<WorkingFiles> ReadFilesAsTheyStand(cache::ObjectCache* cache,
                                          const std::string& root,
                                          const WorkingFiles& working,
                                          const Config& cfg,
                                          const std::set<std::string>& paths);

// When a write of the account-rooted path failed because the checkout cannot
// hold the path, records it as left out (see workspace/refused.h) and gives
// Ok: the path is not owed. Any other failure comes back as it is.
Status LeaveOutRefused(const std::string& root, const Config& cfg,
                       const std::string& path, Status wrote);

// What a sync is about to do, kept in .vn until the new base is committed.
// A write is recorded as a move records one, with where its content comes
// from.
struct SyncJournalWrite : ::vn::workspace::MovedFile {
  // Where the content comes from: the remote file of the target, the blob of
  // that hash (a dependency tree's state), else bytes in the object cache.
  bool remote = false;
  bool blob = false;
  int64_t size = 0;
};
struct SyncJournal {
  std::string old_base;
  std::string target;
  std::string changeset_id;
  std::string expected_patchset_id;
  bool patchset_due = false;
  // The kind of the patchset owed: "sync", or "" for the one a vn modify
  // --sync uploads.
  std::string patchset_kind = "sync";
  bool edits_known = false;
  std::vector<v1::FileEdit> edits;
  std::vector<WorkspaceConflict> conflicts;
  std::vector<SyncJournalWrite> writes;
  std::vector<std::string> backup;
  // The run's --no-regenerate switch, and the regenerate commands it runs
  // after its checkout writes and before its sync patchset; regenerated once
  // they ran.
  bool no_regenerate = false;
  std::vector<worktree::SyncRegenerateTarget> regenerate;
  bool regenerated = false;
  // A dependency-tree update: the writes make the checkout show the
  // restacked tree, and the conflict record's conflicts get their markers.
  bool tree = false;
  // Every write into the checkout was made; only .vn is left.
  bool checkout_written = false;
  State state;
  bool conflict_record_set = false;
  ConflictState conflict_record;
  SyncOutput output;
};
// The checkout writes a plan will make, with each path's content before and
// after; merged and conflict texts are stored in the object cache.
Result<std::vector<SyncJournalWrite>> PlannedSyncWrites(
    const Context& actx, const MergeSides& sides, const std::string& root,
    const SyncPlan& plan, const std::set<std::string>& keep_local);
// The writes that make a checkout holding the scanned files show a
// dependency tree's snapshot, as the snapshot materializer makes them.
std::vector<SyncJournalWrite> SnapshotSyncWrites(const WorkingFiles& scanned,
                                                 const BaseSnapshot& snapshot);
Status WriteSyncJournal(const std::string& root, const SyncJournal& j);
// The journal of the workspace at root; none when there is none, a damaged
// record when it does not decode.
Result<std::optional<SyncJournal>> ReadSyncJournal(const std::string& root);
// Whether a path holding (present, hash, mode) holds a side of a planned
// write: nothing for nothing, or the same content with the same mode (0
// read as 0100644).
bool HoldsSide(bool present, std::string_view hash, uint32_t mode,
               bool side_present, std::string_view side_hash,
               uint32_t side_mode);
// The text of a journal file decoded; path names the file in the failure.
Result<SyncJournal> DecodeSyncJournal(std::string_view data,
                                      std::string_view path);

// The conflicts recorded by the current patchset of the tree's changeset,
// and that patchset's id; none when it records none.
struct ShownConflicts {
  std::string patchset_id;
  std::vector<WorkspaceConflict> conflicts;
};
ShownConflicts ShownChangesetConflicts(const v1::ChangesetStack& tree,
                                       std::string_view changeset_id);
// Adds a changeset's conflicts to the sync's output: the changeset with its
// paths, and each path once in the output's list.
void AddChangesetConflicts(std::string_view changeset_id,
                           const std::vector<WorkspaceConflict>& conflicts,
                           SyncOutput* out);
// Adds them to the sync's output, as a restack's own conflicts are.
void AddShownConflicts(std::string_view changeset_id,
                       const ShownConflicts& shown, SyncOutput* out);

// Brings a newer patchset of the workspace's changeset, made elsewhere, into
// the checkout with the uncommitted edits merged three ways (see
// sync_patchset.cc); in.state then names it. True when conflicts stop the
// sync there: *out is then the sync's report of them.
Result<bool> BringInNewerPatchset(clibase::App& app, SyncRunInputs& in,
                                  SyncOutput* out);

// The conflicts a sync left over edits no changeset holds (those a landed
// tree left behind) are recorded with no changeset: a sync with no
// changeset over files that still hold their markers is refused, naming
// them, before anything is backed up or written (see sync_unresolved.cc).
Status RefuseUnresolvedMarkers(clibase::App& app, const SyncRunInputs& in);

// The paths the two views disagree on carried into the checkout with the
// user's edits (see worktree/carry_edits.h), the edited files copied to the
// sync backup first (out->BackupDir); commit names the conflicts' commit.
Result<worktree::CarriedEdits> CarryIntoCheckout(
    clibase::App& app, const SyncRunInputs& in,
    const worktree::SnapshotDifference& differ, std::string_view commit,
    SyncOutput* out);
// The notice and the output of a newer patchset brought in, the workspace
// moved from the commit from to in.old_base; true when its conflicts stop
// the sync, *out then reporting them.
bool ReportBroughtIn(clibase::App& app, const SyncRunInputs& in,
                     std::string_view notice, const v1::Patchset& newer,
                     std::string_view from,
                     std::vector<WorkspaceConflict> conflicts, SyncOutput* out);
// The same for the newer patchset of a tree's changeset that the server
// replayed onto the tree's commit while the checkout, with edits of the
// user's, shows the held one (see sync_restacked.cc): the checkout and its
// base are brought onto it, in.state, in.cfg, in.base and in.old_base then
// name it.
Result<bool> BringInReplayedPatchset(clibase::App& app, SyncRunInputs& in,
                                     const v1::Patchset& newer,
                                     SyncOutput* out);

}  // namespace vn::cmd::workspacecmd

#endif  // VN_CLI_INTERNAL_CMD_WORKSPACE_SYNC_INTERNAL_H_
