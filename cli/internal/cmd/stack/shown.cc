// What a checkout shows against its current changeset. The tree's snapshot
// of the current changeset uses every ancestor's current patchset; once an
// ancestor got a new patchset elsewhere, a checkout written before shows the
// patchsets its own state names instead: the chain from the state's
// patchset down its base patchsets. A checkout equal to either holds no
// local edits.
#include <map>
#include <set>

#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/worktree/edits.h"

namespace vn::cmd::stack {

namespace {

bool BasedOnPatchset(const v1::Patchset& p) {
  return (p.base_kind().empty() || p.base_kind() == "patchset") &&
         !Blank(p.base_patchset_id());
}

// The base carried through the chain that ends at patchset_id; none when
// the chain cannot be followed to the base's own commit.
std::optional<BaseSnapshot> ChainSnapshot(
    const Context& actx, const v1::ChangesetServiceClient& changesets,
    const BaseSnapshot& base, const v1::ChangesetStack& tree,
    std::string_view patchset_id, const Config& cfg) {
  if (Blank(patchset_id)) return std::nullopt;
  std::map<std::string, v1::Patchset> by_id;
  for (const v1::ChangesetStackEntry& e : tree.entries()) {
    v1::Changeset cs;
    if (e.has_changeset() && e.changeset().patchsets_size() > 0) {
      cs = e.changeset();
    } else {
      v1::GetChangesetRequest req;
      req.set_changeset_id(e.changeset_id());
      auto got = changesets.GetChangeset(actx, req);
      if (!got) return std::nullopt;
      cs = std::move(**got);
    }
    for (const v1::Patchset& p : cs.patchsets()) by_id[p.id()] = p;
  }
  std::vector<const v1::Patchset*> chain;
  std::set<std::string> seen;
  for (std::string id = Trim(patchset_id);;) {
    auto it = by_id.find(id);
    if (it == by_id.end() || !seen.insert(id).second) return std::nullopt;
    chain.push_back(&it->second);
    if (BasedOnPatchset(it->second)) {
      id = Trim(it->second.base_patchset_id());
      continue;
    }
    if (it->second.base_commit_id() != base.commit_id) return std::nullopt;
    break;
  }
  BaseSnapshot out = base;
  for (auto p = chain.rbegin(); p != chain.rend(); ++p) {
    worktree::FileEdits edits((*p)->file_edits().begin(),
                              (*p)->file_edits().end());
    if (!worktree::ApplyFileEditsToSnapshot(&out, edits, cfg))
      return std::nullopt;
  }
  return out;
}

}  // namespace

Result<BaseSnapshot> CarryThrough(const Context& ctx,
                                  const worktree::StackClient& client,
                                  BaseSnapshot base, v1::ChangesetStack* tree,
                                  std::string_view changeset_id,
                                  const Config& cfg) {
  if (tree == nullptr || Blank(changeset_id)) return base;
  VN_TRY(patchsets, worktree::ResolveStackPathPatchsets(
                        ctx, client, base.commit_id, tree, changeset_id));
  for (const v1::Patchset& p : patchsets) {
    worktree::FileEdits edits(p.file_edits().begin(), p.file_edits().end());
    VN_CHECK_OK(worktree::ApplyFileEditsToSnapshot(&base, edits, cfg));
  }
  return base;
}

Result<CheckoutView> ViewCheckout(clibase::App& app, const Context& ctx,
                                  Conn conn, v1::ChangesetStack* tree,
                                  const Deps& deps, const UserConfig& user,
                                  const Config& cfg, const State& state) {
  worktree::Host host = deps.worktreeHost(&app);
  v1::ChangesetServiceClient changesets(conn);
  worktree::StackClient client = StackClientOf(&changesets, &host, user);
  CheckoutView view;
  VN_TRY(base, deps.readStackBaseSnapshot(&app));
  view.base = std::move(base);
  VN_TRY(current, CarryThrough(ctx, client, view.base, tree,
                               state.current_changeset_id, cfg));
  view.current = std::move(current);
  VN_TRY(edits, worktree::SnapshotEditsAgainstBase(ctx, conn, view.current,
                                                   false, host, user, cfg));
  view.files = std::move(edits.files);
  view.changed = changedPathsFromEdits(edits.edits);
  if (view.changed.empty()) return view;
  std::optional<BaseSnapshot> shown =
      ChainSnapshot(deps.authContext(ctx, user), changesets, view.base, *tree,
                    state.current_patchset_id, cfg);
  if (!shown) return view;
  // The scan's files answer for the chain's snapshot too: only the
  // comparison differs.
  BaseSnapshot working;
  working.commit_id = shown->commit_id;
  for (const auto& [path, f] : view.files) {
    working.files[path] =
        BaseSnapshotFile{f.path, f.rel_path, f.content_hash, f.mode, f.size};
  }
  if (worktree::DiffSnapshots(*shown, working).empty()) view.changed.clear();
  return view;
}

Result<std::vector<std::string>> LocalEditPaths(
    clibase::App& app, const Context& ctx, Conn conn, v1::ChangesetStack* tree,
    const Deps& deps, const UserConfig& user, const Config& cfg,
    const State& state) {
  VN_TRY(view,
         ViewCheckout(app, ctx, std::move(conn), tree, deps, user, cfg, state));
  return std::move(view.changed);
}

}  // namespace vn::cmd::stack
