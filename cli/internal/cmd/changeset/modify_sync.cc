// `vn modify --sync`: the workspace moved onto the main line's head and its
// edits recorded in the same patchset. A workspace already on the head takes
// a plain modify; a changeset on a parent records its edits first and then
// syncs the whole tree as `vn sync` does; any other changeset gets one
// patchset on the new base that carries the edits, the merges and the
// conflicts of the sync, after which the workspace files and base move.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/dependents_restack.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/modify.h"
#include "cli/internal/cmd/changeset/modify_internal.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/stack.h"
#include "cli/internal/worktree/tree_answer.h"
#include "contracts/model/model.h"
#include "core/encoding/utf8.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::changeset {

namespace {

// A commit id without "sha256:", at most 12 characters.
std::string ShortBase(std::string_view id) {
  if (id.starts_with("sha256:")) id.remove_prefix(7);
  return std::string(id.substr(0, 12));
}

Error NotConfiguredHandler(std::string_view what) {
  return vn::Error(fmt::format("changeset {} handler is not configured", what));
}

// A run cut short after it committed the new base, before the restack that
// moves its tree there, leaves the tree's root on the new base and the tree
// on the old one: a plain modify's restack would then carry the root back
// onto the old base, behind the workspace. The restack the run owed is made
// first, with the workspace left where it is (edits made since the cut are
// the plain modify's that follows, which then moves to a conflicted
// dependent as the run would have).
Status FinishTreeBaseMove(clibase::App& app, const Context& ctx,
                          std::shared_ptr<rpc::Conn> conn, const Deps& deps,
                          const UserConfig& user, const workspace::Config& ws,
                          const State& state, const std::string& base,
                          const v1::ChangesetServiceClient& changesets,
                          const v1::ChangesetStackServiceClient& stacks) {
  if (state.current_changeset_id.empty()) return Ok();
  Context call = deps.authContext(app, ctx, user);
  v1::GetChangesetRequest get;
  get.set_changeset_id(state.current_changeset_id);
  VN_TRY(cs, changesets.GetChangeset(call, get));
  if (cs->stack_id().empty() || !cs->parent_changeset_id().empty()) return Ok();
  const v1::Patchset* ps = CurrentPatchset(*cs);
  if (ps == nullptr || ps->base_commit_id() != base) return Ok();
  v1::GetStackRequest gs;
  gs.set_stack_id(cs->stack_id());
  VN_TRY(tree, worktree::GetTree(call, stacks, gs));
  if (tree->base_commit_id().empty() || tree->base_commit_id() == base)
    return Ok();
  State unmoved = state;
  VN_TRY(r, RestackDependents(app, ctx, conn, deps, user, ws, cs->stack_id(),
                              cs->id(), base, /*keeps_unrecorded_edits=*/true,
                              &unmoved));
  (void)r;
  return Ok();
}

}  // namespace

Status RefuseClosedChangeset(const v1::Changeset& cs) {
  const std::string status(encoding::TrimSpace(cs.status()));
  if (status != "submitted" && status != "abandoned") return Ok();
  const std::string label = PatchsetDisplayID(cs.id());
  if (status == "submitted") {
    clibase::Error e = clibase::UserError(
        "changeset_closed",
        fmt::format("changeset {} has landed and takes no more edits", label),
        "Run vn sync to move onto the main line (edits it does not hold stay "
        "local edits), then vn create to capture them.");
    e.remediation_command = "vn sync";
    return Fail(std::move(e));
  }
  clibase::Error e = clibase::UserError(
      "changeset_closed",
      fmt::format("changeset {} was abandoned and takes no more edits", label),
      "Run vn create to capture the edits in a new changeset.");
  e.remediation_command = "vn create";
  return Fail(std::move(e));
}

namespace {

// Uploads the synced edits and conflicts as the changeset's new patchset on
// new_base.
Result<std::unique_ptr<v1::Patchset>> UploadSyncedPatchset(
    const Context& call, const v1::ChangesetServiceClient& changesets,
    const v1::Changeset& cs, const State& loaded, const workspace::Config& ws,
    const std::string& new_base, const ModifySyncPrepared& prepared) {
  v1::UpdateChangesetRequest req;
  req.set_changeset_id(cs.id());
  req.set_expected_current_patchset_id(loaded.current_patchset_id);
  req.set_base_commit_id(new_base);
  for (const auto& e : prepared.Edits) *req.add_file_edits() = e;
  for (auto& c : worktree::ConflictsToProto(prepared.Conflicts))
    *req.add_conflicts() = std::move(c);
  req.set_conversation_id(ws.conversation_id);
  auto uploaded = changesets.UpdateChangeset(call, req);
  if (!uploaded) {
    // A refusal leaves the server as it was: the journal goes, so that the
    // next sync does not owe the upload. A call whose outcome is unknown
    // keeps it, for the next sync to find out.
    if (!rpc::OutcomeUnknown(uploaded.error()) && prepared.Discard)
      VN_CHECK_OK(prepared.Discard());
    return std::unexpected(uploaded.error());
  }
  return uploaded;
}

// The dependents' restack after a sync of a changeset in a stack: made
// unless skipped, and even then when the stack holds no dependents, so that
// the tree's base still moves. Nullopt when it was skipped.
Result<std::optional<DependentsRestack>> RestackAfterSync(
    clibase::App& app, const Context& ctx, const Context& call,
    std::shared_ptr<rpc::Conn> conn, const Deps& deps, const UserConfig& user,
    const workspace::Config& ws, const v1::Changeset& cs,
    const std::string& new_base, bool skip_dependents,
    const v1::ChangesetStackServiceClient& stacks, State* state) {
  bool restack = !skip_dependents;
  if (!restack) {
    // Without dependents to update, the tree's base still moves.
    v1::GetStackRequest gs;
    gs.set_stack_id(cs.stack_id());
    auto tree = worktree::GetTree(call, stacks, gs);
    restack = tree && (*tree)->entries_size() <= 1;
  }
  if (!restack) return std::optional<DependentsRestack>();
  // The sync keeps excluded edits in the checkout; whether any exist
  // is not measured here, so any --exclude keeps the workspace in place.
  VN_TRY(r, RestackDependents(app, ctx, conn, deps, user, ws, cs.stack_id(),
                              cs.id(), new_base, !deps.ExcludePatterns.empty(),
                              state));
  return std::optional<DependentsRestack>(std::move(r));
}

// The lines a synced modify reports: the sync, the new patchset, its
// conversation, its conflicts and the dependents' restack.
void PrintModifySync(clibase::App& app, const ChangesetOutput& out,
                     const workspace::Config& ws, const v1::Changeset& cs,
                     const v1::Patchset& ps,
                     const std::optional<AttachConversationOutput>& conv,
                     const std::string& old_base, const std::string& new_base,
                     const std::vector<workspace::Conflict>& conflicts,
                     const std::optional<DependentsRestack>& dependents) {
  std::ostream& w = app.Stdout();
  w << fmt::format("synced {}:{} from {} to {}\n", ws.account, ws.slice,
                   ShortBase(old_base), ShortBase(new_base));
  w << fmt::format("updated {} patchset {}\n", PatchsetDisplayID(cs.id()),
                   ps.number());
  if (!out.web_url.empty()) w << fmt::format("view: {}\n", out.web_url);
  if (conv)
    w << fmt::format("conversation: {}\n", formatConversationBrief(*conv));
  if (!conflicts.empty()) {
    w << fmt::format("conflicts: {}\n",
                     fmt::join(worktree::ConflictPaths(conflicts), ", "));
  }
  if (dependents) PrintDependentsRestack(app, *dependents);
}

// The commit the workspace stands on: its state's, else its binding's, else
// its base snapshot's.
Result<std::string> ModifySyncOldBase(clibase::App& app, const Deps& deps,
                                      const workspace::Config& ws,
                                      const State& loaded) {
  std::string old_base =
      clibase::FirstNonEmpty({loaded.base_commit_id, ws.base_commit_id});
  if (old_base.empty()) {
    if (auto snap = deps.readBaseSnapshot(app)) old_base = snap->commit_id;
  }
  if (old_base.empty()) {
    return Fail(clibase::UserError("invalid_workspace_state",
                                   "workspace has no base commit",
                                   "Run vn init <slice|account:slice> again."));
  }
  return old_base;
}

// What one modify --sync past its first reads shares with its steps.
struct ModifySyncRun {
  clibase::App& app;
  const Context& ctx;
  const Deps& deps;
  const clibase::Options& opts;
  const UserConfig& user;
  const workspace::Config& ws;
  const State& loaded;
  std::shared_ptr<rpc::Conn> conn;
  const Context& call;
  const v1::ChangesetServiceClient& changesets;
  const v1::ChangesetStackServiceClient& stacks;
  const std::string& old_base;
  const std::string& new_base;
};

// The edits of the landed parents a root changeset of a tree was made on,
// which the sync's base carries: none outside a tree.
Result<worktree::FileEdits> LandedParentEditsOf(const ModifySyncRun& r,
                                                const worktree::Host& host,
                                                const v1::Changeset& cs) {
  if (cs.stack_id().empty()) return worktree::FileEdits{};
  v1::GetStackRequest gs;
  gs.set_stack_id(cs.stack_id());
  VN_TRY(tree, worktree::GetTree(r.call, r.stacks, gs));
  worktree::StackClient sc{&r.changesets, &host, r.user};
  VN_TRY(landed, worktree::ResolveLandedParentEdits(r.call, sc, r.old_base,
                                                    tree.get(), &cs));
  return std::move(landed.first);
}

// The patchset of the synced edits, journalled before it goes up and once
// the server took it, so that a run cut short is finished by the next sync.
Result<std::unique_ptr<v1::Patchset>> JournalAndUpload(
    const ModifySyncRun& r, const worktree::Host& host, const v1::Changeset& cs,
    const ModifySyncPrepared& prepared) {
  // A patchset made since the workspace's own (in another workspace, or by
  // a run whose journal is gone) would make the server refuse the upload;
  // the sync brings it in first, before anything of this run is recorded.
  VN_CHECK_OK(RefuseNewerPatchset(cs, r.loaded));
  VN_CHECK_OK(
      RefuseMarkedEdits(host, r.ws, prepared.Edits, "vn modify --sync"));
  if (prepared.Journal) VN_CHECK_OK(prepared.Journal(r.ctx, r.loaded, "", 0));
  const std::string fault_plan =
      r.app.Getenv(::vn::workspace::kTestFailAfterEnv);
  VN_CHECK_OK(
      ::vn::workspace::TestFaultAfter(fault_plan, "modify_sync_journal"));
  VN_TRY(ps, UploadSyncedPatchset(r.call, r.changesets, cs, r.loaded, r.ws,
                                  r.new_base, prepared));
  VN_CHECK_OK(
      ::vn::workspace::TestFaultAfter(fault_plan, "modify_sync_uploaded"));
  if (prepared.Journal)
    VN_CHECK_OK(prepared.Journal(r.ctx, r.loaded, ps->id(), ps->number()));
  return ps;
}

// The uploaded patchset into the workspace (its files, base and state), the
// conversation and title, the dependents' restack and the report; a sync
// that left conflicts ends in sync_conflicts.
Status RecordSyncedPatchset(const ModifySyncRun& r, const v1::Changeset& cs,
                            const v1::Patchset& ps,
                            const ModifySyncPrepared& prepared,
                            std::string_view message, bool skip_dependents) {
  State state = r.loaded;
  state.current_patchset_id = ps.id();
  state.base_commit_id = r.new_base;
  if (!cs.stack_id().empty()) state.active_stack_id = cs.stack_id();
  VN_TRY(conflicts,
         prepared.Commit(r.ctx, r.ws, state, ps.id(), prepared.Conflicts));

  VN_TRY(conv, maybeAttachOrAdvanceConversation(r.app, r.ctx, r.conn, cs.id(),
                                                &ps, r.deps, r.opts, r.user));
  VN_CHECK_OK(RenameChangeset(r.call, r.changesets, cs.id(), message));

  std::optional<DependentsRestack> dependents;
  if (!cs.stack_id().empty() && conflicts.empty()) {
    VN_TRY(d,
           RestackAfterSync(r.app, r.ctx, r.call, r.conn, r.deps, r.user, r.ws,
                            cs, r.new_base, skip_dependents, r.stacks, &state));
    dependents = std::move(d);
  }

  ChangesetOutput out = ModifyOutput(r.app, cs, ps, conv);
  if (r.opts.JSONOutput()) {
    VN_CHECK_OK(clibase::WriteJSONOutput(r.app, r.opts, out));
  } else if (!r.opts.quiet) {
    PrintModifySync(r.app, out, r.ws, cs, ps, conv, r.old_base, r.new_base,
                    conflicts, dependents);
  }
  if (!conflicts.empty()) {
    clibase::Error e = clibase::UserError(
        "sync_conflicts", "sync produced merge conflicts",
        "Resolve conflict markers in the listed files, then run vn modify.");
    e.remediation_command = "vn modify";
    return Fail(std::move(e));
  }
  return dependents ? DependentsRestackResult(*dependents) : Ok();
}

}  // namespace

Status RunStackModifyWithSync(clibase::App& app, const Context& ctx,
                              std::string_view message, bool skip_dependents,
                              bool all, bool skip_hooks, const Deps& deps,
                              const clibase::Options& opts) {
  VN_TRY(local, deps.loadLocalState(app));
  const UserConfig& user = local.user;
  const workspace::Config& ws = local.workspace;
  const State& loaded = local.state;
  VN_CHECK_OK(RefuseModifyState(loaded));
  worktree::Host host = deps.worktreeHost(app);
  VN_CHECK_OK(RefuseUnresolvedOwnConflicts(
      app, deps, host, ws, loaded,
      "Resolve conflict markers, then run vn modify again."));
  VN_TRY(old_base, ModifySyncOldBase(app, deps, ws, loaded));

  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  ConnCloser closer{conn};
  Context call = deps.authContext(app, ctx, user);
  v1::RepositoryServiceClient repo(conn);
  v1::ChangesetServiceClient changesets(conn);
  v1::ChangesetStackServiceClient stacks(conn);

  v1::GetRefRequest ref;
  ref.set_ref_name(std::string(model::kMainRef));
  VN_TRY(head, repo.GetRef(call, ref));
  const std::string new_base = head->commit_id();

  // Road 1: nothing to sync.
  if (old_base == new_base) {
    VN_CHECK_OK(FinishTreeBaseMove(app, ctx, conn, deps, user, ws, loaded,
                                   new_base, changesets, stacks));
    return RunStackModifyWithVerify(app, ctx, message, skip_dependents, all,
                                    skip_hooks, deps, opts);
  }

  v1::GetChangesetRequest get;
  get.set_changeset_id(loaded.current_changeset_id);
  VN_TRY(cs_read, changesets.GetChangeset(call, get));
  const v1::Changeset cs = *cs_read;
  VN_CHECK_OK(RefuseClosedChangeset(cs));

  // Road 2: a changeset on a parent moves with its whole tree.
  if (!cs.parent_changeset_id().empty()) {
    clibase::Options silent;
    silent.format = "text";
    silent.quiet = true;
    VN_CHECK_OK(RunStackModifyWithVerify(app, ctx, message, true, all,
                                         skip_hooks, deps, silent));
    if (!deps.RunWorkspaceSync)
      return std::unexpected(NotConfiguredHandler("workspace sync"));
    return deps.RunWorkspaceSync(ctx, opts, "line");
  }

  // Road 3: the sync itself.
  const ModifySyncRun run{app,    ctx,      deps,    opts, user,
                          ws,     loaded,   conn,    call, changesets,
                          stacks, old_base, new_base};
  VN_TRY(landed_parent, LandedParentEditsOf(run, host, cs));
  if (!deps.PrepareModifySync)
    return std::unexpected(NotConfiguredHandler("modify sync"));
  VN_TRY(prepared,
         deps.PrepareModifySync(ctx, conn, user, ws, loaded, old_base, new_base,
                                deps.ExcludePatterns, landed_parent));
  if (prepared.Unfinished) {
    // An earlier run was cut short after its journal: the sync finishes it
    // (adopting the patchset the server took, or uploading it once) and
    // moves the workspace on.
    if (!deps.RunWorkspaceSync)
      return std::unexpected(NotConfiguredHandler("workspace sync"));
    return deps.RunWorkspaceSync(ctx, opts, "line");
  }
  VN_TRY(ps, JournalAndUpload(run, host, cs, prepared));
  return RecordSyncedPatchset(run, cs, *ps, prepared, message, skip_dependents);
}

}  // namespace vn::cmd::changeset
