// The paths a list of file edits touches, for the commands that list them or
// ask about them without the rest of the edit arithmetic.
#ifndef VN_CLI_INTERNAL_WORKTREE_CHANGED_PATHS_H_
#define VN_CLI_INTERNAL_WORKTREE_CHANGED_PATHS_H_

#include <string>
#include <vector>

namespace vornwell::core::v1 {
class FileEdit;
}  // namespace vornwell::core::v1

namespace vn::worktree {

// The distinct paths the edits touch (both paths of a rename), in byte order.
std::vector<std::string> ChangedPathsFromEdits(
    const std::vector<::vornwell::core::v1::FileEdit>& edits);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_CHANGED_PATHS_H_
