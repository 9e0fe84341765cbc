// Commands that act on one changeset: link, check, approve and abandon.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "contracts/model/model.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

namespace {

using strings::Trim;

// Looks for ".vornwell" as a whole path component at any depth: "/carol/.vornwell/x" matches,
// "/carol/.vornwell.bak" does not. A null patchset touches nothing, so callers need not test for
// one.
bool TouchesVornwellConfig(const v1::Patchset* p) {
  if (p == nullptr) return false;
  for (const std::string& raw : p->changed_paths()) {
    std::string_view path = raw;
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    size_t start = 0;
    // The last component has no slash after it and leaves through the break. An empty path makes
    // one pass with an empty component.
    while (start <= path.size()) {
      size_t slash = path.find('/', start);
      std::string_view seg = path.substr(
          start, slash == std::string_view::npos ? std::string_view::npos
                                                 : slash - start);
      if (seg == ".vornwell") return true;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  return false;
}

}  // namespace

// Gives an empty string when no URL can be built, so a bad base URL does not become an error of
// the calling command.
std::string WebLink(clibase::App& app, std::string_view route) {
  auto url = clibase::WebRouteURL(app.DefaultWebURL(), route);
  return url ? *url : std::string();
}

Status RunChangesetLink(clibase::App& app, const Context& ctx,
                        std::string_view changeset, const Deps& deps,
                        const clibase::Options& opts) {
  std::string arg = Trim(changeset);
  return deps.withChangesetSession(
      app, ctx, arg, [&](clibase::Session& s, const Target& t) -> Status {
        auto got = s.GetChangeset(t.ChangesetID);
        if (!got) {
          // Only "not found" is reworded for the user; other errors go on unchanged.
          if (clibase::ChainGRPCStatus(got.error()) == rpc::Code::kNotFound) {
            return Fail(clibase::UserError(
                "changeset_not_found",
                "no changeset or landed commit " + t.ChangesetID,
                "Check the id with vn cs list."));
          }
          return std::unexpected(got.error());
        }
        const v1::Changeset& cs = *got;
        std::string shown = ShownChangesetID(cs);
        std::string link = WebLink(app, "/cs/" + shown);
        // True when the argument could be a commit id and does not select the changeset by its own
        // id. The changeset was then found through the commit it landed as.
        bool from_commit =
            model::CommitIDLookupPrefix(t.ChangesetID).has_value() &&
            !model::SameChangesetSelector(t.ChangesetID, cs.id());
        // Written to stderr so that stdout holds just the link. JSON readers get the same fact
        // from the from_commit field.
        if (from_commit && !opts.quiet && !opts.JSONOutput()) {
          app.Stderr() << fmt::format(
              "{} is the commit changeset {} landed as; this is the "
              "changeset's link.\n",
              t.ChangesetID, shown);
        }
        if (opts.JSONOutput()) {
          encoding::Json j = encoding::Json::object();
          j["changeset_id"] = cs.id();
          j["changeset"] = shown;
          j["changeset_url"] = link;
          j["title"] = cs.title();
          j["status"] = cs.status();
          j["from_commit"] = from_commit;
          return app.WriteJSONOutput(opts, j);
        }
        if (!opts.quiet) app.Stdout() << link << "\n";
        return Ok();
      });
}

Status RunChangesetCheck(clibase::App& app, const Context& ctx,
                         std::string_view changeset,
                         std::string_view check_name, const Deps& deps,
                         const clibase::Options& opts,
                         std::string_view status) {
  // Checked before the session is opened, so a mistyped status costs no connection and reports
  // nothing.
  if (!model::NormalizeCheckStatus(status)) {
    return Fail(clibase::UserError("invalid_args",
                                   "check status must be pass or fail",
                                   "Pass --status pass or --status fail."));
  }
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) -> Status {
        v1::ReportCheckResultRequest req;
        req.set_changeset_id(t.ChangesetID);
        req.set_check_name(std::string(check_name));
        req.set_status(std::string(status));
        req.set_admin_override(deps.CheckAdminOverride);
        req.set_override_reason(deps.CheckOverrideReason);
        VN_TRY(resp, s.Changeset().ReportCheckResult(s.Ctx(), req));
        if (opts.JSONOutput()) return app.WriteJSONOutput(opts, WireJSON(*resp));
        if (!opts.quiet) {
          // Check name and status are taken from the server's reply, the changeset as the caller
          // wrote it.
          app.Stdout() << fmt::format("reported check {}={} for changeset {}\n",
                                      resp->check_name(), resp->status(),
                                      changeset);
        }
        return Ok();
      });
}

// Advice given after an approval has already succeeded. A failed lookup therefore ends it silently
// rather than making the command look failed. It speaks only to subjects whose id starts with
// "agent_"; others get no note.
void printApproveFollowUpNote(clibase::App& app, clibase::Session& s,
                              std::string_view changeset_id) {
  auto cs = s.GetChangeset(changeset_id);
  if (!cs) return;
  v1::GetAuthStatusRequest req;
  auto auth = s.Auth().GetAuthStatus(s.Ctx(), req);
  if (!auth) return;
  const std::string& subject = (*auth)->subject_id();
  if (!subject.starts_with("agent_")) return;
  const v1::Patchset* cur = CurrentPatchset(*cs);
  if (cur != nullptr && cur->has_submit_requirements() &&
      cur->submit_requirements().required_human_approvals() > 0) {
    app.Stderr() << fmt::format(
        "note: slice requires {} human approval(s) before submit\n",
        cur->submit_requirements().required_human_approvals());
  }
  // Also returns when there is no current patchset, as a null one touches nothing.
  if (!TouchesVornwellConfig(cur)) return;
  std::optional<v1::ActorAttribution> eff =
      EffectiveChangesetAttribution(&*cs);
  // The changeset counts as the agent's own in three cases: it is the author, it is the acting
  // subject of the attribution, or the author is the first account in its auth status.
  bool own = cs->author() == subject ||
             (eff && eff->acting_subject_id() == subject) ||
             ((*auth)->accounts_size() > 0 &&
              cs->author() == (*auth)->accounts(0));
  // A controller that is the agent itself or another agent does not count as a claim. With the
  // controller "agent_7" the note is still shown; with a controller id lacking that prefix it is
  // not.
  bool unclaimed = !eff || eff->controller_subject_id().empty() ||
                   eff->controller_subject_id() == subject ||
                   eff->controller_subject_id().starts_with("agent_");
  if (own && unclaimed) {
    app.Stderr()
        << "note: patchset modifies .vornwell/ configuration; an unclaimed "
           "agent's approval alone does not satisfy .vornwell/ path "
           "protection (a human owner/admin must approve, or claim this "
           "agent first)\n";
  }
}

Status RunChangesetApprove(clibase::App& app, const Context& ctx,
                           const clibase::Options& opts, const Deps& deps,
                           std::string_view changeset) {
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) -> Status {
        v1::ApproveChangesetRequest req;
        req.set_changeset_id(t.ChangesetID);
        VN_TRY(resp, s.Changeset().ApproveChangeset(s.Ctx(), req));
        if (opts.JSONOutput()) return app.WriteJSONOutput(opts, WireJSON(*resp));
        // Returning here also spares the two lookups that the follow-up note makes. JSON output
        // leaves even earlier for the same effect.
        if (opts.quiet) return Ok();
        app.Stdout() << fmt::format("approved patchset {} for changeset {}\n",
                                    resp->patchset_id(), changeset);
        printApproveFollowUpNote(app, s, t.ChangesetID);
        return Ok();
      });
}

Status RunChangesetAbandon(clibase::App& app, const Context& ctx,
                           const clibase::Options& opts, const Deps& deps,
                           std::string_view changeset,
                           std::string_view reason) {
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) -> Status {
        // Read before the abandon request, since its id is needed later for matching conflicts and
        // for the output. If the read fails, nothing has been changed yet.
        VN_TRY(cs, s.GetChangeset(t.ChangesetID));
        v1::AbandonChangesetRequest req;
        req.set_changeset_id(t.ChangesetID);
        req.set_reason(std::string(reason));
        VN_TRY(done, s.Changeset().AbandonChangeset(s.Ctx(), req));
        (void)done;
        // Local state is changed only after the server has accepted the abandon, so a refused
        // request leaves the workspace pointing at its changeset. A changeset named in another way
        // does not clear the current one.
        if (t.UsingWorkspaceCurrent && t.HasWorkspace) {
          State st = t.State;
          st.current_changeset_id.clear();
          st.current_patchset_id.clear();
          VN_CHECK_OK(deps.writeWorkspaceState(app, st));
        }
        if (t.HasWorkspace) {
          VN_TRY(conflicts, deps.readWorkspaceConflictState(app));
          // The saved conflict may hold either the id from the server or the one the target was
          // resolved to, so both are compared. Conflicts of another changeset are left in place.
          if (conflicts.HasConflicts &&
              (conflicts.State.changeset_id == cs.id() ||
               conflicts.State.changeset_id == t.ChangesetID)) {
            VN_CHECK_OK(deps.clearWorkspaceConflictState(app));
          }
        }
        // Output comes last in both forms, so a reported success means the local clean-up has
        // succeeded as well.
        if (opts.JSONOutput()) {
          ChangesetOutput o;
          o.changeset_id = cs.id();
          o.status = "abandoned";
          return clibase::WriteJSONOutput(app, opts, o);
        }
        if (!opts.quiet) {
          app.Stdout() << fmt::format(
              "abandoned changeset {}\n",
              clibase::FirstNonEmpty({DisplayChangesetID(&cs), t.ChangesetID}));
        }
        return Ok();
      });
}

}  // namespace vn::cmd::changeset
