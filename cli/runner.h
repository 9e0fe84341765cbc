// The run of one invocation of vn: the Runner record (streams, directories,
// environment, dial override) that every part of the runner receives by
// value, Main and Run, and the local state files, dialing and sessions that
// the runner offers to the command tree.
#ifndef VN_CLI_RUNNER_H_
#define VN_CLI_RUNNER_H_

#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/dial.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/worktree/source.h"
#include "cli/update_hook.h"
#include "client/cache/object_cache.h"
#include "core/base/context.h"

namespace vn::cli {

class RunnerSession;

struct Runner;

struct WorkspaceMetadataStore;

// How an empty slice input is resolved.
struct SliceResolveOptions {
  bool FallbackToWorkspace = false;
  std::string MissingCode, MissingMessage, MissingHint;
};

// The changeset a command acts on and the local state around it.
struct ChangesetTarget {
  workspace::UserConfig Config;
  workspace::Config Workspace;
  workspace::State State;
  bool HasWorkspace = false;
  std::string ChangesetID;
  bool UsingWorkspaceCurrent = false;
};

struct LocalState {
  workspace::UserConfig user;
  workspace::Config workspace;
  workspace::State state;
};

struct EnvUserConfig {
  workspace::UserConfig config;
  bool in_force = false;
};

struct Runner {
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
  std::istream* Stdin = nullptr;
  std::string Dir;   // working-directory override
  std::string Home;  // home-directory override
  bool Insecure = false;
  // Environment overrides: present, a name it lacks reads as the process's,
  // except sensitive host variables, which read as empty.
  std::optional<std::map<std::string, std::string>> Env;
  DialFunc Dial;
  // Called when the command of the run is about to run (not for help or a
  // usage error): Main starts its Ctrl-C watcher here, so that runs that only
  // print help do not pay for its thread.
  std::function<void()> OnCommandStart;
  std::vector<std::string> excludePatterns;
  bool waitAllChecks = false;

  // Streams, falling back to the process's own.
  std::ostream& out() const;
  std::ostream& err() const;
  std::istream& in() const;
  std::string cwd() const;
  std::string homeDir() const;
  std::string Getenv(std::string_view name) const;
  bool colorEnabled(const clibase::Options& opts) const;
  std::string authRecoveryHint() const;

  // The machine's object cache at its configured root (VN_CLIENT_CACHE_DIR,
  // VORNWELL_CLIENT_CACHE_DIR, else vornwell in the user's cache folder).
  Result<std::shared_ptr<cache::ObjectCache>> objectCache() const;
  std::string objectCacheRoot() const;
  // Prunes the object cache when its hourly stamp is due; never fails and
  // reports nothing.
  void maybePruneObjectCache() const;
  // The body of `cache prune [--max SIZE] [--dry-run]`.
  Status runCachePrune(const clibase::Options& opts, std::string_view max_text,
                       bool dry_run) const;

  // The run of one invocation (works on its own copy of the runner). With
  // keep_tree, the command tree is moved there at the end instead of being
  // destroyed.
  Status Run(const Context& ctx, std::vector<std::string> args,
             std::unique_ptr<command::Command>* keep_tree = nullptr) const;
  // The whole command tree of one run.
  std::unique_ptr<command::Command> rootCommand() const;
  std::shared_ptr<clibase::App> asApp() const;

  // Local state files.
  std::string userConfigPath() const;
  Result<workspace::UserConfig> readUserConfig() const;
  Result<workspace::UserConfig> readPartialUserConfig() const;
  Result<EnvUserConfig> readEnvUserConfig() const;
  std::string envServerAddrOverride() const;
  Status writeUserConfig(const workspace::UserConfig& cfg) const;
  std::string PendingAgentRegistrationPath() const;
  Result<std::string> workspaceRoot() const;
  Result<workspace::Config> readWorkspaceConfig() const;
  Status writeWorkspaceConfig(const workspace::Config& cfg) const;
  Result<workspace::State> readWorkspaceState() const;
  Status writeWorkspaceState(const workspace::State& st) const;
  Result<workspace::BaseSnapshot> readBaseSnapshot() const;
  Status writeBaseSnapshot(const workspace::BaseSnapshot& snap) const;
  // Whether any conflict is recorded, and the record.
  Result<std::pair<bool, workspace::ConflictState>> readWorkspaceConflictState()
      const;
  Status writeWorkspaceConflictState(const workspace::ConflictState& cs) const;
  Status clearWorkspaceConflictState() const;
  Result<LocalState> loadLocalState() const;
  Result<WorkspaceMetadataStore> openWorkspaceMetadataStore() const;
  Status commitWorkspaceBase(const workspace::Config& cfg,
                             const workspace::State& st,
                             const workspace::BaseSnapshot& snap) const;

  // The address parsed under the run's environment.
  clibase::DialTarget dialTarget(std::string_view addr,
                                 bool insecure_requested) const;
  // The first non-empty server variable of the run, else the built-in
  // endpoint.
  std::string defaultServerAddr() const;
  // Dialing: the Dial override, else the standard blocking dial.
  Result<std::shared_ptr<rpc::Channel>> dialServer(const Context& ctx,
                                                   std::string_view addr) const;
  Result<std::shared_ptr<rpc::Channel>> dialServerLazy(
      const Context& ctx, std::string_view addr) const;

  // Sessions (the function's session lives only while it runs).
  Status withSession(const Context& ctx,
                     const std::function<Status(RunnerSession&)>& fn) const;
  Status withConfigSession(const Context& ctx,
                           const std::function<Status(RunnerSession&)>& fn,
                           const workspace::UserConfig& cfg) const;
  Status withSliceSessionOpts(
      const Context& ctx, std::string_view slice,
      const std::function<Status(RunnerSession&, const clibase::v1::SliceRef&)>&
          fn,
      const SliceResolveOptions& opts) const;
  Status withChangesetSession(
      const Context& ctx, std::string_view changeset,
      const std::function<Status(RunnerSession&, const ChangesetTarget&)>& fn)
      const;
  Result<ChangesetTarget> resolveChangesetTarget(
      std::string_view changeset) const;
  Result<ChangesetTarget> resolveChangesetTargetWithConfig(
      const workspace::UserConfig* cfg, std::string_view changeset) const;
  Result<clibase::v1::SliceRef> workspaceSliceRef(
      const SliceResolveOptions& opts) const;

  // The working tree's host for this run, and the operations built on it.
  worktree::Host worktreeHost() const;
  Result<worktree::Edits> snapshotEdits(const Context& ctx,
                                        std::shared_ptr<rpc::Conn> conn,
                                        bool upload,
                                        const workspace::UserConfig& user,
                                        const workspace::Config& ws) const;
  Result<workspace::BaseSnapshot> loadWorkspaceBaseSnapshotForHooks(
      const workspace::Config& ws) const;
  Result<std::vector<std::string>> hookChangedPaths(
      const Context& ctx, std::shared_ptr<rpc::Conn> conn,
      const workspace::UserConfig& user, const workspace::Config& ws) const;

  // The failure rewritten for the user (server statuses translated).
  std::optional<Error> enhanceCommandError(
      const std::optional<Error>& err) const;
};

// A workspace's binding, state and base snapshot as last committed.
struct WorkspaceMetadataStore {
  Runner r;  // whose Dir selects the workspace
  workspace::Config Config;
  workspace::State State;
  workspace::BaseSnapshot Snapshot;

  // Writes, in this order, the binding, the base snapshot, the state and (when
  // given) the conflicts, all naming one base commit. Files written before a
  // failure stay written.
  Status CommitBase(workspace::Config cfg, workspace::State state,
                    workspace::BaseSnapshot snap,
                    const std::optional<workspace::ConflictState>& conflicts);
};

// -C and --directory taken out of the arguments, each relative to the last.
struct DirectoryChoice {
  std::vector<std::string> args;
  std::string dir;  // empty when no option was given
};
Result<DirectoryChoice> ExtractDirectoryFlag(std::vector<std::string> args,
                                             const std::string& base);

// True when the text, trimmed, is not empty and equals a member ignoring case.
bool containsFold(std::span<const std::string> list, std::string_view s);

// Shows the progress of transfers (uploads, hydration) on the progress line of
// the command's context; set once at start-up.
void InstallTransferProgress();

// The entry: runs the invocation and reports its failure; gives the exit
// code. The process is to end right after it returns.
int Main(std::vector<std::string> args, std::ostream& out, std::ostream& err);

}  // namespace vn::cli

#endif  // VN_CLI_RUNNER_H_
