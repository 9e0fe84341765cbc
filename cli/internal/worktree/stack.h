// Dependency-tree snapshots: a base snapshot carried through the current
// patchsets on the path from a tree's root to one changeset, the chain of
// patchsets that leads from a workspace's own base when it is not the tree's,
// the edits of a parent that already landed, and the net edits of ancestors
// and local work over a lazy workspace's base manifest.
#ifndef VN_CLI_INTERNAL_WORKTREE_STACK_H_
#define VN_CLI_INTERNAL_WORKTREE_STACK_H_

#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/worktree/edits.h"
#include "client/lazyfs/manifest.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::worktree {

// The changeset client may be null (no connection): entries that lack their
// changeset then stay without one.
struct StackClient {
  const v1::ChangesetServiceClient* changesets = nullptr;
  const Host* host = nullptr;
  UserConfig user;
  // When set, made true once an entry of the tree is filled in with its
  // changeset as the server gives it (the tree then differs from the one the
  // caller was given).
  bool* filled = nullptr;
};

Result<BaseSnapshot> StackSnapshotThroughChangesetFromBase(
    const Context& ctx, const StackClient& client, const BaseSnapshot& base,
    v1::ChangesetStack* tree, std::string_view changeset_id, const Config& cfg);
Result<BaseSnapshot> StackBaseSnapshotThroughChangeset(
    const Context& ctx, const StackClient& client, v1::ChangesetStack* tree,
    std::string_view changeset_id, const Config& cfg);
Result<std::vector<v1::Patchset>> ResolveStackPathPatchsets(
    const Context& ctx, const StackClient& client, std::string_view base_commit,
    v1::ChangesetStack* tree, std::string_view changeset_id);
Result<std::vector<v1::Changeset>> ResolveStackPathChangesets(
    const Context& ctx, const StackClient& client, std::string_view base_commit,
    v1::ChangesetStack* tree, std::string_view changeset_id);
Result<FileEdits> ResolveStackAncestorEdits(const Context& ctx,
                                            const StackClient& client,
                                            std::string_view base_commit,
                                            v1::ChangesetStack* tree,
                                            std::string_view changeset_id);
// Edits of a landed parent; found false when none apply.
Result<std::pair<FileEdits, bool>> ResolveLandedParentEdits(
    const Context& ctx, const StackClient& client,
    std::string_view workspace_base, v1::ChangesetStack* tree,
    const v1::Changeset* changeset);
Result<FileEdits> ComposeLazyEffectiveEdits(const lazyfs::Manifest* manifest,
                                            const FileEdits& ancestors,
                                            const FileEdits& local,
                                            const Config& cfg);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_STACK_H_
