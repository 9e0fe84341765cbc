/*
 * Compares the workspace's files with the snapshot a submit would land, and prints the paths left
 * over to standard error. The two WarnBefore entry points differ only in the label they pass and
 * in whether unlanded parents are named. Both go through one helper that reads the dependency
 * tree, refuses a stale patchset, and hands that same tree to UncapturedPaths so it is not fetched
 * a second time. The path list is returned even when nothing is printed, because structured output
 * has to carry it.
 */
#include "cli/internal/cmd/changeset/submit_uncaptured.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/modify_internal.h"
#include "cli/internal/cmd/changeset/submit.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/stack.h"
#include "cli/internal/worktree/tree_answer.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

namespace {

// The notice, before a submit along a tree's path (root first), of the
// parents it lands first (those not landed yet); nothing under --quiet or
// structured output.
void NoteParentsLanding(clibase::App& app, const clibase::Options& opts,
                        const std::vector<v1::ChangesetStackEntry>& path) {
  // A path of one entry is the changeset itself, so it has no parents to name. The loop below
  // stops one short of the end for the same reason.
  if (path.size() < 2 || opts.quiet || opts.JSONOutput()) return;
  std::vector<std::string> parents;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const v1::ChangesetStackEntry& e = path[i];
    // An entry that came without its changeset counts as not landed and is named. For a path of A
    // (submitted), B (open), C, the notice names only B.
    if (e.has_changeset() &&
        strings::TrimSpace(e.changeset().status()) == "submitted")
      continue;
    parents.push_back(DisplayID(e.changeset_id()));
  }
  if (parents.empty()) return;
  app.Stderr() << fmt::format(
      "submitting {} lands the changeset(s) it stands on first: {}\n",
      DisplayID(path.back().changeset_id()), strings::Join(parents, ", "));
}

}  // namespace

Status RefuseNewerPatchsetOfOpen(const v1::Changeset& cs,
                                 const workspace::State& state) {
  // The recorded patchset belongs to the workspace's current changeset, so any other changeset
  // passes unchecked. A submitted or abandoned one passes too.
  const std::string status(strings::TrimSpace(cs.status()));
  if (cs.id() != state.current_changeset_id || status == "submitted" ||
      status == "abandoned")
    return Ok();
  return RefuseNewerPatchset(cs, state);
}

Result<std::vector<std::string>> UncapturedPaths(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const Deps& deps, const UserConfig& user, const workspace::Config& ws,
    const workspace::State& state, const v1::Patchset* patchset,
    const v1::ChangesetStack* tree, std::vector<std::string>* partly) {
  VN_TRY(base, deps.readBaseSnapshot(app));
  worktree::Host host = deps.worktreeHost(app);
  // A copy, so that base stays untouched for the comparison that fills *partly at the end.
  BaseSnapshot lands = base;
  // Three cases decide what lands. A workspace in a tree stacks patchsets up to its changeset, a
  // caller's patchset is otherwise applied to the base, and with neither, lands stays equal to the
  // base and every local edit counts as uncaptured.
  if (!state.active_stack_id.empty() && !state.current_changeset_id.empty()) {
    const Context call = deps.authContext(app, ctx, user);
    v1::ChangesetServiceClient changesets(conn);
    v1::ChangesetStack read;
    if (tree != nullptr) {
      read = *tree;
    } else {
      v1::ChangesetStackServiceClient stacks(conn);
      v1::GetStackRequest get;
      get.set_stack_id(state.active_stack_id);
      VN_TRY(got,
             worktree::GetTree(call, stacks, get, {state.current_patchset_id}));
      read = std::move(*got);
    }
    worktree::StackClient sc{&changesets, &host, user};
    auto through = worktree::StackSnapshotThroughChangesetFromBase(
        call, sc, base, &read, state.current_changeset_id, ws);
    if (!through) {
      // Only a base mismatch becomes an empty list, so no path is warned about. Other errors are
      // passed up, and through the WarnBefore functions they reach the caller as a failure.
      if (clibase::IsUserErrorCode(through.error(), "workspace_base_mismatch"))
        return std::vector<std::string>{};
      return std::unexpected(through.error());
    }
    lands = std::move(*through);
  } else if (patchset != nullptr) {
    const worktree::FileEdits edits(patchset->file_edits().begin(),
                                    patchset->file_edits().end());
    VN_CHECK_OK(worktree::ApplyFileEditsToSnapshot(&lands, edits, ws));
  }
  // The edits are taken against what lands, not against the base, so captured work drops out. If
  // the base holds 1, the patchset makes it 2 and the file holds 2, there is no edit to report.
  VN_TRY(edits, worktree::SnapshotEditsAgainstBase(ctx, conn, lands, false,
                                                   host, user, ws));
  // The set sorts the paths and removes duplicates. A rename adds both its old and its new path,
  // while a created directory adds none.
  std::set<std::string> paths;
  for (const v1::FileEdit& e : edits.edits) {
    if (e.op() == "mkdir") continue;
    if (!e.path().empty()) paths.insert(e.path());
    if (!e.old_path().empty()) paths.insert(e.old_path());
  }
  if (partly != nullptr) {
    for (const std::string& p : paths) {
      auto was = base.files.find(p);
      auto now = lands.files.find(p);
      const bool in_base = was != base.files.end();
      const bool landing = now != lands.files.end();
      // A path is partly in when what lands already differs from the base there. With base 1,
      // landing 2 and a local 3 it is listed; with base 1, landing 1 and a local 3 it is not, nor
      // is a new local file absent from both. The first test also guards the second: once it is
      // false and landing is true, both iterators are valid.
      if (in_base != landing ||
          (landing && now->second.content_hash != was->second.content_hash))
        partly->push_back(p);
    }
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

void WarnUncaptured(clibase::App& app, const clibase::Options& opts,
                    std::string_view label,
                    const std::vector<std::string>& paths,
                    const std::vector<std::string>& partly) {
  // Unlike the parents notice, this does not look at opts.quiet, so the warning is still printed
  // under --quiet.
  if (paths.empty() || opts.JSONOutput()) return;
  app.Stderr() << fmt::format(
      "warning: {} path(s) changed in the workspace are not in {}{} and do "
      "not land with it as they stand: {}\n",
      paths.size(), label, partly.empty() ? "" : ", or only partly",
      strings::Join(paths, ", "));
  if (!partly.empty()) {
    app.Stderr() << fmt::format(
        "partly in {} (some of their edits land, the rest stay): {}\n", label,
        strings::Join(partly, ", "));
  }
  app.Stderr() << fmt::format(
      "hint: They stay local edits. To land them with it, run vn modify "
      "first, then vn submit.\n");
}

namespace {

// The workspace's tree read, the submit refused over a newer patchset of its
// changeset, and the paths that do not land with what is submitted (label)
// named and given back; with note_parents, the parents that land first too.
Result<std::vector<std::string>> WarnBeforeSubmitFromTree(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const Deps& deps, const clibase::Options& opts, const UserConfig& user,
    const workspace::State& state, bool note_parents, std::string_view label) {
  v1::ChangesetStackServiceClient stacks(conn);
  v1::GetStackRequest get;
  get.set_stack_id(state.active_stack_id);
  VN_TRY(tree, worktree::GetTree(deps.authContext(app, ctx, user), stacks, get,
                                 {state.current_patchset_id}));
  const std::vector<v1::ChangesetStackEntry> path =
      ActivePathOf(*tree, state.current_changeset_id);
  // This comes before either notice, so a refused submit announces nothing. An empty path, or a
  // last entry without its changeset, skips the check.
  if (!path.empty() && path.back().has_changeset())
    VN_CHECK_OK(RefuseNewerPatchsetOfOpen(path.back().changeset(), state));
  if (note_parents) NoteParentsLanding(app, opts, path);
  VN_TRY(local, deps.loadLocalState(app));
  std::vector<std::string> partly;
  // The patchset is null because the tree already supplies what lands.
  VN_TRY(paths, UncapturedPaths(app, ctx, conn, deps, user, local.workspace,
                                state, nullptr, &*tree, &partly));
  WarnUncaptured(app, opts, label, paths, partly);
  return paths;
}

}  // namespace

Result<std::vector<std::string>> WarnBeforePathSubmit(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const Deps& deps, const clibase::Options& opts, const UserConfig& user,
    const workspace::State& state) {
  return WarnBeforeSubmitFromTree(app, ctx, conn, deps, opts, user, state, true,
                                  DisplayID(state.current_changeset_id));
}

Result<std::vector<std::string>> WarnBeforeTreeSubmit(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const Deps& deps, const clibase::Options& opts, const UserConfig& user,
    const workspace::State& state) {
  return WarnBeforeSubmitFromTree(app, ctx, conn, deps, opts, user, state,
                                  false, "the dependency tree");
}

}  // namespace vn::cmd::changeset
