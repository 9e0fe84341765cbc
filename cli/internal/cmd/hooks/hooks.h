// Local hooks: the shell commands of the .vornwell/hooks.yaml files of a
// workspace's base, run before a changeset is created or modified once the
// user has trusted their exact bytes for that workspace; the same trust decides
// whether a .vornwell/merge.yaml regenerate command may run.
//
// Hooks files are read only from the landed base (the object cache by the
// snapshot's content hash, else the server at the base commit, checked against
// that hash), never from the working copy. Trust is kept per workspace and
// per file as the SHA-256 of the bytes in trusted_hooks.json beside the user
// configuration; any change of a landed file makes it untrusted again.
#ifndef VN_CLI_INTERNAL_CMD_HOOKS_HOOKS_H_
#define VN_CLI_INTERNAL_CMD_HOOKS_HOOKS_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/metadata.h"
#include "contracts/hooks/hooks.h"
#include "contracts/mergerules/mergerules.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/encoding/json.h"
#include "proto/core/v1/changeset.pb.h"
#include "rpc/conn.h"

namespace vornwell::core::v1 {
class RepositoryServiceClient;
}  // namespace vornwell::core::v1

namespace vn::cache {
class ObjectCache;
}  // namespace vn::cache

namespace vn::cmd::hooks {

namespace v1 = ::vornwell::core::v1;
using workspace::BaseSnapshot;
using workspace::BaseSnapshotFile;
using workspace::BaseSnapshotFiles;
using workspace::Config;
using workspace::UserConfig;

// What the runner lends the package; every field may be absent.
struct Deps {
  std::function<Result<std::shared_ptr<::vn::cache::ObjectCache>>()>
      ObjectCache;
  std::function<Context(const Context&, const UserConfig&)> AuthContext;
  std::function<Result<BaseSnapshot>(const Config&)> LoadBaseSnapshot;
  // Replaces the reading of one file's base content: the bytes, or none when
  // the file is not at the base.
  std::function<Result<std::optional<std::string>>(
      const Context&, const v1::RepositoryServiceClient*,
      ::vn::cache::ObjectCache&, std::string_view commit_id,
      const BaseSnapshotFile&, bool present)>
      RemoteFileBytes;
  std::function<Result<std::vector<std::string>>(
      const Context&, std::shared_ptr<rpc::Conn>, const UserConfig&,
      const Config&, const BaseSnapshot&)>
      ChangedPaths;
};

// ---- the trust store ----

// Workspace key -> file path (as the base snapshot names it) -> SHA-256 hex.
using TrustMap = std::map<std::string, std::map<std::string, std::string>>;

// trusted_hooks.json in the folder of the user configuration file.
std::string TrustedHooksPath(std::string_view user_config_path);
// A missing store is empty; one that does not decode is an error naming it
// (it is never read as empty, so no save replaces it).
Result<TrustMap> LoadTrustedHooks(const std::string& store_path);
// Replaces the store atomically (folder 0700, file 0600).
Status SaveTrustedHooks(const std::string& store_path, const TrustMap& trust);
// Load, change and save under an exclusive lock, so that two processes cannot
// lose each other's update; change says whether to save.
Status UpdateTrustedHooks(const std::string& store_path,
                          const std::function<bool(TrustMap&)>& change);

// The workspace root made absolute with its links resolved (the absolute path
// when resolving fails): one key however the workspace is reached.
Result<std::string> canonicalWorkspaceKey(std::string_view root);

bool IsHooksConfigPath(std::string_view path);
bool IsMergeRulesPath(std::string_view path);
// The folder a .vornwell file governs: "/acme/web/.vornwell/hooks.yaml" ->
// "/acme/web"; the root's file governs "".
std::string FolderForHooksPath(std::string_view path);
std::string sha256Hex(std::string_view bytes);

// Whether the regenerate commands of the merge.yaml at path (as the base
// snapshot names it) with these bytes' SHA-256 are trusted for the
// workspace. An unreadable store is an error; the caller runs nothing then.
Result<bool> IsRegenerateTrusted(const std::string& store_path,
                                 std::string_view workspace_root,
                                 std::string_view merge_yaml_path,
                                 std::string_view sha256_hex);

// ---- discovery ----

struct DiscoveredFile {
  std::string path;
  std::string dir;
  std::string hash;                       // empty when reading failed
  std::optional<::vn::hooks::File> file;  // a hooks.yaml that parsed
  // A merge.yaml with regenerate commands: "<paths>: <command>" per rule.
  std::vector<std::string> regenerate;
  bool trusted = false;
  std::string error;
};

// The base content of one file: the object cache, else the server at the
// base commit; checked against the snapshot's content hash. None when the
// file is not there.
Result<std::optional<std::string>> readRemoteFileBytes(
    const Deps& deps, const Context& ctx,
    const v1::RepositoryServiceClient* repo, ::vn::cache::ObjectCache& cache,
    std::string_view commit_id, const BaseSnapshotFile& file, bool present);

struct DiscoverRequest {
  std::string trust_store_path;
  std::string root;
  std::string commit_id;
  const BaseSnapshotFiles* files = nullptr;
  const v1::RepositoryServiceClient* repo = nullptr;  // absent when offline
  ::vn::cache::ObjectCache* cache = nullptr;
  // Also list the merge.yaml files that hold regenerate commands.
  bool with_regenerate = false;
};

// The hooks files of the base in path order, with their trust. Per-file
// failures become the entry's error; the store is read only when the base
// has such a file.
Result<std::vector<DiscoveredFile>> DiscoverBaseHookFiles(
    const Deps& deps, const Context& ctx, const DiscoverRequest& req);

// ---- running hooks ----

struct RunRequest {
  std::string trust_store_path;
  std::ostream* warnings = nullptr;  // standard error; none under --quiet
  // The run's environment as NAME=value; the hook's own variables follow it.
  std::vector<std::string> environment;
  std::shared_ptr<rpc::Conn> conn;  // absent: hooks files come from the cache
  UserConfig user_config;
  Config config;
  std::string root;
  BaseSnapshot snapshot;
  std::vector<std::string> events;
  std::vector<std::string> changed_paths;  // account-rooted
  std::string message;
  bool no_verify = false;
};

// The hooks that ran and succeeded, whether any of them fixes files itself
// (the caller then collects its changed files again), and the failure that
// ended the run; hooks that ran before a failing one have run.
struct RunResult {
  int ran = 0;
  bool autofix = false;
  std::optional<Error> error;
};

// Runs the trusted hooks that match each event and the changed paths, one
// after another as "sh -c <run>": in the governed folder (or its working_dir),
// without standard input, with output collected and the whole process group
// ended at the hook's time limit. The first failure is a "hook_failed" error.
RunResult RunHooks(const Deps& deps, const Context& ctx, const RunRequest& req);

// The distinct non-empty paths of the edits, in byte order.
std::vector<std::string> EditSlicePaths(const std::vector<v1::FileEdit>& edits);

std::string resolveHookWorkDir(std::string_view abs_root,
                               std::string_view folder,
                               std::string_view working_dir, const Config& cfg);
bool isInsideRoot(std::string_view root, std::string_view path);

// ---- the commands ----

// One hooks file (or merge.yaml with regenerate commands) as the commands show
// it.
struct ConfigStatusOut {
  std::string path, dir, hash;
  bool trusted = false;
  std::vector<std::string> hooks;       // hook names, in file order
  std::vector<std::string> regenerate;  // "<paths>: <command>" per rule
  std::string error;

  static const clibase::FieldTable<ConfigStatusOut>& JSONFields();
};

struct StatusOutput {
  std::string workspace;
  std::vector<ConfigStatusOut> configs;
  static const clibase::FieldTable<StatusOutput>& JSONFields();
};

struct UntrustOutput {
  std::string workspace;
  bool trusted = false;
  static const clibase::FieldTable<UntrustOutput>& JSONFields();
};

struct ManualRunOutput {
  std::string event;
  int ran = 0;
  static const clibase::FieldTable<ManualRunOutput>& JSONFields();
};

// The workspace root and the files of its base with their trust.
Result<std::pair<std::string, std::vector<ConfigStatusOut>>> TrustStatus(
    clibase::App& app, const Deps& deps, const Context& ctx);

// What the changeset commands pass to RunLocalHooks.
struct LocalHooksRequest {
  clibase::Options options;  // only quiet is read
  std::shared_ptr<rpc::Conn> conn;
  UserConfig user_config;
  Config config;
  std::string root;
  BaseSnapshot snapshot;
  std::vector<std::string> events;
  std::vector<std::string> changed_paths;
  std::string message;
  bool no_verify = false;
};
using LocalHooksResult = RunResult;

// RunHooks with the App's trust store, standard error for the warnings (none
// under --quiet) and the program's environment.
LocalHooksResult RunLocalHooks(clibase::App& app, const Deps& deps,
                               const Context& ctx,
                               const LocalHooksRequest& req);

Status RunStatus(clibase::App& app, const Deps& deps, const Context& ctx,
                 const clibase::Options& opts);
// Lists every command the files let run on standard error, asks on a terminal
// unless yes (or --non-interactive) is given, then trusts them all.
Status RunTrust(clibase::App& app, const Deps& deps, const Context& ctx,
                const clibase::Options& opts, bool yes);
Status RunUntrust(clibase::App& app, const clibase::Options& opts);
Status RunManual(clibase::App& app, const Deps& deps, const Context& ctx,
                 const clibase::Options& opts, std::string_view event,
                 std::string_view message);

// `vn hooks` with status, trust, untrust and run.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

}  // namespace vn::cmd::hooks

#endif  // VN_CLI_INTERNAL_CMD_HOOKS_HOOKS_H_
