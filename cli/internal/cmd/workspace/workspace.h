// The workspace commands: `init`, `status` (`st`), `sync` and the
// `workspace` group (`ws`) with init, info, hydrate, sync, delete,
// agent-setup and agent-hook, and the run functions behind them.
#ifndef VN_CLI_INTERNAL_CMD_WORKSPACE_WORKSPACE_H_
#define VN_CLI_INTERNAL_CMD_WORKSPACE_WORKSPACE_H_

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/workspace/deps.h"
#include "cli/internal/worktree/guides.h"
#include "cli/internal/worktree/scan.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"

namespace vn::cmd::workspacecmd {

// `init`, `workspace` and `sync`, in this order. options is read when a
// command runs.
std::vector<std::unique_ptr<command::Command>> NewCommands(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);
std::unique_ptr<command::Command> NewStatusCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);

// ---- Run functions ----

// The body of `vn sync` and `vn workspace sync`.
Status RunSyncWithOptions(clibase::App& app, const Context& ctx,
                          std::string_view strategy, bool no_regenerate,
                          const Deps& deps, const clibase::Options& opts);

Status RunStatus(clibase::App& app, const Context& ctx, bool local,
                 bool relative, const Deps& deps, const clibase::Options& opts);

// A workspace's edits against the base they are measured from: its own base,
// or with an active dependency tree the base carried through the changesets
// the current one builds on.
struct LoadedEdits {
  // The server refused the caller (permission denied, unauthenticated).
  bool ServerRefused = false;
  // The active tree, from the server or from the local copy.
  std::shared_ptr<v1::ChangesetStack> Stack;
  std::string BaseCommit;
  BaseSnapshotFiles BaseFiles;
  std::vector<v1::FileEdit> Edits;
  worktree::WorkingFiles Files;
  // The server could not be reached.
  bool Offline = false;
  // Files of the checkout the scan may not read (account-rooted, sorted):
  // left out of Edits and Files as if they were the base's.
  std::vector<std::string> Unreadable;
};
// The slice's draft changesets as a listing made beside a load has them,
// once it is in.
using ListedDraftsAnswer = std::shared_future<intent::ListedDrafts>;
// With local set, the tree is only read from the local copy and the server
// is asked for nothing it can be done without. With report_only set, the
// scan stores nothing in the object cache (the caller reads what it shows
// from the files). drafts, when given, stands in for the listing of the
// slice's drafts that weighs a kept tree.
Result<LoadedEdits> LoadWorkspaceEditsMode(
    clibase::App& app, const Context& ctx, Conn conn, bool local,
    const Deps& deps, const UserConfig& user, const Config& cfg,
    const State& state, bool report_only = false,
    const ListedDraftsAnswer* drafts = nullptr);
Result<LoadedEdits> LoadWorkspaceEdits(clibase::App& app, const Context& ctx,
                                       Conn conn, const Deps& deps,
                                       const UserConfig& user,
                                       const Config& cfg, const State& state);
// A missed deadline, or the status DeadlineExceeded or Unavailable.
bool IsOfflineError(const Error& err);

// A full checkout of the slice into the App's working directory, optionally
// started on an open changeset.
Status RunInit(clibase::App& app, const Context& ctx, std::string_view slice,
               std::string_view conversation_id, const Deps& deps,
               const clibase::Options& opts);
// A run that fails after it began writing into the directory empties it.
Status RunInitWithChangeset(clibase::App& app, const Context& ctx,
                            std::string_view slice,
                            std::string_view conversation_id, const Deps& deps,
                            const clibase::Options& opts,
                            std::string_view changeset);
// The changeset a new workspace starts on.
struct InitChangesetTarget {
  v1::Changeset Changeset;
  // The server's tree, or a tree of the one changeset made up locally.
  v1::ChangesetStack Stack;
  std::string BaseCommitID;
};
// No target without a changeset argument; the slice reference always.
Result<std::pair<std::optional<InitChangesetTarget>, v1::SliceRef>>
ResolveInitChangesetTarget(clibase::App& app, const Context& ctx, Conn conn,
                           std::string_view slice, std::string_view changeset,
                           const Deps& deps, const UserConfig& user);
// The agent files a workspace shows: the guides and agent configurations at
// its root and included paths, and the ancestor guides copied into its
// metadata folder.
struct AgentFiles {
  std::vector<std::string> guides;
  std::vector<worktree::AncestorAgentGuide> ancestor_guides;
  std::vector<std::string> configs;
};
AgentFiles AgentFilesAt(const std::string& root, const std::string& vn_dir,
                        const std::vector<std::string>& included);

Status RunHydrate(clibase::App& app, const Context& ctx,
                  const std::vector<std::string>& paths, const Deps& deps,
                  const clibase::Options& opts);

Status RunInfo(clibase::App& app, const Context& ctx, std::string_view dir,
               const Deps& deps, const clibase::Options& opts);
Status RunDelete(clibase::App& app, const Context& ctx, std::string_view dir,
                 bool force, const Deps& deps, const clibase::Options& opts);

// The output options of `workspace agent-hook`.
Status RunAgentHook(clibase::App& app, std::string_view harness,
                    std::string_view event, const clibase::Options& opts);

}  // namespace vn::cmd::workspacecmd

#endif  // VN_CLI_INTERNAL_CMD_WORKSPACE_WORKSPACE_H_
