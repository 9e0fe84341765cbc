// AuthService: organisations and their members, invitations to join them,
// account profiles, groups and the GitHub identity.
#include <fmt/format.h>

#include <algorithm>

#include "contracts/model/model.h"
#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// The comparison is exact and case-sensitive, so callers pass the role through Lower(Trim())
// first: " Owner " is accepted only because it arrives here as "owner". An empty role is refused.
bool IsAccountRole(std::string_view r) {
  return r == "owner" || r == "admin" || r == "writer" || r == "member" ||
         r == "contributor" || r == "reader";
}

// Lets a user be written as "alice" or "@alice". Blanks are trimmed first so that " @alice" loses
// its sign too, and only one leading '@' is dropped: "@@alice" becomes "@alice". Empty input stays
// empty.
std::string DropAt(std::string_view s) {
  std::string t = Trim(s);
  if (!t.empty() && t.front() == '@') t.erase(0, 1);
  return t;
}

// Joins the stored id and role with the subject's current names, read at the time of the answer.
// If the subject can't be found, the record still goes out with its id and role and the other
// fields unset.
pb::AccountMember MemberRecord(Model& m, const AccountMemberRec& rec) {
  pb::AccountMember out;
  out.set_subject_id(rec.subject_id);
  out.set_role(rec.role);
  if (const Subject* s = m.FindSubject(rec.subject_id)) {
    out.set_username(s->username);
    out.set_display_name(s->display_name);
    out.set_kind(s->kind);
  }
  return out;
}

// Copies the public fields and checks no access; each caller decides beforehand who may see or
// change the account.
pb::AccountProfile Profile(const Account& a) {
  pb::AccountProfile p;
  p.set_account(a.slug);
  p.set_kind(a.kind);
  p.set_display_name(a.display_name);
  p.set_description(a.description);
  p.set_website(a.website);
  p.set_created_at(a.created_at);
  p.set_avatar_version(a.avatar_version);
  return p;
}

// An account the caller may see: a member's, or any account for an operator.
Result<Account*> VisibleAccount(Model& m, const Principal& who,
                                std::string_view slug) {
  // The pointer leads into the model, so callers use it only inside the With callback that handed
  // them m.
  Account* a = m.FindAccount(Trim(slug));
  const Subject* s = m.FindSubject(who.subject_id);
  // A missing account and one the caller may not see give the same answer, so an outsider can't
  // tell from the error whether the name is taken.
  if (a == nullptr ||
      (m.AccountRole(*a, who.subject_id).empty() && !(s && s->operator_))) {
    return StatusFail(Code::kNotFound,
                      fmt::format("account {} not found", Trim(slug)));
  }
  return a;
}

// Builds on VisibleAccount, so refusals come in two kinds: an outsider gets "not found", while a
// caller who can see the account but not manage it gets "permission denied".
Result<Account*> ManagedAccount(Model& m, const Principal& who,
                                std::string_view slug) {
  VN_TRY(a, VisibleAccount(m, who, slug));
  if (!m.CanManageAccount(*a, who.subject_id)) {
    return StatusFail(
        Code::kPermissionDenied,
        fmt::format("only owners and admins of {} may do this", a->slug));
  }
  return a;
}

// Builds the entry that is stored in the group. The names are copied when the member is added,
// unlike MemberRecord, which looks them up for each answer.
pb::AccountGroupMember GroupMember(Model& m, const Subject& s,
                                   std::string_view by) {
  pb::AccountGroupMember gm;
  gm.set_username(s.username);
  gm.set_subject_id(s.id);
  gm.set_display_name(s.display_name);
  gm.set_kind(s.kind);
  gm.set_added_by(std::string(by));
  gm.set_created_at(m.NowText());
  return gm;
}

// Groups are keyed by their lower-case name, so " Core " finds "core". The pointer leads into
// a.groups and dangles once that entry is erased, which matters to DeleteGroup.
Result<GroupRec*> FindGroup(Account& a, std::string_view name) {
  auto it = a.groups.find(Lower(Trim(name)));
  if (it == a.groups.end()) {
    return StatusFail(Code::kNotFound, fmt::format("group @{}/{} not found",
                                                   a.slug, Trim(name)));
  }
  return &it->second;
}

// Makes the key under which a GitHub link is stored. Setting, reading and deleting all go through
// it, so an omitted host, or one in another letter case, reaches the same link.
std::string GitHubHost(std::string_view host) {
  std::string h = Lower(Trim(host));
  return h.empty() ? std::string(kDefaultGitHubHost) : h;
}

}  // namespace

// With no owners named, the caller becomes the sole owner. Naming owners is kept for operators,
// and the check applies even when the only name given is the caller's own.
Result<pb::CreateOrganizationResponse> AuthService::CreateOrganization(
    rpc::ServerContext& ctx, const pb::CreateOrganizationRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::CreateOrganizationResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    const Subject* me = m.FindSubject(who.subject_id);
    std::vector<std::string> owners;
    if (req.owner_usernames().empty()) {
      owners.push_back(me->id);
    } else {
      if (!me->operator_) {
        return StatusFail(Code::kPermissionDenied,
                          "only operators may name other owners");
      }
      // The names are all resolved before anything is created, so one unknown user fails the call
      // and leaves no half-made organisation behind.
      for (const auto& u : req.owner_usernames()) {
        const Subject* s = m.FindByUsername(DropAt(u));
        if (s == nullptr)
          return StatusFail(Code::kNotFound,
                            fmt::format("user {} not found", u));
        owners.push_back(s->id);
      }
    }
    // The slug is only trimmed here; any refusal by the model is passed on to the caller as it is.
    VN_TRY(a, m.CreateOrganization(Trim(req.slug()), owners));
    pb::CreateOrganizationResponse r;
    r.set_account(a->slug);
    for (const auto& mem : a->members) *r.add_members() = MemberRecord(m, mem);
    return r;
  });
}

// Visibility is enough to list members: any role on the account will do, as will being an
// operator.
Result<pb::ListAccountMembersResponse> AuthService::ListAccountMembers(
    rpc::ServerContext& ctx, const pb::ListAccountMembersRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListAccountMembersResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, VisibleAccount(m, who, req.account()));
    pb::ListAccountMembersResponse r;
    r.set_account(a->slug);
    r.set_kind(a->kind);
    for (const auto& mem : a->members) *r.add_members() = MemberRecord(m, mem);
    return r;
  });
}

// Changes the role of an existing member. For an operator it also adds a new one, while other
// managers have to go through InviteAccountMember and the invited user's consent.
Result<pb::SetAccountMemberResponse> AuthService::SetAccountMember(
    rpc::ServerContext& ctx, const pb::SetAccountMemberRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::SetAccountMemberResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, ManagedAccount(m, who, req.account()));
    std::string role = Lower(Trim(req.role()));
    if (!IsAccountRole(role)) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("invalid role \"{}\"", role));
    }
    const Subject* s = m.FindByUsername(DropAt(req.username()));
    if (s == nullptr) {
      return StatusFail(Code::kNotFound, fmt::format("user {} not found",
                                                     DropAt(req.username())));
    }
    auto it = std::find_if(
        a->members.begin(), a->members.end(),
        [&](const AccountMemberRec& r) { return r.subject_id == s->id; });
    if (it == a->members.end()) {
      // Reached only by callers that ManagedAccount has already let through, so this decides
      // between adding directly and asking for an invitation.
      if (!m.FindSubject(who.subject_id)->operator_) {
        return StatusFail(Code::kFailedPrecondition,
                          fmt::format("{} is not a member; invite them instead",
                                      s->username));
      }
      a->members.push_back({s->id, role});
      // push_back may move the vector's storage, which makes the old iterator invalid, so it is
      // taken again from the end. The new entry already has the requested role, and the owner
      // check below therefore can't refuse it.
      it = a->members.end() - 1;
    }
    // Applies only when an owner is being given another role. With owners alice and carol,
    // changing alice counts 2 and passes; changing carol afterwards counts 1 and is refused.
    // Setting an owner to "owner" again is allowed even for the last one.
    if (it->role == "owner" && role != "owner" &&
        std::count_if(
            a->members.begin(), a->members.end(),
            [](const AccountMemberRec& r) { return r.role == "owner"; }) == 1) {
      return StatusFail(Code::kFailedPrecondition,
                        "an account keeps at least one owner");
    }
    // Assigned only after the owner check, which needs the old role both in the condition and in
    // the count.
    it->role = role;
    pb::SetAccountMemberResponse r;
    *r.mutable_member() = MemberRecord(m, *it);
    return r;
  });
}

Result<pb::RemoveAccountMemberResponse> AuthService::RemoveAccountMember(
    rpc::ServerContext& ctx, const pb::RemoveAccountMemberRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::RemoveAccountMemberResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, ManagedAccount(m, who, req.account()));
    // Checked after ManagedAccount, so only those who manage the account learn that it is of
    // another kind.
    if (a->kind != "organization") {
      return StatusFail(Code::kFailedPrecondition,
                        "members are removed from organisations only");
    }
    const Subject* s = m.FindByUsername(DropAt(req.username()));
    // An unknown username maps to end(), which keeps the null subject from being dereferenced and
    // gives it the same answer as a user who isn't a member.
    auto it = s == nullptr ? a->members.end()
                           : std::find_if(a->members.begin(), a->members.end(),
                                          [&](const AccountMemberRec& r) {
                                            return r.subject_id == s->id;
                                          });
    if (it == a->members.end()) {
      return StatusFail(Code::kNotFound,
                        fmt::format("{} is not a member of {}",
                                    DropAt(req.username()), a->slug));
    }
    // The same rule as in SetAccountMember: the count still includes the member about to go, so 1
    // means that this is the last owner.
    if (it->role == "owner" &&
        std::count_if(
            a->members.begin(), a->members.end(),
            [](const AccountMemberRec& r) { return r.role == "owner"; }) == 1) {
      return StatusFail(Code::kFailedPrecondition,
                        "an account keeps at least one owner");
    }
    a->members.erase(it);
    return pb::RemoveAccountMemberResponse();
  });
}

// Records an offer without touching the members; the user joins only through RespondToInvitation.
// The checks keep a user who already has a role from being invited, and allow one pending
// invitation per user and account.
Result<pb::InviteAccountMemberResponse> AuthService::InviteAccountMember(
    rpc::ServerContext& ctx, const pb::InviteAccountMemberRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::InviteAccountMemberResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, ManagedAccount(m, who, req.account()));
    if (a->kind != "organization") {
      return StatusFail(Code::kFailedPrecondition,
                        "invitations are for organisations only");
    }
    // Only a role left out altogether becomes "writer". One made of blanks is trimmed to an empty
    // string and refused by the next check.
    std::string role = req.role().empty() ? "writer" : Lower(Trim(req.role()));
    if (!IsAccountRole(role)) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("invalid role \"{}\"", role));
    }
    const Subject* s = m.FindByUsername(DropAt(req.username()));
    if (s == nullptr) {
      return StatusFail(Code::kNotFound, fmt::format("user {} not found",
                                                     DropAt(req.username())));
    }
    if (!m.AccountRole(*a, s->id).empty()) {
      return StatusFail(
          Code::kAlreadyExists,
          fmt::format("{} already belongs to {}", s->username, a->slug));
    }
    for (const auto& inv : a->invitations) {
      // An exact comparison is enough, because the stored name was itself copied from the
      // subject's username and not from the request.
      if (inv.username() == s->username) {
        return StatusFail(
            Code::kAlreadyExists,
            fmt::format("{} is already invited to {}", s->username, a->slug));
      }
    }
    pb::AccountInvitation inv;
    inv.set_account(a->slug);
    // The subject's own spelling is stored, not the request's. The invitation carries no subject
    // id, so it is matched to its user by this name later on.
    inv.set_username(s->username);
    inv.set_role(role);
    inv.set_invited_by(m.FindSubject(who.subject_id)->username);
    inv.set_created_at(m.NowText());
    a->invitations.push_back(inv);
    pb::InviteAccountMemberResponse r;
    *r.mutable_invitation() = inv;
    return r;
  });
}

// Needs the right to manage the account, whereas the member list needs only visibility. Invited
// users find their own offers through ListMyInvitations.
Result<pb::ListAccountInvitationsResponse> AuthService::ListAccountInvitations(
    rpc::ServerContext& ctx, const pb::ListAccountInvitationsRequest& req) {
  return state_.With(
      [&](Model& m) -> Result<pb::ListAccountInvitationsResponse> {
        VN_TRY(who, RequireCaller(m, ctx));
        VN_TRY(a, ManagedAccount(m, who, req.account()));
        pb::ListAccountInvitationsResponse r;
        for (const auto& inv : a->invitations) *r.add_invitations() = inv;
        return r;
      });
}

Result<pb::ListMyInvitationsResponse> AuthService::ListMyInvitations(
    rpc::ServerContext& ctx, const pb::ListMyInvitationsRequest&) {
  return state_.With([&](Model& m) -> Result<pb::ListMyInvitationsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    const Subject* me = m.FindSubject(who.subject_id);
    pb::ListMyInvitationsResponse r;
    // Invitations are stored with each account, so finding one user's means going through all
    // accounts, including those the caller can't otherwise see.
    for (const auto& [slug, a] : m.accounts) {
      for (const auto& inv : a.invitations) {
        // A caller without a username can hold no invitation by name, so an empty name must never
        // match.
        if (!me->username.empty() &&
            Lower(inv.username()) == Lower(me->username)) {
          *r.add_invitations() = inv;
        }
      }
    }
    return r;
  });
}

// Accepting adds the caller as a member with the offered role and declining adds nothing; either
// way the invitation is used up. On a decline the response carries no membership.
Result<pb::RespondToInvitationResponse> AuthService::RespondToInvitation(
    rpc::ServerContext& ctx, const pb::RespondToInvitationRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::RespondToInvitationResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    const Subject* me = m.FindSubject(who.subject_id);
    std::string username =
        req.username().empty() ? me->username : DropAt(req.username());
    // Looked up directly and not through VisibleAccount, because an invited user has no role on
    // the account yet and would be told that it doesn't exist.
    Account* a = m.FindAccount(Trim(req.account()));
    // Without an account the iterator is only a placeholder. The test that follows checks a for
    // null first, so the placeholder is never compared or dereferenced.
    auto it =
        a == nullptr
            ? std::vector<pb::AccountInvitation>::iterator()
            : std::find_if(a->invitations.begin(), a->invitations.end(),
                           [&](const pb::AccountInvitation& i) {
                             return Lower(i.username()) == Lower(username);
                           });
    // Only the invited user answers for their own username.
    if (a == nullptr || it == a->invitations.end() ||
        Lower(username) != Lower(me->username)) {
      return StatusFail(Code::kNotFound,
                        fmt::format("no invitation to {} for {}",
                                    Trim(req.account()), username));
    }
    pb::RespondToInvitationResponse r;
    // The role comes from the stored invitation, so the invited user can't choose another one
    // while accepting.
    if (req.accept()) {
      a->members.push_back({me->id, it->role()});
      pb::AccountMembership* am = r.mutable_membership();
      am->set_account(a->slug);
      am->set_kind(a->kind);
      am->set_role(it->role());
    }
    // Must stay after the accept branch, which reads the role through this iterator. Adding to
    // members doesn't disturb it, since invitations are a separate vector.
    a->invitations.erase(it);
    return r;
  });
}

// Withdraws an offer on behalf of a manager of the account. The name is compared with the stored
// invitations without looking up the user.
Result<pb::CancelAccountInvitationResponse>
AuthService::CancelAccountInvitation(
    rpc::ServerContext& ctx, const pb::CancelAccountInvitationRequest& req) {
  return state_.With(
      [&](Model& m) -> Result<pb::CancelAccountInvitationResponse> {
        VN_TRY(who, RequireCaller(m, ctx));
        VN_TRY(a, ManagedAccount(m, who, req.account()));
        std::string username = DropAt(req.username());
        auto n =
            std::erase_if(a->invitations, [&](const pb::AccountInvitation& i) {
              return Lower(i.username()) == Lower(username);
            });
        // erase_if returns the number of entries removed, so a second cancellation of the same
        // invitation is reported as "not found".
        if (n == 0) {
          return StatusFail(Code::kNotFound,
                            fmt::format("no invitation for {}", username));
        }
        return pb::CancelAccountInvitationResponse();
      });
}

// Open to any authenticated caller: no role on the account is asked for, so who serves only to
// prove that the caller is known.
Result<pb::AccountProfile> AuthService::GetAccountProfile(
    rpc::ServerContext& ctx, const pb::GetAccountProfileRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AccountProfile> {
    VN_TRY(who, RequireCaller(m, ctx));
    (void)who;
    Account* a = m.FindAccount(Trim(req.account()));
    if (a == nullptr) {
      return StatusFail(Code::kNotFound, fmt::format("account {} not found",
                                                     Trim(req.account())));
    }
    return Profile(*a);
  });
}

// Replaces the three text fields as a set. A field left empty in the request clears the stored
// one, so a client that changes only one has to send the others back unchanged.
Result<pb::AccountProfile> AuthService::UpdateAccountProfile(
    rpc::ServerContext& ctx, const pb::UpdateAccountProfileRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AccountProfile> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, ManagedAccount(m, who, req.account()));
    if (req.display_name().size() > 64 || req.description().size() > 280) {
      return StatusFail(
          Code::kInvalidArgument,
          "display names are at most 64 and descriptions 280 characters");
    }
    const std::string& w = req.website();
    if (!w.empty() && !w.starts_with("http://") && !w.starts_with("https://")) {
      return StatusFail(Code::kInvalidArgument,
                        "the website must be an http or https address");
    }
    // Nothing is assigned until the checks have passed, so a refused request leaves the profile as
    // it was.
    a->display_name = req.display_name();
    a->description = req.description();
    a->website = w;
    return Profile(*a);
  });
}

Result<pb::AccountProfile> AuthService::SetAccountAvatar(
    rpc::ServerContext& ctx, const pb::SetAccountAvatarRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AccountProfile> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, ManagedAccount(m, who, req.account()));
    if (req.image().empty())
      return StatusFail(Code::kInvalidArgument, "empty image");
    // The version is the first 12 hex digits of the image's SHA-256, so it depends on the content
    // alone: uploading the same bytes again keeps the version, and a different image changes it.
    a->avatar_version = Sha256Hex(req.image()).substr(0, 12);
    return Profile(*a);
  });
}

// Creates an empty group; its members are added afterwards through AddGroupMember.
Result<pb::AccountGroup> AuthService::CreateGroup(
    rpc::ServerContext& ctx, const pb::CreateGroupRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AccountGroup> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, ManagedAccount(m, who, req.account()));
    auto valid = model::NormalizeGroupName(req.name());
    // The name must already be in its normal form. One that would need changing is refused and not
    // silently altered, so the caller always gets the group under the name it asked for.
    if (!valid || *valid != req.name()) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("invalid group name \"{}\"", req.name()));
    }
    std::string name = *valid;
    if (req.description().size() > 500) {
      return StatusFail(Code::kInvalidArgument,
                        "descriptions are at most 500 characters");
    }
    if (a->groups.contains(name)) {
      return StatusFail(
          Code::kAlreadyExists,
          fmt::format("group @{}/{} already exists", a->slug, name));
    }
    pb::AccountGroup g;
    g.set_id(m.NewId("grp_"));
    g.set_account(a->slug);
    g.set_name(name);
    g.set_handle(fmt::format("@{}/{}", a->slug, name));
    g.set_description(req.description());
    g.set_created_by(m.FindSubject(who.subject_id)->username);
    g.set_created_at(m.NowText());
    g.set_updated_at(m.NowText());
    // The subscript creates the map entry, under the same normalised name that the group carries.
    // FindGroup and DeleteGroup rely on the two being equal.
    a->groups[name].group = g;
    return g;
  });
}

// Any caller who can see the account can read the group, members included; changing it takes
// ManagedAccount.
Result<pb::AccountGroup> AuthService::GetGroup(rpc::ServerContext& ctx,
                                               const pb::GetGroupRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AccountGroup> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, VisibleAccount(m, who, req.account()));
    VN_TRY(g, FindGroup(*a, req.name()));
    return g->group;
  });
}

Result<pb::ListGroupsResponse> AuthService::ListGroups(
    rpc::ServerContext& ctx, const pb::ListGroupsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListGroupsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    // "@acme" and "acme" are both accepted. With no account given, the caller's username is taken
    // as the slug, and the result still has to pass VisibleAccount.
    std::string account = DropAt(req.account());
    if (account.empty()) account = m.FindSubject(who.subject_id)->username;
    VN_TRY(a, VisibleAccount(m, who, account));
    pb::ListGroupsResponse r;
    r.set_account(a->slug);
    for (const auto& [name, g] : a->groups) *r.add_groups() = g.group;
    return r;
  });
}

Result<pb::Empty> AuthService::DeleteGroup(rpc::ServerContext& ctx,
                                           const pb::DeleteGroupRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, ManagedAccount(m, who, req.account()));
    VN_TRY(g, FindGroup(*a, req.name()));
    // Copied before the erase, which destroys the record behind g; the slice loop below still
    // needs the name.
    std::string name = g->group.name();
    a->groups.erase(name);
    // Roles given to the group on slices go with it.
    for (auto& [id, s] : m.slices) {
      // An empty subject_id marks an entry that gives its role to a group and not to a user.
      // Account and name must both match, so a group of the same name in another account keeps its
      // roles.
      std::erase_if(s.members, [&](const SliceMemberRec& r) {
        return r.subject_id.empty() &&
               Lower(r.group_account) == Lower(a->slug) && r.group_name == name;
      });
    }
    return pb::Empty();
  });
}

// Adds a user by username. The group list has no tie to the account's member list here: a user
// without a role on the account is accepted too.
Result<pb::AccountGroup> AuthService::AddGroupMember(
    rpc::ServerContext& ctx, const pb::AddGroupMemberRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AccountGroup> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, ManagedAccount(m, who, req.account()));
    VN_TRY(g, FindGroup(*a, req.name()));
    const Subject* s = m.FindByUsername(DropAt(req.username()));
    if (s == nullptr) {
      return StatusFail(Code::kNotFound, fmt::format("user {} not found",
                                                     DropAt(req.username())));
    }
    for (const auto& gm : g->group.members()) {
      // Compared by subject id and not by name, since the stored username is a copy from the time
      // the member was added.
      if (gm.subject_id() == s->id) {
        return StatusFail(
            Code::kAlreadyExists,
            fmt::format("{} is already in {}", s->username, g->group.handle()));
      }
    }
    *g->group.add_members() =
        GroupMember(m, *s, m.FindSubject(who.subject_id)->username);
    // member_count is a stored field and doesn't follow the list by itself, so each change to the
    // members has to set it again.
    g->group.set_member_count(g->group.members_size());
    g->group.set_updated_at(m.NowText());
    return g->group;
  });
}

Result<pb::AccountGroup> AuthService::RemoveGroupMember(
    rpc::ServerContext& ctx, const pb::RemoveGroupMemberRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AccountGroup> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, ManagedAccount(m, who, req.account()));
    VN_TRY(g, FindGroup(*a, req.name()));
    // Matched against the username stored in the group, with no subject lookup, so an entry can be
    // removed without its user being resolved.
    std::string username = Lower(DropAt(req.username()));
    auto* members = g->group.mutable_members();
    auto it = std::find_if(members->begin(), members->end(),
                           [&](const pb::AccountGroupMember& gm) {
                             return Lower(gm.username()) == username;
                           });
    if (it == members->end()) {
      return StatusFail(
          Code::kNotFound,
          fmt::format("{} is not in {}", username, g->group.handle()));
    }
    members->erase(it);
    g->group.set_member_count(g->group.members_size());
    g->group.set_updated_at(m.NowText());
    return g->group;
  });
}

// Creates or renews the caller's link for one host; a caller may hold a link on each of several
// hosts. On renewal the token is replaced, while the login, the user id and the email survive
// unless the request gives new ones.
Result<pb::GitHubIdentity> AuthService::SetGitHubIdentity(
    rpc::ServerContext& ctx, const pb::SetGitHubIdentityRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::GitHubIdentity> {
    VN_TRY(who, RequireCaller(m, ctx));
    std::string token = Trim(req.token());
    if (token.empty())
      return StatusFail(Code::kInvalidArgument, "a GitHub token is required");
    std::string host = GitHubHost(req.host());
    const Subject* me = m.FindSubject(who.subject_id);
    // Both subscripts create what is missing, so this has to come after the token check; otherwise
    // a refused call would leave an empty link that GetGitHubIdentity then finds.
    GitHubLink& link = m.github[who.subject_id][host];
    link.token = token;
    pb::GitHubIdentity& id = link.identity;
    id.set_host(host);
    // The login recorded is the one given, else the one the token was first
    // linked with.
    if (!req.github_login().empty()) {
      id.set_github_login(req.github_login());
    } else if (id.github_login().empty()) {
      id.set_github_login(me->username);
    }
    // Zero means that no id has been given yet. The hash is reduced to 0..99999999 and raised by
    // one, so the result lies in 1..100000000 and can't be mistaken for unset. Once set, it stays
    // through later calls for the same host.
    if (id.github_user_id() == 0) {
      id.set_github_user_id(
          static_cast<int64_t>(std::hash<std::string>{}(host + me->id) %
                               100000000) +
          1);
    }
    if (!req.github_email().empty()) id.set_github_email(req.github_email());
    // Told from the prefix alone: a token beginning "github_pat_" is fine-grained, and any other
    // text counts as a personal access token. The token isn't checked with GitHub.
    id.set_auth_kind(token.starts_with("github_pat_")
                         ? "fine_grained_pat"
                         : "personal_access_token");
    id.set_connected(true);
    id.set_updated_at(m.NowText());
    return id;
  });
}

// Returns the identity only; the token stays in the link and is not part of the answer.
Result<pb::GitHubIdentity> AuthService::GetGitHubIdentity(
    rpc::ServerContext& ctx, const pb::GetGitHubIdentityRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::GitHubIdentity> {
    VN_TRY(who, RequireCaller(m, ctx));
    std::string host = GitHubHost(req.host());
    auto& links = m.github[who.subject_id];
    auto it = links.find(host);
    if (it == links.end()) {
      // Having no link is a normal answer and not an error: the caller gets the host it asked
      // about, with connected left false. DeleteGitHubIdentity, by contrast, reports "not found".
      pb::GitHubIdentity none;
      none.set_host(host);
      return none;
    }
    return it->second.identity;
  });
}

Result<pb::Empty> AuthService::DeleteGitHubIdentity(
    rpc::ServerContext& ctx, const pb::DeleteGitHubIdentityRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    std::string host = GitHubHost(req.host());
    // Erasing the link drops the token and the identity together, so linking again later starts
    // with no remembered login or email.
    if (m.github[who.subject_id].erase(host) == 0) {
      return StatusFail(Code::kNotFound,
                        fmt::format("no GitHub identity for {}", host));
    }
    return pb::Empty();
  });
}

}  // namespace vn::fakeserver
