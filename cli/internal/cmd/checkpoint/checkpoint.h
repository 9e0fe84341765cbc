// Checkpoints of lazy workspaces: numbered copies of a workspace's local edits
// kept on this machine (one JSON file each in the mount's state folder, the
// edited contents in the object cache), and the commands that take, list,
// rewind to and fork them. Everything that touches mounts, the server or
// workspace metadata comes from the runner through Deps.
#ifndef VN_CLI_INTERNAL_CMD_CHECKPOINT_CHECKPOINT_H_
#define VN_CLI_INTERNAL_CMD_CHECKPOINT_CHECKPOINT_H_

#include <any>
#include <chrono>
#include <cstdint>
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
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/worktree/checkout.h"
#include "cli/mountd/records.h"
#include "client/cache/object_cache.h"
#include "client/lazyfs/manifest.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "rpc/channel.h"

namespace vn::cmd::checkpoint {

namespace v1 = ::vornwell::core::v1;
using ::vn::workspace::BaseSnapshotFiles;
using ::vn::workspace::Config;
using ::vn::workspace::State;
using ::vn::workspace::UserConfig;
using AppPtr = std::shared_ptr<clibase::App>;
using ManifestPtr = std::shared_ptr<lazyfs::Manifest>;
using ObjectCachePtr = std::shared_ptr<::vn::cache::ObjectCache>;
using Conn = std::shared_ptr<rpc::Conn>;

// One edit of a checkpoint.
struct Edit {
  std::string op;  // "upsert" or "delete"
  std::string path;
  std::string content_hash;
  uint32_t mode = 0;
  bool operator==(const Edit&) const = default;
};
bool SameEdits(const std::vector<Edit>& a, const std::vector<Edit>& b);

// A checkpoint file's record.
struct Record {
  int64_t number = 0;
  std::string created_at;
  std::string message;
  bool automatic = false;
  std::string base_commit;
  std::vector<Edit> edits;
};

// Edits a caller has already computed, and its own form of them.
struct ReportedEdits {
  std::vector<v1::FileEdit> edits;
  std::any payload;
};

// A lazy workspace as this package sees it; Raw is the runner's own
// workspace object, handed back to it unchanged.
struct LazyHandle {
  std::string id;
  std::string root;
  mountd::Record rec;
  std::string base_commit;
  ManifestPtr manifest;
  std::any raw;
  std::string EffectiveBaseCommit() const;
};

// Per path, what a workspace shows once a switch applies it; nullopt
// removes the path.
using LayerDiff = std::map<std::string, std::optional<lazyfs::BaseEntry>>;

struct SwitchOptions {
  Config config;
  std::any snapshot;
  std::optional<std::set<std::string>> reported;
  std::any reported_edits;
  std::vector<Record> checkpoints;
  bool checkpoints_known = false;
  bool skip_checkpoint = false;
};

// What the runner lends the package. The runner sets every field.
struct Deps {
  std::function<Result<std::optional<LazyHandle>>(const std::string& dir)>
      CurrentLazyWorkspace;
  std::function<std::optional<mountd::Record>(const std::string& dir)>
      LazyWorkspaceAt;
  std::function<Status(const mountd::Record&)> UnmountLazyWorkspace;
  std::function<Status(const Context&, LazyHandle&, ManifestPtr target,
                       const LayerDiff&, const SwitchOptions&)>
      SwitchLazyWorkspaceWithDiff;
  std::function<Result<LayerDiff>(const Context&, Conn, LazyHandle&,
                                  ManifestPtr base, const std::vector<Edit>&,
                                  const UserConfig&, const Config&)>
      LazyCheckpointEditsDiff;
  std::function<Result<std::any>(LazyHandle&)> FetchEditsSnapshot;
  std::function<Result<ReportedEdits>(const Context&, LazyHandle&,
                                      const std::any& snapshot, const Config&)>
      ReportedEditsFromSnapshot;
  std::function<Status(const Context&, std::string_view source,
                       const std::string& dir, std::string_view id,
                       const clibase::Options&)>
      RunMount;
  std::function<Result<ManifestPtr>(const mountd::Record&)> LoadMountManifest;
  std::function<Status(const mountd::Record&)> WriteMountRecord;
  std::function<Status(const lazyfs::Manifest&, const mountd::Record&)>
      WriteLazyWorkspaceState;
  std::function<Status(const std::string& dir)> CheckMountDir;
  std::function<Status(const std::string& dir)> ForceUnmount;
  std::function<bool(const std::string& dir)> IsMounted;
  std::function<std::string()> MountsRoot;
  std::function<std::string(std::string_view id)> MountStateDir;
  std::function<std::string(std::string_view id, std::string_view commit)>
      MountManifestPath;
  std::function<Result<std::pair<std::shared_ptr<rpc::Channel>, UserConfig>>()>
      LazyRemote;
  std::function<Result<worktree::ReceivedCheckout>(
      const Context&, Conn, const v1::SliceRef&, std::string_view commit,
      ObjectCachePtr)>
      ReceiveCheckoutListingAt;
  std::function<Result<ObjectCachePtr>()> ObjectCache;
  std::function<Context(const Context&, const UserConfig&)> AuthContext;
  std::function<Result<ManifestPtr>(const Context&, Conn, LazyHandle&,
                                    std::string_view commit,
                                    const UserConfig&)>
      LazyListingAt;
  std::function<Status(const std::string& dir, std::string_view commit,
                       const BaseSnapshotFiles&, const Config&, const State&)>
      CommitWorkspaceBaseAt;
  std::function<Result<Config>(const std::string& dir)> ReadWorkspaceConfigAt;
  std::function<Status(const std::string& path,
                       const std::vector<lazyfs::BaseEntry>&)>
      WriteManifest;
  std::vector<std::chrono::milliseconds> ListingRetryBackoff;
};

// ---- The store ----

std::string CheckpointDir(std::string_view id, const Deps& deps);
Result<std::vector<Record>> ListCheckpoints(std::string_view id,
                                            const Deps& deps);
Result<Record> FindCheckpoint(std::string_view id, std::string_view text,
                              const Deps& deps);
Result<Record> FindCheckpointIn(const std::vector<Record>& records,
                                std::string_view text);

struct Taken {
  Record record;
  bool written = false;
  std::vector<Record> list;  // after the step
};
Result<Taken> TakeCheckpoint(clibase::App& app, const Context& ctx,
                             LazyHandle& handle, std::string_view message,
                             bool automatic, const Deps& deps,
                             const Config& cfg);
Result<Taken> TakeCheckpointWithState(
    clibase::App& app, const Context& ctx, LazyHandle& handle,
    std::string_view message, bool automatic, bool list_given,
    const Deps& deps, const Config& cfg, const std::vector<Record>& list,
    const std::optional<ReportedEdits>& reported);
// Writes the record under the first free number from first on; sets its
// number to the one used.
Status WriteExclusiveCheckpointFile(const std::string& dir, int64_t first,
                                    Record& record);
// The automatic checkpoint before a command replaces a workspace's files.
Status AutoCheckpointWithEdits(clibase::App& app, const Context& ctx,
                               LazyHandle& handle, std::string_view reason,
                               const std::optional<ReportedEdits>& reported,
                               const Deps& deps);
std::vector<Record> PruneCheckpoints(std::string_view id,
                                     std::vector<Record> records,
                                     const Deps& deps);

// ---- The commands ----

Status RunCheckpoint(AppPtr app, const Context& ctx, std::string_view message,
                     const Deps& deps, const clibase::Options& opts);
Status RunCheckpointList(AppPtr app, const Deps& deps,
                         const clibase::Options& opts);
Status RunRewind(AppPtr app, const Context& ctx, std::string_view text,
                 const Deps& deps, const clibase::Options& opts);
Status RunFork(AppPtr app, const Context& ctx, std::string_view text,
               std::string_view dir, const Deps& deps,
               const clibase::Options& opts);

// The lazy form of a new base committed into a lazy workspace's metadata:
// slice.json, base_snapshot.json and state.json.
Status CommitLazyWorkspaceBase(const std::string& root, std::string_view commit,
                               const BaseSnapshotFiles& files, Config cfg,
                               State state);

}  // namespace vn::cmd::checkpoint

#endif  // VN_CLI_INTERNAL_CMD_CHECKPOINT_CHECKPOINT_H_
