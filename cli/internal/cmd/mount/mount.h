// The lazy-workspace commands and the operations other families reach a lazy
// workspace through: the command tree (mount and its subcommands, unmount,
// fetch, restore, mountd, checkpoint, rewind, fork, cache), the mount state
// folders and the daemon call, the workspace handle and its layer views, base
// listings, rebase and switch, layer diffs, and the mount run behind
// `vn mount`, `vn init --lazy` and `vn fork`. Nothing here serves a mount:
// serving reports mount_unsupported, and every operation that only reads a
// workspace has an offline road over its state folder.
#ifndef VN_CLI_INTERNAL_CMD_MOUNT_MOUNT_H_
#define VN_CLI_INTERNAL_CMD_MOUNT_MOUNT_H_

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
#include "cli/command/command.h"
#include "cli/internal/cmd/mount/deps.h"
#include "cli/internal/worktree/layer.h"
#include "cli/mountd/redirects.h"

namespace vn::cmd::mount {

// The eight top-level commands: mount, unmount, fetch, restore, mountd,
// checkpoint, rewind, fork. `vn cache` is the cache family's.
std::vector<std::unique_ptr<command::Command>> NewCommands(
    AppPtr app, const clibase::Options& options, Deps deps);

// ---- Mount state ----

std::string MountsRoot(clibase::App& app, const Deps& deps);
// The user's home and the mounts root, which no redirect target may hold.
mountd::RedirectGuards RedirectGuardsOf(clibase::App& app, const Deps& deps);
std::string RuntimeDir(clibase::App& app, const Deps& deps);
std::string StateDir(clibase::App& app, const Deps& deps, std::string_view id);
std::string VnDir(clibase::App& app, const Deps& deps, std::string_view id);
std::string ManifestPath(clibase::App& app, const Deps& deps,
                         std::string_view id, std::string_view commit);
Result<mountd::Record> ReadRecord(clibase::App& app, const Deps& deps,
                                  std::string_view id);
Status WriteRecord(clibase::App& app, const Deps& deps,
                   const mountd::Record& rec);
Result<std::vector<mountd::Record>> Records(clibase::App& app,
                                            const Deps& deps);
// An id, else the record whose mount path holds the path (relative paths
// from the App's directory).
Result<mountd::Record> FindRecord(clibase::App& app, const Deps& deps,
                                  std::string_view target);
// A digest of a layer's edits (their contents' local copies aside): equal
// digests, equal layers.
std::string LayerDigest(const std::vector<lazyfs::Edit>& edits);

Result<ManifestPtr> LoadManifest(clibase::App& app, const Deps& deps,
                                 const mountd::Record& rec);
// The reply is filled whatever the outcome; an unreachable daemon wraps
// mountd::kErrNoMountDaemon.
Status CallDaemon(clibase::App& app, const Deps& deps, std::string_view id,
                  const mountd::ControlRequest& req,
                  mountd::ControlReply* reply);
// What a layer view needs of the run.
worktree::DaemonViewDeps DaemonViewDepsOf(clibase::App& app, const Deps& deps);

// The mount-point test, the forced unmount and the manifest writer that every
// operation of the package goes through; tests replace them.
extern std::function<bool(const std::string&)> is_mounted;
extern std::function<Status(const std::string&)> force_unmount;
extern std::function<Status(const std::string&,
                            const std::vector<lazyfs::BaseEntry>&)>
    write_manifest;

// ---- The handle ----

// The lazy workspace around the App's directory; none (and no error) in a
// full checkout.
Result<LazyWorkspacePtr> CurrentLazyWorkspace(AppPtr app, const Deps& deps);
// The record mounted exactly at dir, compared byte for byte.
std::optional<mountd::Record> LazyWorkspaceAt(clibase::App& app,
                                              const Deps& deps,
                                              std::string_view dir);
// The base tree of another commit of the workspace's slice; manifests of
// other commits are kept in the state folder.
Result<ManifestPtr> LazyListingAt(const Context& ctx, Conn conn,
                                  LazyWorkspace& ws, std::string_view commit,
                                  const UserConfig& user);

// ---- Layer views ----

// A view that answers from a snapshot already taken.
class CachedLayerView : public worktree::LayerView,
                        public worktree::BaseLookupView,
                        public worktree::RedirectView {
 public:
  CachedLayerView(std::unique_ptr<worktree::DaemonLayerView> inner,
                  std::shared_ptr<const LazyEditsSnapshot> snap)
      : inner_(std::move(inner)), snap_(std::move(snap)) {}
  std::shared_ptr<lazyfs::Manifest> Base() override { return inner_->Base(); }
  Result<std::vector<lazyfs::Edit>> Edits(const Context&) override {
    return snap_->Raw;
  }
  Result<worktree::LayerEditsWithBase> EditsWithBase(const Context&) override;
  Result<std::string> ReadFile(const Context& ctx,
                               std::string_view path) override {
    return inner_->ReadFile(ctx, path);
  }
  std::vector<mountd::Redirect> Redirects() override {
    return inner_->Redirects();
  }

 private:
  std::unique_ptr<worktree::DaemonLayerView> inner_;
  std::shared_ptr<const LazyEditsSnapshot> snap_;
};

// The metadata folder a new workspace shows as .vn; an existing one (with
// slice.json) is never overwritten.
Status WriteLazyWorkspaceState(const std::string& mounts_root,
                               const lazyfs::Manifest& manifest,
                               const mountd::Record& rec);

// ---- Rebase and switch ----

using Resolver = std::function<mountd::Resolution(const lazyfs::Edit&)>;
Result<mountd::ControlReply> RebaseLazyWorkspace(LazyWorkspace& ws,
                                                 ManifestPtr target,
                                                 const Resolver& resolve);

// Per path, what it shows afterwards; nullopt removes it.
using LayerDiff = std::map<std::string, std::optional<lazyfs::BaseEntry>>;

struct SwitchOptions {
  Config config;
  std::shared_ptr<LazyEditsSnapshot> snapshot;  // may be null
  std::optional<std::set<std::string>> reported;
  std::any reported_edits;
  std::any checkpoints;
  bool checkpoints_known = false;
  bool skip_checkpoint = false;
};
Status SwitchLazyWorkspaceWithDiff(const Context& ctx, LazyWorkspace& ws,
                                   ManifestPtr target, const LayerDiff& diff,
                                   const SwitchOptions& opts);
Status SwitchLazyWorkspace(const Context& ctx, Conn conn, LazyWorkspace& ws,
                           ManifestPtr target, const UserConfig& user,
                           const Config& cfg, const BaseSnapshot& snapshot);

// ---- Diffs ----

// One edit of a checkpoint.
struct CheckpointEdit {
  std::string op;
  std::string path;
  std::string content_hash;
  uint32_t mode = 0;
};
Result<LayerDiff> LazyCheckpointEditsDiff(
    const Context& ctx, Conn conn, LazyWorkspace* ws, ManifestPtr base,
    const std::vector<CheckpointEdit>& edits, const Deps& deps,
    const UserConfig& user, const Config& cfg);
Result<LayerDiff> LazyCrossBaseCheckpointDiff(
    const Context& ctx, Conn conn, ManifestPtr source, ManifestPtr target,
    const std::vector<CheckpointEdit>& edits, const Deps& deps,
    const UserConfig& user, const Config& cfg);
Result<LayerDiff> LazySnapshotDiff(const Context& ctx, Conn conn,
                                   const lazyfs::Manifest& base,
                                   const BaseSnapshotFiles& files,
                                   const Deps& deps, const UserConfig& user,
                                   const Config& cfg);
Result<LayerDiff> LazyFileEditsDiff(const Context& ctx, Conn conn,
                                    LazyWorkspace* ws, ManifestPtr base,
                                    const std::vector<v1::FileEdit>& edits,
                                    const Deps& deps, const UserConfig& user,
                                    const Config& cfg);

// ---- The mount run and its entry points ----

struct MountOptions {
  Deps deps;
  clibase::Options options;
  std::string slice;
  std::string dir;
  std::string workspace;
  bool foreground = false;
  bool debug_fuse = false;
  std::optional<bool> read_only;
  std::optional<std::vector<std::string>> prefetch;
  std::vector<std::string> redirects;
  std::string agent_conversation;
  std::optional<std::string> backend;
  std::optional<bool> lazy_tree;
  std::string changeset;
  bool ensure = false;
};
Status RunMountWithOptions(AppPtr app, const Context& ctx, MountOptions opts);
// The mount made by `vn fork`.
Status RunMount(AppPtr app, const Context& ctx, std::string_view slice,
                std::string_view dir, std::string_view workspace,
                bool foreground, bool debug, std::optional<bool> read_only,
                std::optional<std::vector<std::string>> prefetch,
                std::string_view conversation, const Deps& deps,
                const clibase::Options& options);
// `vn init --lazy`.
Status RunInitLazyWithChangeset(
    AppPtr app, const Context& ctx, std::string_view slice,
    std::string_view dir, std::optional<bool> read_only, const Deps& deps,
    const clibase::Options& options,
    std::optional<std::vector<std::string>> prefetch,
    const std::vector<std::string>& redirects,
    std::optional<std::string> backend, std::optional<bool> lazy_tree,
    std::string_view changeset);
// Whether dir may become a mount point.
Status CheckMountDir(clibase::App& app, const std::string& dir);

// ---- Unmount ----

Status UnmountLazyWorkspace(clibase::App& app, const Deps& deps,
                            const mountd::Record& rec);

// "1023 B", "1.2 KiB", "1.0 MiB", "1.0 GiB".
std::string HumanBytes(int64_t n);

}  // namespace vn::cmd::mount

#endif  // VN_CLI_INTERNAL_CMD_MOUNT_MOUNT_H_
