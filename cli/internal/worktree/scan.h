// The scan of a full checkout: a parallel walk of the tree below the workspace
// root that leaves out reserved, ignored and foreign paths and stops at nested
// workspaces, content hashes reused from the stat cache for files whose size,
// modification time and mode are unchanged, every other file hashed by
// storing it in the object cache, and the stat cache refreshed for the next
// scan.
#ifndef VN_CLI_INTERNAL_WORKTREE_SCAN_H_
#define VN_CLI_INTERNAL_WORKTREE_SCAN_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/worktree/base_file.h"
#include "cli/internal/worktree/hash_files.h"
#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/walk.h"
#include "cli/internal/worktree/working_files.h"
#include "client/cache/object_cache.h"
#include "core/base/context.h"

namespace vn::worktree {

struct ScanStats {
  int file_count = 0;
  int64_t byte_count = 0;
  int hash_workers = 0;  // 0 when every hash came from the stat cache
  std::chrono::nanoseconds walk_duration{0};
  std::chrono::nanoseconds hash_duration{0};
  // The scan was asked to leave out the files of a checkout equal to its
  // base, and found it so.
  bool same_as_base = false;
  // The files are only those that are not the base's file unchanged.
  bool edits_only = false;
};

// With base == nullptr the workspace's base snapshot is read through the host
// and is the stat cache's reference base.
Result<WorkingFiles> ScanFiles(const Host& host, const Config& cfg,
                               const BaseSnapshotFiles* base = nullptr);
// workers is the number of hash workers (<= 0 picks the default); the walk
// takes one walker for each processor available. With base == nullptr the scan
// reads the workspace's own snapshot, beside its walk, into *own_base when
// given (else into a snapshot of its own), so a caller that diffs against it
// reads it once and builds its editable map (Load) only when it needs it. A
// caller's base may still be in the making: base_ready, when given, is called
// (from any thread) before its entries are first read. With omit_if_same, a
// checkout whose files are exactly the base's (the caller's or its own; the
// same paths, hashes and modes) comes back as no files, with
// stats->same_as_base set: a caller that only asks whether anything changed
// then builds no map of every file.
// The caller's base may be in any form a BaseFilesRef holds (a map, an
// index, a snapshot with a patch applied); a null one is none.
// With removed given, a checkout that is not its base comes back as its
// edits only: the files that are not the base's file unchanged (as
// SameAsBaseFile tells), with stats->edits_only set, and in *removed the
// base's paths no file stands at, in path order; no map of every file is
// built. base_standing, when given with base_ready, tells without waiting
// whether the caller's base stands yet: until it does, the walk weighs the
// ignore rules before it asks whether a file is tracked, so that it waits
// for the base only where the rules ignore something. base_under, given
// with base_standing for a base that is a patch over another, is that other
// base being read as it fills: until the caller's base stands, the walk asks
// it instead, and walks again the folders where the patch may change what
// it was told.
Result<WorkingFiles> ScanFilesWithStats(
    const Context& ctx, const Host& host, const Config& cfg, int workers,
    workspace::BaseFilesRef base, ScanStats* stats,
    workspace::LazyBaseSnapshot* own_base = nullptr,
    const std::function<void()>& base_ready = {}, bool omit_if_same = false,
    std::vector<std::string>* removed = nullptr,
    const std::function<bool()>& base_standing = {},
    const workspace::FillingBaseIndex* base_under = nullptr);

// unreadable_file: the scan may not read these files of the checkout
// (workspace-relative paths, sorted), with what to do about it; root is the
// workspace root, for the command the hint gives.
vn::Error UnreadableFilesError(const std::string& root,
                               const std::vector<std::string>& rel_paths);

namespace internal {
// A scan matches the files of a large checkout with its stat cache in parts
// at once, taken in turn by threads of at least 16,384 files each (as many
// as it has walkers at most), four parts a thread. A test sets a smaller
// size to match a small tree in parts, and the number of parts (0 for four
// a thread); 0 files restores both.
void SetMatchPartsForTest(size_t min_files, int parts);
}  // namespace internal

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_SCAN_H_
