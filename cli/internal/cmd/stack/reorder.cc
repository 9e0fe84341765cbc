// Changing the order along a tree on the server: swapping a changeset with
// its base or its single dependent, moving one just below another, and
// `vn reorder`, which rebuilds a connected run of draft changesets into one
// chain. Each is a series of ReparentStackEntry calls, each answered with the
// tree as it now stands, followed by exactly one Restack.
#include <fmt/format.h>

#include <set>

#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/cmd/stack/topology.h"
#include "cli/internal/workspace/store.h"
#include "core/encoding/quote.h"

namespace vn::cmd::stack {

// Sends one move and replaces *tree with the answer. Pointers, references and views into the old
// tree are invalid after a success; on an error the return comes before the assignment, and *tree
// stays as it was.
Status Reparent(const Context& ctx,
                const v1::ChangesetStackServiceClient& stacks,
                v1::ChangesetStack* tree, std::string_view stack_id,
                std::string_view changeset_id, std::string_view parent_id,
                std::string_view parent_patchset_id, int64_t sibling_order) {
  v1::ReparentStackEntryRequest req;
  // The ids are copied before *tree is replaced, which lets callers pass tree->id(), a view into
  // that same tree.
  req.set_stack_id(std::string(stack_id));
  req.set_changeset_id(std::string(changeset_id));
  req.set_new_parent_changeset_id(std::string(parent_id));
  req.set_new_parent_patchset_id(std::string(parent_patchset_id));
  req.set_sibling_order(sibling_order);
  VN_TRY(answer, stacks.ReparentStackEntry(ctx, req));
  *tree = std::move(*answer);
  return Ok();
}

namespace {

std::vector<std::string> IdsOf(
    const std::vector<const v1::ChangesetStackEntry*>& entries) {
  std::vector<std::string> out;
  for (const auto* e : entries) out.push_back(e->changeset_id());
  return out;
}

}  // namespace

// Turns g, p, c, d (bottom to top) into g, c, p, d, where lower is p and upper is c. The caller
// must pass an upper that sits directly on lower. Parent patchset ids are looked up after the move
// they depend on, in the tree the server answered with. Returns c, now the lower of the two.
Result<std::string> SwapAdjacentStackEntries(
    const Context& ctx, const v1::ChangesetStackServiceClient& stacks,
    const v1::ChangesetServiceClient& changesets, v1::ChangesetStack* tree,
    const v1::ChangesetStackEntry& lower,
    const v1::ChangesetStackEntry& upper) {
  // The entries live in the tree that every answer replaces.
  const std::string p = lower.changeset_id(), c = upper.changeset_id();
  const std::string p_parent = Trim(lower.parent_changeset_id());
  const int64_t p_order = lower.sibling_order();
  VN_TRY(grand_ps, ResolveParentPatchsetID(ctx, changesets, *tree, p_parent));
  // Gathered before the first move: once p sits on c, p would count as a child of c and be moved
  // onto itself.
  const std::vector<std::string> above = IdsOf(OpenStackChildren(tree, c));
  VN_CHECK_OK(
      Reparent(ctx, stacks, tree, tree->id(), c, p_parent, grand_ps, p_order));
  VN_TRY(c_ps, ResolveParentPatchsetID(ctx, changesets, *tree, c));
  VN_CHECK_OK(Reparent(ctx, stacks, tree, tree->id(), p, c, c_ps, 1));
  VN_TRY(p_ps, ResolveParentPatchsetID(ctx, changesets, *tree, p));
  int64_t order = 0;
  for (const std::string& d : above) {
    VN_CHECK_OK(Reparent(ctx, stacks, tree, tree->id(), d, p, p_ps, ++order));
  }
  return c;
}

// Takes moved out of its place and puts it directly under target. With a, b, c, d from bottom to
// top, moving d before b gives a, d, b, c; c follows b without a call of its own. If moved is
// already there, no call is sent.
Result<std::string> MoveStackEntryBefore(
    const Context& ctx, const v1::ChangesetStackServiceClient& stacks,
    const v1::ChangesetServiceClient& changesets, v1::ChangesetStack* tree,
    const v1::ChangesetStackEntry& moved,
    const v1::ChangesetStackEntry& target) {
  const std::string m = moved.changeset_id(), t = target.changeset_id();
  if (m == t) {
    return Fail(
        UserFail("invalid_args", "cannot move a changeset before itself"));
  }
  if (target.parent_changeset_id() == m) return m;
  std::vector<std::string> touched = {m, t};
  const std::string m_parent = Trim(moved.parent_changeset_id());
  const int64_t m_order = moved.sibling_order();
  VN_TRY(mp_ps, ResolveParentPatchsetID(ctx, changesets, *tree, m_parent));
  bool first = true;
  for (const std::string& d : IdsOf(OpenStackChildren(tree, m))) {
    touched.push_back(d);
    // The dependents of m close the gap on its parent. The first takes over m's sibling order, the
    // later ones are sent 0.
    VN_CHECK_OK(Reparent(ctx, stacks, tree, tree->id(), d, m_parent, mp_ps,
                         first ? m_order : 0));
    first = false;
  }
  // target refers to an entry of a tree that the loop may have replaced, so t is looked up by its
  // copied id.
  const v1::ChangesetStackEntry* now = StackEntryByChangesetSelector(tree, t);
  if (now == nullptr) {
    return Fail(UserFail("stack_entry_not_found", "target changeset not found",
                         "Run vn stack to inspect available changesets."));
  }
  const std::string t_parent = Trim(now->parent_changeset_id());
  const int64_t t_order = now->sibling_order();
  VN_TRY(tp_ps, ResolveParentPatchsetID(ctx, changesets, *tree, t_parent));
  VN_CHECK_OK(
      Reparent(ctx, stacks, tree, tree->id(), m, t_parent, tp_ps, t_order));
  VN_TRY(m_ps, ResolveParentPatchsetID(ctx, changesets, *tree, m));
  VN_CHECK_OK(Reparent(ctx, stacks, tree, tree->id(), t, m, m_ps, 1));
  // The dependents of m count as well, since moving m up can leave one of them lowest: a, m, x, t
  // with m moved before t becomes a, x, m, t, and x is returned. At equal depth the first in tree
  // order is kept.
  const std::set<std::string> set(touched.begin(), touched.end());
  const v1::ChangesetStackEntry* lowest = nullptr;
  for (const v1::ChangesetStackEntry& e : tree->entries()) {
    if (!set.contains(e.changeset_id())) continue;
    if (lowest == nullptr || e.depth() < lowest->depth()) lowest = &e;
  }
  return lowest != nullptr ? lowest->changeset_id() : m;
}

Status RunReorder(clibase::App& app, const Context& ctx,
                  const std::vector<std::string>& args, Deps deps,
                  clibase::Options opts) {
  if (args.size() < 2) {
    return Fail(UserFail("invalid_args",
                         "reorder requires at least two changesets",
                         "Usage: vn reorder <changeset> <changeset> "
                         "[changeset...]"));
  }
  VN_TRY(local, LoadTreeState(app, deps, true));
  VN_TRY(opened, OpenTree(app, ctx, deps, local));
  CommandConn closer{opened.conn};
  v1::ChangesetStack& tree = opened.tree;
  // Comes before any change on the server. read, what the check found in the checkout, is handed
  // to FinishStackTopologyEdit at the end.
  VN_TRY(read, RefuseLocalEdits(app, ctx, opened.conn, &tree, deps, local,
                                "reordering"));

  std::vector<const v1::ChangesetStackEntry*> listed;
  std::set<std::string> ids;
  for (const std::string& arg : args) {
    const v1::ChangesetStackEntry* e =
        StackEntryByChangesetSelector(&tree, arg);
    if (e == nullptr) {
      return Fail(UserFail(
          "stack_entry_not_found",
          fmt::format("changeset {} not found in active dependency tree",
                      encoding::Quote(arg)),
          "Run vn stack to inspect available changesets."));
    }
    // An entry without a changeset, or with an empty status, passes; a known status other than
    // draft is refused.
    if (e->has_changeset() && !e->changeset().status().empty() &&
        e->changeset().status() != "draft") {
      return Fail(
          UserFail("invalid_reorder",
                   fmt::format("changeset {} is {} and cannot be "
                               "reordered",
                               encoding::Quote(arg), e->changeset().status()),
                   "Only open draft changesets can be reordered."));
    }
    // Compares the entry's id, not the argument, so two spellings of one changeset count as a
    // duplicate.
    if (!ids.insert(e->changeset_id()).second) {
      return Fail(UserFail("invalid_args",
                           fmt::format("duplicate changeset {} in reorder list",
                                       encoding::Quote(arg))));
    }
    listed.push_back(e);
  }
  std::string base;
  int64_t base_order = 0;
  std::set<std::string> outside;
  // Finds what the run rests on: parents that are not themselves listed. With r, a, b, c from
  // bottom to top, listing c a b leaves just r, which becomes the base; listing a c leaves r and
  // b, and the run is refused. Entries side by side on one base pass and are chained too. An empty
  // parent counts as a base, so the run may include the root.
  for (const auto* e : listed) {
    const std::string parent = Trim(e->parent_changeset_id());
    if (ids.contains(parent)) continue;
    outside.insert(parent);
    base = parent;
    base_order = e->sibling_order();
  }
  if (outside.size() != 1) {
    return Fail(UserFail("invalid_reorder",
                         "changesets to reorder must form a connected "
                         "subchain with a single base",
                         "List all changesets along the subchain from bottom "
                         "to top."));
  }
  // Ids are copied here because listed points into tree, which the first Reparent replaces.
  std::vector<std::string> order;
  for (const auto* e : listed) order.push_back(e->changeset_id());
  std::vector<std::string> dependents;
  // Entries outside the run that sit on any of its members. Submitted and abandoned ones are
  // passed over and get no call.
  for (const v1::ChangesetStackEntry& e : tree.entries()) {
    if (ids.contains(e.changeset_id())) continue;
    if (e.has_changeset() && (e.changeset().status() == "submitted" ||
                              e.changeset().status() == "abandoned"))
      continue;
    if (ids.contains(Trim(e.parent_changeset_id())))
      dependents.push_back(e.changeset_id());
  }

  v1::ChangesetServiceClient changesets(opened.conn);
  v1::ChangesetStackServiceClient stacks(opened.conn);
  const Context& actx = opened.actx;
  const std::string stack_id = local.state.active_stack_id;
  State st = local.state;
  const std::string target =
      st.current_changeset_id.empty() ? order.back() : st.current_changeset_id;
  // Journalled before the server is asked, as a move is: a run cut short
  // once the tree was reshaped is finished by the switch onto the target,
  // which replays the tree first. A failure on the way removes the journal.
  VN_TRY(moving,
         RecordCheckoutMove(app, deps, kReorderEdit, st.current_changeset_id,
                            target, {}, {}, &tree));
  v1::RestackResponse restacked;
  // A lambda, so that an early return inside it reaches the one place below that removes the
  // journal.
  auto edit = [&]() -> Status {
    VN_TRY(base_ps, ResolveParentPatchsetID(actx, changesets, tree, base));
    // The dependents and the run are first laid flat on the base, then chained. Chaining at once
    // could put an entry on its own descendant: for a, b reordered to b, a, moving a onto b while
    // b still sits on a would close a loop.
    for (const std::string& d : dependents) {
      VN_CHECK_OK(Reparent(actx, stacks, &tree, stack_id, d, base, base_ps, 0));
    }
    for (size_t i = 0; i < order.size(); ++i) {
      VN_CHECK_OK(Reparent(actx, stacks, &tree, stack_id, order[i], base,
                           base_ps, i == 0 ? base_order : 0));
    }
    for (size_t k = 1; k < order.size(); ++k) {
      VN_TRY(prev_ps,
             ResolveParentPatchsetID(actx, changesets, tree, order[k - 1]));
      VN_CHECK_OK(Reparent(actx, stacks, &tree, stack_id, order[k],
                           order[k - 1], prev_ps, 1));
    }
    VN_TRY(top_ps,
           ResolveParentPatchsetID(actx, changesets, tree, order.back()));
    int64_t n = 0;
    // Whichever member they sat on before, the dependents end up on the new top, numbered 1, 2, 3
    // in tree order.
    for (const std::string& d : dependents) {
      VN_CHECK_OK(Reparent(actx, stacks, &tree, stack_id, d, order.back(),
                           top_ps, ++n));
    }
    v1::RestackRequest restack;
    restack.set_stack_id(stack_id);
    restack.set_start_changeset_id(order.front());
    VN_TRY(answer, stacks.Restack(actx, restack));
    restacked = std::move(*answer);
    return Ok();
  };
  if (Status edited = edit(); !edited) {
    VN_CHECK_OK(EndCheckoutMove(moving));
    return edited;
  }
  // Lies between the server half and the checkout half. A failure here returns without
  // EndCheckoutMove, so the journal stays for the next run.
  VN_CHECK_OK(::vn::workspace::TestFaultAfter(
      app.Getenv(::vn::workspace::kTestFailAfterEnv), "reorder_server"));

  VN_TRY(done, FinishStackTopologyEdit(app, ctx, opened.conn, &st, stacks,
                                       &restacked, deps, local.user,
                                       local.workspace, target, &read));
  const std::string active = st.current_changeset_id.empty()
                                 ? done.tree.active_entry_id()
                                 : st.current_changeset_id;
  return ReportFinishedEdit(app, opts, done, st.current_changeset_id, &active);
}

}  // namespace vn::cmd::stack
