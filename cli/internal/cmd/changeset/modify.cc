// `vn modify`: the workspace's edits as a new patchset of its current
// changeset. In a dependency tree the edits are measured against the tree's
// state through the changeset's parent and the patchset is based on the
// parent's current one; afterwards the dependents are restacked onto it, and
// the workspace moves to the first dependent that the restack left with
// conflicts.
#include "cli/internal/cmd/changeset/modify.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/dependents_restack.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/journal.h"
#include "cli/internal/cmd/changeset/modify_internal.h"
#include "cli/internal/worktree/chain_view.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/overlay.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/stack.h"
#include "cli/internal/worktree/tree_answer.h"
#include "contracts/model/model.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

namespace {

using strings::Trim;

// hardware_concurrency may give 0 when the number is not known; 1 then keeps the worker counts
// worked out from it above a base of zero.
int CPUs() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

// The short form of the id, or the whole id when the short form comes out empty, so that messages
// and links still have something to name.
std::string PatchsetDisplayID(std::string_view id) {
  return clibase::FirstNonEmpty({model::ShortChangesetID(id), id});
}

Error PreDependencyStateError() {
  return clibase::UserError(
      "unsupported_workspace_state",
      "workspace metadata is from an unsupported pre-dependency format",
      "Run vn init in a new directory or use a one-time migration tool.");
}

// Gives false when no conflicts are recorded for the current changeset, true when they are
// recorded and all resolved, and fails while a path is still unresolved. The true is carried as
// far as UploadModify, which then clears the record.
Result<bool> RefuseUnresolvedOwnConflicts(clibase::App& app, const Deps& deps,
                                          const worktree::Host& host,
                                          const workspace::Config& ws,
                                          const State& state,
                                          std::string_view hint) {
  VN_TRY(read, deps.readWorkspaceConflictState(app));
  // A record that belongs to another changeset neither blocks this one nor gets cleared by it.
  const bool own = read.HasConflicts &&
                   read.State.changeset_id == state.current_changeset_id;
  if (!own) return false;
  VN_TRY(unresolved, worktree::UnresolvedConflictPaths(host, ws, read.State));
  if (!unresolved.empty()) {
    return Fail(clibase::UserError("unresolved_conflicts",
                                   "workspace has unresolved sync conflicts",
                                   std::string(hint)));
  }
  return true;
}

Status RefuseModifyState(const State& state) {
  // Tested before the missing changeset below, because such a state lacks a changeset too and
  // would otherwise be answered with the advice to run vn create.
  if (state.active_stack_id.empty() && state.current_changeset_id.empty() &&
      !state.current_patchset_id.empty())
    return Fail(PreDependencyStateError());
  if (state.current_changeset_id.empty()) {
    return Fail(clibase::UserError("no_current_changeset",
                                   "no current changeset in workspace",
                                   "Run vn create first."));
  }
  return Ok();
}

Status RenameChangeset(const Context& call,
                       const v1::ChangesetServiceClient& changesets,
                       const std::string& changeset_id,
                       std::string_view message) {
  // A blank message leaves the title as it is and sends no request; any other is trimmed before it
  // becomes the title.
  if (Trim(message).empty()) return Ok();
  v1::UpdateChangesetInfoRequest info;
  info.set_changeset_id(changeset_id);
  info.set_title(Trim(message));
  VN_TRY(renamed, changesets.UpdateChangesetInfo(call, info));
  (void)renamed;
  return Ok();
}

ChangesetOutput ModifyOutput(clibase::App& app, const v1::Changeset& cs,
                             const v1::Patchset& ps,
                             std::optional<AttachConversationOutput> conv) {
  ChangesetOutput out;
  out.changeset_id = cs.id();
  // The patchset is passed apart from the changeset because the caller read cs before the upload,
  // so cs still names the previous patchset as current.
  out.patchset_id = ps.id();
  out.patchset_number = ps.number();
  out.stack_id = cs.stack_id();
  out.web_url = WebLink(app, "/cs/" + PatchsetDisplayID(cs.id()));
  out.conversation = std::move(conv);
  return out;
}

// Compares the server's current patchset with the one in the state by id. An id missing on either
// side passes, as there is nothing to compare.
Status RefuseNewerPatchset(const v1::Changeset& cs, const State& state) {
  if (state.current_patchset_id.empty() || cs.current_patchset_id().empty() ||
      cs.current_patchset_id() == state.current_patchset_id)
    return Ok();
  // The ids stand in for the numbers until the loop finds them, so the message still names both
  // patchsets when the list lacks one.
  std::string newer = cs.current_patchset_id(),
              mine = state.current_patchset_id;
  const v1::Patchset* newer_ps = nullptr;
  const v1::Patchset* mine_ps = nullptr;
  for (const auto& p : cs.patchsets()) {
    if (p.id() == cs.current_patchset_id()) {
      newer = std::to_string(p.number());
      newer_ps = &p;
    }
    if (p.id() == state.current_patchset_id) {
      mine = std::to_string(p.number());
      mine_ps = &p;
    }
  }
  // The sync merges a newer patchset that stands where the workspace's
  // does; inside a tree, one a restack put on another base patchset is shown
  // by the restack.
  const bool restacked =
      !cs.stack_id().empty() && newer_ps != nullptr && mine_ps != nullptr &&
      newer_ps->base_patchset_id() != mine_ps->base_patchset_id();
  const std::string hint =
      restacked
          ? "Copy your edits aside, run vn restack to show the newer "
            "patchset, then bring the edits back and run this command again."
          : "Run vn sync: it brings the newer patchset in and merges your "
            "edits into it; then run this command again.";
  return Fail(clibase::UserError(
      "patchset_out_of_date",
      fmt::format("changeset {} has a newer patchset ({}) than the one this "
                  "workspace stands on ({})",
                  PatchsetDisplayID(cs.id()), newer, mine),
      hint));
}

// Refuses edits that would put back files of an older tree. Three snapshots are built: chain is
// the base through the patchset tip, current is the base with the ancestors' edits, and checkout
// is current with the measured edits, which is what the workspace holds. Say a parent's file was X
// at tip and is Y now: an untouched workspace still has X, which the measurement takes for an edit
// from Y back to X.
Status RefuseOlderView(clibase::App& app, const Deps& deps, const Context& call,
                       const v1::ChangesetServiceClient& changesets,
                       const workspace::Config& ws,
                       const v1::ChangesetStack& tree, std::string_view named,
                       std::string_view tip,
                       const worktree::FileEdits& ancestors,
                       const worktree::FileEdits& edits,
                       std::string_view command) {
  // Without edits nothing can be undone, and a changeset without a parent or a base patchset has
  // no older view to show.
  if (edits.empty() || strings::Blank(tip) || strings::Blank(named))
    return Ok();
  // The usual case, a checkout of the tree as it is, is told by the
  // patchset ids alone, without reading the base's files.
  std::optional<worktree::TreeChains> chains =
      worktree::TreeChains::Read(call, changesets, tree);
  // When the chains cannot be read, or no snapshot can be made from them below, the modify goes
  // on; a refusal needs an older view that was actually found.
  if (!chains || chains->IsTreePath(named, tip)) return Ok();
  VN_TRY(base, deps.readBaseSnapshot(app));
  std::optional<workspace::BaseSnapshot> chain =
      chains->Snapshot(base, tip, ws);
  if (!chain) return Ok();
  // The base is given away here, which is possible because chain has already been built from it.
  workspace::BaseSnapshot current = std::move(base);
  VN_CHECK_OK(worktree::ApplyFileEditsToSnapshot(&current, ancestors, ws));
  // The edits were measured against the state through the parent, so they go on top of the
  // ancestors' edits, and in a copy, since current is still needed for the comparison.
  workspace::BaseSnapshot checkout = current;
  VN_CHECK_OK(worktree::ApplyFileEditsToSnapshot(&checkout, edits, ws));
  const bool older = worktree::ShowsOlder(
      *chain, current,
      [&checkout](const std::string& p, const worktree::BaseSnapshotFile* f) {
        auto it = checkout.files.find(p);
        // A null file asks whether the path is absent from the checkout. For a real one the
        // content hash alone decides, so a difference in mode does not count.
        if (f == nullptr) return it == checkout.files.end();
        return it != checkout.files.end() &&
               it->second.content_hash == f->content_hash;
      });
  if (!older) return Ok();

  // The tree's chains may not hold the named changeset; it is then fetched into a variable that
  // lives as long as the pointer to it.
  const v1::Changeset* cs = chains->ChangesetOf(std::string(named));
  v1::Changeset fetched;
  if (cs == nullptr) {
    v1::GetChangesetRequest get;
    get.set_changeset_id(std::string(named));
    VN_TRY(got, changesets.GetChangeset(call, get));
    fetched = std::move(*got);
    cs = &fetched;
  }
  // shown stays empty when tip is not among this changeset's patchsets, which is how a changeset
  // that has since been given another parent is told apart. newer falls back to the id when no
  // number is found.
  std::string shown, newer = cs->current_patchset_id();
  for (const auto& p : cs->patchsets()) {
    if (p.id() == tip) shown = std::to_string(p.number());
    if (p.id() == cs->current_patchset_id()) newer = std::to_string(p.number());
  }
  const std::string id = PatchsetDisplayID(cs->id());
  std::string what;
  if (shown.empty()) {
    what = fmt::format(
        "this changeset now stands on changeset {}, but the workspace shows "
        "the changesets below it as they stood before the dependency tree "
        "changed",
        id);
  } else if (tip != cs->current_patchset_id()) {
    what = fmt::format(
        "changeset {} has a newer patchset ({}) than the one this workspace "
        "shows ({})",
        id, newer, shown);
  } else {
    // The named changeset itself is shown at its current patchset here, so the change lies further
    // down the tree.
    what = fmt::format(
        "the workspace shows the changesets below changeset {} as they stood "
        "before the dependency tree changed",
        id);
  }
  return Fail(clibase::UserError(
      "patchset_out_of_date", what,
      fmt::format("Copy your edits aside and undo them, run vn restack to "
                  "show the tree as it stands, then bring the edits back and "
                  "run {} again (now it would take the files of the tree as "
                  "it stood for your edits and undo the newer patchset).",
                  command)));
}

namespace {

// An interrupted modify whose upload the server applied: its patchset
// becomes the state's own. The journal goes either way.
Status AdoptJournalledUpload(clibase::App& app, const Deps& deps,
                             const clibase::Options& opts,
                             const std::string& root, const v1::Changeset& cs,
                             State* state) {
  // Without a root there is no place for a journal, hence nothing to take up.
  if (root.empty()) return Ok();
  VN_TRY(pending, ReadModifyJournal(root));
  if (!pending) return Ok();
  // The journal counts only while the state stands on the patchset it was written over. Otherwise
  // the state has moved on, and the journal is just removed.
  if (pending->expected_patchset_id == state->current_patchset_id) {
    if (const v1::Patchset* p = JournalledModifyPatchset(*pending, cs)) {
      state->current_patchset_id = p->id();
      if (!cs.stack_id().empty()) state->active_stack_id = cs.stack_id();
      // Written before the journal is removed. If the run stops between the two, the next one
      // finds a state that no longer matches the journal's expected patchset and simply removes
      // it.
      VN_CHECK_OK(deps.writeWorkspaceState(app, *state));
      if (!opts.quiet) {
        app.Stderr() << fmt::format(
            "note: took up patchset {} that an interrupted vn modify "
            "uploaded\n",
            p->number());
      }
    }
  }
  return RemoveModifyJournal(root);
}

// The changeset's dependency tree, when it stands in one.
Result<std::optional<v1::ChangesetStack>> ReadChangesetTree(
    const Context& call, const v1::ChangesetStackServiceClient& stacks,
    const v1::Changeset& cs, const std::string& held) {
  // An empty stack id means the changeset stands alone; the caller then passes a null tree on.
  if (cs.stack_id().empty()) return std::nullopt;
  v1::GetStackRequest gs;
  gs.set_stack_id(cs.stack_id());
  VN_TRY(t, worktree::GetTree(call, stacks, gs, {held}));
  return std::optional<v1::ChangesetStack>(std::move(*t));
}

// The new patchset's base: the parent's current patchset, or the base
// commit; a root whose landed parent left it on an older base is refused.
Status SetPatchsetBase(const Context& call,
                       const v1::ChangesetServiceClient& changesets,
                       const worktree::StackClient& sc, const State& state,
                       const v1::Changeset& cs, v1::ChangesetStack* tree,
                       v1::UpdateChangesetRequest* req) {
  const std::string& parent_id = cs.parent_changeset_id();
  if (!parent_id.empty()) {
    v1::GetChangesetRequest gp;
    gp.set_changeset_id(parent_id);
    VN_TRY(parent, changesets.GetChangeset(call, gp));
    if (parent->current_patchset_id().empty()) {
      return Fail(clibase::UserError(
          "parent_has_no_patchset", "base changeset has no current patchset",
          "Run vn update-dependents after the parent has a patchset."));
    }
    req->set_base_kind("patchset");
    // Base and expected parent come from the same read, so the two fields cannot disagree within
    // one request.
    req->set_base_patchset_id(parent->current_patchset_id());
    req->set_expected_parent_patchset_id(parent->current_patchset_id());
    return Ok();
  }
  // Neither parent nor tree: the base commit that the caller already put in the request stands.
  if (tree == nullptr) return Ok();
  VN_TRY(landed, worktree::ResolveLandedParentEdits(
                     call, sc, state.base_commit_id, tree, &cs));
  // Only the flag is used here; the edits that come with it are left aside, because the flag ends
  // the modify with the advice to sync.
  if (landed.second) {
    return Fail(clibase::UserError(
        "parent_landed_needs_sync",
        "parent changeset has already landed and this changeset must be "
        "rebased onto the new base",
        "Run vn modify --sync to capture local changes and rebase onto the "
        "latest base in one patchset."));
  }
  return Ok();
}

// The measurement of the workspace's edits against the changeset's parent,
// kept for a second run after an autofix hook: over a lazy workspace's
// layers with the ancestors' edits, else against the base snapshot read in
// place with the edits of the parent's patchsets over it as a patch.
struct ModifyMeasure {
  worktree::LazyLayerSource layer;
  // The commit that the ancestors' edits were resolved against; it is filled in over a lazy
  // workspace and stays empty otherwise.
  std::string ancestor_base;
  worktree::FileEdits ancestors;
  // The open base snapshot and the patch over it serve a checkout that is not lazy. Both are kept
  // because each run reads through them, and the check runs use the snapshot again.
  workspace::LazyBaseSnapshot own;
  workspace::BaseSnapshotPatch through_parent;
  size_t left_out = 0;  // edits --exclude kept out of the patchset
  // Holds the address of this struct and references to the caller's context, host, user and
  // config. Once it is set the struct must not be copied or moved, and all of those must outlive
  // it.
  std::function<Result<worktree::FileEdits>()> run;
};

Status PrepareModifyMeasure(const Context& ctx, const Context& call,
                            const std::shared_ptr<rpc::Channel>& conn,
                            const worktree::Host& host,
                            const worktree::StackClient& sc,
                            const UserConfig& user, const workspace::Config& ws,
                            const State& state, const std::string& parent_id,
                            v1::ChangesetStack* tree, ModifyMeasure* m) {
  VN_TRY(layer, worktree::LazyLayerEditSourceFor(host, ws, {}));
  m->layer = std::move(layer);
  if (m->layer.lazy) {
    // The state's base commit goes before the one in the config, and the ancestors' edits are
    // resolved over the commit chosen here.
    m->ancestor_base =
        clibase::FirstNonEmpty({state.base_commit_id, ws.base_commit_id});
    VN_TRY(a, worktree::ResolveStackAncestorEdits(call, sc, m->ancestor_base,
                                                  tree, parent_id));
    m->ancestors = std::move(a);
    // The source gets the ancestors' edits so that the measurement starts from the state through
    // the parent; the copy in the struct is used again for the check runs.
    m->layer.source->ancestor_edits = m->ancestors;
    const int cpus = CPUs();
    m->run = [&ctx, conn, &host, &user, &ws, m,
              cpus]() -> Result<worktree::FileEdits> {
      // The lazy layers supply the edits, so the snapshot handed over is an empty one.
      const workspace::BaseSnapshot none;
      VN_TRY(got, worktree::SnapshotEditsFromSourceWithStats(
                      ctx, conn, *m->layer.source, &none, true, host, user, ws,
                      CaptureHashWorkers(cpus), CaptureUploadWorkers(cpus),
                      nullptr, nullptr));
      // Set anew on each run, so that after a second measurement the count belongs to the edits
      // that are uploaded.
      m->left_out = got.excluded;
      return std::move(got.edits);
    };
    return Ok();
  }
  VN_CHECK_OK(worktree::OpenHostBaseSnapshot(host, &m->own));
  // Unlike the lazy branch, this resolves over the commit that the opened snapshot itself names,
  // so the patch below fits the files it is laid on.
  VN_TRY(a, worktree::ResolveStackAncestorEdits(call, sc, m->own.commit_id(),
                                                tree, parent_id));
  m->ancestors = std::move(a);
  VN_TRY(patch, worktree::PatchOfFileEdits(m->own.Files(), m->ancestors, ws));
  m->through_parent = std::move(patch);
  m->run = [&ctx, conn, &host, &user, &ws, m]() -> Result<worktree::FileEdits> {
    VN_TRY(got, worktree::SnapshotEditsAgainstPatchedBaseUploaded(
                    ctx, conn, host, user, ws, m->own, m->through_parent));
    m->left_out = got.excluded;
    return std::move(got.edits);
  };
  return Ok();
}

// The pre-modify (and, with a message, commit-msg) hooks; the edits are
// measured again when a hook fixed files.
Status RunModifyHooks(clibase::App& app, const Context& ctx,
                      const std::shared_ptr<rpc::Channel>& conn,
                      const Deps& deps, const clibase::Options& opts,
                      const UserConfig& user, const workspace::Config& ws,
                      const v1::Changeset& cs, std::string_view message,
                      ModifyMeasure& m, worktree::FileEdits* edits) {
  auto root = deps.workspaceRoot(app);
  // The loader meant for hooks is used when one is set, and the ordinary base snapshot otherwise;
  // a missing root is carried as an error to the test below.
  Result<workspace::BaseSnapshot> hook_base =
      !root ? Result<workspace::BaseSnapshot>(std::unexpected(root.error()))
      : deps.LoadBaseSnapshotForHooks ? deps.LoadBaseSnapshotForHooks(ws)
                                      : deps.readBaseSnapshot(app);
  // Without a root or a base the hooks are passed over and the modify goes on. An error from the
  // hook run itself, by contrast, ends it.
  if (!root || !hook_base) return Ok();
  const std::string trimmed = Trim(message);
  std::vector<std::string> events = {"pre-modify"};
  if (!trimmed.empty()) events.push_back("commit-msg");
  // Without a new message the hooks get the present title, and commit-msg is not among the events.
  std::string hook_message = trimmed.empty() ? cs.title() : trimmed;
  VN_TRY(ran, deps.RunWorkspaceHooks(ctx, opts, conn, user, ws, *root,
                                     *hook_base, events, editSlicePaths(*edits),
                                     hook_message, false));
  // The files have changed under the first measurement, so its edits are replaced as a whole. The
  // hooks are not run a second time on the result.
  if (ran.Autofix) {
    VN_TRY(again, m.run());
    *edits = std::move(again);
  }
  return Ok();
}

// The check runs bundled with the patchset, judged on the changeset's whole
// effect (its ancestors' edits with its own).
Status AddBundledCheckRuns(const Context& ctx, const Deps& deps,
                           const clibase::Options& opts,
                           const workspace::Config& ws, const State& state,
                           const std::string& parent_id, const ModifyMeasure& m,
                           const worktree::FileEdits& edits,
                           v1::UpdateChangesetRequest* req) {
  std::string commit = clibase::FirstNonEmpty(
      {state.base_commit_id, req->base_commit_id(), ws.base_commit_id});
  // The ancestors' edits were resolved over ancestor_base, so the check runs of a lazy workspace
  // must name that same commit.
  if (m.layer.lazy && !Trim(m.ancestor_base).empty()) commit = m.ancestor_base;
  // Starts as the changeset's own edits and stays so when there are no ancestors to add or when
  // composing fails, which does not stop the modify.
  worktree::FileEdits effective = edits;
  if (m.layer.lazy && !m.ancestors.empty() && m.layer.source->fs) {
    auto composed = worktree::ComposeLazyEffectiveEdits(
        m.layer.source->fs->Base().get(), m.ancestors, edits, ws);
    if (composed) effective = std::move(*composed);
  } else if (!m.layer.lazy && !parent_id.empty()) {
    auto composed =
        worktree::EffectiveEditsOverBase(m.own.Files(), m.ancestors, edits, ws);
    if (composed) effective = std::move(*composed);
  }
  // Both sets are passed: the effect over the base commit, and the changeset's own edits by
  // themselves.
  VN_TRY(runs,
         deps.ResolveBundledCheckRuns(ctx, opts, ws, commit, effective, edits,
                                      deps.LocalCI, deps.NoLocalCI));
  for (auto& r : runs) *req->add_bundled_check_runs() = std::move(r);
  return Ok();
}

// The upload, journalled so that a retry after a kill takes up the patchset
// the server made; the state then names it.
Result<v1::Patchset> UploadModify(
    clibase::App& app, const Deps& deps, const Context& call,
    const v1::ChangesetServiceClient& changesets, const std::string& root,
    const v1::Changeset& cs, const worktree::FileEdits& edits,
    bool own_conflicts, v1::UpdateChangesetRequest& req, State* state) {
  for (const auto& e : edits) *req.add_file_edits() = e;
  // The journal has to be on disk before the request goes out. It records the patchset the state
  // still names, which is what AdoptJournalledUpload compares when a run was cut off after the
  // server had answered.
  if (!root.empty()) {
    VN_CHECK_OK(WriteModifyJournal(root, {cs.id(),
                                          state->current_patchset_id,
                                          state->base_commit_id,
                                          {edits.begin(), edits.end()}}));
  }
  // A failure here returns with the journal still in place; the next run looks for its patchset on
  // the server and then removes it.
  VN_TRY(ps, changesets.UpdateChangeset(call, req));
  // Lets a test stop the run between the server's answer and the write of the state, the gap that
  // the journal covers.
  VN_CHECK_OK(workspace::TestFaultAfter(
      app.Getenv(workspace::kTestFailAfterEnv), "modify_patchset"));
  state->current_patchset_id = ps->id();
  if (!cs.stack_id().empty()) state->active_stack_id = cs.stack_id();
  // The state goes to disk before the journal is removed; in the other order, a stop in between
  // would leave no trace of the new patchset in the workspace.
  VN_CHECK_OK(deps.writeWorkspaceState(app, *state));
  if (!root.empty()) VN_CHECK_OK(RemoveModifyJournal(root));
  // Cleared last, once a patchset with the resolved files exists, so that a failed upload leaves
  // the conflict record as it was.
  if (own_conflicts) VN_CHECK_OK(deps.clearWorkspaceConflictState(app));
  return std::move(*ps);
}

Status ReportModify(clibase::App& app, const clibase::Options& opts,
                    const v1::Changeset& cs, const v1::Patchset& ps,
                    const std::optional<AttachConversationOutput>& conv,
                    const std::optional<DependentsRestack>& dependents) {
  const std::string display = PatchsetDisplayID(cs.id());
  ChangesetOutput out = ModifyOutput(app, cs, ps, conv);
  if (opts.JSONOutput()) {
    // The JSON output carries nothing about the dependents; a restack that did not go through
    // shows in the returned status.
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
  } else if (!opts.quiet) {
    std::ostream& w = app.Stdout();
    w << fmt::format("updated {} patchset {}\n", display, ps.number());
    if (!out.web_url.empty()) w << fmt::format("view: {}\n", out.web_url);
    if (conv)
      w << fmt::format("conversation: {}\n", formatConversationBrief(*conv));
    if (dependents) PrintDependentsRestack(app, *dependents);
  }
  // Comes after the output, so the new patchset is reported even when the restack makes the
  // command fail.
  return dependents ? DependentsRestackResult(*dependents) : Ok();
}

}  // namespace

// Refusals that need local data alone come before the server is dialled, and the others before the
// upload. The upload is the turning point: if the conversation, the title or the restack fails
// after it, the new patchset stays and the state already names it, so a further run starts from
// there.
Status RunStackModifyWithVerify(clibase::App& app, const Context& ctx,
                                std::string_view message, bool skip_dependents,
                                bool all, bool skip_hooks, const Deps& deps,
                                const clibase::Options& opts) {
  (void)all;  // every edit the snapshot finds is taken
  VN_TRY(local, deps.loadLocalState(app));
  const UserConfig& user = local.user;
  const workspace::Config& ws = local.workspace;
  // A copy that the adoption, the upload and the restack change in turn, while user and ws remain
  // references into local.
  State state = local.state;
  VN_CHECK_OK(RefuseModifyState(state));
  worktree::Host host = deps.worktreeHost(app);
  VN_TRY(own_conflicts,
         RefuseUnresolvedOwnConflicts(
             app, deps, host, ws, state,
             "Resolve conflict markers, then run vn modify again."));

  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  ConnCloser closer{conn};
  Context call = deps.authContext(app, ctx, user);
  v1::ChangesetServiceClient changesets(conn);
  v1::ChangesetStackServiceClient stacks(conn);
  worktree::StackClient sc{&changesets, &host, user};

  v1::GetChangesetRequest get;
  get.set_changeset_id(state.current_changeset_id);
  VN_TRY(cs_read, changesets.GetChangeset(call, get));
  // Read once and not refreshed after the upload, so its current patchset remains the one from
  // before this run.
  const v1::Changeset cs = *cs_read;
  // A workspace without a root of its own (a lazy one) keeps no journal.
  const std::string root = deps.workspaceRoot(app).value_or("");
  // Must come before RefuseNewerPatchset, which would otherwise take the patchset of this
  // workspace's own interrupted upload for somebody else's newer one.
  VN_CHECK_OK(AdoptJournalledUpload(app, deps, opts, root, cs, &state));
  VN_CHECK_OK(RefuseClosedChangeset(cs));
  VN_CHECK_OK(RefuseNewerPatchset(cs, state));
  v1::UpdateChangesetRequest req;
  req.set_changeset_id(cs.id());
  // Taken from the state after the adoption above, which may have changed it.
  req.set_expected_current_patchset_id(state.current_patchset_id);
  req.set_base_commit_id(state.base_commit_id);

  VN_TRY(tree, ReadChangesetTree(call, stacks, cs, state.current_patchset_id));
  v1::ChangesetStack* tree_ptr = tree ? &*tree : nullptr;
  VN_CHECK_OK(SetPatchsetBase(call, changesets, sc, state, cs, tree_ptr, &req));

  ModifyMeasure measure;
  VN_CHECK_OK(PrepareModifyMeasure(ctx, call, conn, host, sc, user, ws, state,
                                   cs.parent_changeset_id(), tree_ptr,
                                   &measure));
  VN_TRY(edits, measure.run());
  // Over a checkout that still shows the tree as it stood before the parent
  // got a newer patchset (or the changeset another parent), the edits hold
  // the older files too; the check is made where the edits are measured
  // over the base read in place.
  if (tree && !measure.layer.lazy) {
    // The patchset whose base shows which state of the parent the workspace was built on; when the
    // changeset has no current patchset, the check is left out.
    const v1::Patchset* mine = nullptr;
    for (const auto& p : cs.patchsets())
      if (p.id() == cs.current_patchset_id()) mine = &p;
    if (mine != nullptr) {
      VN_CHECK_OK(RefuseOlderView(
          app, deps, call, changesets, ws, *tree, cs.parent_changeset_id(),
          mine->base_patchset_id(), measure.ancestors, edits, "vn modify"));
    }
  }
  // Run before the check runs are resolved and the request is filled, since a fix made by a hook
  // replaces the edits that both are built from.
  if (!skip_hooks && deps.RunWorkspaceHooks) {
    VN_CHECK_OK(RunModifyHooks(app, ctx, conn, deps, opts, user, ws, cs,
                               message, measure, &edits));
  }
  if (deps.ResolveBundledCheckRuns) {
    VN_CHECK_OK(AddBundledCheckRuns(ctx, deps, opts, ws, state,
                                    cs.parent_changeset_id(), measure, edits,
                                    &req));
  }
  // Looks at the final edits, after any second measurement, as the last step before they are
  // journalled and sent.
  VN_CHECK_OK(RefuseMarkedEdits(host, ws, edits, "vn modify"));
  VN_TRY(ps, UploadModify(app, deps, call, changesets, root, cs, edits,
                          own_conflicts, req, &state));

  VN_TRY(conv, maybeAttachOrAdvanceConversation(app, ctx, conn, cs.id(), &ps,
                                                deps, opts, user));
  VN_CHECK_OK(RenameChangeset(call, changesets, cs.id(), message));

  std::optional<DependentsRestack> dependents;
  if (!cs.stack_id().empty() && !skip_dependents) {
    // Tells the restack whether edits kept out of the patchset still lie in the workspace, and
    // passes the state for it to work on.
    VN_TRY(r, RestackDependents(app, ctx, conn, deps, user, ws, cs.stack_id(),
                                cs.id(), "", measure.left_out > 0, &state));
    dependents = std::move(r);
  }
  return ReportModify(app, opts, cs, ps, conv, dependents);
}

}  // namespace vn::cmd::changeset
