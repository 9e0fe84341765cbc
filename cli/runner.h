// The run of one invocation of vn: the Runner settings that Main (or a test)
// starts a run with, the run's shared state (its invocation and its
// workspace store), Main and Run.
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
#include "cli/internal/workspace/lock.h"
#include "cli/internal/workspace/record_repair.h"
#include "cli/internal/workspace/store.h"
#include "cli/invocation.h"
#include "core/base/context.h"

namespace vn::cli {

// What one run shares between its command tree, its App, its sessions and
// its update check. Made once per run and never copied.
class RunState {
 public:
  // insecure_from_args: the invocation allows plaintext because the
  // arguments hold --insecure (rather than the host's setting).
  explicit RunState(InvocationPtr inv, bool insecure_from_args = false);
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  const Invocation& inv() const { return *inv_; }
  const InvocationPtr& invocation() const { return inv_; }
  const workspace::Store& store() const { return *store_; }
  const std::shared_ptr<const workspace::Store>& shared_store() const {
    return store_;
  }
  bool insecure_from_args() const { return insecure_from_args_; }
  // The workspace lock the run holds from its pre-run to its end
  // (cli/workspace_lock.cc); released when the command returns.
  void HoldWorkspaceLock(std::unique_ptr<workspace::WorkspaceLock> lock) {
    lock_ = std::move(lock);
  }
  void ReleaseWorkspaceLock() {
    rebuild_.reset();
    lock_.reset();
  }
  // The rebuild of a damaged base snapshot the run may make while it holds
  // the workspace lock (cli/workspace_repair.h).
  void HoldSnapshotRebuild(
      std::unique_ptr<workspace::ScopedBaseSnapshotRebuild> rebuild) {
    rebuild_ = std::move(rebuild);
  }

 private:
  InvocationPtr inv_;
  bool insecure_from_args_ = false;
  std::shared_ptr<const workspace::Store> store_;
  std::unique_ptr<workspace::WorkspaceLock> lock_;
  std::unique_ptr<workspace::ScopedBaseSnapshotRebuild> rebuild_;
};
using RunPtr = std::shared_ptr<RunState>;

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
  // Called with the command of the run when it is about to run (not for help
  // or a usage error): Main starts its Ctrl-C watcher here, so that runs that
  // only print help do not pay for it.
  std::function<void(const command::Command&)> OnCommandStart;
  // Whether the run looks for a newer release beside the command (Main
  // does; the package tests do not).
  bool CheckForUpdates = false;
  std::vector<std::string> excludePatterns;
  bool waitAllChecks = false;

  // The invocation of these settings with the working directory dir (the
  // Dir setting, else the process's, when dir is empty).
  // insecure_switch: the arguments hold --insecure.
  InvocationPtr MakeInvocation(std::string dir = "",
                               bool insecure_switch = false) const;
  // The App of a run of these settings (without -C).
  std::shared_ptr<clibase::App> asApp() const;

  // The run of one invocation. With keep_tree, the command tree is moved
  // there at the end instead of being destroyed.
  Status Run(const Context& ctx, std::vector<std::string> args,
             std::unique_ptr<command::Command>* keep_tree = nullptr) const;
};

// The command tree of one run. Its families are built when first needed: a
// run of one command builds that command's family alone, and the root's help
// builds none.
std::unique_ptr<command::Command> NewRootCommand(const RunPtr& run);
// The run's implementation of the command contract.
std::shared_ptr<clibase::App> NewRunnerApp(RunPtr run);

// The failure rewritten for the user (server statuses translated).
std::optional<Error> EnhanceRunError(const RunState& run,
                                     const std::optional<Error>& err);

// Whether the arguments before "--" switch --insecure on: "--insecure" or
// "--insecure=<true>", the last one standing.
bool InsecureSwitchIn(std::span<const std::string> args);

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
