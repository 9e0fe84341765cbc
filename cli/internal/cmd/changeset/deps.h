// What the changeset commands receive from the runner: the Deps record of
// settings and function values, the Target a changeset command acts on, the
// lazy workspace and check-daemon interfaces, and the accessors that fall back
// to a default of their own when a function field is empty.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_DEPS_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_DEPS_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/options.h"
#include "cli/internal/cmd/intent/intent.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/workspace/target.h"
#include "cli/internal/worktree/host.h"
#include "client/cache/object_cache.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/check.pb.h"
#include "proto/core/v1/common.pb.h"
#include "rpc/conn.h"

namespace vn::lazyfs {
class Manifest;
struct Edit;
}  // namespace vn::lazyfs
namespace vn::mountd {
struct Resolution;
struct ControlReply;
}  // namespace vn::mountd

namespace vn::cmd::changeset {

namespace v1 = ::vornwell::core::v1;
using workspace::BaseSnapshot;
using workspace::Config;
using workspace::ConflictState;
using workspace::State;
using workspace::UserConfig;
using OverlapWarningOutput = intent::OverlapWarningOutput;

// The changeset one command acts on, and how a slice session finds its
// slice: the workspace package's records, resolved there.
using Target = workspace::ChangesetTarget;
using workspace::SliceResolveOptions;

using workspace::LocalState;

// The conversation-attach flags of a command that builds a patchset.
struct ConversationAttachOptions {
  bool Attach = false;
  bool NoAttach = false;
  std::string Harness;
  std::string TranscriptPath;
  std::string Mode;
  std::string FromCursor;
};

// The polling settings of the waits for publication and checks; absent in
// Deps means the waits' built-in defaults.
struct WaitConfig {
  std::vector<std::chrono::milliseconds> PublishSteps;
  std::chrono::milliseconds DraftPublishCap{0};
  std::chrono::milliseconds CheckRetryDelay{0};
  std::function<Status(const Context&, std::chrono::milliseconds)> Sleep;
};

// A wake-up that holds at most one pending signal.
class WakeupSignal {
 public:
  void Notify();
  // True when a signal was pending or arrived within the time (it is then
  // taken); false on time-out or when the context ends.
  bool WaitFor(const Context& ctx, std::chrono::milliseconds d);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

struct PushWakeup {
  std::shared_ptr<WakeupSignal> Signal;
  std::function<void()> Stop;
};

// Consulted while a command waits for checks: tells once per CI daemon that
// it is offline.
class CheckDaemonWatcher {
 public:
  virtual ~CheckDaemonWatcher() = default;
  virtual void Look(const Context& ctx, std::shared_ptr<rpc::Conn> conn,
                    const UserConfig& cfg, std::string_view changeset_id,
                    std::string_view patchset_id, bool force) = 0;
};

// A lazy workspace as the changeset commands see it.
class LazyWorkspace {
 public:
  virtual ~LazyWorkspace() = default;
  virtual Status ApplyCrossWorkspaceEdits(
      const Context& ctx, std::shared_ptr<rpc::Conn> conn,
      const UserConfig& user, const workspace::Config& ws,
      const std::vector<v1::FileEdit>& edits) = 0;
  virtual std::string BaseCommit() = 0;
  virtual Result<std::shared_ptr<const lazyfs::Manifest>> BaseManifest() = 0;
  virtual Result<std::shared_ptr<const lazyfs::Manifest>> ListingAt(
      const Context& ctx, std::shared_ptr<rpc::Conn> conn,
      const UserConfig& user, std::string_view commit_id) = 0;
  virtual std::string ManifestPath(std::string_view commit_id) = 0;
  virtual Result<mountd::ControlReply> Rebase(
      std::shared_ptr<const lazyfs::Manifest> new_base,
      const std::function<mountd::Resolution(const lazyfs::Edit&)>&
          resolve) = 0;
  virtual std::string WorkspaceID() = 0;
};

// What a modify with sync uploads, and how the workspace is then moved.
struct ModifySyncPrepared {
  std::vector<v1::FileEdit> Edits;
  std::vector<workspace::Conflict> Conflicts;
  // Journals the run before its patchset is uploaded (with the state as the
  // modify found it) and again once the server took it (with that
  // patchset's id and number), so that a run cut short is finished by the
  // next vn sync; nothing in a lazy workspace.
  std::function<Status(const Context&, const workspace::State&,
                       std::string_view patchset_id, int64_t number)>
      Journal;
  // Drops the journal of a run whose patchset the server refused: nothing
  // changed, so nothing is owed to the next vn sync.
  std::function<Status()> Discard;
  // Writes the synced files and commits the new base, the journal going
  // with it. Gives the conflicts recorded: the sync's, and those of files
  // saved while it wrote, which it kept and marked.
  std::function<Result<std::vector<workspace::Conflict>>(
      const Context&, const workspace::Config&, const workspace::State&,
      std::string_view patchset_id, const std::vector<workspace::Conflict>&)>
      Commit;
  // A modify --sync (or sync) cut short left its journal: the sync that
  // finishes it comes first, and nothing was prepared.
  bool Unfinished = false;
};

// The result of running local hooks.
struct HookRunResult {
  int Ran = 0;
  bool Autofix = false;
};

struct ConflictRead {
  ConflictState State;
  bool HasConflicts = false;
};

using ChangesetSessionFunc =
    std::function<Status(clibase::Session&, const Target&)>;
using SliceSessionFunc =
    std::function<Status(clibase::Session&, const v1::SliceRef&)>;

// Settings and function values lent by the runner. An empty function field
// means the value is not provided; the accessors below then apply their
// fallback. The record is copied into each command closure; commands set
// settings only on their own copy.
struct Deps {
  std::function<Context(const Context&, const UserConfig&)> AuthContext;
  std::function<Result<std::shared_ptr<cache::ObjectCache>>()> ObjectCache;
  std::function<worktree::Host()> WorktreeHost;
  std::vector<std::string> ExcludePatterns;
  // The --exclude texts as typed, one for each of ExcludePatterns.
  std::vector<std::string> ExcludeTyped;
  bool WaitAllChecks = false;
  std::vector<std::string> OverrideChecks;
  std::string OverrideReason;
  bool CheckAdminOverride = false;
  std::string CheckOverrideReason;
  bool LocalCI = false;
  bool NoLocalCI = false;
  std::optional<WaitConfig> ChangesetWait;
  ConversationAttachOptions Conversation;
  std::function<Result<std::string>()> WorkspaceRoot;
  std::function<Result<LocalState>()> LoadLocalState;
  std::function<Result<State>()> ReadWorkspaceState;
  std::function<Status(const State&)> WriteWorkspaceState;
  std::function<Result<BaseSnapshot>()> ReadBaseSnapshot;
  std::function<Status(const BaseSnapshot&)> WriteBaseSnapshot;
  std::function<Status(const workspace::Config&, const State&,
                       const BaseSnapshot&)>
      CommitWorkspaceBase;
  std::function<Result<ConflictRead>()> ReadWorkspaceConflictState;
  std::function<Status(const ConflictState&)> WriteWorkspaceConflictState;
  std::function<Status()> ClearWorkspaceConflictState;
  std::function<Result<Target>(std::string_view)> ResolveChangesetTarget;
  std::function<Status(const Context&, std::string_view,
                       const ChangesetSessionFunc&)>
      WithChangesetSession;
  std::function<Status(const Context&, std::string_view,
                       const SliceResolveOptions&, const SliceSessionFunc&)>
      WithSliceSessionOpts;
  // None and no error for a checkout.
  std::function<Result<std::shared_ptr<LazyWorkspace>>()> CurrentLazyWorkspace;
  std::function<Result<BaseSnapshot>(const workspace::Config&)>
      LoadBaseSnapshotForHooks;
  std::function<Result<HookRunResult>(
      const Context&, const clibase::Options&, std::shared_ptr<rpc::Conn>,
      const UserConfig&, const workspace::Config&, const std::string& root,
      const BaseSnapshot&, const std::vector<std::string>& events,
      const std::vector<std::string>& paths, std::string_view message,
      bool skip)>
      RunWorkspaceHooks;
  std::function<std::vector<OverlapWarningOutput>(
      const Context&, std::shared_ptr<rpc::Conn>, const UserConfig&,
      const v1::SliceRef*, const std::vector<std::string>& paths,
      const std::vector<std::string>& exclude_changesets)>
      CollectPathOverlapWarnings;
  std::function<Result<std::vector<v1::BundledCheckRun>>(
      const Context&, const clibase::Options&, const workspace::Config&,
      const std::vector<std::string>& paths)>
      CaptureBundledCheckRuns;
  std::function<Result<std::vector<v1::BundledCheckRun>>(
      const Context&, const clibase::Options&, const workspace::Config&,
      std::string_view base_commit, const std::vector<v1::FileEdit>& edits,
      const std::vector<v1::FileEdit>& fallback, bool local_ci,
      bool no_local_ci)>
      ResolveBundledCheckRuns;
  std::function<void(const Context&, std::shared_ptr<rpc::Conn>,
                     const UserConfig&, const clibase::Options&,
                     const v1::SubmitStackResponse&)>
      ReportFailingChecks;
  std::function<void(const Context&, std::shared_ptr<rpc::Conn>,
                     const UserConfig&, const clibase::Options&,
                     std::string_view changeset_id, std::string_view reason)>
      ReportSingleFailingCheck;
  std::function<std::shared_ptr<CheckDaemonWatcher>(std::ostream*)>
      NewCheckDaemonWatch;
  std::function<PushWakeup(const Context&, std::shared_ptr<rpc::Conn>,
                           const UserConfig&, std::string_view changeset_id)>
      StartChangesetPushWakeup;
  std::function<void(const Context&, std::shared_ptr<rpc::Conn>,
                     const UserConfig&, const v1::CheckRun&)>
      PrintCheckRunLogTail;
  std::function<std::set<std::string>(const Context&, const v1::Changeset&)>
      WorkspaceRequiredChecksForChangeset;
  std::function<std::vector<std::string>(const workspace::Config&,
                                         bool has_workspace,
                                         const std::vector<std::string>& paths,
                                         const std::vector<std::string>& globs)>
      FilterDiffPaths;
  std::function<std::string(std::string_view diff,
                            const std::set<std::string>& paths)>
      FilterUnifiedDiffByPaths;
  std::function<void(std::ostream&, const std::vector<std::string>&, bool)>
      PrintPathListColor;
  std::function<void(std::ostream&, const std::vector<std::string>&,
                     std::string_view diff, bool)>
      PrintUnifiedDiffStatColor;
  std::function<std::string(std::string_view diff, int context)>
      CompactUnifiedDiff;
  std::function<Status(const Context&, std::shared_ptr<rpc::Conn>,
                       const UserConfig&, const workspace::Config&,
                       const BaseSnapshot&)>
      MaterializeWorkspaceSnapshot;
  // paths: none means every path of either snapshot.
  std::function<Status(const Context&, std::shared_ptr<rpc::Conn>,
                       const UserConfig&, const workspace::Config&,
                       const std::string& root, const BaseSnapshot& from,
                       const BaseSnapshot& to,
                       const std::set<std::string>* paths)>
      MaterializeSnapshotDeltaAt;
  std::function<Status(const Context&, const clibase::Options&,
                       std::string_view strategy)>
      RunWorkspaceSync;
  std::function<Result<ModifySyncPrepared>(
      const Context&, std::shared_ptr<rpc::Conn>, const UserConfig&,
      const workspace::Config&, const State&, std::string_view old_base,
      std::string_view target_commit, const std::vector<std::string>& exclude,
      const std::vector<v1::FileEdit>& fold)>
      PrepareModifySync;

  // ---- Accessors: the field's answer, else the fallback ----
  Context authContext(clibase::App& app, const Context& ctx,
                      const UserConfig& cfg) const;
  Result<std::shared_ptr<cache::ObjectCache>> objectCache() const;
  worktree::Host worktreeHost(clibase::App& app) const;
  Result<std::string> workspaceRoot(clibase::App& app) const;
  Result<State> readWorkspaceState(clibase::App& app) const;
  Status writeWorkspaceState(clibase::App& app, const State& st) const;
  Result<BaseSnapshot> readBaseSnapshot(clibase::App& app) const;
  Status writeBaseSnapshot(clibase::App& app, const BaseSnapshot& snap) const;
  Status commitWorkspaceBase(clibase::App& app, workspace::Config cfg, State st,
                             const BaseSnapshot& snap) const;
  Result<ConflictRead> readWorkspaceConflictState(clibase::App& app) const;
  Status writeWorkspaceConflictState(clibase::App& app,
                                     const ConflictState& cs) const;
  Status clearWorkspaceConflictState(clibase::App& app) const;
  Result<LocalState> loadLocalState(clibase::App& app) const;
  Result<Target> resolveChangesetTarget(clibase::App& app,
                                        std::string_view changeset) const;
  Status withChangesetSession(clibase::App& app, const Context& ctx,
                              std::string_view changeset,
                              const ChangesetSessionFunc& fn) const;
  Status withSliceSessionOpts(clibase::App& app, const Context& ctx,
                              std::string_view slice,
                              const SliceResolveOptions& opts,
                              const SliceSessionFunc& fn) const;
  Result<std::shared_ptr<LazyWorkspace>> currentLazyWorkspace() const;
  // A copy whose ExcludePatterns are the typed patterns validated, each
  // read as every typed path is (one starting at . or .. from the current
  // folder), and whose ExcludeTyped are the texts as typed (an empty list
  // clears both).
  Result<Deps> withExcludePatterns(
      clibase::App& app, const std::vector<std::string>& patterns) const;
};

// What every command of the family closes over.
using Builder = clibase::CommandBuilder<Deps>;

// The working tree's normalisation and glob check of --exclude patterns;
// an invalid one is the user error "invalid_exclude".
Result<std::vector<std::string>> ValidateExcludePatterns(
    const std::vector<std::string>& patterns);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_DEPS_H_
