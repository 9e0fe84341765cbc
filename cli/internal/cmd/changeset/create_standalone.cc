// `vn cs create`: one changeset outside any tree, journalled as `vn create`
// is, so a retry after a failure reuses what the interrupted run made.
#include <fmt/format.h>

#include <set>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/create_edits.h"
#include "cli/internal/cmd/changeset/create_reuse.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/journal.h"
#include "cli/internal/cmd/changeset/modify_internal.h"
#include "cli/internal/cmd/changeset/submit.h"
#include "cli/internal/cmd/changeset/submit_automations.h"
#include "cli/internal/cmd/changeset/submit_results.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/scan.h"
#include "cli/internal/worktree/source.h"
#include "contracts/model/model.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

namespace {

// Filled by CreateStandaloneOnServer and taken apart by RunChangesetCreateWithOptions. On success
// cs and ps are both set, which the caller relies on when it reads their ids without a null check.
struct StandaloneMade {
  std::unique_ptr<v1::Changeset> cs;
  std::unique_ptr<v1::Patchset> ps;
  std::string journal_root;  // empty when no journal was kept
};

// The server half of vn cs create, journalled as vn create's: the
// changeset an interrupted run made is reused (by its recorded id, else as
// the one draft of the slice that was not there before that run's first
// call), and a first patchset it uploaded with these very edits is the one.
// Every failure once the changeset exists names it.
Result<StandaloneMade> CreateStandaloneOnServer(
    clibase::App& app, const Context& ctx, const Context& call,
    const v1::ChangesetServiceClient& changesets, const Deps& deps,
    const clibase::Options& opts, const workspace::Config& ws, const State& st,
    std::string_view title, std::string_view description,
    const worktree::FileEdits& edits, bool submit) {
  StandaloneMade made;
  // A workspace without a root of its own (a lazy one) keeps no journal.
  const std::string root = deps.workspaceRoot(app).value_or("");
  made.journal_root = root;
  // With no root this does nothing and succeeds, so the steps below can record at each point
  // without asking whether a journal is kept.
  auto record = [&](const CreateJournal& j) -> Status {
    return root.empty() ? Ok() : WriteCreateJournal(root, j);
  };
  auto fault = [&](std::string_view stage) {
    return workspace::TestFaultAfter(app.Getenv(workspace::kTestFailAfterEnv),
                                     stage);
  };
  // Run once to compare with an earlier run's list and once to take this run's own. Both lists
  // must come from the same filter, or a draft that only one of them covers would look newly made.
  auto drafts = [&]() -> Result<std::vector<std::string>> {
    v1::ListChangesetsRequest req;
    *req.mutable_authoring_slice() = WorkspaceSlice(ws);
    req.set_status("draft");
    req.set_summary(true);
    VN_TRY(listed, changesets.ListChangesets(call, req));
    std::vector<std::string> ids;
    for (const auto& c : listed->changesets()) ids.push_back(c.id());
    return ids;
  };
  std::optional<CreateJournal> prev;
  if (!root.empty()) {
    VN_TRY(read, ReadCreateJournal(root));
    prev = std::move(read);
  }
  // A journal left by a create in a tree, or by one on another base commit, is passed over here:
  // its changeset is not the one this run would make.
  if (prev && prev->standalone && prev->base_commit_id == st.base_commit_id) {
    std::string id = prev->changeset_id;
    // No id but a list means the earlier run stopped between its first record and the one after
    // CreateChangeset, so the server may hold a changeset the journal does not name. With known
    // ids A and B and drafts A, B and C now, fresh is just C, which is reused; with A and B alone
    // it is empty and a new changeset is made. The listed flag tells an empty list from one that
    // was not taken.
    if (id.empty() && prev->listed) {
      VN_TRY(now, drafts());
      const std::set<std::string> known(prev->known_changeset_ids.begin(),
                                        prev->known_changeset_ids.end());
      std::vector<std::string> fresh;
      for (const auto& d : now)
        if (!known.contains(d)) fresh.push_back(d);
      VN_TRY(one, TheOneMade(fresh, "vn cs create"));
      id = std::move(one);
    }
    // ReuseJournalled gives null for a changeset that is gone or no longer a draft; made.cs then
    // stays null and the run creates one as if there were no journal.
    if (!id.empty()) {
      VN_TRY(reused, ReuseJournalled(app, opts, changesets, call, id, title,
                                     description, "vn cs create"));
      made.cs = std::move(reused);
    }
  }
  CreateJournal j;
  j.standalone = true;
  j.fresh = true;
  j.base_commit_id = st.base_commit_id;
  j.title = std::string(title);
  // A known id makes the list unnecessary. Otherwise the drafts have to be listed before
  // CreateChangeset, since a later list would hold the new changeset too and a retry could not
  // tell it apart.
  if (made.cs) {
    j.changeset_id = made.cs->id();
  } else if (!root.empty()) {
    VN_TRY(known, drafts());
    j.known_changeset_ids = std::move(known);
    j.listed = true;
  }
  // Written before the server is asked for a new changeset: a run cut off during that call still
  // leaves the list a retry needs.
  VN_CHECK_OK(record(j));
  if (!made.cs) {
    v1::CreateChangesetRequest creq;
    *creq.mutable_authoring_slice() = WorkspaceSlice(ws);
    creq.set_target_ref(std::string(model::kMainRef));
    creq.set_base_commit_id(st.base_commit_id);
    creq.set_title(std::string(title));
    creq.set_description(std::string(description));
    VN_TRY(cs, changesets.CreateChangeset(call, creq));
    made.cs = std::move(cs);
    VN_CHECK_OK(fault("create_changeset"));
    j.changeset_id = made.cs->id();
    VN_CHECK_OK(record(j));
  }
  auto upload = [&]() -> Status {
    if (const v1::Patchset* p =
            UploadedFirstPatchset(*made.cs, st.base_commit_id, edits)) {
      // p points into made.cs, so the patchset is copied for made.ps to own. Neither the checks
      // nor the upload run again.
      made.ps = std::make_unique<v1::Patchset>(*p);
      return Ok();
    }
    std::vector<v1::BundledCheckRun> runs;
    if (deps.ResolveBundledCheckRuns) {
      // NoLocalCI skips in either case; a create that also submits skips unless LocalCI is set. So
      // submit with neither flag gives true, submit with LocalCI alone gives false, and a create
      // without submit skips only under NoLocalCI.
      bool skip = deps.NoLocalCI || (submit && !deps.LocalCI);
      VN_TRY(r, deps.ResolveBundledCheckRuns(ctx, opts, ws, st.base_commit_id,
                                             edits, edits, deps.LocalCI, skip));
      runs = std::move(r);
    }
    v1::UpdateChangesetRequest up;
    up.set_changeset_id(made.cs->id());
    up.set_expected_current_patchset_id(made.cs->current_patchset_id());
    up.set_base_commit_id(st.base_commit_id);
    for (const auto& e : edits) *up.add_file_edits() = e;
    up.set_conversation_id(ws.conversation_id);
    for (const auto& r : runs) *up.add_bundled_check_runs() = r;
    VN_TRY(ps, changesets.UpdateChangeset(call, up));
    made.ps = std::move(ps);
    VN_CHECK_OK(fault("create_patchset"));
    j.patchset_id = made.ps->id();
    return record(j);
  };
  // The early returns of upload, from the checks to the journal write, meet in this one place and
  // get the changeset's id added.
  if (Status s = upload(); !s) {
    return std::unexpected(
        NamingCreatedChangeset(s.error(), made.cs->id(), "vn cs create"));
  }
  return made;
}

}  // namespace

Status RunChangesetCreateWithOptions(clibase::App& app, const Context& ctx,
                                     std::string_view title,
                                     std::string_view description, bool yes,
                                     const Deps& deps,
                                     const clibase::Options& opts, bool submit,
                                     std::chrono::nanoseconds watch_timeout,
                                     const EmptyChangesetOptions& empty) {
  VN_CHECK_OK(empty.Validate());
  VN_TRY(local, deps.loadLocalState(app));
  const UserConfig& user = local.user;
  const workspace::Config& ws = local.workspace;
  State st = local.state;
  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  ConnCloser closer{conn};
  Context call = deps.authContext(app, ctx, user);
  v1::ChangesetServiceClient changesets(conn);
  VN_CHECK_OK(GuardChangesetCreate(app, ctx, changesets, deps, user, st));
  worktree::Host host = deps.worktreeHost(app);
  VN_TRY(base, deps.readBaseSnapshot(app));
  auto review = [&](const worktree::FileEdits& e) {
    return ReviewEdits(app, e, &base.files, ws, opts, yes);
  };
  VN_TRY(got, worktree::SnapshotEditsReviewed(ctx, conn, base, review, host,
                                              user, ws));
  // Ends before CreateStandaloneOnServer, so a run with no edits makes no changeset and does not
  // reach the steps that read or replace the journal.
  if (got.edits.empty() && !empty.AllowEmpty) {
    return NothingToChange(app, empty.IfChanged, opts);
  }
  VN_CHECK_OK(RefuseMarkedEdits(host, ws, got.edits, "vn cs create"));
  VN_TRY(made,
         CreateStandaloneOnServer(app, ctx, call, changesets, deps, opts, ws,
                                  st, title, description, got.edits, submit));
  auto [cs, ps, root] = std::move(made);
  auto naming = [&](const Error& e) {
    return NamingCreatedChangeset(e, cs->id(), "vn cs create");
  };
  st.current_changeset_id = cs->id();
  st.current_patchset_id = ps->id();
  st.active_stack_id = cs->stack_id();
  // State first, journal second. A stop between the two leaves the journal naming a changeset that
  // a retry can reuse; with the order turned round, a stop there would leave neither of them
  // naming it.
  if (Status w = deps.writeWorkspaceState(app, st); !w)
    return Fail(naming(w.error()));
  if (!root.empty()) {
    if (Status rm = RemoveCreateJournal(root); !rm)
      return Fail(naming(rm.error()));
  }
  VN_TRY(conv, maybeAttachOrAdvanceConversation(app, ctx, conn, cs->id(), &*ps,
                                                deps, opts, user));
  if (submit) {
    // The submit's own report is the only output.
    return RunChangesetSubmit(app, ctx, cs->id(), true,
                              std::chrono::duration_cast<Millis>(watch_timeout),
                              deps, opts);
  }
  std::string short_id = ShortID(cs->id());
  ChangesetOutput out;
  out.changeset_id = cs->id();
  out.patchset_id = ps->id();
  out.patchset_number = ps->number();
  out.stack_id = cs->stack_id();
  out.web_url = WebLink(app, "/cs/" + short_id);
  out.conversation = conv;
  if (deps.CollectPathOverlapWarnings) {
    v1::SliceRef slice = WorkspaceSlice(ws);
    out.overlap_warnings = deps.CollectPathOverlapWarnings(
        ctx, conn, user, &slice,
        {ps->changed_paths().begin(), ps->changed_paths().end()}, {cs->id()});
  }
  // JSON is tested before quiet, so with both set the record is still written.
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  w << fmt::format("created changeset {} patchset {}\n", short_id,
                   ps->number());
  if (!out.web_url.empty()) w << "view: " << out.web_url << "\n";
  if (conv) w << "conversation: " << formatConversationBrief(*conv) << "\n";
  PrintOverlapWarnings(w, out.overlap_warnings);
  WriteCreateAutomationsHint(app, ctx, conn, cs->id(), short_id, deps, user);
  return Ok();
}

}  // namespace vn::cmd::changeset
