/*
 * Rebuilds the snapshot a checkout was shown by following patchsets down their bases and replaying
 * their file edits. TreeChains::Read loads the tree's changesets once and indexes their patchsets;
 * Chain walks that index from tip to root, and both Snapshot and IsTreePath work on its result.
 * ShowsOlder stands apart: it compares two finished snapshots and asks a callback what the
 * checkout holds where they differ.
 */
#include "cli/internal/worktree/chain_view.h"

#include <map>
#include <set>
#include <vector>

#include "core/strings/strings.h"

namespace vn::worktree {

namespace {

// An empty kind counts as "patchset", but a blank id makes the patchset the root of its chain.
bool BasedOnPatchset(const v1::Patchset& p) {
  return (p.base_kind().empty() || p.base_kind() == "patchset") &&
         !strings::Blank(p.base_patchset_id());
}

}  // namespace

std::optional<TreeChains> TreeChains::Read(
    const Context& actx, const v1::ChangesetServiceClient& changesets,
    const v1::ChangesetStack& tree) {
  TreeChains out;
  for (const v1::ChangesetStackEntry& e : tree.entries()) {
    v1::Changeset cs;
    // An entry whose changeset lists no patchsets is fetched like one without a changeset, since
    // the chains are built from patchsets.
    if (e.has_changeset() && e.changeset().patchsets_size() > 0) {
      cs = e.changeset();
    } else {
      v1::GetChangesetRequest req;
      req.set_changeset_id(e.changeset_id());
      auto got = changesets.GetChangeset(actx, req);
      if (!got) return std::nullopt;
      cs = std::move(**got);
    }
    out.parent_[e.changeset_id()] = e.parent_changeset_id();
    // owner_ points at this map element. Map nodes stay put through later inserts and when the map
    // is moved, so the pointers hold after the return; a copied TreeChains would still point into
    // its source.
    const v1::Changeset& kept = out.changesets_[e.changeset_id()] =
        std::move(cs);
    for (const v1::Patchset& p : kept.patchsets()) {
      out.by_id_[p.id()] = p;
      out.owner_[p.id()] = &kept;
    }
  }
  return out;
}

// The chain that ends at patchset_id, tip first; none when it cannot be
// followed to base_commit (to any commit when base_commit is null).
std::optional<std::vector<const v1::Patchset*>> TreeChains::Chain(
    std::string_view patchset_id, const std::string* base_commit) const {
  std::vector<const v1::Patchset*> chain;
  std::set<std::string> seen;
  for (std::string id = strings::Trim(patchset_id);;) {
    auto it = by_id_.find(id);
    // An unknown id ends the walk, and so does one seen before, which keeps a cycle of bases from
    // looping forever.
    if (it == by_id_.end() || !seen.insert(id).second) return std::nullopt;
    chain.push_back(&it->second);
    if (BasedOnPatchset(it->second)) {
      id = strings::Trim(it->second.base_patchset_id());
      continue;
    }
    // Only the root patchset's commit is compared; those above it build on patchsets.
    if (base_commit != nullptr && it->second.base_commit_id() != *base_commit)
      return std::nullopt;
    return chain;
  }
}

std::optional<BaseSnapshot> TreeChains::Snapshot(BaseSnapshot base,
                                                 std::string_view patchset_id,
                                                 const Config& cfg) const {
  if (strings::Blank(patchset_id)) return std::nullopt;
  // Reads base.commit_id, so it has to run before base is moved from below.
  auto chain = Chain(patchset_id, &base.commit_id);
  if (!chain) return std::nullopt;
  BaseSnapshot out = std::move(base);
  // The chain is tip first and edits build on each other, so it is replayed backwards: p3, p2, p1
  // is applied as p1, p2, p3.
  for (auto p = chain->rbegin(); p != chain->rend(); ++p) {
    FileEdits edits((*p)->file_edits().begin(), (*p)->file_edits().end());
    if (!ApplyFileEditsToSnapshot(&out, edits, cfg)) return std::nullopt;
  }
  return out;
}

bool TreeChains::IsTreePath(std::string_view named,
                            std::string_view patchset_id) const {
  auto chain = Chain(patchset_id, nullptr);
  if (!chain) return false;
  std::string want(named);
  for (const v1::Patchset* p : *chain) {
    // Cannot throw: Read fills by_id_ and owner_ together.
    const v1::Changeset* cs = owner_.at(p->id());
    if (cs->id() != want || cs->current_patchset_id() != p->id()) return false;
    auto up = parent_.find(want);
    want = up == parent_.end() ? "" : up->second;
  }
  // A chain that stops short of the tree's root leaves the next parent's id here, and the answer
  // is false.
  return want.empty();
}

const v1::Changeset* TreeChains::ChangesetOf(const std::string& id) const {
  auto it = changesets_.find(id);
  return it == changesets_.end() ? nullptr : &it->second;
}

std::optional<BaseSnapshot> ChainSnapshot(
    const Context& actx, const v1::ChangesetServiceClient& changesets,
    BaseSnapshot base, const v1::ChangesetStack& tree,
    std::string_view patchset_id, const Config& cfg) {
  if (strings::Blank(patchset_id)) return std::nullopt;
  std::optional<TreeChains> t = TreeChains::Read(actx, changesets, tree);
  if (!t) return std::nullopt;
  return t->Snapshot(std::move(base), patchset_id, cfg);
}

bool ShowsOlder(const BaseSnapshot& chain, const BaseSnapshot& current,
                const std::function<bool(const std::string&,
                                         const BaseSnapshotFile*)>& holds) {
  // Walks both sorted maps in step, so each path is met once, and the two files are compared where
  // both have it.
  auto a = chain.files.begin(), b = current.files.begin();
  while (a != chain.files.end() || b != current.files.end()) {
    if (b == current.files.end() ||
        (a != chain.files.end() && a->first < b->first)) {
      if (holds(a->first, &a->second)) return true;
      ++a;
    } else if (a == chain.files.end() || b->first < a->first) {
      // The path is only in the current snapshot, so the chain's state there is no file, which
      // null asks about.
      if (holds(b->first, nullptr)) return true;
      ++b;
    } else {
      if (!SameSnapshotFile(a->second, b->second) &&
          holds(a->first, &a->second))
        return true;
      ++a;
      ++b;
    }
  }
  return false;
}

}  // namespace vn::worktree
