// SliceService: slices, their versioned definitions, and sharing them outside
// their account.
#include <fmt/format.h>

#include <algorithm>

#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// ListSlices uses this for a page size of zero or less and caps larger requests at the maximum: 0
// gives 100, 20 gives 20 and 5000 gives 1000.
constexpr int kDefaultPageSize = 100;
constexpr int kMaxPageSize = 1000;

std::string RefText(const pb::SliceRef& r) {
  return r.account() + "/" + r.slice();
}

// The slice if the caller may see it. Anonymous callers see public slices only.
Result<SliceRec*> Readable(Model& m, const std::optional<Principal>& who,
                           SliceRec* s, std::string_view what) {
  // Callers pass the result of a lookup straight in, so the null test has to come before the role
  // is read from *s.
  if (s == nullptr)
    return StatusFail(Code::kNotFound, fmt::format("slice {} not found", what));
  // An anonymous caller is asked about with an empty subject id. An empty role means no access;
  // whatever else comes back is enough for reading.
  if (!m.SliceRole(*s, who ? who->subject_id : "").empty()) return s;
  if (!who) {
    return StatusFail(
        Code::kUnauthenticated,
        fmt::format("slice {} is private; sign in to read it", what));
  }
  return StatusFail(
      Code::kPermissionDenied,
      fmt::format("slice {} is private and not shared with you", what));
}

Result<SliceRec*> ReadableRef(Model& m, const std::optional<Principal>& who,
                              const pb::SliceRef& ref) {
  return Readable(m, who, m.FindSlice(ref.account(), ref.slice()),
                  RefText(ref));
}

// The slice if the caller may change its settings: an owner or admin of its
// account, or (for members and descriptions) an admin of the slice.
Result<SliceRec*> Administered(Model& m, const Principal& who, SliceRec* s,
                               std::string_view what, bool slice_admin_enough) {
  // Runs first because it turns a null s into NotFound and an unreadable slice into its own error.
  // From here on r is not null.
  VN_TRY(r, Readable(m, who, s, what));
  Account* a = m.FindAccount(r->slice.ref().account());
  bool ok = a != nullptr && m.CanManageAccount(*a, who.subject_id);
  // The role on the slice itself counts only where the calling method permits it: for members, the
  // description and merge-on-submit, but not for definition, deletion, rename or archiving.
  if (!ok && slice_admin_enough)
    ok = m.SliceRole(*r, who.subject_id) == "admin";
  if (!ok) {
    return StatusFail(
        Code::kPermissionDenied,
        fmt::format("only owners and admins of {} may change slice {}",
                    r->slice.ref().account(), what));
  }
  return r;
}

Result<SliceRec*> AdministeredRef(Model& m, const Principal& who,
                                  const pb::SliceRef& ref,
                                  bool slice_admin_enough) {
  return Administered(m, who, m.FindSlice(ref.account(), ref.slice()),
                      RefText(ref), slice_admin_enough);
}

// Guards definition, rename, description and merge-on-submit. SetSliceArchived must do without it,
// or an archived slice could not be brought back.
Status CheckWritable(const SliceRec& s) {
  if (s.slice.archived()) {
    return StatusFail(
        Code::kFailedPrecondition,
        fmt::format("slice {} is archived", RefText(s.slice.ref())));
  }
  return Ok();
}

// Accepts 1 to 63 characters, lower-case letters, digits and inner hyphens: "my-tools2" passes,
// while "My-tools", "-tools" and "tools-" fail.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() == '-' ||
      name.back() == '-')
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// For entries that name a subject, not a group. User name, display name and kind are looked up at
// the time of the answer, so they follow later changes; if the subject is not found they stay
// unset and the id still identifies the member.
pb::SliceMember MemberRecord(Model& m, const SliceMemberRec& r) {
  pb::SliceMember out;
  out.set_subject_id(r.subject_id);
  out.set_role(r.role);
  out.set_added_by(r.added_by);
  out.set_created_at(r.created_at);
  if (const Subject* s = m.FindSubject(r.subject_id)) {
    out.set_username(s->username);
    out.set_display_name(s->display_name);
    out.set_kind(s->kind);
  }
  return out;
}

}  // namespace

Result<pb::Slice> SliceService::CreateSlice(rpc::ServerContext& ctx,
                                            const pb::CreateSliceRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Slice> {
    VN_TRY(who, RequireCaller(m, ctx));
    Account* a = m.FindAccount(req.ref().account());
    // An account that does not exist and one in which the caller has no role both leave the role
    // empty, and so get the same NotFound.
    std::string role = a == nullptr ? "" : m.AccountRole(*a, who.subject_id);
    if (role.empty()) {
      return StatusFail(Code::kNotFound, fmt::format("account {} not found",
                                                     req.ref().account()));
    }
    if (role != "owner" && role != "admin" && role != "writer" &&
        role != "member") {
      return StatusFail(
          Code::kPermissionDenied,
          fmt::format("your role in {} cannot create slices", a->slug));
    }
    VN_TRY(s, m.CreateSlice(req, who.subject_id));
    return s->slice;
  });
}

Result<pb::Slice> SliceService::ResolveSlice(
    rpc::ServerContext& ctx, const pb::ResolveSliceRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Slice> {
    // Caller yields an optional where the changing methods use RequireCaller. Someone not signed
    // in therefore reaches Readable, which lets them through to public slices.
    VN_TRY(s, ReadableRef(m, Caller(m, ctx), req.ref()));
    return s->slice;
  });
}

Result<pb::Slice> SliceService::GetSlice(rpc::ServerContext& ctx,
                                         const pb::GetSliceRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Slice> {
    VN_TRY(s, Readable(m, Caller(m, ctx), m.FindSliceById(req.slice_id()),
                       req.slice_id()));
    return s->slice;
  });
}

Result<pb::ListSlicesResponse> SliceService::ListSlices(
    rpc::ServerContext& ctx, const pb::ListSlicesRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListSlicesResponse> {
    auto who = Caller(m, ctx);
    std::string account = Trim(req.account());
    // Without an account name, a signed-in caller gets the account named after their own user
    // name. An anonymous caller has no such default and is refused.
    if (account.empty()) {
      if (!who) return StatusFail(Code::kInvalidArgument, "no account given");
      account = m.FindSubject(who->subject_id)->username;
    }
    Account* a = m.FindAccount(account);
    if (a == nullptr)
      return StatusFail(Code::kNotFound,
                        fmt::format("account {} not found", account));
    // Holds pointers into m.slices instead of copies. They stay valid because nothing below
    // changes the map.
    std::vector<const SliceRec*> visible;
    for (const auto& [id, s] : m.slices) {
      // Both sides are lowered, so the spelling of the account in a slice's reference need not
      // match the slug's case.
      if (Lower(s.slice.ref().account()) != Lower(a->slug)) continue;
      if (s.slice.archived() && !req.include_archived()) continue;
      // Slices the caller may not see are left out silently; the listing does not fail because of
      // them.
      if (m.SliceRole(s, who ? who->subject_id : "").empty()) continue;
      visible.push_back(&s);
    }
    // The search for the cursor needs this order. The map is keyed by slice id, so its own order
    // says nothing about names.
    std::sort(visible.begin(), visible.end(),
              [](const SliceRec* x, const SliceRec* y) {
                return x->slice.ref().slice() < y->slice.ref().slice();
              });
    // The cursor is the name of the last slice of the previous page.
    int size = req.page_size() <= 0 ? kDefaultPageSize
                                    : std::min(req.page_size(), kMaxPageSize);
    // Finds the first name greater than the cursor. With slices a, b and c and a page size of 2,
    // the first page is a, b with cursor "b", and the next starts at c. The cursor need not exist
    // any more: if b is deleted in between, the search still lands on c.
    auto it = std::upper_bound(visible.begin(), visible.end(), req.cursor(),
                               [](const std::string& c, const SliceRec* s) {
                                 return c < s->slice.ref().slice();
                               });
    if (req.cursor().empty()) it = visible.begin();
    pb::ListSlicesResponse r;
    r.set_account_kind(a->kind);
    for (; it != visible.end() && r.slices_size() < size; ++it)
      *r.add_slices() = (*it)->slice;
    // A cursor is given only when slices remain. The size is at least 1, so a page with a
    // remainder has a last element to take the name from.
    if (it != visible.end())
      r.set_next_cursor(r.slices(r.slices_size() - 1).ref().slice());
    return r;
  });
}

Result<pb::ListSliceDefinitionVersionsResponse>
SliceService::ListSliceDefinitionVersions(
    rpc::ServerContext& ctx,
    const pb::ListSliceDefinitionVersionsRequest& req) {
  return state_.With(
      [&](Model& m) -> Result<pb::ListSliceDefinitionVersionsResponse> {
        VN_TRY(s, Readable(m, Caller(m, ctx), m.FindSliceById(req.slice_id()),
                           req.slice_id()));
        // Zero is a valid request here, meaning no limit, so only negative sizes are refused.
        if (req.page_size() < 0)
          return StatusFail(Code::kInvalidArgument, "negative page size");
        pb::ListSliceDefinitionVersionsResponse r;
        // Newest first; a page size of 0 gives the whole history.
        for (auto it = s->versions.rbegin(); it != s->versions.rend(); ++it) {
          // Tested before adding, so a page size of 2 on a history of five versions returns
          // versions 5 and 4.
          if (req.page_size() > 0 && r.versions_size() >= req.page_size())
            break;
          *r.add_versions() = *it;
        }
        return r;
      });
}

Result<pb::SliceDefinition> SliceService::UpdateSliceDefinition(
    rpc::ServerContext& ctx, const pb::UpdateSliceDefinitionRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::SliceDefinition> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, Administered(m, who, m.FindSliceById(req.slice_id()),
                           req.slice_id(), false));
    VN_CHECK_OK(CheckWritable(*s));
    // Guards against overwriting someone else's change. If two callers read hash H and both send
    // it, the first update changes the stored hash and the second fails. An empty hash skips the
    // test, and the last writer wins.
    if (!req.expected_definition_hash().empty() &&
        req.expected_definition_hash() != s->slice.definition_hash()) {
      return StatusFail(
          Code::kFailedPrecondition,
          "the slice definition changed since it was read; read it again");
    }
    // The request replaces the whole definition; it is not merged with the stored one. Leaving out
    // the visibility therefore makes a public slice private.
    const pb::SliceDefinition& d = req.definition();
    std::string visibility =
        d.visibility().empty() ? "private" : d.visibility();
    if (visibility != "private" && visibility != "public") {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("invalid visibility \"{}\"", visibility));
    }
    if (d.required_approvals() < 0 || d.required_human_approvals() < 0) {
      return StatusFail(Code::kInvalidArgument,
                        "approval counts must not be negative");
    }
    if (d.included_paths().empty()) {
      return StatusFail(Code::kInvalidArgument,
                        "a slice needs at least one included path");
    }
    // Included paths are checked against the tree of the current head commit, so a folder must
    // already be committed before a slice can include it.
    std::string tree = m.FindCommit(m.HeadCommitId())->root_tree_id();
    for (const auto& p : d.included_paths()) {
      // The emptiness test must stand before front(), which is undefined on an empty string.
      if (!PathWithin("/" + s->slice.ref().account(), p) || p.empty() ||
          p.front() != '/') {
        return StatusFail(Code::kInvalidArgument,
                          fmt::format("included path {} is outside account {}",
                                      p, s->slice.ref().account()));
      }
      // A path that leads to a file is refused with the same message as one that leads nowhere.
      auto item = m.Lookup(tree, p);
      if (!item || item->kind != pb::ENTRY_KIND_DIRECTORY) {
        return StatusFail(Code::kFailedPrecondition,
                          fmt::format("included path does not exist: {}", p));
      }
    }
    // Starts from the client's message, then overrides what the server decides. A slice id or
    // version in the request is ignored: a slice at version 3 goes to 4 whatever was sent.
    pb::SliceDefinition next = d;
    next.set_slice_id(s->slice.id());
    next.set_version(s->slice.definition().version() + 1);
    next.set_visibility(visibility);
    next.set_approvers(Trim(d.approvers()));
    *s->slice.mutable_definition() = next;
    // Hashed after the overrides, so the hash covers the definition as stored. It is the value the
    // next update's expected_definition_hash is compared with.
    s->slice.set_definition_hash(Model::DefinitionHash(next));
    s->slice.set_last_activity_at(m.NowText());
    // Receives the slice and the author's name but not the new definition, so the slice has to be
    // updated first.
    m.AppendDefinitionVersion(*s, m.FindSubject(who.subject_id)->username);
    return next;
  });
}

Result<pb::DeleteSliceResponse> SliceService::DeleteSlice(
    rpc::ServerContext& ctx, const pb::DeleteSliceRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::DeleteSliceResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, Administered(m, who, m.FindSliceById(req.slice_id()),
                           req.slice_id(), false));
    // Goes by the current name. RenameSlice refuses to rename "home", so that slice cannot escape
    // this test under another name.
    if (s->slice.ref().slice() == "home") {
      return StatusFail(Code::kFailedPrecondition,
                        "the home slice cannot be deleted");
    }
    // Changesets outlive their slice once none is open: the history stays
    // readable on the paths, and the names stay reserved.
    bool history = false;
    // Goes through the changesets of every slice to find those authored here, comparing the
    // account without regard to case and the slice name exactly.
    for (const auto& [id, rec] : m.changes.changesets) {
      const pb::SliceRef& a = rec.cs.authoring_slice();
      if (Lower(a.account()) != Lower(s->slice.ref().account()) ||
          a.slice() != s->slice.ref().slice())
        continue;
      // Drafts and changesets waiting to be published count as open. One of them ends the call
      // before anything has been changed.
      if (rec.cs.status() == "draft" || rec.cs.status() == "pending_publish") {
        return StatusFail(Code::kFailedPrecondition,
                          fmt::format("slice {} has open changesets",
                                      RefText(s->slice.ref())));
      }
      // Reached for a changeset of this slice in some other status, which is what makes its names
      // worth reserving.
      history = true;
    }
    pb::DeleteSliceResponse r;
    r.set_slice_id(s->slice.id());
    r.set_history_kept(history);
    if (history) {
      // Keys have the form RenameSlice looks up, with the account in lower case. Deleting
      // Acme/tools, once called kit, reserves "acme/tools" and "acme/kit". Without history nothing
      // is reserved here.
      const std::string account = Lower(s->slice.ref().account());
      m.reserved_slice_names.insert(account + "/" + s->slice.ref().slice());
      for (const auto& former : s->slice.former_names())
        m.reserved_slice_names.insert(account + "/" + former);
    }
    // Destroys the record s points to, so the answer and the reserved names have to be taken from
    // it earlier.
    m.slices.erase(s->slice.id());
    return r;
  });
}

Result<pb::Slice> SliceService::RenameSlice(rpc::ServerContext& ctx,
                                            const pb::RenameSliceRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Slice> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, AdministeredRef(m, who, req.slice(), false));
    VN_CHECK_OK(CheckWritable(*s));
    const std::string& name = req.new_name();
    if (s->slice.ref().slice() == "home") {
      return StatusFail(Code::kFailedPrecondition,
                        "the home slice cannot be renamed");
    }
    if (!ValidName(name)) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("invalid slice name \"{}\"", name));
    }
    // Finding the slice itself is no conflict, which lets it take a name that already leads to it.
    // Names reserved by DeleteSlice are refused although no slice holds them now.
    SliceRec* other = m.FindSlice(s->slice.ref().account(), name);
    if ((other != nullptr && other != s) ||
        m.reserved_slice_names.contains(Lower(s->slice.ref().account()) + "/" +
                                        name)) {
      return StatusFail(Code::kAlreadyExists,
                        fmt::format("slice {}/{} already exists",
                                    s->slice.ref().account(), name));
    }
    // Renaming to the current name succeeds without adding a former name or touching the activity
    // time.
    if (name == s->slice.ref().slice()) return s->slice;
    // Must run before set_slice below overwrites the old name.
    s->slice.add_former_names(s->slice.ref().slice());
    // A former name taken back is current again, no longer former.
    auto* former = s->slice.mutable_former_names();
    // Traced for tools to kit and back: the first rename leaves [tools]; the second adds kit,
    // giving [tools, kit], and then removes tools, leaving [kit].
    former->erase(std::remove(former->begin(), former->end(), name),
                  former->end());
    s->slice.mutable_ref()->set_slice(name);
    s->slice.set_last_activity_at(m.NowText());
    return s->slice;
  });
}

Result<pb::Slice> SliceService::SetSliceArchived(
    rpc::ServerContext& ctx, const pb::SetSliceArchivedRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Slice> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, AdministeredRef(m, who, req.slice(), false));
    // Only archiving is refused for the home slice; a request to unarchive it goes through.
    if (req.archived() && s->slice.ref().slice() == "home") {
      return StatusFail(Code::kFailedPrecondition,
                        "the home slice cannot be archived");
    }
    s->slice.set_archived(req.archived());
    s->slice.set_last_activity_at(m.NowText());
    return s->slice;
  });
}

Result<pb::Slice> SliceService::SetSliceDescription(
    rpc::ServerContext& ctx, const pb::SetSliceDescriptionRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Slice> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, AdministeredRef(m, who, req.slice(), true));
    VN_CHECK_OK(CheckWritable(*s));
    if (req.description().size() > 500) {
      return StatusFail(Code::kInvalidArgument,
                        "descriptions are at most 500 characters");
    }
    // Unlike a rename or a new definition, this leaves last_activity_at alone.
    s->slice.set_description(req.description());
    return s->slice;
  });
}

Result<pb::Slice> SliceService::SetSliceMergeOnSubmit(
    rpc::ServerContext& ctx, const pb::SetSliceMergeOnSubmitRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Slice> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, AdministeredRef(m, who, req.slice(), true));
    VN_CHECK_OK(CheckWritable(*s));
    s->slice.set_merge_on_submit(req.enabled());
    return s->slice;
  });
}

Result<pb::ListSliceMembersResponse> SliceService::ListSliceMembers(
    rpc::ServerContext& ctx, const pb::ListSliceMembersRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListSliceMembersResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    // Seeing the member list takes the same rights as changing it; being able to read the slice is
    // not enough.
    VN_TRY(s, AdministeredRef(m, who, req.slice(), true));
    pb::ListSliceMembersResponse r;
    *r.mutable_slice() = s->slice.ref();
    for (const auto& mem : s->members) {
      // An entry is either a subject or a group. A filled subject_id marks the first kind; for the
      // second it is empty and the group's account and name are set.
      if (!mem.subject_id.empty()) {
        *r.add_members() = MemberRecord(m, mem);
        continue;
      }
      pb::SliceGroupMember* g = r.add_group_members();
      g->set_account(mem.group_account);
      g->set_name(mem.group_name);
      g->set_handle(fmt::format("@{}/{}", mem.group_account, mem.group_name));
      g->set_role(mem.role);
      g->set_added_by(mem.added_by);
      g->set_created_at(mem.created_at);
      // Id and size come from the group as it is now. If the account or the group is gone, the
      // entry is still listed, with these two fields unset.
      if (Account* ga = m.FindAccount(mem.group_account)) {
        if (auto it = ga->groups.find(mem.group_name); it != ga->groups.end()) {
          g->set_group_id(it->second.group.id());
          g->set_member_count(it->second.group.members_size());
        }
      }
    }
    return r;
  });
}

Result<pb::SliceMember> SliceService::SetSliceMember(
    rpc::ServerContext& ctx, const pb::SetSliceMemberRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::SliceMember> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, AdministeredRef(m, who, req.slice(), true));
    // " Admin " becomes "admin", and an empty role becomes writer. A level of 0 marks a role that
    // slices do not know.
    std::string role = Lower(Trim(req.role()));
    if (role.empty()) role = "writer";
    if (SliceRoleLevel(role) == 0) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("invalid slice role \"{}\"", role));
    }
    std::string name = Trim(req.username());
    SliceMemberRec rec;
    rec.role = role;
    rec.added_by = m.FindSubject(who.subject_id)->username;
    rec.created_at = m.NowText();
    // A slash is what tells a group handle from a user name.
    size_t slash = name.find('/');
    if (slash != std::string::npos) {
      // The leading @ is optional. In "@acme/devs" the slash is at 5, so substr(1, 4) gives "acme"
      // and the rest "devs"; in "acme/devs" it is at 4 and substr(0, 4) gives the same account.
      std::string account = Lower(name.substr(
          name.front() == '@' ? 1 : 0, slash - (name.front() == '@' ? 1 : 0)));
      std::string group = Lower(name.substr(slash + 1));
      Account* ga = m.FindAccount(account);
      if (ga == nullptr || !ga->groups.contains(group)) {
        return StatusFail(Code::kNotFound,
                          fmt::format("group {} not found", name));
      }
      // Stores the account's own slug rather than the text typed, so that differently written
      // handles of one group match the same entry below.
      rec.group_account = ga->slug;
      rec.group_name = group;
    } else {
      if (!name.empty() && name.front() == '@') name.erase(0, 1);
      const Subject* u = m.FindByUsername(name);
      if (u == nullptr)
        return StatusFail(Code::kNotFound,
                          fmt::format("user {} not found", name));
      rec.subject_id = u->id;
    }
    // One comparison serves both kinds: for a user the group fields are empty on both sides, for a
    // group the subject id is. It keeps the list at one entry per user or group.
    auto it = std::find_if(s->members.begin(), s->members.end(),
                           [&](const SliceMemberRec& x) {
                             return x.subject_id == rec.subject_id &&
                                    x.group_account == rec.group_account &&
                                    x.group_name == rec.group_name;
                           });
    if (it != s->members.end()) {
      // Setting a member again changes the role only. Copying the entry back into rec makes the
      // answer show who first added the member and when.
      it->role = role;
      rec = *it;
    } else {
      s->members.push_back(rec);
    }
    if (!rec.subject_id.empty()) return MemberRecord(m, rec);
    // A group has no subject to look up, so its handle goes into the username field and the kind
    // is set by hand.
    pb::SliceMember out;
    out.set_username(fmt::format("@{}/{}", rec.group_account, rec.group_name));
    out.set_role(rec.role);
    out.set_kind("group");
    out.set_added_by(rec.added_by);
    out.set_created_at(rec.created_at);
    return out;
  });
}

Result<pb::Empty> SliceService::RemoveSliceMember(
    rpc::ServerContext& ctx, const pb::RemoveSliceMemberRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    std::string name = Trim(req.username());
    // May be null here. Both ways below hand it to a check that turns null into NotFound before it
    // is used.
    SliceRec* found = m.FindSlice(req.slice().account(), req.slice().slice());
    if (name.empty()) {
      // Leaving: the caller gives up their own shared role.
      VN_TRY(s, Readable(m, who, found, RefText(req.slice())));
      // Reading rights suffice for leaving. Only the caller's direct entry goes: a role that comes
      // through a group stays, and someone with just that gets the NotFound below.
      auto n = std::erase_if(s->members, [&](const SliceMemberRec& x) {
        return x.subject_id == who.subject_id;
      });
      if (n == 0) {
        return StatusFail(Code::kNotFound,
                          fmt::format("you have no role of your own on {}",
                                      RefText(req.slice())));
      }
      return pb::Empty();
    }
    VN_TRY(s, Administered(m, who, found, RefText(req.slice()), true));
    size_t slash = name.find('/');
    size_t n = 0;
    if (slash != std::string::npos) {
      std::string account = Lower(name.substr(
          name.front() == '@' ? 1 : 0, slash - (name.front() == '@' ? 1 : 0)));
      std::string group = Lower(name.substr(slash + 1));
      // Works on the stored entries without looking up the group, so the role of a group that no
      // longer exists can still be removed. SetSliceMember stores the account's slug as it is but
      // the group name in lower case, hence Lower on the account alone.
      n = std::erase_if(s->members, [&](const SliceMemberRec& x) {
        return x.subject_id.empty() && Lower(x.group_account) == account &&
               x.group_name == group;
      });
    } else {
      // The name cannot be empty here, since that case was answered above.
      if (name.front() == '@') name.erase(0, 1);
      const Subject* u = m.FindByUsername(name);
      // An unknown user leaves n at 0 and gets the same answer as a known user without an entry.
      if (u != nullptr) {
        n = std::erase_if(s->members, [&](const SliceMemberRec& x) {
          return x.subject_id == u->id;
        });
      }
    }
    if (n == 0) {
      return StatusFail(
          Code::kNotFound,
          fmt::format("{} has no role on {}", name, RefText(req.slice())));
    }
    return pb::Empty();
  });
}

Result<pb::ListSharedSlicesResponse> SliceService::ListSharedSlices(
    rpc::ServerContext& ctx, const pb::ListSharedSlicesRequest&) {
  return state_.With([&](Model& m) -> Result<pb::ListSharedSlicesResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    pb::ListSharedSlicesResponse r;
    for (const auto& [id, s] : m.slices) {
      Account* a = m.FindAccount(s.slice.ref().account());
      // Slices of accounts in which the caller has a role are not listed as shared, even if an
      // entry names the caller. The null test comes first because *a is read right after it.
      if (a == nullptr || !m.AccountRole(*a, who.subject_id).empty() ||
          s.slice.archived())
        continue;
      // Only roles given to the caller (directly or through a group) count, not
      // the reading right every public slice grants.
      bool shared = std::any_of(
          s.members.begin(), s.members.end(), [&](const SliceMemberRec& x) {
            // An entry for a subject settles the matter by itself; only a group entry goes on to
            // the group's member list. A missing account or group gives nobody a role.
            if (!x.subject_id.empty()) return x.subject_id == who.subject_id;
            Account* ga = m.FindAccount(x.group_account);
            if (ga == nullptr) return false;
            auto g = ga->groups.find(x.group_name);
            if (g == ga->groups.end()) return false;
            const auto& members = g->second.group.members();
            return std::any_of(members.begin(), members.end(),
                               [&](const pb::AccountGroupMember& gm) {
                                 return gm.subject_id() == who.subject_id;
                               });
          });
      if (!shared) continue;
      pb::SharedSlice* out = r.add_slices();
      *out->mutable_slice() = s.slice;
      // The role SliceRole works out for the caller on the whole slice, not that of the entry that
      // happened to match first.
      out->set_role(m.SliceRole(s, who.subject_id));
    }
    return r;
  });
}

}  // namespace vn::fakeserver
