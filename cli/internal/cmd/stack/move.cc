// `vn move`, `vn detach` and `vn insert`: a changeset put onto another base
// or the root, below another changeset, or swapped one step; a dependent
// detached into a tree of its own; a new changeset inserted below the
// workspace's current one.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <set>

#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/changeset/create_reuse.h"
#include "cli/internal/cmd/changeset/journal.h"
#include "cli/internal/cmd/stack/insert_journal.h"
#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/cmd/stack/topology.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/conflict.h"
#include "core/strings/strings.h"
#include "rpc/status.h"

namespace vn::cmd::stack {

namespace {

vn::Error NotFound(std::string message, std::string hint) {
  return UserFail("stack_entry_not_found", std::move(message), std::move(hint));
}
constexpr std::string_view kDepsHint =
    "Run vn deps to inspect available changesets.";
constexpr std::string_view kStackHint =
    "Run vn stack to inspect available changesets.";

bool IsDraftOrUnknown(const v1::ChangesetStackEntry& e) {
  return !e.has_changeset() || e.changeset().status().empty() ||
         e.changeset().status() == "draft";
}

// Exit code 3 when the edit left the workspace on conflicts.
Status ConflictsLeftBy(const Conflicted& c) {
  if (c.patchset == nullptr || c.patchset->conflicts_size() == 0) return Ok();
  return Fail(
      ConflictsLeftError(static_cast<size_t>(c.patchset->conflicts_size())));
}

}  // namespace

Status StackMoveOptions::Validate(bool has_changeset) const {
  int n = (OntoSet ? 1 : 0) + (!Blank(Before) ? 1 : 0) + (Up ? 1 : 0) +
          (Down ? 1 : 0);
  if (n > 1) {
    return Fail(UserFail("invalid_args",
                         "pass only one of --onto, --before, --up, or --down"));
  }
  if (n == 0 && !has_changeset) {
    return Fail(UserFail(
        "invalid_args",
        "specify a changeset or one of --up, --down, --before, or --onto",
        "Usage: vn move [changeset] [--onto <base|root> | --before "
        "<changeset> | --up | --down]"));
  }
  return Ok();
}

namespace {

// One move's reshaping of the tree on the server: each kind of move is a
// step of its own, each giving the changeset the restack starts from.
struct MoveEdit {
  const Context& actx;
  v1::ChangesetServiceClient& changesets;
  v1::ChangesetStackServiceClient& stacks;
  v1::ChangesetStack& tree;
  const v1::ChangesetStackEntry& moved;

  // The moved changeset swapped with its parent.
  Result<std::string> Down() {
    if (Blank(moved.parent_changeset_id())) {
      return Fail(
          UserFail("already_at_root",
                   "changeset is already at the base of the dependency tree"));
    }
    const v1::ChangesetStackEntry* parent =
        StackEntryByChangesetSelector(&tree, moved.parent_changeset_id());
    if (parent == nullptr)
      return Fail(
          NotFound("base changeset not found", std::string(kStackHint)));
    if (!IsDraftOrUnknown(*parent)) {
      return Fail(
          UserFail("invalid_move",
                   fmt::format("base changeset is {} and cannot be swapped",
                               parent->changeset().status()),
                   "Run vn sync to advance past closed changesets."));
    }
    const v1::ChangesetStackEntry lower = *parent;
    VN_TRY(s, SwapAdjacentStackEntries(actx, stacks, changesets, &tree, lower,
                                       moved));
    (void)s;
    return moved.changeset_id();
  }

  // The moved changeset swapped with its one open dependent.
  Result<std::string> Up() {
    auto above = OpenStackChildren(&tree, moved.changeset_id());
    if (above.empty()) {
      return Fail(UserFail("already_at_top",
                           "changeset has no dependent changesets above it"));
    }
    if (above.size() > 1) {
      return Fail(UserFail("ambiguous_move",
                           "changeset has multiple dependent changesets",
                           "Run vn move <dependent> --down or vn move --onto "
                           "to choose a branch."));
    }
    const v1::ChangesetStackEntry upper = *above.front();
    return SwapAdjacentStackEntries(actx, stacks, changesets, &tree, moved,
                                    upper);
  }

  // The moved changeset put below the one named.
  Result<std::string> Before(std::string_view before) {
    const v1::ChangesetStackEntry* target =
        StackEntryByChangesetSelector(&tree, before);
    if (target == nullptr) {
      return Fail(NotFound("target changeset for --before not found",
                           std::string(kStackHint)));
    }
    if (!IsDraftOrUnknown(*target)) {
      return Fail(UserFail(
          "invalid_move",
          fmt::format("target changeset is {}", target->changeset().status()),
          "Choose an open draft changeset."));
    }
    const v1::ChangesetStackEntry t = *target;
    return MoveStackEntryBefore(actx, stacks, changesets, &tree, moved, t);
  }

  // The changeset --onto names, checked to be an open one of this slice in
  // a tree: its id and current patchset, the new parent of the moved one.
  Result<std::pair<std::string, std::string>> OntoParent(
      std::string_view onto_id, const Config& cfg) {
    v1::GetChangesetRequest req;
    req.set_changeset_id(std::string(onto_id));
    VN_TRY(onto, changesets.GetChangeset(actx, req));
    if (onto->has_authoring_slice() &&
        (onto->authoring_slice().account() != cfg.account ||
         onto->authoring_slice().slice() != cfg.slice)) {
      return Fail(UserFail(
          "slice_mismatch",
          fmt::format("target changeset {} belongs to {}:{}, not {}:{}",
                      DisplayID(onto->id()), onto->authoring_slice().account(),
                      onto->authoring_slice().slice(), cfg.account, cfg.slice),
          "Cannot move a changeset onto a changeset in a different slice."));
    }
    if (onto->status() == "abandoned" || onto->status() == "submitted") {
      return Fail(UserFail(
          "invalid_move", fmt::format("target changeset is {}", onto->status()),
          "Choose an open draft changeset."));
    }
    if (Blank(onto->stack_id()) &&
        StackEntryByChangesetSelector(&tree, onto->id()) == nullptr) {
      return Fail(UserFail("invalid_move",
                           "target changeset is not in a dependency tree",
                           "Choose a changeset in an open dependency tree, "
                           "or run vn move --onto root."));
    }
    return std::pair{onto->id(), onto->current_patchset_id()};
  }
};

}  // namespace

Status RunMoveWithOptions(clibase::App& app, const Context& ctx,
                          std::string_view changeset, Deps deps,
                          clibase::Options opts, const StackMoveOptions& move) {
  VN_CHECK_OK(move.Validate(!Blank(changeset)));
  VN_TRY(local, LoadTreeState(app, deps, true));
  const std::string selector = !Blank(changeset)
                                   ? std::string(changeset)
                                   : Trim(local.state.current_changeset_id);
  if (selector.empty()) {
    return Fail(NotFound("no active changeset in workspace",
                         "Pass a changeset id or run vn switch <changeset> "
                         "first."));
  }
  VN_TRY(opened, OpenTree(app, ctx, deps, local));
  CommandConn closer{opened.conn};
  v1::ChangesetStack& tree = opened.tree;
  const v1::ChangesetStackEntry* found =
      StackEntryByChangesetSelector(&tree, selector);
  if (found == nullptr)
    return Fail(NotFound("changeset not found", std::string(kDepsHint)));
  const v1::ChangesetStackEntry moved = *found;
  VN_TRY(read, RefuseLocalEdits(app, ctx, opened.conn, &tree, deps, local,
                                "moving entries"));

  const Context& actx = opened.actx;
  v1::ChangesetServiceClient changesets(opened.conn);
  v1::ChangesetStackServiceClient stacks(opened.conn);
  // Journalled before the server is asked: once it has reshaped the tree,
  // the state names a changeset whose place changed, and only the move onto
  // the moved changeset, which the next switch finishes, brings the two
  // together. A failure on the way removes the journal again.
  VN_TRY(moving, RecordCheckoutMove(app, deps, kMoveEdit,
                                    local.state.current_changeset_id,
                                    moved.changeset_id(), {}, {}, &tree));
  VN_CHECK_OK(::vn::workspace::TestFaultAfter(
      app.Getenv(::vn::workspace::kTestFailAfterEnv), "move_journal"));
  std::string tree_id = local.state.active_stack_id;
  v1::RestackResponse restacked;
  MoveEdit step{actx, changesets, stacks, tree, moved};
  auto edit = [&]() -> Status {
    std::string start = moved.changeset_id();
    if (move.Down) {
      VN_TRY(s, step.Down());
      start = s;
    } else if (move.Up) {
      VN_TRY(s, step.Up());
      start = s;
    } else if (!Blank(move.Before)) {
      VN_TRY(s, step.Before(move.Before));
      start = s;
    } else {
      std::pair<std::string, std::string> parent;
      if (!Blank(move.Onto) && Trim(move.Onto) != "root") {
        VN_TRY(p, step.OntoParent(move.Onto, local.workspace));
        parent = std::move(p);
      }
      VN_CHECK_OK(Reparent(actx, stacks, &tree, local.state.active_stack_id,
                           moved.changeset_id(), parent.first, parent.second,
                           move.Order));
      if (!Blank(tree.id())) tree_id = tree.id();
    }
    VN_CHECK_OK(::vn::workspace::TestFaultAfter(
        app.Getenv(::vn::workspace::kTestFailAfterEnv), "move_reshaped"));
    v1::RestackRequest restack;
    restack.set_stack_id(tree_id);
    restack.set_start_changeset_id(start);
    VN_TRY(answer, stacks.Restack(actx, restack));
    restacked = std::move(*answer);
    return Ok();
  };
  if (Status edited = edit(); !edited) {
    VN_CHECK_OK(EndCheckoutMove(moving));
    return edited;
  }
  VN_CHECK_OK(::vn::workspace::TestFaultAfter(
      app.Getenv(::vn::workspace::kTestFailAfterEnv), "move_server"));
  State st = local.state;
  st.active_stack_id = tree_id;
  VN_TRY(done, FinishStackTopologyEdit(
                   app, ctx, opened.conn, &st, stacks, &restacked, deps,
                   local.user, local.workspace, moved.changeset_id(), &read));
  return ReportFinishedEdit(app, opts, done, "", nullptr);
}

namespace {

// The tree that holds the changeset now, when the server names one.
std::optional<v1::ChangesetStack> TreeHolding(
    const Context& actx, std::shared_ptr<rpc::Conn> conn,
    const v1::ChangesetStackServiceClient& stacks, const std::string& id,
    const std::string& held) {
  v1::ChangesetServiceClient changesets(conn);
  v1::GetChangesetRequest get;
  get.set_changeset_id(id);
  auto cs = changesets.GetChangeset(actx, get);
  if (!cs || (*cs)->stack_id().empty()) return std::nullopt;
  v1::GetStackRequest gs;
  gs.set_stack_id((*cs)->stack_id());
  auto tree = worktree::GetTree(actx, stacks, gs, {held});
  if (!tree) return std::nullopt;
  return std::move(**tree);
}

// The changeset the workspace stands on when it is what an insert of this
// title below the base patchset made and the workspace holds nothing else
// (its current patchset carries the very edits measured against the base);
// null otherwise.
Result<std::unique_ptr<v1::Changeset>> InsertedAlready(
    const v1::ChangesetServiceClient& changesets, const Context& actx,
    const std::string& current_id, std::string_view title,
    const std::string& base_ps, const std::vector<v1::FileEdit>& edits) {
  v1::GetChangesetRequest get;
  get.set_changeset_id(current_id);
  VN_TRY(cs, changesets.GetChangeset(actx, get));
  const v1::Patchset* ps = CurrentOf(*cs);
  if ((cs->title() != title && cs->title() != Trim(title)) || ps == nullptr ||
      ps->base_patchset_id() != base_ps ||
      !changeset::SameFileEdits(ps->file_edits(), edits)) {
    return std::unique_ptr<v1::Changeset>();
  }
  return cs;
}

// One vn insert once it has opened the tree: the journal it goes on from
// and what it made so far.
struct Inserting {
  clibase::App& app;
  const Context& actx;
  const v1::ChangesetServiceClient& changesets;
  const v1::ChangesetStackServiceClient& stacks;
  const LocalState& local;
  std::string root;
  std::string base_id;  // the base changeset
  std::string title;
  InsertJournal j;
  std::unique_ptr<v1::Changeset> added;
  std::unique_ptr<v1::Patchset> ps;

  // Every failure once the changeset exists names it and the way to finish.
  Status Naming(Status st) const {
    if (st || added == nullptr) return st;
    return Fail(changeset::NamingCreatedChangeset(st.error(), added->id(),
                                                  "vn insert"));
  }
  Status Record() const { return Naming(WriteInsertJournal(root, j)); }
  Status Fault(std::string_view stage) const {
    return ::vn::workspace::TestFaultAfter(
        app.Getenv(::vn::workspace::kTestFailAfterEnv), stage);
  }
};

// What an interrupted insert below the same base made: the changeset by its
// recorded id, or as the one entry below the base that was not in the tree
// before; a fresh insert records the tree as it stands.
Status TakeUpInterruptedInsert(Inserting& in, const clibase::Options& opts,
                               const v1::ChangesetStack& tree, bool journalled,
                               bool on_base, const std::string& current_id) {
  InsertJournal& j = in.j;
  if (j.changeset_id.empty() && journalled) {
    const std::set<std::string> known(j.known_changeset_ids.begin(),
                                      j.known_changeset_ids.end());
    std::vector<std::string> made;
    for (const auto& e : tree.entries()) {
      if (!known.contains(e.changeset_id()) &&
          e.parent_changeset_id() == in.base_id)
        made.push_back(e.changeset_id());
    }
    VN_TRY(one, changeset::TheOneMade(made, "vn insert"));
    j.changeset_id = std::move(one);
  }
  if (!j.changeset_id.empty()) {
    VN_TRY(reused, changeset::ReuseJournalled(in.app, opts, in.changesets,
                                              in.actx, j.changeset_id, in.title,
                                              "", "vn insert"));
    in.added = std::move(reused);
    if (in.added == nullptr) j = InsertJournal{};  // gone: start over
  }
  if (j.tree_id.empty()) {  // a fresh insert
    j.tree_id = in.local.state.active_stack_id;
    j.base_changeset_id = in.base_id;
    j.title = in.title;
    for (const auto& e : tree.entries())
      j.known_changeset_ids.push_back(e.changeset_id());
    if (on_base) j.moved_changeset_id = current_id;
  }
  return Ok();
}

// The new changeset's patchset: the one the journal names, or the
// workspace's edits over the base measured and uploaded (the changeset
// made first where none is).
Status UploadInserted(Inserting& in, const Context& ctx, Conn conn,
                      const Deps& deps, v1::ChangesetStack* tree,
                      const v1::Changeset& base_cs, bool journalled,
                      bool on_base, const std::string& current_id) {
  InsertJournal& j = in.j;
  const std::string& base_ps = j.base_patchset_id;
  if (in.added != nullptr) {
    for (const auto& p : in.added->patchsets()) {
      if (p.id() == clibase::FirstNonEmpty(
                        {j.patchset_id, in.added->current_patchset_id()}))
        in.ps = std::make_unique<v1::Patchset>(p);
    }
  }
  if (in.ps != nullptr) return Ok();
  const LocalState& local = in.local;
  worktree::Host host = deps.worktreeHost(&in.app);
  worktree::StackClient client =
      StackClientOf(&in.changesets, &host, local.user);
  VN_TRY(base_snap, worktree::StackBaseSnapshotThroughChangeset(
                        ctx, client, tree, base_cs.id(), local.workspace));
  VN_TRY(measured,
         worktree::SnapshotEditsAgainstBase(ctx, conn, base_snap, true, host,
                                            local.user, local.workspace));
  worktree::FileEdits edits = std::move(measured.edits);
  if (in.added == nullptr && !journalled && on_base) {
    VN_TRY(made, InsertedAlready(in.changesets, in.actx, current_id, in.title,
                                 base_ps, edits));
    if (made) {
      // A run that finished its work and was cut short before it said so:
      // the workspace stands on what it inserted, with nothing new.
      in.added = std::move(made);
      in.ps = std::make_unique<v1::Patchset>(*CurrentOf(*in.added));
      j.moved_changeset_id.clear();
      j.state_written = true;
      return Ok();
    }
  }
  if (in.added == nullptr) {
    VN_CHECK_OK(WriteInsertJournal(in.root, j));
    v1::AddStackEntryRequest add;
    add.set_stack_id(local.state.active_stack_id);
    add.set_title(in.title);
    add.set_parent_changeset_id(base_cs.id());
    add.set_parent_patchset_id(base_ps);
    VN_TRY(made, in.stacks.AddStackEntry(in.actx, add));
    in.added = std::move(made);
    j.changeset_id = in.added->id();
    VN_CHECK_OK(in.Record());
    VN_CHECK_OK(in.Naming(in.Fault("insert_added")));
  }
  v1::UpdateChangesetRequest up;
  up.set_changeset_id(in.added->id());
  up.set_base_commit_id(local.state.base_commit_id);
  up.set_base_kind("patchset");
  up.set_base_patchset_id(base_ps);
  up.set_expected_parent_patchset_id(base_ps);
  for (auto& e : edits) *up.add_file_edits() = std::move(e);
  auto uploaded = in.changesets.UpdateChangeset(in.actx, up);
  if (!uploaded) return in.Naming(std::unexpected(uploaded.error()));
  in.ps = std::move(*uploaded);
  j.patchset_id = in.ps->id();
  VN_CHECK_OK(in.Record());
  return in.Naming(in.Fault("insert_uploaded"));
}

// The workspace's changeset moved onto the new one (once: a reparent whose
// answer was lost left it there already) and the tree replayed from there;
// null when the workspace stood on no dependent of the base.
Result<std::unique_ptr<v1::RestackResponse>> MoveDependentOnto(
    Inserting& in, v1::ChangesetStack* tree) {
  InsertJournal& j = in.j;
  if (j.moved_changeset_id.empty())
    return std::unique_ptr<v1::RestackResponse>();
  const std::string& tree_id = in.local.state.active_stack_id;
  if (!j.reparented) {
    const v1::ChangesetStackEntry* moved =
        StackEntryByChangesetSelector(tree, j.moved_changeset_id);
    if (moved == nullptr || moved->parent_changeset_id() != in.added->id()) {
      VN_CHECK_OK(in.Naming(Reparent(in.actx, in.stacks, tree, tree_id,
                                     j.moved_changeset_id, in.added->id(),
                                     in.ps->id(), 1)));
    }
    j.reparented = true;
    VN_CHECK_OK(in.Record());
    VN_CHECK_OK(in.Naming(in.Fault("insert_reparented")));
  }
  v1::RestackRequest restack;
  restack.set_stack_id(tree_id);
  restack.set_start_changeset_id(in.added->id());
  auto got = in.stacks.Restack(in.actx, restack);
  if (!got) {
    Status failed = std::unexpected(got.error());
    return std::unexpected(in.Naming(std::move(failed)).error());
  }
  return std::move(*got);
}

Status ReportInsert(clibase::App& app, const clibase::Options& opts,
                    const Inserting& in, const Conflicted& conflicted,
                    RefusedList refused) {
  const std::string shown = DisplayID(in.added->id());
  if (opts.JSONOutput()) {
    SwitchOutput out;
    out.changeset_id = in.added->id();
    out.patchset_id = in.ps->id();
    out.patchset_number = in.ps->number();
    out.dependency_id = in.local.state.active_stack_id;
    if (auto url = clibase::WebResourceURL("/cs/" + shown, app.EnvLookup()))
      out.web_url = *url;
    out.refused.paths = std::move(refused);
    return clibase::WriteJSONOutput(app, opts, out);
  }
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  w << fmt::format("inserted {} patchset {}\n", shown, in.ps->number());
  const std::string base = DisplayID(in.base_id);
  if (in.j.moved_changeset_id.empty()) {
    w << fmt::format("{} holds the workspace's changes against {}\n", shown,
                     base);
  } else {
    const std::string moved = DisplayID(in.j.moved_changeset_id);
    w << fmt::format(
        "{} holds the workspace's changes against {}, the work of {} "
        "included; {} now stands on {}\n",
        shown, base, moved, moved, shown);
  }
  if (conflicted.changeset != nullptr)
    PrintRestackConflictGuidance(w, conflicted.changeset, conflicted.patchset);
  return Ok();
}

}  // namespace

Status RunDetach(clibase::App& app, const Context& ctx,
                 std::string_view changeset, std::string_view title, Deps deps,
                 clibase::Options opts) {
  if (Blank(changeset)) {
    return Fail(UserFail("invalid_args", "detach requires a changeset",
                         "Run vn detach <changeset>."));
  }
  VN_TRY(local, LoadTreeState(app, deps, true));
  VN_TRY(opened, OpenTree(app, ctx, deps, local));
  CommandConn closer{opened.conn};
  const v1::ChangesetStackEntry* found =
      StackEntryByChangesetSelector(&opened.tree, Trim(changeset));
  if (found == nullptr)
    return Fail(NotFound("changeset not found", std::string(kDepsHint)));
  if (found->parent_changeset_id().empty()) {
    return Fail(UserFail("cannot_detach_root",
                         "cannot detach the root changeset",
                         "Choose a dependent changeset, or keep using the "
                         "existing dependency tree."));
  }
  const std::string id = found->changeset_id();
  VN_TRY(read, RefuseLocalEdits(app, ctx, opened.conn, &opened.tree, deps,
                                local, "detaching entries"));

  const Context& actx = opened.actx;
  v1::ChangesetStackServiceClient stacks(opened.conn);
  // Journalled before the server is asked: once it has detached the
  // changeset, the state names a tree the workspace's changeset may have
  // left, and only the move onto the detached changeset, which the next
  // switch finishes in whichever tree holds it, brings the two together.
  VN_TRY(moving, RecordCheckoutMove(app, deps, kDetachMove,
                                    local.state.current_changeset_id, id, {},
                                    {}, &opened.tree));
  VN_CHECK_OK(::vn::workspace::TestFaultAfter(
      app.Getenv(::vn::workspace::kTestFailAfterEnv), "detach_journal"));
  v1::DetachStackEntryRequest req;
  req.set_stack_id(local.state.active_stack_id);
  req.set_changeset_id(id);
  req.set_title(Trim(title));
  auto detached = stacks.DetachStackEntry(actx, req);
  v1::ChangesetStack fresh;
  if (detached && (*detached)->has_detached_stack()) {
    fresh = (*detached)->detached_stack();
  } else if (!detached && rpc::OutcomeUnknown(detached.error())) {
    // The answer was lost on the way: the server may have detached the
    // changeset all the same, which the tree that holds it now tells; the
    // run then goes on as if answered, instead of leaving the workspace on
    // a tree the changeset has left.
    if (auto now = TreeHolding(actx, opened.conn, stacks, id,
                               local.state.current_patchset_id);
        now && now->id() != local.state.active_stack_id) {
      fresh = std::move(*now);
    }
  }
  if (fresh.id().empty()) {
    // Nothing was detached: nothing is owed.
    VN_CHECK_OK(EndCheckoutMove(moving));
    if (!detached) return std::unexpected(detached.error());
    return Fail(UserFail("detach_failed",
                         "detach did not return a detached dependency tree",
                         "Retry the operation or inspect dependencies with vn "
                         "deps."));
  }
  VN_CHECK_OK(::vn::workspace::TestFaultAfter(
      app.Getenv(::vn::workspace::kTestFailAfterEnv), "detach_server"));
  VN_TRY(journalled,
         RecordCheckoutMove(app, deps, kDetachMove,
                            local.state.current_changeset_id, id, fresh.id()));
  (void)journalled;
  v1::RestackRequest restack;
  restack.set_stack_id(fresh.id());
  restack.set_start_changeset_id(id);
  restack.set_target_base_commit_id(fresh.base_commit_id());
  VN_TRY(answer, stacks.Restack(actx, restack));

  // The workspace moves into the new tree as a tree edit leaves it: onto
  // the detached changeset (or the first conflicted one), over the new
  // tree's base, which the server may have put on another commit than the
  // workspace's; the move is journalled with the tree it goes to.
  State st = local.state;
  st.active_stack_id = fresh.id();
  VN_TRY(done,
         FinishStackTopologyEdit(app, ctx, opened.conn, &st, stacks, &*answer,
                                 deps, local.user, local.workspace, id, &read));
  const v1::ChangesetStack& tree = done.tree;
  const Conflicted conflicted =
      done.conflicted
          ? Conflicted{&*done.conflicted, CurrentOf(*done.conflicted)}
          : Conflicted{};

  StackOutput out = StackOutputFromProto(tree);
  out.updated_changesets = done.rewritten;
  out.active_changeset_id = st.current_changeset_id;
  out.refused.paths = done.refused;
  if (opts.JSONOutput()) {
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
    return ConflictsLeftBy(conflicted);
  }
  if (opts.quiet) return ConflictsLeftBy(conflicted);
  std::ostream& w = app.Stdout();
  w << "detached dependencies: " << tree.id() << "\n";
  PrintStackWithActive(w, tree, st.current_changeset_id);
  w << "active: " << DisplayID(st.current_changeset_id) << "\n";
  if (!done.rewritten.empty())
    w << "updated: " << strings::Join(done.rewritten, ", ") << "\n";
  if (conflicted.changeset != nullptr)
    PrintRestackConflictGuidance(w, conflicted.changeset, conflicted.patchset);
  return ConflictsLeftBy(conflicted);
}

Status RunInsert(clibase::App& app, const Context& ctx, std::string_view base,
                 std::string_view title, Deps deps, clibase::Options opts) {
  constexpr std::string_view kHint =
      "Run vn insert --base <changeset> --message <title>.";
  if (Blank(title)) {
    return Fail(UserFail("invalid_args", "insert requires --message",
                         std::string(kHint)));
  }
  if (Blank(base)) {
    return Fail(
        UserFail("invalid_args", "insert requires --base", std::string(kHint)));
  }
  VN_TRY(local, LoadTreeState(app, deps, true));
  VN_TRY(opened, OpenTree(app, ctx, deps, local));
  CommandConn closer{opened.conn};
  v1::ChangesetStack& tree = opened.tree;
  const v1::ChangesetStackEntry* found =
      StackEntryByChangesetSelector(&tree, Trim(base));
  if (found == nullptr)
    return Fail(NotFound("base changeset not found", std::string(kDepsHint)));
  const std::string base_entry_id = found->changeset_id();
  VN_TRY(root, deps.workspaceRoot(&app));
  // An insert below this base cut short: its journal says what it made and
  // how far it got, and this run goes on from there.
  VN_TRY(prev, ReadInsertJournal(root));
  if (prev && (prev->tree_id != local.state.active_stack_id ||
               prev->base_changeset_id != base_entry_id)) {
    prev.reset();
  }
  const bool journalled = prev.has_value();
  // Where the workspace stood, looked up before the snapshot builders touch
  // the tree.
  const v1::ChangesetStackEntry* cur =
      StackEntryByChangesetSelector(&tree, local.state.current_changeset_id);
  const bool on_base =
      cur != nullptr && cur->parent_changeset_id() == base_entry_id;
  const std::string current_id = cur != nullptr ? cur->changeset_id() : "";

  v1::ChangesetServiceClient changesets(opened.conn);
  v1::ChangesetStackServiceClient stacks(opened.conn);
  Inserting in{app,  opened.actx,   changesets,         stacks, local,
               root, base_entry_id, std::string(title), {},     {}};
  if (prev) in.j = std::move(*prev);
  VN_CHECK_OK(
      TakeUpInterruptedInsert(in, opts, tree, journalled, on_base, current_id));

  v1::GetChangesetRequest get_base;
  get_base.set_changeset_id(base_entry_id);
  VN_TRY(base_cs, changesets.GetChangeset(in.actx, get_base));
  if (base_cs->current_patchset_id().empty()) {
    return Fail(UserFail("parent_has_no_patchset",
                         "base changeset has no current patchset",
                         "Run vn modify on the base changeset before inserting "
                         "a dependent."));
  }
  in.j.base_patchset_id = clibase::FirstNonEmpty(
      {in.j.base_patchset_id, base_cs->current_patchset_id()});
  VN_CHECK_OK(CheckParentLinks(&tree, base_cs->id()));
  VN_CHECK_OK(UploadInserted(in, ctx, opened.conn, deps, &tree, *base_cs,
                             journalled, on_base, current_id));

  // The workspace holds what the new changeset holds: the state names it
  // before anything else happens, so that a move onto a conflicted
  // dependent below starts from there (and a kill during it is finished
  // from there).
  State st = local.state;
  st.current_changeset_id = in.added->id();
  st.current_patchset_id = in.ps->id();
  if (!in.j.state_written) {
    VN_CHECK_OK(in.Naming(deps.writeWorkspaceState(&app, st)));
    VN_CHECK_OK(in.Naming(deps.clearWorkspaceConflictState(&app)));
    in.j.state_written = true;
    VN_CHECK_OK(in.Record());
  }
  VN_TRY(answer, MoveDependentOnto(in, &tree));
  const Conflicted conflicted = FirstConflicted(answer.get());
  RefusedList refused;
  if (conflicted.changeset != nullptr) {
    // The replayed dependent holds conflicts: the workspace moves onto it,
    // as a switch does, with its conflicts recorded and marked.
    v1::GetStackRequest get;
    get.set_stack_id(local.state.active_stack_id);
    VN_TRY(after, worktree::GetTree(in.actx, stacks, get,
                                    {local.state.current_patchset_id,
                                     st.current_patchset_id}));
    VN_TRY(moved, MoveCheckout(app, ctx, opened.conn, &*after,
                               conflicted.changeset->id(), deps, local.user,
                               local.workspace, st, "vn insert"));
    refused = std::move(moved.refused);
  }
  VN_CHECK_OK(in.Fault("insert_done"));
  // Nothing more is asked of the server: the connection closes before the
  // report, so that the report and the journal's removal are the run's
  // last steps.
  opened.conn->Close();
  // The journal goes once the insert has said what it made (its output
  // written out): a run cut short before then, its work all done, is
  // finished by the next insert from the journal, not taken for a new
  // insert of what the workspace holds by then.
  VN_CHECK_OK(ReportInsert(app, opts, in, conflicted, std::move(refused)));
  app.Stdout().flush();
  VN_CHECK_OK(RemoveInsertJournal(root));
  return ConflictsLeftBy(conflicted);
}

}  // namespace vn::cmd::stack
