// The steps of `vn create` after the changeset is made: its report, its
// submit, and the submit a create cut short before it still owes.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/create_reuse.h"
#include "cli/internal/cmd/changeset/create_stack.h"
#include "cli/internal/cmd/changeset/submit.h"
#include "cli/internal/cmd/changeset/submit_automations.h"
#include "cli/internal/cmd/changeset/submit_results.h"

namespace vn::cmd::changeset {

// The output record with the conversation and the overlap warnings, and its
// text.
Status StackCreate::DescribeCreated() {
  const UserConfig& user = local.user;
  VN_TRY(conv, maybeAttachOrAdvanceConversation(app, ctx, conn, cs->id(), &*ps,
                                                deps, opts, user));
  short_id = ShortID(cs->id());
  out.changeset_id = cs->id();
  out.patchset_id = ps->id();
  out.patchset_number = ps->number();
  out.stack_id = tree_id;
  out.web_url = WebLink(app, "/cs/" + short_id);
  out.conversation = conv;
  // A tree that cannot be read is no failure here: fetched stays empty and a null stack goes to
  // the exclusion list, which is all this copy of the tree is used for.
  std::optional<v1::ChangesetStack> fetched;
  if (auto t = GetTree(tree_id)) fetched = std::move(*t);
  if (deps.CollectPathOverlapWarnings) {
    v1::SliceRef slice = WorkspaceSlice(local.workspace);
    out.overlap_warnings = deps.CollectPathOverlapWarnings(
        ctx, conn, user, &slice,
        {ps->changed_paths().begin(), ps->changed_paths().end()},
        ExcludeChangesetIDsFromStack(cs->id(), fetched ? &*fetched : nullptr));
  }
  // SubmitCreated reads this member, along with short_id and out, so this step has to run first.
  // JSON output is not written here, as the submit still adds to out.
  text = !opts.JSONOutput() && !opts.quiet;
  if (text) {
    std::ostream& w = app.Stdout();
    w << fmt::format("created {} patchset {}\n", short_id, ps->number());
    if (!out.web_url.empty()) w << "view: " << out.web_url << "\n";
    if (conv) w << "conversation: " << formatConversationBrief(*conv) << "\n";
    w << "dependencies: " << tree_id << "\n";
    PrintOverlapWarnings(w, out.overlap_warnings);
    if (!r.submit) {
      WriteCreateAutomationsHint(app, ctx, conn, cs->id(), short_id, deps,
                                 user);
    }
  }
  return Ok();
}

// --submit: the tree submitted once the checks report; a submit that is
// blocked or does not land is the result.
Status StackCreate::SubmitCreated() {
  const UserConfig& user = local.user;
  auto resp = SubmitWhenChecksReport(
      app, ctx, conn, std::chrono::duration_cast<Millis>(r.watch_timeout), deps,
      opts, user, &st);
  // The changeset exists even though no submit answer came, so JSON callers still get its record,
  // without the submit part, before the error.
  if (!resp) {
    if (opts.JSONOutput()) {
      VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
    }
    return std::unexpected(resp.error());
  }
  DisplaySubmitStackResponse(&*resp);
  out.submit = SubmitDependenciesOutputFromProto(&*resp);
  bool blocked = resp->status() == "partial";
  std::optional<Error> not_landed = NotLandedAfterWait(*resp);
  // A blocked submit goes into result while the method itself still returns Ok. That is how
  // SubmitAndSettle tells a submit that was made from one that failed, and why it removes the
  // journal for a "partial" answer too.
  if (blocked) {
    result = Fail(clibase::UserError(
        "submit_blocked", "created " + short_id + " but could not submit it",
        "Fix what blocks it, then run vn submit."));
  } else if (not_landed) {
    result = Fail(*not_landed);
  }
  if (text) {
    WriteSubmitResultsText(app, *resp);
    if (!blocked && !not_landed) {
      WritePostSubmitAutomationsHint(
          app, short_id,
          FetchPostSubmitAutomations(app, ctx, conn, cs->id(), deps, user));
    }
  }
  if (deps.ReportFailingChecks)
    deps.ReportFailingChecks(ctx, conn, user, opts, *resp);
  return Ok();
}

Status StackCreate::SubmitAndSettle() {
  // On failure the journal stays on disk, which is what lets FinishOwedSubmit pick the submit up
  // in the next run.
  if (Status s = SubmitCreated(); !s) return Fail(SubmitNotMade(s.error()));
  // Made, whether it was blocked or not: nothing is owed any more.
  return journal_root.empty() ? Ok() : RemoveCreateJournal(journal_root);
}

Error StackCreate::SubmitNotMade(const Error& err) const {
  // The submit's own refusals say what to do.
  if (clibase::AsError(err)) return err;
  // Any other error is wrapped as retriable, with err kept as the cause, because a rerun can
  // finish from the journal.
  clibase::Error e = clibase::UserError(
      "submit_incomplete",
      fmt::format("created {} but its submit did not go through: {}",
                  ShortID(cs->id()), err.Text()),
      fmt::format("Run vn create --submit again: it submits {} once, without "
                  "making a second changeset.",
                  ShortID(cs->id())));
  e.retriable = true;
  e.cause = err;
  return e.ToError();
}

Result<bool> StackCreate::FinishOwedSubmit() {
  const std::string root = deps.workspaceRoot(app).value_or("");
  if (root.empty()) return false;
  VN_TRY(prev, ReadCreateJournal(root));
  // Each of these must hold before anything is settled. If the journal names changeset A while the
  // state names B or nothing, this is not the create the workspace stands on, and the journal is
  // left as it is.
  if (!prev || !prev->submit_owed || prev->changeset_id.empty() ||
      prev->changeset_id != st.current_changeset_id) {
    return false;
  }
  journal_root = root;
  journal = *prev;
  VN_TRY(got, GetChangeset(prev->changeset_id));
  short_id = ShortID(got.id());
  // An empty status counts as a draft in this test. With submit asked, draft or empty goes on to
  // the submit, and another status drops the journal without a note. Without submit the journal is
  // dropped whatever the status, and quiet hides just the note.
  if (!r.submit || (!got.status().empty() && got.status() != "draft")) {
    // Asked for no submit, or the submit was made: the record goes, and
    // this create goes on as it was asked.
    if (!opts.quiet && got.status() == "draft") {
      app.Stderr() << fmt::format(
          "note: vn create --submit of {} was cut short before its submit; "
          "run vn submit to submit it\n",
          short_id);
    }
    VN_CHECK_OK(RemoveCreateJournal(root));
    return false;
  }
  if (!opts.quiet) {
    app.Stderr() << fmt::format(
        "note: vn create of {} was cut short before its submit; submitting "
        "it now\n",
        short_id);
  }
  // Fills the members that DescribeCreated and SubmitCreated read, since the steps that normally
  // set them have not run.
  tree_id = got.stack_id();
  cs = std::make_unique<v1::Changeset>(got);
  for (const auto& p : got.patchsets()) {
    if (p.id() == got.current_patchset_id())
      ps = std::make_unique<v1::Patchset>(p);
  }
  if (!ps) return Fail("changeset " + short_id + " has no current patchset");
  if (Status d = DescribeCreated(); !d) return Fail(NamingCreated(d.error()));
  VN_CHECK_OK(SubmitAndSettle());
  // A submit that failed has returned above, after SubmitCreated wrote the JSON itself, so the
  // record is printed once. Returning true also covers a blocked submit, whose error waits in
  // result.
  if (opts.JSONOutput()) {
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
  }
  return true;
}

}  // namespace vn::cmd::changeset
