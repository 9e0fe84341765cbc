// One sync's road, between the file of its steps (sync_run.cc) and the file
// of its steps over a dependency tree (sync_run_tree.cc).
#ifndef VN_CLI_INTERNAL_CMD_WORKSPACE_SYNC_RUN_H_
#define VN_CLI_INTERNAL_CMD_WORKSPACE_SYNC_RUN_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/worktree/remote.h"

namespace vn::cmd::workspacecmd {

// One sync from the scan to the output: what the steps share, each step a
// member that says what it does. Run calls them in their order; a step that
// fails ends the sync.
struct SyncRun {
  SyncRun(clibase::App& app, SyncRunInputs inputs, SyncDriver& driver)
      : app(app),
        in(std::move(inputs)),
        driver(driver),
        deps(*in.deps),
        ctx(in.ctx),
        actx(in.actx),
        repo(in.conn),
        changesets(in.conn),
        stacks(in.conn),
        blob(in.conn),
        slice(SliceRefOf(in.cfg)),
        state(in.state),
        cfg(in.cfg),
        base(std::move(in.base)),
        base_read(std::move(in.base_read)),
        base_index(base_read ? base_read->Index() : nullptr) {
    // An index with no map yet: base holds the commit id alone.
    if (base_read && base_index == nullptr) {
      base = base_read->Take();
      base_read.reset();
    }
  }
  SyncRun(const SyncRun&) = delete;
  SyncRun& operator=(const SyncRun&) = delete;
  // The listing is cancelled and waited for on every early return.
  ~SyncRun() {
    if (cancel_list) cancel_list();
    if (lister.joinable()) lister.join();
  }

  Status Run();

  void StartTargetListing();
  Status ScanWorkingFiles();
  Status TakeDependencyTree();
  void TakeLandedTree(BaseSnapshot pre);
  Status FindSyncChangeset();
  Status PlanAgainstTarget();
  void DescribePlan();
  Status StartJournal();
  Status WriteJournal();
  Status CreateSyncPatchset();
  Status ApplyPlan(bool skip);
  void TakeSavedDuringSync(SavedDuringSync saved);
  Status RunRegenerators();
  Status RestackDependencyTree(const NextOpenChangeset& next);
  std::vector<WorkspaceConflict> TakeRestackResult(
      const v1::RestackResponse& reply, const NextOpenChangeset& next);
  Status CommitNewBase();
  Status CommitPatchedBase();
  Status WriteOutput();
  // The new base is built from the listing when first needed; a sync that
  // needs it only for the commit builds it then, from the listing's own
  // strings.
  const BaseSnapshot& NewBase() {
    TakeBaseMap();
    if (!new_base_built) {
      new_base_built =
          remote_filtered
              ? PatchedNewBase(in.target, base, RemoteFiles(remote), &removed)
              : NewBaseSnapshot(in.target, remote, &base.files);
    }
    return *new_base_built;
  }

  // The base's files for lookups, in whichever form they are held.
  ::vn::workspace::BaseFilesRef BaseFiles() const {
    return base_index != nullptr ? ::vn::workspace::BaseFilesRef(base_index)
                                 : ::vn::workspace::BaseFilesRef(&base.files);
  }
  // The editable map of the base, built from the index where a step needs
  // it; the index itself stays until the listing that reads it is done.
  void TakeBaseMap() {
    if (base_index == nullptr) return;
    base = base_read->Take();
    base_index = nullptr;
  }

  clibase::App& app;
  SyncRunInputs in;
  SyncDriver& driver;
  const Deps& deps;
  const Context& ctx;
  const Context& actx;
  v1::RepositoryServiceClient repo;
  v1::ChangesetServiceClient changesets;
  v1::ChangesetStackServiceClient stacks;
  v1::BlobServiceClient blob;
  const v1::SliceRef slice;
  State state;
  Config cfg;
  BaseSnapshot base;
  // A clean checkout's sync outside a tree plans on the base's compact
  // index (base_index, while base holds no files) and builds the map only
  // to commit the new base.
  std::shared_ptr<::vn::workspace::LazyBaseSnapshot> base_read;
  const ::vn::workspace::BaseSnapshotIndex* base_index = nullptr;

  CancelFunc cancel_list;
  std::optional<Result<worktree::RemoteFiles>> listed;
  std::jthread lister;

  WorkingFiles working;
  // The checkout's files are exactly the base's; working then holds only
  // the base's files of the paths the plan changes.
  bool working_is_base = false;
  std::vector<std::string> backup;
  std::vector<std::string> warn_paths;
  SyncOutput out;
  // With a dependency tree, the scanned files are kept for the journal of a
  // tree update: they are what the checkout holds before it.
  WorkingFiles scanned;
  std::optional<v1::ChangesetStack> tree;
  const v1::ChangesetStack* tree_ptr = nullptr;
  bool landed = false;
  // With a landed tree: the paths whose base content is what the tree
  // landed, not the old base commit's.
  std::set<std::string> landed_paths;
  std::optional<v1::Changeset> active;
  std::shared_ptr<::vn::cache::ObjectCache> cache;
  RemoteFiles remote;
  // Without a dependency tree the listing holds only the files that differ
  // from the base (see SyncListingFilter); removed are the base's paths the
  // target lacks, and every other base file is the target's unchanged.
  bool remote_filtered = false;
  std::vector<const BaseSnapshotFile*> seen;
  // The listing's marks on the index, when it was filtered against that.
  bool filtered_on_index = false;
  std::vector<uint8_t> seen_index;
  std::vector<std::string> removed;
  SyncPlan plan;
  std::optional<MergeSides> sides;
  std::set<std::string> keep_local;
  std::optional<BaseSnapshot> new_base_built;

  bool patchset_due = false;
  bool backup_due = false;
  bool regenerate = false;
  // The conflict record: absent leaves .vn/conflicts.json alone.
  std::optional<ConflictState> record;
  SyncJournal journal;
  bool journaled = false;
};

}  // namespace vn::cmd::workspacecmd

#endif  // VN_CLI_INTERNAL_CMD_WORKSPACE_SYNC_RUN_H_
