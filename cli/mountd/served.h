// The base tree as a lazy workspace serves it. A path the checkout writer
// would refuse to place into a full checkout (a .vn or .git segment, a NUL
// byte, a name longer than the file system allows, a link that resolves
// outside the workspace through the tree's links) is left out of the
// manifest while the rest is served, and is named in the workspace's
// refused-path record, as a full checkout does with what it cannot write.
#ifndef VN_CLI_MOUNTD_SERVED_H_
#define VN_CLI_MOUNTD_SERVED_H_

#include <memory>
#include <string>
#include <vector>

#include "cli/internal/workspace/refused.h"
#include "client/lazyfs/manifest.h"
#include "core/base/error.h"

namespace vn::mountd {

// The entries the workspace serves, in the given order, and the files and
// links it leaves out (a folder left out is named by the files below it).
struct ServedTree {
  std::vector<lazyfs::BaseEntry> entries;
  std::vector<lazyfs::LeftOutPath> left_out;
};
// whole says the list is the whole tree, so links are judged against it; a
// directory's listing alone (a lazy tree's) has its names judged only.
ServedTree ServeTree(std::vector<lazyfs::BaseEntry> all, bool whole = true);

// The manifest of the served part of a whole tree, its left-out paths
// attached; served (may be null) receives the entries its file is written
// from.
Result<std::shared_ptr<lazyfs::Manifest>> ServedManifest(
    std::string commit, std::vector<lazyfs::BaseEntry> all,
    std::vector<lazyfs::BaseEntry>* served = nullptr);

// Why a path of a switch's change set may not be served: the writer's own
// refusal of its name, or Ok.
Status CheckServedPath(std::string_view path);

// The refused-path records of left-out paths.
std::vector<workspace::RefusedPath> RefusedPathsOf(
    const std::vector<lazyfs::LeftOutPath>& left_out);

// The record in the workspace's metadata folder after a move onto a base
// whose left-out paths are known: exactly those (the paths of the old base
// the new one lacks are gone with it).
Status RecordLeftOut(const std::string& vn_dir,
                     const lazyfs::Manifest& manifest);

}  // namespace vn::mountd

#endif  // VN_CLI_MOUNTD_SERVED_H_
