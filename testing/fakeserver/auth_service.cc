// AuthService: sign-in, account status, agents and invites, API keys,
// organisations and members, groups and the GitHub identity.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "contracts/model/model.h"
#include "contracts/usernames/usernames.h"
#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

constexpr int64_t kMaxInviteSeconds = 168 * 3600;

bool IsAccountRole(std::string_view r) {
  return r == "owner" || r == "admin" || r == "writer" || r == "member" ||
         r == "contributor" || r == "reader";
}

std::string TimeText(std::chrono::system_clock::time_point tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string DropAt(std::string_view s) {
  std::string t = Trim(s);
  if (!t.empty() && t.front() == '@') t.erase(0, 1);
  return t;
}

bool RefSet(const pb::SliceRef& r) {
  return !r.account().empty() && !r.slice().empty();
}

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
  Account* a = m.FindAccount(Trim(slug));
  const Subject* s = m.FindSubject(who.subject_id);
  if (a == nullptr ||
      (m.AccountRole(*a, who.subject_id).empty() && !(s && s->operator_))) {
    return StatusFail(Code::kNotFound,
                      fmt::format("account {} not found", Trim(slug)));
  }
  return a;
}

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

// The subject whose keys the caller manages: the caller itself, or an agent the
// caller is signed in as or whose account the caller owns.
Result<Subject*> KeyOwner(Model& m, const Principal& who,
                          std::string_view agent) {
  std::string name = Trim(agent);
  if (name.empty()) return m.FindSubject(who.subject_id);
  Subject* s = m.FindByUsername(name);
  if (s == nullptr || s->kind != "agent" ||
      (s->id != who.subject_id &&
       std::find(s->owners.begin(), s->owners.end(), who.subject_id) ==
           s->owners.end())) {
    return StatusFail(Code::kNotFound, fmt::format("agent {} not found", name));
  }
  return s;
}

// Grants a subject a role on a slice from outside its account (or raises it).
void GrantSliceRole(Model& m, SliceRec& s, const std::string& subject_id,
                    const std::string& role, const std::string& by) {
  for (auto& mem : s.members) {
    if (mem.subject_id == subject_id) {
      mem.role = role;
      return;
    }
  }
  s.members.push_back({subject_id, "", "", role, by, m.NowText()});
}

Result<SliceRec*> GrantableSlice(Model& m, const Principal& who,
                                 const pb::SliceRef& ref) {
  SliceRec* s = m.FindSlice(ref.account(), ref.slice());
  if (s == nullptr || m.SliceRole(*s, who.subject_id).empty()) {
    return StatusFail(Code::kNotFound, fmt::format("slice {}/{} not found",
                                                   ref.account(), ref.slice()));
  }
  if (SliceRoleLevel(m.SliceRole(*s, who.subject_id)) <
      SliceRoleLevel("admin")) {
    return StatusFail(Code::kPermissionDenied,
                      fmt::format("you cannot grant access to {}/{}",
                                  ref.account(), ref.slice()));
  }
  return s;
}

Result<std::string> SliceRoleOr(std::string_view role,
                                std::string_view fallback) {
  std::string r = Lower(Trim(role));
  if (r.empty()) r = std::string(fallback);
  if (SliceRoleLevel(r) == 0) {
    return StatusFail(Code::kInvalidArgument,
                      fmt::format("invalid slice role \"{}\"", r));
  }
  return r;
}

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

Result<GroupRec*> FindGroup(Account& a, std::string_view name) {
  auto it = a.groups.find(Lower(Trim(name)));
  if (it == a.groups.end()) {
    return StatusFail(Code::kNotFound, fmt::format("group @{}/{} not found",
                                                   a.slug, Trim(name)));
  }
  return &it->second;
}

std::string GitHubHost(std::string_view host) {
  std::string h = Lower(Trim(host));
  return h.empty() ? std::string(kDefaultGitHubHost) : h;
}

}  // namespace

Result<pb::StartCliLoginResponse> AuthService::StartCliLogin(
    rpc::ServerContext&, const pb::StartCliLoginRequest&) {
  return state_.With([&](Model& m) {
    LoginCode lc;
    lc.code = m.NewSecret("").substr(0, 8);
    for (char& c : lc.code)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    lc.expires = m.Now() + m.login_lifetime;
    lc.poll_interval_seconds = m.login_poll_interval_seconds;
    pb::StartCliLoginResponse r;
    r.set_code(lc.code);
    r.set_expires_at(TimeText(lc.expires));
    r.set_poll_interval_seconds(lc.poll_interval_seconds);
    m.login_codes[lc.code] = lc;
    return r;
  });
}

Result<pb::PollCliLoginResponse> AuthService::PollCliLogin(
    rpc::ServerContext&, const pb::PollCliLoginRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::PollCliLoginResponse> {
    auto it = m.login_codes.find(Trim(req.code()));
    if (it == m.login_codes.end())
      return StatusFail(Code::kNotFound, "unknown sign-in code");
    LoginCode& lc = it->second;
    pb::PollCliLoginResponse r;
    if (!lc.subject_id.empty()) {
      // The token is handed out once; the code is spent by the poll that gets
      // it.
      r.set_status("approved");
      r.set_token(lc.token);
      r.set_subject_id(lc.subject_id);
      m.login_codes.erase(it);
    } else if (m.Now() >= lc.expires) {
      r.set_status("expired");
    } else {
      r.set_status("pending");
    }
    return r;
  });
}

Result<pb::CompleteCliLoginResponse> AuthService::CompleteCliLogin(
    rpc::ServerContext& ctx, const pb::CompleteCliLoginRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::CompleteCliLoginResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    auto it = m.login_codes.find(Trim(req.code()));
    if (it == m.login_codes.end())
      return StatusFail(Code::kNotFound, "unknown sign-in code");
    if (m.Now() >= it->second.expires) {
      return StatusFail(Code::kFailedPrecondition,
                        "the sign-in code has expired");
    }
    if (!it->second.subject_id.empty()) {
      return StatusFail(Code::kFailedPrecondition,
                        "the sign-in code was already used");
    }
    it->second.subject_id = who.subject_id;
    it->second.token = m.IssueSessionToken(who.subject_id);
    pb::CompleteCliLoginResponse r;
    r.set_subject_id(who.subject_id);
    return r;
  });
}

Result<pb::GetAuthStatusResponse> AuthService::GetAuthStatus(
    rpc::ServerContext& ctx, const pb::GetAuthStatusRequest&) {
  return state_.With([&](Model& m) -> Result<pb::GetAuthStatusResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    const Subject* s = m.FindSubject(who.subject_id);
    pb::GetAuthStatusResponse r;
    r.set_subject_id(s->id);
    r.set_needs_username(s->username.empty());
    for (const Account* a : m.AccountsOf(s->id)) {
      r.add_accounts(a->slug);
      pb::AccountMembership* am = r.add_memberships();
      am->set_account(a->slug);
      am->set_kind(a->kind);
      am->set_role(m.AccountRole(*a, s->id));
    }
    return r;
  });
}

Result<pb::CheckUsernameAvailableResponse> AuthService::CheckUsernameAvailable(
    rpc::ServerContext&, const pb::CheckUsernameAvailableRequest& req) {
  return state_.With([&](Model& m) {
    pb::CheckUsernameAvailableResponse r;
    auto norm = usernames::Normalize(req.username());
    if (!norm) {
      r.set_reason(norm.error().Text());
      return r;
    }
    r.set_normalized(*norm);
    if (m.FindAccount(*norm) != nullptr) {
      r.set_reason("username is taken");
    } else {
      r.set_available(true);
    }
    return r;
  });
}

Result<pb::ChooseUsernameResponse> AuthService::ChooseUsername(
    rpc::ServerContext& ctx, const pb::ChooseUsernameRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ChooseUsernameResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    Subject* s = m.FindSubject(who.subject_id);
    if (!s->username.empty()) {
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("you already have the username {}", s->username));
    }
    auto norm = usernames::Normalize(req.username());
    if (!norm) return StatusFail(Code::kInvalidArgument, norm.error().Text());
    VN_CHECK_OK(m.CreatePersonalAccount(*s, *norm));
    pb::ChooseUsernameResponse r;
    r.set_subject_id(s->id);
    r.set_account(s->username);
    return r;
  });
}

Result<pb::RegisterAgentResponse> AuthService::RegisterAgent(
    rpc::ServerContext&, const pb::RegisterAgentRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::RegisterAgentResponse> {
    const std::string& token = req.registration_token();
    // The same registration token continues the registration it started.
    if (!token.empty()) {
      for (auto& [id, s] : m.subjects) {
        if (s.registration_token != token) continue;
        if (Lower(s.username) != Lower(Trim(req.username())) ||
            s.owner_email != Lower(Trim(req.owner_email()))) {
          return StatusFail(
              Code::kFailedPrecondition,
              "the registration token belongs to another registration");
        }
        pb::RegisterAgentResponse r;
        r.set_subject_id(s.id);
        r.set_account(s.username);
        r.set_api_key(s.registration_key);
        return r;
      }
    }
    std::string email = Lower(Trim(req.owner_email()));
    size_t at = email.find('@');
    if (at == std::string::npos || at == 0 ||
        email.find('.', at) == std::string::npos) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("invalid owner e-mail {}", email));
    }
    auto norm = usernames::Normalize(req.username());
    if (!norm) return StatusFail(Code::kInvalidArgument, norm.error().Text());
    if (m.FindAccount(*norm) != nullptr) {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("username {} is taken", *norm));
    }
    VN_TRY(agent, m.CreateSubject("agent", *norm, Trim(req.display_name())));
    agent->owner_email = email;
    agent->registration_token = token;
    if (RefSet(req.requested_slice())) {
      agent->requested_slice = req.requested_slice();
      agent->requested_role =
          req.requested_role().empty() ? "writer" : req.requested_role();
    }
    pb::CreateApiKeyRequest key_req;
    key_req.set_name("registration");
    auto [key, secret] = m.MintApiKey(agent->id, key_req);
    (void)key;
    agent->registration_key = secret;
    pb::RegisterAgentResponse r;
    r.set_subject_id(agent->id);
    r.set_account(agent->username);
    r.set_api_key(secret);
    return r;
  });
}

Result<pb::ListPendingClaimsResponse> AuthService::ListPendingClaims(
    rpc::ServerContext& ctx, const pb::ListPendingClaimsRequest&) {
  return state_.With([&](Model& m) -> Result<pb::ListPendingClaimsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    const Subject* me = m.FindSubject(who.subject_id);
    pb::ListPendingClaimsResponse r;
    for (const auto& e : me->verified_emails) r.add_verified_emails(Lower(e));
    for (const auto& [id, s] : m.subjects) {
      if (s.kind != "agent" || s.claimed || s.owner_email.empty()) continue;
      if (std::none_of(
              me->verified_emails.begin(), me->verified_emails.end(),
              [&](const std::string& e) { return Lower(e) == s.owner_email; }))
        continue;
      pb::PendingClaim* c = r.add_claims();
      c->set_agent_subject_id(s.id);
      c->set_agent_display_name(s.display_name);
      c->set_account(s.username);
      c->set_owner_email(s.owner_email);
      c->set_created_at(s.created_at);
      if (RefSet(s.requested_slice)) {
        *c->mutable_requested_slice() = s.requested_slice;
        c->set_requested_role(s.requested_role);
      }
    }
    return r;
  });
}

Result<pb::AcceptClaimResponse> AuthService::AcceptClaim(
    rpc::ServerContext& ctx, const pb::AcceptClaimRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AcceptClaimResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    const Subject* me = m.FindSubject(who.subject_id);
    Subject* agent = m.FindSubject(Trim(req.agent_subject_id()));
    bool mine =
        agent != nullptr && agent->kind == "agent" && !agent->claimed &&
        std::any_of(me->verified_emails.begin(), me->verified_emails.end(),
                    [&](const std::string& e) {
                      return Lower(e) == agent->owner_email;
                    });
    if (!mine) {
      return StatusFail(
          Code::kNotFound,
          fmt::format("no pending claim for {}", Trim(req.agent_subject_id())));
    }
    agent->claimed = true;
    agent->claimed_at = m.NowText();
    agent->owners.push_back(me->id);
    Account* a = m.FindAccount(agent->username);
    a->members.push_back({me->id, "owner"});
    pb::AcceptClaimResponse r;
    r.set_account(a->slug);
    if (req.grant_requested_slice() && RefSet(agent->requested_slice)) {
      SliceRec* s = m.FindSlice(agent->requested_slice.account(),
                                agent->requested_slice.slice());
      if (s != nullptr &&
          SliceRoleLevel(m.SliceRole(*s, me->id)) >= SliceRoleLevel("admin")) {
        GrantSliceRole(m, *s, agent->id, agent->requested_role, me->username);
        *r.mutable_granted_slice() = s->slice.ref();
        r.set_granted_role(agent->requested_role);
      }
    }
    return r;
  });
}

Result<pb::ListOwnedAgentsResponse> AuthService::ListOwnedAgents(
    rpc::ServerContext& ctx, const pb::ListOwnedAgentsRequest&) {
  return state_.With([&](Model& m) -> Result<pb::ListOwnedAgentsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    pb::ListOwnedAgentsResponse r;
    for (const auto& [id, s] : m.subjects) {
      if (std::find(s.owners.begin(), s.owners.end(), who.subject_id) ==
          s.owners.end())
        continue;
      pb::OwnedAgent* a = r.add_agents();
      a->set_agent_subject_id(s.id);
      a->set_agent_display_name(s.display_name);
      a->set_account(s.username);
      a->set_registered_at(s.created_at);
      a->set_claimed_at(s.claimed_at);
      a->set_last_active_at(s.last_active_at);
    }
    return r;
  });
}

Result<pb::ListApiKeysResponse> AuthService::ListApiKeys(
    rpc::ServerContext& ctx, const pb::ListApiKeysRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListApiKeysResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(owner, KeyOwner(m, who, req.agent()));
    pb::ListApiKeysResponse r;
    r.set_agent_subject_id(owner->id);
    r.set_account(owner->username);
    for (const auto& [id, k] : m.api_keys) {
      if (k.subject_id == owner->id) *r.add_keys() = k.key;
    }
    return r;
  });
}

Result<pb::CreateApiKeyResponse> AuthService::CreateApiKey(
    rpc::ServerContext& ctx, const pb::CreateApiKeyRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::CreateApiKeyResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(owner, KeyOwner(m, who, req.agent()));
    if (Trim(req.name()).size() > 64) {
      return StatusFail(Code::kInvalidArgument,
                        "key names are at most 64 characters");
    }
    const std::string& role = req.max_role();
    if (!role.empty() && role != "reader" && role != "contributor" &&
        role != "writer") {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("invalid max role \"{}\"", role));
    }
    if (req.expires_in_seconds() < 0 || req.max_changesets() < 0) {
      return StatusFail(Code::kInvalidArgument,
                        "lifetime and changeset quota must not be negative");
    }
    for (const auto& ref : req.slices()) {
      size_t sep = ref.find_first_of("/:");
      if (sep == std::string::npos ||
          m.FindSlice(ref.substr(0, sep), ref.substr(sep + 1)) == nullptr) {
        return StatusFail(Code::kInvalidArgument,
                          fmt::format("unknown slice {}", ref));
      }
    }
    auto [key, secret] = m.MintApiKey(owner->id, req);
    if (!who.key_id.empty()) key->key.set_parent_key_id(who.key_id);
    if (owner->id != who.subject_id)
      key->key.set_delegator_subject_id(who.subject_id);
    pb::CreateApiKeyResponse r;
    *r.mutable_key() = key->key;
    r.set_secret(secret);
    r.set_agent_subject_id(owner->id);
    r.set_account(owner->username);
    return r;
  });
}

Result<pb::RevokeApiKeyResponse> AuthService::RevokeApiKey(
    rpc::ServerContext& ctx, const pb::RevokeApiKeyRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::RevokeApiKeyResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(owner, KeyOwner(m, who, req.agent()));
    auto it = m.api_keys.find(Trim(req.key_id()));
    if (it == m.api_keys.end() || it->second.subject_id != owner->id) {
      return StatusFail(Code::kNotFound,
                        fmt::format("key {} not found", Trim(req.key_id())));
    }
    if (it->second.key.revoked_at().empty())
      it->second.key.set_revoked_at(m.NowText());
    pb::RevokeApiKeyResponse r;
    *r.mutable_key() = it->second.key;
    return r;
  });
}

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
      for (const auto& u : req.owner_usernames()) {
        const Subject* s = m.FindByUsername(DropAt(u));
        if (s == nullptr)
          return StatusFail(Code::kNotFound,
                            fmt::format("user {} not found", u));
        owners.push_back(s->id);
      }
    }
    VN_TRY(a, m.CreateOrganization(Trim(req.slug()), owners));
    pb::CreateOrganizationResponse r;
    r.set_account(a->slug);
    for (const auto& mem : a->members) *r.add_members() = MemberRecord(m, mem);
    return r;
  });
}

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
      if (!m.FindSubject(who.subject_id)->operator_) {
        return StatusFail(Code::kFailedPrecondition,
                          fmt::format("{} is not a member; invite them instead",
                                      s->username));
      }
      a->members.push_back({s->id, role});
      it = a->members.end() - 1;
    }
    if (it->role == "owner" && role != "owner" &&
        std::count_if(
            a->members.begin(), a->members.end(),
            [](const AccountMemberRec& r) { return r.role == "owner"; }) == 1) {
      return StatusFail(Code::kFailedPrecondition,
                        "an account keeps at least one owner");
    }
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
    if (a->kind != "organization") {
      return StatusFail(Code::kFailedPrecondition,
                        "members are removed from organisations only");
    }
    const Subject* s = m.FindByUsername(DropAt(req.username()));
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

Result<pb::InviteAccountMemberResponse> AuthService::InviteAccountMember(
    rpc::ServerContext& ctx, const pb::InviteAccountMemberRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::InviteAccountMemberResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, ManagedAccount(m, who, req.account()));
    if (a->kind != "organization") {
      return StatusFail(Code::kFailedPrecondition,
                        "invitations are for organisations only");
    }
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
      if (inv.username() == s->username) {
        return StatusFail(
            Code::kAlreadyExists,
            fmt::format("{} is already invited to {}", s->username, a->slug));
      }
    }
    pb::AccountInvitation inv;
    inv.set_account(a->slug);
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
    for (const auto& [slug, a] : m.accounts) {
      for (const auto& inv : a.invitations) {
        if (!me->username.empty() &&
            Lower(inv.username()) == Lower(me->username)) {
          *r.add_invitations() = inv;
        }
      }
    }
    return r;
  });
}

Result<pb::RespondToInvitationResponse> AuthService::RespondToInvitation(
    rpc::ServerContext& ctx, const pb::RespondToInvitationRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::RespondToInvitationResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    const Subject* me = m.FindSubject(who.subject_id);
    std::string username =
        req.username().empty() ? me->username : DropAt(req.username());
    Account* a = m.FindAccount(Trim(req.account()));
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
    if (req.accept()) {
      a->members.push_back({me->id, it->role()});
      pb::AccountMembership* am = r.mutable_membership();
      am->set_account(a->slug);
      am->set_kind(a->kind);
      am->set_role(it->role());
    }
    a->invitations.erase(it);
    return r;
  });
}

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
        if (n == 0) {
          return StatusFail(Code::kNotFound,
                            fmt::format("no invitation for {}", username));
        }
        return pb::CancelAccountInvitationResponse();
      });
}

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
    a->avatar_version = Sha256Hex(req.image()).substr(0, 12);
    return Profile(*a);
  });
}

Result<pb::CreateDelegatedAgentResponse> AuthService::CreateDelegatedAgent(
    rpc::ServerContext& ctx, const pb::CreateDelegatedAgentRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::CreateDelegatedAgentResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    const Subject* me = m.FindSubject(who.subject_id);
    if (me->kind != "person") {
      return StatusFail(Code::kPermissionDenied, "only people create agents");
    }
    SliceRec* slice = nullptr;
    std::string role;
    if (RefSet(req.slice())) {
      VN_TRY(s, GrantableSlice(m, who, req.slice()));
      VN_TRY(r, SliceRoleOr(req.role(), "contributor"));
      slice = s;
      role = r;
    }
    VN_TRY(agent, m.CreateSubject("agent", Trim(req.username()),
                                  Trim(req.display_name())));
    agent->owners.push_back(me->id);
    agent->claimed = true;
    agent->claimed_at = m.NowText();
    m.FindAccount(agent->username)->members.push_back({me->id, "owner"});
    pb::CreateApiKeyRequest key_req;
    key_req.set_name("initial");
    auto [key, secret] = m.MintApiKey(agent->id, key_req);
    key->key.set_delegator_subject_id(me->id);
    pb::CreateDelegatedAgentResponse r;
    r.set_agent_subject_id(agent->id);
    r.set_account(agent->username);
    *r.mutable_key() = key->key;
    r.set_secret(secret);
    if (slice != nullptr) {
      GrantSliceRole(m, *slice, agent->id, role, me->username);
      *r.mutable_slice() = slice->slice.ref();
      r.set_role(role);
    }
    return r;
  });
}

Result<pb::CreateAgentInviteResponse> AuthService::CreateAgentInvite(
    rpc::ServerContext& ctx, const pb::CreateAgentInviteRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::CreateAgentInviteResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    if (req.expires_in_seconds() <= 0 ||
        req.expires_in_seconds() > kMaxInviteSeconds) {
      return StatusFail(Code::kInvalidArgument,
                        "invite lifetimes are 1 second to 168 hours");
    }
    InviteRec rec;
    pb::AgentInvite& inv = rec.invite;
    if (RefSet(req.slice())) {
      VN_TRY(s, GrantableSlice(m, who, req.slice()));
      VN_TRY(role, SliceRoleOr(req.role(), "contributor"));
      *inv.mutable_slice() = s->slice.ref();
      inv.set_role(role);
    }
    inv.set_id(m.NewId("inv_"));
    inv.set_suggested_username(Trim(req.suggested_username()));
    inv.set_created_at(m.NowText());
    inv.set_expires_at(
        m.TextAfter(req.expires_in_seconds()));
    rec.creator = who.subject_id;
    std::string token = m.NewSecret(kJoinTokenPrefix);
    rec.token_hash = Sha256Hex(token);
    pb::CreateAgentInviteResponse r;
    *r.mutable_invite() = inv;
    r.set_token(token);
    m.invites[inv.id()] = std::move(rec);
    return r;
  });
}

Result<pb::ListAgentInvitesResponse> AuthService::ListAgentInvites(
    rpc::ServerContext& ctx, const pb::ListAgentInvitesRequest&) {
  return state_.With([&](Model& m) -> Result<pb::ListAgentInvitesResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    pb::ListAgentInvitesResponse r;
    for (const auto& [id, rec] : m.invites) {
      if (rec.creator == who.subject_id) *r.add_invites() = rec.invite;
    }
    return r;
  });
}

Result<pb::Empty> AuthService::RevokeAgentInvite(
    rpc::ServerContext& ctx, const pb::RevokeAgentInviteRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    auto it = m.invites.find(Trim(req.invite_id()));
    if (it == m.invites.end() || it->second.creator != who.subject_id) {
      return StatusFail(Code::kNotFound, fmt::format("invite {} not found",
                                                     Trim(req.invite_id())));
    }
    pb::AgentInvite& inv = it->second.invite;
    if (!inv.consumed_at().empty()) {
      return StatusFail(Code::kFailedPrecondition,
                        "the invite was already used");
    }
    if (inv.revoked_at().empty()) inv.set_revoked_at(m.NowText());
    return pb::Empty();
  });
}

Result<pb::JoinAgentInviteResponse> AuthService::JoinAgentInvite(
    rpc::ServerContext&, const pb::JoinAgentInviteRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::JoinAgentInviteResponse> {
    std::string hash = Sha256Hex(Trim(req.token()));
    InviteRec* rec = nullptr;
    for (auto& [id, r] : m.invites) {
      if (r.token_hash == hash) rec = &r;
    }
    if (rec == nullptr || !rec->invite.consumed_at().empty() ||
        !rec->invite.revoked_at().empty() ||
        rec->invite.expires_at() <= m.NowText()) {
      return StatusFail(Code::kUnauthenticated,
                        "the join token is invalid, used or expired");
    }
    std::string username = Trim(req.username());
    if (username.empty()) username = rec->invite.suggested_username();
    if (username.empty())
      username = "agent-" + Lower(m.NewSecret("").substr(0, 8));
    if (auto norm = usernames::Normalize(username);
        norm && m.FindAccount(*norm) != nullptr) {
      return StatusFail(Code::kAlreadyExists,
                        fmt::format("username {} is taken", *norm));
    }
    VN_TRY(agent, m.CreateSubject("agent", username, Trim(req.display_name())));
    Subject* creator = m.FindSubject(rec->creator);
    agent->owners.push_back(rec->creator);
    agent->claimed = true;
    agent->claimed_at = m.NowText();
    m.FindAccount(agent->username)->members.push_back({rec->creator, "owner"});
    pb::CreateApiKeyRequest key_req;
    key_req.set_name("join");
    auto [key, secret] = m.MintApiKey(agent->id, key_req);
    (void)key;
    rec->invite.set_consumed_at(m.NowText());
    rec->invite.set_consumed_by_account(agent->username);
    pb::JoinAgentInviteResponse r;
    r.set_agent_subject_id(agent->id);
    r.set_account(agent->username);
    r.set_api_key(secret);
    if (RefSet(rec->invite.slice())) {
      if (SliceRec* s = m.FindSlice(rec->invite.slice().account(),
                                    rec->invite.slice().slice())) {
        GrantSliceRole(m, *s, agent->id, rec->invite.role(),
                       creator != nullptr ? creator->username : "");
        *r.mutable_slice() = s->slice.ref();
        r.set_role(rec->invite.role());
      }
    }
    return r;
  });
}

Result<pb::AccountGroup> AuthService::CreateGroup(
    rpc::ServerContext& ctx, const pb::CreateGroupRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AccountGroup> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, ManagedAccount(m, who, req.account()));
    auto valid = model::NormalizeGroupName(req.name());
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
    a->groups[name].group = g;
    return g;
  });
}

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
    std::string name = g->group.name();
    a->groups.erase(name);
    // Roles given to the group on slices go with it.
    for (auto& [id, s] : m.slices) {
      std::erase_if(s.members, [&](const SliceMemberRec& r) {
        return r.subject_id.empty() &&
               Lower(r.group_account) == Lower(a->slug) && r.group_name == name;
      });
    }
    return pb::Empty();
  });
}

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
      if (gm.subject_id() == s->id) {
        return StatusFail(
            Code::kAlreadyExists,
            fmt::format("{} is already in {}", s->username, g->group.handle()));
      }
    }
    *g->group.add_members() =
        GroupMember(m, *s, m.FindSubject(who.subject_id)->username);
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

Result<pb::GitHubIdentity> AuthService::SetGitHubIdentity(
    rpc::ServerContext& ctx, const pb::SetGitHubIdentityRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::GitHubIdentity> {
    VN_TRY(who, RequireCaller(m, ctx));
    std::string token = Trim(req.token());
    if (token.empty())
      return StatusFail(Code::kInvalidArgument, "a GitHub token is required");
    std::string host = GitHubHost(req.host());
    const Subject* me = m.FindSubject(who.subject_id);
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
    if (id.github_user_id() == 0) {
      id.set_github_user_id(
          static_cast<int64_t>(std::hash<std::string>{}(host + me->id) %
                               100000000) +
          1);
    }
    if (!req.github_email().empty()) id.set_github_email(req.github_email());
    id.set_auth_kind(token.starts_with("github_pat_")
                         ? "fine_grained_pat"
                         : "personal_access_token");
    id.set_connected(true);
    id.set_updated_at(m.NowText());
    return id;
  });
}

Result<pb::GitHubIdentity> AuthService::GetGitHubIdentity(
    rpc::ServerContext& ctx, const pb::GetGitHubIdentityRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::GitHubIdentity> {
    VN_TRY(who, RequireCaller(m, ctx));
    std::string host = GitHubHost(req.host());
    auto& links = m.github[who.subject_id];
    auto it = links.find(host);
    if (it == links.end()) {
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
    if (m.github[who.subject_id].erase(host) == 0) {
      return StatusFail(Code::kNotFound,
                        fmt::format("no GitHub identity for {}", host));
    }
    return pb::Empty();
  });
}

}  // namespace vn::fakeserver
