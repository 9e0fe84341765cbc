// The run of one invocation of vn: the Runner settings that Main (or a test)
// starts a run with, the run's shared state (its invocation and its
// workspace store), the command tree's constructors' environment, Main and
// Run.
#ifndef VN_CLI_RUNNER_H_
#define VN_CLI_RUNNER_H_

#include <functional>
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
#include "cli/internal/cmd/hooks/hooks.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/stack.h"
#include "cli/invocation.h"
#include "client/cache/object_cache.h"
#include "core/base/context.h"

namespace vn::cmd::workspacecmd {
struct Deps;
}  // namespace vn::cmd::workspacecmd

namespace vn::cli {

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

// What one run shares between its command tree, its App, its sessions and
// its update check. Made once per run and never copied.
class RunState {
 public:
  explicit RunState(InvocationPtr inv);
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  const Invocation& inv() const { return *inv_; }
  const InvocationPtr& invocation() const { return inv_; }
  const workspace::Store& store() const { return *store_; }
  const std::shared_ptr<const workspace::Store>& shared_store() const {
    return store_;
  }
  // --insecure, seen by the pre-run: the run's invocation from then on
  // allows plaintext. The earlier one stays alive with the run, so that a
  // reference taken before stays valid.
  void AllowInsecure();

 private:
  InvocationPtr first_;
  InvocationPtr inv_;
  std::shared_ptr<const workspace::Store> store_;
};
using RunPtr = std::shared_ptr<RunState>;

// What a constructor of a top-level command receives.
struct CommandEnv {
  std::shared_ptr<clibase::App> app;
  clibase::Options* options;
  RunPtr run;
};
using CommandConstructor =
    std::function<std::unique_ptr<command::Command>(const CommandEnv&)>;

// The settings a run starts from. Main fills the streams; tests and
// embedding hosts may set the rest. Not copyable: a run takes what it needs
// into its invocation.
struct Runner {
  Runner() = default;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  std::ostream* Stdout = nullptr;  // the process's when null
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
  // Whether the run looks for a newer release beside the command (Main
  // does; the package tests do not).
  bool CheckForUpdates = false;
  std::vector<std::string> excludePatterns;
  bool waitAllChecks = false;

  // The invocation of these settings with the working directory dir (the
  // Dir setting, else the process's, when dir is empty).
  InvocationPtr MakeInvocation(std::string dir = "") const;
  // The App of a run of these settings (without -C).
  std::shared_ptr<clibase::App> asApp() const;

  // The run of one invocation. With keep_tree, the command tree is moved
  // there at the end instead of being destroyed.
  Status Run(const Context& ctx, std::vector<std::string> args,
             std::unique_ptr<command::Command>* keep_tree = nullptr) const;
};

// The whole command tree of one run.
std::unique_ptr<command::Command> NewRootCommand(const RunPtr& run);
// The run's implementation of the command contract.
std::shared_ptr<clibase::App> NewRunnerApp(RunPtr run);

// The workspace commands' Deps for a run, every field bound to it.
cmd::workspacecmd::Deps WorkspaceDeps(const RunPtr& run);

// The working tree's host for a run, and the operations built on it.
worktree::Host WorktreeHost(const RunPtr& run);
Result<worktree::Edits> SnapshotEdits(const RunPtr& run, const Context& ctx,
                                      std::shared_ptr<rpc::Conn> conn,
                                      bool upload,
                                      const workspace::UserConfig& user,
                                      const workspace::Config& ws);
// The base snapshot hooks are read from: a lazy workspace's base manifest
// when it loads, else the workspace's base snapshot.
Result<workspace::BaseSnapshot> LoadWorkspaceBaseSnapshotForHooks(
    const RunPtr& run, const workspace::Config& ws);
Result<std::vector<std::string>> HookChangedPaths(
    const RunPtr& run, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const workspace::UserConfig& user, const workspace::Config& ws);
// What the hooks family and the local hooks of a change need of the run.
cmd::hooks::Deps LocalHooksDeps(const RunPtr& run);
// Runs the local hooks of the events before a change; nothing with skip set.
cmd::hooks::LocalHooksResult RunWorkspaceHooks(
    const RunPtr& run, const Context& ctx, const clibase::Options& opts,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& user,
    const workspace::Config& ws, const std::string& root,
    const workspace::BaseSnapshot& base, std::vector<std::string> events,
    std::vector<std::string> paths, std::string message, bool skip);
// The file edits of the patchsets on the path through the tree to the
// changeset, joined in order. conn may be null.
Result<worktree::FileEdits> ResolveStackAncestorEdits(
    const RunPtr& run, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view base_commit, ::vornwell::core::v1::ChangesetStack* tree,
    std::string_view changeset_id, const workspace::UserConfig& user);
// The confined writes of files below a root, errors as user errors.
Result<std::string> EnsureConfinedDir(const std::string& root,
                                      std::string_view rel_dir);
Result<workspace::PlacedFile> WriteConfinedWorkspaceFile(
    const std::string& root, std::string_view rel, uint32_t mode,
    std::string_view content);
// A user's path as an account-rooted path of the workspace's slice.
Result<std::string> WorkspaceInputToGlobalPath(const workspace::Config& ws,
                                               std::string_view input);
// A working file's bytes (a link's target for links).
Result<std::string> ReadWorkingFile(cache::ObjectCache* cache,
                                    const worktree::WorkingFile& f);
// The folder of the lazy workspaces' state, and one workspace's state and
// metadata folders in it.
std::string MountsRoot(const RunPtr& run);
std::string MountStateDir(const RunPtr& run, std::string_view id);
std::string MountVnDir(const RunPtr& run, std::string_view id);

// The machine's object cache at its configured root (VN_CLIENT_CACHE_DIR,
// VORNWELL_CLIENT_CACHE_DIR, else vornwell in the user's cache folder).
Result<std::shared_ptr<cache::ObjectCache>> ObjectCacheOf(const RunPtr& run);
std::string ObjectCacheRoot(const RunPtr& run);
// Prunes the object cache when its hourly stamp is due; never fails and
// reports nothing.
void MaybePruneObjectCache(const RunPtr& run);
// The body of `cache prune [--max SIZE] [--dry-run]`.
Status RunCachePrune(const RunPtr& run, const clibase::Options& opts,
                     std::string_view max_text, bool dry_run);

// The failure rewritten for the user (server statuses translated).
std::optional<Error> EnhanceRunError(const RunState& run,
                                     const std::optional<Error>& err);

// -C and --directory taken out of the arguments, each relative to the last
// ("~" and "~/..." relative to home).
struct DirectoryChoice {
  std::vector<std::string> args;
  std::string dir;  // empty when no option was given
};
Result<DirectoryChoice> ExtractDirectoryFlag(std::vector<std::string> args,
                                             const std::string& base,
                                             const std::string& home);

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
