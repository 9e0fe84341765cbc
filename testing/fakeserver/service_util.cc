// What every service needs: the caller of a call and who may read which path.
#include <fmt/format.h>

#include <algorithm>

#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

// Turns a call's credential into a subject and decides what that subject may read. Services
// resolve the caller first, then pass it on, possibly empty for an anonymous call, to the read
// check or the listing check. A given slice decides alone; without one, a role in the owning
// account or a readable slice covering the path is enough. The listing check widens the read check
// by the folders that lead to readable ones.
std::string BearerToken(const rpc::Metadata& md) {
  const std::string* v = md.First("authorization");
  if (v == nullptr) return "";
  std::string_view s = *v;
  constexpr std::string_view kBearer = "Bearer ";
  // The scheme is matched in any letter case, and the length is tested first so that a short
  // header counts as no token.
  if (s.size() < kBearer.size() ||
      Lower(s.substr(0, kBearer.size())) != "bearer ")
    return "";
  return Trim(s.substr(kBearer.size()));
}

std::optional<Principal> Caller(Model& m, const rpc::ServerContext& ctx) {
  return m.Authenticate(BearerToken(ctx.client_metadata()));
}

Result<Principal> RequireCaller(Model& m, const rpc::ServerContext& ctx) {
  auto p = Caller(m, ctx);
  if (!p)
    return StatusFail(Code::kUnauthenticated, "missing or invalid credentials");
  return *p;
}

namespace {

// A reference with only one of its two parts filled counts as not given, and the path is then
// judged by account and slices.
bool SliceGiven(const pb::SliceRef* s) {
  return s != nullptr && !s->account().empty() && !s->slice().empty();
}

// Whether some readable slice of the path's account includes the path.
bool CoveredByReadableSlice(Model& m, const std::optional<Principal>& who,
                            std::string_view path, bool ancestors_too) {
  auto segs = SplitPath(path);
  if (segs.empty()) return false;
  for (const auto& [id, s] : m.slices) {
    if (Lower(s.slice.ref().account()) != Lower(segs[0])) continue;
    // An anonymous caller is asked about with an empty subject id; an empty role means the slice
    // is not readable.
    if (m.SliceRole(s, who ? who->subject_id : "").empty()) continue;
    for (const auto& inc : s.slice.definition().included_paths()) {
      // With /acme/app/src included, /acme/app/src/x matches the first test, while /acme/app
      // matches only the second, which ancestors_too turns on.
      if (PathWithin(inc, path) || (ancestors_too && PathWithin(path, inc)))
        return true;
    }
  }
  return false;
}

}  // namespace

Status CheckReadAccess(Model& m, const std::optional<Principal>& who,
                       const pb::SliceRef* slice, std::string_view path) {
  std::string subject = who ? who->subject_id : "";
  if (SliceGiven(slice)) {
    SliceRec* s = m.FindSlice(slice->account(), slice->slice());
    std::string text = slice->account() + "/" + slice->slice();
    if (s == nullptr)
      return StatusFail(Code::kNotFound,
                        fmt::format("slice {} not found", text));
    if (m.SliceRole(*s, subject).empty()) {
      // Without a caller the answer is Unauthenticated, since signing in might help; a known
      // caller without a role gets PermissionDenied.
      if (!who)
        return StatusFail(Code::kUnauthenticated,
                          fmt::format("slice {} is private", text));
      return StatusFail(
          Code::kPermissionDenied,
          fmt::format("slice {} is private and not shared with you", text));
    }
    const auto& inc = s->slice.definition().included_paths();
    bool inside =
        std::any_of(inc.begin(), inc.end(),
                    [&](const std::string& p) { return PathWithin(p, path); });
    // Reading through a slice is limited to its included paths, even for a caller whose account
    // role would open the path directly.
    if (!inside) {
      return StatusFail(Code::kNotFound,
                        fmt::format("{} is not in slice {}", path, text));
    }
    return Ok();
  }
  auto segs = SplitPath(path);
  if (segs.empty())
    return Ok();  // the root; listings show only what may be seen
  Account* a = m.FindAccount(segs[0]);
  if (a != nullptr && !m.AccountRole(*a, subject).empty()) return Ok();
  // The false keeps folders above an included path unreadable here; ListingShows is what lets them
  // appear.
  if (CoveredByReadableSlice(m, who, path, false)) return Ok();
  if (!who)
    return StatusFail(Code::kUnauthenticated,
                      fmt::format("sign in to read {}", path));
  // Says "not found" without looking whether the path exists, so a signed-in caller cannot tell a
  // hidden path from an absent one.
  return StatusFail(Code::kNotFound, fmt::format("{} not found", path));
}

bool ListingShows(Model& m, const std::optional<Principal>& who,
                  const pb::SliceRef* slice, std::string_view path) {
  if (CheckReadAccess(m, who, slice, path)) return true;
  if (SliceGiven(slice)) {
    SliceRec* s = m.FindSlice(slice->account(), slice->slice());
    // The read check may have failed for lack of a role, not just because the path lies outside,
    // so the role is tested again before any parent folder is shown.
    if (s == nullptr || m.SliceRole(*s, who ? who->subject_id : "").empty())
      return false;
    const auto& inc = s->slice.definition().included_paths();
    return std::any_of(inc.begin(), inc.end(), [&](const std::string& p) {
      // The arguments are swapped compared with the read check: here the included path has to lie
      // within the listed one.
      return PathWithin(path, p);
    });
  }
  return CoveredByReadableSlice(m, who, path, true);
}

}  // namespace vn::fakeserver
