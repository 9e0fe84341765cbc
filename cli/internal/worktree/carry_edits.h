// A checkout's own edits carried from the snapshot they were made on onto
// another snapshot of the same files: each path the two snapshots hold
// differently is merged three ways, the first snapshot as the base, the
// checkout's file as ours and the other snapshot as theirs. A path the user
// left alone takes the other snapshot's file; a path changed on both sides
// is merged by lines, its conflict regions marked and recorded; a binary one
// keeps the user's file in a conflict. Nothing is written until the caller
// has what every path comes to.
#ifndef VN_CLI_INTERNAL_WORKTREE_CARRY_EDITS_H_
#define VN_CLI_INTERNAL_WORKTREE_CARRY_EDITS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/working_files.h"
#include "client/cache/object_cache.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/blob.vnrpc.h"

namespace vn::worktree {

namespace v1 = ::vornwell::core::v1;

// One side of a path: absent, or a content and a mode.
struct PathSide {
  bool exists = false;
  std::string hash;
  uint32_t mode = 0;
  bool operator==(const PathSide& o) const {
    return exists == o.exists &&
           (!exists ||
            (hash == o.hash && NormalizeMode(mode) == NormalizeMode(o.mode)));
  }
};
PathSide SnapshotSide(const BaseSnapshot& snap, const std::string& path);

// Each path two snapshots hold differently: its side in from, then in to.
using SnapshotDifference = std::map<std::string, std::pair<PathSide, PathSide>>;
SnapshotDifference DifferingPaths(const BaseSnapshot& from,
                                  const BaseSnapshot& to);

// One file to place in the checkout; no data removes it. found is what the
// carry read at the path, which the write replaces or removes only while
// the path still holds it.
struct CarriedWrite {
  std::string rel;
  std::optional<std::string> data;
  uint32_t mode = 0;
  PathSide found;
};
// What carrying the edits comes to.
struct CarriedEdits {
  std::vector<CarriedWrite> writes;
  std::vector<std::string> backup;  // edited files to copy aside first
  std::vector<Conflict> conflicts;
  // The paths both sides changed, merged or in conflict.
  std::vector<std::string> merged;
};

using SideContent = std::function<Result<std::string>(const PathSide&)>;
// A side's content from the object cache, else the blob service (then put
// into the cache).
SideContent CachedOrFetched(const Context& actx, cache::ObjectCache* cache,
                            const v1::BlobServiceClient& blob,
                            const v1::SliceRef& slice);

// One path that is before in the snapshot the checkout's edits stand on and
// after in the other, against the checkout's file at root. commit names the
// commit the conflict record stands on. read, when given, is the scan the
// carry follows, which knows the file's mode.
Status CarryEditsAtPath(const std::string& root, const Config& cfg,
                        std::string_view commit, const std::string& path,
                        const PathSide& before, const PathSide& after,
                        const SideContent& content, CarriedEdits* into,
                        const WorkingFiles* read = nullptr);
// Places the writes. A file is replaced or removed only while it holds what
// was read there (by read, the scan the carry followed, when given; else by
// the carry itself): one changed since (saved while the command ran) is left
// as it is and its workspace-relative path put in saved (without saved, the
// write fails).
Status PlaceCarriedWrites(const std::string& root,
                          const std::vector<CarriedWrite>& writes,
                          const WorkingFiles* read = nullptr,
                          std::vector<std::string>* saved = nullptr);
// The saved paths (workspace-relative, as PlaceCarriedWrites names them)
// account-rooted, each taken out of merged and conflicts: a save made while
// the carry wrote stands as the user's edit, neither merged nor in conflict.
std::vector<std::string> DropSavedPaths(const std::vector<std::string>& saved,
                                        std::vector<std::string>* merged,
                                        std::vector<Conflict>* conflicts);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_CARRY_EDITS_H_
