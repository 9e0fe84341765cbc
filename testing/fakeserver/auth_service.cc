// AuthService: sign-in, account status and usernames, agents, their claims
// and invites, and API keys.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "contracts/usernames/usernames.h"
#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// The upper bound is inclusive: 168 * 3600 is 604800 seconds, exactly seven days.
// CreateAgentInvite refuses 604801.
constexpr int64_t kMaxInviteSeconds = 168 * 3600;

// Writes a time as UTC text in whole seconds, so the epoch becomes "1970-01-01T00:00:00Z".
std::string TimeText(std::chrono::system_clock::time_point tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  // The Z in the format below is a literal, not a conversion. It is true only because gmtime_r
  // breaks the time down in UTC; localtime_r here would mislabel the result.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A slice reference counts as given only when both halves are filled. With just an account or just
// a slice, callers treat the request as having no slice at all and do not report an error.
bool RefSet(const pb::SliceRef& r) {
  return !r.account().empty() && !r.slice().empty();
}

// The subject whose keys the caller manages: the caller itself, or an agent the
// caller is signed in as or whose account the caller owns.
Result<Subject*> KeyOwner(Model& m, const Principal& who,
                          std::string_view agent) {
  std::string name = Trim(agent);
  // No agent named means the caller's own keys, whatever kind of subject the caller is.
  if (name.empty()) return m.FindSubject(who.subject_id);
  Subject* s = m.FindByUsername(name);
  // The three refusals share one answer: unknown name, a subject that is not an agent, and an
  // agent the caller neither is nor owns. A caller therefore cannot tell another owner's agent
  // from one that does not exist. A person who passes their own username also ends here, since the
  // field accepts agents only.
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
  // Looks for an existing entry first, so granting twice changes the role in place and does not
  // add a second entry for the subject. The entry keeps its first grantor and time.
  for (auto& mem : s.members) {
    if (mem.subject_id == subject_id) {
      mem.role = role;
      return;
    }
  }
  s.members.push_back({subject_id, "", "", role, by, m.NowText()});
}

// Finds a slice on which the caller may hand out roles, which takes a slice role of at least
// admin. CreateDelegatedAgent and CreateAgentInvite call it before they create anything.
Result<SliceRec*> GrantableSlice(Model& m, const Principal& who,
                                 const pb::SliceRef& ref) {
  SliceRec* s = m.FindSlice(ref.account(), ref.slice());
  // A caller with no role gets the same answer as for a missing slice. Only someone who already
  // has some role on it learns, through the next check, that it exists but their role is too low.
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

// Cleans up a role from a request: " Admin " becomes "admin", and blank text becomes the fallback.
// The fallback goes through the same check as a typed role.
Result<std::string> SliceRoleOr(std::string_view role,
                                std::string_view fallback) {
  std::string r = Lower(Trim(role));
  if (r.empty()) r = std::string(fallback);
  // Level 0 is how an unknown role name shows up, so a role that SliceRoleLevel does not know
  // cannot get past this point.
  if (SliceRoleLevel(r) == 0) {
    return StatusFail(Code::kInvalidArgument,
                      fmt::format("invalid slice role \"{}\"", r));
  }
  return r;
}

}  // namespace

// First of three steps. This stores a code with no subject, CompleteCliLogin attaches a signed-in
// subject and a token to it, and PollCliLogin hands the token over. No caller is required, because
// the client asking has no credentials yet.
Result<pb::StartCliLoginResponse> AuthService::StartCliLogin(
    rpc::ServerContext&, const pb::StartCliLoginRequest&) {
  return state_.With([&](Model& m) {
    LoginCode lc;
    lc.code = m.NewSecret("").substr(0, 8);
    // Codes are stored in upper case, while the lookups in the other two steps only trim. A code
    // must therefore come back in the case it was issued in.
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

// The code is the only credential here, as the poller is not signed in yet. An unknown code is an
// error, but pending and expired are ordinary answers carried in the status field.
Result<pb::PollCliLoginResponse> AuthService::PollCliLogin(
    rpc::ServerContext&, const pb::PollCliLoginRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::PollCliLoginResponse> {
    auto it = m.login_codes.find(Trim(req.code()));
    if (it == m.login_codes.end())
      return StatusFail(Code::kNotFound, "unknown sign-in code");
    LoginCode& lc = it->second;
    pb::PollCliLoginResponse r;
    // A filled subject_id is the mark of approval. It is tested before the expiry, so a sign-in
    // completed in time still delivers its token when the next poll comes after the deadline.
    if (!lc.subject_id.empty()) {
      // The token is handed out once; the code is spent by the poll that gets
      // it.
      r.set_status("approved");
      r.set_token(lc.token);
      r.set_subject_id(lc.subject_id);
      // Erasing must come last in this branch: lc refers into the erased entry, so its token and
      // subject have to be copied out first. A later poll with the same code gets "unknown sign-in
      // code".
      m.login_codes.erase(it);
    } else if (m.Now() >= lc.expires) {
      r.set_status("expired");
    } else {
      r.set_status("pending");
    }
    return r;
  });
}

// Runs as the user who is already signed in elsewhere and lends that identity to the waiting
// client. The token goes into the stored code and not into this response; only PollCliLogin
// returns it.
Result<pb::CompleteCliLoginResponse> AuthService::CompleteCliLogin(
    rpc::ServerContext& ctx, const pb::CompleteCliLoginRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::CompleteCliLoginResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    auto it = m.login_codes.find(Trim(req.code()));
    if (it == m.login_codes.end())
      return StatusFail(Code::kNotFound, "unknown sign-in code");
    // The deadline itself already counts as expired, the same boundary PollCliLogin uses, so the
    // two never disagree about a pending code.
    if (m.Now() >= it->second.expires) {
      return StatusFail(Code::kFailedPrecondition,
                        "the sign-in code has expired");
    }
    // Without this check a second user could replace the subject and token between the approval
    // and the poll, and the client would be signed in as someone else.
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
    // A subject can be signed in before it has a username; this flag tells the client to go on to
    // ChooseUsername.
    r.set_needs_username(s->username.empty());
    // Each account is reported twice, as a bare slug and as a membership with kind and role. Both
    // lists are filled in the same pass, so entries at the same index match.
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

// Needs no sign-in and reports a bad or taken name as a reason in a successful response, not as an
// error. The answer reserves nothing: the name can be taken before it is chosen.
Result<pb::CheckUsernameAvailableResponse> AuthService::CheckUsernameAvailable(
    rpc::ServerContext&, const pb::CheckUsernameAvailableRequest& req) {
  return state_.With([&](Model& m) {
    pb::CheckUsernameAvailableResponse r;
    auto norm = usernames::Normalize(req.username());
    if (!norm) {
      // Returning here leaves both normalized and available at their defaults, empty and false.
      r.set_reason(norm.error().Text());
      return r;
    }
    r.set_normalized(*norm);
    // Usernames and account slugs share one namespace, so the lookup is among accounts and finds a
    // clash with any kind of account.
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
    // A username is chosen once. This method has no rename path, and an existing name is refused
    // even if the same one is sent again.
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
    // Read back from the subject after CreatePersonalAccount, so the response shows the name that
    // was stored and not the text of the request.
    r.set_account(s->username);
    return r;
  });
}

// Lets an agent sign itself up without a caller. It gets a working key at once but stays unclaimed
// until a person whose verified e-mail equals owner_email calls AcceptClaim.
Result<pb::RegisterAgentResponse> AuthService::RegisterAgent(
    rpc::ServerContext&, const pb::RegisterAgentRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::RegisterAgentResponse> {
    const std::string& token = req.registration_token();
    // The same registration token continues the registration it started.
    if (!token.empty()) {
      // Makes a retry harmless: the same token with the same username and e-mail returns the
      // subject and key made the first time. An empty token skips the search, otherwise agents
      // registered without one would match each other.
      for (auto& [id, s] : m.subjects) {
        if (s.registration_token != token) continue;
        // Both sides are trimmed and lowered, so a retry may differ in case or outer spaces. Any
        // other difference means the token is being reused for a different agent.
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
    // Stored in lower case because ListPendingClaims and AcceptClaim lower only the verified
    // address before comparing it with this one.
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
    // The wanted slice is only recorded here and gives no access. The grant happens in
    // AcceptClaim, if the new owner agrees and is allowed to make it.
    if (RefSet(req.requested_slice())) {
      agent->requested_slice = req.requested_slice();
      agent->requested_role =
          req.requested_role().empty() ? "writer" : req.requested_role();
    }
    pb::CreateApiKeyRequest key_req;
    key_req.set_name("registration");
    auto [key, secret] = m.MintApiKey(agent->id, key_req);
    (void)key;
    // The secret itself is kept so that a retry with the same registration token can return it
    // again.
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
    // Returned even when nothing is pending, so the client can show which addresses were searched.
    for (const auto& e : me->verified_emails) r.add_verified_emails(Lower(e));
    for (const auto& [id, s] : m.subjects) {
      // Agents made by CreateDelegatedAgent or JoinAgentInvite are claimed from the start and
      // never appear here.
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

// Makes the caller an owner of an agent that registered itself, and optionally grants the slice
// the agent asked for.
Result<pb::AcceptClaimResponse> AuthService::AcceptClaim(
    rpc::ServerContext& ctx, const pb::AcceptClaimRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AcceptClaimResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    const Subject* me = m.FindSubject(who.subject_id);
    Subject* agent = m.FindSubject(Trim(req.agent_subject_id()));
    // Repeats the conditions of ListPendingClaims, since the id comes from the client and need not
    // be from that list. The order matters: agent must be known to be non-null before the rest
    // reads it.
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
    // Ownership is recorded in two places. The owners list is what KeyOwner and ListOwnedAgents
    // read; the account membership below gives the owner a role on the agent's account.
    agent->owners.push_back(me->id);
    Account* a = m.FindAccount(agent->username);
    a->members.push_back({me->id, "owner"});
    pb::AcceptClaimResponse r;
    r.set_account(a->slug);
    if (req.grant_requested_slice() && RefSet(agent->requested_slice)) {
      SliceRec* s = m.FindSlice(agent->requested_slice.account(),
                                agent->requested_slice.slice());
      // A slice that is gone, or on which the new owner is below admin, does not undo the claim.
      // The call still succeeds, and the empty granted_slice shows that no access was given.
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
    // Revoked keys are listed too, as RevokeApiKey only stamps them. Secrets are not part of this
    // answer; CreateApiKey returns one when the key is made.
    for (const auto& [id, k] : m.api_keys) {
      if (k.subject_id == owner->id) *r.add_keys() = k.key;
    }
    return r;
  });
}

// All checks come before MintApiKey, so a refused request leaves no key behind.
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
    // Compared exactly as sent, with no trimming or lowering, so "Writer" is refused. Empty passes
    // and means that no maximum was named; "admin" is not accepted as a maximum.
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
      // Either separator works: in "acme/docs" and "acme:docs" the split is at index 4, giving
      // account "acme" and slice "docs". Only the first separator splits, and a reference without
      // one is refused.
      size_t sep = ref.find_first_of("/:");
      if (sep == std::string::npos ||
          m.FindSlice(ref.substr(0, sep), ref.substr(sep + 1)) == nullptr) {
        return StatusFail(Code::kInvalidArgument,
                          fmt::format("unknown slice {}", ref));
      }
    }
    auto [key, secret] = m.MintApiKey(owner->id, req);
    // Set when the caller itself came in with an API key, which links the new key to the one that
    // made it.
    if (!who.key_id.empty()) key->key.set_parent_key_id(who.key_id);
    // Set when an owner makes a key for its agent, not when a subject makes its own. Both links
    // must be written before the key is copied into the response.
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
    // A key of another subject looks the same as a missing one. To revoke an agent's key, its
    // owner has to name the agent in the request, or the owner resolved is the caller.
    if (it == m.api_keys.end() || it->second.subject_id != owner->id) {
      return StatusFail(Code::kNotFound,
                        fmt::format("key {} not found", Trim(req.key_id())));
    }
    // Revoking again succeeds and keeps the first time. The record stays in the map.
    if (it->second.key.revoked_at().empty())
      it->second.key.set_revoked_at(m.NowText());
    pb::RevokeApiKeyResponse r;
    *r.mutable_key() = it->second.key;
    return r;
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
    // The slice and role are settled before the subject is created, so a refused grant does not
    // leave an agent without its access. VN_TRY's names end with this block, hence the copies into
    // slice and role.
    if (RefSet(req.slice())) {
      VN_TRY(s, GrantableSlice(m, who, req.slice()));
      VN_TRY(r, SliceRoleOr(req.role(), "contributor"));
      slice = s;
      role = r;
    }
    VN_TRY(agent, m.CreateSubject("agent", Trim(req.username()),
                                  Trim(req.display_name())));
    agent->owners.push_back(me->id);
    // The creator is known, so no claim step follows: the agent starts out claimed and owned.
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
    // Zero is refused along with negatives, so an invite cannot be made without a lifetime.
    if (req.expires_in_seconds() <= 0 ||
        req.expires_in_seconds() > kMaxInviteSeconds) {
      return StatusFail(Code::kInvalidArgument,
                        "invite lifetimes are 1 second to 168 hours");
    }
    InviteRec rec;
    pb::AgentInvite& inv = rec.invite;
    // Checked now, against the creator's role, because the agent that joins later has no role of
    // its own to check.
    if (RefSet(req.slice())) {
      VN_TRY(s, GrantableSlice(m, who, req.slice()));
      VN_TRY(role, SliceRoleOr(req.role(), "contributor"));
      *inv.mutable_slice() = s->slice.ref();
      inv.set_role(role);
    }
    inv.set_id(m.NewId("inv_"));
    inv.set_suggested_username(Trim(req.suggested_username()));
    inv.set_created_at(m.NowText());
    inv.set_expires_at(m.TextAfter(req.expires_in_seconds()));
    rec.creator = who.subject_id;
    std::string token = m.NewSecret(kJoinTokenPrefix);
    // Only the hash is stored, so this response is the one chance to read the token.
    // JoinAgentInvite hashes what it is given and compares.
    rec.token_hash = Sha256Hex(token);
    pb::CreateAgentInviteResponse r;
    *r.mutable_invite() = inv;
    r.set_token(token);
    // inv refers into rec, so the response has to be filled before rec is moved into the map.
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
      // Used, revoked and expired invites are listed as well; their timestamps tell them apart.
      // The token hash stays in the record.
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
    // A used invite has already produced an agent, and revoking it would not undo that, so the
    // caller gets an error. Revoking an unused one twice is fine and keeps the first time.
    if (!inv.consumed_at().empty()) {
      return StatusFail(Code::kFailedPrecondition,
                        "the invite was already used");
    }
    if (inv.revoked_at().empty()) inv.set_revoked_at(m.NowText());
    return pb::Empty();
  });
}

// Turns a join token into an agent owned by the invite's creator. The token stands in for a
// sign-in, so no caller is required.
Result<pb::JoinAgentInviteResponse> AuthService::JoinAgentInvite(
    rpc::ServerContext&, const pb::JoinAgentInviteRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::JoinAgentInviteResponse> {
    std::string hash = Sha256Hex(Trim(req.token()));
    InviteRec* rec = nullptr;
    for (auto& [id, r] : m.invites) {
      if (r.token_hash == hash) rec = &r;
    }
    // One message covers every refusal, so the answer does not tell which applies. Expiry is
    // compared as text, which works only while TextAfter and NowText write the same sortable
    // format; the expiry instant itself is already too late.
    if (rec == nullptr || !rec->invite.consumed_at().empty() ||
        !rec->invite.revoked_at().empty() ||
        rec->invite.expires_at() <= m.NowText()) {
      return StatusFail(Code::kUnauthenticated,
                        "the join token is invalid, used or expired");
    }
    std::string username = Trim(req.username());
    // The name comes from the request, then the invite's suggestion, then a generated one:
    // "agent-" and eight lower-case characters.
    if (username.empty()) username = rec->invite.suggested_username();
    if (username.empty())
      username = "agent-" + Lower(m.NewSecret("").substr(0, 8));
    // Only a valid name that is taken is answered here. A name that fails to normalize goes on to
    // CreateSubject, whose error is returned.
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
    // Marked as used only after the agent exists, so a rejected username leaves the invite open
    // for another try.
    rec->invite.set_consumed_at(m.NowText());
    rec->invite.set_consumed_by_account(agent->username);
    pb::JoinAgentInviteResponse r;
    r.set_agent_subject_id(agent->id);
    r.set_account(agent->username);
    r.set_api_key(secret);
    if (RefSet(rec->invite.slice())) {
      // Looked up again, as the invite holds only a reference. If the slice is gone, the agent
      // still joins, and the response has no slice or role.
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

}  // namespace vn::fakeserver
