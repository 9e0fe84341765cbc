// IssueService of the test server: issues numbered per slice, listed newest
// first with the status, label, author and limit filters, comments, and the
// status changes that close (recording who and when) and reopen an issue.
#include <algorithm>

#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// ListIssues swaps a limit of 0 for the default and refuses one above the maximum. Its error text
// spells out 200 by hand, so a new maximum has to be changed there too.
constexpr int kDefaultListLimit = 50;
constexpr int kMaxListLimit = 200;

// The slice a request names, readable by the caller.
Result<SliceRec*> ReadableSlice(Model& m, const Principal& who,
                                const pb::SliceRef& ref) {
  // A caller with no role on the slice gets the same code and text as for a slice that does not
  // exist, so the answer does not reveal a slice they cannot read.
  SliceRec* s = m.FindSlice(ref.account(), ref.slice());
  if (s == nullptr) return StatusFail(Code::kNotFound, "slice not found");
  if (m.SliceRole(*s, who.subject_id).empty())
    return StatusFail(Code::kNotFound, "slice not found");
  return s;
}

// Both parts are compared without case, so "Acme/Web" and "acme/web" name one slice and share one
// run of issue numbers.
bool SameSlice(const pb::SliceRef& a, const pb::SliceRef& b) {
  return Lower(a.account()) == Lower(b.account()) &&
         Lower(a.slice()) == Lower(b.slice());
}

// An unknown subject gives an empty name rather than an error, so the calling operation still goes
// through.
std::string UsernameOf(Model& m, std::string_view subject_id) {
  const Subject* s = m.FindSubject(subject_id);
  return s == nullptr ? "" : s->username;
}

}  // namespace

// All checks come before the id is drawn and the record stored, so a refused request leaves no
// trace in issues_.
Result<pb::Issue> IssueService::CreateIssue(rpc::ServerContext& ctx,
                                            const pb::CreateIssueRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Issue> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(slice, ReadableSlice(m, who, req.slice()));
    if (Trim(req.title()).empty())
      return StatusFail(Code::kInvalidArgument, "issue title is required");
    // issues_ holds the issues of all slices together, so the next number is one past the highest
    // found in this slice. With numbers 1 and 2 here and 7 in another slice, the new issue gets 3;
    // the first issue of a slice gets 1.
    int64_t number = 1;
    for (const Stored& st : issues_)
      if (SameSlice(st.issue.slice(), slice->slice.ref()))
        number = std::max(number, st.issue.number() + 1);
    Stored st;
    pb::Issue& issue = st.issue;
    issue.set_id(m.NewId("iss_"));
    *issue.mutable_slice() = slice->slice.ref();
    issue.set_number(number);
    // Trimming serves only the emptiness check above; the title is kept as sent, outer spaces
    // included.
    issue.set_title(req.title());
    issue.set_body(req.body());
    issue.set_status("open");
    issue.set_author_subject_id(who.subject_id);
    issue.set_author_username(UsernameOf(m, who.subject_id));
    for (const std::string& l : req.labels()) issue.add_labels(l);
    for (const std::string& a : req.assignees()) issue.add_assignees(a);
    issue.set_created_at(m.NowText());
    // Copied from created_at instead of reading the clock again, so the two are equal on a new
    // issue.
    issue.set_updated_at(issue.created_at());
    // Appending keeps issues_ in order of creation, which ListIssues relies on when it walks
    // backwards for newest first.
    issues_.push_back(st);
    return issue;
  });
}

Result<pb::ListIssuesResponse> IssueService::ListIssues(
    rpc::ServerContext& ctx, const pb::ListIssuesRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListIssuesResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(slice, ReadableSlice(m, who, req.slice()));
    // " Open " is accepted as "open". Empty and "all" both pass the check and later filter
    // nothing.
    const std::string status = Lower(Trim(req.status()));
    if (status != "" && status != "all" && status != "open" &&
        status != "closed") {
      return StatusFail(Code::kInvalidArgument,
                        "status must be open, closed or all");
    }
    if (req.limit() < 0 || req.limit() > kMaxListLimit) {
      return StatusFail(Code::kInvalidArgument,
                        "limit must be between 0 and 200");
    }
    const int limit = req.limit() == 0 ? kDefaultListLimit : req.limit();
    std::string author = req.author();
    // "@me" becomes the caller's subject id, which the filter below compares exactly. Other values
    // may be a subject id or a username, the latter matched without case.
    if (author == "@me") author = who.subject_id;
    pb::ListIssuesResponse resp;
    for (auto it = issues_.rbegin(); it != issues_.rend(); ++it) {
      const pb::Issue& issue = it->issue;
      if (!SameSlice(issue.slice(), slice->slice.ref())) continue;
      if (!req.label().empty() &&
          std::ranges::none_of(issue.labels(), [&](const std::string& l) {
            return Lower(l) == Lower(req.label());
          }))
        continue;
      if (!author.empty() && issue.author_subject_id() != author &&
          Lower(issue.author_username()) != Lower(author))
        continue;
      // Counted after the slice, label and author filters but before status and limit. With 3 open
      // and 2 closed matches, a request for "closed" with limit 1 returns one issue and still
      // reports 3 and 2.
      issue.status() == "open" ? resp.set_open_count(resp.open_count() + 1)
                               : resp.set_closed_count(resp.closed_count() + 1);
      if (status == "open" || status == "closed") {
        if (issue.status() != status) continue;
      }
      // A full page does not end the loop, because the older issues still have to be counted.
      if (resp.issues_size() < limit) *resp.add_issues() = issue;
    }
    return resp;
  });
}

namespace {

// The stored issue an id (or, without one, a slice and number) names.
template <typename Issues>
auto FindIssue(Issues& issues, std::string_view id, const pb::SliceRef& slice,
               int64_t number) -> decltype(&issues[0]) {
  // A given id decides alone, and the slice and number are then ignored. Without an id the number
  // must be positive, so a request that leaves both unset finds nothing. The pointer leads into
  // the container itself, so callers can edit through it, but only until the container grows.
  for (auto& st : issues) {
    if (!id.empty() ? st.issue.id() == id
                    : number > 0 && st.issue.number() == number &&
                          SameSlice(st.issue.slice(), slice))
      return &st;
  }
  return nullptr;
}

}  // namespace

Result<pb::Issue> IssueService::UpdateIssue(rpc::ServerContext& ctx,
                                            const pb::UpdateIssueRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Issue> {
    VN_TRY(who, RequireCaller(m, ctx));
    Stored* st = FindIssue(issues_, req.id(), req.slice(), req.number());
    if (st == nullptr) return StatusFail(Code::kNotFound, "issue not found");
    // Access is checked on the slice stored with the issue, not the one in the request, since a
    // request by id could name any slice or none.
    VN_TRY(slice, ReadableSlice(m, who, st->issue.slice()));
    // The author may change their own issue with whatever role they hold on the slice; everyone
    // else needs role level 3 or higher.
    if (st->issue.author_subject_id() != who.subject_id &&
        SliceRoleLevel(m.SliceRole(*slice, who.subject_id)) < 3) {
      return StatusFail(Code::kPermissionDenied,
                        "changing an issue needs write access to the slice");
    }
    pb::Issue& issue = st->issue;
    // This is the last check that can fail, and it runs before the first field is set, so a
    // refused update leaves the issue as it was.
    if (req.has_status()) {
      const std::string status = Lower(Trim(req.status()));
      if (status != "open" && status != "closed")
        return StatusFail(Code::kInvalidArgument,
                          "status must be open or closed");
      // Closing an issue that is already closed keeps the first closer and time. Setting "open"
      // clears all three fields, so an open issue carries no closing record.
      if (status == "closed" && issue.status() != "closed") {
        issue.set_closed_by_subject_id(who.subject_id);
        issue.set_closed_by_username(UsernameOf(m, who.subject_id));
        issue.set_closed_at(m.NowText());
      } else if (status == "open") {
        issue.clear_closed_by_subject_id();
        issue.clear_closed_by_username();
        issue.clear_closed_at();
      }
      issue.set_status(status);
    }
    // Title and body go by presence, so a body sent as empty clears the old one. Repeated fields
    // have no presence, hence the separate update flags: with the flag set, the sent list replaces
    // the old one whole, and an empty list removes all entries.
    if (req.has_title()) issue.set_title(req.title());
    if (req.has_body()) issue.set_body(req.body());
    if (req.update_labels()) *issue.mutable_labels() = req.labels();
    if (req.update_assignees()) *issue.mutable_assignees() = req.assignees();
    issue.set_updated_at(m.NowText());
    return issue;
  });
}

Result<pb::IssueComment> IssueService::CreateIssueComment(
    rpc::ServerContext& ctx, const pb::CreateIssueCommentRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::IssueComment> {
    VN_TRY(who, RequireCaller(m, ctx));
    Stored* st = FindIssue(issues_, req.issue_id(), req.slice(), req.number());
    if (st == nullptr) return StatusFail(Code::kNotFound, "issue not found");
    // Any role that can read the slice is enough to comment; the slice is fetched only for that
    // check.
    VN_TRY(slice, ReadableSlice(m, who, st->issue.slice()));
    (void)slice;
    if (Trim(req.body()).empty())
      return StatusFail(Code::kInvalidArgument, "comment body is required");
    pb::IssueComment c;
    c.set_id(m.NewId("icm_"));
    c.set_issue_id(st->issue.id());
    c.set_author_subject_id(who.subject_id);
    c.set_author_username(UsernameOf(m, who.subject_id));
    c.set_body(req.body());
    c.set_created_at(m.NowText());
    c.set_updated_at(c.created_at());
    st->comments.push_back(c);
    // Taken from the list after the append, so the count includes the new comment and cannot drift
    // from what is stored.
    st->issue.set_comment_count(static_cast<int32_t>(st->comments.size()));
    return c;
  });
}

Result<pb::ListIssueCommentsResponse> IssueService::ListIssueComments(
    rpc::ServerContext& ctx, const pb::ListIssueCommentsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListIssueCommentsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    Stored* st = FindIssue(issues_, req.issue_id(), req.slice(), req.number());
    if (st == nullptr) return StatusFail(Code::kNotFound, "issue not found");
    VN_TRY(slice, ReadableSlice(m, who, st->issue.slice()));
    (void)slice;
    pb::ListIssueCommentsResponse resp;
    // Comments come back oldest first and without a limit, unlike the issues themselves.
    for (const pb::IssueComment& c : st->comments) *resp.add_comments() = c;
    return resp;
  });
}

}  // namespace vn::fakeserver
