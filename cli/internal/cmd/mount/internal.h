// What the files of the mount package share among themselves: the small
// helpers of the commands, the user-configuration cache and services record
// of a mount server, the serving entry points, and the operations behind the
// commands.
#ifndef VN_CLI_INTERNAL_CMD_MOUNT_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_MOUNT_INTERNAL_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/error.h"
#include "cli/clibase/fields.h"
#include "cli/internal/cmd/mount/mount.h"
#include "cli/internal/worktree/typed_path.h"
#include "cli/mountd/tree_loader.h"
#include "platform/fs.h"

namespace vn::cmd::mount {

// ---- Shared helpers ----

// "path refers to reserved .vn metadata: <path>" for a path with a .vn
// segment.
Status EnsureNotReservedVnPath(std::string_view path);
Result<std::string> CleanConfinedRelPath(std::string_view path);
// The nearest workspace root at or above dir, errors as user errors.
Result<std::string> WorkspaceRootFrom(const std::string& dir);
// The slice path of a user path under the workspace's included paths,
// without its leading "/".
Result<std::string> WorkspaceRelPath(std::string_view path, const Config& cfg);
// "./<path>" for exactly one included path that is not only slashes.
std::string WorkspaceFilesLocation(const std::vector<std::string>& included);
std::vector<std::string> RedirectPaths(
    const std::vector<mountd::Redirect>& redirects);
Result<ObjectCachePtr> ObjectCacheOf(const Deps& deps);
Context AuthContextOf(const Deps& deps, const Context& ctx,
                      const UserConfig& user);
// "account:slice".
std::string RefLabel(const mountd::Record& rec);
// The commit without "sha256:", at most 12 characters.
std::string ShortCommit(std::string_view commit);
// The hint of a path of vn fetch or vn restore that names nothing: these two
// read paths as files of the mounted folder.
inline constexpr std::string_view kReadFromHereHint =
    "Paths are read from the current folder, as files of the lazy workspace.";
// A user error with code, message and hint.
vn::Error UserErr(std::string code, std::string message, std::string hint = "");
// The refusal of a command whose automatic checkpoint failed: nothing was
// replaced.
vn::Error NoCheckpointError(const vn::Error& cause);
// An object whose keys are written in sorted order, as key maps are.
encoding::Json KeyMap(std::vector<std::pair<std::string, encoding::Json>> kv);
// Removes a folder and everything below it.
Status RemoveAll(const std::string& dir);
// Names on stderr the paths of its tree a new workspace left out.
void WarnLeftOut(clibase::App& app, const Deps& deps, const std::string& id);
// The server address a workspace's record may be reached at: the record's
// own when it equals the configured one; otherwise a refusal naming both, so
// that the user's token never goes to another server.
Result<std::string> RecordServerAddr(const mountd::Record& rec,
                                     const UserConfig& user);
// Column-aligned rows (two blanks between columns, the last cell unpadded).
void WriteTable(std::ostream& w,
                const std::vector<std::vector<std::string>>& rows);
// An App whose working directory is another one.
AppPtr WithCwd(AppPtr app, std::string cwd);

// ---- A mount server's services ----

// The user configuration of a long-running mount server, read again only
// when the file, VN_TOKEN or the server override changed.
class UserConfigCache {
 public:
  explicit UserConfigCache(AppPtr app) : app_(std::move(app)) {}
  Result<UserConfig> Get();

 private:
  AppPtr app_;
  std::mutex mu_;
  bool loaded_ = false;
  std::string path_;
  std::string env_token_;
  std::string env_server_;
  std::optional<platform::FileInfo> info_;
  UserConfig cfg_;
};

struct MountEnvironment {
  std::string Home;
  std::string MountsRoot;
  std::string RuntimeDir;
  bool Insecure = false;
  std::function<Result<ObjectCachePtr>()> ObjectCache;
  std::function<void()> PruneObjectCache;
  std::function<Result<std::shared_ptr<rpc::Channel>>(std::string_view, bool)>
      DialLazy;
  std::function<Result<mountd::FetchTotals>(
      const Context&, Conn, const v1::SliceRef&, std::string_view commit,
      const std::vector<lazyfs::BaseEntry>&, ObjectCachePtr)>
      FetchBaseFiles;
  std::function<Status(const lazyfs::Manifest&, const mountd::Record&)>
      WriteWorkspaceState;
  std::function<Result<Context>(const Context&)> AuthContext;
};
MountEnvironment MountEnv(AppPtr app, const Context& ctx, const Deps& deps);

// The serving entry points; each reports mount_unsupported.
Status ServeMount(AppPtr app, const Context& ctx, bool debug_fuse,
                  const std::function<void()>& on_ready, const Deps& deps,
                  const mountd::Record& rec);
Status AttachViaSupervisor(AppPtr app, const Deps& deps,
                           const mountd::Record& rec);
Status RunSupervisor(AppPtr app, const Context& ctx, const Deps& deps);
Status RunSupervisorTakeover(AppPtr app, const Context& ctx, const Deps& deps);

struct BaseFetchOptions {
  bool skip_existing_check = false;
};
Result<mountd::FetchTotals> FetchBaseFilesWithOptions(
    const Context& ctx, Conn conn, const v1::SliceRef& ref,
    std::string_view commit, std::span<const lazyfs::BaseEntry> entries,
    ObjectCachePtr cache, BaseFetchOptions opts);
Result<mountd::FetchTotals> FetchConcurrently(
    const Context& ctx, Conn conn, const v1::SliceRef& ref,
    std::string_view commit, const std::vector<lazyfs::BaseEntry>& entries,
    ObjectCachePtr cache);

// ---- Mount options ----

Result<std::vector<mountd::Redirect>> ParseFlagRedirects(
    const std::vector<std::string>& values);
struct MergedRedirects {
  std::vector<mountd::Redirect> merged;
  std::vector<mountd::Redirect> added;
  bool changed = false;
};
Result<MergedRedirects> MergeRedirects(const std::vector<mountd::Redirect>& flags,
                                       const mountd::Record& rec,
                                       const mountd::RedirectGuards& guards);
bool IsLazyTreeEnv(const std::function<std::string(std::string_view)>& getenv);

// ---- The mount run's parts ----

struct RecordLookup {
  mountd::Record rec;
  bool created = false;
  std::optional<InitChangesetTarget> target;
};
Result<RecordLookup> MountRecordForWithChangeset(
    AppPtr app, const Context& ctx, std::string_view slice,
    const std::string& mount_path, bool lazy_tree, const Deps& deps,
    std::string_view workspace, std::string_view conversation,
    std::string_view changeset, bool progress);
Result<RecordLookup> CreateWorkspace(AppPtr app, const Context& ctx,
                                     std::string_view slice,
                                     const std::string& mount_path,
                                     bool lazy_tree, const Deps& deps,
                                     std::string_view conversation,
                                     std::string_view changeset, bool progress);
Result<mountd::Record> CreateMountRecord(clibase::App& app,
                                         std::string_view server_addr,
                                         const std::string& mount_path,
                                         std::string_view conversation,
                                         const CheckoutListing& listing,
                                         const Deps& deps);
Result<mountd::Record> CreateLazyTreeMountRecord(
    clibase::App& app, std::string_view server_addr,
    const std::string& mount_path, std::string_view conversation,
    const CheckoutListing& header, const std::vector<lazyfs::BaseEntry>& root,
    const Deps& deps);
Result<CheckoutListing> ReceiveCheckoutHeaderAt(const Context& ctx, Conn conn,
                                                const v1::SliceRef& ref,
                                                std::string_view commit);
Status PrepareMountDir(const std::string& path);
Status ApplyInitChangesetToLazyWorkspace(AppPtr app, const Context& ctx,
                                         const InitChangesetTarget& target,
                                         const Deps& deps,
                                         const mountd::Record& rec);
// The changeset id without "cs_", at most 10 characters; the id when blank.
std::string ChangesetHandle(std::string_view id);
Status WriteMountOutput(clibase::App& app,
                        const std::optional<InitChangesetTarget>& target,
                        const mountd::ControlReply* status, bool already,
                        const Deps& deps, const clibase::Options& opts,
                        const mountd::Record& rec);
encoding::Json BuildMountJSONPayload(
    clibase::App& app, const std::optional<InitChangesetTarget>& target,
    const mountd::ControlReply* status, bool already, const Deps& deps,
    const mountd::Record& rec);

// ---- The commands' operations ----

Status RunMountList(AppPtr app, const Deps& deps, const clibase::Options& opts);
Status RunMountStatus(AppPtr app, const Context& ctx, std::string_view target,
                      const Deps& deps, const clibase::Options& opts);
Status RunMountDiscard(AppPtr app, const Context& ctx, std::string_view target,
                       bool yes, const Deps& deps,
                       const clibase::Options& opts);
Status RunMountTop(AppPtr app, const Context& ctx, std::string_view target,
                   std::chrono::nanoseconds interval, std::string_view sort,
                   const Deps& deps, const clibase::Options& opts);
Status RunMountChanges(AppPtr app, const Context& ctx, std::string_view target,
                       uint64_t since, const Deps& deps,
                       const clibase::Options& opts);
Status RunMountRestart(AppPtr app, const Context& ctx, const Deps& deps,
                       const clibase::Options& opts);
Status RunMountRedirectAdd(AppPtr app, const Context& ctx,
                           std::string_view workspace, std::string_view raw,
                           const Deps& deps, const clibase::Options& opts,
                           std::string_view type, std::string_view target);
Status RunMountRedirectList(AppPtr app, const Context& ctx,
                            std::string_view workspace, const Deps& deps,
                            const clibase::Options& opts);
Status RunMountRedirectRemove(AppPtr app, const Context& ctx,
                              std::string_view workspace, std::string_view raw,
                              const Deps& deps, const clibase::Options& opts);
Status RunMountRedirectFixup(AppPtr app, const Context& ctx,
                             std::string_view workspace, const Deps& deps,
                             const clibase::Options& opts);
Status RunUnmount(AppPtr app, const Context& ctx, std::string_view target,
                  const Deps& deps, const clibase::Options& opts);
Status RunMountFetch(AppPtr app, const Context& ctx,
                     std::string_view workspace,
                     const std::vector<std::string>& paths, const Deps& deps,
                     const clibase::Options& opts);
Status RunRestore(AppPtr app, const Context& ctx,
                  const std::vector<std::string>& paths, bool all,
                  const Deps& deps, const clibase::Options& opts);

// ---- Output records ----

struct ChangesOutput {
  std::string id, ref, mount_path;
  uint64_t current_seq = 0;
  bool truncated = false;
  std::vector<mountd::ControlChangeEvent> events;
  static const clibase::FieldTable<ChangesOutput>& JSONFields();
};
struct RestartOutput {
  bool restarted = false;
  int64_t old_pid = 0;
  int64_t new_pid = 0;
  std::vector<std::string> workspaces;
  std::string message;
  static const clibase::FieldTable<RestartOutput>& JSONFields();
};
struct TopOutput {
  std::string id, ref, mount_path;
  int64_t pid = 0;
  std::vector<mountd::ProcessAccessStat> processes;
  std::vector<mountd::InFlightOp> in_flight;
  static const clibase::FieldTable<TopOutput>& JSONFields();
};
struct RedirectListOutput {
  std::string id, ref, mount_path;
  bool mounted = false;
  std::vector<mountd::RedirectStatus> redirects;
  static const clibase::FieldTable<RedirectListOutput>& JSONFields();
};
struct RedirectChangeOutput {
  std::string id, ref, mount_path;
  bool mounted = false;
  std::string path, action;
  std::optional<mountd::RedirectStatus> redirect;
  std::vector<mountd::RedirectStatus> redirects;
  static const clibase::FieldTable<RedirectChangeOutput>& JSONFields();
};

}  // namespace vn::cmd::mount

#endif  // VN_CLI_INTERNAL_CMD_MOUNT_INTERNAL_H_
