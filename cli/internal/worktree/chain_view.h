// What a checkout on a changeset of a dependency tree shows once the tree
// moved on without it: the chain of patchsets its state names, from a
// patchset down its base patchsets, rather than the current patchset of
// every ancestor (an ancestor got a newer patchset, or the changeset another
// parent, elsewhere or by a run whose answer was lost).
#ifndef VN_CLI_INTERNAL_WORKTREE_CHAIN_VIEW_H_
#define VN_CLI_INTERNAL_WORKTREE_CHAIN_VIEW_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/worktree/edits.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::worktree {

// Every patchset of a tree's changesets, read once: the entries' own
// changesets where the tree answer carries them, the others fetched.
class TreeChains {
 public:
  // None when a changeset of the tree cannot be read.
  static std::optional<TreeChains> Read(
      const Context& actx, const v1::ChangesetServiceClient& changesets,
      const v1::ChangesetStack& tree);

  // The base carried through the chain that ends at patchset_id; none when
  // the chain cannot be followed to the base's own commit.
  std::optional<BaseSnapshot> Snapshot(BaseSnapshot base,
                                       std::string_view patchset_id,
                                       const Config& cfg) const;

  // Whether the chain that ends at patchset_id is the tree's path through
  // the changeset named: each patchset its changeset's current one, each
  // changeset the tree parent of the one above, down to the root. Such a
  // chain shows the tree as it is; false when it cannot be told.
  bool IsTreePath(std::string_view named, std::string_view patchset_id) const;

  // The tree's changeset of that id; null when the tree has none.
  const v1::Changeset* ChangesetOf(const std::string& id) const;

 private:
  std::optional<std::vector<const v1::Patchset*>> Chain(
      std::string_view patchset_id, const std::string* base_commit) const;

  std::map<std::string, v1::Patchset> by_id_;
  std::map<std::string, const v1::Changeset*> owner_;
  std::map<std::string, v1::Changeset> changesets_;
  std::map<std::string, std::string> parent_;  // changeset -> tree parent
};

// TreeChains::Read, then its Snapshot.
std::optional<BaseSnapshot> ChainSnapshot(
    const Context& actx, const v1::ChangesetServiceClient& changesets,
    BaseSnapshot base, const v1::ChangesetStack& tree,
    std::string_view patchset_id, const Config& cfg);

// Whether the checkout holds what the chain's snapshot has, rather than the
// tree's current one, at some path where the two differ: there it shows the
// ancestors as they stood before the tree changed, and edits measured
// against the current snapshot would undo the tree's change. holds(path,
// file) answers whether the checkout has that file at the path (null: no
// file there).
bool ShowsOlder(const BaseSnapshot& chain, const BaseSnapshot& current,
                const std::function<bool(const std::string&,
                                         const BaseSnapshotFile*)>& holds);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_CHAIN_VIEW_H_
