// SliceService: a slice's Git mirror and its immutable tags. The mirror's
// pushes and polls belong to the real service; the test server keeps the
// mirror's settings and state as the service reports them.
#include <fmt/format.h>

#include <algorithm>

#include "testing/fakeserver/changes.h"
#include "testing/fakeserver/secrets.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// Taken by SetSliceGitMirror in follow mode when the requested interval is zero or negative.
constexpr int kDefaultPollSeconds = 60;
constexpr size_t kMaxTagName = 128;

std::string MirrorSliceText(const pb::SliceRef& r) {
  return r.account() + "/" + r.slice();
}

// FailedPrecondition unless a secret of the name applies at one of the
// slice's folders.
Status CheckMirrorSecret(const Model& m, const SliceRec& s,
                         std::string_view what, std::string_view name) {
  // An empty name means the request uses no such secret, so there is nothing to look up.
  if (name.empty()) return Ok();
  // The first included path at which the secret resolves is enough; the other folders need not
  // have it.
  const std::string account = Lower(s.slice.ref().account());
  for (const auto& p : s.slice.definition().included_paths()) {
    if (SecretAt(m, account, name, p) != nullptr) return Ok();
  }
  return StatusFail(Code::kFailedPrecondition,
                    fmt::format("{} secret {} not found: no secret of that "
                                "name applies at the folders of {}",
                                what, name, MirrorSliceText(s.slice.ref())));
}

// Accepts 1 to 128 ASCII characters from the set below. A slash may group names, so
// "release/v1.0+2" passes, while "-v1" and ".v1" fail on their first character.
bool ValidTagName(std::string_view name) {
  if (name.empty() || name.size() > kMaxTagName || name.front() == '-' ||
      name.front() == '.')
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' ||
           c == '/' || c == '+';
  });
}

// The pointer leads into the slice's own record: writing through it changes the stored mirror, and
// resetting s.mirror leaves it dangling.
Result<pb::SliceGitMirror*> MirrorOf(SliceRec& s) {
  if (!s.mirror) {
    return StatusFail(Code::kNotFound,
                      fmt::format("slice {} has no Git mirror",
                                  MirrorSliceText(s.slice.ref())));
  }
  return &*s.mirror;
}

}  // namespace

Result<pb::SliceGitMirror> SliceService::GetSliceGitMirror(
    rpc::ServerContext& ctx, const pb::GetSliceGitMirrorRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::SliceGitMirror> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceForCaller(m, who, req.slice(), "writer", false));
    VN_TRY(mirror, MirrorOf(*s));
    // The result type holds a message, not a pointer, so the caller gets a copy of the stored
    // settings.
    return *mirror;
  });
}

Result<pb::SliceGitMirror> SliceService::SetSliceGitMirror(
    rpc::ServerContext& ctx, const pb::SetSliceGitMirrorRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::SliceGitMirror> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceForCaller(m, who, req.slice(), "reader", true));
    if (!req.url().starts_with("https://") || req.url().size() <= 8) {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("mirror URL \"{}\" is not an https URL", req.url()));
    }
    std::string mode = req.mode().empty() ? "push" : req.mode();
    if (mode != "push" && mode != "follow") {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("mode \"{}\" is not push or follow", mode));
    }
    const std::string& pr = req.pr_identity();
    // An empty identity is accepted and stored as empty; no default is filled in.
    if (!pr.empty() && pr != "author" && pr != "controller" && pr != "mirror") {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("PR identity \"{}\" is not author, controller or mirror",
                      pr));
    }
    // Both names are checked in either mode, so an unknown webhook secret fails a push mirror too,
    // although its name is stored only for follow.
    VN_CHECK_OK(CheckMirrorSecret(m, *s, "token", req.token_secret()));
    VN_CHECK_OK(CheckMirrorSecret(m, *s, "webhook", req.webhook_secret()));
    // Built from an empty message rather than from the present mirror, so a second call replaces
    // the settings as a whole: what the request omits falls back to its default. The slice is
    // touched only at the assignment near the end, after the checks have passed.
    pb::SliceGitMirror g;
    *g.mutable_slice() = s->slice.ref();
    g.set_url(req.url());
    g.set_branch(req.branch().empty() ? "main" : req.branch());
    g.set_token_secret(req.token_secret());
    // The default user name is filled in only beside a token secret. Without a token an empty name
    // stays empty.
    g.set_username(req.username().empty() && !req.token_secret().empty()
                       ? "x-access-token"
                       : req.username());
    g.set_mode(mode);
    const auto& inc = s->slice.definition().included_paths();
    // A root is set only when the slice has exactly one included path. With two or more there is
    // no single folder to name, and the field stays empty.
    if (inc.size() == 1) g.set_root(inc[0]);
    g.set_pending(true);
    // Opening pull requests implies mirroring changesets: a request with mirror_changesets false
    // and open_pull_requests true stores both as true.
    g.set_mirror_changesets(req.mirror_changesets() ||
                            req.open_pull_requests());
    g.set_changeset_ref_prefix(req.changeset_ref_prefix());
    g.set_open_pull_requests(req.open_pull_requests());
    g.set_pr_identity(pr);
    g.set_require_user_identity(req.require_user_identity());
    // A push mirror leaves the webhook and polling fields unset. The path contains the slice's id,
    // which RenameSlice does not change, so it survives a rename.
    if (mode == "follow") {
      g.set_webhook_secret(req.webhook_secret());
      g.set_webhook_path("/hooks/git-mirror/" + s->slice.id());
      g.set_poll_interval_seconds(req.poll_interval_seconds() > 0
                                      ? req.poll_interval_seconds()
                                      : kDefaultPollSeconds);
    }
    g.set_created_by(UsernameOf(m, who.subject_id));
    g.set_updated_at(m.NowText());
    s->mirror = g;
    return g;
  });
}

Result<pb::Empty> SliceService::DeleteSliceGitMirror(
    rpc::ServerContext& ctx, const pb::DeleteSliceGitMirrorRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceForCaller(m, who, req.slice(), "reader", true));
    // Called for its error alone: deleting a mirror that is not there answers NotFound, so a
    // repeated delete fails.
    VN_TRY(mirror, MirrorOf(*s));
    (void)mirror;
    s->mirror.reset();
    return pb::Empty();
  });
}

Result<pb::SliceGitMirror> SliceService::PushSliceGitMirror(
    rpc::ServerContext& ctx, const pb::PushSliceGitMirrorRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::SliceGitMirror> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceForCaller(m, who, req.slice(), "reader", true));
    VN_TRY(mirror, MirrorOf(*s));
    // Nothing is pushed here. The call marks the mirror as pending and drops the time set for the
    // next attempt.
    mirror->set_pending(true);
    mirror->clear_next_attempt_at();
    return *mirror;
  });
}

Result<pb::Tag> SliceService::CreateTag(rpc::ServerContext& ctx,
                                        const pb::CreateTagRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Tag> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceForCaller(m, who, req.slice(), "writer", false));
    if (s->slice.archived()) {
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("slice {} is archived", MirrorSliceText(s->slice.ref())));
    }
    if (!ValidTagName(req.name())) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("invalid tag name \"{}\"", req.name()));
    }
    // Names are compared exactly, so "V1" and "v1" are two tags. An existing tag is refused rather
    // than moved to another commit.
    for (const pb::Tag& t : s->tags) {
      if (t.name() == req.name()) {
        return StatusFail(Code::kAlreadyExists,
                          fmt::format("tag {} already exists on {}", t.name(),
                                      MirrorSliceText(s->slice.ref())));
      }
    }
    // Without a commit id the tag takes the head commit of this moment.
    std::string commit =
        req.commit_id().empty() ? m.HeadCommitId() : req.commit_id();
    // The id is tried as given first. If that finds nothing and it lacks the prefix, "abc" is
    // tried as "sha256:abc", and the tag then stores the prefixed form.
    if (m.FindCommit(commit) == nullptr && !commit.starts_with("sha256:") &&
        m.FindCommit("sha256:" + commit) != nullptr) {
      commit = "sha256:" + commit;
    }
    if (m.FindCommit(commit) == nullptr) {
      return StatusFail(Code::kNotFound,
                        fmt::format("commit {} not found", commit));
    }
    pb::Tag t;
    *t.mutable_slice() = s->slice.ref();
    t.set_name(req.name());
    t.set_commit_id(commit);
    // Copied at creation, so a later UpdateSliceDefinition does not alter what the tag records.
    t.set_definition_version(s->slice.definition().version());
    t.set_message(req.message());
    t.set_created_by(UsernameOf(m, who.subject_id));
    t.set_created_at(m.NowText());
    s->tags.push_back(t);
    // A mirror pushes every new tag.
    if (s->mirror) s->mirror->set_pending(true);
    return t;
  });
}

Result<pb::ListTagsResponse> SliceService::ListTags(
    rpc::ServerContext& ctx, const pb::ListTagsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListTagsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceForCaller(m, who, req.slice(), "reader", false));
    pb::ListTagsResponse r;
    // CreateTag appends, so walking backwards lists the newest tag first.
    for (auto it = s->tags.rbegin(); it != s->tags.rend(); ++it)
      *r.add_tags() = *it;
    return r;
  });
}

}  // namespace vn::fakeserver
