// What the files of the workspace command package share among themselves:
// the output records of info and agent setup, the init argument rules, and the
// agent guide discovery that init and info both report.
#ifndef VN_CLI_INTERNAL_CMD_WORKSPACE_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_WORKSPACE_INTERNAL_H_

#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/clibase/fields.h"
#include "cli/internal/cmd/history/history.h"
#include "cli/internal/cmd/stack/stack.h"
#include "cli/internal/cmd/workspace/workspace.h"
#include "cli/internal/worktree/agent.h"
#include "cli/internal/worktree/changed_paths.h"
#include "cli/internal/worktree/guides.h"
#include "core/encoding/json.h"
#include "proto/core/v1/changeset.pb.h"

namespace vn::cmd::workspacecmd {

// ---- workspace info ----

struct InfoOutput {
  std::string Kind;
  std::string Root;
  std::string Workspace;
  std::string SliceRef;
  std::string SliceID;
  std::string BaseCommitID;
  std::vector<std::string> IncludedPaths;
  std::string FilesUnder;
  std::string MountID;
  std::optional<bool> Mounted;
  std::string Backend;
  bool ReadOnly = false;
  bool LazyTree = false;
  std::string ChangesetID;
  std::string PatchsetID;
  std::string StackID;
  std::vector<std::string> AgentGuides;
  std::vector<worktree::AncestorAgentGuide> AncestorAgentGuides;
  std::vector<std::string> AgentConfigs;
  std::vector<std::string> Redirects;

  static const clibase::FieldTable<InfoOutput>& JSONFields();
};

// The keys `vn status` may write: its declared output fields.
std::vector<std::string> StatusOutputFields();

Result<InfoOutput> InspectLocal(clibase::App& app, const std::string& dir,
                                const Deps& deps);
InfoOutput InspectLazyLocal(const Deps& deps, const mountd::Record& rec);
std::optional<mountd::Record> LazyWorkspaceContaining(const std::string& dir,
                                                      const Deps& deps);
// "./<path>" for a slice of exactly one folder, else empty.
std::string FilesLocation(const std::vector<std::string>& included);
std::vector<std::string> MountRedirectPaths(
    const std::vector<mountd::Redirect>& redirects);
std::vector<std::string> DiscoverWorkspaceAgentGuidesAt(
    const std::string& root, const std::vector<std::string>& included);
std::vector<std::string> DiscoverWorkspaceAgentConfigsAt(
    const std::string& root, const std::vector<std::string>& included);
std::vector<worktree::AncestorAgentGuide> ListLocalAncestorAgentGuides(
    const std::string& vn_dir);

// ---- workspace agent-setup ----

Status RunAgentSetup(clibase::App& app, const std::string& config_path,
                     const std::vector<std::string>& harnesses, bool dry_run,
                     bool conversation_hooks, const Deps& deps,
                     const clibase::Options& opts);

// ---- init ----

struct InitArgs {
  std::string slice;
  std::string dir;
};
Result<InitArgs> ParseInitPositionalArgs(const std::vector<std::string>& args,
                                         std::string_view changeset);
bool IsExplicitInitDirArg(std::string_view arg);
// The directory made (with parents) and checked to be empty.
Result<std::string> PrepareInitDir(const std::string& cwd,
                                   std::string_view dir);
// The folders PrepareInitDir would create for dir: dir itself and each
// missing parent, deepest first; empty when dir exists already.
std::vector<std::string> MissingInitDirs(const std::string& cwd,
                                         std::string_view dir);
// Removes the folders MissingInitDirs named, deepest first, each only while
// it is empty.
void RemoveEmptyInitDirs(const std::vector<std::string>& dirs);
Status RequireEmptyInitDir(clibase::App& app);
// The dependency tree of a changeset that stands in none: the changeset
// alone, on its own base commit, as its root.
v1::ChangesetStack LoneChangesetTree(const v1::Changeset& cs);

// ---- .vn/dependency-tree.json ----

Result<std::string> DependencyTreeCachePath(clibase::App& app);
// The stored tree when it parses and its id is exactly id.
std::optional<v1::ChangesetStack> ReadCachedDependencyTree(clibase::App& app,
                                                           std::string_view id);
// What the stored tree's copy on disk was found to be, by a look taken
// before the tree to write is known: whether the copy is there, the hash of
// its text, and its fingerprint (the copy's text itself is not kept).
struct DependencyTreeCopy {
  bool held = false;
  std::string held_hash;
  std::optional<std::string> sum;
};
DependencyTreeCopy LookAtCachedDependencyTree(clibase::App& app);
// Canonical JSON of the message; failures are ignored. With looked, the
// copy is taken to be as that look found it, unless its fingerprint shows
// it does not hold the tree. wire, when given, is the tree's bytes as the
// server sent them (the tree parsed from them and not changed since): the
// fingerprint is taken of them rather than of the tree serialized again.
void WriteCachedDependencyTree(clibase::App& app,
                               const v1::ChangesetStack& tree,
                               const DependencyTreeCopy* looked = nullptr,
                               std::string_view wire = {});
// The tree's wire form kept beside the copy, when the copy and their
// fingerprint show that it is the tree the copy holds, as the last write of
// the copy left them.
std::optional<std::string> ReadKeptDependencyTreeWire(clibase::App& app);
// An empty tree in an arena of its own: a tree of 1,000-file changesets is
// some 20,000 messages, which then cost no allocation each and are let go of
// with the arena's blocks.
std::shared_ptr<v1::ChangesetStack> TreeInArena();
// The tree the last status kept (ReadKeptDependencyTreeWire), when the
// server's records of the slice's changesets show that it still is the tree
// of that id: a tree updated a hundred times is then neither built by the
// server nor sent. Nothing when the tree is to be asked for; the error of
// the listing when the server could not be reached, which asking for the
// tree would only wait out again. ctx carries the caller's credentials.
// drafts, when given, is a listing of the slice's drafts made beside it,
// which serves for a kept tree of drafts alone.
Result<std::shared_ptr<v1::ChangesetStack>> KeptTreeIfStanding(
    clibase::App& app, const Context& ctx, const Conn& conn,
    const v1::SliceRef& slice, std::string_view tree_id,
    const ListedDraftsAnswer* drafts);
// A copy of the object with its top-level keys in sorted order.
encoding::Json SortedKeys(const encoding::Json& obj);

// ---- workspace delete: the edits of a lazy workspace that count ----

// The edits whose path is neither a redirect's path nor below one.
std::vector<lazyfs::Edit> FilterRedirectedLazyEdits(
    std::vector<lazyfs::Edit> edits, const mountd::Record& rec);
// The edits that the workspace's .gitignore rules do not ignore; a tracked
// base file is never ignored. read gives a file by its workspace-relative
// path.
std::vector<lazyfs::Edit> DropIgnoredLazyEditsWithTracked(
    std::vector<lazyfs::Edit> edits,
    const std::function<bool(std::string_view)>& tracked,
    const std::function<Result<std::string>(std::string_view)>& read,
    const Config& cfg);
// The lazy workspace's local edits from its daemon (mounted) or its local
// layer, redirected and ignored ones left out.
Result<std::vector<lazyfs::Edit>> LazyWorkspaceEdits(clibase::App& app,
                                                     const Context& ctx,
                                                     bool mounted,
                                                     const Deps& deps,
                                                     const mountd::Record& rec);

// ---- Change summaries and dependency trees, shared by status and sync ----

using history::PathChange;
// One change as its JSON record.
encoding::Json PathChangeJSON(const PathChange& c);

// The dependency tree as status reports it: the tree family's record.
using stack::StackEntryOutput;
using stack::StackOutput;
using stack::StackOutputFromProto;
// The "dependencies:" block: the tree's id and status, the active
// changeset, and one line per entry indented by its depth.
void PrintWorkspaceStack(std::ostream& w, const v1::ChangesetStack& tree,
                         std::string_view current_changeset);
// The first entry whose changeset (or its short form) names the same
// changeset as the selector; none for a blank selector or no tree.
const v1::ChangesetStackEntry* StackEntryByChangesetSelector(
    const v1::ChangesetStack* tree, std::string_view selector);
using worktree::ChangedPathsFromEdits;
// The changeset ids that overlap warnings leave out: the current one, then
// every changeset of the tree.
std::vector<std::string> ExcludeChangesetIDsFromStack(
    std::string_view current, const v1::ChangesetStack* tree);
// The summaries of the warnings, one per line.
using intent::PrintOverlapWarnings;

// The workspace's changeset when the server's current patchset of it is not
// the one the checkout holds (made elsewhere: another workspace, a reviewer,
// an agent), landed or not.
struct NewerPatchset {
  std::string changeset_id;
  std::string patchset_id;  // the server's current one
  int64_t held_number = 0;
  int64_t current_number = 0;
  bool landed = false;
};
// Read from the tree's entry of the current changeset (a number the tree
// does not carry is 0); none when the
// checkout holds the current patchset or the tree does not carry it.
std::optional<NewerPatchset> NewerPatchsetThanHeld(
    const v1::ChangesetStack& tree, std::string_view current_changeset,
    std::string_view held_patchset);
// The status's line of it and the command that brings it in.
void PrintNewerPatchset(std::ostream& w, const NewerPatchset& newer);

// The status's summary of the edits with their line counts. A base content
// the cache lacks (a tree's sync, switch, move or restack leaves the
// workspace on patchsets whose contents it never fetched) is fetched by its
// hash unless the status is local or the server out of reach; a change whose
// contents cannot be had stays uncounted.
std::vector<PathChange> StatusChanges(clibase::App& app, const Context& ctx,
                                      const Deps& deps, Conn conn, bool local,
                                      const LoadedEdits& loaded,
                                      const UserConfig& user, const Config& cfg,
                                      ::vn::cache::ObjectCache* cache,
                                      ::vn::workspace::LineCountMemo* memo);

// ---- the overlap warnings of a status ----

// The overlap warnings of a status, asked for beside the rest of it: the
// slice's intents and changesets as soon as it starts, the paths once its
// edits are known. Ended without paths, it is cancelled; it is joined before
// it goes.
class OverlapAsk {
 public:
  OverlapAsk() = default;
  OverlapAsk(const OverlapAsk&) = delete;
  OverlapAsk& operator=(const OverlapAsk&) = delete;
  ~OverlapAsk() { Answer(std::nullopt); }

  void Start(const Deps& deps, const Context& ctx, Conn conn,
             const UserConfig& user, v1::SliceRef slice);
  bool Started() const { return thread_.joinable(); }
  // The slice's drafts as the ask listed them, once it has.
  const ListedDraftsAnswer* Drafts() const {
    return Started() ? &drafts_ : nullptr;
  }
  // The paths to warn of, or none; the first answer holds.
  void Answer(std::optional<intent::OverlapQuery> q);
  std::vector<OverlapWarningOutput> Warnings();

 private:
  std::latch known_{1};
  bool answered_ = false;
  std::optional<intent::OverlapQuery> query_;
  CancelFunc cancel_;
  std::vector<OverlapWarningOutput> warnings_;
  std::promise<intent::ListedDrafts> listed_;
  ListedDraftsAnswer drafts_ = listed_.get_future().share();
  bool handed_ = false;
  std::jthread thread_;
};

}  // namespace vn::cmd::workspacecmd

#endif  // VN_CLI_INTERNAL_CMD_WORKSPACE_INTERNAL_H_
