// A scanned file against the base snapshot's entry for its path.
#ifndef VN_CLI_INTERNAL_WORKTREE_BASE_FILE_H_
#define VN_CLI_INTERNAL_WORKTREE_BASE_FILE_H_

#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/working_files.h"

namespace vn::worktree {

// Whether a scanned file is the base's file unchanged: the same content and
// mode, or the base's link as the checkout had to place it (a regular file
// holding a target that PlacedAsTextLink refuses as a link).
bool SameAsBaseFile(const BaseSnapshotFile& base, const WorkingFile& w);
// The base snapshot's entry for the file: its path, hash, mode and size.
BaseSnapshotFile BaseFileOf(const WorkingFile& f);
// The file of a base snapshot's entry, known by its hash (no absolute path),
// viewing the entry's texts.
WorkingFile WorkingFileOf(const BaseSnapshotFile& f);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_BASE_FILE_H_
