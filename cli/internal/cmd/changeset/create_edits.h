// The edits `vn create` makes a changeset of: the workspace's edits taken
// against the chosen parent, and what the run needs to move the workspace
// there afterwards.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_CREATE_EDITS_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_CREATE_EDITS_H_

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/workspace/base_snapshot_patch.h"

namespace vn::cmd::changeset {

// The parent's files: the workspace's base snapshot read in place and the
// patch the parent's patchsets make of it.
struct ParentOverBase {
  workspace::LazyBaseSnapshot own;
  workspace::BaseSnapshotPatch patch;
};

// The edits of a new changeset against its parent, and what the run needs to
// move the workspace there afterwards.
struct CreateEdits {
  std::vector<v1::FileEdit> edits;
  std::function<Result<std::vector<v1::FileEdit>>()> recompute;
  // The edits of the parent's patchsets over the workspace's base.
  std::vector<v1::FileEdit> ancestors;
  // A create that moves the workspace (to a new position in a tree, or onto
  // the base of a landed parent) holds the whole maps it writes from; any
  // other measures against the base read in place, through.
  std::shared_ptr<ParentOverBase> through;
  workspace::BaseSnapshot workspace_base;
  workspace::BaseSnapshot parent_snapshot;
  workspace::BaseSnapshot diff_base;
  std::set<std::string> moved;
  std::vector<v1::FileEdit> effective;
};

struct EditRequest {
  clibase::App* app;
  Context ctx;
  std::shared_ptr<rpc::Conn> conn;
  const Deps* deps;
  clibase::Options opts;
  UserConfig user;
  workspace::Config ws;
  State state;
  v1::ChangesetStack* tree;
  std::string anchor;
  bool repositioning = false;
  v1::ChangesetStack* active_tree = nullptr;  // as fetched, or none
  bool yes = false;
  bool landed_parent = false;  // the workspace moves onto a landed parent
};

// The new edits as net edits against the workspace base once they stand on
// the parent's snapshot; the edits themselves without a parent or when that
// cannot be computed.
std::vector<v1::FileEdit> EffectiveEdits(const CreateEdits& ce,
                                         std::string_view anchor,
                                         const workspace::Config& ws);
// The workspace's edits against the new changeset's parent: the parent's
// snapshot through the tree, and when the changeset moves in the tree, the
// paths the user left alone follow the parent; reviewed as vn create shows
// them.
Result<CreateEdits> ComputeCreateEdits(const EditRequest& r);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_CREATE_EDITS_H_
