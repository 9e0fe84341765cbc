#include "cli/internal/cmd/changeset/submit.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/landed_base.h"
#include "cli/internal/cmd/changeset/submit_automations.h"
#include "cli/internal/cmd/changeset/submit_results.h"
#include "cli/internal/cmd/changeset/submit_uncaptured.h"
#include "cli/internal/transfer/transfer.h"
#include "cli/internal/worktree/conflict.h"
#include "contracts/model/model.h"
#include "core/strings/strings.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::changeset {

std::string DisplayID(std::string_view id) {
  return clibase::FirstNonEmpty({model::ShortChangesetID(id), id});
}

bool IsUnimplemented(const Error& err) {
  const rpc::StatusDetail* st = rpc::StatusOf(err);
  return st != nullptr && st->code == rpc::Code::kUnimplemented;
}

vn::Error UnresolvedConflicts(std::string_view hint) {
  return clibase::UserError("unresolved_conflicts",
                            "workspace has unresolved sync conflicts",
                            std::string(hint));
}

vn::Error UnsupportedWorkspaceState() {
  return clibase::UserError(
      "unsupported_workspace_state",
      "workspace metadata is from an unsupported pre-dependency format",
      "Run vn init in a new directory or use a one-time migration tool.");
}

BlockedSubmitRemedy RemedyForBlockedSubmit(std::string_view reason,
                                           std::string_view open_parent,
                                           std::string_view rerun) {
  const std::string_view r = strings::TrimSpace(reason);
  const bool moved_parent =
      r == "NeedsRestack" || (r == "NeedsBaseUpdate" && !open_parent.empty());
  if (moved_parent) {
    return {"vn restack",
            fmt::format("Its parent has a newer patchset: run vn restack to "
                        "replay it onto that, then run {} again.",
                        rerun)};
  }
  if (r == "NeedsBaseUpdate") {
    return {"vn sync",
            fmt::format("The latest commit changed what it changes: run vn "
                        "sync to bring it onto the latest commit, then run {} "
                        "again.",
                        rerun)};
  }
  if (r == "BlockedOnStackParent" || r == "BlockedOnBaseChangeset") {
    if (open_parent.empty()) {
      return {"vn submit",
              "The changesets it stands on land first: run vn submit in the "
              "workspace on it, which submits them from the root up."};
    }
    const std::string parent = DisplayID(open_parent);
    return {fmt::format("vn cs submit {}", parent),
            fmt::format("Its parent {} lands first: run vn cs submit {}, then "
                        "run {} again.",
                        parent, parent, rerun)};
  }
  return {"",
          fmt::format("Fix what blocks it (above), then run {} again.", rerun)};
}

std::string OpenParentOf(const Context& actx,
                         const v1::ChangesetServiceClient& changesets,
                         const v1::Changeset& cs) {
  const std::string parent(strings::TrimSpace(cs.parent_changeset_id()));
  if (parent.empty()) return "";
  v1::GetChangesetRequest get;
  get.set_changeset_id(parent);
  auto got = changesets.GetChangeset(actx, get);
  if (!got) return parent;
  const std::string_view status = strings::TrimSpace((*got)->status());
  return status == "submitted" || status == "abandoned" ? "" : parent;
}

vn::Error SubmitBlocked(std::string message,
                        const BlockedSubmitRemedy& remedy) {
  clibase::Error e =
      clibase::UserError("submit_blocked", std::move(message), remedy.hint);
  e.remediation_command = remedy.command;
  return e;
}

namespace {

using strings::Trim;
using strings::TrimSpace;

// The message of the server status an error carries; empty without one.
std::string ServerMessage(const Error& err) {
  const rpc::StatusDetail* st = rpc::StatusOf(err);
  return st == nullptr ? "" : st->message;
}

// The landed patchset of the changeset in use: the submitted one, else its
// current one, else its last.
const v1::Patchset* LandedPatchset(const v1::Changeset& cs,
                                   std::string_view expected) {
  for (const auto& ps : cs.patchsets()) {
    if (ps.id() == expected) return &ps;
  }
  return CurrentPatchset(cs);
}

Result<std::shared_ptr<LazyWorkspace>> LazyOf(const Deps& deps,
                                              bool has_workspace) {
  if (!has_workspace || !deps.CurrentLazyWorkspace)
    return std::shared_ptr<LazyWorkspace>();
  return deps.currentLazyWorkspace();
}

encoding::Json AutomationsJSON(
    const std::vector<PostSubmitAutomationOutput>& runs) {
  encoding::Json list = encoding::Json::array();
  for (const auto& r : runs) list.push_back(r);
  return list;
}

}  // namespace

Status RefuseConflictedPatchset(const Context& actx,
                                std::shared_ptr<rpc::Conn> conn,
                                const v1::Changeset& cs,
                                std::string_view patchset_id) {
  const v1::Patchset* ps = LandedPatchset(cs, patchset_id);
  if (ps == nullptr) return Ok();
  std::vector<std::string> paths;
  for (const auto& c : ps->conflicts())
    if (!TrimSpace(c.path()).empty()) paths.push_back(c.path());
  if (paths.empty()) {
    v1::BlobServiceClient blob(conn);
    for (const v1::FileEdit& e : ps->file_edits()) {
      if (e.op() == "delete" || e.op() == "mkdir" ||
          TrimSpace(e.content_hash()).empty() ||
          worktree::IsSymlinkMode(e.mode()))
        continue;
      VN_TRY(data,
             transfer::ReadBlobStreamBytes(actx, blob, &cs.authoring_slice(),
                                           e.content_hash(), 0, 0));
      if (worktree::HasConflictMarkers(data)) paths.push_back(e.path());
    }
  }
  if (paths.empty()) return Ok();
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return Fail(clibase::UserError(
      "unresolved_conflicts",
      fmt::format("changeset {} still holds conflicts in {}",
                  DisplayID(cs.id()), fmt::join(paths, ", ")),
      "Resolve the conflict markers in a workspace on the changeset, then run "
      "vn modify (or vn restack --continue) before submitting."));
}

// After waiting, a changeset that was accepted but has not landed is not a
// success: scripts must be able to tell it from one.
std::optional<Error> NotLandedAfterWait(const v1::SubmitStackResponse& resp) {
  std::vector<std::string> ids;
  for (const auto& r : resp.results()) {
    if (r.status() == "pending_publish" && r.blocked_reason().empty())
      ids.push_back(DisplayID(r.changeset_id()));
  }
  if (ids.empty()) return std::nullopt;
  return clibase::UserError(
      "changeset_not_submitted",
      fmt::format("accepted but not landed before the timeout: {}",
                  fmt::join(ids, ", ")),
      fmt::format("Run vn cs status --watch {} to follow the landing.",
                  ids.front()));
}

namespace {

// The workspace's own unresolved conflicts of the patchset to submit.
Status RefuseOwnConflicts(clibase::App& app, const Deps& deps,
                          const Target& target, std::string_view expected) {
  if (!target.UsingWorkspaceCurrent || !target.HasWorkspace) return Ok();
  VN_TRY(conflicts, deps.readWorkspaceConflictState(app));
  if (conflicts.HasConflicts &&
      conflicts.State.changeset_id == target.ChangesetID &&
      (conflicts.State.patchset_id.empty() ||
       conflicts.State.patchset_id == expected)) {
    return Fail(UnresolvedConflicts(
        "Resolve conflicts and run vn cs update before submitting."));
  }
  return Ok();
}

// The submit request, sent once, or with wait again while required checks
// are still pending; a refusal is reported with its failing check first.
Result<v1::SubmitChangesetResponse> SendSubmit(
    clibase::App& app, const Context& ctx, const Context& actx,
    const std::shared_ptr<rpc::Channel>& conn,
    const v1::ChangesetServiceClient& changesets, bool wait, Millis timeout,
    const Deps& deps, const clibase::Options& opts, const UserConfig& user,
    const Target& target, const v1::SubmitChangesetRequest& req) {
  std::optional<v1::SubmitChangesetResponse> answer;
  std::optional<Error> failure;
  auto send = [&]() {
    auto r = changesets.SubmitChangeset(actx, req);
    if (r) {
      answer = std::move(**r);
      failure.reset();
    } else {
      answer.reset();
      failure = r.error();
    }
  };
  auto report_failing = [&](const Error& err) {
    if (deps.ReportSingleFailingCheck)
      deps.ReportSingleFailingCheck(ctx, conn, user, opts, target.ChangesetID,
                                    ServerMessage(err));
  };
  if (wait) {
    Status looped = RetrySubmitWhileChecksPending(
        app, ctx, conn, timeout,
        [&](Millis) -> Result<PendingCheck> {
          send();
          if (!failure) return PendingCheck{};
          if (auto name = PendingCheckName(ServerMessage(*failure)))
            return PendingCheck{*name, target.ChangesetID};
          return std::unexpected(*failure);
        },
        deps, opts, user);
    if (!looped) {
      if (!clibase::IsUserErrorCode(looped.error(), "required_check_failed"))
        report_failing(looped.error());
      return std::unexpected(looped.error());
    }
  } else {
    send();
  }
  if (failure) {
    report_failing(*failure);
    return std::unexpected(*failure);
  }
  return std::move(*answer);
}

// What came of the submit: the landed commit, the target ref's new head and
// the status reported.
struct Landing {
  std::string commit, head, status;
};

// The answer's landing, with wait followed until the changeset is
// published.
Result<Landing> AwaitLanding(clibase::App& app, const Context& ctx,
                             const std::shared_ptr<rpc::Channel>& conn,
                             const v1::SubmitChangesetResponse& answer,
                             bool wait, Millis timeout, const Deps& deps,
                             const clibase::Options& opts,
                             const UserConfig& user, const Target& target,
                             const std::string& label) {
  Landing out{answer.commit_id(), answer.new_ref_commit_id(), answer.status()};
  if (wait && (out.head.empty() || out.status == "pending_publish")) {
    VN_TRY(published, WaitForChangesetPublished(
                          app, ctx, conn, target.ChangesetID, label, deps, user,
                          timeout, !opts.quiet && !opts.JSONOutput()));
    out.commit = published.commit_id;
    out.head = published.main_head;
    out.status = "submitted";
  }
  if (out.status.empty()) out.status = "submitted";
  // An answer that names no new head of the target ref has not been
  // published yet: without the wait there is no landed commit to move the
  // workspace onto, so it is reported as accepted and the workspace stays.
  if (out.status == "submitted" && out.head.empty())
    out.status = "pending_publish";
  return out;
}

// The workspace that stood on the changeset moved onto its landing: the
// changeset as read after it landed (first when not read again). A
// changeset the server merged onto a newer base is left to vn sync.
Result<v1::Changeset> MoveWorkspaceOntoLanding(
    clibase::App& app, const Context& ctx, const Context& actx,
    const std::shared_ptr<rpc::Channel>& conn,
    const v1::ChangesetServiceClient& changesets, const Deps& deps,
    const clibase::Options& opts, const UserConfig& user, const Target& target,
    const v1::Changeset& first, const std::string& expected,
    const Landing& landing) {
  VN_TRY(lazy, LazyOf(deps, target.HasWorkspace));
  const bool own = target.UsingWorkspaceCurrent && target.HasWorkspace;
  v1::Changeset in_use = first;
  if (landing.status != "submitted" || !own) return in_use;
  bool server_merge = false;
  v1::GetChangesetRequest get;
  get.set_changeset_id(target.ChangesetID);
  if (auto again = changesets.GetChangeset(actx, get)) {
    in_use = **again;
    server_merge = LandedByServerMerge(&in_use, expected);
  }
  if (server_merge) {
    if (!opts.quiet && !opts.JSONOutput()) {
      app.Stderr() << "the base had moved, so the server merged this "
                      "changeset onto the latest base before landing it; run "
                      "vn sync to bring the merge into this workspace\n";
    }
    return in_use;
  }
  const v1::Patchset* landed = LandedPatchset(in_use, expected);
  if (lazy) {
    if (Status st =
            LandLazyWorkspace(app, ctx, conn, *lazy, landed, deps, user,
                              target.Workspace, landing.head, target.State);
        !st) {
      app.Stderr() << fmt::format(
          "warning: the changeset landed, but the lazy workspace keeps its "
          "old base ({}); run vn sync\n",
          st.error().Text());
    }
  } else {
    VN_CHECK_OK(LandFullCheckout(app, ctx, conn, landed, landing.head, deps,
                                 user, target.Workspace, target.State));
  }
  return in_use;
}

Status ReportSubmit(clibase::App& app, const Context& ctx,
                    const std::shared_ptr<rpc::Channel>& conn, const Deps& deps,
                    const clibase::Options& opts, const UserConfig& user,
                    const Target& target, const v1::Changeset& first,
                    const v1::Changeset& in_use, const std::string& label,
                    const v1::SubmitChangesetResponse& answer,
                    const Landing& landing,
                    const std::vector<std::string>& uncaptured) {
  const std::string display = DisplayID(target.ChangesetID);
  const std::string url = WebLink(app, "/cs/" + display);
  std::pair<bool, std::string> reflection{false, ""};
  std::vector<PostSubmitAutomationOutput> automations;
  if (landing.status == "submitted") {
    reflection = ReflectionHintForChangeset(&in_use);
    automations = FetchPostSubmitAutomations(
        app, ctx, conn,
        clibase::FirstNonEmpty({in_use.id(), first.id(), target.ChangesetID}),
        deps, user);
  }
  if (opts.JSONOutput()) {
    // Keys in name order, as a map is written.
    encoding::Json out = encoding::Json::object();
    out["changeset"] = display;
    out["changeset_id"] = first.id();
    out["changeset_url"] = url;
    out["commit_id"] = landing.commit;
    out["new_ref_commit_id"] = landing.head;
    if (reflection.first) {
      out["reflection_hint"] = reflection.second;
      out["reflection_suggested"] = true;
    }
    out["status"] = landing.status;
    out["target_ref"] = answer.target_ref();
    if (!automations.empty())
      out["triggered_automations"] = AutomationsJSON(automations);
    if (!uncaptured.empty()) {
      encoding::Json paths = encoding::Json::array();
      for (const auto& p : uncaptured) paths.push_back(p);
      out["uncaptured_paths"] = std::move(paths);
    }
    out["web_url"] = url;
    return app.WriteJSONOutput(opts, out);
  }
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  if (landing.status == "submitted") {
    w << fmt::format("submitted changeset {} to {}\n", display,
                     answer.target_ref());
    if (!url.empty()) w << fmt::format("view: {}\n", url);
    if (!landing.commit.empty()) {
      w << fmt::format(
          "landed as commit {} (a commit id, not a changeset id; share the "
          "view link)\n",
          landing.commit);
    }
    WritePostSubmitAutomationsHint(app, display, automations);
    if (reflection.first) w << fmt::format("hint: {}\n", reflection.second);
    return Ok();
  }
  std::string shown = clibase::FirstNonEmpty({label, target.ChangesetID});
  w << fmt::format("submit accepted for {}; status: {}\n", shown,
                   landing.status);
  w << fmt::format("Run vn cs status --watch {} to wait for publish.\n", shown);
  if (!url.empty()) w << fmt::format("view: {}\n", url);
  return Ok();
}

// A submit the server refused for one of its blocked reasons, as the
// failure that names what clears it (the server's word for the reason kept
// in the message, as scripts read it); any other failure as it came.
vn::Error BlockedOr(const Context& actx,
                    const v1::ChangesetServiceClient& changesets,
                    const v1::Changeset& cs, std::string_view rerun,
                    const vn::Error& err) {
  static const std::set<std::string, std::less<>> kReasons = {
      "NeedsBaseUpdate", "NeedsRestack", "BlockedOnStackParent",
      "BlockedOnBaseChangeset"};
  const std::string reason(TrimSpace(ServerMessage(err)));
  if (!kReasons.contains(reason)) return err;
  const std::string label = DisplayID(cs.id());
  return SubmitBlocked(fmt::format("changeset {} is blocked: {} ({})", label,
                                   DisplaySubmitBlockedReason(reason), reason),
                       RemedyForBlockedSubmit(
                           reason, OpenParentOf(actx, changesets, cs), rerun));
}

}  // namespace

Status RunChangesetSubmit(clibase::App& app, const Context& ctx,
                          std::string_view selector, bool wait, Millis timeout,
                          const Deps& deps, const clibase::Options& opts) {
  VN_TRY(target, deps.resolveChangesetTarget(app, selector));
  const UserConfig& user = target.Config;
  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  ConnCloser closer{conn};
  Context actx = deps.authContext(app, ctx, user);
  auto changesets = v1::NewChangesetServiceClient(conn);

  v1::GetChangesetRequest get;
  get.set_changeset_id(target.ChangesetID);
  VN_TRY(first_read, changesets->GetChangeset(actx, get));
  const v1::Changeset first = *first_read;
  const std::string label = clibase::FirstNonEmpty(
      {model::ShortChangesetID(first.id()), target.ChangesetID});
  std::string expected = first.current_patchset_id();
  if (target.UsingWorkspaceCurrent && !target.State.current_patchset_id.empty())
    expected = target.State.current_patchset_id;

  if (target.UsingWorkspaceCurrent && target.HasWorkspace)
    VN_CHECK_OK(RefuseNewerPatchsetOfOpen(first, target.State));
  VN_CHECK_OK(RefuseOwnConflicts(app, deps, target, expected));
  VN_CHECK_OK(RefuseConflictedPatchset(actx, conn, first, expected));
  // What the workspace holds beyond the changeset does not land: said before
  // the submit goes out, since scripts submit unattended.
  std::vector<std::string> uncaptured;
  if (target.UsingWorkspaceCurrent && target.HasWorkspace) {
    std::vector<std::string> partly;
    VN_TRY(paths, UncapturedPaths(app, ctx, conn, deps, user, target.Workspace,
                                  target.State, LandedPatchset(first, expected),
                                  nullptr, &partly));
    uncaptured = std::move(paths);
    WarnUncaptured(app, opts, label, uncaptured, partly);
  }

  v1::SubmitChangesetRequest req;
  req.set_changeset_id(target.ChangesetID);
  req.set_expected_current_patchset_id(expected);
  for (const auto& c : deps.OverrideChecks) req.add_override_checks(c);
  req.set_override_reason(deps.OverrideReason);
  auto sent = SendSubmit(app, ctx, actx, conn, *changesets, wait, timeout, deps,
                         opts, user, target, req);
  if (!sent) {
    const std::string rerun = target.UsingWorkspaceCurrent
                                  ? std::string("vn submit")
                                  : "vn cs submit " + label;
    return Fail(BlockedOr(actx, *changesets, first, rerun, sent.error()));
  }
  const v1::SubmitChangesetResponse& answer = *sent;
  VN_TRY(landing, AwaitLanding(app, ctx, conn, answer, wait, timeout, deps,
                               opts, user, target, label));
  VN_TRY(in_use,
         MoveWorkspaceOntoLanding(app, ctx, actx, conn, *changesets, deps, opts,
                                  user, target, first, expected, landing));
  return ReportSubmit(app, ctx, conn, deps, opts, user, target, first, in_use,
                      label, answer, landing, uncaptured);
}

}  // namespace vn::cmd::changeset
