// ChangesetService: changesets and patchsets, approvals, check results,
// submit, path intents and patchset conversations.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/diffutil/diff.h"
#include "core/encoding/time.h"
#include "testing/fakeserver/change_services.h"
#include "testing/fakeserver/changes.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// Applies when a list request gives no limit or one of zero or below. A positive limit is used as
// given.
constexpr int kDefaultListLimit = 50;
// In seconds, the unit of ttl_seconds: 604800 = 7 * 24 * 3600, so an intent lives seven days at
// most. The bound itself is allowed.
constexpr int64_t kMaxIntentTtl = 604800;

// A listed changeset of a tree shows its place there as the tree does (its
// order, depth and parent, and a root's wait for a replay), laid out once
// per tree into layouts.
void PlaceInItsTree(Model& m,
                    std::map<std::string, pb::ChangesetStack>& layouts,
                    pb::Changeset* cs) {
  // cs must already carry its id and stack_id, so ListChangesets fills the message before it calls
  // this. A changeset that belongs to no tree, or whose tree is not in the model, keeps the fields
  // it came with.
  if (cs->stack_id().empty()) return;
  auto st = m.changes.stacks.find(cs->stack_id());
  if (st == m.changes.stacks.end()) return;
  auto laid = layouts.find(cs->stack_id());
  // The first changeset seen of a tree pays for StackLayout and later ones reuse the result. The
  // cache is valid only while the trees stay unchanged, which is why it lives no longer than one
  // list call.
  if (laid == layouts.end())
    laid = layouts.emplace(st->first, StackLayout(st->second)).first;
  for (const pb::ChangesetStackEntry& e : laid->second.entries()) {
    if (e.changeset_id() != cs->id()) continue;
    PlaceInTree(e, cs);
    return ShowReplayWait(m, st->second, e, cs);
  }
}

// The changeset, once the caller holds at least min_role on its slice.
Result<ChangesetRec*> Reach(Model& m, const Principal& who,
                            std::string_view id, std::string_view min_role) {
  // The changeset is looked up before the role is checked, so an unknown id fails in FindChangeset
  // whatever the caller's role. The result points at the stored record and not at a copy: what the
  // service's methods write through it changes the model.
  VN_TRY(rec, FindChangeset(m, id));
  // The slice is resolved only for the role check. VN_TRY has to bind it to a name, and the cast
  // to void keeps that name from being reported as unused.
  VN_TRY(slice, SliceWithRole(m, who, rec->cs.authoring_slice(), min_role));
  (void)slice;
  return rec;
}

// Changes to a changeset's record: its author, a collaborator, or a writer of
// its slice.
Status CheckOwnerOrWriter(Model& m, const Principal& who,
                          const ChangesetRec& rec) {
  // The author is matched by subject id, while collaborators are kept as usernames, so the
  // caller's id has to be turned into a username before the loop. HandoffChangeset must therefore
  // update author_subject, or the new author would not pass here.
  if (rec.author_subject == who.subject_id) return Ok();
  std::string name = UsernameOf(m, who.subject_id);
  for (const auto& c : rec.cs.collaborators()) {
    if (c == name) return Ok();
  }
  const SliceRec* s = m.FindSlice(rec.cs.authoring_slice().account(),
                                  rec.cs.authoring_slice().slice());
  // Roles are compared by level, so any role ranked at or above writer passes. Callers in this
  // service run Reach with "contributor" first, so an author or collaborator who lacks that role
  // on the slice is turned away before this check.
  if (s != nullptr &&
      SliceRoleLevel(m.SliceRole(*s, who.subject_id)) >=
          SliceRoleLevel("writer"))
    return Ok();
  return StatusFail(Code::kPermissionDenied,
                    fmt::format("only the author, collaborators and writers "
                                "of the slice may change changeset {}",
                                rec.cs.id()));
}

// Accepts a subject id or a username, with blanks around it and one leading @. " @dev " is trimmed
// to "@dev" and then looked up as "dev". The id lookup goes first, so a text that is one person's
// id and another's username finds the first.
Result<const Subject*> FindPerson(Model& m, std::string_view name) {
  std::string n = Trim(name);
  if (!n.empty() && n.front() == '@') n.erase(0, 1);
  if (const Subject* s = m.FindSubject(n)) return s;
  if (const Subject* s = m.FindByUsername(n)) return s;
  return StatusFail(Code::kNotFound, fmt::format("user {} not found", n));
}

// The text to diff for one path of a tree. A path that is absent or is a directory gives "" with
// *exists false, so the caller can tell a missing file from an empty one. A symlink is represented
// by its target, so retargeting it shows up as a changed line.
std::string FileText(Model& m, std::string_view tree, const std::string& path,
                     bool* exists) {
  auto item = m.Lookup(tree, path);
  *exists = item.has_value() && item->kind != pb::ENTRY_KIND_DIRECTORY;
  if (!*exists) return "";
  if (item->kind == pb::ENTRY_KIND_SYMLINK) return item->symlink_target;
  const Blob* b = m.FindBlob(item->content_hash);
  // With no blob for the hash the text is empty, but *exists stays true: the tree entry decides
  // existence, not the content.
  return b == nullptr ? "" : *b->data;
}

// The files below a diffed path, for a directory that appeared or went.
void FilesBelow(Model& m, std::string_view tree, const std::string& path,
                std::set<std::string>& out) {
  // A path absent from this tree adds nothing, so DiffChangeset can call this for both sides of a
  // diff without asking which side holds the path. If /a holds x and sub/y, the call for /a
  // inserts /a/x and /a/sub/y but not /a itself.
  auto item = m.Lookup(tree, path);
  if (!item) return;
  if (item->kind != pb::ENTRY_KIND_DIRECTORY) {
    out.insert(path);
    return;
  }
  for (const auto& [name, child] : *m.FindTree(item->tree_id))
    FilesBelow(m, tree, path + "/" + name, out);
}

bool Expired(const Model& m, const pb::PathIntent& i) {
  // Compares the times as text. That orders them correctly because both are UTC in whole seconds
  // with the same fixed-width layout, so TimeText must keep to that form. An intent whose expiry
  // equals the current second already counts as expired.
  return i.expires_at() <= m.NowText();
}

// RFC 3339 in UTC with whole seconds, as the server writes its times.
std::string TimeText(std::chrono::system_clock::time_point tp) {
  // Rounds down to the second before formatting. A fraction in the text would break the plain
  // string comparison in Expired.
  return encoding::FormatRFC3339(
      encoding::Time::FromSystem(std::chrono::floor<std::chrono::seconds>(tp))
          .UTC());
}

// Whether the pattern's glob-free leading segments lie inside one of the
// included paths.
bool PatternInsideSlice(
    const std::string& pattern,
    const google::protobuf::RepeatedPtrField<std::string>& inc) {
  std::string prefix;
  for (const auto& seg : SplitPath(pattern)) {
    if (seg.find_first_of("*?[{") != std::string::npos) break;
    prefix += "/" + seg;
  }
  return std::any_of(inc.begin(), inc.end(), [&](const std::string& p) {
    return !prefix.empty() && PathWithin(p, prefix);
  });
}

// The slice of an intent, once the caller holds min_role on it.
Result<SliceRec*> IntentSlice(Model& m, const Principal& who,
                              const pb::SliceRef& ref,
                              std::string_view min_role) {
  // Fails in three distinct ways: no such slice, no role at all on it, or a role below min_role.
  // The empty role is tested on its own so that the caller is told the slice is not shared with
  // them, rather than shown a blank role name.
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
  if (SliceRoleLevel(role) < SliceRoleLevel(min_role)) {
    return StatusFail(
        Code::kPermissionDenied,
        fmt::format("role {} may not declare intents on {}", role, what));
  }
  return s;
}

}  // namespace

Result<pb::Changeset> ChangesetService::CreateChangeset(
    rpc::ServerContext& ctx, const pb::CreateChangesetRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Changeset> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(slice, SliceWithRole(m, who, req.authoring_slice(), "contributor"));
    // An empty target means kMainRef, and naming it outright is the only other accepted value.
    if (!req.target_ref().empty() && req.target_ref() != kMainRef) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("changesets land on {}, not {}", kMainRef,
                                    req.target_ref()));
    }
    // Checked before NewChangeset, so a bad base commit fails without leaving a record behind. An
    // empty base is passed on to NewChangeset as it is.
    if (!req.base_commit_id().empty() &&
        m.FindCommit(req.base_commit_id()) == nullptr) {
      return StatusFail(Code::kNotFound, fmt::format("commit {} not found",
                                                     req.base_commit_id()));
    }
    std::string stack_id = req.stack_id();
    // An explicit stack_id wins. TreeForParent is asked only when no tree is named but a parent
    // is; with neither, the changeset stands alone and the tree block below is skipped.
    if (stack_id.empty() && !Trim(req.parent_changeset_id()).empty()) {
      VN_TRY(id, TreeForParent(m, *slice, who, req.parent_changeset_id()));
      stack_id = id;
    }
    // From here on the changeset is in the model, so a later failure in this method has to take it
    // out again.
    ChangesetRec& rec = NewChangeset(m, *slice, who, req.base_commit_id(),
                                     req.title(), req.description());
    if (!stack_id.empty()) {
      auto st = m.changes.stacks.find(stack_id);
      if (st == m.changes.stacks.end()) {
        // Undoes NewChangeset, so that a request naming an unknown tree leaves no changeset. The
        // reference rec is dead after this line, which is why the error message uses only
        // stack_id.
        m.changes.changesets.erase(rec.cs.id());
        return StatusFail(Code::kNotFound,
                          fmt::format("tree {} not found", stack_id));
      }
      // Tree membership is recorded twice, in the tree's entry and on the changeset, and the two
      // must agree. PlaceInItsTree goes from the changeset's stack_id to the tree and then
      // searches its entries for the changeset's id.
      pb::ChangesetStackEntry* e = st->second.add_entries();
      e->set_stack_id(stack_id);
      e->set_changeset_id(rec.cs.id());
      e->set_parent_changeset_id(req.parent_changeset_id());
      e->set_sibling_order(1 << 20);
      rec.cs.set_stack_id(stack_id);
      rec.cs.set_parent_changeset_id(req.parent_changeset_id());
    }
    return rec.cs;
  });
}

Result<pb::Changeset> ChangesetService::GetChangeset(
    rpc::ServerContext& ctx, const pb::GetChangesetRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Changeset> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "reader"));
    // Policies are keyed by slice id, so the reference on the changeset is resolved to its slice
    // first. Reach has already resolved the same reference.
    auto policy = m.changes.policies.find(
        m.FindSlice(rec->cs.authoring_slice().account(),
                    rec->cs.authoring_slice().slice())
            ->slice.id());
    // Reading a changeset can change it: unless the slice's policy sets hold_publish, Publish runs
    // on it here. A slice without a policy counts as not holding. This must come before the
    // encoding below, or the answer would show the state from before Publish.
    if (policy == m.changes.policies.end() || !policy->second.hold_publish)
      Publish(m, *rec);
    // The changeset goes out encoded from its record where it lies: a copy of
    // it would hold every patchset with all its per-path records, to be
    // encoded and freed again.
    ctx.SetEncodedAnswer(ChangesetWire(*rec));
    // The answer has already been handed to ctx in encoded form. This empty message only fills the
    // return type, so setting fields on it is not the way to change what the caller receives.
    return pb::Changeset();
  });
}

Result<pb::ListChangesetsResponse> ChangesetService::ListChangesets(
    rpc::ServerContext& ctx, const pb::ListChangesetsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListChangesetsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(slice, SliceWithRole(m, who, req.authoring_slice(), "reader"));
    // The single status and the repeated statuses are merged into one set, and a changeset
    // matching any of them is kept. An empty set means no filter on status.
    std::set<std::string> statuses(req.statuses().begin(),
                                   req.statuses().end());
    if (!req.status().empty()) statuses.insert(req.status());
    // Holds pointers into the model, so sorting moves no records and only those that fit the limit
    // are copied out. Nothing may be added to or erased from the changesets while these pointers
    // are in use.
    std::vector<ChangesetRec*> found;
    for (auto& [id, rec] : m.changes.changesets) {
      const pb::SliceRef& ref = rec.cs.authoring_slice();
      // Compares the resolved slice records instead of the text of the two references. A reference
      // that resolves to nothing gives null, which cannot equal the slice found above.
      if (m.FindSlice(ref.account(), ref.slice()) != slice) continue;
      if (!statuses.empty() && !statuses.contains(rec.cs.status())) continue;
      if (!req.author().empty() && rec.cs.author() != req.author()) continue;
      found.push_back(&rec);
    }
    // Newest first.
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) {
      return a->cs.number() > b->cs.number();
    });
    int limit = req.limit() <= 0 ? kDefaultListLimit : req.limit();
    pb::ListChangesetsResponse r;
    // Each tree is laid out once for the changesets it holds.
    std::map<std::string, pb::ChangesetStack> layouts;
    for (ChangesetRec* rec : found) {
      // Tested before adding, so the token is set only when at least one more match exists. With
      // the limit at 50, exactly 50 matches give no token, while 51 give 50 changesets and the
      // token.
      if (r.changesets_size() == limit) {
        r.set_next_page_token("more");
        break;
      }
      pb::Changeset* out = r.add_changesets();
      if (req.summary()) {
        SummaryInto(rec->cs, out);
      } else {
        *out = rec->cs;
      }
      // Works on the message in the response, so the stored changeset does not take on the
      // computed placement.
      PlaceInItsTree(m, layouts, out);
    }
    return r;
  });
}

Result<pb::DiffChangesetResponse> ChangesetService::DiffChangeset(
    rpc::ServerContext& ctx, const pb::DiffChangesetRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::DiffChangesetResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "reader"));
    const pb::Changeset& cs = rec->cs;
    // Blank text selects the current patchset and anything else goes through PatchsetOf. Both can
    // come back null, for a changeset without patchsets or an unknown name, and both end as the
    // same not-found error.
    auto pick = [&](std::string_view text) -> Result<const pb::Patchset*> {
      const pb::Patchset* ps =
          Trim(text).empty() ? CurrentPatchset(cs) : PatchsetOf(cs, text);
      if (ps == nullptr) {
        return StatusFail(Code::kNotFound,
                          fmt::format("changeset {} has no patchset {}",
                                      cs.id(), text));
      }
      return ps;
    };
    std::string from_tree, to_tree;
    pb::DiffChangesetResponse r;
    r.set_changeset_id(cs.id());
    r.set_changeset_handle(cs.handle());
    // With both ends named, the result trees of the two patchsets are compared, which shows what
    // changed between uploads. Otherwise one patchset is compared with its own base tree, and the
    // response carries no "from" patchset.
    if (!Trim(req.to_patchset()).empty() && !Trim(req.from_patchset()).empty()) {
      VN_TRY(from, pick(req.from_patchset()));
      VN_TRY(to, pick(req.to_patchset()));
      from_tree = from->result_tree_id();
      to_tree = to->result_tree_id();
      r.set_from_patchset_id(from->id());
      r.set_from_patchset_handle(from->handle());
      r.set_to_patchset_id(to->id());
      r.set_to_patchset_handle(to->handle());
    } else {
      // patchset takes precedence over to_patchset. If both are blank, pick falls back to the
      // current patchset.
      VN_TRY(ps, pick(!Trim(req.patchset()).empty() ? req.patchset()
                                                    : req.to_patchset()));
      VN_TRY(base, BaseTreeOf(m, *ps));
      from_tree = base;
      to_tree = ps->result_tree_id();
      r.set_to_patchset_id(ps->id());
      r.set_to_patchset_handle(ps->handle());
    }
    // DiffTrees may name a directory, so each path is expanded to files in both trees: the old one
    // supplies deleted files and the new one added files. The set removes paths found on both
    // sides and keeps the output sorted by path.
    std::set<std::string> files;
    for (const auto& d : DiffTrees(m, from_tree, to_tree)) {
      FilesBelow(m, from_tree, d.path, files);
      FilesBelow(m, to_tree, d.path, files);
    }
    // The filter matches whole file paths exactly, so naming a directory selects none of the files
    // below it. An empty filter lets everything through.
    std::set<std::string> only(req.paths().begin(), req.paths().end());
    for (const auto& path : files) {
      if (!only.empty() && !only.contains(path)) continue;
      diffutil::File a{.path = path}, b{.path = path};
      a.data = FileText(m, from_tree, path, &a.exists);
      b.data = FileText(m, to_tree, path, &b.exists);
      // Expanding a directory can bring in files that are the same on both sides, and these are
      // dropped here. Existence is compared as well as text, so adding or deleting an empty file
      // still counts as a change.
      if (a.exists == b.exists && a.data == b.data) continue;
      r.add_changed_paths(path);
      // stats_only leaves out just the diff text. The changed paths and the per-file statistics
      // are filled in either way.
      if (!req.stats_only()) r.mutable_diff()->append(UnifiedFileDiff(a, b));
      auto stats = diffutil::LineStats(a.data, b.data);
      pb::DiffFileStat* st = r.add_file_stats();
      st->set_path(path);
      st->set_change_kind(!a.exists ? "added" : !b.exists ? "deleted"
                                                          : "modified");
      st->set_additions(static_cast<int32_t>(stats.added));
      st->set_deletions(static_cast<int32_t>(stats.removed));
      st->set_binary(stats.binary);
    }
    return r;
  });
}

Result<pb::Patchset> ChangesetService::UpdateChangeset(
    rpc::ServerContext& ctx, const pb::UpdateChangesetRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Patchset> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "contributor"));
    // Encoded from where the changeset keeps it, as GetChangeset does: a
    // copy would hold all the patchset's per-path records for nothing.
    VN_TRY(ps, UploadPatchset(m, *rec, req, who));
    ctx.SetEncodedAnswer(ps->SerializeAsString());
    return pb::Patchset();
  });
}

Result<pb::ApproveChangesetResponse> ChangesetService::ApproveChangeset(
    rpc::ServerContext& ctx, const pb::ApproveChangesetRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ApproveChangesetResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "writer"));
    const pb::Patchset* cur = CurrentPatchset(rec->cs);
    if (cur == nullptr) {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("changeset {} has no patchset to approve",
                                    rec->cs.id()));
    }
    // The approval is tied to the patchset that is current now, by its id. One uploaded later gets
    // a different current id, so readers of approvals must compare patchset_id and not just count
    // entries. Each call appends an entry, including a repeated one by the same person.
    pb::ChangesetApproval* a = rec->cs.add_approvals();
    a->set_patchset_id(cur->id());
    a->set_subject_id(who.subject_id);
    a->set_username(UsernameOf(m, who.subject_id));
    a->set_created_at(m.NowText());
    *a->mutable_attribution() = Attribution(m, who);
    pb::ApproveChangesetResponse r;
    r.set_changeset_id(rec->cs.id());
    r.set_patchset_id(cur->id());
    r.set_subject_id(who.subject_id);
    *r.mutable_attribution() = a->attribution();
    return r;
  });
}

Result<pb::ReportCheckResultResponse> ChangesetService::ReportCheckResult(
    rpc::ServerContext& ctx, const pb::ReportCheckResultRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ReportCheckResultResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "contributor"));
    // The status as the user typed it: any case, blanks around it.
    std::string status = Trim(req.status());
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII input. " PASS " becomes "pass" and is accepted.
    std::transform(status.begin(), status.end(), status.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (status != "pass" && status != "fail") {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("a check result is \"pass\" or \"fail\", "
                                    "not \"{}\"",
                                    req.status()));
    }
    if (Trim(req.check_name()).empty())
      return StatusFail(Code::kInvalidArgument, "the check has no name");
    // An override needs management rights on the account that owns the slice, on top of the
    // contributor role checked above. Without the flag the run is stored as self_reported.
    if (req.admin_override()) {
      Account* a = m.FindAccount(rec->cs.authoring_slice().account());
      if (a == nullptr || !m.CanManageAccount(*a, who.subject_id)) {
        return StatusFail(Code::kPermissionDenied,
                          "only administrators of the account may override "
                          "a check");
      }
    }
    const pb::Patchset* cur = CurrentPatchset(rec->cs);
    if (cur == nullptr) {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("changeset {} has no patchset",
                                    rec->cs.id()));
    }
    pb::CheckRun run;
    run.set_id(m.NewId("run_"));
    run.set_changeset_id(rec->cs.id());
    run.set_patchset_id(cur->id());
    run.set_check_name(Trim(req.check_name()));
    run.set_provenance(req.admin_override() ? "admin_override"
                                            : "self_reported");
    // Numbers the runs of one check on one patchset, starting at 1. If "lint" already has two runs
    // on the current patchset, this one is attempt 3, and after a new patchset it starts at 1
    // again. The count must be taken before the run is appended, or it would include itself.
    int attempt = 1;
    for (const auto& r : rec->runs) {
      if (r.patchset_id() == cur->id() && r.check_name() == run.check_name())
        attempt++;
    }
    run.set_attempt(attempt);
    // The stored run says "passed" or "failed", while the response below echoes the normalized
    // request word, "pass" or "fail". Code reading the two must not mix them up.
    run.set_status(status == "pass" ? "passed" : "failed");
    run.set_summary(req.override_reason());
    run.set_created_at(m.NowText());
    run.set_finished_at(run.created_at());
    rec->runs.push_back(run);
    pb::ReportCheckResultResponse r;
    r.set_changeset_id(rec->cs.id());
    r.set_patchset_id(cur->id());
    r.set_check_name(run.check_name());
    r.set_status(status);
    return r;
  });
}

Result<pb::SubmitChangesetResponse> ChangesetService::SubmitChangeset(
    rpc::ServerContext& ctx, const pb::SubmitChangesetRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::SubmitChangesetResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    // Asks only for reader and makes no further check itself. The caller's identity goes to Submit
    // together with the request, and Submit's result is returned unchanged.
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "reader"));
    return Submit(m, *rec, req, who);
  });
}

Result<pb::Empty> ChangesetService::AbandonChangeset(
    rpc::ServerContext& ctx, const pb::AbandonChangesetRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "contributor"));
    VN_CHECK_OK(CheckOwnerOrWriter(m, who, *rec));
    // Only a draft can be abandoned, so a second call fails with the current status in its message
    // instead of overwriting the first reason.
    if (rec->cs.status() != "draft") {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("changeset {} is {}", rec->cs.id(),
                                    rec->cs.status()));
    }
    rec->cs.set_status("abandoned");
    rec->abandon_reason = req.reason();
    rec->cs.set_updated_at(m.NowText());
    // The intents declared for this changeset go with it. The match is on the full stored id,
    // which is why CreatePathIntent replaces whatever form the user gave with that id.
    std::erase_if(m.changes.intents, [&](const auto& kv) {
      return kv.second.changeset_id() == rec->cs.id();
    });
    return pb::Empty();
  });
}

Result<pb::Changeset> ChangesetService::UpdateChangesetInfo(
    rpc::ServerContext& ctx, const pb::UpdateChangesetInfoRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Changeset> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "contributor"));
    VN_CHECK_OK(CheckOwnerOrWriter(m, who, *rec));
    if (rec->cs.status() == "submitted" || rec->cs.status() == "abandoned") {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("changeset {} is {}", rec->cs.id(),
                                    rec->cs.status()));
    }
    // An absent title means "leave as is", whereas one that is present but blank is an error. The
    // title is checked before either field is written, so a refused request changes nothing. A
    // description may be set to empty.
    if (req.has_title()) {
      if (Trim(req.title()).empty())
        return StatusFail(Code::kInvalidArgument, "the title is empty");
      rec->cs.set_title(req.title());
    }
    if (req.has_description()) rec->cs.set_description(req.description());
    rec->cs.set_updated_at(m.NowText());
    return rec->cs;
  });
}

Result<pb::Changeset> ChangesetService::AddChangesetCollaborator(
    rpc::ServerContext& ctx, const pb::AddChangesetCollaboratorRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Changeset> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "contributor"));
    VN_CHECK_OK(CheckOwnerOrWriter(m, who, *rec));
    VN_TRY(person, FindPerson(m, req.username()));
    const auto& list = rec->cs.collaborators();
    // Adding someone who is already listed succeeds and changes nothing. The username from the
    // found subject is stored, not the text typed, so "@dev" and "dev" cannot become two entries,
    // and CheckOwnerOrWriter can compare it directly.
    if (std::find(list.begin(), list.end(), person->username) == list.end())
      rec->cs.add_collaborators(person->username);
    return rec->cs;
  });
}

Result<pb::Changeset> ChangesetService::RemoveChangesetCollaborator(
    rpc::ServerContext& ctx,
    const pb::RemoveChangesetCollaboratorRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Changeset> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "contributor"));
    VN_CHECK_OK(CheckOwnerOrWriter(m, who, *rec));
    VN_TRY(person, FindPerson(m, req.username()));
    auto* list = rec->cs.mutable_collaborators();
    auto it = std::find(list->begin(), list->end(), person->username);
    // Unlike adding, removing is not idempotent: a person who exists but is not listed gives a
    // not-found error.
    if (it == list->end()) {
      return StatusFail(Code::kNotFound,
                        fmt::format("{} is no collaborator of {}",
                                    person->username, rec->cs.id()));
    }
    list->erase(it);
    return rec->cs;
  });
}

Result<pb::Changeset> ChangesetService::HandoffChangeset(
    rpc::ServerContext& ctx, const pb::HandoffChangesetRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Changeset> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "contributor"));
    VN_CHECK_OK(CheckOwnerOrWriter(m, who, *rec));
    VN_TRY(person, FindPerson(m, req.username()));
    const SliceRec* s = m.FindSlice(rec->cs.authoring_slice().account(),
                                    rec->cs.authoring_slice().slice());
    // The check is on the person receiving the changeset, not the caller. Without it the new
    // author could be someone whom Reach would refuse when they try to update the changeset.
    if (SliceRoleLevel(m.SliceRole(*s, person->id)) <
        SliceRoleLevel("contributor")) {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("{} cannot author changes in this slice",
                                    person->username));
    }
    // Recorded at the first handoff only. After A hands to B and B to C, the author is C and the
    // original author is still A.
    if (rec->cs.original_author().empty())
      rec->cs.set_original_author(rec->cs.author());
    // The username and the subject id must change together: ListChangesets filters on the
    // username, while CheckOwnerOrWriter recognizes the author by the id.
    rec->cs.set_author(person->username);
    rec->author_subject = person->id;
    rec->cs.set_updated_at(m.NowText());
    return rec->cs;
  });
}

Result<pb::PathIntent> ChangesetService::CreatePathIntent(
    rpc::ServerContext& ctx, const pb::CreatePathIntentRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::PathIntent> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(slice, IntentSlice(m, who, req.slice(), "contributor"));
    if (req.ttl_seconds() < 1 || req.ttl_seconds() > kMaxIntentTtl) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("ttl_seconds {} is outside 1..{}",
                                    req.ttl_seconds(), kMaxIntentTtl));
    }
    if (!req.pattern().starts_with('/') ||
        !PatternInsideSlice(req.pattern(),
                            slice->slice.definition().included_paths())) {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("pattern {} is outside slice {}/{}", req.pattern(),
                      req.slice().account(), req.slice().slice()));
    }
    pb::PathIntent in;
    in.set_changeset_id(Trim(req.changeset_id()));
    // The changeset is optional. If the text resolves, the stored id replaces it; if not, the
    // trimmed text is kept and the intent is still created.
    if (!in.changeset_id().empty()) {
      if (auto rec = FindChangeset(m, in.changeset_id()))
        in.set_changeset_id((*rec)->cs.id());
    }
    in.set_id(m.NewId("int_"));
    *in.mutable_slice() = slice->slice.ref();
    in.set_slice_id(slice->slice.id());
    in.set_subject_id(who.subject_id);
    if (const Subject* s = m.FindSubject(who.subject_id))
      in.set_username(s->username);
    pb::ActorAttribution a = Attribution(m, who);
    in.set_controller_subject_id(a.controller_subject_id());
    in.set_controller_username(a.controller_username());
    in.set_pattern(req.pattern());
    in.set_message(req.message());
    in.set_created_at(m.NowText());
    in.set_expires_at(
        TimeText(m.Now() + std::chrono::seconds(req.ttl_seconds())));
    // Stores the intent under its new id and returns a copy of what was stored.
    return m.changes.intents[in.id()] = in;
  });
}

Result<pb::ListPathIntentsResponse> ChangesetService::ListPathIntents(
    rpc::ServerContext& ctx, const pb::ListPathIntentsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListPathIntentsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(slice, IntentSlice(m, who, req.slice(), "reader"));
    pb::ListPathIntentsResponse r;
    *r.mutable_slice() = slice->slice.ref();
    for (const auto& [id, in] : m.changes.intents) {
      // Expired intents are skipped, not erased, so they can still be in the map and every reader
      // has to apply Expired itself, as DeletePathIntent does.
      if (in.slice_id() == slice->slice.id() && !Expired(m, in))
        *r.add_intents() = in;
    }
    return r;
  });
}

Result<pb::Empty> ChangesetService::DeletePathIntent(
    rpc::ServerContext& ctx, const pb::DeletePathIntentRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    auto it = m.changes.intents.find(req.intent_id());
    // An expired intent is reported as not found, in line with ListPathIntents, which no longer
    // shows it. This comes before the ownership check, so the answer is the same for every caller.
    if (it == m.changes.intents.end() || Expired(m, it->second)) {
      return StatusFail(Code::kNotFound,
                        fmt::format("intent {} not found", req.intent_id()));
    }
    // The declarer withdraws an intent, or a manager of the account.
    Account* a = m.FindAccount(it->second.slice().account());
    // The declarer needs no role on the slice here, so they can withdraw an intent even after
    // losing access. If the account cannot be found, only the declarer passes.
    if (it->second.subject_id() != who.subject_id &&
        (a == nullptr || !m.CanManageAccount(*a, who.subject_id))) {
      return StatusFail(
          Code::kPermissionDenied,
          fmt::format("intent {} belongs to someone else", req.intent_id()));
    }
    m.changes.intents.erase(it);
    return pb::Empty();
  });
}

Result<pb::PatchsetConversationSummary>
ChangesetService::AttachPatchsetConversation(
    rpc::ServerContext& ctx, const pb::AttachPatchsetConversationRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::PatchsetConversationSummary> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "contributor"));
    const pb::Patchset* ps = PatchsetOf(rec->cs, req.patchset_id());
    if (ps == nullptr) {
      return StatusFail(Code::kNotFound,
                        fmt::format("changeset {} has no patchset {}",
                                    rec->cs.id(), req.patchset_id()));
    }
    pb::PatchsetConversation conv;
    // Points into the local conv, so the totals added below land in the conversation that is
    // stored. It stays valid after conv is copied into the map and serves for the patchset's copy
    // and the response.
    pb::PatchsetConversationSummary* s = conv.mutable_summary();
    s->set_changeset_id(rec->cs.id());
    s->set_patchset_id(ps->id());
    s->set_harness(req.harness());
    s->set_harness_version(req.harness_version());
    s->set_external_session_id(req.external_session_id());
    s->set_mode(req.mode());
    s->set_redacted(req.redacted());
    s->set_start_cursor(req.start_cursor());
    s->set_end_cursor(req.end_cursor());
    s->set_created_at(m.NowText());
    // Gathers each model name once and in sorted order: turns using "b", "a", "b" and one with no
    // model give "a", "b".
    std::set<std::string> models;
    for (const auto& t : req.turns()) {
      *conv.add_turns() = t;
      if (!t.model().empty()) models.insert(t.model());
      // Only positive counts are added, so a turn reporting zero or a negative number leaves the
      // total unchanged.
      if (t.input_tokens() > 0) s->set_input_tokens(s->input_tokens() + t.input_tokens());
      if (t.output_tokens() > 0)
        s->set_output_tokens(s->output_tokens() + t.output_tokens());
    }
    for (const auto& mo : models) s->add_models(mo);
    s->set_turn_count(req.turns_size());
    // A patchset has at most one conversation, and attaching again replaces the earlier one
    // completely, totals included.
    m.changes.conversations[ps->id()] = conv;
    // The summary is also kept on the patchset itself, so it travels with the changeset. The loop
    // is needed because ps is a const pointer and cannot be written through.
    // DeletePatchsetConversation must clear this copy as well.
    for (auto& p : *rec->cs.mutable_patchsets()) {
      if (p.id() == ps->id()) *p.mutable_conversation_summary() = *s;
    }
    // Drops what patchset_wire holds for this patchset, since the patchset has just changed. Any
    // code that edits a stored patchset in place has to do the same.
    rec->patchset_wire.erase(ps->id());
    return *s;
  });
}

Result<pb::GetPatchsetConversationResponse>
ChangesetService::GetPatchsetConversation(
    rpc::ServerContext& ctx, const pb::GetPatchsetConversationRequest& req) {
  return state_.With(
      [&](Model& m) -> Result<pb::GetPatchsetConversationResponse> {
        VN_TRY(who, RequireCaller(m, ctx));
        VN_TRY(rec, Reach(m, who, req.changeset_id(), "reader"));
        const pb::Patchset* ps = Trim(req.patchset_id()).empty()
                                     ? CurrentPatchset(rec->cs)
                                     : PatchsetOf(rec->cs, req.patchset_id());
        // A missing patchset is mapped to end(), so an unknown patchset and one without a
        // conversation give the same error.
        auto it = ps == nullptr ? m.changes.conversations.end()
                                : m.changes.conversations.find(ps->id());
        if (it == m.changes.conversations.end()) {
          return StatusFail(Code::kNotFound,
                            "no conversation is attached to that patchset");
        }
        pb::GetPatchsetConversationResponse r;
        *r.mutable_conversation() = it->second;
        return r;
      });
}

Result<pb::Empty> ChangesetService::DeletePatchsetConversation(
    rpc::ServerContext& ctx, const pb::DeletePatchsetConversationRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, Reach(m, who, req.changeset_id(), "contributor"));
    VN_CHECK_OK(CheckOwnerOrWriter(m, who, *rec));
    const pb::Patchset* ps = Trim(req.patchset_id()).empty()
                                 ? CurrentPatchset(rec->cs)
                                 : PatchsetOf(rec->cs, req.patchset_id());
    // The null test must come first, since the erase reads ps->id(). Erasing and checking are one
    // step: a count of zero means nothing was attached, and the method fails before it touches the
    // patchset.
    if (ps == nullptr || m.changes.conversations.erase(ps->id()) == 0) {
      return StatusFail(Code::kNotFound,
                        "no conversation is attached to that patchset");
    }
    // Removes the copy of the summary that AttachPatchsetConversation put on the patchset.
    // Otherwise the changeset would go on advertising a conversation that can no longer be
    // fetched.
    for (auto& p : *rec->cs.mutable_patchsets()) {
      if (p.id() == ps->id()) p.clear_conversation_summary();
    }
    rec->patchset_wire.erase(ps->id());
    return pb::Empty();
  });
}

}  // namespace vn::fakeserver
