// A tree's changeset that the server replayed onto another commit while the
// checkout still shows the patchset it held (a sync cut short once the
// server had replayed the tree, a replay made from another workspace), with
// edits of the user's beyond that patchset: the tree's sync would refuse the
// edits and vn modify --sync the older patchset, each naming the other. The
// checkout is brought onto the replayed patchset and its commit instead,
// each path the two views disagree on merged three ways (the held view as
// the base, the checkout as ours, the replayed view as theirs); the edits
// stay uncaptured for vn modify to take up.
#include <fmt/format.h>

#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/worktree/carry_edits.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/scan.h"
#include "cli/internal/worktree/stack.h"
#include "cli/internal/worktree/tree_answer.h"
#include "core/strings/strings.h"

namespace vn::cmd::workspacecmd {

namespace {

// What the checkout shows now and what it is to show: the tree's view
// through the held patchset over the old base, and through the replayed one
// over the tree's commit.
struct TwoViews {
  BaseSnapshot held;
  BaseSnapshot replayed;
  BaseSnapshot new_base;
};

Result<TwoViews> ViewsOfTheReplay(clibase::App& app, const SyncRunInputs& in,
                                  const v1::ChangesetStack& tree) {
  const State& state = in.state;
  TwoViews v;
  VN_TRY(held,
         SyncStackPreSnapshot(app, in.ctx, in.conn, in.base, &tree, *in.deps,
                              in.user, in.cfg, state.current_changeset_id,
                              state.current_patchset_id, false));
  v.held = std::move(held);
  v1::RepositoryServiceClient repo(in.conn);
  VN_TRY(listed, worktree::RemoteWorkspaceFiles(in.actx, repo,
                                                tree.base_commit_id(), in.cfg));
  v.new_base =
      NewBaseSnapshot(tree.base_commit_id(), std::move(listed), &in.base.files);
  worktree::Host host = WorktreeHostOf(*in.deps, &app);
  v1::ChangesetServiceClient changesets(in.conn);
  worktree::StackClient client{&changesets, &host, in.user};
  v1::ChangesetStack copy = tree;
  VN_TRY(replayed, worktree::StackSnapshotThroughChangesetFromBase(
                       in.actx, client, v.new_base, &copy,
                       state.current_changeset_id, in.cfg));
  v.replayed = std::move(replayed);
  return v;
}

}  // namespace

Result<bool> BringInReplayedPatchset(clibase::App& app, SyncRunInputs& in,
                                     const v1::Patchset& newer,
                                     SyncOutput* out) {
  State& state = in.state;
  if (state.active_stack_id.empty() || in.root.empty()) return false;
  VN_TRY(lazy, CurrentLazyWorkspaceOf(*in.deps));
  if (lazy) return false;
  v1::ChangesetStackServiceClient stacks(in.conn);
  v1::GetStackRequest get;
  get.set_stack_id(state.active_stack_id);
  VN_TRY(tree,
         worktree::GetTree(in.actx, stacks, get, {state.current_patchset_id},
                           in.base.commit_id));
  const std::string commit = tree->base_commit_id();
  const v1::Patchset* now = PatchsetNewerThanHeld(
      *tree, state.current_changeset_id, state.current_patchset_id);
  if (now == nullptr || now->id() != newer.id() || commit.empty() ||
      newer.base_commit_id() != commit) {
    return false;
  }
  VN_TRY(views, ViewsOfTheReplay(app, in, *tree));
  worktree::Host host = WorktreeHostOf(*in.deps, &app);
  host.dir = in.root;
  VN_TRY(scanned, worktree::ScanFiles(host, in.cfg, &views.held.files));
  // Without edits of the user's the tree's sync writes the replayed view
  // itself.
  if (worktree::ChangedPathsFromSnapshot(views.held.files, scanned).empty())
    return false;

  VN_TRY(carried,
         CarryIntoCheckout(app, in,
                           worktree::DifferingPaths(views.held, views.replayed),
                           commit, out));
  const std::string old_base = in.old_base;
  state.base_commit_id = commit;
  state.current_patchset_id = newer.id();
  in.cfg.base_commit_id = commit;
  ConflictState record;
  if (!carried.conflicts.empty()) {
    record = ConflictState{old_base, commit, state.current_changeset_id,
                           newer.id(), carried.conflicts};
  }
  VN_CHECK_OK(CommitWorkspaceBaseOf(*in.deps, app, in.cfg, state,
                                    views.new_base, record));
  in.base = std::move(views.new_base);
  in.base_read.reset();
  in.old_base = commit;
  // On the same commit the replay was onto a newer patchset of its parent.
  const std::string onto =
      commit == old_base ? "its parent's newer patchset" : ShortCommit(commit);
  return ReportBroughtIn(
      app, in,
      fmt::format("patchset {} of {} was replayed onto {} by the server: the "
                  "workspace now stands on it, with your edits merged in",
                  newer.number(),
                  ShortChangesetLabel(state.current_changeset_id), onto),
      newer, old_base, std::move(carried.conflicts), out);
}

}  // namespace vn::cmd::workspacecmd
