// The working files a scan gives back, from the walk's candidates and the
// hashes the match with the stat cache settled (scan_files.cc).
#ifndef VN_CLI_INTERNAL_WORKTREE_SCAN_FILES_H_
#define VN_CLI_INTERNAL_WORKTREE_SCAN_FILES_H_

#include <set>
#include <string>
#include <vector>

#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/worktree/scan_match.h"
#include "cli/internal/worktree/walk.h"
#include "cli/internal/worktree/working_files.h"

namespace vn::worktree::internal {

// The scan's files. The records of a large checkout are written in two
// halves at once, each half's texts in blocks of its own.
WorkingFiles BuildWorkingFiles(const WalkResult& walked,
                               const HashViews& hashes,
                               const std::string& root_prefix, int arena);

// The scan's files that are not the base's file unchanged, and in *removed
// the base's paths that no file (and no refused path) stands at, in path
// order.
WorkingFiles EditedFiles(WalkResult& walked, const HashViews& hashes,
                         const workspace::BaseFilesRef& files,
                         const std::set<std::string>& refused,
                         const std::string& root_prefix,
                         std::vector<std::string>* removed);

}  // namespace vn::worktree::internal

#endif  // VN_CLI_INTERNAL_WORKTREE_SCAN_FILES_H_
