// The dependency tree as its readers take it from the server: the answer with
// each changeset's superseded patchsets left out. Every patchset of every
// changeset comes with all its per-path records, and a changeset updated a
// hundred times makes the answer a hundred times the size of what a command
// uses: the current patchset of each changeset, the patchset the workspace
// holds, and the patchsets those are based on, one on another (a checkout is
// measured against its held patchset through that chain).
#ifndef VN_CLI_INTERNAL_WORKTREE_TREE_ANSWER_H_
#define VN_CLI_INTERNAL_WORKTREE_TREE_ANSWER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "rpc/conn.h"

namespace vn::worktree {

namespace v1 = ::vornwell::core::v1;

// The wire bytes of a ChangesetStack with each changeset's superseded
// patchsets left out: kept are the current patchset of each changeset (the
// one of its current id, else its last), the patchsets of the ids in held
// (blank ones name none), with on_commit each changeset's last patchset
// based on that commit (where a checkout on that commit may stand when the
// chain of its held patchset leaves off) and, through the whole chain, every
// patchset a kept one is based on; every other byte stays as it stands.
// Nothing when the bytes are no message.
std::optional<std::string> TreeWireOfCurrentPatchsets(
    std::string_view wire, const std::vector<std::string>& held = {},
    std::string_view on_commit = {});

// GetStack of req read into tree (which may live in an arena) as
// TreeWireOfCurrentPatchsets keeps it; the answer's bytes are walked before
// anything is parsed. wire, when set, receives the bytes of what was parsed.
Status GetTreeInto(const Context& ctx, rpc::Conn& conn,
                   const v1::GetStackRequest& req,
                   const std::vector<std::string>& held,
                   v1::ChangesetStack* tree, std::string* wire = nullptr,
                   std::string_view on_commit = {});

// The same as a new message, in the form the service client's GetStack gives.
Result<std::unique_ptr<v1::ChangesetStack>> GetTree(
    const Context& ctx, const v1::ChangesetStackServiceClient& stacks,
    const v1::GetStackRequest& req, const std::vector<std::string>& held = {},
    std::string_view on_commit = {});

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_TREE_ANSWER_H_
