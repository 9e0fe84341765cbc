/*
 * Resolves one changeset in a dependency tree to the patchsets beneath it, root first, and turns
 * them into edits or a base snapshot. When the workspace's base commit agrees with the tree's, the
 * path follows parent links and takes each changeset's current patchset. When they differ, it
 * follows base links from patchset to patchset until one rests on the workspace's commit.
 * Changesets fetched on the way are stored in the caller's tree, so later calls find them there.
 */
#include "cli/internal/worktree/stack.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "cli/clibase/error.h"
#include "core/encoding/utf8.h"
#include "rpc/status.h"

namespace vn::worktree {

namespace {

vn::Error BaseMismatch() {
  return clibase::UserError(
      "workspace_base_mismatch",
      "workspace base does not match the active dependency tree "
      "base",
      "Run vn sync before editing these dependencies, or "
      "initialize a fresh workspace.");
}
vn::Error EntryNotFound() {
  return clibase::UserError("stack_entry_not_found", "changeset not found",
                            "Run vn deps to inspect available changesets.");
}

// An empty kind counts as a patchset base as long as an id is given. With any other kind the base
// commit decides, even if a patchset id is set.
bool BasedOnPatchset(const v1::Patchset& p) {
  return (p.base_kind().empty() || p.base_kind() == "patchset") &&
         !encoding::TrimSpace(p.base_patchset_id()).empty();
}

// An unknown commit on either side counts as agreement, so only two known and different commits
// lead to the patchset chain.
bool BasesAgree(std::string_view base, const v1::ChangesetStack& tree) {
  return base.empty() || tree.base_commit_id().empty() ||
         base == tree.base_commit_id();
}

// The pointers lead into the tree itself, so filling an entry through them changes the caller's
// tree; they hold only while no entry is added or removed. Of two entries with the same id the
// later one wins.
std::map<std::string, v1::ChangesetStackEntry*> Index(
    v1::ChangesetStack* tree) {
  std::map<std::string, v1::ChangesetStackEntry*> out;
  for (auto& e : *tree->mutable_entries()) {
    if (e.changeset_id().empty()) continue;
    out[e.changeset_id()] = &e;
  }
  return out;
}

Context CallContext(const StackClient& c, const Context& ctx) {
  return c.host ? HostAuthContext(*c.host, ctx, c.user) : ctx;
}

// Asks the server only when the entry has no changeset or has one without patchsets. Null is a
// normal result, not an error: nothing is embedded and there is no client to ask.
Result<const v1::Changeset*> EnsureEntryChangeset(const Context& ctx,
                                                  const StackClient& c,
                                                  v1::ChangesetStackEntry* e) {
  if (e == nullptr) return nullptr;
  const bool embedded = e->has_changeset();
  if ((embedded && e->changeset().patchsets_size() > 0) ||
      c.changesets == nullptr) {
    return embedded ? &e->changeset() : nullptr;
  }
  v1::GetChangesetRequest req;
  req.set_changeset_id(e->changeset_id());
  auto got = c.changesets->GetChangeset(CallContext(c, ctx), req);
  if (!got) {
    const auto code = rpc::CodeOf(got.error());
    // An embedded changeset without patchsets is still used when the server lacks the call or the
    // changeset. Other failures are returned, since going on would hide patchsets that may exist.
    if (embedded &&
        (code == rpc::Code::kUnimplemented || code == rpc::Code::kNotFound)) {
      return &e->changeset();
    }
    return Fail(got.error());
  }
  *e->mutable_changeset() = std::move(**got);
  if (c.filled != nullptr) *c.filled = true;
  return &e->changeset();
}

// The chain p1..pn = the patchset named, each based on the one before, p1 on
// base_commit; nothing when the walk leaves the tree, loops or ends on
// another commit.
Result<std::optional<std::vector<v1::Patchset>>> ChainAnchoredAtBase(
    const Context& ctx, const StackClient& c, std::string_view base_commit,
    v1::ChangesetStack* tree, std::string_view patchset_id) {
  std::string id(encoding::TrimSpace(patchset_id));
  if (tree == nullptr || base_commit.empty() || id.empty()) {
    return std::optional<std::vector<v1::Patchset>>{};
  }
  // Takes in older patchsets as well as current ones, as a base link may name either. The pointers
  // stay good because an entry is filled before its own patchsets are indexed, and later entries
  // leave it alone.
  std::map<std::string, const v1::Patchset*> by_id;
  for (auto& e : *tree->mutable_entries()) {
    VN_TRY(cs, EnsureEntryChangeset(ctx, c, &e));
    if (cs == nullptr) continue;
    for (const auto& p : cs->patchsets()) {
      if (!p.id().empty()) by_id[p.id()] = &p;
    }
  }
  std::vector<v1::Patchset> chain;
  std::set<std::string> seen;
  for (;;) {
    auto it = by_id.find(id);
    // A repeated id means a loop and an unknown one means the chain has left the tree. Either ends
    // the walk, which therefore cannot run forever.
    if (!seen.insert(id).second || it == by_id.end()) {
      return std::optional<std::vector<v1::Patchset>>{};
    }
    chain.push_back(*it->second);
    if (BasedOnPatchset(*it->second)) {
      id = std::string(encoding::TrimSpace(it->second->base_patchset_id()));
      continue;
    }
    // The first patchset that rests on a commit ends the chain, and that commit must be the one
    // asked for. With pb based on pa0 and pa0 on c0, a walk from pb collects pb, pa0 and returns
    // pa0, pb; asked for c9, it returns nothing.
    if (it->second->base_commit_id() != base_commit) {
      return std::optional<std::vector<v1::Patchset>>{};
    }
    std::reverse(chain.begin(), chain.end());
    return std::optional(std::move(chain));
  }
}

// The changesets from the tree's root down to the one named, root first, as
// the tree holds them (those it does not carry fetched into it), without a
// copy of any: a caller that wants their edits copies those alone.
Result<std::vector<const v1::Changeset*>> StackPath(
    const Context& ctx, const StackClient& c, std::string_view base_commit,
    v1::ChangesetStack* tree, const std::string& id) {
  // Checked before the lookup, so a mismatch is reported even when the id is not in the tree
  // either.
  if (!BasesAgree(base_commit, *tree)) return Fail(BaseMismatch());
  auto index = Index(tree);
  auto it = index.find(id);
  if (it == index.end()) return Fail(EntryNotFound());
  std::vector<v1::ChangesetStackEntry*> path;
  std::set<std::string> seen;
  for (v1::ChangesetStackEntry* e = it->second; e != nullptr;) {
    // A tree whose parent links loop is refused rather than walked forever.
    if (!seen.insert(e->changeset_id()).second) {
      return Fail(
          fmt::format("dependency tree parent links loop at changeset {}",
                      e->changeset_id()));
    }
    path.push_back(e);
    if (e->parent_changeset_id().empty()) break;
    auto p = index.find(e->parent_changeset_id());
    // A parent that the tree does not hold ends the walk without an error, and the path then
    // starts at the topmost entry present.
    e = p == index.end() ? nullptr : p->second;
  }
  std::reverse(path.begin(), path.end());
  const Context call = CallContext(c, ctx);
  std::vector<const v1::Changeset*> out;
  for (v1::ChangesetStackEntry* e : path) {
    // Unlike EnsureEntryChangeset, this cannot do without a changeset: a gap would silently drop
    // an ancestor's edits, so the whole path fails instead. One embedded without patchsets is
    // taken as it is.
    if (!e->has_changeset()) {
      if (c.changesets == nullptr) {
        return Fail(fmt::format(
            "changeset {} of the dependency tree is not loaded and there is "
            "no server connection",
            e->changeset_id()));
      }
      v1::GetChangesetRequest req;
      req.set_changeset_id(e->changeset_id());
      VN_TRY(got, c.changesets->GetChangeset(call, req));
      *e->mutable_changeset() = std::move(*got);
      if (c.filled != nullptr) *c.filled = true;
    }
    out.push_back(&e->changeset());
  }
  return out;
}

}  // namespace

// Copies the path, so the result stays valid after the tree changes. A null tree or blank id gives
// an empty list, not an error.
Result<std::vector<v1::Changeset>> ResolveStackPathChangesets(
    const Context& ctx, const StackClient& c, std::string_view base_commit,
    v1::ChangesetStack* tree, std::string_view changeset_id) {
  const std::string id(encoding::TrimSpace(changeset_id));
  if (tree == nullptr || id.empty()) return std::vector<v1::Changeset>{};
  VN_TRY(path, StackPath(ctx, c, base_commit, tree, id));
  std::vector<v1::Changeset> out;
  out.reserve(path.size());
  for (const v1::Changeset* cs : path) out.push_back(*cs);
  return out;
}

Result<std::vector<v1::Patchset>> ResolveStackPathPatchsets(
    const Context& ctx, const StackClient& c, std::string_view base_commit,
    v1::ChangesetStack* tree, std::string_view changeset_id) {
  const std::string id(encoding::TrimSpace(changeset_id));
  if (tree == nullptr || id.empty()) return std::vector<v1::Patchset>{};
  std::vector<v1::Patchset> out;
  if (BasesAgree(base_commit, *tree)) {
    VN_TRY(changesets,
           ResolveStackPathChangesets(ctx, c, base_commit, tree, id));
    for (const auto& cs : changesets) {
      if (const v1::Patchset* p = CurrentPatchset(&cs)) out.push_back(*p);
    }
    return out;
  }
  auto index = Index(tree);
  auto it = index.find(id);
  if (it == index.end()) return Fail(EntryNotFound());
  // The commits differ, so parent links are put aside and the chain starts at this changeset's
  // current patchset. The patchsets below it may be older than the current ones of their
  // changesets.
  VN_TRY(cs, EnsureEntryChangeset(ctx, c, it->second));
  const v1::Patchset* current = CurrentPatchset(cs);
  if (current != nullptr && !current->id().empty()) {
    const std::string pid = current->id();
    VN_TRY(chain, ChainAnchoredAtBase(ctx, c, base_commit, tree, pid));
    if (chain) return std::move(*chain);
  }
  return Fail(BaseMismatch());
}

// Edits are joined root first and not reduced: a path touched by two patchsets appears twice, and
// the later edit must be applied last. The named changeset's own edits close the list.
Result<FileEdits> ResolveStackAncestorEdits(const Context& ctx,
                                            const StackClient& c,
                                            std::string_view base_commit,
                                            v1::ChangesetStack* tree,
                                            std::string_view changeset_id) {
  const std::string id(encoding::TrimSpace(changeset_id));
  if (tree != nullptr && !id.empty() && BasesAgree(base_commit, *tree)) {
    // The tree's own path: the edits of each current patchset are copied
    // once, straight from the tree.
    VN_TRY(path, StackPath(ctx, c, base_commit, tree, id));
    FileEdits out;
    for (const v1::Changeset* cs : path) {
      if (const v1::Patchset* p = CurrentPatchset(cs))
        out.insert(out.end(), p->file_edits().begin(), p->file_edits().end());
    }
    return out;
  }
  // Serves differing commits, and also a null tree or blank id, which yield no patchsets and so an
  // empty list.
  VN_TRY(patchsets,
         ResolveStackPathPatchsets(ctx, c, base_commit, tree, changeset_id));
  FileEdits out;
  for (const auto& p : patchsets) {
    out.insert(out.end(), p.file_edits().begin(), p.file_edits().end());
  }
  return out;
}

// Works on a copy, so the caller's base is untouched even when an edit fails to apply. Patchsets
// must be applied in path order, since each one builds on the files left by those before it.
Result<BaseSnapshot> StackSnapshotThroughChangesetFromBase(
    const Context& ctx, const StackClient& c, const BaseSnapshot& base,
    v1::ChangesetStack* tree, std::string_view changeset_id,
    const Config& cfg) {
  if (tree == nullptr || encoding::TrimSpace(changeset_id).empty()) return base;
  BaseSnapshot out = base;
  VN_TRY(patchsets,
         ResolveStackPathPatchsets(ctx, c, base.commit_id, tree, changeset_id));
  for (const auto& p : patchsets) {
    FileEdits edits(p.file_edits().begin(), p.file_edits().end());
    VN_CHECK_OK(ApplyFileEditsToSnapshot(&out, edits, cfg));
  }
  return out;
}

Result<BaseSnapshot> StackBaseSnapshotThroughChangeset(
    const Context& ctx, const StackClient& c, v1::ChangesetStack* tree,
    std::string_view changeset_id, const Config& cfg) {
  if (c.host == nullptr) return Fail("worktree host is required");
  VN_TRY(base, HostReadBaseSnapshot(*c.host));
  return StackSnapshotThroughChangesetFromBase(ctx, c, base, tree, changeset_id,
                                               cfg);
}

// Applies only to a changeset with no parent, in a workspace whose base differs from the tree's.
// Here an unknown commit on either side means nothing found, unlike in BasesAgree.
Result<std::pair<FileEdits, bool>> ResolveLandedParentEdits(
    const Context& ctx, const StackClient& c, std::string_view workspace_base,
    v1::ChangesetStack* tree, const v1::Changeset* cs) {
  const std::pair<FileEdits, bool> none{{}, false};
  if (cs == nullptr ||
      !encoding::TrimSpace(cs->parent_changeset_id()).empty() ||
      tree == nullptr || workspace_base.empty() ||
      tree->base_commit_id().empty() ||
      workspace_base == tree->base_commit_id()) {
    return none;
  }
  const v1::Patchset* current = CurrentPatchset(cs);
  if (current == nullptr || !BasedOnPatchset(*current)) return none;
  const std::string base_id = current->base_patchset_id();
  // The chain starts at the patchset that cs was based on, not at its current one, so the edits of
  // cs itself stay out. A chain that misses the workspace's commit means nothing found, while a
  // failed fetch is still an error.
  VN_TRY(chain, ChainAnchoredAtBase(ctx, c, workspace_base, tree, base_id));
  if (!chain) return none;
  FileEdits out;
  for (const auto& p : *chain) {
    out.insert(out.end(), p.file_edits().begin(), p.file_edits().end());
  }
  return std::pair{std::move(out), true};
}

// Builds a small base holding just the files that the edits name, so the work follows the number
// of edits and not the size of the manifest. Without ancestors the local edits are returned
// unreduced.
Result<FileEdits> ComposeLazyEffectiveEdits(const lazyfs::Manifest* manifest,
                                            const FileEdits& ancestors,
                                            const FileEdits& local,
                                            const Config& cfg) {
  if (ancestors.empty()) return local;
  BaseSnapshot partial;
  auto load = [&](std::string_view raw) {
    const std::string p(encoding::TrimSpace(raw));
    if (p.empty() || partial.files.contains(p) || manifest == nullptr) return;
    auto entry = manifest->Lookup(p);
    if (!entry || entry->kind == lazyfs::Kind::kDir) return;
    auto rel = worktree::RelPath(p, cfg);
    if (!rel) return;
    // The size is set to 0 and not taken from the manifest, so these records must not be used for
    // sizes.
    partial.files[p] = BaseSnapshotFile{p, std::move(*rel), entry->content_hash,
                                        NormalizeMode(entry->mode), 0};
  };
  for (const FileEdits* list : {&ancestors, &local}) {
    for (const auto& e : *list) {
      // Both names are loaded, so that an edit with an old path finds its source as well as its
      // target in the partial base.
      load(e.path());
      load(e.old_path());
    }
  }
  return NetEditsOverPart(partial, ancestors, local, cfg);
}

}  // namespace vn::worktree
