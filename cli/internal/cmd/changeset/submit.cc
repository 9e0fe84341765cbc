#include "cli/internal/cmd/changeset/submit.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/land.h"
#include "cli/internal/cmd/changeset/submit_automations.h"
#include "cli/internal/cmd/changeset/submit_results.h"
#include "contracts/model/model.h"
#include "core/strings/strings.h"
#include "rpc/status.h"

namespace vn::cmd::changeset {
namespace {

using strings::Trim;
using strings::TrimSpace;

std::string DisplayID(std::string_view id) {
  return clibase::FirstNonEmpty({model::ShortChangesetID(id), id});
}

// The message of the server status an error carries; empty without one.
std::string ServerMessage(const Error& err) {
  const rpc::StatusDetail* st = rpc::StatusOf(err);
  return st == nullptr ? "" : st->message;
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
constexpr std::string_view kStackConflictHint =
    "Resolve conflicts and run vn modify before submitting.";

vn::Error UnsupportedWorkspaceState() {
  return clibase::UserError(
      "unsupported_workspace_state",
      "workspace metadata is from an unsupported pre-dependency format",
      "Run vn init in a new directory or use a one-time migration tool.");
}

vn::Error SubmitBlocked() {
  return clibase::UserError(
      "submit_blocked", "could not submit every changeset",
      "Fix what blocks it (above), then run vn submit again.");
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

Status RunChangesetSubmit(clibase::App& app, const Context& ctx,
                          std::string_view selector, bool wait, Millis timeout,
                          const Deps& deps, const clibase::Options& opts) {
  VN_TRY(target, deps.resolveChangesetTarget(app, selector));
  const UserConfig& user = target.Config;
  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  struct CloseOnReturn {
    std::shared_ptr<rpc::Channel>& c;
    ~CloseOnReturn() { c->Close(); }
  } close_on_return{conn};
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

  if (target.UsingWorkspaceCurrent && target.HasWorkspace) {
    VN_TRY(conflicts, deps.readWorkspaceConflictState(app));
    if (conflicts.HasConflicts &&
        conflicts.State.changeset_id == target.ChangesetID &&
        (conflicts.State.patchset_id.empty() ||
         conflicts.State.patchset_id == expected)) {
      return Fail(UnresolvedConflicts(
          "Resolve conflicts and run vn cs update before submitting."));
    }
  }

  v1::SubmitChangesetRequest req;
  req.set_changeset_id(target.ChangesetID);
  req.set_expected_current_patchset_id(expected);
  for (const auto& c : deps.OverrideChecks) req.add_override_checks(c);
  req.set_override_reason(deps.OverrideReason);

  std::optional<v1::SubmitChangesetResponse> answer;
  std::optional<Error> failure;
  auto send = [&]() {
    auto r = changesets->SubmitChangeset(actx, req);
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
      return looped;
    }
  } else {
    send();
  }
  if (failure) {
    report_failing(*failure);
    return std::unexpected(*failure);
  }

  std::string commit = answer->commit_id();
  std::string head = answer->new_ref_commit_id();
  std::string status = answer->status();
  const bool structured = opts.JSONOutput();
  if (wait && (head.empty() || status == "pending_publish")) {
    VN_TRY(published, WaitForChangesetPublished(
                          app, ctx, conn, target.ChangesetID, label, deps, user,
                          timeout, !opts.quiet && !structured));
    commit = published.commit_id;
    head = published.main_head;
    status = "submitted";
  }
  if (status.empty()) status = "submitted";
  // An answer that names no new head of the target ref has not been
  // published yet: without the wait there is no landed commit to move the
  // workspace onto, so it is reported as accepted and the workspace stays.
  if (status == "submitted" && head.empty()) status = "pending_publish";

  VN_TRY(lazy, LazyOf(deps, target.HasWorkspace));
  const bool own = target.UsingWorkspaceCurrent && target.HasWorkspace;
  v1::Changeset in_use = first;
  bool server_merge = false;
  if (status == "submitted" && own) {
    if (auto again = changesets->GetChangeset(actx, get)) {
      in_use = **again;
      server_merge = LandedByServerMerge(&in_use, expected);
    }
  }
  if (server_merge) {
    if (!opts.quiet && !structured) {
      app.Stderr() << "the base had moved, so the server merged this "
                      "changeset onto the latest base before landing it; run "
                      "vn sync to bring the merge into this workspace\n";
    }
  } else if (status == "submitted" && own) {
    const v1::Patchset* landed = LandedPatchset(in_use, expected);
    if (lazy) {
      if (Status st =
              LandLazyWorkspace(app, ctx, conn, *lazy, landed, deps, user,
                                target.Workspace, head, target.State);
          !st) {
        app.Stderr() << fmt::format(
            "warning: the changeset landed, but the lazy workspace keeps its "
            "old base ({}); run vn sync\n",
            st.error().Text());
      }
    } else {
      VN_CHECK_OK(LandFullCheckout(app, ctx, conn, landed, head, deps, user,
                                   target.Workspace, target.State));
    }
  }

  const std::string display = DisplayID(target.ChangesetID);
  const std::string url = WebLink(app, "/cs/" + display);
  std::pair<bool, std::string> reflection{false, ""};
  std::vector<PostSubmitAutomationOutput> automations;
  if (status == "submitted") {
    reflection = ReflectionHintForChangeset(&in_use);
    automations = FetchPostSubmitAutomations(
        app, ctx, conn,
        clibase::FirstNonEmpty({in_use.id(), first.id(), target.ChangesetID}),
        deps, user);
  }
  if (structured) {
    // Keys in name order, as a map is written.
    encoding::Json out = encoding::Json::object();
    out["changeset"] = display;
    out["changeset_id"] = first.id();
    out["changeset_url"] = url;
    out["commit_id"] = commit;
    out["new_ref_commit_id"] = head;
    if (reflection.first) {
      out["reflection_hint"] = reflection.second;
      out["reflection_suggested"] = true;
    }
    out["status"] = status;
    out["target_ref"] = answer->target_ref();
    if (!automations.empty())
      out["triggered_automations"] = AutomationsJSON(automations);
    out["web_url"] = url;
    return app.WriteJSONOutput(opts, out);
  }
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  if (status == "submitted") {
    w << fmt::format("submitted changeset {} to {}\n", display,
                     answer->target_ref());
    if (!url.empty()) w << fmt::format("view: {}\n", url);
    if (!commit.empty()) {
      w << fmt::format(
          "landed as commit {} (a commit id, not a changeset id; share the "
          "view link)\n",
          commit);
    }
    WritePostSubmitAutomationsHint(app, display, automations);
    if (reflection.first) w << fmt::format("hint: {}\n", reflection.second);
    return Ok();
  }
  std::string shown = clibase::FirstNonEmpty({label, target.ChangesetID});
  w << fmt::format("submit accepted for {}; status: {}\n", shown, status);
  w << fmt::format("Run vn cs status --watch {} to wait for publish.\n", shown);
  if (!url.empty()) w << fmt::format("view: {}\n", url);
  return Ok();
}

const v1::ChangesetStackEntry* StackEntryByChangesetSelector(
    const v1::ChangesetStack* tree, std::string_view selector) {
  std::string_view s = TrimSpace(selector);
  if (s.empty() || tree == nullptr) return nullptr;
  for (const auto& e : tree->entries()) {
    if (model::SameChangesetSelector(s, e.changeset_id())) return &e;
    if (e.has_changeset() &&
        model::SameChangesetSelector(
            s, model::ShortChangesetID(e.changeset().id())))
      return &e;
  }
  return nullptr;
}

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
    if (!r && !IsUnimplemented(r.error())) return std::unexpected(r.error());
  }
  return Ok();
}

namespace {

// The entries of a tree by changeset id.
std::map<std::string, v1::ChangesetStackEntry> IndexTree(
    const v1::ChangesetStack& tree) {
  std::map<std::string, v1::ChangesetStackEntry> index;
  for (const auto& e : tree.entries()) index[e.changeset_id()] = e;
  return index;
}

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

}  // namespace

Result<v1::SubmitStackResponse> SubmitActivePath(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    bool wait, Millis timeout, const Deps& deps, const UserConfig& user,
    workspace::State* state) {
  Context actx = deps.authContext(app, ctx, user);
  auto stacks = v1::NewChangesetStackServiceClient(conn);
  auto changesets = v1::NewChangesetServiceClient(conn);
  auto get_stack = [&]() -> Result<v1::ChangesetStack> {
    v1::GetStackRequest req;
    req.set_stack_id(state->active_stack_id);
    VN_TRY(tree, stacks->GetStack(actx, req));
    return std::move(*tree);
  };
  auto get_changeset = [&](const std::string& id) -> Result<v1::Changeset> {
    v1::GetChangesetRequest req;
    req.set_changeset_id(id);
    VN_TRY(cs, changesets->GetChangeset(actx, req));
    return std::move(*cs);
  };

  VN_TRY(tree, get_stack());
  const v1::ChangesetStackEntry* active =
      StackEntryByChangesetSelector(&tree, state->current_changeset_id);
  if (active == nullptr) {
    return Fail(clibase::UserError("stack_entry_not_found",
                                   "active changeset not found",
                                   "Run vn deps to inspect available "
                                   "changesets."));
  }
  auto index = IndexTree(tree);
  // Root first; the walk stops after as many steps as the tree has entries,
  // so parent links that loop cannot hold it.
  std::vector<v1::ChangesetStackEntry> path = {*active};
  while (path.size() <= index.size()) {
    const std::string& parent = path.back().parent_changeset_id();
    auto it = index.find(parent);
    if (parent.empty() || it == index.end()) break;
    path.push_back(it->second);
  }
  std::reverse(path.begin(), path.end());

  auto conflicts = deps.readWorkspaceConflictState(app);
  if (!conflicts &&
      !clibase::IsUserErrorCode(conflicts.error(), "not_in_workspace"))
    return std::unexpected(conflicts.error());
  if (conflicts && conflicts->HasConflicts) {
    const ConflictState& cst = conflicts->State;
    for (const auto& e : path) {
      if (!cst.changeset_id.empty() && cst.changeset_id != e.changeset_id())
        continue;
      std::string ps =
          e.has_changeset() ? e.changeset().current_patchset_id() : "";
      if (e.changeset_id() == state->current_changeset_id &&
          !state->current_patchset_id.empty())
        ps = state->current_patchset_id;
      if (cst.patchset_id.empty() || ps.empty() || cst.patchset_id == ps)
        return Fail(UnresolvedConflicts(kStackConflictHint));
    }
  }

  v1::SubmitStackResponse resp;
  resp.set_stack_id(state->active_stack_id);
  resp.set_status("submitted");
  bool landed = false, blocked = false;
  std::string landed_base;
  for (size_t i = 0; i < path.size(); ++i) {
    const bool later = i > 0;
    if (later && landed) {
      if (auto fresh = get_stack()) {
        tree = std::move(*fresh);
        index = IndexTree(tree);
      }
    }
    v1::ChangesetStackEntry entry = path[i];
    if (auto it = index.find(path[i].changeset_id()); it != index.end())
      entry = it->second;
    std::optional<v1::Changeset> cs;
    if (entry.has_changeset()) cs = entry.changeset();
    if (!cs || (later && landed)) {
      auto got = get_changeset(entry.changeset_id());
      if (got) {
        cs = std::move(*got);
      } else if (!cs) {
        return std::unexpected(got.error());
      }
    }
    v1::SubmitStackEntryResult* result = resp.add_results();

    if (cs->status() == "submitted") {
      result->set_changeset_id(cs->id());
      result->set_status("submitted");
      result->set_commit_id(cs->commit_id());
      landed = true;
      if (!cs->commit_id().empty()) landed_base = cs->commit_id();
      continue;
    }

    bool parent_landed = false;
    if (!entry.parent_changeset_id().empty()) {
      auto p = index.find(entry.parent_changeset_id());
      parent_landed = p != index.end() && p->second.has_changeset() &&
                      p->second.changeset().status() == "submitted";
    }
    bool root_waiting = false;
    if (entry.state() == "needs_restack" &&
        entry.parent_changeset_id().empty()) {
      const v1::Patchset* cur = CurrentPatchset(*cs);
      root_waiting = cur != nullptr && cur->base_kind() == "patchset";
    }
    if (!blocked && cs->status() == "draft" &&
        (landed || parent_landed || root_waiting)) {
      VN_CHECK_OK(PromoteOpenChildrenOfSubmittedParents(actx, *stacks, &tree));
      v1::RestackRequest rr;
      rr.set_stack_id(state->active_stack_id);
      rr.set_start_changeset_id(entry.changeset_id());
      rr.set_target_base_commit_id(
          clibase::FirstNonEmpty({landed_base, tree.base_commit_id()}));
      rr.set_include_siblings(false);
      auto restacked = stacks->Restack(actx, rr);
      if (!restacked && !IsUnimplemented(restacked.error()))
        return std::unexpected(restacked.error());
      if (restacked) {
        bool conflicted = false;
        std::string paths = ConflictedPathsOf(**restacked, &conflicted);
        if (conflicted) {
          result->set_changeset_id(cs->id());
          result->set_status("blocked");
          result->set_blocked_reason(
              paths.empty()
                  ? "merge conflict while restacking onto landed base"
                  : fmt::format(
                        "merge conflict while restacking onto landed base "
                        "({})",
                        paths));
          blocked = true;
          continue;
        }
        if (auto fresh = get_stack()) {
          tree = std::move(*fresh);
          index = IndexTree(tree);
        }
        if (auto it = index.find(entry.changeset_id()); it != index.end())
          entry = it->second;
        if (auto again = get_changeset(entry.changeset_id()))
          cs = std::move(*again);
        if (cs->id() == state->current_changeset_id &&
            !cs->current_patchset_id().empty() &&
            cs->current_patchset_id() != state->current_patchset_id) {
          state->current_patchset_id = cs->current_patchset_id();
          (void)deps.writeWorkspaceState(app, *state);
        }
      }
    }

    if (entry.state() == "needs_restack") {
      result->set_changeset_id(entry.changeset_id());
      result->set_status("blocked");
      result->set_blocked_reason("NeedsBaseUpdate");
      blocked = true;
      continue;
    }

    v1::SubmitChangesetRequest sreq;
    sreq.set_changeset_id(cs->id());
    sreq.set_expected_current_patchset_id(cs->current_patchset_id());
    for (const auto& c : deps.OverrideChecks) sreq.add_override_checks(c);
    sreq.set_override_reason(deps.OverrideReason);
    auto submitted = changesets->SubmitChangeset(actx, sreq);
    if (!submitted) {
      result->set_changeset_id(cs->id());
      result->set_status("blocked");
      result->set_blocked_reason(CLISubmitBlockReason(submitted.error()));
      blocked = true;
      continue;
    }
    const v1::SubmitChangesetResponse& ok = **submitted;
    result->set_changeset_id(cs->id());
    result->set_status(ok.status());
    result->set_commit_id(ok.commit_id());
    result->set_pending_publish_id(ok.pending_publish_id());
    bool landed_now = false;
    if (wait &&
        (ok.status() == "pending_publish" || ok.status() == "submitted")) {
      auto published = WaitForChangesetPublished(app, ctx, conn, cs->id(), "",
                                                 deps, user, timeout, false);
      if (published && !published->commit_id.empty()) {
        result->set_status("submitted");
        result->set_commit_id(published->commit_id);
        result->clear_pending_publish_id();
        landed_base = clibase::FirstNonEmpty(
            {published->main_head, published->commit_id});
        landed_now = true;
      }
    } else if (ok.status() == "submitted") {
      landed_base = clibase::FirstNonEmpty(
          {ok.new_ref_commit_id(), ok.commit_id(), landed_base});
      landed_now = true;
    }
    if (!landed && !landed_now) {
      auto fetched = get_changeset(cs->id());
      landed = fetched && LandedByServerMerge(
                              &*fetched, sreq.expected_current_patchset_id());
    } else {
      landed = true;
    }
  }
  if (blocked) resp.set_status("partial");
  return resp;
}

Result<v1::SubmitStackResponse> SubmitWhenChecksReport(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    Millis timeout, const Deps& deps, const clibase::Options& opts,
    const UserConfig& user, workspace::State* state) {
  std::optional<v1::SubmitStackResponse> last;
  VN_CHECK_OK(RetrySubmitWhileChecksPending(
      app, ctx, conn, timeout,
      [&](Millis left) -> Result<PendingCheck> {
        VN_TRY(resp,
               SubmitActivePath(app, ctx, conn, true, left, deps, user, state));
        last = resp;
        for (const auto& r : resp.results()) {
          if (auto name = PendingCheckName(r.blocked_reason()))
            return PendingCheck{*name, r.changeset_id()};
        }
        return PendingCheck{};
      },
      deps, opts, user));
  return *last;
}

Status RunStackSubmitActivePath(clibase::App& app, const Context& ctx,
                                bool wait, Millis timeout, const Deps& deps,
                                const clibase::Options& opts,
                                const UserConfig& user,
                                const workspace::State& state_in) {
  workspace::State state = state_in;
  VN_TRY(conflicts, deps.readWorkspaceConflictState(app));
  if (conflicts.HasConflicts) {
    const ConflictState& c = conflicts.State;
    if ((c.changeset_id.empty() ||
         c.changeset_id == state.current_changeset_id) &&
        (c.patchset_id.empty() || state.current_patchset_id.empty() ||
         c.patchset_id == state.current_patchset_id))
      return Fail(UnresolvedConflicts(kStackConflictHint));
  }
  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  struct CloseOnReturn {
    std::shared_ptr<rpc::Channel>& c;
    ~CloseOnReturn() { c->Close(); }
  } close_on_return{conn};
  Result<v1::SubmitStackResponse> run =
      wait ? SubmitWhenChecksReport(app, ctx, conn, timeout, deps, opts, user,
                                    &state)
           : SubmitActivePath(app, ctx, conn, false, timeout, deps, user,
                              &state);
  if (!run) return std::unexpected(run.error());
  const v1::SubmitStackResponse& resp = *run;
  VN_CHECK_OK(WriteSubmitDependencies(app, resp, opts));
  if (deps.ReportFailingChecks)
    deps.ReportFailingChecks(ctx, conn, user, opts, resp);
  if (resp.status() == "partial") return Fail(SubmitBlocked());
  if (wait) {
    if (auto not_landed = NotLandedAfterWait(resp)) return Fail(*not_landed);
  }
  if (!opts.quiet && !opts.JSONOutput()) {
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

Result<bool> ConflictInStackSubtree(
    const Context& ctx, const v1::ChangesetStackServiceClient& stacks,
    std::string_view stack_id, std::string_view subtree,
    const ConflictState& conflicts, std::string_view current_changeset) {
  v1::GetStackRequest req;
  req.set_stack_id(std::string(stack_id));
  auto tree = stacks.GetStack(ctx, req);
  if (!tree) {
    if (!IsUnimplemented(tree.error())) return std::unexpected(tree.error());
    return conflicts.changeset_id == current_changeset;
  }
  const v1::ChangesetStackEntry* root =
      StackEntryByChangesetSelector(tree->get(), subtree);
  if (root == nullptr) return false;
  auto index = IndexTree(**tree);
  auto it = index.find(conflicts.changeset_id);
  for (size_t steps = 0; it != index.end() && steps <= index.size(); ++steps) {
    if (it->second.changeset_id() == root->changeset_id()) return true;
    const std::string& parent = it->second.parent_changeset_id();
    if (parent.empty()) return false;
    it = index.find(parent);
  }
  return false;
}

}  // namespace

Status RunStackSubmit(clibase::App& app, const Context& ctx,
                      std::string_view changeset, bool with_dependencies,
                      std::string_view subtree, const Deps& deps,
                      const clibase::Options& opts, bool wait, Millis timeout) {
  const std::string subtree_sel = Trim(subtree);
  if (!with_dependencies && subtree_sel.empty()) {
    if (TrimSpace(changeset).empty()) {
      VN_TRY(local, deps.loadLocalState(app));
      const workspace::State& st = local.state;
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
  if (target.HasWorkspace && stack_id == target.State.active_stack_id) {
    VN_TRY(read, deps.readWorkspaceConflictState(app));
    if (read.HasConflicts) conflicts = read.State;
  }
  if (conflicts &&
      (subtree_sel.empty() || conflicts->changeset_id.empty() ||
       model::SameChangesetSelector(subtree_sel, conflicts->changeset_id)))
    return Fail(UnresolvedConflicts(kStackConflictHint));

  const UserConfig& user = target.Config;
  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  struct CloseOnReturn {
    std::shared_ptr<rpc::Channel>& c;
    ~CloseOnReturn() { c->Close(); }
  } close_on_return{conn};
  Context actx = deps.authContext(app, ctx, user);
  auto stacks = v1::NewChangesetStackServiceClient(conn);
  if (conflicts && !subtree_sel.empty()) {
    VN_TRY(inside, ConflictInStackSubtree(actx, *stacks, stack_id, subtree_sel,
                                          *conflicts,
                                          target.State.current_changeset_id));
    if (inside) return Fail(UnresolvedConflicts(kStackConflictHint));
  }

  v1::SubmitStackRequest req;
  req.set_stack_id(stack_id);
  req.set_subtree_root_changeset_id(subtree_sel);
  for (const auto& c : deps.OverrideChecks) req.add_override_checks(c);
  req.set_override_reason(deps.OverrideReason);
  std::optional<v1::SubmitStackResponse> resp;
  if (!wait) {
    VN_TRY(once, stacks->SubmitStack(actx, req));
    resp = std::move(*once);
  } else {
    VN_CHECK_OK(RetrySubmitWhileChecksPending(
        app, ctx, conn, timeout,
        [&](Millis) -> Result<PendingCheck> {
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
      v1::GetChangesetRequest get;
      get.set_changeset_id(r.changeset_id());
      if (auto cs = changesets->GetChangeset(actx, get);
          cs && (*cs)->status() == "submitted") {
        r.set_status("submitted");
        if (!(*cs)->commit_id().empty()) r.set_commit_id((*cs)->commit_id());
      }
    }
  }
  VN_CHECK_OK(WriteSubmitDependencies(app, *resp, opts));
  if (deps.ReportFailingChecks)
    deps.ReportFailingChecks(ctx, conn, user, opts, *resp);
  // A tree that landed only in part, or not before the timeout, is not a
  // success, so that scripts can tell it from one.
  if (resp->status() == "partial") return Fail(SubmitBlocked());
  if (wait) {
    if (auto not_landed = NotLandedAfterWait(*resp)) return Fail(*not_landed);
  }
  return Ok();
}

}  // namespace vn::cmd::changeset
