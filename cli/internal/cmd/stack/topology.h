// The steps that move, reorder, detach and insert share before and after
// they change a tree on the server.
#ifndef VN_CLI_INTERNAL_CMD_STACK_TOPOLOGY_H_
#define VN_CLI_INTERNAL_CMD_STACK_TOPOLOGY_H_

#include <memory>
#include <string>
#include <string_view>

#include "cli/internal/cmd/stack/stack.h"

namespace vn::cmd::stack {

// The connection with credentials and the active tree as first read.
struct OpenedTree {
  std::shared_ptr<::vn::rpc::Channel> conn;  // the caller closes it
  Context actx = Context::Background();
  v1::ChangesetStack tree;
};
Result<OpenedTree> OpenTree(clibase::App& app, const Context& ctx,
                            const Deps& deps, const LocalState& local);

// workspace_dirty, worded for the command ("moving entries", ...), while
// the workspace holds edits its current changeset lacks; else the files the
// check read (see ReadCheckout), for FinishStackTopologyEdit.
Result<worktree::WorkingFiles> RefuseLocalEdits(
    clibase::App& app, const Context& ctx, Conn conn, v1::ChangesetStack* tree,
    const Deps& deps, const LocalState& local, std::string_view doing);

// The tree after a move or reorder: structured output of the re-read tree
// (with json_active as its active changeset when given), else the tree with
// active marked, the updated list and the conflicted changeset.
Status ReportFinishedEdit(clibase::App& app, const clibase::Options& opts,
                          const FinishedEdit& done, std::string_view active,
                          const std::string* json_active);

// Sends one ReparentStackEntry and keeps its answer in *tree.
Status Reparent(const Context& ctx,
                const v1::ChangesetStackServiceClient& stacks,
                v1::ChangesetStack* tree, std::string_view stack_id,
                std::string_view changeset_id, std::string_view parent_id,
                std::string_view parent_patchset_id, int64_t sibling_order);

}  // namespace vn::cmd::stack

#endif  // VN_CLI_INTERNAL_CMD_STACK_TOPOLOGY_H_
