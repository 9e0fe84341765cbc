// The dependency-tree commands: `stack`, `deps`, `update-dependents` (alias
// `restack`), `switch`, `up`, `down`, `top`, `bottom`, `move`, `reorder`,
// `insert` and `detach`; the record of services the runner lends them (Deps);
// their output records and text forms; and the snapshot materializers that
// make a workspace show one state of a tree, which the runner also lends to
// the workspace and changeset commands.
#ifndef VN_CLI_INTERNAL_CMD_STACK_STACK_H_
#define VN_CLI_INTERNAL_CMD_STACK_STACK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/source.h"
#include "client/cache/object_cache.h"
#include "client/lazyfs/manifest.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "rpc/channel.h"

namespace vornwell::core::v1 {
class BlobServiceClient;
}  // namespace vornwell::core::v1

namespace vn::cmd::stack {

namespace v1 = ::vornwell::core::v1;
using ::vn::workspace::BaseSnapshot;
using ::vn::workspace::BaseSnapshotFile;
using ::vn::workspace::Config;
using ::vn::workspace::ConflictState;
using ::vn::workspace::LocalState;
using ::vn::workspace::State;
using ::vn::workspace::UserConfig;
using Conn = std::shared_ptr<::vn::rpc::Conn>;
using ManifestPtr = std::shared_ptr<const lazyfs::Manifest>;
// The paths a checkout write left out because they cannot be placed there.
using RefusedList = std::vector<::vn::workspace::RefusedPath>;

// ---- Output records ----

// The paths a command's checkout write left out, under "refused_paths" as
// sync and init write them (left out when there are none); every tree
// command's record embeds it.
struct RefusedPathsOutput {
  RefusedList paths;
  static const clibase::FieldTable<RefusedPathsOutput>& JSONFields();
};

// The latest run of one check of a patchset.
using CheckOutput = changeset::CheckOutput;

// One changeset's place in a tree.
struct StackEntryOutput {
  std::string changeset_id;
  std::string changeset_handle;
  std::string patchset_id;
  int64_t patchset_number = 0;
  std::string base_changeset_id;
  std::string base_patchset_id;
  int64_t display_order = 0;
  int64_t sibling_order = 0;
  int64_t depth = 0;
  std::string state;
  std::string status;
  static const clibase::FieldTable<StackEntryOutput>& JSONFields();
};

// A tree as deps, move, detach and reorder report it, and restack in a
// shorter form. changesets is null when the command built no list at all
// (restack and restack --continue).
struct StackOutput {
  std::string dependency_id;
  std::string status;
  std::string active_changeset_id;
  std::string root_changeset_id;
  std::optional<std::vector<StackEntryOutput>> changesets;
  std::string submit_status;
  std::vector<std::string> updated_changesets;
  RefusedPathsOutput refused;
  static const clibase::FieldTable<StackOutput>& JSONFields();
};

// What the navigation commands and insert report.
struct SwitchOutput {
  std::string changeset_id;
  std::string patchset_id;
  int64_t patchset_number = 0;
  std::string dependency_id;
  std::string web_url;
  RefusedPathsOutput refused;
  // Of a switch onto a tree from outside one: the uncaptured edits that stay
  // local, those merged with the changeset's side, those left in conflict,
  // and where the edited files were copied first.
  std::vector<std::string> kept_paths;
  std::vector<std::string> merged_paths;
  std::vector<std::string> conflict_paths;
  std::string backup_dir;
  static const clibase::FieldTable<SwitchOutput>& JSONFields();
};

// One changeset of `vn stack`.
struct StackOverviewEntry {
  std::string changeset_id;
  std::string changeset_handle;
  bool active = false;
  int64_t depth = 0;
  int64_t patchset_number = 0;
  std::string status;
  std::string state;
  std::string title;
  std::string web_url;
  std::string checks_summary;
  std::string approval_summary;
  std::vector<CheckOutput> checks;
  static const clibase::FieldTable<StackOverviewEntry>& JSONFields();
};

struct StackOverviewOutput {
  std::string dependency_id;
  std::string status;
  std::string active_changeset_id;
  std::vector<StackOverviewEntry> changesets;
  static const clibase::FieldTable<StackOverviewOutput>& JSONFields();
};

// ---- What the runner lends the tree commands ----

// A lazy workspace, its local edits and the options of a switch, as the
// lazy-workspace operations of the runner made them; Raw is never looked
// into here.
struct LazyHandle {
  std::string BaseCommit;
  std::shared_ptr<void> Raw;
};
struct LazyEditsSnapshot {
  bool LiveMount = false;
  std::shared_ptr<void> Raw;
  // A digest of the layer's edits, as a move journal records it.
  std::string LayerDigest;
};
struct LazySwitchOptions {
  const LazyEditsSnapshot* EditsSnap = nullptr;  // may be null
};
// Per path, the base entry a lazy workspace takes on; none removes the path.
using LazyBaseEntries = std::map<std::string, std::optional<lazyfs::BaseEntry>>;

struct ConflictRead {
  ConflictState State;
  bool Found = false;  // the record lists at least one conflict
};

// The services of the tree commands. Every field may be empty; the
// accessors below then fall back to what the App alone can do. Passed by
// value and never changed after it is built.
struct Deps {
  std::function<worktree::Host()> WorktreeHost;
  std::function<Context(const Context&, const UserConfig&)> AuthContext;
  std::function<Result<std::shared_ptr<::vn::cache::ObjectCache>>()>
      ObjectCache;
  std::function<Result<LocalState>()> LoadLocalState;
  std::function<Result<std::string>()> WorkspaceRoot;
  std::function<Result<State>()> ReadWorkspaceState;
  std::function<Status(const State&)> WriteWorkspaceState;
  // The state record prepared ahead of its commit (see PreparedFile).
  std::function<Result<std::unique_ptr<::vn::workspace::PreparedFile>>(
      const State&)>
      PrepareWorkspaceState;
  std::function<Status(const Config&)> WriteWorkspaceConfig;
  std::function<Result<BaseSnapshot>()> ReadBaseSnapshot;
  std::function<Result<BaseSnapshot>()> ReadStackBaseSnapshot;
  // The workspace's base snapshot read for lookups (its compact index).
  std::function<Status(::vn::workspace::LazyBaseSnapshot*)> OpenStackBase;
  std::function<Status(const BaseSnapshot&)> WriteBaseSnapshot;
  std::function<Result<ConflictRead>()> ReadWorkspaceConflictState;
  std::function<Status(const ConflictState&)> WriteWorkspaceConflictState;
  std::function<Status()> ClearWorkspaceConflictState;
  // No conflict record leaves conflicts.json alone; an empty one removes it.
  std::function<Status(const Config&, const State&, const BaseSnapshot&,
                       const std::optional<ConflictState>&)>
      CommitWorkspaceBase;
  // None and no error in a checkout.
  std::function<Result<std::optional<LazyHandle>>()> CurrentLazyWorkspace;
  std::function<Result<LazyEditsSnapshot>(const LazyHandle&)>
      FetchEditsSnapshotAllowOffline;
  std::function<Result<LazyEditsSnapshot>(const LazyHandle&)>
      FetchEditsSnapshot;
  std::function<Result<worktree::Edits>(const Context&, const LazyHandle&,
                                        const Config&, const LazyEditsSnapshot&,
                                        const worktree::FileEdits& ancestors)>
      ReportedEditsAgainstAncestors;
  std::function<Result<LazyBaseEntries>(
      const Context&, Conn, const UserConfig&, const Config&, const LazyHandle&,
      ManifestPtr, const worktree::FileEdits&)>
      LazyFileEditsDiff;
  std::function<Status(const Context&, const LazyHandle&, const Config&,
                       ManifestPtr, const LazyBaseEntries&,
                       const LazySwitchOptions&)>
      SwitchLazyWorkspaceWithDiff;
  // manifest may be null: the workspace's own base manifest.
  std::function<Status(const Context&, Conn, const UserConfig&, const Config&,
                       const LazyHandle&, ManifestPtr, const BaseSnapshot&)>
      SwitchLazyWorkspace;
  std::function<std::vector<CheckOutput>(const Context&, Conn,
                                         std::string_view changeset_id,
                                         std::string_view patchset_id)>
      CurrentPatchsetChecks;

  // ---- The fields with their fallbacks ----
  worktree::Host worktreeHost(clibase::App* app) const;
  Context authContext(const Context& ctx, const UserConfig& cfg) const;
  Result<std::shared_ptr<::vn::cache::ObjectCache>> objectCache(
      clibase::App* app) const;
  Result<std::string> workspaceRoot(clibase::App* app) const;
  Result<State> readWorkspaceState(clibase::App* app) const;
  Status writeWorkspaceState(clibase::App* app, const State& st) const;
  // Null, and no error, where a test's WriteWorkspaceState takes the record:
  // the caller then writes it through writeWorkspaceState when it commits.
  Result<std::unique_ptr<::vn::workspace::PreparedFile>> prepareWorkspaceState(
      clibase::App* app, const State& st) const;
  Status writeWorkspaceConfig(clibase::App* app, const Config& cfg) const;
  Result<BaseSnapshot> readBaseSnapshot(clibase::App* app) const;
  Result<BaseSnapshot> readStackBaseSnapshot(clibase::App* app) const;
  // The same base for lookups: OpenStackBase, else what a reader set above
  // gives, else the workspace's file read into the compact index.
  Status openStackBase(clibase::App* app,
                       ::vn::workspace::LazyBaseSnapshot* out) const;
  Status writeBaseSnapshot(clibase::App* app, const BaseSnapshot& snap) const;
  Result<ConflictRead> readWorkspaceConflictState(clibase::App* app) const;
  Status writeWorkspaceConflictState(clibase::App* app,
                                     const ConflictState& cs) const;
  Status clearWorkspaceConflictState(clibase::App* app) const;
  Status commitWorkspaceBase(clibase::App* app, Config cfg, State st,
                             BaseSnapshot snap,
                             const std::optional<ConflictState>& cs) const;
  Result<LocalState> loadLocalState(clibase::App* app) const;
  Result<std::optional<LazyHandle>> currentLazyWorkspace() const;
  Result<LazyEditsSnapshot> fetchEditsSnapshotAllowOffline(
      const LazyHandle& h) const;
  Result<LazyEditsSnapshot> fetchEditsSnapshot(const LazyHandle& h) const;
  Result<worktree::Edits> reportedEditsAgainstAncestors(
      const Context& ctx, const LazyHandle& h, const Config& cfg,
      const LazyEditsSnapshot& snap,
      const worktree::FileEdits& ancestors) const;
  Result<LazyBaseEntries> lazyFileEditsDiff(
      const Context& ctx, Conn conn, const UserConfig& user, const Config& cfg,
      const LazyHandle& h, ManifestPtr manifest,
      const worktree::FileEdits& edits) const;
  Status switchLazyWorkspaceWithDiff(const Context& ctx, const LazyHandle& h,
                                     const Config& cfg, ManifestPtr manifest,
                                     const LazyBaseEntries& diff,
                                     const LazySwitchOptions& opts) const;
  Status switchLazyWorkspace(const Context& ctx, Conn conn,
                             const UserConfig& user, const Config& cfg,
                             const LazyHandle& h, ManifestPtr manifest,
                             const BaseSnapshot& target) const;
  std::vector<CheckOutput> currentPatchsetChecks(
      const Context& ctx, Conn conn, std::string_view changeset_id,
      std::string_view patchset_id) const;
};

// ---- Tree records, selectors and printers ----

// "needs_restack" (blanks around it allowed) is shown as "needs_base_update";
// every other state as it came.
std::string NormalizeEntryState(std::string_view state);
StackOutput StackOutputFromProto(const v1::ChangesetStack& tree);
void PrintStackWithActive(std::ostream& w, const v1::ChangesetStack& tree,
                          std::string_view active);
void PrintStackEntries(std::ostream& w, const v1::ChangesetStack& tree);
// The first entry whose changeset id, or whose changeset's display id, the
// selector names (SameChangesetSelector); null when none does.
const v1::ChangesetStackEntry* StackEntryByChangesetSelector(
    const v1::ChangesetStack* tree, std::string_view selector);
// The direct dependents of a changeset ("" for the roots), by sibling order,
// then by id.
std::vector<const v1::ChangesetStackEntry*> StackChildren(
    const v1::ChangesetStack* tree, std::string_view parent_id);
bool SameChangesetSelector(std::string_view a, std::string_view b);
// The hex body of an id-like selector ("cs_" dropped); nullopt otherwise.
std::optional<std::string> ChangesetSelectorBody(std::string_view text);
using changeset::PrintRestackConflictGuidance;
std::vector<std::string> changedPathsFromEdits(
    const std::vector<v1::FileEdit>& edits);
std::vector<CheckOutput> CurrentPatchsetChecks(const Context& ctx, Conn conn,
                                               std::string_view changeset_id,
                                               std::string_view patchset_id);

// ---- The overview of `vn stack` ----

std::string SummarizeChecksOneLine(const std::vector<CheckOutput>& checks);
std::string SummarizeApprovalsOneLine(const v1::Changeset* cs);
void PrintOverviewText(std::ostream& w, std::string_view tree_id,
                       std::string_view status,
                       const std::vector<StackOverviewEntry>& entries);
Status RunOverview(clibase::App& app, const Context& ctx,
                   std::string_view selector, Deps deps, clibase::Options opts);

// ---- Snapshot materializers ----

// Makes the workspace (a lazy one through its switch, a checkout on disk)
// show exactly the snapshot's files. The paths a checkout cannot hold are
// left out, warned of, recorded, and added to *refused when it is given.
// read, when given, is what the command's scan of the checkout found (its
// local-edit check): the writes follow it instead of a scan of their own.
// A file that no longer holds what was read is the user's (an editor's save
// while the command ran): it is left as it is, copied to the sync backup
// and named.
Status MaterializeWorkspaceSnapshot(
    clibase::App& app, const Deps& deps, const Context& ctx, Conn conn,
    const UserConfig& user, const Config& cfg, const BaseSnapshot& target,
    RefusedList* refused = nullptr,
    const worktree::WorkingFiles* read = nullptr);
// Below root, makes every considered path that differs between from and to
// equal to to; paths null considers every path of both. Refused paths as
// for MaterializeWorkspaceSnapshot. What was read at a path is read's file
// when it is given, else from's record (the caller found the checkout
// showing from); a path that holds anything else is kept as for
// MaterializeWorkspaceSnapshot.
Status MaterializeSnapshotDeltaAt(
    clibase::App& app, const Deps& deps, const Context& ctx, Conn conn,
    const UserConfig& user, const Config& cfg, const std::string& root,
    const BaseSnapshot& from, const BaseSnapshot& to,
    const std::set<std::string>* paths, RefusedList* refused = nullptr,
    const worktree::WorkingFiles* read = nullptr);
// One file of a snapshot below root, from the object cache or the blob
// service; nothing for a record without a content hash. A link written is
// added to *links when given (see SettleConfinedLinks); before, when given,
// is what a scan read at the path (see workspace::ReadBefore). A regular
// file written gets its stat cache entry (its stat as written, the hash it
// was written with) added to *written when given.
Status WriteSnapshotFile(
    const Context& ctx, const v1::BlobServiceClient& blobs,
    ::vn::cache::ObjectCache* cache, const std::string& root, const Deps& deps,
    const UserConfig& user, const Config& cfg, const BaseSnapshotFile& file,
    std::vector<::vn::workspace::LinkToPlace>* links = nullptr,
    const ::vn::workspace::ReadBefore* before = nullptr,
    std::vector<::vn::workspace::StatCachePatchEntry>* written = nullptr);

// ---- The active tree, show and restack ----

struct ActiveTree {
  State state;
  UserConfig user;
  Config config;
  v1::ChangesetStack tree;
  std::shared_ptr<::vn::rpc::Channel> conn;  // open; the caller closes it
};
Result<ActiveTree> ActiveStack(clibase::App& app, const Context& ctx,
                               const Deps& deps);
Status RunShow(clibase::App& app, const Context& ctx, std::string_view selector,
               Deps deps, clibase::Options opts);
Status RunRestack(clibase::App& app, const Context& ctx,
                  std::string_view changeset, bool children, bool all,
                  Deps deps, clibase::Options opts);
Status RunRestackContinue(clibase::App& app, const Context& ctx, Deps deps,
                          clibase::Options opts);

// ---- Moving along the tree ----

Status RunSwitch(clibase::App& app, const Context& ctx,
                 std::string_view selector, Deps deps, clibase::Options opts);
Status RunUp(clibase::App& app, const Context& ctx, std::string_view selector,
             Deps deps, clibase::Options opts);
Status RunDown(clibase::App& app, const Context& ctx, int64_t steps, Deps deps,
               clibase::Options opts);
Status RunTop(clibase::App& app, const Context& ctx, Deps deps,
              clibase::Options opts);
Status RunBottom(clibase::App& app, const Context& ctx, Deps deps,
                 clibase::Options opts);
Status RunSwitchWithStack(clibase::App& app, const Context& ctx, Conn conn,
                          v1::ChangesetStack* tree, std::string_view target,
                          const Deps& deps, const clibase::Options& opts,
                          const UserConfig& user, const Config& cfg,
                          State state, std::string_view command = "vn switch");

// ---- Topology edits ----

struct FinishedEdit {
  v1::ChangesetStack tree;  // as re-read after the edit
  std::vector<std::string> rewritten;
  std::optional<v1::Changeset> conflicted;
  RefusedList refused;  // the paths the checkout write left out
};
Result<FinishedEdit> FinishStackTopologyEdit(
    clibase::App& app, const Context& ctx, Conn conn, State* state,
    const v1::ChangesetStackServiceClient& stacks,
    const v1::RestackResponse* restack, const Deps& deps,
    const UserConfig& user, const Config& cfg, std::string_view target,
    const worktree::WorkingFiles* read = nullptr);
std::vector<const v1::ChangesetStackEntry*> OpenStackChildren(
    const v1::ChangesetStack* tree, std::string_view changeset_id);
Result<std::string> ResolveParentPatchsetID(
    const Context& ctx, const v1::ChangesetServiceClient& changesets,
    const v1::ChangesetStack& tree, std::string_view parent_id);
BaseSnapshot manifestSnapshot(const lazyfs::Manifest& manifest);

// The reparenting steps; *tree follows every answer. Each gives the
// changeset from which the one restack that follows starts.
Result<std::string> SwapAdjacentStackEntries(
    const Context& ctx, const v1::ChangesetStackServiceClient& stacks,
    const v1::ChangesetServiceClient& changesets, v1::ChangesetStack* tree,
    const v1::ChangesetStackEntry& lower, const v1::ChangesetStackEntry& upper);
Result<std::string> MoveStackEntryBefore(
    const Context& ctx, const v1::ChangesetStackServiceClient& stacks,
    const v1::ChangesetServiceClient& changesets, v1::ChangesetStack* tree,
    const v1::ChangesetStackEntry& moved,
    const v1::ChangesetStackEntry& target);
Status RunReorder(clibase::App& app, const Context& ctx,
                  const std::vector<std::string>& args, Deps deps,
                  clibase::Options opts);

struct StackMoveOptions {
  std::string Onto;
  bool OntoSet = false;
  std::string Before;
  bool Up = false;
  bool Down = false;
  int64_t Order = 0;
  Status Validate(bool has_changeset) const;
};
Status RunMoveWithOptions(clibase::App& app, const Context& ctx,
                          std::string_view changeset, Deps deps,
                          clibase::Options opts, const StackMoveOptions& move);
Status RunDetach(clibase::App& app, const Context& ctx,
                 std::string_view changeset, std::string_view title, Deps deps,
                 clibase::Options opts);
Status RunInsert(clibase::App& app, const Context& ctx, std::string_view base,
                 std::string_view title, Deps deps, clibase::Options opts);

// ---- The commands ----

// stack, deps, update-dependents, switch, up, down, top, bottom, move,
// reorder, insert, detach.
std::vector<std::unique_ptr<command::Command>> NewCommands(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);

}  // namespace vn::cmd::stack

#endif  // VN_CLI_INTERNAL_CMD_STACK_STACK_H_
