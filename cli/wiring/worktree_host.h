// The working-tree host of a run: the settings and callbacks through which the
// working-tree library reaches the run's streams, directories, local state
// files, object cache, credentials, mount records and trace file, and the
// small operations built on it that the families' wiring hands out.
#ifndef VN_CLI_WIRING_WORKTREE_HOST_H_
#define VN_CLI_WIRING_WORKTREE_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/stack.h"
#include "cli/runner.h"
#include "client/cache/object_cache.h"
#include "core/base/context.h"
#include "proto/core/v1/changeset.pb.h"
#include "rpc/conn.h"

namespace vn::cli {

worktree::Host WorktreeHost(const RunPtr& run);
Result<worktree::Edits> SnapshotEdits(const RunPtr& run, const Context& ctx,
                                      std::shared_ptr<rpc::Conn> conn,
                                      bool upload,
                                      const workspace::UserConfig& user,
                                      const workspace::Config& ws);
// The file edits of the patchsets on the path through the tree to the
// changeset, joined in order. conn may be null.
Result<worktree::FileEdits> ResolveStackAncestorEdits(
    const RunPtr& run, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view base_commit, ::vornwell::core::v1::ChangesetStack* tree,
    std::string_view changeset_id, const workspace::UserConfig& user);
// The confined writes of files below a root, errors as user errors.
Result<std::string> EnsureConfinedDir(const std::string& root,
                                      std::string_view rel_dir);
Result<workspace::PlacedFile> WriteConfinedWorkspaceFile(
    const std::string& root, std::string_view rel, uint32_t mode,
    std::string_view content);
// A user's path as an account-rooted path of the workspace's slice.
Result<std::string> WorkspaceInputToGlobalPath(const workspace::Config& ws,
                                               std::string_view input);
// A working file's bytes (a link's target for links).
Result<std::string> ReadWorkingFile(cache::ObjectCache* cache,
                                    const worktree::WorkingFile& f);
// The folder of the lazy workspaces' state, and one workspace's state and
// metadata folders in it.
std::string MountsRoot(const RunPtr& run);
// The mount daemons' runtime folder of the run.
std::string MountRuntimeDir(const RunPtr& run);
std::string MountStateDir(const RunPtr& run, std::string_view id);
std::string MountVnDir(const RunPtr& run, std::string_view id);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_WORKTREE_HOST_H_
