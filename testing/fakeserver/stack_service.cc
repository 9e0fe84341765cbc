// ChangesetStackService: dependency trees of changesets, their edits, restack
// and submit.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "testing/fakeserver/change_services.h"
#include "testing/fakeserver/changes.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// The stored tree, once the caller holds at least min_role on its slice.
Result<pb::ChangesetStack*> ReachStack(Model& m, const Principal& who,
                                       std::string_view id,
                                       std::string_view min_role) {
  // The lookup trims the id, while the error quotes it as given. The pointer returned is to the
  // stored tree, so edits through it are kept without a write back.
  auto it = m.changes.stacks.find(Trim(id));
  if (it == m.changes.stacks.end())
    return StatusFail(Code::kNotFound, fmt::format("tree {} not found", id));
  // Access to a tree follows from the role on the slice that owns it; the slice itself is not
  // needed here, just the check.
  VN_TRY(slice, SliceWithRole(m, who, it->second.authoring_slice(), min_role));
  (void)slice;
  return &it->second;
}

// Compares ids exactly and returns null when there is no match. The pointer leads into the tree,
// so changes through it alter the entry in place.
pb::ChangesetStackEntry* Entry(pb::ChangesetStack& st, std::string_view id) {
  for (auto& e : *st.mutable_entries()) {
    if (e.changeset_id() == id) return &e;
  }
  return nullptr;
}

// As Entry, but trims the id and turns a missing entry into a not-found error that can be handed
// to the client.
Result<pb::ChangesetStackEntry*> NeedEntry(pb::ChangesetStack& st,
                                           std::string_view id) {
  if (auto* e = Entry(st, Trim(id))) return e;
  return StatusFail(Code::kNotFound,
                    fmt::format("changeset {} is not in tree {}", id, st.id()));
}

// The ids of the entry and every entry below it.
std::set<std::string> Subtree(const pb::ChangesetStack& st,
                              const std::string& top) {
  std::set<std::string> out = {top};
  // Entries can be stored in any order, so passes repeat until one adds nothing. For entries
  // stored as C (under B), B (under A), A and top A, the first pass adds B, the second adds C and
  // the third ends the loop. Only a new insertion counts as growth, so even a loop in the parent
  // links would end.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& e : st.entries()) {
      if (out.contains(e.parent_changeset_id()) &&
          out.insert(e.changeset_id()).second)
        grew = true;
    }
  }
  return out;
}

// Places the entry at position order (from 1; 0 for last) among its siblings
// and numbers the siblings 1, 2, 3, ...
void PlaceAmongSiblings(pb::ChangesetStack& st, const std::string& id,
                        int64_t order) {
  // The entry must be in the tree, with its new parent already set, since the siblings are found
  // through that parent. Roots share the empty parent and so are siblings of one another.
  pb::ChangesetStackEntry* moved = Entry(st, id);
  std::vector<pb::ChangesetStackEntry*> sibs;
  for (auto& e : *st.mutable_entries()) {
    if (&e != moved && e.parent_changeset_id() == moved->parent_changeset_id())
      sibs.push_back(&e);
  }
  std::sort(sibs.begin(), sibs.end(), [](auto* a, auto* b) {
    // Equal orders occur, for instance among entries that still have the default 0; the id then
    // decides, which keeps the result stable.
    if (a->sibling_order() != b->sibling_order())
      return a->sibling_order() < b->sibling_order();
    return a->changeset_id() < b->changeset_id();
  });
  // The moved entry is left out of the list, so the position counts the others. With siblings b, c
  // and order 2 the index is min(2, 1) = 1, giving b, moved, c numbered 1, 2, 3. Order 9 gives
  // min(2, 8) = 2, the end; zero and negative orders also go last.
  size_t at = order <= 0 ? sibs.size()
                         : std::min(sibs.size(), static_cast<size_t>(order - 1));
  sibs.insert(sibs.begin() + static_cast<std::ptrdiff_t>(at), moved);
  for (size_t i = 0; i < sibs.size(); i++)
    sibs[i]->set_sibling_order(static_cast<int64_t>(i + 1));
}

// Keeps the changeset records in step with their entries.
void SyncRecords(Model& m, const pb::ChangesetStack& st) {
  // Copies the tree id and the parent id, but not the parent patchset. It has to run after the
  // entries are final, since other code, such as SiblingTreeOf, finds a changeset's tree through
  // its record.
  for (const auto& e : st.entries()) {
    auto it = m.changes.changesets.find(e.changeset_id());
    if (it == m.changes.changesets.end()) continue;
    it->second.cs.set_stack_id(st.id());
    it->second.cs.set_parent_changeset_id(e.parent_changeset_id());
  }
}

// A draft changeset outside every tree, of the tree's slice, that a new entry
// names as its parent joins the tree as a root first: a tree started on a
// changeset made by `vn cs create`.
void AdoptStandaloneParent(Model& m, pb::ChangesetStack& st,
                           const std::string& id) {
  auto it = m.changes.changesets.find(id);
  // Each condition that is not met returns quietly; the NeedEntry call that follows in
  // AddStackEntry then reports the parent as missing from the tree.
  if (it == m.changes.changesets.end()) return;
  const pb::Changeset& cs = it->second.cs;
  const pb::SliceRef& a = cs.authoring_slice();
  const pb::SliceRef& b = st.authoring_slice();
  if (!cs.stack_id().empty() || cs.status() != "draft" ||
      a.account() != b.account() || a.slice() != b.slice())
    return;
  // The new entry has no parent and order 0, so it sorts ahead of numbered roots. The changeset's
  // record gets its tree id later, from SyncRecords.
  pb::ChangesetStackEntry* e = st.add_entries();
  e->set_stack_id(st.id());
  e->set_changeset_id(id);
}

// Picks the first entry without a parent in stored order, not by sibling order, and leaves the
// root empty when the tree has no entries. Needed after any edit that adds, removes or reparents
// entries.
void SetRoot(pb::ChangesetStack& st) {
  st.clear_root_entry_id();
  for (const auto& e : st.entries()) {
    if (e.parent_changeset_id().empty()) {
      st.set_root_entry_id(e.changeset_id());
      return;
    }
  }
}

// Moves the entry top and every entry below it from one tree into another,
// top keeping its parent links; the source's active entry falls back to its
// root when it moved.
void MoveSubtree(pb::ChangesetStack& from, pb::ChangesetStack& to,
                 const std::string& top) {
  // The set is computed before anything is erased, because the parent links of the source are what
  // define it. The records are not updated here and neither is the target's root; callers do both.
  const std::set<std::string> moving = Subtree(from, top);
  auto* entries = from.mutable_entries();
  for (auto it = entries->begin(); it != entries->end();) {
    if (!moving.contains(it->changeset_id())) {
      ++it;
      continue;
    }
    // The entry is moved out before the erase, which hands back the next position. Pointers to it
    // in the source tree must not be used afterwards.
    pb::ChangesetStackEntry moved = std::move(*it);
    moved.set_stack_id(to.id());
    *to.add_entries() = std::move(moved);
    it = entries->erase(it);
  }
  // The root is chosen anew first, as the active entry falls back to it. If the whole tree moved,
  // both end up empty.
  SetRoot(from);
  if (moving.contains(from.active_entry_id()))
    from.set_active_entry_id(from.root_entry_id());
}

// The tree other than st that holds the changeset, when it is a tree of the
// same slice.
pb::ChangesetStack* SiblingTreeOf(Model& m, const pb::ChangesetStack& st,
                                  const std::string& changeset_id) {
  auto cs = m.changes.changesets.find(changeset_id);
  if (cs == m.changes.changesets.end()) return nullptr;
  // The record names the tree, and an empty tree id finds none. The entry is then looked up in
  // that tree as well, so a record out of step with its tree yields null.
  auto it = m.changes.stacks.find(cs->second.cs.stack_id());
  if (it == m.changes.stacks.end() || it->first == st.id()) return nullptr;
  const pb::SliceRef& a = it->second.authoring_slice();
  const pb::SliceRef& b = st.authoring_slice();
  if (a.account() != b.account() || a.slice() != b.slice()) return nullptr;
  if (Entry(it->second, changeset_id) == nullptr) return nullptr;
  return &it->second;
}

}  // namespace

// Starts a tree with no entries, and so no root or active entry; AddStackEntry fills it. Without a
// base commit the current head is used, and either way the commit must exist.
Result<pb::ChangesetStack> ChangesetStackService::CreateStack(
    rpc::ServerContext& ctx, const pb::CreateStackRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ChangesetStack> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(slice, SliceWithRole(m, who, req.authoring_slice(), "contributor"));
    std::string base =
        req.base_commit_id().empty() ? m.HeadCommitId() : req.base_commit_id();
    if (m.FindCommit(base) == nullptr)
      return StatusFail(Code::kNotFound, fmt::format("commit {} not found", base));
    pb::ChangesetStack st;
    st.set_id(m.NewId("stk_"));
    *st.mutable_authoring_slice() = slice->slice.ref();
    st.set_target_ref(std::string(kMainRef));
    st.set_base_commit_id(base);
    st.set_title(req.title());
    st.set_status("open");
    st.set_created_by(UsernameOf(m, who.subject_id));
    st.set_created_at(m.NowText());
    st.set_updated_at(st.created_at());
    // The plain tree is stored, while the caller gets the view built from it.
    m.changes.stacks[st.id()] = st;
    return StackView(m, st);
  });
}

Result<pb::ChangesetStack> ChangesetStackService::GetStack(
    rpc::ServerContext& ctx, const pb::GetStackRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ChangesetStack> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(st, ReachStack(m, who, req.stack_id(), "reader"));
    return StackView(m, *st, /*patchsets_encoded=*/true);
  });
}

Result<pb::ListStacksResponse> ChangesetStackService::ListStacks(
    rpc::ServerContext& ctx, const pb::ListStacksRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListStacksResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(slice, SliceWithRole(m, who, req.authoring_slice(), "reader"));
    pb::ListStacksResponse r;
    for (const auto& [id, st] : m.changes.stacks) {
      const pb::SliceRef& ref = st.authoring_slice();
      // Both references are resolved and the records compared, rather than the text of the names.
      if (m.FindSlice(ref.account(), ref.slice()) != slice) continue;
      pb::ChangesetStack view = StackView(m, st);
      // The filter uses the status of the view, not the stored one, so it agrees with what the
      // caller is shown.
      if (!req.status().empty() && view.status() != req.status()) continue;
      // Checked after the filters, so limit counts matching trees: with limit 2, trees that do not
      // match use up none of it. Zero or less means no limit.
      if (req.limit() > 0 && r.stacks_size() >= req.limit()) break;
      *r.add_stacks() = std::move(view);
    }
    return r;
  });
}

Result<pb::Changeset> ChangesetStackService::AddStackEntry(
    rpc::ServerContext& ctx, const pb::AddStackEntryRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Changeset> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(st, ReachStack(m, who, req.stack_id(), "contributor"));
    std::string parent = Trim(req.parent_changeset_id());
    // Adoption is tried before the check below, so a standalone draft can serve as parent. The
    // parent is settled before the changeset is created, so a bad parent leaves no stray changeset
    // behind.
    if (!parent.empty() && Entry(*st, parent) == nullptr)
      AdoptStandaloneParent(m, *st, parent);
    if (!parent.empty()) VN_CHECK_OK(NeedEntry(*st, parent));
    SliceRec* slice = m.FindSlice(st->authoring_slice().account(),
                                  st->authoring_slice().slice());
    ChangesetRec& rec = NewChangeset(m, *slice, who, st->base_commit_id(),
                                     req.title(), req.description());
    pb::ChangesetStackEntry* e = st->add_entries();
    e->set_stack_id(st->id());
    e->set_changeset_id(rec.cs.id());
    e->set_parent_changeset_id(parent);
    std::string parent_ps = req.parent_patchset_id();
    // Without a given patchset the entry is pinned to the parent's current one, if it has one. A
    // patchset the caller names is kept as it is.
    if (!parent.empty() && parent_ps.empty()) {
      if (const pb::Patchset* ps =
              CurrentPatchset(m.changes.changesets.at(parent).cs))
        parent_ps = ps->id();
    }
    e->set_parent_patchset_id(parent_ps);
    // Comes after the parent is set, since placement depends on it.
    PlaceAmongSiblings(*st, rec.cs.id(), req.sibling_order());
    SetRoot(*st);
    st->set_active_entry_id(rec.cs.id());
    st->set_updated_at(m.NowText());
    SyncRecords(m, *st);
    // SyncRecords does not carry the parent patchset, so it is set on the record by hand.
    rec.cs.set_parent_patchset_id(parent_ps);
    // The answer is the changeset as the view shows it; the bare record is just the fallback.
    pb::ChangesetStack view = StackView(m, *st);
    for (const auto& v : view.entries()) {
      if (v.changeset_id() == rec.cs.id()) return v.changeset();
    }
    return rec.cs;
  });
}

Result<pb::ChangesetStack> ChangesetStackService::MoveStackEntry(
    rpc::ServerContext& ctx, const pb::MoveStackEntryRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ChangesetStack> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(st, ReachStack(m, who, req.stack_id(), "contributor"));
    VN_TRY(e, NeedEntry(*st, req.changeset_id()));
    // Reorders the entry under its present parent; no links change, so neither the root nor the
    // records need an update.
    PlaceAmongSiblings(*st, e->changeset_id(), req.sibling_order());
    st->set_updated_at(m.NowText());
    return StackView(m, *st);
  });
}

Result<pb::ChangesetStack> ChangesetStackService::ReparentStackEntry(
    rpc::ServerContext& ctx, const pb::ReparentStackEntryRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ChangesetStack> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(st, ReachStack(m, who, req.stack_id(), "contributor"));
    VN_TRY(e, NeedEntry(*st, req.changeset_id()));
    std::string parent = Trim(req.new_parent_changeset_id());
    std::string parent_ps = req.new_parent_patchset_id();
    // A parent in another tree of the slice takes the entry, with everything
    // that stands on it, into that tree, which the answer then shows.
    if (!parent.empty() && Entry(*st, parent) == nullptr) {
      // When no other tree of the slice holds the parent, nothing moves and the NeedEntry check
      // below returns not found.
      if (pb::ChangesetStack* other = SiblingTreeOf(m, *st, parent)) {
        // The id is copied because the move erases the entry it is read from. Afterwards both st
        // and e are pointed at the target tree, so the rest of the method edits, syncs and returns
        // that one.
        const std::string top = e->changeset_id();
        MoveSubtree(*st, *other, top);
        st->set_updated_at(m.NowText());
        st = other;
        e = Entry(*st, top);
      }
    }
    if (!parent.empty()) {
      VN_CHECK_OK(NeedEntry(*st, parent));
      // Prevents a loop in the parent links. The subtree includes the entry itself, so naming it
      // as its own parent is refused too: in A, B under A, moving A under B or under A fails.
      if (Subtree(*st, e->changeset_id()).contains(parent)) {
        return StatusFail(Code::kInvalidArgument,
                          fmt::format("{} lies below {}; it cannot become its "
                                      "parent",
                                      parent, e->changeset_id()));
      }
      if (parent_ps.empty()) {
        if (const pb::Patchset* ps =
                CurrentPatchset(m.changes.changesets.at(parent).cs))
          parent_ps = ps->id();
      }
    } else {
      // An entry without a parent becomes a root, so a parent patchset sent along is dropped.
      parent_ps.clear();
    }
    e->set_parent_changeset_id(parent);
    e->set_parent_patchset_id(parent_ps);
    PlaceAmongSiblings(*st, e->changeset_id(), req.sibling_order());
    SetRoot(*st);
    // Runs on the tree that now holds the entry, so entries brought over from another tree get the
    // new tree id as well.
    SyncRecords(m, *st);
    st->set_updated_at(m.NowText());
    return StackView(m, *st);
  });
}

// Splits an entry and everything below it into a tree of its own. From A, B under A, C under B,
// detaching B leaves A in the source and gives a new tree with root B and C still under it.
Result<pb::DetachStackEntryResponse> ChangesetStackService::DetachStackEntry(
    rpc::ServerContext& ctx, const pb::DetachStackEntryRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::DetachStackEntryResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(st, ReachStack(m, who, req.stack_id(), "contributor"));
    VN_TRY(e, NeedEntry(*st, req.changeset_id()));
    if (e->parent_changeset_id().empty()) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("{} is a root of tree {}; only entries "
                                    "below a root are detached",
                                    e->changeset_id(), st->id()));
    }
    std::string top = e->changeset_id();
    pb::ChangesetStack fresh;
    fresh.set_id(m.NewId("stk_"));
    *fresh.mutable_authoring_slice() = st->authoring_slice();
    fresh.set_target_ref(st->target_ref());
    fresh.set_base_commit_id(st->base_commit_id());
    fresh.set_title(req.title());
    fresh.set_created_by(UsernameOf(m, who.subject_id));
    fresh.set_created_at(m.NowText());
    fresh.set_updated_at(fresh.created_at());
    MoveSubtree(*st, fresh, top);
    pb::ChangesetStackEntry* head = Entry(fresh, top);
    // MoveSubtree keeps the parent link, which now names an entry of the other tree; it is cleared
    // so that the entry is a root here.
    head->clear_parent_changeset_id();
    head->clear_parent_patchset_id();
    head->set_sibling_order(1);
    fresh.set_root_entry_id(top);
    fresh.set_active_entry_id(top);
    st->set_updated_at(m.NowText());
    // Stored once the tree is complete, since this saves a copy and later edits to the local one
    // would be lost.
    m.changes.stacks[fresh.id()] = fresh;
    // Syncing the new tree is enough: the entries left in the source keep their tree and parents,
    // because whole subtrees move.
    SyncRecords(m, fresh);
    pb::DetachStackEntryResponse r;
    *r.mutable_source_stack() = StackView(m, *st);
    *r.mutable_detached_stack() = StackView(m, fresh);
    return r;
  });
}

Result<pb::RestackResponse> ChangesetStackService::Restack(
    rpc::ServerContext& ctx, const pb::RestackRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::RestackResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(st, ReachStack(m, who, req.stack_id(), "contributor"));
    // The qualified name is needed, as the member function of the same name would hide the free
    // one.
    return fakeserver::Restack(m, *st, req, who);
  });
}

Result<pb::SubmitStackResponse> ChangesetStackService::SubmitStack(
    rpc::ServerContext& ctx, const pb::SubmitStackRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::SubmitStackResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    // Submitting asks for the writer role, where the edits above ask for contributor.
    VN_TRY(st, ReachStack(m, who, req.stack_id(), "writer"));
    return fakeserver::SubmitStack(m, *st, req, who);
  });
}

}  // namespace vn::fakeserver
