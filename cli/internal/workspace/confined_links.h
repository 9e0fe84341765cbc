// The link rules of the confined writer (confined_links.cc): a link is
// written as a link only when it stays inside the workspace and out of .vn,
// on disk or in a tree not yet written, and a run's links are judged again
// once it has placed its files.
#ifndef VN_CLI_INTERNAL_WORKSPACE_CONFINED_LINKS_H_
#define VN_CLI_INTERNAL_WORKSPACE_CONFINED_LINKS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::workspace {

// Whether a link at link_path (inside root) with this target may be created or
// followed: a relative target that resolves inside the root, not to the root
// itself and not into .vn, also through every link met on the way.
bool IsSafeRelativeSymlink(const std::string& root,
                           const std::string& link_path,
                           std::string_view target);

// IsSafeRelativeSymlink for a tree that is not on disk: link_target gives the
// target of a root-relative path that is a link in the tree (nullopt when it
// is none), and the links met on the way are resolved through it. The same
// rule holds: a relative target that resolves inside the root, not to the
// root itself and not into .vn, also through every link on the way.
using TreeLinkTarget =
    std::function<std::optional<std::string>(const std::string& rel)>;
bool IsSafeTreeSymlink(std::string_view link_rel, std::string_view target,
                       const TreeLinkTarget& link_target);

// A link a run places: its workspace-relative path and its target.
struct LinkToPlace {
  std::string rel;
  std::string target;
};

// Links are judged against the tree a run made, not the order it wrote them
// in. A link is judged on disk through the links it meets when it is
// written, so one written before the rest of its chain (a link to a link to a
// file not yet there) was refused as dangling and written as a regular file
// holding its target; and one that stayed inside may now leave the root
// through a link written after it. Once a run has placed its files:
//   - each link of written whose path still holds exactly its target as a
//     regular file, and which is safe now, is placed as a link, round after
//     round until none is (a chain takes at most its length in rounds);
//   - then each link at rels (the tree's links a run may have changed) that
//     now resolves outside the root is replaced by a regular file holding its
//     target, as an unsafe link is written, until no link changes.
Status SettleConfinedLinks(const std::string& root,
                           const std::vector<LinkToPlace>& written,
                           const std::vector<std::string>& rels);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_CONFINED_LINKS_H_
