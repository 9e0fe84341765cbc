// The server's answer walked as bytes, without being parsed: each changeset's
// patchsets are found by their ids, those no reader uses are left out, and
// only the rest is parsed, so that the cost of reading a tree follows what
// its readers use rather than the tree's history.
#include "cli/internal/worktree/tree_answer.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/model/changeset_wire.h"
#include "core/encoding/wire_fields.h"
#include "rpc/status.h"

namespace vn::worktree {

namespace {

namespace wire = ::vn::encoding::wire;

// The field numbers the walk looks into.
constexpr uint32_t kTreeEntries = 9;     // ChangesetStack.entries
constexpr uint32_t kEntryChangeset = 9;  // ChangesetStackEntry.changeset
constexpr uint32_t kPatchsetCommit = 4;  // Patchset.base_commit_id
constexpr uint32_t kPatchsetBase = 18;   // Patchset.base_patchset_id

using model::PatchsetSpan;

// The patchsets of every changeset of the tree, in the order of the bytes.
using TreeSpans = std::vector<std::vector<PatchsetSpan>>;

// What is kept besides each changeset's current patchset.
struct Keep {
  std::set<std::string> held;
  std::string_view on_commit;
};

// The changeset's patchsets, its current one, those held and its last one on
// keep.on_commit kept.
bool CollectChangeset(std::string_view cs, const Keep& keep, TreeSpans* spans) {
  std::vector<PatchsetSpan> patchsets;
  if (!model::ChangesetPatchsets(cs, &patchsets)) return false;
  PatchsetSpan* on_commit = nullptr;
  std::string commit;
  for (PatchsetSpan& p : patchsets) {
    if (keep.held.contains(p.id)) p.keep = true;
    if (keep.on_commit.empty()) continue;
    if (!wire::StringField(p.bytes, kPatchsetCommit, true, &commit))
      return false;
    if (commit == keep.on_commit) on_commit = &p;
  }
  if (on_commit != nullptr) on_commit->keep = true;
  spans->push_back(std::move(patchsets));
  return true;
}

bool CollectTree(std::string_view tree, const Keep& keep, TreeSpans* spans) {
  return wire::EachField(tree, [&](const wire::Field& f) {
    if (f.number != kTreeEntries || f.type != wire::kBytes) return true;
    return wire::EachField(f.body, [&](const wire::Field& e) {
      if (e.number != kEntryChangeset || e.type != wire::kBytes) return true;
      return CollectChangeset(e.body, keep, spans);
    });
  });
}

// Keeps, besides the current patchsets, every patchset a kept one is based
// on, through the whole chain.
bool KeepBases(TreeSpans* spans) {
  std::vector<PatchsetSpan*> todo;
  for (auto& cs : *spans) {
    for (PatchsetSpan& p : cs) {
      if (p.keep) todo.push_back(&p);
    }
  }
  std::set<std::string> followed;
  std::string base;
  while (!todo.empty()) {
    PatchsetSpan* p = todo.back();
    todo.pop_back();
    if (!wire::StringField(p->bytes, kPatchsetBase, false, &base)) return false;
    if (base.empty() || !followed.insert(base).second) continue;
    for (auto& cs : *spans) {
      for (PatchsetSpan& q : cs) {
        if (q.keep || q.id != base) continue;
        q.keep = true;
        todo.push_back(&q);
      }
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> TreeWireOfCurrentPatchsets(
    std::string_view bytes, const std::vector<std::string>& held,
    std::string_view on_commit) {
  Keep keep{{}, on_commit};
  for (const std::string& id : held) {
    if (!id.empty()) keep.held.insert(id);
  }
  TreeSpans spans;
  if (!CollectTree(bytes, keep, &spans) || !KeepBases(&spans))
    return std::nullopt;
  size_t changeset = 0;
  return wire::RewriteFields(bytes, kTreeEntries, [&](std::string_view entry) {
    return wire::RewriteFields(
        entry, kEntryChangeset,
        [&](std::string_view cs) -> std::optional<std::string> {
          return model::ChangesetWireKeeping(cs, spans[changeset++]);
        });
  });
}

Status GetTreeInto(const Context& ctx, rpc::Conn& conn,
                   const v1::GetStackRequest& req,
                   const std::vector<std::string>& held,
                   v1::ChangesetStack* tree, std::string* wire,
                   std::string_view on_commit) {
  tree->Clear();
  std::string bytes;
  rpc::CallOptions opts;
  opts.response_bytes = &bytes;
  opts.response_bytes_only = true;
  VN_CHECK_OK(conn.Invoke(
      ctx, v1::ChangesetStackService_GetStack_FullMethodName, req, tree, opts));
  // A connection that answers its calls itself keeps no bytes and fills the
  // message: its tree is trimmed from its own wire form.
  if (bytes.empty()) bytes = tree->SerializeAsString();
  if (auto current = TreeWireOfCurrentPatchsets(bytes, held, on_commit))
    bytes = std::move(*current);
  tree->Clear();
  if (!tree->ParseFromString(bytes)) {
    return Fail(rpc::StatusError(
        rpc::Code::kInternal,
        "grpc: failed to unmarshal the received message: cannot parse " +
            tree->GetTypeName()));
  }
  if (wire != nullptr) *wire = std::move(bytes);
  return Ok();
}

Result<std::unique_ptr<v1::ChangesetStack>> GetTree(
    const Context& ctx, const v1::ChangesetStackServiceClient& stacks,
    const v1::GetStackRequest& req, const std::vector<std::string>& held,
    std::string_view on_commit) {
  auto tree = std::make_unique<v1::ChangesetStack>();
  VN_CHECK_OK(GetTreeInto(ctx, *stacks.conn(), req, held, tree.get(), nullptr,
                          on_commit));
  return tree;
}

}  // namespace vn::worktree
