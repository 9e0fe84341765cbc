// The dependency-tree tools: get_stack shows one tree or lists a slice's,
// restack asks the server to restack a tree, submit_stack submits a tree or
// one of its subtrees. A tree is named by its id or found through any
// changeset in it.
#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/backend.h"
#include "core/strings/strings.h"

namespace vn::mcpserver {
namespace {

// Each tool here calls this before decoding its arguments, so a server without a stack client
// answers stacks_unavailable even when the arguments are malformed.
Result<std::shared_ptr<pb::ChangesetStackServiceClient>> RequireStacks(
    const Backend& b) {
  auto client = b.StackClient();
  if (!client) {
    return FailUser("stacks_unavailable",
                    "stack operations are not configured on this MCP server");
  }
  return client;
}

}  // namespace

// Returns the stack id and the changeset id, in that order. The second is empty when the caller
// named only a stack, and Restack relies on it as its default starting point.
Result<std::pair<std::string, std::string>> Backend::ResolveStackID(
    const Context& ctx, std::string_view stack_arg,
    std::string_view changeset_arg) const {
  std::string stack(strings::TrimSpace(stack_arg));
  std::string changeset(strings::TrimSpace(changeset_arg));
  std::string changeset_id;
  // The lookup runs even when a stack was given, because the pair must carry the id the server
  // reports rather than the text the caller typed. A failed lookup therefore fails the whole call.
  if (!changeset.empty()) {
    VN_TRY(client, ChangesetClient());
    pb::GetChangesetRequest req;
    req.set_changeset_id(changeset);
    VN_TRY(cs, client->GetChangeset(Ctx(ctx), req));
    changeset_id = cs->id();
    // An explicit stack takes precedence; the changeset's own stack only fills the gap.
    if (stack.empty()) stack = cs->stack_id();
  }
  // Reached with neither argument, and also when the changeset was found but carries no stack id.
  if (stack.empty()) {
    return FailUser("stack_required",
                    "pass stack or changeset to identify a stack");
  }
  return std::make_pair(stack, changeset_id);
}

// Builds the JSON shared by both forms of GetStack. Optional keys are left out rather than written
// empty, so a reader must test for their presence.
Json Backend::FormatStack(const pb::ChangesetStack& stack) const {
  Json entries = Json::array();
  for (const pb::ChangesetStackEntry& e : stack.entries()) {
    Json o = Json::object();
    std::string short_id = ShortID(e.changeset_id());
    o["changeset"] = short_id;
    o["changeset_id"] = e.changeset_id();
    o["depth"] = e.depth();
    o["state"] = e.state();
    if (!e.parent_changeset_id().empty()) {
      o["parent_changeset"] = ShortID(e.parent_changeset_id());
    }
    // Title, status and patchset come from the embedded changeset, so an entry without one shows
    // just its position and state.
    if (e.has_changeset()) {
      const pb::Changeset& cs = e.changeset();
      o["title"] = cs.title();
      o["status"] = cs.status();
      o["patchset"] = cs.current_patchset_number();
      // A submitted changeset may still carry a reason from earlier; it no longer blocks anything
      // and is dropped.
      if (!cs.submit_blocked_reason().empty() && cs.status() != "submitted") {
        o["blocked_reason"] = cs.submit_blocked_reason();
      }
    }
    // The link builder is an optional callback, and it may also answer with an empty string; in
    // both cases the entry has no url.
    if (deps_.web_resource_url) {
      std::string url = deps_.web_resource_url("/cs/" + short_id);
      if (!url.empty()) o["url"] = url;
    }
    entries.push_back(std::move(o));
  }
  Json out = Json::object();
  out["stack_id"] = stack.id();
  out["status"] = stack.status();
  out["base_commit_id"] = stack.base_commit_id();
  out["entries"] = std::move(entries);
  return out;
}

ToolResult Backend::GetStack(const Context& ctx, std::string_view args) const {
  VN_TRY(client, RequireStacks(*this));
  std::string stack, changeset, slice_arg;
  VN_CHECK_OK(DecodeArguments(
      args, {StringField("stack", &stack), StringField("changeset", &changeset),
             StringField("slice", &slice_arg)}));
  // Blank counts as absent for both arguments, which selects the listing. The slice argument
  // matters only on this path; a named stack is fetched without resolving any slice.
  if (strings::TrimSpace(stack).empty() &&
      strings::TrimSpace(changeset).empty()) {
    VN_TRY(slice, ResolveSlice(ctx, slice_arg));
    pb::ListStacksRequest req;
    *req.mutable_authoring_slice() = slice.ref;
    VN_TRY(resp, client->ListStacks(Ctx(ctx), req));
    Json stacks = Json::array();
    for (const pb::ChangesetStack& s : resp->stacks()) {
      stacks.push_back(FormatStack(s));
    }
    Json out = Json::object();
    out["stacks"] = std::move(stacks);
    return out;
  }
  VN_TRY(ids, ResolveStackID(ctx, stack, changeset));
  pb::GetStackRequest req;
  req.set_stack_id(ids.first);
  VN_TRY(resp, client->GetStack(Ctx(ctx), req));
  return FormatStack(*resp);
}

ToolResult Backend::Restack(const Context& ctx, std::string_view args) const {
  VN_TRY(client, RequireStacks(*this));
  std::string stack, changeset, start;
  bool include_siblings = false;
  VN_CHECK_OK(DecodeArguments(
      args, {StringField("stack", &stack), StringField("changeset", &changeset),
             StringField("start_changeset", &start),
             BoolField("include_siblings", &include_siblings)}));
  VN_TRY(ids, ResolveStackID(ctx, stack, changeset));
  std::string from(strings::TrimSpace(start));
  // Without start_changeset, the restack starts from the changeset that identified the stack. If
  // the caller gave only a stack, the field is sent empty.
  if (from.empty()) from = ids.second;
  pb::RestackRequest req;
  req.set_stack_id(ids.first);
  req.set_start_changeset_id(from);
  req.set_include_siblings(include_siblings);
  VN_TRY(resp, client->Restack(Ctx(ctx), req));
  Json updated = Json::array();
  for (const pb::Changeset& cs : resp->entries()) {
    Json o = ChangesetHeader(&cs);
    o["patchset"] = cs.current_patchset_number();
    // CurrentPatchset may return null, so the pointer is tested before its conflicts are read.
    // Only the conflicting paths are reported, and the key is absent when there are none.
    if (const pb::Patchset* ps = CurrentPatchset(cs);
        ps != nullptr && !ps->conflicts().empty()) {
      Json conflicts = Json::array();
      for (const pb::PatchsetConflict& c : ps->conflicts()) {
        conflicts.push_back(c.path());
      }
      o["conflicts"] = std::move(conflicts);
    }
    updated.push_back(std::move(o));
  }
  Json out = Json::object();
  out["stack_id"] = resp->stack_id();
  out["status"] = resp->status();
  out["updated"] = std::move(updated);
  return out;
}

ToolResult Backend::SubmitStack(const Context& ctx,
                                std::string_view args) const {
  VN_TRY(client, RequireStacks(*this));
  std::string stack, changeset, subtree;
  VN_CHECK_OK(DecodeArguments(
      args, {StringField("stack", &stack), StringField("changeset", &changeset),
             StringField("subtree_root", &subtree)}));
  VN_TRY(ids, ResolveStackID(ctx, stack, changeset));
  pb::SubmitStackRequest req;
  req.set_stack_id(ids.first);
  // Only subtree_root narrows the submission. The changeset argument merely locates the stack, and
  // its id in ids.second is not used here. A blank subtree_root is sent as an empty field.
  req.set_subtree_root_changeset_id(std::string(strings::TrimSpace(subtree)));
  VN_TRY(resp, client->SubmitStack(Ctx(ctx), req));
  Json results = Json::array();
  for (const pb::SubmitStackEntryResult& r : resp->results()) {
    Json o = Json::object();
    o["changeset"] = ShortID(r.changeset_id());
    o["changeset_id"] = r.changeset_id();
    o["status"] = r.status();
    // Each result stands for one changeset, so one reply can mix entries that have a commit id
    // with entries that have a blocked reason.
    if (!r.commit_id().empty()) o["commit_id"] = r.commit_id();
    if (!r.blocked_reason().empty()) o["blocked_reason"] = r.blocked_reason();
    results.push_back(std::move(o));
  }
  Json out = Json::object();
  out["stack_id"] = resp->stack_id();
  out["status"] = resp->status();
  out["results"] = std::move(results);
  return out;
}

}  // namespace vn::mcpserver
