// What a checkout shows against its current changeset. The tree's snapshot
// of the current changeset uses every ancestor's current patchset; once an
// ancestor got a new patchset elsewhere, a checkout written before shows the
// patchsets its own state names instead: the chain from the state's
// patchset down its base patchsets. A checkout equal to either holds no
// local edits. The base snapshot of a large checkout is read once and turns
// into the current snapshot in place; a move to another changeset keeps only
// the base's files under the paths that the patchsets on either way touch.
#include <latch>
#include <set>
#include <thread>

#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/workspace/base_snapshot_patch.h"
#include "cli/internal/worktree/chain_view.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/scan.h"

namespace vn::cmd::stack {

namespace {

Result<std::vector<v1::Patchset>> PathPatchsets(
    const Context& ctx, const worktree::StackClient& client,
    std::string_view base_commit, v1::ChangesetStack* tree,
    std::string_view changeset_id) {
  if (tree == nullptr || Blank(changeset_id))
    return std::vector<v1::Patchset>{};
  VN_CHECK_OK(CheckParentLinks(tree, changeset_id));
  return worktree::ResolveStackPathPatchsets(ctx, client, base_commit, tree,
                                             changeset_id);
}

// The paths the patchsets' edits read or write.
void AddTouched(const std::vector<v1::Patchset>& patchsets,
                std::set<std::string>* out) {
  for (const v1::Patchset& p : patchsets) {
    for (const v1::FileEdit& e : p.file_edits())
      worktree::AddTouchedPaths(e, out);
  }
}

}  // namespace

Status ApplyPatchsets(BaseSnapshot* snap,
                      const std::vector<v1::Patchset>& patchsets,
                      const Config& cfg) {
  for (const v1::Patchset& p : patchsets) {
    worktree::FileEdits edits(p.file_edits().begin(), p.file_edits().end());
    VN_CHECK_OK(worktree::ApplyFileEditsToSnapshot(snap, edits, cfg));
  }
  return Ok();
}

Result<BaseSnapshot> CarryThrough(const Context& ctx,
                                  const worktree::StackClient& client,
                                  BaseSnapshot base, v1::ChangesetStack* tree,
                                  std::string_view changeset_id,
                                  const Config& cfg) {
  VN_TRY(patchsets,
         PathPatchsets(ctx, client, base.commit_id, tree, changeset_id));
  VN_CHECK_OK(ApplyPatchsets(&base, patchsets, cfg));
  return base;
}

BaseSnapshot SnapshotPart(const BaseSnapshot& snap,
                          const std::vector<std::string>& paths) {
  BaseSnapshot out;
  out.commit_id = snap.commit_id;
  for (const std::string& p : paths) {
    const std::string below = p.ends_with('/') ? p : p + "/";
    if (auto it = snap.files.find(p); it != snap.files.end())
      out.files.insert(*it);
    for (auto it = snap.files.lower_bound(below);
         it != snap.files.end() && it->first.starts_with(below); ++it) {
      out.files.insert(*it);
    }
  }
  return out;
}

namespace {

// The common case of a move, seen without a map of every file: a full
// checkout that shows its current changeset exactly. The base is read into
// its compact index; the patchsets on either way are applied to the base's
// files under the paths they touch alone, which are all they can change;
// and the scan compares the checkout with the base so patched, building
// nothing per file when every file agrees. Gives nothing when the
// workspace is not a full checkout or its checkout differs anywhere: the
// full view then tells what differs (and is the one that needs the scan's
// files and the whole current snapshot).
Result<std::optional<CheckoutView>> ViewUnchangedCheckout(
    clibase::App& app, const Context& ctx, v1::ChangesetStack* tree,
    const Deps& deps, const worktree::Host& host,
    const worktree::StackClient& client, const Config& cfg, const State& state,
    std::string_view target_id) {
  VN_TRY(root, worktree::HostWorkspaceRoot(host));
  if (!worktree::HostLazyWorkspaceID(host, root).empty())
    return std::optional<CheckoutView>();
  CheckoutView view;
  ::vn::workspace::LazyBaseSnapshot base;
  ::vn::workspace::BaseSnapshotPatch patch;
  ::vn::workspace::PatchedBaseFiles current;
  // Built beside the scan, which needs it only once it looks a tracked
  // file up.
  Status built = Ok();
  std::latch current_done(1);
  std::jthread builder([&] {
    built = [&]() -> Status {
      VN_CHECK_OK(deps.openStackBase(&app, &base));
      const std::string commit(base.commit_id());
      VN_TRY(on_path, PathPatchsets(ctx, client, commit, tree,
                                    state.current_changeset_id));
      std::set<std::string> touched;
      AddTouched(on_path, &touched);
      if (!Blank(target_id)) {
        VN_TRY(to_target, PathPatchsets(ctx, client, commit, tree, target_id));
        AddTouched(to_target, &touched);
        view.target_patchsets = std::move(to_target);
      }
      view.touched.assign(touched.begin(), touched.end());
      BaseSnapshot part =
          worktree::BaseFilesAtPaths(base.Files(), commit, view.touched);
      view.current = part;
      VN_CHECK_OK(ApplyPatchsets(&view.current, on_path, cfg));
      worktree::PutPartChanges(part, view.current, &patch);
      if (!Blank(target_id)) view.touched_base = std::move(part);
      current = ::vn::workspace::PatchedBaseFiles(base.Files(), &patch);
      return Ok();
    }();
    current_done.count_down();
  });
  auto ready = [&] { current_done.wait(); };
  worktree::ScanStats stats;
  auto scanned = worktree::ScanFilesWithStats(
      ctx, host, cfg, 0, ::vn::workspace::BaseFilesRef(&current), &stats,
      nullptr, ready, /*omit_if_same=*/true);
  ready();
  builder.join();
  // The base's failure comes first: the scan may have failed for want of it.
  VN_CHECK_OK(built);
  if (!scanned) return Fail(scanned.error());
  if (!stats.same_as_base) return std::optional<CheckoutView>();
  view.exact = true;
  view.current_whole = false;
  return std::optional<CheckoutView>(std::move(view));
}

}  // namespace

Result<CheckoutView> ViewCheckout(clibase::App& app, const Context& ctx,
                                  Conn conn, v1::ChangesetStack* tree,
                                  const Deps& deps, const UserConfig& user,
                                  const Config& cfg, const State& state,
                                  std::string_view target_id) {
  worktree::Host host = deps.worktreeHost(&app);
  v1::ChangesetServiceClient changesets(conn);
  worktree::StackClient client = StackClientOf(&changesets, &host, user);
  VN_TRY(unchanged, ViewUnchangedCheckout(app, ctx, tree, deps, host, client,
                                          cfg, state, target_id));
  if (unchanged) return std::move(*unchanged);
  CheckoutView view;
  // The current snapshot (the base read from disk, the patchsets on the path
  // from the server) is built on a thread of its own while the checkout is
  // scanned: the scan needs it only to compare, at its end.
  Status built = Ok();
  std::latch current_done(1);
  std::jthread builder([&] {
    built = [&]() -> Status {
      VN_TRY(base, deps.readStackBaseSnapshot(&app));
      VN_TRY(on_path, PathPatchsets(ctx, client, base.commit_id, tree,
                                    state.current_changeset_id));
      if (!Blank(target_id)) {
        VN_TRY(to_target,
               PathPatchsets(ctx, client, base.commit_id, tree, target_id));
        std::set<std::string> touched;
        AddTouched(on_path, &touched);
        AddTouched(to_target, &touched);
        view.touched.assign(touched.begin(), touched.end());
        view.touched_base = SnapshotPart(base, view.touched);
        view.target_patchsets = std::move(to_target);
      }
      view.current = std::move(base);
      return ApplyPatchsets(&view.current, on_path, cfg);
    }();
    current_done.count_down();
  });
  auto current_ready = [&]() -> Status {
    current_done.wait();
    return built;
  };
  VN_TRY(edits, worktree::SnapshotEditsAgainstPendingBase(
                    ctx, conn, view.current, current_ready, host, user, cfg));
  builder.join();
  view.files = std::move(edits.files);
  view.changed = changedPathsFromEdits(edits.edits);
  view.exact = view.changed.empty();
  if (view.exact) return view;
  // The base went into the current snapshot; the rare check of the chain
  // reads it again.
  VN_TRY(again, deps.readStackBaseSnapshot(&app));
  std::optional<BaseSnapshot> shown = worktree::ChainSnapshot(
      deps.authContext(ctx, user), changesets, std::move(again), *tree,
      state.current_patchset_id, cfg);
  if (!shown) return view;
  VN_TRY(root, worktree::HostWorkspaceRoot(host));
  if (!worktree::HostLazyWorkspaceID(host, root).empty()) {
    // A lazy layer's edits name the files that differ alone, not the whole
    // tree, so the layer is compared with the chain's snapshot itself.
    VN_TRY(against_chain,
           worktree::SnapshotEditsAgainstPendingBase(
               ctx, conn, *shown, []() -> Status { return Ok(); }, host, user,
               cfg));
    if (changedPathsFromEdits(against_chain.edits).empty())
      view.changed.clear();
    return view;
  }
  // The scan's files answer for the chain's snapshot too: only the
  // comparison differs.
  BaseSnapshot working;
  working.commit_id = shown->commit_id;
  for (const auto& [path, f] : view.files) {
    working.files[std::string(path)] = worktree::BaseFileOf(f);
  }
  if (worktree::DiffSnapshots(*shown, working).empty()) {
    view.changed.clear();
  } else {
    const auto& files = view.files;
    view.shows_older = worktree::ShowsOlder(
        *shown, view.current,
        [&files](const std::string& p, const worktree::BaseSnapshotFile* f) {
          auto it = files.find(p);
          if (f == nullptr) return it == files.end();
          return it != files.end() &&
                 it->second.content_hash == f->content_hash;
        });
  }
  return view;
}

Result<std::optional<BaseSnapshot>> ChainShownSnapshot(
    clibase::App& app, const Context& ctx, Conn conn,
    const v1::ChangesetStack& tree, const Deps& deps, const UserConfig& user,
    const Config& cfg, std::string_view patchset_id) {
  VN_TRY(base, deps.readStackBaseSnapshot(&app));
  v1::ChangesetServiceClient changesets(conn);
  return worktree::ChainSnapshot(deps.authContext(ctx, user), changesets,
                                 std::move(base), tree, patchset_id, cfg);
}

Result<CheckoutRead> ReadCheckout(clibase::App& app, const Context& ctx,
                                  Conn conn, v1::ChangesetStack* tree,
                                  const Deps& deps, const UserConfig& user,
                                  const Config& cfg, const State& state) {
  VN_TRY(view,
         ViewCheckout(app, ctx, std::move(conn), tree, deps, user, cfg, state));
  CheckoutRead out;
  out.changed = std::move(view.changed);
  out.shows_older = view.shows_older;
  if (!out.changed.empty()) return out;
  if (!view.files.empty()) {
    out.files = std::move(view.files);
    return out;
  }
  BaseSnapshot shown;
  if (view.current_whole) {
    shown = std::move(view.current);
  } else {
    VN_TRY(base, deps.readStackBaseSnapshot(&app));
    for (const std::string& p : view.touched) base.files.erase(p);
    for (auto& [p, f] : view.current.files) base.files[p] = std::move(f);
    shown = std::move(base);
  }
  for (const auto& [p, f] : shown.files) {
    if (f.content_hash.empty()) continue;
    out.files.insert_or_assign(p, worktree::WorkingFileOf(f));
  }
  return out;
}

}  // namespace vn::cmd::stack
