// Submitting a dependency tree: the active path from the root to the
// current changeset, restacked and landed in order, or the whole tree once
// nothing in it conflicts.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/landed_base.h"
#include "cli/internal/cmd/changeset/submit.h"
#include "cli/internal/cmd/changeset/submit_automations.h"
#include "cli/internal/cmd/changeset/submit_results.h"
#include "cli/internal/cmd/changeset/submit_uncaptured.h"
#include "cli/internal/cmd/changeset/wait.h"
#include "cli/internal/worktree/tree_answer.h"
#include "contracts/model/model.h"
#include "core/strings/strings.h"
#include "proto/core/v1/check.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::changeset {

namespace {

using strings::Trim;
using strings::TrimSpace;

constexpr std::string_view kStackConflictHint =
    "Resolve conflicts and run vn modify before submitting.";

}  // namespace

// The result points into the tree, so it must not be used after the tree is changed or destroyed.
// The first match in entry order wins; a blank selector, a null tree or no match gives null.
const v1::ChangesetStackEntry* StackEntryByChangesetSelector(
    const v1::ChangesetStack* tree, std::string_view selector) {
  std::string_view s = TrimSpace(selector);
  if (s.empty() || tree == nullptr) return nullptr;
  for (const auto& e : tree->entries()) {
    if (model::SameChangesetSelector(s, e.changeset_id())) return &e;
    // The second try compares with the short form of the embedded changeset's own id, for a
    // selector that did not match the entry's full id.
    if (e.has_changeset() &&
        model::SameChangesetSelector(
            s, model::ShortChangesetID(e.changeset().id())))
      return &e;
  }
  return nullptr;
}

// Works in two passes, since an entry may be listed before its parent: the landed ids are
// collected first, then each open child of one of them is sent for reparenting. The tree passed in
// is not changed, so a caller that needs the new parents has to read it again.
Status PromoteOpenChildrenOfSubmittedParents(
    const Context& ctx, const v1::ChangesetStackServiceClient& stacks,
    const v1::ChangesetStack* tree) {
  if (tree == nullptr) return Ok();
  std::set<std::string> landed;
  for (const auto& e : tree->entries()) {
    if (e.has_changeset() && e.changeset().status() == "submitted")
      landed.insert(e.changeset_id());
  }
  if (landed.empty()) return Ok();
  for (const auto& e : tree->entries()) {
    if (!landed.contains(e.parent_changeset_id())) continue;
    if (e.has_changeset() && (e.changeset().status() == "submitted" ||
                              e.changeset().status() == "abandoned"))
      continue;
    v1::ReparentStackEntryRequest req;
    req.set_stack_id(tree->id());
    req.set_changeset_id(e.changeset_id());
    auto r = stacks.ReparentStackEntry(ctx, req);
    // A server that does not know the call is tolerated and the entry keeps its parent. Another
    // error ends the loop, with the reparenting already done for earlier entries left in place.
    if (!r && !IsUnimplemented(r.error())) return std::unexpected(r.error());
  }
  return Ok();
}

namespace {

// The entries of a tree by changeset id.
std::map<std::string, v1::ChangesetStackEntry> IndexTree(
    const v1::ChangesetStack& tree) {
  // The index holds copies and so does not depend on the tree it was built from, but it must be
  // rebuilt whenever the tree is read again. If an id occurs twice, the later entry wins.
  std::map<std::string, v1::ChangesetStackEntry> index;
  for (const auto& e : tree.entries()) index[e.changeset_id()] = e;
  return index;
}

// Reports the first conflicted changeset only. An empty string can mean no conflict or a conflict
// without path names, so callers must look at *found. Conflicts in a.cc and b.cc give "a.cc,
// b.cc".
std::string ConflictedPathsOf(const v1::RestackResponse& resp, bool* found) {
  *found = false;
  for (const auto& cs : resp.entries()) {
    const v1::Patchset* ps = CurrentPatchset(cs);
    if (ps == nullptr || ps->conflicts().empty()) continue;
    *found = true;
    std::vector<std::string> paths;
    for (const auto& c : ps->conflicts()) {
      if (!c.path().empty()) paths.push_back(c.path());
    }
    return fmt::format("{}", fmt::join(paths, ", "));
  }
  return "";
}

vn::Error ActiveEntryNotFound() {
  return clibase::UserError("stack_entry_not_found",
                            "active changeset not found",
                            "Run vn deps to inspect available changesets.");
}

}  // namespace

// Climbs from the selected entry to the root and then reverses. In a tree where B sits on A and C
// on B, the selector C collects C, B, A and returns A, B, C; a sibling of B never appears. An
// unknown selector gives an empty path.
std::vector<v1::ChangesetStackEntry> ActivePathOf(
    const v1::ChangesetStack& tree, std::string_view selector) {
  const v1::ChangesetStackEntry* active =
      StackEntryByChangesetSelector(&tree, selector);
  if (active == nullptr) return {};
  const std::map<std::string, v1::ChangesetStackEntry> index = IndexTree(tree);
  std::vector<v1::ChangesetStackEntry> path = {*active};
  // The bound ends the climb even if the parent links form a loop: with 3 entries in the index it
  // stops at the latest when the path holds 4.
  while (path.size() <= index.size()) {
    // This reference points into the last element of path, and push_back may move the elements, so
    // it is taken anew in each round and not read after the push.
    const std::string& parent = path.back().parent_changeset_id();
    auto it = index.find(parent);
    // A parent id that the tree does not contain ends the path as an empty one does, so the entry
    // counts as the root.
    if (parent.empty() || it == index.end()) break;
    path.push_back(it->second);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

namespace {

// One submit of the active path, root first: each changeset that a landed
// parent left behind is restacked onto the landed base, then submitted; a
// conflict or a refusal blocks it and everything above it.
class ActivePathSubmit {
 public:
  // The connection is moved into conn_, so the clients must be built from the member and not from
  // the emptied parameter. That works because conn_ is declared before them, and members are
  // initialized in order of declaration.
  ActivePathSubmit(clibase::App& app, const Context& ctx,
                   std::shared_ptr<rpc::Conn> conn, bool wait, Millis timeout,
                   const Deps& deps, const UserConfig& user,
                   workspace::State* state)
      : app_(app),
        ctx_(ctx),
        conn_(std::move(conn)),
        wait_(wait),
        timeout_(timeout),
        deps_(deps),
        user_(user),
        state_(state),
        actx_(deps.authContext(app, ctx, user)),
        stacks_(v1::NewChangesetStackServiceClient(conn_)),
        changesets_(v1::NewChangesetServiceClient(conn_)) {}

  // Both checks on the path come before the first submit, so a refusal leaves nothing landed. An
  // error from an entry ends the run and drops the response, whereas a blocked entry only marks it
  // partial and the loop goes on, giving the entries above it results of their own. The response
  // is moved out at the end, so an object serves for one run.
  Result<v1::SubmitStackResponse> Run() {
    VN_TRY(path, LoadActivePath());
    VN_CHECK_OK(RefuseUnresolvedConflicts(path));
    resp_.set_stack_id(state_->active_stack_id);
    resp_.set_status("submitted");
    for (size_t i = 0; i < path.size(); ++i) {
      VN_CHECK_OK(SubmitEntry(path[i], i > 0));
    }
    if (blocked_) resp_.set_status("partial");
    return std::move(resp_);
  }

 private:
  Result<v1::ChangesetStack> GetStack() {
    v1::GetStackRequest req;
    req.set_stack_id(state_->active_stack_id);
    VN_TRY(tree, worktree::GetTree(actx_, *stacks_, req,
                                   {state_->current_patchset_id}));
    return std::move(*tree);
  }

  Result<v1::Changeset> GetChangeset(const std::string& id) {
    v1::GetChangesetRequest req;
    req.set_changeset_id(id);
    VN_TRY(cs, changesets_->GetChangeset(actx_, req));
    return std::move(*cs);
  }

  // The tree read again, kept as it was when the read fails.
  void RefreshTree() {
    // The tree and its index are replaced together, because lookups go through the index while the
    // base commit is read from the tree.
    if (auto fresh = GetStack()) {
      tree_ = std::move(*fresh);
      index_ = IndexTree(tree_);
    }
  }

  // The entries from the root to the active changeset.
  Result<std::vector<v1::ChangesetStackEntry>> LoadActivePath() {
    VN_TRY(tree, GetStack());
    tree_ = std::move(tree);
    // The path is a copy, so a later refresh that replaces tree_ does not disturb the loop in Run.
    // Only its order and ids are relied on from then on; CurrentEntry looks up the newer entry by
    // id.
    std::vector<v1::ChangesetStackEntry> path =
        ActivePathOf(tree_, state_->current_changeset_id);
    if (path.empty()) return Fail(ActiveEntryNotFound());
    index_ = IndexTree(tree_);
    return path;
  }

  // Nothing lands while the workspace holds unresolved conflicts of a
  // changeset on the path, or a changeset on the path still holds conflicts
  // on the server.
  Status RefuseUnresolvedConflicts(
      const std::vector<v1::ChangesetStackEntry>& path) {
    // Running outside a workspace is no error here: there are no local conflicts to match, and the
    // check against the server below still runs.
    auto conflicts = deps_.readWorkspaceConflictState(app_);
    if (!conflicts &&
        !clibase::IsUserErrorCode(conflicts.error(), "not_in_workspace"))
      return std::unexpected(conflicts.error());
    if (conflicts && conflicts->HasConflicts) {
      const ConflictState& cst = conflicts->State;
      for (const auto& e : path) {
        // A conflict state that names no changeset is held against every entry of the path.
        if (!cst.changeset_id.empty() && cst.changeset_id != e.changeset_id())
          continue;
        std::string ps =
            e.has_changeset() ? e.changeset().current_patchset_id() : "";
        // For the current changeset the workspace's own patchset id replaces the one from the
        // tree, as the conflict state describes the workspace.
        if (e.changeset_id() == state_->current_changeset_id &&
            !state_->current_patchset_id.empty())
          ps = state_->current_patchset_id;
        // A missing id on either side counts as a match, so doubt leads to refusal. With both
        // known, a conflict recorded for ps_1 does not stop an entry that is now at ps_2.
        if (cst.patchset_id.empty() || ps.empty() || cst.patchset_id == ps)
          return Fail(UnresolvedConflicts(kStackConflictHint));
      }
    }
    for (const auto& e : path) {
      if (!e.has_changeset() || e.changeset().status() == "submitted") continue;
      VN_CHECK_OK(RefuseConflictedPatchset(
          actx_, conn_, e.changeset(), e.changeset().current_patchset_id()));
    }
    return Ok();
  }

  // The entry as the tree now holds it, and its changeset: read again once
  // something below it landed, since the landing moved it.
  Status CurrentEntry(const v1::ChangesetStackEntry& on_path, bool later,
                      v1::ChangesetStackEntry* entry,
                      std::optional<v1::Changeset>* cs) {
    // The first entry was read just before the loop, and while nothing has landed the tree at hand
    // is kept, which saves a read for each entry.
    if (later && landed_) RefreshTree();
    *entry = on_path;
    if (auto it = index_.find(on_path.changeset_id()); it != index_.end())
      *entry = it->second;
    if (entry->has_changeset()) *cs = entry->changeset();
    // After a landing the changeset is fetched even if the tree supplied one. If that fetch fails,
    // the tree's copy is used; the error is returned only when there is no copy at all. Success
    // therefore means that *cs holds a value.
    if (!*cs || (later && landed_)) {
      auto got = GetChangeset(entry->changeset_id());
      if (got) {
        *cs = std::move(*got);
      } else if (!*cs) {
        return std::unexpected(got.error());
      }
    }
    return Ok();
  }

  // Whether the entry waits for a restack onto the base its landed parent
  // (or an earlier landing) made.
  bool NeedsRestackOntoLandedBase(const v1::ChangesetStackEntry& entry,
                                  const v1::Changeset& cs) const {
    bool parent_landed = false;
    if (!entry.parent_changeset_id().empty()) {
      auto p = index_.find(entry.parent_changeset_id());
      parent_landed = p != index_.end() && p->second.has_changeset() &&
                      p->second.changeset().status() == "submitted";
    }
    // A root has no parent whose landing could be tested. Its sign is the needs_restack state
    // together with a current patchset that is still based on another patchset.
    bool root_waiting = false;
    if (entry.state() == "needs_restack" &&
        entry.parent_changeset_id().empty()) {
      const v1::Patchset* cur = CurrentPatchset(cs);
      root_waiting = cur != nullptr && cur->base_kind() == "patchset";
    }
    // Once something is blocked no further entry is restacked, and a changeset that is not a draft
    // is left alone. Otherwise one of the three signs is enough, so a landing anywhere lower on
    // the path moves the entry too.
    return !blocked_ && cs.status() == "draft" &&
           (landed_ || parent_landed || root_waiting);
  }

  // Besides filling in the result this sets blocked_, which is never reset during the run: it
  // makes the whole response partial and keeps NeedsRestackOntoLandedBase false for the entries
  // above.
  void Block(v1::SubmitStackEntryResult* result, const std::string& id,
             std::string reason) {
    result->set_changeset_id(id);
    result->set_status("blocked");
    result->set_blocked_reason(std::move(reason));
    blocked_ = true;
  }

  // Restacks the entry onto the landed base; *conflicted when the restack
  // conflicts (the entry is then blocked). The entry and its changeset are
  // read again after it, and the workspace's state follows a new patchset of
  // the current changeset.
  Status RestackOntoLandedBase(v1::ChangesetStackEntry* entry,
                               std::optional<v1::Changeset>* cs,
                               v1::SubmitStackEntryResult* result,
                               bool* conflicted) {
    *conflicted = false;
    // Children of landed parents are detached first, so that the restack starts from an entry that
    // no longer hangs on a landed changeset. It works from tree_ as last read; the refresh further
    // down picks up the new parents.
    VN_CHECK_OK(PromoteOpenChildrenOfSubmittedParents(actx_, *stacks_, &tree_));
    v1::RestackRequest rr;
    rr.set_stack_id(state_->active_stack_id);
    rr.set_start_changeset_id(entry->changeset_id());
    // The newest landed commit known to this run comes first. If none is known, for instance when
    // a landed changeset carried no commit id, the tree's own base commit is used.
    rr.set_target_base_commit_id(
        clibase::FirstNonEmpty({landed_base_, tree_.base_commit_id()}));
    rr.set_include_siblings(false);
    auto restacked = stacks_->Restack(actx_, rr);
    if (!restacked) {
      // Without server support the entry stays as it was. SubmitEntry then blocks it if its state
      // is still needs_restack and submits it unchanged if not.
      if (IsUnimplemented(restacked.error())) return Ok();
      return std::unexpected(restacked.error());
    }
    bool found = false;
    std::string paths = ConflictedPathsOf(**restacked, &found);
    // A conflict is an outcome of this entry and not a failure of the command, hence the blocked
    // result with Ok; *conflicted tells SubmitEntry to stop there.
    if (found) {
      Block(result, (*cs)->id(),
            paths.empty()
                ? "merge conflict while restacking onto landed base"
                : fmt::format(
                      "merge conflict while restacking onto landed base ({})",
                      paths));
      *conflicted = true;
      return Ok();
    }
    // SubmitEntry judges the entry's state right after this call, and the submit names the
    // changeset's current patchset, so both must show the tree after the restack. If these reads
    // fail, the old values stay, and an old needs_restack state blocks the entry.
    RefreshTree();
    if (auto it = index_.find(entry->changeset_id()); it != index_.end())
      *entry = it->second;
    if (auto again = GetChangeset(entry->changeset_id()))
      *cs = std::move(*again);
    if ((*cs)->id() == state_->current_changeset_id &&
        !(*cs)->current_patchset_id().empty() &&
        (*cs)->current_patchset_id() != state_->current_patchset_id) {
      // state_ points to the caller's state, so a repeated run from SubmitWhenChecksReport starts
      // with the new id too, whether or not writing it to disk succeeded.
      state_->current_patchset_id = (*cs)->current_patchset_id();
      (void)deps_.writeWorkspaceState(app_, *state_);
    }
    return Ok();
  }

  // Submits the changeset and records what came of it; with wait, until it
  // is published. A changeset the server merged itself counts as landed.
  // A failure of the connection or the credentials is the command's own
  // failure, reported as such: only the server's answer to the submit makes
  // a changeset blocked.
  Status SubmitChangeset(const v1::Changeset& cs,
                         v1::SubmitStackEntryResult* result) {
    v1::SubmitChangesetRequest sreq;
    sreq.set_changeset_id(cs.id());
    // Names the patchset this run looked at. The same id is compared with the current one further
    // down, to notice a patchset the server made while landing.
    sreq.set_expected_current_patchset_id(cs.current_patchset_id());
    for (const auto& c : deps_.OverrideChecks) sreq.add_override_checks(c);
    sreq.set_override_reason(deps_.OverrideReason);
    auto submitted = changesets_->SubmitChangeset(actx_, sreq);
    if (!submitted) {
      const rpc::StatusDetail* st = rpc::StatusOf(submitted.error());
      if (st == nullptr || clibase::IsTransportOrAuthGRPCStatus(st->code))
        return std::unexpected(submitted.error());
      Block(result, cs.id(), CLISubmitBlockReason(submitted.error()));
      return Ok();
    }
    const v1::SubmitChangesetResponse& ok = **submitted;
    result->set_changeset_id(cs.id());
    result->set_status(ok.status());
    result->set_commit_id(ok.commit_id());
    result->set_pending_publish_id(ok.pending_publish_id());
    bool landed_now = false;
    if (wait_ &&
        (ok.status() == "pending_publish" || ok.status() == "submitted")) {
      auto published = WaitForChangesetPublished(app_, ctx_, conn_, cs.id(), "",
                                                 deps_, user_, timeout_, false);
      // A wait that fails or brings no commit id is not an error here: the result keeps the
      // server's answer, such as pending_publish, and landed_now stays false. Callers that wait
      // test the finished response with NotLandedAfterWait.
      if (published && !published->commit_id.empty()) {
        result->set_status("submitted");
        result->set_commit_id(published->commit_id);
        // The commit replaces the pending publish, so that a landed result does not carry both
        // ids.
        result->clear_pending_publish_id();
        // The head of main is preferred to the changeset's own commit as the base for the next
        // restack: with head m2 and commit c1, the entry above is restacked onto m2.
        landed_base_ = clibase::FirstNonEmpty(
            {published->main_head, published->commit_id});
        landed_now = true;
      }
    } else if (ok.status() == "submitted") {
      // If the answer names neither a new head nor a commit, the base from an earlier landing is
      // kept and not overwritten with an empty one.
      landed_base_ = clibase::FirstNonEmpty(
          {ok.new_ref_commit_id(), ok.commit_id(), landed_base_});
      landed_now = true;
    }
    // The extra read is made only while no landing is known. If ps_1 was submitted and the current
    // patchset is now ps_2 of kind submit_merge, the changeset counts as landed although its
    // answer did not say so. If this read fails, landed_ stays false.
    if (!landed_ && !landed_now) {
      auto fetched = GetChangeset(cs.id());
      landed_ = fetched && LandedByServerMerge(
                               &*fetched, sreq.expected_current_patchset_id());
    } else {
      landed_ = true;
    }
    return Ok();
  }

  // One entry of the path: recorded when it landed already, restacked when a
  // landing below left it behind, blocked while it needs a restack, else
  // submitted.
  Status SubmitEntry(const v1::ChangesetStackEntry& on_path, bool later) {
    v1::ChangesetStackEntry entry;
    std::optional<v1::Changeset> cs;
    VN_CHECK_OK(CurrentEntry(on_path, later, &entry, &cs));
    // Added only after the entry could be read, and before its outcome is known: each later branch
    // fills in this one result, which keeps the results in path order, root first.
    v1::SubmitStackEntryResult* result = resp_.add_results();
    if (cs->status() == "submitted") {
      result->set_changeset_id(cs->id());
      result->set_status("submitted");
      result->set_commit_id(cs->commit_id());
      // A changeset that landed before this run has the same effect as one landed now: the entries
      // above it are read again and restacked. If it names no commit, the base known so far stays.
      landed_ = true;
      if (!cs->commit_id().empty()) landed_base_ = cs->commit_id();
      return Ok();
    }
    if (NeedsRestackOntoLandedBase(entry, *cs)) {
      bool conflicted = false;
      VN_CHECK_OK(RestackOntoLandedBase(&entry, &cs, result, &conflicted));
      if (conflicted) return Ok();
    }
    // This sees the state as read after a restack. It is also where an entry ends up whose restack
    // was skipped because something below it is blocked.
    if (entry.state() == "needs_restack") {
      Block(result, entry.changeset_id(), "NeedsBaseUpdate");
      return Ok();
    }
    return SubmitChangeset(*cs, result);
  }

  // The references and the state pointer are borrowed from the caller and must outlive the object;
  // the connection is shared.
  clibase::App& app_;
  const Context& ctx_;
  std::shared_ptr<rpc::Conn> conn_;
  const bool wait_;
  const Millis timeout_;
  const Deps& deps_;
  const UserConfig& user_;
  workspace::State* state_;
  const Context actx_;
  std::unique_ptr<v1::ChangesetStackServiceClient> stacks_;
  std::unique_ptr<v1::ChangesetServiceClient> changesets_;

  // Replaced as a whole by each successful refresh, so pointers or iterators into it or into
  // index_ must not be held across RefreshTree.
  v1::ChangesetStack tree_;
  std::map<std::string, v1::ChangesetStackEntry> index_;
  v1::SubmitStackResponse resp_;
  bool landed_ = false;   // a changeset of the path landed (or was landed)
  bool blocked_ = false;  // a changeset of the path could not be submitted
  // Commit that the next restack should build on; empty until a landing has supplied one.
  std::string landed_base_;
};

}  // namespace

// Each call starts with fresh flags and an empty response, so a repeated run learns of earlier
// landings from the server, which reports those changesets as submitted.
Result<v1::SubmitStackResponse> SubmitActivePath(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    bool wait, Millis timeout, const Deps& deps, const UserConfig& user,
    workspace::State* state) {
  return ActivePathSubmit(app, ctx, std::move(conn), wait, timeout, deps, user,
                          state)
      .Run();
}

Result<v1::SubmitStackResponse> SubmitWhenChecksReport(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    Millis timeout, const Deps& deps, const clibase::Options& opts,
    const UserConfig& user, workspace::State* state) {
  // Overwritten in every round, so the caller gets the response of the last attempt. Reading it at
  // the end relies on the callback having stored a response whenever the retry ends without an
  // error.
  std::optional<v1::SubmitStackResponse> last;
  VN_CHECK_OK(RetrySubmitWhileChecksPending(
      app, ctx, conn, timeout,
      [&](Millis left) -> Result<PendingCheck> {
        // Each attempt gets the time left, not the full timeout again.
        VN_TRY(resp,
               SubmitActivePath(app, ctx, conn, true, left, deps, user, state));
        last = resp;
        for (const auto& r : resp.results()) {
          // The first pending check decides that another round is wanted. An empty PendingCheck
          // means that nothing is pending, even if results are blocked for other reasons.
          if (auto name = PendingCheckName(r.blocked_reason()))
            return PendingCheck{*name, r.changeset_id()};
        }
        return PendingCheck{};
      },
      deps, opts, user));
  return *last;
}

namespace {

// A result blocked by a failing required check names the check's own
// summary, as a submit of one changeset does.
void AddFailingCheckSummaries(const Context& actx,
                              std::shared_ptr<rpc::Conn> conn,
                              v1::SubmitStackResponse* resp) {
  // The pattern must fit the whole reason, so other texts stay untouched. For check "build", a
  // failed run with status failed and summary 2 errors turns the reason into: required check
  // "build" failed (2 errors).
  static const RE2 failing(R"re(^required check "([^"]+)" is failing$)re");
  auto checks = v1::NewCheckServiceClient(conn);
  for (auto& r : *resp->mutable_results()) {
    std::string name;
    if (!RE2::FullMatch(r.blocked_reason(), failing, &name)) continue;
    v1::ListCheckRunsRequest req;
    req.set_changeset_id(r.changeset_id());
    auto listed = checks->ListCheckRuns(actx, req);
    // The summary is an extra: if the runs cannot be listed, the shorter reason remains and the
    // submit result is reported all the same.
    if (!listed) continue;
    for (const v1::CheckRun& run : (*listed)->runs()) {
      if (TrimSpace(run.check_name()) != name ||
          !IsFailedCheckStatus(run.status()))
        continue;
      std::string reason = fmt::format("required check \"{}\" {}", name,
                                       strings::TrimLower(run.status()));
      if (!TrimSpace(run.summary()).empty())
        reason += fmt::format(" ({})", TrimSpace(run.summary()));
      // The loop does not stop here, so with several failed runs of the same check the last one
      // listed supplies the text.
      r.set_blocked_reason(reason);
    }
  }
}

// The remedy of the first blocked result, in the order the changesets were
// submitted: what blocks it blocks the ones above it too.
BlockedSubmitRemedy FirstBlockedRemedy(const Context& actx,
                                       std::shared_ptr<rpc::Conn> conn,
                                       const v1::SubmitStackResponse& resp,
                                       std::string_view rerun) {
  for (const auto& r : resp.results()) {
    if (r.blocked_reason().empty()) continue;
    auto changesets = v1::NewChangesetServiceClient(conn);
    v1::GetChangesetRequest get;
    get.set_changeset_id(r.changeset_id());
    std::string parent;
    // If the changeset cannot be read, the parent stays empty and the remedy is chosen from the
    // reason alone.
    if (auto cs = changesets->GetChangeset(actx, get))
      parent = OpenParentOf(actx, *changesets, **cs);
    return RemedyForBlockedSubmit(r.blocked_reason(), parent, rerun);
  }
  // Reached when no result carries a reason; the caller still gets a remedy to show.
  return RemedyForBlockedSubmit("", "", rerun);
}

}  // namespace

Status RunStackSubmitActivePath(clibase::App& app, const Context& ctx,
                                bool wait, Millis timeout, const Deps& deps,
                                const clibase::Options& opts,
                                const UserConfig& user,
                                const workspace::State& state_in) {
  // A working copy, since a restack during the run may move its current patchset id, while the
  // caller's state is const.
  workspace::State state = state_in;
  VN_TRY(conflicts, deps.readWorkspaceConflictState(app));
  if (conflicts.HasConflicts) {
    const ConflictState& c = conflicts.State;
    // Refuses before dialing when the conflict belongs to the current changeset and patchset; a
    // missing id counts as belonging. Conflicts of other changesets on the path are left to
    // RefuseUnresolvedConflicts, which knows the path.
    if ((c.changeset_id.empty() ||
         c.changeset_id == state.current_changeset_id) &&
        (c.patchset_id.empty() || state.current_patchset_id.empty() ||
         c.patchset_id == state.current_patchset_id))
      return Fail(UnresolvedConflicts(kStackConflictHint));
  }
  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  ConnCloser closer{conn};
  VN_TRY(uncaptured,
         WarnBeforePathSubmit(app, ctx, conn, deps, opts, user, state));
  Result<v1::SubmitStackResponse> run =
      wait ? SubmitWhenChecksReport(app, ctx, conn, timeout, deps, opts, user,
                                    &state)
           : SubmitActivePath(app, ctx, conn, false, timeout, deps, user,
                              &state);
  if (!run) return std::unexpected(run.error());
  v1::SubmitStackResponse& resp = *run;
  // Must come before the output, the report and the choice of remedy, which all use these reasons.
  // Writing works on a copy, so the codes are still raw when FirstBlockedRemedy reads them.
  AddFailingCheckSummaries(deps.authContext(app, ctx, user), conn, &resp);
  VN_CHECK_OK(WriteSubmitDependencies(app, resp, opts, uncaptured));
  if (deps.ReportFailingChecks)
    deps.ReportFailingChecks(ctx, conn, user, opts, resp);
  // The result lines are out by now, so the user sees what did land ahead of the error.
  if (resp.status() == "partial") {
    return Fail(SubmitBlocked(
        resp.results_size() == 1 ? "could not submit the changeset"
                                 : "could not submit every changeset",
        FirstBlockedRemedy(deps.authContext(app, ctx, user), conn, resp,
                           "vn submit")));
  }
  if (wait) {
    if (auto not_landed = NotLandedAfterWait(resp)) return Fail(*not_landed);
  }
  if (!opts.quiet && !opts.JSONOutput()) {
    // Results run from the root upward, so the search from the back finds the topmost landed
    // changeset, and the automations hint is given for that one only.
    for (auto it = resp.results().rbegin(); it != resp.results().rend(); ++it) {
      if (it->status() != "submitted" || TrimSpace(it->changeset_id()).empty())
        continue;
      std::string display = DisplayID(it->changeset_id());
      WritePostSubmitAutomationsHint(
          app, display,
          FetchPostSubmitAutomations(app, ctx, conn, it->changeset_id(), deps,
                                     user));
      break;
    }
    auto [found, hint] = StackReflectionHint(app, ctx, conn, &resp, deps, user);
    if (found) app.Stdout() << fmt::format("hint: {}\n", hint);
  }
  return Ok();
}

namespace {

// Climbs from the conflicted changeset and looks for the subtree's root on the way. In a tree A, B
// on A, C on B with subtree B, a conflict in C is inside, since C leads to B, while one in A is
// not, since A has no parent.
Result<bool> ConflictInStackSubtree(
    const Context& ctx, const v1::ChangesetStackServiceClient& stacks,
    std::string_view stack_id, std::string_view subtree,
    const ConflictState& conflicts, std::string_view current_changeset) {
  v1::GetStackRequest req;
  req.set_stack_id(std::string(stack_id));
  auto tree = worktree::GetTree(ctx, stacks, req);
  if (!tree) {
    if (!IsUnimplemented(tree.error())) return std::unexpected(tree.error());
    // When the server cannot supply the tree, the conflict counts as inside exactly if it belongs
    // to the workspace's current changeset.
    return conflicts.changeset_id == current_changeset;
  }
  const v1::ChangesetStackEntry* root =
      StackEntryByChangesetSelector(tree->get(), subtree);
  // A root the tree does not know holds no conflict; the caller goes on and the submit request
  // itself carries the selector to the server.
  if (root == nullptr) return false;
  auto index = IndexTree(**tree);
  auto it = index.find(conflicts.changeset_id);
  // The step count ends the climb even if the parent links form a loop.
  for (size_t steps = 0; it != index.end() && steps <= index.size(); ++steps) {
    if (it->second.changeset_id() == root->changeset_id()) return true;
    const std::string& parent = it->second.parent_changeset_id();
    if (parent.empty()) return false;
    it = index.find(parent);
  }
  return false;
}

}  // namespace

// Chooses among three submits. Without a tree option, a workspace with an active stack and a
// current changeset submits its active path, and everything else becomes a submit of a single
// changeset. With dependencies or a subtree asked for, the server submits the tree in one request.
Status RunStackSubmit(clibase::App& app, const Context& ctx,
                      std::string_view changeset, bool with_dependencies,
                      std::string_view subtree, const Deps& deps,
                      const clibase::Options& opts, bool wait, Millis timeout) {
  const std::string subtree_sel = Trim(subtree);
  if (!with_dependencies && subtree_sel.empty()) {
    if (TrimSpace(changeset).empty()) {
      VN_TRY(local, deps.loadLocalState(app));
      const workspace::State& st = local.state;
      // A patchset without a stack or a changeset cannot be mapped to either kind of submit, so it
      // is refused and not passed on.
      if (st.active_stack_id.empty() && st.current_changeset_id.empty() &&
          !st.current_patchset_id.empty())
        return Fail(UnsupportedWorkspaceState());
      if (!st.active_stack_id.empty() && !st.current_changeset_id.empty())
        return RunStackSubmitActivePath(app, ctx, wait, timeout, deps, opts,
                                        local.user, st);
    }
    return RunChangesetSubmit(app, ctx, changeset, wait, timeout, deps, opts);
  }

  VN_TRY(target, deps.resolveChangesetTarget(app, changeset));
  if (target.State.active_stack_id.empty() &&
      (!target.State.current_changeset_id.empty() ||
       !target.State.current_patchset_id.empty()))
    return Fail(UnsupportedWorkspaceState());
  std::string stack_id = target.State.active_stack_id;
  // With no stack in the target state, an explicitly named changeset supplies its own stack id.
  // This also works without an active tree in the workspace.
  if (stack_id.empty() && !changeset.empty()) {
    VN_TRY(cs, GetChangeset(app, ctx, changeset, deps, target.Config));
    stack_id = cs.stack_id();
  }
  if (stack_id.empty()) {
    return Fail(clibase::UserError(
        "no_active_stack", "no active dependency tree in workspace",
        "Run vn create first or pass a dependent changeset id."));
  }

  std::optional<ConflictState> conflicts;
  // Local conflicts matter only if the tree to submit is the workspace's own; for another tree
  // they are not even read.
  if (target.HasWorkspace && stack_id == target.State.active_stack_id) {
    VN_TRY(read, deps.readWorkspaceConflictState(app));
    if (read.HasConflicts) conflicts = read.State;
  }
  // These cases can be decided without the server: the whole tree is submitted, the conflict names
  // no changeset, or it sits on the subtree's root itself. A conflict elsewhere needs the tree and
  // is looked up once connected.
  if (conflicts &&
      (subtree_sel.empty() || conflicts->changeset_id.empty() ||
       model::SameChangesetSelector(subtree_sel, conflicts->changeset_id)))
    return Fail(UnresolvedConflicts(kStackConflictHint));

  const UserConfig& user = target.Config;
  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  ConnCloser closer{conn};
  Context actx = deps.authContext(app, ctx, user);
  auto stacks = v1::NewChangesetStackServiceClient(conn);
  if (conflicts && !subtree_sel.empty()) {
    VN_TRY(inside, ConflictInStackSubtree(actx, *stacks, stack_id, subtree_sel,
                                          *conflicts,
                                          target.State.current_changeset_id));
    if (inside) return Fail(UnresolvedConflicts(kStackConflictHint));
  }

  // What the workspace holds beyond its changeset lands with no changeset
  // of the tree: said before the submit goes out, as every submit says it.
  std::vector<std::string> uncaptured;
  if (target.HasWorkspace && stack_id == target.State.active_stack_id &&
      !target.State.current_changeset_id.empty()) {
    VN_TRY(paths, WarnBeforeTreeSubmit(app, ctx, conn, deps, opts, user,
                                       target.State));
    uncaptured = std::move(paths);
  }

  v1::SubmitStackRequest req;
  req.set_stack_id(stack_id);
  req.set_subtree_root_changeset_id(subtree_sel);
  for (const auto& c : deps.OverrideChecks) req.add_override_checks(c);
  req.set_override_reason(deps.OverrideReason);
  // Filled either by the single call or by the last round of the retry; the code after the branch
  // depends on one of them having set it.
  std::optional<v1::SubmitStackResponse> resp;
  if (!wait) {
    VN_TRY(once, stacks->SubmitStack(actx, req));
    resp = std::move(*once);
  } else {
    VN_CHECK_OK(RetrySubmitWhileChecksPending(
        app, ctx, conn, timeout,
        [&](Millis) -> Result<PendingCheck> {
          // Every round sends the same request again and replaces the response, so only the last
          // answer is written out.
          VN_TRY(r, stacks->SubmitStack(actx, req));
          resp = std::move(*r);
          for (const auto& res : resp->results()) {
            if (auto name = PendingCheckName(res.blocked_reason()))
              return PendingCheck{*name, res.changeset_id()};
          }
          return PendingCheck{};
        },
        deps, opts, user));
    auto changesets = v1::NewChangesetServiceClient(conn);
    for (auto& r : *resp->mutable_results()) {
      if (r.status() != "pending_publish" && r.status() != "submitted")
        continue;
      auto published = WaitForChangesetPublished(
          app, ctx, conn, r.changeset_id(), "", deps, user, timeout, false);
      if (published && !published->commit_id.empty()) {
        r.set_status("submitted");
        r.set_commit_id(published->commit_id);
      }
      // The changeset is read back whatever the wait returned, so one that did land is recorded as
      // submitted even if the wait failed. An empty commit id does not erase one already set.
      v1::GetChangesetRequest get;
      get.set_changeset_id(r.changeset_id());
      if (auto cs = changesets->GetChangeset(actx, get);
          cs && (*cs)->status() == "submitted") {
        r.set_status("submitted");
        if (!(*cs)->commit_id().empty()) r.set_commit_id((*cs)->commit_id());
      }
    }
  }
  // Written ahead of the failure returns below, so that the record or the text lines appear for a
  // partial submit too.
  VN_CHECK_OK(WriteSubmitDependencies(app, *resp, opts, uncaptured));
  if (deps.ReportFailingChecks)
    deps.ReportFailingChecks(ctx, conn, user, opts, *resp);
  // A tree that landed only in part, or not before the timeout, is not a
  // success, so that scripts can tell it from one.
  if (resp->status() == "partial") {
    return Fail(
        SubmitBlocked("could not submit every changeset",
                      FirstBlockedRemedy(actx, conn, *resp, "vn submit")));
  }
  if (wait) {
    if (auto not_landed = NotLandedAfterWait(*resp)) return Fail(*not_landed);
  }
  return Ok();
}

}  // namespace vn::cmd::changeset
