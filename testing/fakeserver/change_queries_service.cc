// The read-only services around changes: WorkspaceService's validation of a
// workspace's edits, CheckService's check runs and AutomationService's runs.
#include <fmt/format.h>

#include <algorithm>

#include "testing/fakeserver/change_services.h"
#include "testing/fakeserver/changes.h"

namespace vn::fakeserver {

using rpc::Code;

// Checks run in a fixed order and the first failure is the answer: caller, form of the workspace
// id, contributor role on the slice, edited paths, base commit, then a trial application of the
// edits. Only after all of them pass is the response built, from the base tree and not from the
// edited one.
Result<pb::ValidateWorkspaceDiffResponse>
WorkspaceService::ValidateWorkspaceDiff(
    rpc::ServerContext& ctx, const pb::ValidateWorkspaceDiffRequest& req) {
  return state_.With(
      [&](Model& m) -> Result<pb::ValidateWorkspaceDiffResponse> {
        VN_TRY(who, RequireCaller(m, ctx));
        // The workspace is named by its slice: "account:slice".
        const std::string& id = req.workspace().id();
        // The first colon splits the id, so "acme:web:x" means account "acme" and slice "web:x".
        size_t colon = id.find(':');
        if (colon == std::string::npos) {
          return StatusFail(Code::kInvalidArgument,
                            fmt::format("workspace \"{}\" is not "
                                        "account:slice",
                                        id));
        }
        pb::SliceRef ref;
        ref.set_account(id.substr(0, colon));
        ref.set_slice(id.substr(colon + 1));
        VN_TRY(slice, SliceWithRole(m, who, ref, "contributor"));
        std::vector<std::string> paths = EditedPaths(req.file_edits());
        VN_CHECK_OK(CheckEditPaths(*slice, paths));
        // An empty base means the head commit of this moment. The resolved id, not the request's
        // field, goes into the path bases below.
        std::string base = req.base_commit_id().empty() ? m.HeadCommitId()
                                                        : req.base_commit_id();
        const pb::Commit* c = m.FindCommit(base);
        if (c == nullptr) {
          return StatusFail(Code::kNotFound,
                            fmt::format("commit {} not found", base));
        }
        // The edits must apply to the base. A workspace validates before it
        // uploads anything, so a content the store lacks is taken on trust
        // (its hash must still be named) and its edit checked by path alone.
        FileEdits applicable;
        for (const auto& e : req.file_edits()) {
          // An empty op counts as an upsert. A rename carries content only when it names a hash;
          // without one it is a pure move.
          const bool carries =
              e.op() == "upsert" || e.op().empty() ||
              (e.op() == "rename" && !e.content_hash().empty());
          // An upsert with an unknown hash is left out of the trial, while one with no hash at all
          // goes on to ApplyEdits unchanged.
          if (carries && !e.content_hash().empty() &&
              m.FindBlob(e.content_hash()) == nullptr) {
            // The move itself can still be tried, so it is kept without its content hash, which
            // the store could not resolve.
            if (e.op() == "rename") {
              pb::FileEdit* move = applicable.Add();
              move->set_op("rename");
              move->set_old_path(e.old_path());
              move->set_path(e.path());
            }
            continue;
          }
          *applicable.Add() = e;
        }
        // Only success or failure matters here; the resulting tree is dropped.
        VN_TRY(result, ApplyEdits(m, c->root_tree_id(), applicable));
        (void)result;
        pb::ValidateWorkspaceDiffResponse r;
        // The paths come from the request's edits, not from the applicable ones, so an edit left
        // out of the trial is still reported.
        for (const auto& p : paths) {
          r.add_affected_paths(p);
          pb::PathCoverage* cov = r.add_coverage();
          cov->set_path(p);
          // Every slice of the model is tested, not just the workspace's own. A path that no slice
          // covers still gets a coverage entry, with an empty list.
          for (const auto& [sid, s] : m.slices) {
            const auto& inc = s.slice.definition().included_paths();
            // A slice is added once, even if several of its included paths contain p.
            if (std::any_of(inc.begin(), inc.end(), [&](const auto& i) {
                  return PathWithin(i, p);
                }))
              cov->add_covering_slice_ids(sid);
          }
          *r.add_path_bases() = PathBaseOf(m, c->root_tree_id(), base, p);
          r.add_write_set()->set_path(p);
        }
        *r.mutable_submit_requirements() = RequirementsOf(m, *slice);
        return r;
      });
}

Result<pb::ListCheckRunsResponse> CheckService::ListCheckRuns(
    rpc::ServerContext& ctx, const pb::ListCheckRunsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListCheckRunsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(rec, FindChangeset(m, req.changeset_id()));
    VN_TRY(slice, SliceWithRole(m, who, rec->cs.authoring_slice(), "reader"));
    (void)slice;
    pb::ListCheckRunsResponse r;
    for (const auto& run : rec->runs) {
      // An empty patchset id selects the runs of all patchsets. An id that matches none gives an
      // empty list, not an error.
      if (req.patchset_id().empty() || run.patchset_id() == req.patchset_id())
        *r.add_runs() = run;
    }
    return r;
  });
}

Result<pb::ListAutomationRunsResponse> AutomationService::ListAutomationRuns(
    rpc::ServerContext& ctx, const pb::ListAutomationRunsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListAutomationRunsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    std::string changeset;
    // When a changeset is named, its authoring slice decides access, and an account given as well
    // serves only as a filter below.
    if (!req.changeset_id().empty()) {
      VN_TRY(rec, FindChangeset(m, req.changeset_id()));
      VN_TRY(slice, SliceWithRole(m, who, rec->cs.authoring_slice(), "reader"));
      (void)slice;
      changeset = rec->cs.id();
    } else if (!req.account().empty()) {
      Account* a = m.FindAccount(req.account());
      // A caller without a role gets the same answer as for an account that does not exist, so the
      // two cannot be told apart.
      if (a == nullptr || m.AccountRole(*a, who.subject_id).empty()) {
        return StatusFail(Code::kNotFound,
                          fmt::format("account {} not found", req.account()));
      }
    }
    pb::ListAutomationRunsResponse r;
    // Newest first.
    const auto& runs = m.changes.automation_runs;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      if (!changeset.empty() && it->changeset_id() != changeset) continue;
      if (!req.account().empty() && Lower(it->account()) != Lower(req.account()))
        continue;
      if (!req.automation_id().empty() &&
          it->automation_id() != req.automation_id())
        continue;
      if (!req.parent_run_id().empty() &&
          it->parent_run_id() != req.parent_run_id())
        continue;
      // The limit is tested after the filters, so it counts matching runs only: with limit 2 the
      // loop stops at the third match. Zero or less means no limit.
      if (req.limit() > 0 && r.runs_size() >= req.limit()) break;
      *r.add_runs() = *it;
    }
    return r;
  });
}

}  // namespace vn::fakeserver
