// `vn switch <changeset>` in a checkout that stands on no tree: the road back
// onto a tree the workspace left, as a sync leaves it when the workspace's
// own changeset landed with edits it never held while a dependent of it
// stays open. The tree is brought onto the workspace's base first (its
// landed changesets' dependents become roots and are replayed), then the
// checkout is made to show the changeset with the uncaptured edits carried
// onto it: a path the changeset's side leaves as the base has it keeps the
// edit, a path both changed is merged three ways, its conflict regions
// marked and recorded.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/submit.h"
#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/workspace/confined_backup.h"
#include "cli/internal/worktree/carry_edits.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/scan.h"
#include "contracts/model/model.h"
#include "rpc/status.h"

namespace vn::cmd::stack {

namespace {

bool Landed(const v1::ChangesetStackEntry& e) {
  return e.has_changeset() && Trim(e.changeset().status()) == "submitted";
}

// Whether the tree needs replaying before the workspace's base shows it: it
// stands on another commit, or an open changeset still stands on a landed
// one.
bool NeedsReplayOnto(const v1::ChangesetStack& tree, std::string_view base) {
  if (tree.base_commit_id() != base) return true;
  std::set<std::string> landed;
  for (const auto& e : tree.entries())
    if (Landed(e)) landed.insert(e.changeset_id());
  for (const auto& e : tree.entries())
    if (!Landed(e) && landed.contains(e.parent_changeset_id())) return true;
  return false;
}

// The tree the changeset belongs to, on the workspace's base.
Result<v1::ChangesetStack> TreeOnBase(const Context& actx, Conn conn,
                                      const std::string& stack_id,
                                      const std::string& base) {
  v1::ChangesetStackServiceClient stacks(conn);
  v1::GetStackRequest get;
  get.set_stack_id(stack_id);
  VN_TRY(tree, stacks.GetStack(actx, get));
  if (!NeedsReplayOnto(*tree, base)) return std::move(*tree);
  VN_CHECK_OK(
      changeset::PromoteOpenChildrenOfSubmittedParents(actx, stacks, &*tree));
  v1::RestackRequest restack;
  restack.set_stack_id(stack_id);
  restack.set_target_base_commit_id(base);
  VN_TRY(replayed, stacks.Restack(actx, restack));
  (void)replayed;
  VN_TRY(again, stacks.GetStack(actx, get));
  if (again->base_commit_id() != base) {
    return Fail(UserFail(
        "workspace_base_mismatch",
        fmt::format("dependency tree {} stands on another commit than the "
                    "workspace",
                    stack_id),
        "Run vn sync, then vn switch again."));
  }
  return std::move(*again);
}

// The changeset the selector names, when it is an open one of a tree; none
// when the server does not know it or it stands in no tree.
Result<std::optional<v1::Changeset>> OpenTreeChangeset(
    const Context& actx, Conn conn, const std::string& selector) {
  v1::ChangesetServiceClient changesets(conn);
  v1::GetChangesetRequest req;
  req.set_changeset_id(selector);
  auto cs = changesets.GetChangeset(actx, req);
  if (!cs) {
    const rpc::Code code = rpc::CodeOf(cs.error());
    if (code == rpc::Code::kNotFound || code == rpc::Code::kPermissionDenied)
      return std::nullopt;
    return Fail(cs.error());
  }
  const std::string status = Trim((*cs)->status());
  if ((*cs)->stack_id().empty() || (!status.empty() && status != "draft"))
    return std::nullopt;
  return std::move(**cs);
}

struct Joined {
  v1::Changeset target;
  std::vector<std::string> kept;
  std::vector<std::string> merged;
  std::vector<::vn::workspace::Conflict> conflicts;
  std::string backup_dir;
};

// The checkout's files moved from the base onto the tree's snapshot of the
// target, the uncaptured edits carried along; then the state.
Result<Joined> CarryOnto(clibase::App& app, const Context& ctx, Conn conn,
                         const Deps& deps, const LocalState& local,
                         v1::ChangesetStack* tree,
                         const v1::ChangesetStackEntry& entry) {
  const UserConfig& user = local.user;
  const Config& cfg = local.workspace;
  const Context actx = deps.authContext(ctx, user);
  VN_TRY(root, deps.workspaceRoot(&app));
  worktree::Host host = deps.worktreeHost(&app);
  v1::ChangesetServiceClient changesets(conn);
  worktree::StackClient client = StackClientOf(&changesets, &host, user);
  Joined out;
  out.target = entry.changeset();
  const std::string target_id = entry.changeset_id();
  VN_CHECK_OK(CheckParentLinks(tree, target_id));
  VN_TRY(base, deps.readStackBaseSnapshot(&app));
  VN_TRY(to, CarryThrough(ctx, client, base, tree, target_id, cfg));
  VN_TRY(scanned, worktree::ScanFiles(host, cfg, &base.files));
  const std::vector<std::string> edited =
      worktree::ChangedPathsFromSnapshot(base.files, scanned);
  // Conflict markers the edits still hold (a sync's conflict over them,
  // left unresolved) are never carried onto a changeset.
  worktree::FileEdits files;
  for (const std::string& path : edited) {
    if (auto f = scanned.find(path); f != scanned.end()) {
      v1::FileEdit& e = files.emplace_back();
      e.set_op("upsert");
      e.set_path(path);
      e.set_mode(f->second.mode);
    }
  }
  VN_CHECK_OK(worktree::RefuseMarkedEdits(
      host, cfg, files, "vn switch " + model::ShortChangesetID(target_id)));
  // The target's replay may have left conflicts of its own: they are marked
  // and recorded as any switch onto it marks them, unless the user's edits
  // change their paths, whose files would then hold markers in markers.
  worktree::PatchsetConflicts own =
      worktree::CurrentPatchsetConflicts(out.target);
  std::vector<std::string> met;
  for (const std::string& path : worktree::ConflictPaths(own.conflicts)) {
    if (std::find(edited.begin(), edited.end(), path) != edited.end())
      met.push_back(path);
  }
  if (!met.empty()) {
    const std::string shown = model::ShortChangesetID(target_id);
    clibase::Error e = clibase::UserError(
        "switch_meets_conflicts",
        fmt::format("cannot carry your edits onto {}: its replay onto the "
                    "workspace's commit left conflicts in {}, which your "
                    "edits change; the workspace is as it was",
                    shown, strings::Join(met, ", ")),
        "Run vn create to capture your edits in a new changeset.");
    e.remediation_command = "vn create";
    return Fail(std::move(e));
  }
  VN_TRY(cache, deps.objectCache(&app));
  v1::BlobServiceClient blob(conn);
  v1::SliceRef slice;
  slice.set_account(cfg.account);
  slice.set_slice(cfg.slice);
  const worktree::SideContent content =
      worktree::CachedOrFetched(actx, cache.get(), blob, slice);
  worktree::CarriedEdits carried;
  for (const auto& [path, sides] : worktree::DifferingPaths(base, to)) {
    VN_CHECK_OK(worktree::CarryEditsAtPath(root, cfg, base.commit_id, path,
                                           sides.first, sides.second, content,
                                           &carried));
  }
  // What stays a local edit once the target shows: the changed paths whose
  // file is not the target's own.
  for (const std::string& path : edited) {
    auto f = scanned.find(path);
    const worktree::PathSide have =
        f == scanned.end()
            ? worktree::PathSide{}
            : worktree::PathSide{true, std::string(f->second.content_hash),
                                 f->second.mode};
    if (!(have == worktree::SnapshotSide(to, path))) out.kept.push_back(path);
  }
  if (!carried.backup.empty()) {
    VN_TRY(dir, ::vn::workspace::BackupUncommittedEdits(root, carried.backup));
    out.backup_dir = dir;
  }
  VN_CHECK_OK(worktree::PlaceCarriedWrites(root, carried.writes));
  State state = local.state;
  state.active_stack_id = tree->id();
  state.current_changeset_id = target_id;
  state.current_patchset_id = out.target.current_patchset_id();
  VN_CHECK_OK(deps.writeWorkspaceState(&app, state));
  if (!own.conflicts.empty()) {
    VN_CHECK_OK(worktree::MaterializeStackRestackConflicts(
        ctx, conn, own.conflicts, host, user, cfg));
    for (auto& c : own.conflicts) carried.conflicts.push_back(std::move(c));
  }
  if (carried.conflicts.empty()) {
    VN_CHECK_OK(deps.clearWorkspaceConflictState(&app));
  } else {
    VN_CHECK_OK(deps.writeWorkspaceConflictState(
        &app, ConflictState{base.commit_id, base.commit_id, target_id,
                            state.current_patchset_id, carried.conflicts}));
  }
  out.merged = std::move(carried.merged);
  out.conflicts = std::move(carried.conflicts);
  return out;
}

}  // namespace

Result<bool> SwitchOntoTreeLeft(clibase::App& app, const Context& ctx,
                                std::string_view selector, const Deps& deps,
                                const clibase::Options& opts) {
  VN_TRY(local, LoadTreeState(app, deps, false));
  if (!local.state.active_stack_id.empty() || Blank(selector)) return false;
  VN_TRY(lazy, deps.currentLazyWorkspace());
  if (lazy) return false;
  VN_TRY(conn, DialFor(app, ctx, local.user));
  CommandConn closer{conn};
  const Context actx = deps.authContext(ctx, local.user);
  VN_TRY(cs, OpenTreeChangeset(actx, conn, std::string(Trim(selector))));
  if (!cs) return false;
  VN_TRY(tree,
         TreeOnBase(actx, conn, cs->stack_id(), local.state.base_commit_id));
  const v1::ChangesetStackEntry* entry =
      StackEntryByChangesetSelector(&tree, cs->id());
  if (entry == nullptr || !entry->has_changeset()) return false;
  VN_TRY(joined, CarryOnto(app, ctx, conn, deps, local, &tree, *entry));
  const std::string shown = clibase::FirstNonEmpty(
      {model::ShortChangesetID(joined.target.id()), joined.target.id()});
  if (opts.JSONOutput()) {
    SwitchOutput out;
    out.changeset_id = joined.target.id();
    out.patchset_id = joined.target.current_patchset_id();
    out.patchset_number = joined.target.current_patchset_number();
    out.dependency_id = tree.id();
    out.kept_paths = joined.kept;
    out.merged_paths = joined.merged;
    out.conflict_paths = worktree::ConflictPaths(joined.conflicts);
    out.backup_dir = joined.backup_dir;
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
  } else if (!opts.quiet) {
    std::ostream& w = app.Stdout();
    w << "active: " << shown << "\n";
    if (!joined.backup_dir.empty())
      w << "your uncommitted edits were copied to " << joined.backup_dir
        << " first\n";
    if (!joined.kept.empty()) {
      w << fmt::format(
          "{} path(s) you changed stay edits on {} that it does not hold: "
          "{}\n",
          joined.kept.size(), shown, strings::Join(joined.kept, ", "));
    }
    for (const std::string& path : worktree::ConflictPaths(joined.conflicts))
      w << "  conflict: " << path << "\n";
  }
  if (!joined.conflicts.empty()) {
    clibase::Error e = clibase::UserError(
        "sync_conflicts",
        fmt::format("{} path(s) hold conflict markers",
                    worktree::ConflictPaths(joined.conflicts).size()),
        fmt::format("Resolve the conflicts, then run vn modify to record "
                    "your edits on {} (or vn create for a new changeset on "
                    "it).",
                    shown));
    e.remediation_command = "vn modify";
    return Fail(std::move(e));
  }
  if (!joined.kept.empty() && !opts.JSONOutput() && !opts.quiet) {
    app.Stdout() << fmt::format(
        "hint: Run vn modify to record them on {}, or vn create for a new "
        "changeset on it.\n",
        shown);
  }
  return true;
}

}  // namespace vn::cmd::stack
