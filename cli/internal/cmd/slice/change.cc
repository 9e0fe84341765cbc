// `vn slice create`, `update`, `delete` and `set-runner`: the subcommands that
// change a slice on the server.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/slice/internal.h"
#include "cli/internal/workspace/metadata.h"
#include "core/strings/strings.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::slice {

namespace {

// Runs before a session is opened, so a bad count fails without a server call. Zero is allowed,
// and RunUpdate relies on that when it passes 0 for a flag that was not given.
Status CheckApprovals(int approvals, int human) {
  if (approvals < 0) {
    return Fail(clibase::UserError("invalid_args",
                                   "required approvals must be zero or greater",
                                   "Pass --required-approvals 0 or higher."));
  }
  if (human < 0) {
    return Fail(clibase::UserError(
        "invalid_args", "required human approvals must be zero or greater",
        "Pass --required-human-approvals 0 or higher."));
  }
  return Ok();
}

// "created slice acme:web", the web page when there is one, then the slice.
Status WriteSlice(clibase::App& app, const clibase::Options& opts,
                  const v1::Slice& s, std::string_view verb, bool web_page) {
  // Built once for both forms: it is handed over as the structured output, and the text form takes
  // its ref and web address from it.
  Output out = ToOutput(&s, app.EnvLookup());
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
    std::ostream& w = app.Stdout();
    w << verb << " slice " << out.ref << "\n";
    if (web_page && !out.web_url.empty()) w << "view: " << out.web_url << "\n";
    WriteText(w, s);
    return Ok();
  });
}

// The status code alone also covers other failed preconditions, so the message text is matched
// too. If the server's wording changes, RunCreate no longer recognises the case and returns the
// plain error, with or without --mkdir.
bool IsMissingIncludedPath(const Error& err) {
  return clibase::ChainGRPCStatus(err) == rpc::Code::kFailedPrecondition &&
         rpc::MessageOf(err).find("included path does not exist") !=
             std::string::npos;
}

// A later call failed after earlier ones changed the slice: the failure says
// what stays changed, so that a retry repeats only the rest.
Error PartlyDone(std::string_view code, std::string done, const Error& err,
                 std::string hint) {
  // The text joins both halves, for example "updated the definition of acme:web, then" followed by
  // the server's message.
  clibase::Error e = clibase::UserError(
      std::string(code), fmt::format("{}, then {}", done, rpc::MessageOf(err)),
      std::move(hint));
  // Keeps the server's error attached, since the new message carries only its text.
  e.cause = err;
  return e;
}

}  // namespace

// Asks the server to create the slice first and makes folders only when it answers that an
// included path is missing, then tries once more. Folders are therefore not made when the first
// try succeeds or fails for another reason.
Status RunCreate(clibase::App& app, const Deps& deps, const Context& ctx,
                 std::string_view slice, const clibase::Options& opts,
                 const CreateFlags& f) {
  VN_TRY(include, ExpandSliceIncludedPaths(f.include));
  VN_CHECK_OK(CheckApprovals(f.required_approvals, f.required_human_approvals));
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(ref, s.ResolveSliceRef(slice, false));
    // Without --include the slice covers the folder of its own name: acme:web gives /acme/web. The
    // slice called home stands for the whole account, so acme:home gives /acme.
    if (include.empty()) {
      include.push_back(ref.slice() == "home"
                            ? "/" + ref.account()
                            : "/" + ref.account() + "/" + ref.slice());
    }
    v1::CreateSliceRequest req;
    *req.mutable_ref() = ref;
    for (const auto& p : include) req.add_included_paths(p);
    req.set_visibility(f.visibility);
    req.set_required_approvals(f.required_approvals);
    req.set_required_human_approvals(f.required_human_approvals);
    req.set_approvers(strings::Trim(f.approvers));
    req.set_description(f.description);
    auto created = s.Slice().CreateSlice(s.Ctx(), req);
    // Any other failure skips this block and is returned unchanged further down.
    if (!created && IsMissingIncludedPath(created.error())) {
      const std::string& account = ref.account();
      if (!f.mkdir) {
        return Fail(clibase::UserError(
            "included_path_missing", rpc::MessageOf(created.error()),
            fmt::format("Pass --mkdir to create missing directories in "
                        "{}/home automatically, or add files there first (vn "
                        "init {}/home).",
                        account, account)));
      }
      // The function comes from the caller through deps and may be unset, so it is tested before
      // the call.
      if (!deps.MkdirMissingSlicePaths) {
        return Fail(clibase::UserError("internal_error",
                                       "mkdir support is not configured"));
      }
      // made lists the folders this run created, which the failure message below needs.
      VN_TRY(made, deps.MkdirMissingSlicePaths(ctx, s, account, include));
      // The folders were made at the cleaned paths; the slice names those.
      req.clear_included_paths();
      // Adding appends to the list, so the uncleaned paths had to be cleared first; the other
      // fields of the request stay as set for the first try.
      for (const auto& p : include) {
        req.add_included_paths(workspace::CleanGlobalPath(p));
      }
      created = s.Slice().CreateSlice(s.Ctx(), req);
      // When no folder was made there is nothing left behind to report, and the plain error below
      // is enough.
      if (!created && !made.empty()) {
        return Fail(PartlyDone(
            "slice_create_failed",
            fmt::format("created {} in {}/home", strings::Join(made, ", "),
                        account),
            created.error(),
            fmt::format("The folders stay in {}/home; run vn slice create "
                        "again without --mkdir once the cause is fixed.",
                        account)));
      }
    }
    if (!created) return Fail(created.error());
    return WriteSlice(app, opts, **created, "created", true);
  });
}

// Makes up to three separate server calls, in the order definition, description, merge-on-submit.
// Nothing is rolled back when a later one fails; the error names the parts already changed
// instead.
Status RunUpdate(clibase::App& app, const Context& ctx, std::string_view slice,
                 const clibase::Options& opts, const UpdateFlags& f) {
  // These test whether a flag was given, not its value, so zero approvals or an empty approvers
  // text still counts as a change.
  const bool definition = f.include || f.visibility || f.required_approvals ||
                          f.required_human_approvals || f.approvers;
  if (!definition && !f.description && !f.merge_on_submit) {
    return Fail(clibase::UserError(
        "invalid_args", "no slice updates requested",
        "Pass --include, --visibility, --required-approvals, "
        "--required-human-approvals, --approvers, --description, or "
        "--merge-on-submit."));
  }
  // A flag that was not given counts as 0, which passes.
  VN_CHECK_OK(CheckApprovals(f.required_approvals.value_or(0),
                             f.required_human_approvals.value_or(0)));
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(ref, s.ResolveSliceRef(slice, false));
    v1::ResolveSliceRequest rreq;
    *rreq.mutable_ref() = ref;
    VN_TRY(current, s.Slice().ResolveSlice(s.Ctx(), rreq));
    // The update sends a whole definition, so it starts from the slice's current values and the
    // given flags are laid over them. Without the copy, a change of visibility alone would send an
    // empty path list and zero approvals.
    v1::SliceDefinition d;
    const v1::SliceDefinition& cur = current->definition();
    *d.mutable_included_paths() = cur.included_paths();
    d.set_visibility(cur.visibility());
    d.set_required_approvals(cur.required_approvals());
    d.set_required_human_approvals(cur.required_human_approvals());
    d.set_approvers(cur.approvers());
    if (f.include) {
      // A bad path returns here, before any call has changed the slice.
      VN_TRY(paths, ExpandSliceIncludedPaths(*f.include));
      // The given paths replace the current list; they are not added to it.
      d.clear_included_paths();
      for (auto& p : paths) d.add_included_paths(p);
    }
    if (f.visibility) d.set_visibility(*f.visibility);
    if (f.required_approvals) d.set_required_approvals(*f.required_approvals);
    if (f.required_human_approvals)
      d.set_required_human_approvals(*f.required_human_approvals);
    if (f.approvers) d.set_approvers(strings::Trim(*f.approvers));

    // What has changed so far, for the failure of a later call.
    std::vector<std::string> done;
    // With nothing changed yet the error goes out as it is. With definition and description done,
    // the text begins "updated the definition and description of acme:web".
    auto later_failed = [&](const Error& err) -> Status {
      if (done.empty()) return Fail(err);
      return Fail(PartlyDone(
          "slice_update_incomplete",
          fmt::format("updated the {} of {}", strings::Join(done, " and "),
                      ColonRef(ref)),
          err,
          "Run vn slice update again with only the settings that did not "
          "change."));
    };
    if (definition) {
      v1::UpdateSliceDefinitionRequest req;
      req.set_slice_id(current->id());
      // Carries the hash of the definition read above, so the request says which state the edits
      // were based on.
      req.set_expected_definition_hash(current->definition_hash());
      *req.mutable_definition() = d;
      auto r = s.Slice().UpdateSliceDefinition(s.Ctx(), req);
      // This is the first call that changes anything, so its error needs no account of earlier
      // changes.
      if (!r) return Fail(r.error());
      done.push_back("definition");
    }
    // An empty text is sent as well, since only the presence of the flag is tested.
    if (f.description) {
      v1::SetSliceDescriptionRequest req;
      *req.mutable_slice() = ref;
      req.set_description(*f.description);
      auto r = s.Slice().SetSliceDescription(s.Ctx(), req);
      if (!r) return later_failed(r.error());
      done.push_back("description");
    }
    if (f.merge_on_submit) {
      v1::SetSliceMergeOnSubmitRequest req;
      *req.mutable_slice() = ref;
      req.set_enabled(*f.merge_on_submit);
      auto r = s.Slice().SetSliceMergeOnSubmit(s.Ctx(), req);
      if (!r) return later_failed(r.error());
      done.push_back("merge-on-submit setting");
    }
    // Reads the slice again so that the output shows it after all the calls. If this read fails
    // the changes are still in place, so the error lists them too.
    auto again = s.Slice().ResolveSlice(s.Ctx(), rreq);
    if (!again) return later_failed(again.error());
    return WriteSlice(app, opts, **again, "updated", true);
  });
}

Status RunDelete(clibase::App& app, const Context& ctx, std::string_view slice,
                 bool yes, const clibase::Options& opts) {
  // Refused before a session is opened, so a run without --yes makes no server call.
  if (!yes) {
    return Fail(clibase::UserError(
        "confirmation_required", "slice deletion requires --yes",
        fmt::format("Run vn slice delete {} --yes to confirm.", slice)));
  }
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(ref, s.ResolveSliceRef(slice, false));
    v1::ResolveSliceRequest rreq;
    *rreq.mutable_ref() = ref;
    // Turns the name into the id that the delete request takes. The label and id printed
    // afterwards also come from this reply, because the slice can no longer be looked up by then.
    VN_TRY(current, s.Slice().ResolveSlice(s.Ctx(), rreq));
    v1::DeleteSliceRequest req;
    req.set_slice_id(current->id());
    VN_TRY(resp, s.Slice().DeleteSlice(s.Ctx(), req));
    const std::string label =
        clibase::SliceRefLabel(current->has_ref() ? &current->ref() : nullptr);
    // Comes before the quiet test, so JSON is written even when quiet is set.
    if (opts.JSONOutput()) {
      clibase::Json j = clibase::Json::object();
      j["history_kept"] = resp->history_kept();
      j["ref"] = label;
      j["slice_id"] = current->id();
      return app.WriteJSONOutput(opts, j);
    }
    if (opts.quiet) return Ok();
    app.Stdout() << "deleted slice " << label << "\n";
    // The server decides whether history was kept; the extra line appears only when it says so.
    if (resp->history_kept()) {
      app.Stdout() << "its changesets remain, so its history stays readable "
                      "on the paths it covered; the name stays reserved\n";
    }
    return Ok();
  });
}

// Passes the runner and both flags to the server in one request. With neither --add nor --remove
// both go out as false, and the meaning of that is left to the server.
Status RunSetCIDaemon(clibase::App& app, const Context& ctx,
                      std::string_view slice, std::string_view daemon, bool add,
                      const clibase::Options& opts, bool remove) {
  if (add && remove) {
    return Fail(clibase::UserError("invalid_args",
                                   "--add and --remove cannot be used together",
                                   "Run the command once for each."));
  }
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(ref, s.ResolveSliceRef(slice, false));
    v1::SetSliceCIDaemonRequest req;
    *req.mutable_slice() = ref;
    req.set_daemon_id(std::string(daemon));
    req.set_add(add);
    req.set_remove(remove);
    auto r = s.Slice().SetSliceCIDaemon(s.Ctx(), req);
    if (!r) {
      // Not found could also refer to the slice, so the text has to name the daemon before the
      // runner advice is given; other errors are returned unchanged.
      if (clibase::ChainGRPCStatus(r.error()) == rpc::Code::kNotFound &&
          r.error().Text().find("daemon not found") != std::string::npos) {
        return Fail(clibase::UserError(
            "daemon_not_found",
            fmt::format("there is no runner {} that you can use", daemon),
            fmt::format(
                "A runner executes a slice's checks and holds its secrets, so "
                "you can name the runners you registered or that belong to an "
                "account you own or administer, and the runners their owners "
                "exposed to this slice. vn runner status --slice {} lists "
                "them; the owner of any other runner can expose it with vn "
                "runner expose <runner> {}.",
                slice, slice)));
      }
      return Fail(r.error());
    }
    // The reply already holds the changed slice, so it is not read again. The last argument leaves
    // out the web page line that create and update print.
    return WriteSlice(app, opts, **r, "updated", false);
  });
}

}  // namespace vn::cmd::slice
