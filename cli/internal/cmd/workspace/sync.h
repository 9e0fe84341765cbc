// The sync of a workspace with the server: the three-way plan over base,
// working and remote files, the merge strategies with the per-folder merge
// rules, line and structural merges and conflict hunks, the drivers that treat
// a checkout and a lazy workspace alike, the dependency-tree questions a sync
// asks, the sync patchset, the run in its fixed order of effects, the journal
// that lets the next sync finish one that was cut short, and the result as
// text or JSON with its exit code.
#ifndef VN_CLI_INTERNAL_CMD_WORKSPACE_SYNC_H_
#define VN_CLI_INTERNAL_CMD_WORKSPACE_SYNC_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/internal/cmd/workspace/deps.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/guides.h"
#include "cli/internal/worktree/merge.h"
#include "cli/internal/worktree/remote.h"
#include "client/cache/object_cache.h"
#include "client/lazyfs/manifest.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/json.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::workspacecmd {

using ::vn::workspace::ConflictHunk;
using worktree::RemoteFiles;
using worktree::SyncPlan;
using worktree::WorkingFiles;
using WorkspaceConflict = ::vn::workspace::Conflict;

// ---- The plan ----

// Classifies every path of base, working and remote files; never fails.
// With removed given, remote holds the target's files that differ from the
// base's (any others are welcome): a base path it lacks is the target's
// unchanged, unless removed (sorted) names it; without, a base path the
// remote files lack is gone from the target.
SyncPlan BuildSyncPlan(std::string_view old_base, std::string_view target,
                       const BaseSnapshot& base, const WorkingFiles& working,
                       const RemoteFiles& remote,
                       const std::vector<std::string>* removed = nullptr);
// The same for a checkout whose files are exactly the base's: every path the
// target changes is updated, none is local or in conflict.
SyncPlan BuildSyncPlanOnBase(std::string_view old_base, std::string_view target,
                             const BaseSnapshot& base,
                             const RemoteFiles& remote,
                             const std::vector<std::string>* removed = nullptr);
// The filter of a sync's listing beside its base (see BuildSyncPlan): keeps
// the files the base lacks or holds otherwise in any field, and those looked
// up by path after the plan (links, the folders' .vornwell files, the paths
// of also); marks every listed file the base holds in *seen. Not thread-safe:
// one listing calls it at a time.
worktree::RemoteFileFilter SyncListingFilter(
    const BaseSnapshotFiles* base, std::set<std::string> also,
    std::vector<const BaseSnapshotFile*>* seen);
// The base's paths, in order, that neither seen marks nor remote holds.
std::vector<std::string> RemovedFromBase(
    const BaseSnapshotFiles& base, const RemoteFiles& remote,
    std::vector<const BaseSnapshotFile*> seen);
// The same two over the base's compact index: (*seen)[i], which the caller
// sizes to the index, marks its i-th file as listed.
worktree::RemoteFileFilter SyncListingFilterOnIndex(
    const ::vn::workspace::BaseSnapshotIndex* base, std::set<std::string> also,
    std::vector<uint8_t>* seen);
std::vector<std::string> RemovedFromIndex(
    const ::vn::workspace::BaseSnapshotIndex& base, const RemoteFiles& remote,
    const std::vector<uint8_t>& seen);
// BuildSyncPlanOnBase over the base's files in any form, from a listing
// filtered against them (or one of every file) and the base's paths the
// target removed: one lookup per listed file, no pass over the base.
SyncPlan BuildSyncPlanOnBaseFiles(std::string_view old_base,
                                  std::string_view target,
                                  ::vn::workspace::BaseFilesRef base,
                                  const RemoteFiles& remote,
                                  const std::vector<std::string>& removed);
// The working files of the plan's updated paths and of the paths of also
// that the base holds, for a checkout whose files are exactly the base's:
// what the writes and their journal read of the paths they change (also: the
// refused paths, which the writes may try again).
WorkingFiles BaseWorkingFilesOf(const BaseSnapshot& base, const SyncPlan& plan,
                                const std::set<std::string>& also = {});
WorkingFiles BaseWorkingFilesOf(::vn::workspace::BaseFilesRef base,
                                const SyncPlan& plan,
                                const std::set<std::string>& also = {});
// "line" for an empty text; "line", "ours", "manual", "theirs"; else
// invalid_args.
Result<std::string> NormalizeSyncMergeStrategy(std::string_view text);

struct PrefetchInputs {
  std::string old_base;
  std::string target;
  const BaseSnapshot* base = nullptr;
  const SyncPlan* plan = nullptr;
  bool lazy = false;
  // The paths whose base content is no file of the old base commit (what
  // the workspace's own tree landed): fetched by their content alone.
  const std::set<std::string>* base_by_content = nullptr;
};
// Puts every remote content the plan writes (not for a lazy workspace) and
// the base and remote side of every conflict into the object cache.
Status PrefetchSyncPlanBlobs(const Context& ctx,
                             const v1::RepositoryServiceClient& repo,
                             const v1::BlobServiceClient& blob,
                             const v1::SliceRef& slice,
                             cache::ObjectCache* cache,
                             const RemoteFiles& remote,
                             const PrefetchInputs& in);
Result<RemoteFiles> ManifestRemoteFiles(const lazyfs::Manifest& manifest,
                                        const Config& cfg);
BaseSnapshot manifestSnapshot(const lazyfs::Manifest& manifest);

// Whether two sides are the same: both absent, or equal hash and mode (0 as
// 0100644).
bool SameSide(const BaseSnapshotFile* a, const BaseSnapshotFile* b);

// ---- Merge strategies ----

// The three sides the merge code reads, and the repository they come from.
struct MergeSides {
  const v1::RepositoryServiceClient* repo = nullptr;
  cache::ObjectCache* cache = nullptr;
  std::string old_base;
  std::string target;
  const BaseSnapshot* base = nullptr;
  const WorkingFiles* working = nullptr;
  const RemoteFiles* remote = nullptr;
};

Status ApplySyncMergeStrategyWithOptions(const Context& ctx,
                                         const MergeSides& sides,
                                         std::string_view strategy,
                                         bool no_regenerate, SyncPlan* plan);

struct LineMergeOutcome {
  bool merged = false;
  bool structural = false;  // merged by the file's structural merger
  // Why the file was past the structural merge's bound (merged, or left in
  // conflict, by lines alone); empty when it was not.
  std::string structural_bound;
  std::string path;
  std::string data;
  uint32_t mode = 0;
  std::vector<ConflictHunk> hunks;
};
Result<LineMergeOutcome> tryLineMergeWorkspaceConflictWithOptions(
    const Context& ctx, const MergeSides& sides, const WorkspaceConflict& c,
    bool structural_allowed);
Result<std::vector<ConflictHunk>> workspaceConflictHunks(
    const Context& ctx, const MergeSides& sides, const WorkspaceConflict& c);

// The one decision of clean-or-conflict for a three-way line merge, shared by
// the merge and the hunks: the line merge's result when it is clean, else the
// hunk merge's blocks; when the hunk merge finds nothing to mark, its text is
// the clean result, so the two never disagree.
struct TextMerge {
  bool clean = false;
  std::string merged;
  std::vector<diffutil::ConflictHunk> hunks;
};
TextMerge MergeSyncText(std::string_view base, std::string_view ours,
                        std::string_view theirs);

std::vector<ConflictHunk> buildWorkspaceConflictHunks(
    std::string_view path, std::string_view base, std::string_view local,
    std::string_view remote, const std::vector<diffutil::ConflictHunk>& hunks);
std::vector<ConflictHunk> buildSemanticWorkspaceConflictHunks(
    std::string_view base, std::string_view local, std::string_view remote,
    std::string_view reason);

// Turns regenerate targets whose command will not run back into conflicts of
// class "sync_regenerate": the remote side is no longer taken, the path stays
// local, and the local file is kept (the path joins the returned set).
std::set<std::string> DemoteRegenerateTargets(
    SyncPlan* plan, const std::vector<worktree::SyncRegenerateTarget>& which,
    const MergeSides& sides);

// ---- Drivers ----

// Given the snapshot a tree update is about to make the workspace show,
// before anything of it is written; a failure stops the update.
using BeforeSnapshotWrite = std::function<Status(const BaseSnapshot&)>;

// The files a sync's writes left alone because they changed after its scan
// read them (an editor's or agent's save while the sync ran): each is
// copied to the sync backup as an uncommitted edit (backup_dir) and becomes
// a conflict of the sync, its conflict file written with what was saved as
// the local side.
struct SavedDuringSync {
  std::string backup_dir;
  std::vector<WorkspaceConflict> conflicts;
};

class SyncDriver {
 public:
  virtual ~SyncDriver() = default;
  virtual Status ApplyStackSnapshot(
      const Context& ctx, Conn conn, const UserConfig& user, const Config& cfg,
      v1::ChangesetStack* tree, State* state, std::string_view target,
      const BaseSnapshot& snapshot, const BeforeSnapshotWrite& before,
      const worktree::WorkingFiles* read = nullptr) = 0;
  // keep_local: conflicted paths whose local file stays as it is.
  virtual Status ApplySyncPlan(
      const Context& ctx, const Context& actx,
      const v1::RepositoryServiceClient& repo, cache::ObjectCache* cache,
      const Config& cfg, std::string_view old_base, std::string_view new_base,
      const BaseSnapshot& base, const worktree::WorkingFiles& working,
      const worktree::RemoteFiles& remote, const SyncPlan& plan,
      bool skip_apply, bool tree_landed,
      const std::set<std::string>& keep_local) = 0;
  virtual Result<std::string> BackupUncommitted(
      const std::vector<std::string>& paths) = 0;
  virtual bool IsLazy() const = 0;
  virtual Result<worktree::RemoteFiles> RemoteFiles(
      const Context& ctx, const Context& actx, Conn conn,
      const UserConfig& user, const v1::RepositoryServiceClient& repo,
      const Config& cfg, std::string_view target) = 0;
  // The same, holding only the files keep asks for where the driver can
  // filter its listing (else every file, as RemoteFiles).
  virtual Result<worktree::RemoteFiles> RemoteFilesKept(
      const Context& ctx, const Context& actx, Conn conn,
      const UserConfig& user, const v1::RepositoryServiceClient& repo,
      const Config& cfg, std::string_view target,
      const worktree::RemoteFileFilter& keep) {
    (void)keep;
    return RemoteFiles(ctx, actx, conn, user, repo, cfg, target);
  }
  virtual Result<worktree::WorkingFiles> WorkingFiles(
      const Context& ctx, Conn conn, const UserConfig& user, const Config& cfg,
      const BaseSnapshot& base) = 0;
  // The same, except that a workspace whose files are exactly the base's
  // comes back as no files with *same_as_base set: a sync of a clean
  // checkout then builds no map of every file. files are the base's files
  // as the scan compares them (base.files when null; a checkout's base may
  // be held as its compact index).
  virtual Result<worktree::WorkingFiles> WorkingFilesUnlessBase(
      const Context& ctx, Conn conn, const UserConfig& user, const Config& cfg,
      const BaseSnapshot& base, ::vn::workspace::BaseFilesRef files,
      bool* same_as_base) {
    (void)files;
    *same_as_base = false;
    return WorkingFiles(ctx, conn, user, cfg, base);
  }
  // The paths the last ApplySyncPlan could not write.
  virtual std::vector<::vn::workspace::RefusedPath> Refused() const {
    return {};
  }
  // The files the last ApplySyncPlan found changed under it.
  virtual SavedDuringSync Saved() const { return {}; }
};

Result<std::unique_ptr<SyncDriver>> NewSyncDriver(clibase::App& app,
                                                  const std::string& root,
                                                  const Deps& deps);
std::unique_ptr<SyncDriver> NewLazySyncDriver(clibase::App& app,
                                              const Deps& deps,
                                              LazyHandle lazy);

// Writes a plan into a checkout: deletions, remote files, merged files, then
// conflict files (except for keep_local paths), with progress on the context.
// A remote file whose path the writer refuses is left out and the rest
// written; the paths left out earlier that the target still has are tried
// again. The refused-path record is rewritten for the target, and *refused
// (may be null) gets this run's refusals. A file that changed after the scan
// read it is left alone, backed up and made a conflict; *saved (may be null)
// gets those.
Status ApplySyncPlan(
    const Context& ctx, const Context& actx,
    const v1::RepositoryServiceClient& repo, cache::ObjectCache* cache,
    const std::string& root, const Config& cfg, std::string_view old_base,
    std::string_view new_base, const BaseSnapshot& base,
    const WorkingFiles& working, const RemoteFiles& remote,
    const SyncPlan& plan, const std::set<std::string>& keep_local = {},
    std::vector<::vn::workspace::RefusedPath>* refused = nullptr,
    SavedDuringSync* saved = nullptr);
Result<WorkingFiles> LazyWorkingFiles(clibase::App& app, const Deps& deps,
                                      const Context& ctx, Conn conn,
                                      const UserConfig& user, const Config& cfg,
                                      const BaseSnapshot& base);
Status SyncLazyWorkspace(const Context& actx, const MergeSides& sides,
                         const LazyHandle& lazy, ManifestPtr new_manifest,
                         const Deps& deps, const SyncPlan& plan,
                         bool take_remote,
                         const std::set<std::string>& keep_local = {});

// ---- Dependency trees ----

Result<bool> StackLanded(const Context& ctx,
                         const v1::ChangesetServiceClient& changesets,
                         const v1::ChangesetStack* tree,
                         std::string_view current_changeset);
const v1::Patchset* SelectSyncPreSnapshotPatchset(const v1::Changeset* cs,
                                                  std::string_view patchset_id,
                                                  std::string_view base_commit);
// The current patchset of the tree's changeset when the checkout holds
// another one of it (made elsewhere, landed or not): what a sync measures
// the checkout against is the held one. Null when the checkout holds the
// current patchset or none, or the tree lacks the changeset.
const v1::Patchset* PatchsetNewerThanHeld(const v1::ChangesetStack& tree,
                                          std::string_view changeset,
                                          std::string_view held_patchset);
// The edits of a checkout measured against the patchset it holds, less
// those the current changeset's newer patchset already holds as they stand
// (a sync or modify --sync cut short once the server took its patchset made
// the newer one of this checkout's own files): those are captured, not the
// user's. Unchanged when the checkout holds the current patchset.
worktree::FileEdits EditsBeyondNewerPatchset(const v1::ChangesetStack& tree,
                                             std::string_view current_changeset,
                                             std::string_view held_patchset,
                                             worktree::FileEdits edits);
Result<BaseSnapshot> SyncStackPreSnapshot(
    clibase::App& app, const Context& ctx, Conn conn, const BaseSnapshot& base,
    const v1::ChangesetStack* tree, const Deps& deps, const UserConfig& user,
    const Config& cfg, std::string_view current_changeset,
    std::string_view held_patchset, bool landed);
struct NextOpenChangeset {
  std::string changeset_id;
  bool restack = false;
};
NextOpenChangeset NextOpenStackChangesetForSync(const v1::ChangesetStack* tree,
                                                std::string_view current);

// ---- Patchset edits and output ----

// One changeset a tree's update left in conflict, with its paths.
struct TreeConflictOutput {
  std::string changeset_id;
  std::vector<std::string> paths;
};

// An open changeset of the tree the sync left that stood on the landed one.
struct OpenDependentOutput {
  std::string changeset_id;
  std::string title;
};

struct SyncOutput {
  std::string Workspace;
  std::string PreviousBaseCommitID;
  std::string NewBaseCommitID;
  std::string Status = "synced";
  std::vector<std::string> UpdatedPaths;
  std::vector<std::string> LocalPaths;
  std::vector<std::string> MergedPaths;
  // Of MergedPaths, those the structural mergers merged.
  std::vector<std::string> StructuralPaths;
  // The paths past the structural merge's bound, each with why.
  std::map<std::string, std::string> StructuralBound;
  int64_t ConflictCount = 0;
  std::vector<std::string> ConflictPaths;
  std::vector<WorkspaceConflict> Conflicts;
  // Of a tree's update: each changeset left in conflict, and the one the
  // workspace then shows with the markers.
  std::vector<TreeConflictOutput> TreeConflicts;
  std::string ShownChangesetID;
  std::string MergeStrategy;
  std::string ChangesetID;
  std::string PatchsetID;
  int64_t PatchsetNumber = 0;
  std::vector<std::string> RestackedChangesets;
  std::string LandedChangesetID;
  std::string LandedStackID;
  // The tree's open changesets above the landed one, which the workspace
  // left with it (vn switch takes it back onto one).
  std::vector<OpenDependentOutput> OpenDependents;
  // Of a tree the workspace stays on: the changesets that landed on the way
  // from its changeset down to the root, root first.
  std::vector<std::string> TreeLanded;
  // The way on from what the sync left in no changeset.
  std::string Hint;
  std::string RemediationCommand;
  std::string BackupDir;
  std::vector<std::string> RegeneratedPaths;
  std::vector<std::string> RecheckPaths;
  std::vector<std::string> RecheckChecks;
  std::vector<OverlapWarningOutput> OverlapWarnings;
  std::vector<worktree::AncestorAgentGuide> AncestorAgentGuides;
  // The paths of the target the checkout could not hold (see
  // workspace/refused.h).
  std::vector<::vn::workspace::RefusedPath> RefusedPaths;
  // The workspace holds no changeset after the sync (not written as JSON):
  // conflicts left in the checkout are then taken up by a new changeset.
  bool NoChangeset = false;
  // The patchset named is one made elsewhere that the sync brought in, not
  // one it made (not written as JSON); its notice and backup line were said
  // as it was brought in.
  bool BroughtIn = false;

  static const clibase::FieldTable<SyncOutput>& JSONFields();
};
Status FromJson(const nlohmann::json& j, SyncOutput* o);

// The state's current changeset when the server reports it open for edits
// (status empty or "draft"); none for an unknown one.
Result<std::optional<v1::Changeset>> activeWorkspaceChangeset(
    const Context& actx, const v1::ChangesetServiceClient& changesets,
    const State& state);

struct SyncEditInputs {
  std::string root;  // empty for a lazy workspace
  const BaseSnapshot* new_base = nullptr;
  const SyncPlan* plan = nullptr;
  std::set<std::string> keep_local;
};
Result<std::vector<v1::FileEdit>> BuildSyncChangesetEdits(
    const Context& actx, const MergeSides& sides,
    const v1::BlobServiceClient& blob, const v1::SliceRef& slice,
    const SyncEditInputs& in);

Status WriteSyncOutput(clibase::App& app, std::string_view old_base,
                       std::string_view target, const clibase::Options& opts,
                       SyncOutput out);
// sync_conflicts for the count of conflicted paths; the way out is vn modify,
// or vn create where no changeset holds them.
Status SyncConflictsError(int64_t count, bool no_changeset = false);
std::string ShortCommit(std::string_view id);
std::string ShortChangesetLabel(std::string_view id);

// ---- The run ----

struct SyncRunInputs {
  Context ctx;
  Context actx;
  Conn conn;
  const Deps* deps = nullptr;
  clibase::Options opts;
  UserConfig user;
  Config cfg;
  State state;
  BaseSnapshot base;
  std::string old_base;
  std::string target;
  std::string strategy;
  bool no_regenerate = false;
  std::string root;
  // The base as read into its compact index, when base holds its commit id
  // alone: the run builds the map of every file only where it needs it.
  std::shared_ptr<::vn::workspace::LazyBaseSnapshot> base_read;
};
Status runWorkspaceSyncWithDriver(clibase::App& app, SyncRunInputs in,
                                  SyncDriver& driver);
Status runLazyWorkspaceSync(clibase::App& app, const Context& ctx,
                            std::string_view strategy, bool no_regenerate,
                            const LazyHandle& lazy, const Deps& deps,
                            const clibase::Options& opts,
                            const UserConfig& user);

// The plan of a lazy workspace's moving sync over two manifests and the
// layer's edits.
struct LazySyncPlan {
  BaseSnapshot base;
  WorkingFiles working;
  RemoteFiles remote;
  SyncPlan plan;
};
Result<LazySyncPlan> BuildLazySyncPlan(std::string_view old_base,
                                       std::string_view target,
                                       const lazyfs::Manifest& old_manifest,
                                       const lazyfs::Manifest& new_manifest,
                                       const Config& cfg,
                                       const worktree::Edits& edits);

// ---- The journal of a sync under way ----

// The test-only fault point of a sync: fails when VN_TEST_FAIL_AFTER names
// the stage just finished.
Status SyncFaultAfter(clibase::App& app, std::string_view stage);

// .vn/sync-journal.json
std::string SyncJournalPath(const std::string& root);

// What a vn modify --sync records in the sync journal before it uploads its
// patchset, and again once the server took it (patchset_id set): its plan's
// checkout writes and the patchset it owes (the edits and the plan's
// conflicts on the new base, over the state's current patchset), so that
// the next vn sync finishes a run cut short at any point, once: it adopts
// the patchset the server took (or uploads it), makes the writes still
// missing and commits the new base. Only a checkout keeps one.
struct ModifySyncJournalInputs {
  const MergeSides* sides = nullptr;
  std::string root;
  const SyncPlan* plan = nullptr;
  const std::set<std::string>* keep_local = nullptr;
  Config cfg;
  State state;  // as the modify found it
  std::vector<v1::FileEdit> edits;
  std::string patchset_id;  // the uploaded one; empty before the upload
  int64_t patchset_number = 0;
};
Status WriteModifySyncJournal(const Context& actx,
                              const ModifySyncJournalInputs& in);
// Removes .vn/sync-journal.json; none is no error.
Status RemoveSyncJournal(const std::string& root);

}  // namespace vn::cmd::workspacecmd

#endif  // VN_CLI_INTERNAL_CMD_WORKSPACE_SYNC_H_
