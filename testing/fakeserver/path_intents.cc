/*
 * Keeps path intents, which are time-limited claims by a subject on a path pattern within a slice,
 * in one in-memory list. Each operation runs inside state_.With, resolves the caller, and then
 * checks their rights against the model. Creating also requires the pattern to lie inside the
 * slice's included paths. The list has its own mutex, taken after the model is entered; new code
 * should keep that order. Expiry is judged when listing, against the time point stored beside each
 * intent.
 */
#include "testing/fakeserver/path_intents.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/encoding/time.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

namespace {

using rpc::Code;

// The longest lifetime in seconds, 604800; that value is accepted and 604801 is refused.
constexpr int64_t kMaxTTL = 7 * 24 * 3600;

// RFC 3339 in UTC with whole seconds, as the server writes its times.
std::string TimeText(std::chrono::system_clock::time_point tp) {
  // Fractions are dropped, so 12:00:05.9 reads as 12:00:05. The text can be slightly earlier than
  // the time point it came from, which is why expiry is compared on the time point.
  return encoding::FormatRFC3339(
      encoding::Time::FromSystem(std::chrono::floor<std::chrono::seconds>(tp))
          .UTC());
}

// Whether the pattern's glob-free leading segments lie inside one of the
// included paths.
bool InsideSlice(const std::string& pattern,
                 const google::protobuf::RepeatedPtrField<std::string>& inc) {
  std::string prefix;
  size_t start = 1;
  while (start < pattern.size()) {
    size_t end = pattern.find('/', start);
    if (end == std::string::npos) end = pattern.size();
    std::string seg = pattern.substr(start, end - start);
    if (seg.find_first_of("*?[{") != std::string::npos) break;
    prefix += "/" + seg;
    start = end + 1;
  }
  for (const std::string& p : inc) {
    // Trailing slashes are dropped so "/acme/app/" and "/acme/app" act alike. The slash added back
    // in the prefix test keeps "/acme/apple" from counting as inside "/acme/app".
    std::string root = p;
    while (root.size() > 1 && root.ends_with('/')) root.pop_back();
    if (prefix == root || prefix.starts_with(root + "/")) return true;
  }
  return false;
}

// Finds the slice and requires at least the given role level. A missing slice is NotFound, while
// no role or too low a role is PermissionDenied, each with its own text.
Result<SliceRec*> SliceFor(Model& m, const Principal& who,
                           const pb::SliceRef& ref, int level) {
  SliceRec* s = m.FindSlice(ref.account(), ref.slice());
  const std::string what = ref.account() + "/" + ref.slice();
  if (s == nullptr)
    return StatusFail(Code::kNotFound, fmt::format("slice {} not found", what));
  std::string role = m.SliceRole(*s, who.subject_id);
  if (role.empty()) {
    return StatusFail(
        Code::kPermissionDenied,
        fmt::format("slice {} is private and not shared with you", what));
  }
  if (SliceRoleLevel(role) < level) {
    return StatusFail(
        Code::kPermissionDenied,
        fmt::format("role {} may not declare intents on {}", role, what));
  }
  return s;
}

}  // namespace

Result<pb::PathIntent> PathIntentService::CreatePathIntent(
    rpc::ServerContext& ctx, const pb::CreatePathIntentRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::PathIntent> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceFor(m, who, req.slice(), SliceRoleLevel("contributor")));
    if (req.ttl_seconds() < 1 || req.ttl_seconds() > kMaxTTL) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("ttl_seconds {} is outside 1..{}",
                                    req.ttl_seconds(), kMaxTTL));
    }
    // The leading slash is tested first because InsideSlice starts reading at the second
    // character.
    if (!req.pattern().starts_with('/') ||
        !InsideSlice(req.pattern(), s->slice.definition().included_paths())) {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("pattern {} is outside slice {}/{}", req.pattern(),
                      req.slice().account(), req.slice().slice()));
    }
    Subject* subject = m.FindSubject(who.subject_id);
    pb::PathIntent p;
    p.set_id(m.NewId("int_"));
    *p.mutable_slice() = s->slice.ref();
    p.set_slice_id(s->slice.id());
    p.set_subject_id(who.subject_id);
    // The username is left unset when the model has no record of the subject; the intent is still
    // created.
    if (subject != nullptr) p.set_username(subject->username);
    p.set_pattern(req.pattern());
    p.set_message(req.message());
    p.set_changeset_id(req.changeset_id());
    // One time point gives both the text in the answer and the value ListPathIntents compares, so
    // both stem from the same clock reading.
    const auto expires = m.Now() + std::chrono::seconds(req.ttl_seconds());
    p.set_expires_at(TimeText(expires));
    p.set_created_at(m.NowText());
    std::lock_guard lock(mu_);
    intents_.push_back({p, expires});
    return p;
  });
}

Result<pb::ListPathIntentsResponse> PathIntentService::ListPathIntents(
    rpc::ServerContext& ctx, const pb::ListPathIntentsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListPathIntentsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceFor(m, who, req.slice(), SliceRoleLevel("reader")));
    pb::ListPathIntentsResponse resp;
    *resp.mutable_slice() = s->slice.ref();
    // Read once, so all intents are judged at the same instant.
    const auto now = m.Now();
    std::lock_guard lock(mu_);
    for (const Stored& st : intents_) {
      // An intent is gone at the exact moment it expires: with a lifetime of 60 seconds it is
      // listed until just before second 60. Expired ones are skipped, not erased, so
      // DeletePathIntent can still find them.
      if (st.intent.slice_id() == s->slice.id() && st.expires > now)
        *resp.add_intents() = st.intent;
    }
    return resp;
  });
}

Result<pb::Empty> PathIntentService::DeletePathIntent(
    rpc::ServerContext& ctx, const pb::DeletePathIntentRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    // Held from the search through the erase, because another change to intents_ in between could
    // invalidate the iterator.
    std::lock_guard lock(mu_);
    auto it = std::find_if(
        intents_.begin(), intents_.end(),
        [&](const Stored& s) { return s.intent.id() == req.intent_id(); });
    if (it == intents_.end()) {
      return StatusFail(Code::kNotFound,
                        fmt::format("intent {} not found", req.intent_id()));
    }
    // Someone other than the declarer may delete only if they can manage the account that owns the
    // slice. If that account is not found, only the declarer can.
    Account* a = m.FindAccount(it->intent.slice().account());
    if (it->intent.subject_id() != who.subject_id &&
        (a == nullptr || !m.CanManageAccount(*a, who.subject_id))) {
      return StatusFail(
          Code::kPermissionDenied,
          fmt::format("intent {} belongs to someone else", req.intent_id()));
    }
    intents_.erase(it);
    return pb::Empty();
  });
}

Result<pb::ListChangesetsResponse> PathIntentService::ListChangesets(
    rpc::ServerContext& ctx, const pb::ListChangesetsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListChangesetsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    // The slice is resolved only for its errors; a caller with at least the reader role gets an
    // empty list.
    VN_TRY(s,
           SliceFor(m, who, req.authoring_slice(), SliceRoleLevel("reader")));
    (void)s;
    return pb::ListChangesetsResponse();
  });
}

}  // namespace vn::fakeserver
