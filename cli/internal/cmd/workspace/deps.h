// What the workspace commands receive from the runner: one record of function
// values (Deps) through which they reach the object cache, the connection
// policy, workspace metadata commits, dependency-tree materializers and the
// lazy workspaces of the mount package; the two records through which a lazy
// workspace is seen (LazyHandle, LazyEditsSnapshot); the fallbacks used when a
// field is empty; and the readers of a workspace's local metadata.
#ifndef VN_CLI_INTERNAL_CMD_WORKSPACE_DEPS_H_
#define VN_CLI_INTERNAL_CMD_WORKSPACE_DEPS_H_

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/internal/cmd/intent/intent.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/source.h"
#include "cli/mountd/control.h"
#include "cli/mountd/records.h"
#include "client/cache/object_cache.h"
#include "client/lazyfs/fs.h"
#include "client/lazyfs/manifest.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/common.pb.h"
#include "rpc/channel.h"

namespace vn::cmd::workspacecmd {

namespace v1 = ::vornwell::core::v1;
using ::vn::workspace::BaseSnapshot;
using ::vn::workspace::BaseSnapshotFile;
using ::vn::workspace::BaseSnapshotFiles;
using ::vn::workspace::Config;
using ::vn::workspace::ConflictState;
using ::vn::workspace::State;
using ::vn::workspace::UserConfig;
using Conn = std::shared_ptr<::vn::rpc::Channel>;
using ManifestPtr = std::shared_ptr<lazyfs::Manifest>;

// One advisory overlap warning with another changeset or a path intent: the
// intent family's record.
using intent::OverlapWarningOutput;

// One lazy workspace as the workspace commands see it.
struct LazyHandle {
  std::string ID;    // the 16-hex-digit mount id
  std::string Root;  // the mount path
  mountd::Record Rec;
  std::string BaseCommit;  // the loaded manifest's commit, else the record's
  bool LazyTree = false;
  ManifestPtr Manifest;  // when already loaded
  // The mount package's own workspace object; only the lazy Deps fields
  // look inside it.
  std::shared_ptr<void> Raw;
};

// The base commit a handle stands on: the loaded manifest's commit, else
// BaseCommit, else the record's; empty for an absent handle.
std::string EffectiveBaseCommit(const LazyHandle* h);

// A lazy workspace's edits at one moment.
struct LazyEditsSnapshot {
  std::vector<lazyfs::Edit> Raw;
  std::string BaseCommit;
  std::optional<BaseSnapshotFiles> BaseFiles;
  std::string BaseDigest;
  bool LiveMount = false;
  // The edits computed from this snapshot once, kept for reuse.
  std::shared_ptr<worktree::Edits> Reported;
  // The mount package's own snapshot object.
  std::shared_ptr<void> RawSnap;
};

struct Deps;
using BoundRun = std::pair<std::shared_ptr<clibase::App>, Deps>;
using EditResolver = std::function<mountd::Resolution(const lazyfs::Edit&)>;

// Filled by the runner once per command tree; copied by value into every
// command and sync driver and never changed. An empty field means the value
// is not provided.
struct Deps {
  std::function<BoundRun(const std::string& dir)> WithDir;
  std::function<worktree::Host()> WorktreeHost;
  std::function<Context(const Context&, const UserConfig&)> AuthContext;
  std::function<Result<Conn>(const Context&, std::string_view addr)>
      DialServerLazy;
  std::function<Result<std::shared_ptr<::vn::cache::ObjectCache>>()> ObjectCache;
  std::function<Result<v1::SliceRef>(const Context&, const UserConfig&, Conn,
                                     std::string_view slice)>
      ResolveSliceRefInput;
  std::function<Status(const Config&, const State&, const BaseSnapshot&,
                       const std::optional<ConflictState>&)>
      CommitWorkspaceBase;
  // The state and whether it holds any conflict.
  std::function<Result<std::pair<ConflictState, bool>>()>
      ReadWorkspaceConflictState;
  // read: what the command's scan found in the checkout, which the writes
  // follow and look at again before each (null: the materializer scans).
  std::function<Status(const Context&, Conn, const UserConfig&, const Config&,
                       const BaseSnapshot&, const worktree::WorkingFiles* read)>
      MaterializeWorkspaceSnapshot;
  // paths: none means every path of both snapshots. read: what the
  // command's scan found at the paths (null: the checkout shows from).
  std::function<Status(const Context&, Conn, const UserConfig&, const Config&,
                       const std::string& root, const BaseSnapshot& from,
                       const BaseSnapshot& to,
                       const std::optional<std::set<std::string>>& paths,
                       const worktree::WorkingFiles* read)>
      MaterializeSnapshotDeltaAt;
  // The overlap warnings of the paths the query gives, once the slice's
  // state is in (intent::CollectPathOverlapWarningsWhenKnown); listed, when
  // set, is handed the slice's draft changesets as listed for them.
  std::function<std::vector<OverlapWarningOutput>(
      const Context&, Conn, const UserConfig&, const v1::SliceRef&,
      const std::function<std::optional<intent::OverlapQuery>()>& query,
      const std::function<void(intent::ListedDrafts)>& listed)>
      CollectPathOverlapWarnings;
  // An absent optional means the flag was not given.
  std::function<Status(const Context&, const clibase::Options&,
                       const std::string& slice, const std::string& dir,
                       std::optional<bool> read_only,
                       const std::vector<std::string>& prefetch,
                       const std::vector<std::string>& redirects,
                       std::optional<std::string> backend,
                       std::optional<bool> lazy_tree,
                       const std::string& changeset)>
      RunInitLazyWithChangeset;
  // None and no error for a checkout.
  std::function<Result<std::optional<LazyHandle>>()> CurrentLazyWorkspace;
  std::function<std::optional<mountd::Record>(const std::string& dir)>
      LazyWorkspaceAt;
  std::function<Result<std::vector<mountd::Record>>()> MountRecords;
  std::function<Status(const mountd::Record&)> UnmountLazyWorkspace;
  std::function<bool(const std::string& mount_path)> IsMounted;
  std::function<Result<mountd::ControlReply>(const std::string& id,
                                             const mountd::ControlRequest&)>
      CallMountDaemon;
  std::function<std::string(const std::string& id)> MountStateDir;
  std::function<std::string(const std::string& id)> MountVnDir;
  std::function<std::string(const std::string& id, const std::string& commit)>
      MountManifestPath;
  std::function<Result<ManifestPtr>(const mountd::Record&)> LoadMountManifest;
  std::function<Result<LazyEditsSnapshot>(const LazyHandle&)>
      FetchEditsSnapshot;
  // nullptr clears the cache.
  std::function<void(const LazyHandle&, const LazyEditsSnapshot*)>
      SetLazyEditsCache;
  std::function<Result<worktree::Edits>(const Context&, const LazyHandle&,
                                        const Config&, LazyEditsSnapshot*)>
      ReportedEditsFromSnapshot;
  std::function<Result<ManifestPtr>(const LazyHandle&)> LazyBaseManifest;
  std::function<Result<ManifestPtr>(const Context&, Conn, const UserConfig&,
                                    const LazyHandle&, std::string_view commit)>
      LazyListingAt;
  std::function<Result<mountd::ControlReply>(
      const LazyHandle&, ManifestPtr new_base, const EditResolver&)>
      RebaseLazyWorkspace;
  // target may be null: the workspace's base manifest is used.
  std::function<Status(const Context&, Conn, const UserConfig&, const Config&,
                       const LazyHandle&, ManifestPtr target,
                       const BaseSnapshot&)>
      SwitchLazyWorkspace;
  // Whether the regenerate commands of the merge.yaml at merge_yaml_path
  // (with the SHA-256 sha256_hex) may run in the workspace at root; empty:
  // none may.
  std::function<Result<bool>(std::string_view root,
                             std::string_view merge_yaml_path,
                             std::string_view sha256_hex)>
      RegenerateTrusted;
};

// ---- The record's fields with their fallbacks ----

// The configuration's token attached as the bearer credential (the App's
// attachment when the field is empty; ctx unchanged without either).
Context AuthContextOf(const Deps& d, clibase::App* app, const Context& ctx,
                      const UserConfig& cfg);
// Falls back to the App's DialServer.
Result<Conn> DialServerLazyOf(const Deps& d, clibase::App& app,
                              const Context& ctx, std::string_view addr);
// Falls back to <home>/.vornwell/cache.
Result<std::shared_ptr<::vn::cache::ObjectCache>> ObjectCacheOf(const Deps& d,
                                                          clibase::App* app);
// Falls back to a host of the App's directory, home, streams and readers.
worktree::Host WorktreeHostOf(const Deps& d, clibase::App* app);
Result<BoundRun> WithDirOf(const Deps& d, const std::string& dir);
Result<std::pair<ConflictState, bool>> ReadWorkspaceConflictStateOf(
    const Deps& d, clibase::App& app);
// The snapshot is read, not copied: a slice's snapshot holds every file.
Status CommitWorkspaceBaseOf(const Deps& d, clibase::App& app,
                             const Config& cfg, const State& state,
                             const BaseSnapshot& snap,
                             const std::optional<ConflictState>& conflicts);
Result<std::optional<LazyHandle>> CurrentLazyWorkspaceOf(const Deps& d);
bool IsMountedOf(const Deps& d, const std::string& mount_path);
// The overlap warnings of the paths (none for no paths), or of the paths a
// query gives once they are known; none where the dependency is unset.
std::vector<OverlapWarningOutput> CollectPathOverlapWarningsOf(
    const Deps& d, const Context& ctx, Conn conn, const UserConfig& user,
    const v1::SliceRef& slice, const std::vector<std::string>& paths,
    const std::vector<std::string>& exclude);
std::vector<OverlapWarningOutput> CollectPathOverlapWarningsOf(
    const Deps& d, const Context& ctx, Conn conn, const UserConfig& user,
    const v1::SliceRef& slice,
    const std::function<std::optional<intent::OverlapQuery>()>& query,
    const std::function<void(intent::ListedDrafts)>& listed = {});

// The plain error of a Deps field that a routine needs but finds empty:
// "<what> callback is not configured".
Error NotConfigured(std::string_view what);

// ---- Local metadata ----

// The nearest directory at or above dir whose .vn holds slice.json, with the
// store's failures as user errors.
Result<std::string> WorkspaceRootFrom(const std::string& dir);
// <root>/.vn/state.json; a missing file is an empty state.
Result<State> ReadWorkspaceState(clibase::App& app);
Result<BaseSnapshot> ReadBaseSnapshot(clibase::App& app);
using workspace::LocalState;
// lazy_workspace_unsupported when dir lies in a lazy workspace.
Status RefuseInLazyWorkspace(const std::string& dir, std::string_view command,
                             std::string_view hint);

using ConnCloser = ::vn::rpc::ChannelCloser;

}  // namespace vn::cmd::workspacecmd

#endif  // VN_CLI_INTERNAL_CMD_WORKSPACE_DEPS_H_
