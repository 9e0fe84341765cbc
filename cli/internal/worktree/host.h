// The working tree of a full checkout. This header holds what every part of
// it uses: the Host record through which the working tree reaches the runner
// (with defaults for callbacks that are not set), the working tree's
// user-facing Error, the translation of workspace-store errors into it, the
// confined file operations, the conversions between user paths, account-rooted
// paths and workspace-relative paths, and the order-independent digest of a
// set of base files that a mount daemon reports for its own base.
#ifndef VN_CLI_INTERNAL_WORKTREE_HOST_H_
#define VN_CLI_INTERNAL_WORKTREE_HOST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/layer.h"
#include "cli/mountd/records.h"
#include "client/cache/object_cache.h"
#include "client/lazyfs/manifest.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/encoding/json.h"

namespace vn::worktree {

using workspace::BaseSnapshot;
using workspace::BaseSnapshotFile;
using workspace::BaseSnapshotFiles;
using workspace::Config;
using workspace::Conflict;
using workspace::ConflictState;
using workspace::State;
using workspace::UserConfig;

inline constexpr uint32_t kModeRegular = 0100644;
inline constexpr uint32_t kModeExecutable = 0100755;
inline constexpr uint32_t kModeSymlink = 0120000;
inline constexpr uint32_t kModeDir = 040000;
inline constexpr uint32_t kModeTypeMask = 0170000;

inline bool IsSymlinkMode(uint32_t mode) {
  return (mode & kModeTypeMask) == kModeSymlink;
}
// A mode of 0 (from the server or an edit) reads as a regular file.
inline uint32_t NormalizeMode(uint32_t mode) {
  return mode == 0 ? kModeRegular : mode;
}
// Whether the checkout places a link to target, at the workspace-relative
// rel_path, as a regular file holding the target text: an empty or absolute
// target, or one that leaves the workspace.
bool PlacedAsTextLink(std::string_view rel_path, std::string_view target);

// The raw content hash of zero bytes.
const std::string& EmptyContentHash();

// The settings and callbacks the runner lends the working tree. Every
// accessor below copes with a missing callback.
struct Host {
  std::string dir;   // working directory override; empty: the process's
  std::string home;  // home directory override; empty: the user's
  std::ostream* stdout_stream = nullptr;
  std::ostream* stderr_stream = nullptr;
  std::vector<std::string> exclude_patterns;
  // The patterns as the user typed them, one for each of exclude_patterns:
  // when given, a pattern that leaves out none of the edits is refused,
  // named as typed (a mistyped exclude would upload what it meant to keep).
  std::vector<std::string> exclude_typed;
  // When set, a file of the checkout that the scan may not read (permission
  // denied) is listed here by its account-rooted path and counts as the
  // base's file unchanged (one the base lacks is left out), for a command
  // that can answer without it; otherwise the scan fails naming the file
  // (UnreadableFilesError).
  std::vector<std::string>* unreadable = nullptr;
  // When set, the scan hashes the files the stat cache cannot vouch for
  // without storing them in the object cache, for a command that only
  // reports on the checkout (vn status reads their lines from the files
  // themselves) and so leaves the cache as it was.
  bool hash_only = false;
  std::function<Context(const Context&, const UserConfig&)> auth_context;
  std::function<std::string()> cwd;
  std::function<Result<std::string>()> home_dir;
  std::function<Result<std::shared_ptr<cache::ObjectCache>>()> object_cache;
  std::function<Result<UserConfig>()> read_user_config;
  std::function<Result<Config>()> read_workspace_config;
  std::function<Result<State>()> read_workspace_state;
  std::function<Status(const State&)> write_workspace_state;
  std::function<Result<BaseSnapshot>()> read_base_snapshot;
  std::function<Status(const BaseSnapshot&)> write_base_snapshot;
  std::function<Result<ConflictState>()> read_workspace_conflict_state;
  std::function<Status(const ConflictState&)> write_workspace_conflict_state;
  std::function<Status()> clear_workspace_conflict_state;
  std::function<Result<std::string>()> workspace_root;
  // The layered view of the lazy workspace at mount_root; without a manifest
  // the view loads its own.
  std::function<std::unique_ptr<LayerView>(
      const mountd::Record& record, const std::string& mount_root,
      std::shared_ptr<lazyfs::Manifest> manifest)>
      new_daemon_layer_view;
  std::function<Result<mountd::Record>(const std::string& id)>
      read_mount_record;
  std::function<Result<std::shared_ptr<lazyfs::Manifest>>(
      const mountd::Record& record)>
      load_mount_manifest;
  // The lazy workspace id of a root; empty for a full checkout.
  std::function<std::string(const std::string& root)> lazy_workspace_id;
  std::function<std::string(const std::string& id)> mount_vn_dir;
  std::function<std::string(const std::string& id)> mount_state_dir;
  // Records a named event (fields: a JSON object) in the trace file when
  // tracing is on.
  std::function<void(std::string_view event, const encoding::Json& fields)>
      trace_event;
};

// Accessors with the defaults that apply when a callback is missing.
std::string HostCwd(const Host& h);
Result<std::string> HostHomeDir(const Host& h);
Result<std::shared_ptr<cache::ObjectCache>> HostObjectCache(const Host& h);
Result<std::string> HostWorkspaceRoot(const Host& h);
Result<Config> HostReadWorkspaceConfig(const Host& h);
Result<BaseSnapshot> HostReadBaseSnapshot(const Host& h);
std::string HostLazyWorkspaceID(const Host& h, const std::string& root);
Context HostAuthContext(const Host& h, const Context& ctx,
                        const UserConfig& cfg);
std::ostream& HostStdout(const Host& h);
std::ostream& HostStderr(const Host& h);

// The working tree's user-facing failures are clibase::Error values; the
// workspace store's own failures (reserved path, damaged workspace, not in a
// workspace, outside the slice) become them through the store's
// TranslateWorkspaceError.
using workspace::TranslateWorkspaceError;
template <typename T>
Result<T> Translate(Result<T> r) {
  if (!r) return std::unexpected(TranslateWorkspaceError(r.error()));
  return r;
}
// Refuses a path with a NUL byte ("invalid_path") or a .vn segment
// ("reserved_path").
Status EnsureNotReservedVnPath(std::string_view path);
vn::Error OutsideSliceError(std::string_view path, std::string_view hint = "");

// The confined operations of the workspace store, errors translated.
Result<std::string> CleanConfinedRelPath(std::string_view rel);
Result<std::string> EnsureConfinedDir(const std::string& root,
                                      std::string_view rel_dir);
// before, when given, is what the caller read at rel: a file changed since
// is left alone (workspace::ReadBefore, kErrChangedSinceRead).
Result<workspace::PlacedFile> WriteConfinedFile(
    const std::string& root, std::string_view rel, uint32_t mode,
    std::string_view content, const workspace::ReadBefore* before = nullptr);
Result<workspace::PlacedFile> CloneConfinedFile(
    const std::string& root, std::string_view rel, uint32_t mode,
    const std::string& src, bool clone,
    const workspace::ReadBefore* before = nullptr);
Status RemoveConfinedFile(const std::string& root, std::string_view rel,
                          const workspace::ReadBefore* before = nullptr);
Result<std::string> ReadConfinedFile(const std::string& root,
                                     std::string_view rel);

// Paths. A Config supplies the included paths, each account-rooted.
std::string CanonicalIncludedRoot(std::string_view path);
Result<std::string> InputToGlobalPath(std::string_view input,
                                      const Config& cfg);
Result<std::string> RelativePathToGlobalPath(std::string_view input,
                                             const Config& cfg);
// The workspace-relative path of an account-rooted path in a full checkout.
// The path is taken as it stands (workspace::CheckPlainGlobalPath): one from
// the server is never cleaned into another file's path, and one that names
// no single file is an invalid_path refusal. A typed path is made global by
// InputToGlobalPath first.
Result<std::string> RelPath(std::string_view global, const Config& cfg);

// "count:sum1:sum2:xor1" over the files' per-file multiset hashes (those of
// the mount records, so that a mount daemon's digest of the same base files
// is equal); the same for any order of the files.
std::string SnapshotDigest(const BaseSnapshot& snapshot);

// Worker counts: half the processors clamped to 2..8 (hashing), the
// processors clamped to 2..16 (walks), twice the processors clamped to 4..16
// (clones and uploads).
int DefaultHashWorkers();
int WalkWorkers(int n);
int DefaultCloneWorkers();

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_HOST_H_
