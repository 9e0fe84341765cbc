// Conflict records and conflict files: the record of a path both sides
// changed differently, the three sides of it read from the cache, the server
// and the checkout, the conflict file with its marker lines written into the
// checkout, the wire form of the records, and the test whether a text still
// carries conflict markers.
#ifndef VN_CLI_INTERNAL_WORKTREE_CONFLICT_H_
#define VN_CLI_INTERNAL_WORKTREE_CONFLICT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/worktree/remote.h"
#include "client/cache/object_cache.h"
#include "core/base/context.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/conn.h"

namespace vn::worktree {

// The sides as the records need them: path, content hash and mode.
struct SideInfo {
  std::string path;
  std::string content_hash;
  uint32_t mode = 0;
  std::string abs_path;  // the local side's file; empty otherwise
};
SideInfo SideOf(const BaseSnapshotFile& f);
SideInfo SideOf(const WorkingFile& f);
SideInfo SideOf(const RemoteFile& f);

// "missing", or "<content hash>:<octal mode>" with 0 read as 0100644.
std::string FileFingerprint(const SideInfo& side, bool exists);
Conflict NewConflict(std::string_view old_base, std::string_view new_base,
                     std::string_view path, bool base_exists, bool local_exists,
                     bool remote_exists, const SideInfo& base,
                     const SideInfo& local, const SideInfo& remote);

// One side's bytes: nullopt when the side is absent.
using SideBytes = std::optional<std::string>;
Result<SideBytes> RemoteFileBytes(const Context& ctx,
                                  const v1::RepositoryServiceClient& repo,
                                  cache::ObjectCache* cache,
                                  std::string_view commit_id, bool exists,
                                  const SideInfo& side);
Result<SideBytes> LocalWorkspaceFileBytes(bool exists, const WorkingFile& f);
// root may be empty (no confinement), cache may be null.
Result<SideBytes> ConfinedLocalWorkspaceFileBytes(const std::string& root,
                                                  cache::ObjectCache* cache,
                                                  bool exists,
                                                  const WorkingFile& f);
bool IsTextConflictSide(const SideBytes& side);

// The sync conflict file of a record: the three-way merge of the sides with
// only the regions that conflict marked, as a tree update's conflict file
// is; the whole sides between the markers where a side is absent, the line
// merge finds no conflict (a conflict of meaning), or the record names one.
std::string SyncConflictText(const Conflict& c, const SideBytes& local,
                             const SideBytes& base, const SideBytes& remote);
struct ConflictFile {
  std::string content;
  uint32_t mode = 0;
};
// nullopt when a side is binary: no conflict file is written for it.
Result<std::optional<ConflictFile>> ConflictContentInRoot(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    cache::ObjectCache* cache, const std::string& root,
    std::string_view base_commit, std::string_view remote_commit,
    const BaseSnapshot& base, const WorkingFiles& working,
    const RemoteFiles& remote, const Conflict& c);
Status MaterializeConflict(const Context& ctx,
                           const v1::RepositoryServiceClient& repo,
                           cache::ObjectCache* cache, const std::string& root,
                           std::string_view base_commit, const Config& cfg,
                           std::string_view remote_commit,
                           const BaseSnapshot& base,
                           const WorkingFiles& working,
                           const RemoteFiles& remote, const Conflict& c);
// The update conflict files after a dependency-tree update, from the records'
// content hashes; paths that already carry markers are left alone.
Status MaterializeStackRestackConflicts(const Context& ctx,
                                        std::shared_ptr<rpc::Conn> conn,
                                        const std::vector<Conflict>& conflicts,
                                        const Host& host,
                                        const UserConfig& user,
                                        const Config& cfg);

std::vector<v1::PatchsetConflict> ConflictsToProto(
    const std::vector<Conflict>& conflicts);
std::vector<Conflict> ConflictsFromProto(
    const std::vector<const v1::PatchsetConflict*>& conflicts);
std::vector<std::string> ConflictPaths(const std::vector<Conflict>& conflicts);
Result<std::vector<std::string>> UnresolvedConflictPaths(
    const Host& host, const Config& cfg, const ConflictState& state);

// A marker text of this program or of the service at the start of a line.
bool HasConflictMarkers(std::string_view text);
// A marker of this program's own conflict files (not the service's) at the
// start of a line.
bool HasOwnConflictMarkers(std::string_view text);

// The paths among the edits' written files whose checkout content still
// holds conflict markers, workspace-relative and sorted: whatever names them
// (a conflict record or none), such files are never uploaded.
Result<std::vector<std::string>> MarkedEditPaths(
    const Host& host, const Config& cfg,
    const std::vector<v1::FileEdit>& edits);

// unresolved_conflicts over the edits' files that still hold conflict
// markers (MarkedEditPaths), with command as the way on once they are
// removed; Ok when none does.
Status RefuseMarkedEdits(const Host& host, const Config& cfg,
                         const std::vector<v1::FileEdit>& edits,
                         std::string_view command);

// The current patchset of a changeset and the conflicts it records: what a
// command that writes the patchset into a checkout records and marks.
struct PatchsetConflicts {
  std::string patchset_id;
  std::vector<Conflict> conflicts;
};
PatchsetConflicts CurrentPatchsetConflicts(const v1::Changeset& cs);

// The update conflict file of three text sides: their three-way line merge,
// with only the regions both sides changed differently between the "vornwell
// update local/base/remote" markers. Nothing when the sides merge cleanly.
std::optional<std::string> UpdateConflictText(std::string_view local,
                                              std::string_view base,
                                              std::string_view remote);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_CONFLICT_H_
