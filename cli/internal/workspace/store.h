// The local state of one run: the user configuration file (and the VN_TOKEN
// credential mode), the .vn records of the workspace that holds the run's
// working directory, its base snapshot and conflict state, the fixed order in
// which a new base is committed, and the user errors of the workspace's
// failures. The runner builds one store per run from its invocation and lends
// it to the commands through App.
#ifndef VN_CLI_INTERNAL_WORKSPACE_STORE_H_
#define VN_CLI_INTERNAL_WORKSPACE_STORE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/metadata.h"
#include "core/base/error.h"

namespace vn::workspace {

// Reads one variable of the run's environment; empty when unset.
using EnvReader = std::function<std::string(std::string_view)>;

// The credential that VN_TOKEN supplies; in_force is false when it is unset.
struct EnvUserConfig {
  UserConfig config;
  bool in_force = false;
};

// The signed-in configuration with the workspace's binding and state.
struct LocalState {
  UserConfig user;
  Config workspace;
  State state;
};

class Store;

// The test-only fault point of the workspace's writes: a failure with the
// text "injected failure after <stage>" when the run's VN_TEST_FAIL_AFTER
// names the stage just finished (a .vn file name, or a stage of a sync), so
// that tests can cut a run short between two of its writes. "kill:<stage>"
// ends the process there with SIGKILL instead, and "sleep:<ms>:<stage>"
// pauses it there for that many milliseconds (two commands at once).
inline constexpr std::string_view kTestFailAfterEnv = "VN_TEST_FAIL_AFTER";

// .vn/sync-journal.json of the workspace at root: the record of a sync (or
// a vn modify --sync) under way, which the next vn sync finishes.
std::string SyncJournalPathOf(std::string_view root);
Status TestFaultAfter(std::string_view setting, std::string_view stage);

// A workspace's binding, state and base snapshot as last committed.
struct WorkspaceMetadataStore {
  std::shared_ptr<const Store> r;  // whose directory selects the workspace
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

class Store : public std::enable_shared_from_this<Store> {
 public:
  // Called with the path of a conflicts file that was written with open
  // conflicts; it reports nothing and never fails the write.
  using ConflictsWritten = std::function<void(const std::string& path)>;

  // home holds .vornwell/config.json; dir is the working directory whose
  // workspace the .vn records belong to; env is the run's environment.
  Store(std::string home, std::string dir, EnvReader env,
        ConflictsWritten conflicts_written = nullptr);

  // The same store for another working directory.
  std::shared_ptr<const Store> WithDir(std::string dir) const;
  const std::string& Home() const { return home_; }
  const std::string& Dir() const { return dir_; }

  // ---- The user configuration ----
  std::string UserConfigPath() const;
  std::string PendingAgentRegistrationPath() const;
  // The signed-in configuration: the VN_TOKEN credential when it is in force,
  // else the saved file, which must hold a server and a token.
  Result<UserConfig> ReadUserConfig() const;
  // The saved file without checks; missing: the empty record.
  Result<UserConfig> ReadPartialUserConfig() const;
  Result<EnvUserConfig> ReadEnvUserConfig() const;
  // The first non-blank server variable of the run, trimmed.
  std::string EnvServerAddrOverride() const;
  // The first non-empty server variable as it stands, else the built-in
  // endpoint.
  std::string DefaultServerAddr() const;
  Status WriteUserConfig(const UserConfig& cfg) const;
  // Changes the saved file in one step: holding the lock file beside it, fn
  // gets the stored record (never the VN_TOKEN credential) and the record it
  // leaves is written back whole, so fields fn does not touch stay and two
  // writers never lose each other's change. fn's failure writes nothing.
  Status UpdateUserConfig(const std::function<Status(UserConfig&)>& fn) const;

  // ---- The workspace's .vn records ----
  Result<std::string> WorkspaceRoot() const;
  Result<Config> ReadWorkspaceConfig() const;
  // Outside a workspace, the binding is written into the working directory.
  Status WriteWorkspaceConfig(const Config& cfg) const;
  Result<State> ReadWorkspaceState() const;
  Status WriteWorkspaceState(const State& st) const;
  // The same record prepared, to be committed later (see PreparedFile).
  Result<PreparedFile> PrepareWorkspaceState(const State& st) const;
  Result<BaseSnapshot> ReadBaseSnapshot() const;
  Status WriteBaseSnapshot(const BaseSnapshot& snap) const;
  // The same, naming the given commit instead of the snapshot's own.
  Status WriteBaseSnapshotAs(std::string_view commit_id,
                             const BaseSnapshotFiles& files) const;
  // Whether any conflict is recorded, and the record.
  Result<std::pair<bool, ConflictState>> ReadWorkspaceConflictState() const;
  Status WriteWorkspaceConflictState(const ConflictState& cs) const;
  Status ClearWorkspaceConflictState() const;
  Result<LocalState> LoadLocalState() const;
  Result<WorkspaceMetadataStore> OpenWorkspaceMetadataStore() const;
  // WorkspaceMetadataStore::CommitBase for the working directory's
  // workspace.
  Status CommitWorkspaceBase(
      const Config& cfg, const State& st, const BaseSnapshot& snap,
      const std::optional<ConflictState>& conflicts = std::nullopt) const;
  // The same for a snapshot of commit_id that write puts into .vn itself,
  // given the workspace root and the commit it names (a base patched in a
  // few files is written without its map).
  using SnapshotWriter =
      std::function<Status(const std::string& root, std::string_view commit)>;
  Status CommitWorkspaceBaseWith(
      const Config& cfg, const State& st, std::string_view commit_id,
      const SnapshotWriter& write,
      const std::optional<ConflictState>& conflicts = std::nullopt) const;
  // TestFaultAfter with the run's setting.
  Status FaultAfter(std::string_view stage) const;

 private:
  std::string home_;
  std::string dir_;
  EnvReader env_;
  ConflictsWritten conflicts_written_;
};

// The user errors of the workspace's failures (damaged, reserved path,
// outside the slice, not in a workspace, a path with a forbidden byte); other
// errors pass unchanged.
Error TranslateWorkspaceError(const Error& err);
// "not_in_workspace" with its hint.
Error NotInWorkspaceError();

// Changes the binding .vn/slice.json of the workspace at root in one step,
// holding the lock file beside it: fn gets the record as stored and answers
// whether to write it back (atomically). Reading, fn's and writing failures
// are returned.
Status UpdateWorkspaceConfigAt(const std::string& root,
                               const std::function<Result<bool>(Config&)>& fn);

// The account-rooted path of the folder a command is about: a "/..." argument
// as it is (canonical), else the working directory joined with the argument,
// taken relative to its workspace root.
Result<std::string> WorkspaceFolder(std::string_view cwd,
                                    std::string_view folder);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_STORE_H_
