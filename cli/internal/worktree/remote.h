// The remote side of a sync: the files of a workspace's included paths at a
// commit, listed from the server, and the writes that put remote versions,
// merged contents and deletions into the checkout through the confined writer.
#ifndef VN_CLI_INTERNAL_WORKTREE_REMOTE_H_
#define VN_CLI_INTERNAL_WORKTREE_REMOTE_H_

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/internal/worktree/scan.h"
#include "core/base/context.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::worktree {

namespace v1 = ::vornwell::core::v1;

struct RemoteFile {
  std::string path;
  std::string rel_path;
  std::string content_hash;
  uint32_t mode = 0;  // 0100644 when the server sent 0
  int64_t size = 0;
  std::string symlink_target;  // a link's target text, when the listing sent it
};
using RemoteFiles = std::unordered_map<std::string, RemoteFile>;

// The bytes of the file at path in the commit: from the cache when it holds
// content_hash (checked against it), else read from the server and stored in
// the cache (when there is one), checked against content_hash when that is
// given; nullopt when the server has no such file.
Result<std::optional<std::string>> ReadRemoteFileBytes(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    cache::ObjectCache* cache, std::string_view commit_id,
    std::string_view path, std::string_view content_hash);

// Pages through ListDirectory; *recursive is true only when every page was.
Result<std::vector<v1::TreeEntry>> ListDirectoryPages(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::ListDirectoryRequest* req, bool* recursive);

// Whether a listing holds the file it was sent: a caller that knows most of
// a commit's files already (a sync knows its base) keeps the others alone
// instead of a record of every file. Called on the listing's thread.
using RemoteFileFilter = std::function<bool(const RemoteFile&)>;

// keep, when given, says which files the listing holds.
Result<RemoteFiles> RemoteWorkspaceFiles(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    std::string_view commit_id, const Config& cfg,
    const RemoteFileFilter& keep = {});

// The relative path to write: an existing working file's real location wins
// over the one computed from the global path.
Result<std::string> ResolveConfinedWorkspaceRel(const std::string& root,
                                                const WorkingFiles& working,
                                                std::string_view global,
                                                const Config& cfg);
// What the scan read at a path: the working file there, or nothing.
workspace::ReadBefore ReadBeforeOf(const WorkingFiles& working,
                                   std::string_view global);
// What was read at rel (below root), as the writer looks at it again: a
// link that the checkout holds as a regular file of its target (one that
// could not be placed as a link) was read as that file.
workspace::ReadBefore AsPlaced(workspace::ReadBefore before,
                               const std::string& root, std::string_view rel);
// The writers below replace or remove a path of the checkout only while it
// holds what the scan read there (working); a file changed since (an
// editor's save during the run) is left as it is and the write fails with
// workspace::kErrChangedSinceRead.
Status RemoveWorkspaceFile(const std::string& root, const WorkingFiles& working,
                           std::string_view global, const Config& cfg);
// After the files at globals were removed: removes each folder above them
// that they left empty, deepest first, so that a folder the server replaced
// by a file can be written and no empty folder of a deleted tree stays; a
// folder that still holds something (the user's untracked files) is kept.
Status RemoveEmptiedFolders(const std::string& root,
                            const WorkingFiles& working,
                            const std::vector<std::string>& globals,
                            const Config& cfg);
Status WriteWorkspaceRemoteFile(const Context& ctx,
                                const v1::RepositoryServiceClient& repo,
                                cache::ObjectCache* cache,
                                const std::string& root,
                                const WorkingFiles& working, const Config& cfg,
                                std::string_view commit_id,
                                const RemoteFile& file);
// Merged content is always a regular file.
Status WriteWorkspaceMergedFile(const std::string& root,
                                const WorkingFiles& working,
                                std::string_view global, std::string_view data,
                                uint32_t mode, const Config& cfg);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_REMOTE_H_
