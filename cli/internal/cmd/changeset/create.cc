// `vn create`: the workspace's edits as a new changeset in a dependency tree
// (on the current changeset, beside it, as a new root, or on a chosen base),
// with the edits taken against the chosen parent. `vn cs create` is in
// create_standalone.cc.
#include <fmt/format.h>

#include <set>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/create_edits.h"
#include "cli/internal/cmd/changeset/create_reuse.h"
#include "cli/internal/cmd/changeset/create_stack.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/journal.h"
#include "cli/internal/cmd/changeset/modify_internal.h"
#include "cli/internal/cmd/changeset/submit.h"
#include "cli/internal/cmd/changeset/submit_automations.h"
#include "cli/internal/cmd/changeset/submit_results.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/scan.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/stack.h"
#include "cli/internal/worktree/tree_answer.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

namespace {

using strings::Trim;

Error ParentHasNoPatchset() {
  return Refuse("parent_has_no_patchset",
                "base changeset has no current patchset",
                "Run vn modify on the parent before creating a child.");
}

}  // namespace

// The local hooks before create. A root or hooks snapshot that cannot be
// read skips them, and says so.
Result<bool> RunCreateHooks(clibase::App& app, const Context& ctx,
                            const Deps& deps, const clibase::Options& opts,
                            std::shared_ptr<rpc::Conn> conn,
                            const UserConfig& user, const workspace::Config& ws,
                            const std::vector<v1::FileEdit>& edits,
                            std::string_view title) {
  auto root = deps.workspaceRoot(app);
  Result<workspace::BaseSnapshot> snap =
      root ? (deps.LoadBaseSnapshotForHooks ? deps.LoadBaseSnapshotForHooks(ws)
                                            : deps.readBaseSnapshot(app))
           : Result<workspace::BaseSnapshot>(std::unexpected(root.error()));
  if (!snap) {
    if (!opts.quiet) {
      app.Stderr() << "warning: local hooks skipped: " << snap.error().Text()
                   << "\n";
    }
    return false;
  }
  VN_TRY(res, deps.RunWorkspaceHooks(ctx, opts, std::move(conn), user, ws,
                                     *root, *snap, {"pre-create", "commit-msg"},
                                     editSlicePaths(edits), title, false));
  return res.Autofix;
}

// The title, the workspace's metadata and the connection.
Status StackCreate::LoadWorkspace() {
  VN_TRY(t, RequiredCommandMessage(app, r.title_in, "Changeset title: ",
                                   "create requires --message", opts,
                                   "Run vn create --message <title>."));
  title = std::move(t);
  VN_TRY(l, deps.loadLocalState(app));
  local = std::move(l);
  st = local.state;
  if (st.active_stack_id.empty() && st.current_changeset_id.empty() &&
      !st.current_patchset_id.empty()) {
    return Fail(clibase::UserError(
        "unsupported_workspace_state",
        "workspace metadata is from an unsupported pre-dependency format",
        "Run vn init in a new directory or use a one-time migration tool."));
  }
  VN_TRY(c, app.DialServer(ctx, local.user.server_addr));
  conn = std::move(c);
  closer.emplace(conn);
  call = deps.authContext(app, ctx, local.user);
  changesets.emplace(conn);
  stacks.emplace(conn);
  return Ok();
}

Result<v1::Changeset> StackCreate::GetChangeset(std::string_view id) {
  v1::GetChangesetRequest req;
  req.set_changeset_id(std::string(id));
  VN_TRY(cs, changesets->GetChangeset(call, req));
  return std::move(*cs);
}

Result<v1::ChangesetStack> StackCreate::GetTree(std::string_view id) {
  v1::GetStackRequest req;
  req.set_stack_id(std::string(id));
  VN_TRY(t, worktree::GetTree(call, *stacks, req, {st.current_patchset_id}));
  return std::move(*t);
}

// A standalone current changeset: one that is gone, submitted or abandoned
// is left, one in a tree names the tree, and an open draft refuses a create
// without --base.
Status StackCreate::SettleCurrentChangeset() {
  if (!st.active_stack_id.empty() || st.current_changeset_id.empty()) {
    return Ok();
  }
  auto cur = GetChangeset(st.current_changeset_id);
  if (!cur) {
    if (!IsNotFound(cur.error())) return std::unexpected(cur.error());
    st.current_changeset_id.clear();
    st.current_patchset_id.clear();
  } else if (cur->status() == "submitted" || cur->status() == "abandoned") {
    st.current_changeset_id.clear();
    st.current_patchset_id.clear();
  } else if (!cur->stack_id().empty()) {
    st.active_stack_id = cur->stack_id();
  } else if (!base_given) {
    std::string short_id = ShortID(cur->id());
    return std::unexpected(
        Refuse("workspace_changeset_exists",
               "workspace already has standalone draft changeset " + short_id,
               "Submit or abandon it first (vn submit " + short_id +
                   "), or update it with vn cs update."));
  }
  return Ok();
}

// The workspace's active tree, the one the new changeset joins unless it
// starts a tree of its own.
Status StackCreate::TakeActiveTree() {
  if (!st.active_stack_id.empty()) {
    auto t = GetTree(st.active_stack_id);
    if (t) {
      active = std::move(*t);
    } else if (!base_given) {
      return std::unexpected(t.error());
    }
  }
  fresh = r.root || !active;
  if (fresh) {
    tree.set_base_commit_id(st.base_commit_id);
  } else {
    tree = *active;
  }
  return Ok();
}

// Without --base: on the workspace's current changeset (its parent with
// --sibling), or on the landed commit of a closed tree's changeset.
Status StackCreate::PositionInWorkspaceTree() {
  base_commit = st.base_commit_id;
  std::string selector = r.root ? "" : st.current_changeset_id;
  if (r.sibling && !selector.empty()) {
    const v1::ChangesetStackEntry* e =
        StackEntryByChangesetSelector(&tree, selector);
    if (e == nullptr) {
      return std::unexpected(
          Refuse("stack_entry_not_found", "active changeset not found",
                 "Run vn deps to inspect available changesets."));
    }
    selector = e->parent_changeset_id();
  }
  if (!fresh && tree.status() == "closed" && !r.sibling) {
    if (!selector.empty()) {
      auto landed = GetChangeset(selector);
      if (landed && landed->status() == "submitted" &&
          !landed->commit_id().empty()) {
        base_commit = landed->commit_id();
        auto lazy = deps.currentLazyWorkspace();
        if (lazy && !*lazy) landed_parent = true;
        anchor = selector;
      }
    }
    selector.clear();
    fresh = true;
  }
  if (!selector.empty()) {
    VN_TRY(parent, GetChangeset(selector));
    if (parent.current_patchset_id().empty())
      return std::unexpected(ParentHasNoPatchset());
    parent_id = parent.id();
    parent_ps = parent.current_patchset_id();
    anchor = parent_id;
  }
  return Ok();
}

// With --base: on the named open changeset of this slice (beside it with
// --sibling); a standalone base starts a tree and lends it its title and
// base.
Status StackCreate::PositionOnBase() {
  const workspace::Config& ws = local.workspace;
  VN_TRY(b, GetChangeset(base));
  if (b.has_authoring_slice() && (b.authoring_slice().account() != ws.account ||
                                  b.authoring_slice().slice() != ws.slice)) {
    return std::unexpected(
        Refuse("slice_mismatch",
               fmt::format("base changeset {} belongs to {}:{}, not {}:{}",
                           ShortID(b.id()), b.authoring_slice().account(),
                           b.authoring_slice().slice(), ws.account, ws.slice),
               "Workspaces cannot stack across slices."));
  }
  if (b.status() == "abandoned") {
    return std::unexpected(Refuse("invalid_base", "base changeset is abandoned",
                                  "Choose an open changeset or run vn sync."));
  }
  if (b.status() == "submitted") {
    return std::unexpected(
        Refuse("invalid_base", "base changeset is already submitted",
               "Run vn sync and create a new changeset without --base."));
  }
  if (Trim(b.stack_id()).empty()) {
    tree = v1::ChangesetStack();
    tree.set_base_commit_id(
        clibase::FirstNonEmpty({b.base_commit_id(), st.base_commit_id}));
    tree.set_root_entry_id(b.id());
    v1::ChangesetStackEntry* e = tree.add_entries();
    e->set_changeset_id(b.id());
    *e->mutable_changeset() = b;
    fresh = true;
    lends = true;
    lend_title = Trim(b.title());
    lend_base = b.base_commit_id();
  } else {
    if (active && active->id() == b.stack_id()) {
      tree = *active;
    } else {
      VN_TRY(t, GetTree(b.stack_id()));
      tree = std::move(t);
    }
    if (tree.status() == "closed") {
      return std::unexpected(
          Refuse("invalid_base", "base changeset's dependency tree is closed",
                 "Run vn sync and create a new changeset without --base."));
    }
    fresh = false;
  }
  base_commit = clibase::FirstNonEmpty(
      {tree.base_commit_id(), b.base_commit_id(), st.base_commit_id});
  parent_id = b.id();
  parent_ps = b.current_patchset_id();
  if (r.sibling) {
    const v1::ChangesetStackEntry* e =
        StackEntryByChangesetSelector(&tree, b.id());
    if (e == nullptr) {
      return std::unexpected(
          Refuse("stack_entry_not_found", "base changeset not found",
                 "Run vn deps to inspect available changesets."));
    }
    std::string pid = e->parent_changeset_id();
    if (!pid.empty()) {
      VN_TRY(p, GetChangeset(pid));
      parent_id = p.id();
      parent_ps = p.current_patchset_id();
    } else {
      parent_id.clear();
      parent_ps.clear();
      lends = false;
    }
  }
  if (!parent_id.empty() && parent_ps.empty())
    return std::unexpected(ParentHasNoPatchset());
  anchor = parent_id;
  return Ok();
}

// The edits of the new changeset, after the local hooks and their fixes.
Result<bool> StackCreate::ComputeEdits(Status* done) {
  const UserConfig& user = local.user;
  const workspace::Config& ws = local.workspace;
  EditRequest er{&app,
                 ctx,
                 conn,
                 &deps,
                 opts,
                 user,
                 ws,
                 st,
                 &tree,
                 anchor,
                 repositioning,
                 active ? &*active : nullptr,
                 r.yes,
                 landed_parent};
  VN_TRY(edits, ComputeCreateEdits(er));
  ce = std::move(edits);
  if (ce.edits.empty() && !r.empty->AllowEmpty) {
    *done = NothingToChange(app, r.empty->IfChanged, opts);
    return false;
  }
  // A new changeset on the one the workspace stands on, over a checkout that
  // still shows the tree as it stood before a changeset below got a newer
  // patchset: its edits would carry the older files.
  if (ce.through && anchor == st.current_changeset_id) {
    v1::ChangesetServiceClient changesets(conn);
    VN_CHECK_OK(RefuseOlderView(
        app, deps, deps.authContext(app, ctx, user), changesets, ws, tree,
        anchor, st.current_patchset_id, ce.ancestors, ce.edits, "vn create"));
  }
  if (!r.no_verify && deps.RunWorkspaceHooks) {
    VN_TRY(autofix, RunCreateHooks(app, ctx, deps, opts, conn, user, ws,
                                   ce.edits, title));
    if (autofix) {
      VN_TRY(again, ce.recompute());
      ce.edits = std::move(again);
      ce.effective = EffectiveEdits(ce, anchor, ws);
    }
  }
  // Conflict markers never reach a patchset, in a new changeset as in a
  // modify.
  VN_CHECK_OK(
      RefuseMarkedEdits(deps.worktreeHost(app), ws, ce.edits, "vn create"));
  return true;
}

// The tree an interrupted create that starts a tree made before it could
// record the id: the one open tree of the slice with no entries that was
// not there before the run's first call. Empty when there is none, or more
// than one (an empty tree holds nothing, so none is taken on a guess).
Result<std::string> StackCreate::FindMadeTree(const CreateJournal& prev) {
  if (!prev.listed) return std::string();
  v1::ListStacksRequest req;
  *req.mutable_authoring_slice() = WorkspaceSlice(local.workspace);
  req.set_status("open");
  VN_TRY(listed, stacks->ListStacks(call, req));
  const std::set<std::string> known(prev.known_tree_ids.begin(),
                                    prev.known_tree_ids.end());
  std::vector<std::string> made;
  for (const auto& t : listed->stacks()) {
    if (t.entries_size() == 0 && !known.contains(t.id()))
      made.push_back(t.id());
  }
  return made.size() == 1 ? made.front() : std::string();
}

// The changeset an interrupted create made in the tree before it could
// record the id: the entry on the journalled parent that was not in the tree
// before the run's first call (by the journalled title for a journal that
// did not record the entries). Two such entries are refused, named: one of
// them was made by someone else, and which is not for this run to guess.
Result<std::string> StackCreate::FindMadeEntry(const CreateJournal& prev,
                                               std::string_view made_tree) {
  VN_TRY(t, GetTree(made_tree));
  const std::set<std::string> known(prev.known_changeset_ids.begin(),
                                    prev.known_changeset_ids.end());
  std::vector<std::string> made;
  for (const auto& e : t.entries()) {
    if (e.parent_changeset_id() != prev.parent_changeset_id) continue;
    const bool is_new = prev.listed ? !known.contains(e.changeset_id())
                                    : e.changeset().title() == prev.title;
    if (is_new) made.push_back(e.changeset_id());
  }
  return TheOneMade(made, "vn create");
}

// What an interrupted create at the same position made on the server: the
// changeset by its recorded id, else the tree and entry that were not there
// before its first call (the run was cut short before it recorded the id).
// tree_id and cs are set from it; a fresh tree that was made without its
// changeset is reused. A changeset reused under another title than this run
// asks for takes this run's title: the retry says what the user wants now.
Status StackCreate::AdoptJournalled(const CreateJournal& prev) {
  if (prev.standalone || prev.fresh != fresh ||
      prev.parent_changeset_id != parent_id ||
      (!fresh && prev.tree_id != tree.id())) {
    if (!prev.changeset_id.empty() && !opts.quiet) {
      app.Stderr() << fmt::format(
          "note: an interrupted vn create made changeset {} elsewhere in the "
          "dependency tree; it is left as it is\n",
          ShortID(prev.changeset_id));
    }
    return Ok();
  }
  std::string made_tree = prev.tree_id;
  if (made_tree.empty() && prev.fresh) {
    VN_TRY(found, FindMadeTree(prev));
    made_tree = std::move(found);
  }
  std::string id = prev.changeset_id;
  if (id.empty() && !made_tree.empty()) {
    VN_TRY(found, FindMadeEntry(prev, made_tree));
    id = std::move(found);
  }
  if (!id.empty()) {
    VN_TRY(reused, ReuseJournalled(app, opts, *changesets, call, id, title,
                                   r.description, "vn create"));
    cs = std::move(reused);
  }
  if (!made_tree.empty()) tree_id = made_tree;
  if (cs && !cs->stack_id().empty()) tree_id = cs->stack_id();
  return Ok();
}

Status StackCreate::ListKnown(CreateJournal* j) {
  j->listed = true;
  if (!tree_id.empty()) {
    for (const auto& e : tree.entries())
      j->known_changeset_ids.push_back(e.changeset_id());
    return Ok();
  }
  v1::ListStacksRequest req;
  *req.mutable_authoring_slice() = WorkspaceSlice(local.workspace);
  req.set_status("open");
  VN_TRY(listed, stacks->ListStacks(call, req));
  for (const auto& t : listed->stacks()) j->known_tree_ids.push_back(t.id());
  return Ok();
}

// The tree (when the changeset starts one), the entry, the bundled check
// runs and the first patchset; each id the server gives is recorded in the
// create journal before the next call.
Status StackCreate::CreateOnServer() {
  const workspace::Config& ws = local.workspace;
  tree_id = fresh ? "" : tree.id();
  // A workspace without a root of its own (a lazy one) keeps no journal.
  const std::string root = deps.workspaceRoot(app).value_or("");
  journal_root = root;
  auto record = [&](const CreateJournal& j) -> Status {
    return root.empty() ? Ok() : WriteCreateJournal(root, j);
  };
  if (!root.empty()) {
    VN_TRY(prev, ReadCreateJournal(root));
    if (prev) VN_CHECK_OK(AdoptJournalled(*prev));
  }
  journal = CreateJournal{fresh,       tree_id, parent_id,         parent_ps,
                          base_commit, title,   cs ? cs->id() : ""};
  CreateJournal& j = journal;
  if (!root.empty() && !cs) VN_CHECK_OK(ListKnown(&j));
  VN_CHECK_OK(record(j));
  if (tree_id.empty()) {
    v1::CreateStackRequest req;
    *req.mutable_authoring_slice() = WorkspaceSlice(ws);
    req.set_target_ref(std::string(model::kMainRef));
    if (lends) {
      req.set_title(clibase::FirstNonEmpty({lend_title, title}));
      req.set_base_commit_id(clibase::FirstNonEmpty({lend_base, base_commit}));
    } else {
      req.set_title(title);
      req.set_base_commit_id(base_commit);
    }
    VN_TRY(made, stacks->CreateStack(call, req));
    VN_CHECK_OK(FaultAfter("create_tree"));
    tree_id = made->id();
    j.tree_id = tree_id;
    VN_CHECK_OK(record(j));
  }
  if (!cs) {
    v1::AddStackEntryRequest add;
    add.set_stack_id(tree_id);
    add.set_title(title);
    add.set_description(std::string(r.description));
    add.set_parent_changeset_id(parent_id);
    add.set_parent_patchset_id(parent_ps);
    VN_TRY(entry, stacks->AddStackEntry(call, add));
    cs = std::move(entry);
    VN_CHECK_OK(FaultAfter("create_changeset"));
    j.changeset_id = cs->id();
    VN_CHECK_OK(record(j));
  }

  if (const v1::Patchset* p =
          UploadedFirstPatchset(*cs, base_commit, ce.edits)) {
    ps = std::make_unique<v1::Patchset>(*p);
    return Ok();
  }
  std::vector<v1::BundledCheckRun> runs;
  if (deps.ResolveBundledCheckRuns) {
    bool skip = deps.NoLocalCI || (r.submit && !deps.LocalCI);
    std::string commit = clibase::FirstNonEmpty(
        {st.base_commit_id, base_commit, ws.base_commit_id});
    VN_TRY(got,
           deps.ResolveBundledCheckRuns(ctx, opts, ws, commit, ce.effective,
                                        ce.edits, deps.LocalCI, skip));
    runs = std::move(got);
  }
  v1::UpdateChangesetRequest up;
  up.set_changeset_id(cs->id());
  up.set_expected_current_patchset_id(cs->current_patchset_id());
  up.set_base_commit_id(base_commit);
  for (const auto& e : ce.edits) *up.add_file_edits() = e;
  up.set_conversation_id(ws.conversation_id);
  for (const auto& run : runs) *up.add_bundled_check_runs() = run;
  if (!parent_ps.empty()) {
    up.set_base_kind("patchset");
    up.set_base_patchset_id(parent_ps);
    up.set_expected_parent_patchset_id(parent_ps);
  }
  VN_TRY(patchset, changesets->UpdateChangeset(call, up));
  ps = std::move(patchset);
  VN_CHECK_OK(FaultAfter("create_patchset"));
  j.patchset_id = ps->id();
  return record(j);
}

// The workspace onto the new changeset: the base of a landed parent, the
// files of a new position, and the state.
Status StackCreate::MoveWorkspace() {
  if (landed_parent) {
    st.base_commit_id = base_commit;
    workspace::BaseSnapshot snap = ce.diff_base;
    snap.commit_id = base_commit;
    VN_CHECK_OK(deps.writeBaseSnapshot(app, snap));
  }
  if (repositioning && !ce.moved.empty()) {
    // The state names the new changeset only once the files stand on its
    // parent; a move that cannot run is the run's failure.
    if (!deps.MaterializeSnapshotDeltaAt) {
      return Fail("snapshot materializer callback is not configured");
    }
    VN_TRY(ws_root, deps.workspaceRoot(app));
    workspace::BaseSnapshot from = ce.diff_base, to = ce.parent_snapshot;
    from.commit_id = ce.workspace_base.commit_id;
    to.commit_id = ce.workspace_base.commit_id;
    VN_CHECK_OK(deps.MaterializeSnapshotDeltaAt(
        ctx, conn, local.user, local.workspace, ws_root, from, to, &ce.moved));
  }
  if (r.submit && !journal_root.empty()) {
    // Owed from the moment the state names the changeset: a run cut short
    // after it is finished by the next create --submit.
    journal.changeset_id = cs->id();
    journal.patchset_id = ps->id();
    journal.submit_owed = true;
    VN_CHECK_OK(WriteCreateJournal(journal_root, journal));
  }
  st.current_changeset_id = cs->id();
  st.current_patchset_id = ps->id();
  st.active_stack_id = tree_id;
  VN_CHECK_OK(deps.writeWorkspaceState(app, st));
  // The conflicts a sync recorded over edits no changeset held are settled:
  // the new changeset holds those edits, and none holds a marker.
  VN_TRY(record, deps.readWorkspaceConflictState(app));
  if (record.HasConflicts && Trim(record.State.changeset_id).empty())
    VN_CHECK_OK(deps.clearWorkspaceConflictState(app));
  VN_CHECK_OK(FaultAfter("create_state"));
  if (r.submit) return Ok();
  return journal_root.empty() ? Ok() : RemoveCreateJournal(journal_root);
}

Error StackCreate::NamingCreated(const Error& err) const {
  return NamingCreatedChangeset(err, cs->id(), "vn create");
}

Status StackCreate::Run() {
  VN_CHECK_OK(r.empty->Validate());
  VN_CHECK_OK(LoadWorkspace());
  VN_TRY(finished, FinishOwedSubmit());
  if (finished) return result;
  base = Trim(r.base_in);
  if (r.root && !base.empty()) {
    return std::unexpected(
        Refuse("invalid_args", "use --root or --base, not both"));
  }
  base_given = !base.empty();
  VN_CHECK_OK(SettleCurrentChangeset());
  VN_CHECK_OK(TakeActiveTree());
  VN_CHECK_OK(base_given ? PositionOnBase() : PositionInWorkspaceTree());
  repositioning =
      base_given && !parent_id.empty() &&
      !(!st.active_stack_id.empty() && tree.id() == st.active_stack_id &&
        parent_id == st.current_changeset_id);
  Status done = Ok();
  VN_TRY(proceed, ComputeEdits(&done));
  if (!proceed) return done;
  VN_CHECK_OK(FaultAfter("create_edits"));
  for (Status (StackCreate::*step)() :
       {&StackCreate::CreateOnServer, &StackCreate::MoveWorkspace,
        &StackCreate::DescribeCreated}) {
    Status s = (this->*step)();
    if (!s) return Fail(cs ? NamingCreated(s.error()) : s.error());
  }
  if (r.submit) VN_CHECK_OK(SubmitAndSettle());
  if (opts.JSONOutput()) {
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
  }
  return result;
}

Status RunStackCreateWithVerify(
    clibase::App& app, const Context& ctx, std::string_view title_in,
    std::string_view description, bool root, const Deps& deps,
    const clibase::Options& opts, std::string_view base_in, bool sibling,
    bool all, bool submit, std::chrono::nanoseconds watch_timeout,
    const EmptyChangesetOptions& empty, bool yes, bool no_verify) {
  (void)all;
  const StackCreateRequest r{title_in, description, root,          base_in,
                             sibling,  submit,      watch_timeout, &empty,
                             yes,      no_verify};
  return StackCreate(app, ctx, deps, opts, r).Run();
}

}  // namespace vn::cmd::changeset