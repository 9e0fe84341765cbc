// The entry behind `vn sync` and `vn workspace sync`: the strategy, the user
// configuration, the lazy road or the workspace's files, the old base, the
// connection, the target commit, the root and the driver; a sync that an
// earlier run left unfinished is finished first.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/cmd/workspace/workspace.h"
#include "contracts/model/model.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::cmd::workspacecmd {

namespace {

std::string OldBaseOf(const State& state, const BaseSnapshot& snap,
                      const Config& cfg) {
  for (const std::string* c :
       {&state.base_commit_id, &snap.commit_id, &cfg.base_commit_id}) {
    if (!encoding::TrimSpace(*c).empty()) return *c;
  }
  return "";
}

// The base as the sync reads it. Before the run, the finishing of a sync
// cut short and the bringing in of a newer patchset read the base's map, and
// a tree's sync reads it whole; any other sync gets the base's compact index
// (base then holds its commit id alone), from which the run builds the map
// only where it needs it.
Status ReadSyncBase(clibase::App& app, const std::string& root,
                    const State& state, BaseSnapshot* base,
                    std::shared_ptr<::vn::workspace::LazyBaseSnapshot>* read) {
  auto journal = platform::Lstat(SyncJournalPath(root));
  const bool journal_absent = !journal && platform::IsNotExist(journal.error());
  const bool patchset_known =
      !state.current_changeset_id.empty() && !state.current_patchset_id.empty();
  if (journal_absent && !patchset_known && state.active_stack_id.empty()) {
    auto lazy = std::make_shared<::vn::workspace::LazyBaseSnapshot>();
    VN_CHECK_OK(lazy->Open(root));
    if (lazy->Index() != nullptr) {
      base->files.clear();
      base->commit_id = std::string(lazy->commit_id());
      *read = std::move(lazy);
      return Ok();
    }
    *base = lazy->Take();
    return Ok();
  }
  VN_TRY(snap, ReadBaseSnapshot(app));
  *base = std::move(snap);
  return Ok();
}

Error NoBaseCommitError() {
  return clibase::UserError("invalid_workspace_state",
                            "workspace has no base commit",
                            "Run vn init <slice|account:slice> again.");
}

// --merge picks how a sync settles a file that the main line and an edit no
// changeset holds both changed. The patchsets of a dependency tree are
// carried onto the new base by the server's restack (by lines, and by
// structure where lines clash), which takes no such choice, and a tree's
// sync takes no edit its changeset does not hold: the flag is refused there
// rather than left unread. A changeset in no tree is synced here, with the
// strategy.
Status RefuseMergeWithChangeset(clibase::App& app, std::string_view strategy) {
  if (strategy == "line") return Ok();
  VN_TRY(state, ReadWorkspaceState(app));
  if (strings::Trim(state.current_changeset_id).empty() ||
      strings::Trim(state.active_stack_id).empty()) {
    return Ok();
  }
  return Fail(clibase::UserError(
      "invalid_args",
      fmt::format("--merge {} does not apply in a dependency tree: the "
                  "server's merge carries its patchsets onto the new base, by "
                  "lines and by the files' structure",
                  strategy),
      "Run vn sync alone: a file it cannot merge keeps conflict markers, and "
      "vn modify records their resolution."));
}

}  // namespace

Status RunSyncWithOptions(clibase::App& app, const Context& ctx,
                          std::string_view strategy_text, bool no_regenerate,
                          const Deps& deps, const clibase::Options& opts) {
  VN_TRY(strategy, NormalizeSyncMergeStrategy(strategy_text));
  VN_CHECK_OK(RefuseMergeWithChangeset(app, strategy));
  VN_TRY(user, app.ReadUserConfig());
  if (deps.CurrentLazyWorkspace) {
    VN_TRY(lazy, deps.CurrentLazyWorkspace());
    if (lazy) {
      return runLazyWorkspaceSync(app, ctx, strategy, no_regenerate, *lazy,
                                  deps, opts, user);
    }
  }
  VN_TRY(cfg, app.ReadWorkspaceConfig());
  VN_TRY(state, ReadWorkspaceState(app));
  VN_TRY(root, WorkspaceRootFrom(app.Cwd()));
  BaseSnapshot snap;
  std::shared_ptr<::vn::workspace::LazyBaseSnapshot> base_read;
  VN_CHECK_OK(ReadSyncBase(app, root, state, &snap, &base_read));
  std::string old_base = OldBaseOf(state, snap, cfg);
  if (old_base.empty()) return Fail(NoBaseCommitError());

  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  ConnCloser closer{conn};
  Context actx = AuthContextOf(deps, &app, ctx, user);
  v1::RepositoryServiceClient repo(conn);
  v1::GetRefRequest ref;
  ref.set_ref_name(std::string(model::kMainRef));
  VN_TRY(head, repo.GetRef(actx, ref));
  const std::string target = head->commit_id();
  VN_TRY(driver, NewSyncDriver(app, root, deps));

  SyncRunInputs in{ctx,           actx,   conn,
                   &deps,         opts,   user,
                   cfg,           state,  std::move(snap),
                   old_base,      target, strategy,
                   no_regenerate, root};
  in.base_read = std::move(base_read);
  VN_TRY(recovered, RecoverInterruptedSync(app, in, *driver));
  if (recovered.found) {
    if (recovered.target == target) {
      // A copy: the output is moved into the call, which would leave a view
      // of its field empty.
      const std::string from = recovered.output.PreviousBaseCommitID;
      return WriteSyncOutput(app, from, target, opts,
                             std::move(recovered.output));
    }
    VN_TRY(cfg2, app.ReadWorkspaceConfig());
    VN_TRY(state2, ReadWorkspaceState(app));
    VN_TRY(snap2, ReadBaseSnapshot(app));
    in.cfg = std::move(cfg2);
    in.state = std::move(state2);
    in.base = std::move(snap2);
    in.base_read.reset();
    in.old_base = OldBaseOf(in.state, in.base, in.cfg);
  }
  VN_CHECK_OK(RefuseUnresolvedMarkers(app, in));
  SyncOutput brought;
  VN_TRY(stopped, BringInNewerPatchset(app, in, &brought));
  if (stopped) {
    return WriteSyncOutput(app, in.old_base, in.old_base, opts,
                           std::move(brought));
  }
  const bool in_tree = !in.state.active_stack_id.empty();
  Status synced = runWorkspaceSyncWithDriver(app, std::move(in), *driver);
  // A tree's sync takes no uncaptured edits along. When the newer patchset
  // was brought in under edits that stay, this sync has done its part: the
  // edits go up with vn modify, and the next sync moves the tree.
  if (!synced && in_tree && !brought.PatchsetID.empty() &&
      clibase::IsUserErrorCode(synced.error(), "sync_needs_modify")) {
    brought.RemediationCommand = "vn modify";
    brought.Hint = fmt::format(
        "Run vn modify to upload your edits onto patchset {}, then vn sync "
        "to bring in the main line.",
        brought.PatchsetNumber);
    const std::string base = brought.PreviousBaseCommitID;
    return WriteSyncOutput(app, base, base, opts, std::move(brought));
  }
  return synced;
}

}  // namespace vn::cmd::workspacecmd
