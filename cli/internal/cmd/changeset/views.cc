// The read-only changeset commands: show, explain, versions, diff, status and
// list, and the entry points the history and dependency-tree commands reach.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/wait.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"

namespace vn::cmd::changeset {

namespace {

using strings::Trim;

// Terminal escape sequences handed to clibase::Colorize together with the colour flag, which is
// how the callers keep one code path for coloured and plain output.
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kBlue = "\x1b[34m";

// Shared by show and explain, which differ only in the flag passed on to PrintChangesetDetails.
// The blocked reason is rewritten in the message itself before the output is chosen, so JSON and
// text carry the same wording. JSON is tested before quiet, so asking for both still prints the
// JSON.
Status ShowBody(clibase::App& app, clibase::Session& s, const Target& t,
                const clibase::Options& opts, bool explain) {
  VN_TRY(cs, s.GetChangeset(t.ChangesetID));
  cs.set_submit_blocked_reason(
      DisplaySubmitBlockedReason(cs.submit_blocked_reason()));
  if (opts.JSONOutput()) return app.WriteJSONOutput(opts, WireJSON(cs));
  if (opts.quiet) return Ok();
  PrintChangesetDetails(app.Stdout(), cs, explain);
  return Ok();
}

// Fetches the diff, narrows it to the requested paths on the client, then produces exactly one
// form of output. The order of the tests sets the precedence: JSON, then quiet, then name_only,
// then stat, then the full diff. With both name_only and stat set, only the names are printed.
Status DiffBody(clibase::App& app, clibase::Session& s, const Target& t,
                std::string_view patchset, std::string_view from,
                std::string_view to, const std::vector<std::string>& paths,
                const Deps& deps, const clibase::Options& opts, bool name_only,
                bool stat, DiffContext dc) {
  v1::DiffChangesetRequest req;
  req.set_changeset_id(t.ChangesetID);
  req.set_patchset(Trim(patchset));
  req.set_from_patchset(Trim(from));
  req.set_to_patchset(Trim(to));
  VN_TRY(resp, s.Changeset().DiffChangeset(s.Ctx(), req));
  v1::DiffChangesetResponse r = std::move(*resp);
  // The path filter runs on the response, before any output is chosen, so each form sees the
  // narrowed list. An empty paths argument means the whole diff. The hooks in deps may be unset,
  // so each is tested before it is called.
  if (!paths.empty() && deps.FilterDiffPaths) {
    std::vector<std::string> kept =
        deps.FilterDiffPaths(t.Workspace, t.HasWorkspace,
                             std::vector<std::string>(r.changed_paths().begin(),
                                                      r.changed_paths().end()),
                             paths);
    r.clear_changed_paths();
    for (const auto& p : kept) r.add_changed_paths(p);
    if (deps.FilterUnifiedDiffByPaths) {
      // Uses the kept paths rather than the raw arguments, so that the diff text and the path list
      // are cut by the same set.
      r.set_diff(deps.FilterUnifiedDiffByPaths(
          r.diff(), std::set<std::string>(kept.begin(), kept.end())));
    }
  }
  if (opts.JSONOutput()) return app.WriteJSONOutput(opts, WireJSON(r));
  if (opts.quiet) return Ok();
  bool color = app.ColorEnabled(opts);
  std::ostream& out = app.Stdout();
  std::vector<std::string> changed(r.changed_paths().begin(),
                                   r.changed_paths().end());
  if (name_only) {
    // Without the hook, the paths are printed one per line in the same order as the response.
    if (deps.PrintPathListColor) {
      deps.PrintPathListColor(out, changed, color);
    } else {
      for (const auto& p : changed)
        out << clibase::Colorize(color, kBlue, p) << "\n";
    }
    return Ok();
  }
  if (stat) {
    // The fallback knows only the paths, so it gives a count and a list instead of per-file
    // figures.
    if (deps.PrintUnifiedDiffStatColor) {
      deps.PrintUnifiedDiffStatColor(out, changed, r.diff(), color);
    } else {
      out << fmt::format("{} changed path(s)\n", changed.size());
      if (changed.empty()) out << "  none\n";
      for (const auto& p : changed)
        out << "  " << clibase::Colorize(color, kBlue, p) << "\n";
    }
    return Ok();
  }
  std::string diff = r.diff();
  if (deps.CompactUnifiedDiff) {
    // Context is trimmed only here, after the JSON return, so structured output keeps the diff
    // without this trimming.
    diff = deps.CompactUnifiedDiff(diff, dc.Lines());
  }
  out << clibase::ColorUnifiedDiff(diff, color);
  // Turns a write that has already failed, such as one to a closed pipe, into an error instead of
  // a successful exit with a cut-off diff.
  if (!out) return Fail("write diff: output stream failed");
  return Ok();
}

}  // namespace

Status RunChangesetShow(clibase::App& app, const Context& ctx,
                        const clibase::Options& opts, const Deps& deps,
                        std::string_view changeset) {
  return deps.withChangesetSession(app, ctx, changeset,
                                   [&](clibase::Session& s, const Target& t) {
                                     return ShowBody(app, s, t, opts, false);
                                   });
}

Status RunChangesetExplain(clibase::App& app, const Context& ctx,
                           const clibase::Options& opts, const Deps& deps,
                           std::string_view changeset) {
  return deps.withChangesetSession(app, ctx, changeset,
                                   [&](clibase::Session& s, const Target& t) {
                                     return ShowBody(app, s, t, opts, true);
                                   });
}

// Lists the patchsets from a single changeset read. JSON holds just the id and the list rather
// than the full changeset message.
Status RunChangesetVersions(clibase::App& app, const Context& ctx,
                            const clibase::Options& opts, const Deps& deps,
                            std::string_view changeset) {
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) -> Status {
        VN_TRY(cs, s.GetChangeset(t.ChangesetID));
        if (opts.JSONOutput()) {
          encoding::Json j = encoding::Json::object();
          j["changeset_id"] = cs.id();
          // Created as an array, so a changeset without patchsets still yields a list.
          encoding::Json list = encoding::Json::array();
          for (const auto& p : cs.patchsets()) list.push_back(WireJSON(p));
          j["patchsets"] = std::move(list);
          return app.WriteJSONOutput(opts, j);
        }
        if (opts.quiet) return Ok();
        bool color = app.ColorEnabled(opts);
        app.Stdout() << fmt::format(
            "{} {}\n", clibase::Colorize(color, kDim, "changeset:"),
            clibase::Colorize(color, kGreen, ShownChangesetID(cs)));
        PrintPatchsetsColor(app.Stdout(), cs, color);
        return Ok();
      });
}

Status RunChangesetDiff(clibase::App& app, const Context& ctx,
                        std::string_view changeset, std::string_view patchset,
                        const Deps& deps, const clibase::Options& opts,
                        std::string_view from, std::string_view to,
                        const std::vector<std::string>& paths, bool name_only,
                        bool stat, DiffContext diff_context) {
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) {
        return DiffBody(app, s, t, patchset, from, to, paths, deps, opts,
                        name_only, stat, diff_context);
      });
}

// Any of the three flags sends the call to the diff command, with empty patchset, from, to and
// paths arguments. Patch has no argument of its own there: alone it gives the full diff, while
// together with Stat it gives only the stat, because DiffBody returns early. With no flag set, the
// plain details are shown.
Status RunShowChangeset(clibase::App& app, const Context& ctx,
                        std::string_view changeset, const Deps& deps,
                        const clibase::Options& opts,
                        const CommitShowOptions& show) {
  if (show.NameOnly || show.Stat || show.Patch) {
    return RunChangesetDiff(app, ctx, changeset, "", deps, opts, "", "", {},
                            show.NameOnly, show.Stat, show.Diff);
  }
  return RunChangesetShow(app, ctx, opts, deps, changeset);
}

// Checks are extra information here, so a failed request gives an empty list instead of an error.
// A caller therefore cannot tell a failure from a patchset that has no runs.
std::vector<CheckOutput> CurrentPatchsetChecks(const Context& ctx,
                                               std::shared_ptr<rpc::Conn> conn,
                                               std::string_view changeset_id,
                                               std::string_view patchset_id) {
  // Without a patchset there is nothing to ask about, so no request is made.
  if (patchset_id.empty()) return {};
  v1::CheckServiceClient client(conn);
  v1::ListCheckRunsRequest req;
  req.set_changeset_id(std::string(changeset_id));
  req.set_patchset_id(std::string(patchset_id));
  auto resp = client.ListCheckRuns(ctx, req);
  if (!resp) return {};
  std::vector<v1::CheckRun> runs((*resp)->runs().begin(),
                                 (*resp)->runs().end());
  std::vector<CheckOutput> out;
  // The server's runs are reduced by LatestPatchsetCheckRuns before conversion, so the output need
  // not hold one entry for each run returned.
  for (const v1::CheckRun& r : LatestPatchsetCheckRuns(runs, patchset_id)) {
    out.push_back({r.check_name(), r.status(), r.id(), r.daemon_name()});
  }
  return out;
}

namespace {

// Collects what status reports into one record, from the changeset already read plus at most one
// further request for its checks. That request uses the session's context and connection, not the
// ctx argument.
ChangesetOutput StatusRecord(const Context& ctx, clibase::Session& s,
                             const v1::Changeset& cs) {
  ChangesetOutput o;
  o.changeset_id = cs.id();
  o.patchset_id = cs.current_patchset_id();
  o.patchset_number = cs.current_patchset_number();
  o.status = cs.status();
  o.author = cs.author();
  o.original_author = cs.original_author();
  o.collaborators.assign(cs.collaborators().begin(), cs.collaborators().end());
  o.attribution = EffectiveChangesetAttribution(&cs);
  if (cs.has_submitted_attribution())
    o.submitted_attribution = cs.submitted_attribution();
  // An empty reason is kept empty and never goes through DisplaySubmitBlockedReason, so a
  // changeset that is not blocked reports no reason.
  o.submit_blocked_reason =
      cs.submit_blocked_reason().empty()
          ? ""
          : DisplaySubmitBlockedReason(cs.submit_blocked_reason());
  if (const auto* req = CurrentPatchsetSubmitRequirements(cs))
    o.submit_requirements = *req;
  o.title = cs.title();
  o.description = cs.description();
  // Checks are requested only while the changeset is still open. For a submitted or abandoned one
  // the list stays empty, which also leaves the checks section out of the text output.
  if (cs.status() != "submitted" && cs.status() != "abandoned") {
    o.checks = CurrentPatchsetChecks(s.Ctx(), s.Conn(), cs.id(),
                                     cs.current_patchset_id());
  }
  (void)ctx;
  return o;
}

}  // namespace

// Reads the changeset, optionally waits for it to land, then reports as JSON, as an exit result,
// or as text. Everything printed comes from the final read, so the wait has to finish before the
// record is built.
Status RunChangesetStatus(clibase::App& app, const Context& ctx,
                          const clibase::Options& opts, const Deps& deps,
                          std::string_view changeset, bool watch,
                          std::chrono::nanoseconds watch_timeout) {
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) -> Status {
        VN_TRY(cs, s.GetChangeset(t.ChangesetID));
        // Waiting is skipped only when the changeset is submitted and its commit id is known. One
        // marked submitted with an empty commit id is still waited for.
        if (watch && !(cs.status() == "submitted" && !cs.commit_id().empty())) {
          VN_TRY(done, WaitForChangesetSubmitted(
                           app, ctx, s.Conn(), t.ChangesetID,
                           ShownChangesetID(cs), deps, s.Config(), &cs,
                           std::chrono::duration_cast<Millis>(watch_timeout),
                           !opts.quiet && !opts.JSONOutput(), false));
          // Replaces the first read, so that the record and the text below describe the changeset
          // as it stood when the wait ended.
          cs = std::move(done.changeset);
        }
        ChangesetOutput o = StatusRecord(ctx, s, cs);
        if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, o);
        // Under --quiet the result itself is the answer: submitted succeeds, and any other status,
        // abandoned included, fails with changeset_not_submitted. Scripts can branch on it without
        // parsing text.
        if (opts.quiet) {
          if (cs.status() == "submitted") return Ok();
          return Fail(clibase::UserError(
              "changeset_not_submitted", "changeset is not submitted",
              "Run vn cs status without --quiet for details."));
        }
        std::ostream& w = app.Stdout();
        w << fmt::format("changeset: {}\nstatus: {}\n", ShownChangesetID(cs),
                         cs.status());
        // The title is free text, so control characters are escaped before it reaches the
        // terminal. Check and daemon names below get the same treatment.
        if (!cs.title().empty()) {
          w << fmt::format("title: {}\n", encoding::EscapeControls(cs.title()));
        }
        if (!cs.submit_blocked_reason().empty()) {
          w << fmt::format(
              "submit_blocked_reason: {}\n",
              DisplaySubmitBlockedReason(cs.submit_blocked_reason()));
        }
        // A number of zero means there is no patchset to show, so the line is left out.
        if (cs.current_patchset_number() > 0) {
          w << fmt::format("patchset: {}\n", cs.current_patchset_number());
        }
        PrintSubmitRequirements(w, CurrentPatchsetSubmitRequirements(cs));
        if (!o.checks.empty()) {
          w << "checks:\n";
          for (const CheckOutput& c : o.checks) {
            const std::string name = encoding::EscapeControls(c.name);
            if (!c.daemon.empty()) {
              w << fmt::format("  {}: {} (on {})\n", name, c.status,
                               encoding::EscapeControls(c.daemon));
            } else {
              w << fmt::format("  {}: {}\n", name, c.status);
            }
          }
        }
        return Ok();
      });
}

Status RunChangesetList(clibase::App& app, const Context& ctx,
                        std::string_view slice, std::string_view status,
                        int limit, const Deps& deps,
                        const clibase::Options& opts) {
  // An empty slice argument may be filled in from the workspace. The code, message and hint are
  // for the case where that gives no slice either, as happens outside a workspace.
  SliceResolveOptions ro;
  ro.FallbackToWorkspace = true;
  ro.MissingCode = "missing_slice";
  ro.MissingMessage = "changeset list needs a slice outside a workspace";
  ro.MissingHint = "Run vn cs list --slice <slice|account:slice>.";
  return deps.withSliceSessionOpts(
      app, ctx, slice, ro,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::ListChangesetsRequest req;
        *req.mutable_authoring_slice() = ref;
        req.set_status(Trim(status));
        req.set_limit(static_cast<int32_t>(limit));
        // Text output prints one line for each changeset, so a summary is enough for it. JSON asks
        // for the full entries, as it passes the response on whole.
        req.set_summary(!opts.JSONOutput());
        VN_TRY(resp, s.Changeset().ListChangesets(s.Ctx(), req));
        if (opts.JSONOutput())
          return app.WriteJSONOutput(opts, WireJSON(*resp));
        if (opts.quiet) return Ok();
        std::ostream& w = app.Stdout();
        std::string label = ref.account() + ":" + ref.slice();
        if (!status.empty()) {
          w << fmt::format("changesets for {} status={}:\n", label, status);
        } else {
          w << fmt::format("changesets for {}:\n", label);
        }
        if (resp->changesets_size() == 0) w << "  none\n";
        for (const auto& cs : resp->changesets()) PrintChangesetOneLine(w, cs);
        return Ok();
      });
}

// Opens a connection of its own for this one read, for callers that hold no session. The closer
// covers every return after the dial, including a failed request, and the changeset is moved out
// of the response, so the result does not depend on the connection.
Result<v1::Changeset> GetChangeset(clibase::App& app, const Context& ctx,
                                   std::string_view changeset_id,
                                   const Deps& deps, const UserConfig& cfg) {
  VN_TRY(conn, app.DialServer(ctx, cfg.server_addr));
  ConnCloser closer{conn};
  v1::ChangesetServiceClient client(conn);
  v1::GetChangesetRequest req;
  req.set_changeset_id(std::string(changeset_id));
  VN_TRY(resp, client.GetChangeset(deps.authContext(app, ctx, cfg), req));
  return std::move(*resp);
}

}  // namespace vn::cmd::changeset
