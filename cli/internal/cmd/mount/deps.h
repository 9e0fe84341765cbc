// The records of the lazy-workspace commands: the Deps through which they
// reach what only the runner provides, the records named in its fields, and
// the lazy workspace handle with the snapshot of its edits.
#ifndef VN_CLI_INTERNAL_CMD_MOUNT_DEPS_H_
#define VN_CLI_INTERNAL_CMD_MOUNT_DEPS_H_

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/worktree/guides.h"
#include "cli/internal/worktree/checkout.h"
#include "cli/internal/worktree/daemon_view.h"
#include "cli/internal/worktree/source.h"
#include "cli/mountd/control.h"
#include "cli/mountd/records.h"
#include "client/cache/object_cache.h"
#include "client/lazyfs/fs.h"
#include "client/lazyfs/manifest.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/repository.pb.h"
#include "proto/core/v1/slice.pb.h"
#include "rpc/channel.h"
#include "rpc/conn.h"

namespace vn::cmd::mount {

namespace v1 = ::vornwell::core::v1;
using ::vn::workspace::BaseSnapshot;
using ::vn::workspace::BaseSnapshotFile;
using ::vn::workspace::BaseSnapshotFiles;
using ::vn::workspace::Config;
using ::vn::workspace::State;
using ::vn::workspace::UserConfig;
using AppPtr = std::shared_ptr<clibase::App>;
using Conn = std::shared_ptr<rpc::Conn>;
using ManifestPtr = std::shared_ptr<lazyfs::Manifest>;
using ObjectCachePtr = std::shared_ptr<::vn::cache::ObjectCache>;

// A slice's listing at one commit, as the working tree receives it; the
// header form has no entries.
using CheckoutListing = worktree::ReceivedCheckout;

// The changeset, with its dependency tree, that a new workspace starts on.
struct InitChangesetTarget {
  v1::Changeset changeset;
  std::optional<v1::ChangesetStack> stack;
  std::string base_commit_id;
};

struct AgentMetadata {
  std::vector<std::string> agent_guides;
  std::vector<worktree::AncestorAgentGuide> ancestor_agent_guides;
  std::vector<std::string> agent_configs;
};

// The edits of a lazy workspace at one moment.
struct LazyEditsSnapshot {
  std::vector<lazyfs::Edit> Raw;
  std::string BaseCommit;  // empty when the daemon did not say
  std::optional<BaseSnapshotFiles> BaseFiles;
  std::string BaseDigest;
  bool LiveMount = false;
  // The caller's memo of the workspace's reported edits; never read here.
  std::shared_ptr<worktree::Edits> Reported;
};

// The paths a status would report, and the reported edits themselves as an
// opaque value of the party that computed them.
struct ReportedPaths {
  std::set<std::string> paths;
  std::any payload;
};

class LazyWorkspace;

// What the runner lends the lazy-workspace commands. Every function field
// may be empty; the operation that needs one then reports its own refusal.
struct Deps {
  std::string Home;  // the run's home override; empty: the user's home
  std::map<std::string, std::string> Env;  // the run's environment overrides
  bool Insecure = false;
  std::function<bool(const Context&)> InsecureFromContext;
  std::function<Result<ObjectCachePtr>()> ObjectCache;
  std::function<void()> PruneObjectCache;
  std::function<Result<std::shared_ptr<rpc::Channel>>(std::string_view addr, bool insecure)>
      DialLazy;
  std::function<Context(const Context&, const UserConfig&)> AuthContext;
  std::function<Result<CheckoutListing>(const Context&, Conn,
                                        const v1::SliceRef&,
                                        std::string_view commit,
                                        ObjectCachePtr)>
      ReceiveCheckoutListingAt;
  std::function<Result<CheckoutListing>(const Context&, Conn,
                                        const v1::SliceRef&,
                                        std::string_view commit)>
      ReceiveCheckoutHeaderAt;
  std::function<Result<std::pair<std::optional<InitChangesetTarget>,
                                 v1::SliceRef>>(
      const Context&, const UserConfig&, Conn, std::string_view slice,
      std::string_view changeset)>
      ResolveInitChangesetTarget;
  std::function<Result<std::vector<v1::FileEdit>>(
      const Context&, Conn, const UserConfig&, std::string_view base_commit,
      const v1::ChangesetStack&, std::string_view changeset_id)>
      ResolveStackAncestorEdits;
  std::function<AgentMetadata(const std::string& root,
                              const std::string& vn_dir,
                              const std::vector<std::string>& included)>
      DiscoverAgentMetadata;
  std::function<Result<ReportedPaths>(const Context&, LazyWorkspace&,
                                      const Config&, LazyEditsSnapshot*)>
      ComputeReportedEdits;
  std::function<Status(const Context&, LazyWorkspace&, const Config&,
                       std::string_view reason, const std::any& checkpoints,
                       bool checkpoints_known, const std::any& reported)>
      TakeSwitchCheckpoint;
  // The checkpoint taken before a command replaces a workspace's files; the
  // command does not go on when it fails.
  std::function<Status(const Context&, LazyWorkspace&, std::string_view reason,
                       LazyEditsSnapshot*)>
      AutoCheckpoint;
  std::function<Status(const Context&, const clibase::Options&,
                       std::string_view message)>
      RunCheckpoint;
  std::function<Status(const clibase::Options&)> RunCheckpointList;
  std::function<Status(const Context&, const clibase::Options&,
                       std::string_view checkpoint)>
      RunRewind;
  std::function<Status(const Context&, const clibase::Options&,
                       std::string_view checkpoint, std::string_view dir)>
      RunFork;
  // The bodies of `cache`, `cache status` and `cache prune`, whose commands
  // the cache family builds.
  std::function<Status(const clibase::Options&)> RunCacheStatus;
  std::function<Status(const clibase::Options&, std::string_view max,
                       bool dry_run)>
      RunCachePrune;
};

// One lazy workspace: the directory a mount presents, its record, and the
// base manifest once loaded. Used by one thread at a time; lives for one
// operation.
class LazyWorkspace {
 public:
  AppPtr app;
  Deps deps;
  std::string ID;
  std::string Root;
  mountd::Record Rec;
  ManifestPtr Manifest;
  bool LazyManifest = false;
  // A snapshot a caller attached so that no daemon is asked again.
  std::shared_ptr<LazyEditsSnapshot> EditsCache;

  bool IsLazyTree() const;
  // Live only: the daemon's edits.
  Result<LazyEditsSnapshot> FetchEditsSnapshot();
  // The daemon's edits, else the local layer on disk.
  Result<LazyEditsSnapshot> FetchEditsSnapshotAllowOffline();
  std::string BaseCommit() const;
  Result<ManifestPtr> BaseManifest();
  // One daemon request; the reply is filled whatever the outcome, and the
  // error is translated for users.
  Status Call(const mountd::ControlRequest& req, mountd::ControlReply* reply);
  std::unique_ptr<worktree::DaemonLayerView> LayerView() const;
};
using LazyWorkspacePtr = std::shared_ptr<LazyWorkspace>;

}  // namespace vn::cmd::mount

#endif  // VN_CLI_INTERNAL_CMD_MOUNT_DEPS_H_
