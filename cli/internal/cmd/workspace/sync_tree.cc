// What a sync asks of the workspace's dependency tree: whether it landed,
// what the workspace held before the sync, which changeset stays active,
// which open changesets become roots because their parent was submitted, and
// the way out when the checkout holds edits the tree does not.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/stack.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "rpc/status.h"

namespace vn::cmd::workspacecmd {

namespace {

using strings::Trim;

// An entry that came without its changeset counts as open, and so does a status that is blank or
// unknown: just "submitted" and "abandoned" close one.
bool IsOpen(const v1::ChangesetStackEntry& e) {
  if (!e.has_changeset()) return true;
  std::string st = Trim(e.changeset().status());
  return st != "submitted" && st != "abandoned";
}

// The patchset whose id the changeset names as current, else the last in the list, so a stale or
// unset current id still yields one. Null means the changeset carries no patchsets. The pointer
// reaches into cs and lives no longer than it does.
const v1::Patchset* Current(const v1::Changeset& cs) {
  for (const auto& p : cs.patchsets())
    if (p.id() == cs.current_patchset_id()) return &p;
  if (cs.patchsets_size() == 0) return nullptr;
  return &cs.patchsets(cs.patchsets_size() - 1);
}

// The open changeset a new one builds on once the top of its branch was
// abandoned: the open parent of an abandoned changeset of the tree (the last
// in the tree's order); empty when there is none.
std::string OpenParentOfAbandoned(const v1::ChangesetStack& tree) {
  std::map<std::string, const v1::ChangesetStackEntry*> by_id;
  for (const auto& e : tree.entries())
    if (!e.changeset_id().empty()) by_id[e.changeset_id()] = &e;
  // An entry without a changeset gives an empty status, the same as a changeset with a blank one.
  // The parent check below therefore tests has_changeset() before it reads the status.
  auto status = [](const v1::ChangesetStackEntry& e) {
    return e.has_changeset() ? strings::Trim(e.changeset().status())
                             : std::string();
  };
  std::string parent;
  for (const auto& e : tree.entries()) {
    if (status(e) != "abandoned" || e.parent_changeset_id().empty()) continue;
    auto p = by_id.find(e.parent_changeset_id());
    // A parent that is absent from the tree, or present without its changeset, can't be shown to
    // be open and is not offered as a base.
    if (p == by_id.end() || !p->second->has_changeset()) continue;
    const std::string s = status(*p->second);
    // Narrower than IsOpen: a parent in some other unclosed status is passed over. There is no
    // break, so later entries win: with A draft, B abandoned on A, C draft and D abandoned on C,
    // the result is C.
    if (s.empty() || s == "draft") parent = p->first;
  }
  return parent;
}

}  // namespace

// The refusal of a tree's sync over edits its current changeset does not
// hold: conflict markers are named first, since no capture takes them; with
// no current changeset (abandoned or submitted) a new changeset takes the
// edits, on the open changeset below the abandoned one when there is one.
Error UncapturedEditsError(const std::vector<std::string>& marked,
                           const State& state, const v1::ChangesetStack& tree) {
  if (!marked.empty()) {
    clibase::Error e = clibase::UserError(
        "unresolved_conflicts",
        fmt::format("conflict markers remain in {}",
                    strings::Join(marked, ", ")),
        "Resolve the conflicts in the file(s) above, then run vn modify to "
        "record the resolution.");
    e.remediation_command = "vn modify";
    return e;
  }
  // An empty current changeset leaves vn modify nothing to record into, so both answers in this
  // branch point to vn create.
  if (strings::Trim(state.current_changeset_id).empty()) {
    const std::string parent = OpenParentOfAbandoned(tree);
    if (!parent.empty()) {
      const std::string label = ShortChangesetLabel(parent);
      clibase::Error e = clibase::UserError(
          "sync_needs_changeset",
          fmt::format("workspace has local changes and no active changeset to "
                      "capture them in (the last one was abandoned; {} below "
                      "it is still open)",
                      label),
          fmt::format("Run vn create --base {} to capture them in a new "
                      "changeset on {}, then vn sync.",
                      label, label));
      e.remediation_command = "vn create --base " + label;
      return e;
    }
    clibase::Error e = clibase::UserError(
        "sync_needs_changeset",
        "workspace has local changes and no active changeset to capture "
        "them in (the last one was abandoned or submitted)",
        "Run vn create to capture them in a new changeset, then vn sync.");
    e.remediation_command = "vn create";
    return e;
  }
  // A changeset is active and no markers remain, so the edits can go into it as a new patchset.
  clibase::Error e = clibase::UserError(
      "sync_needs_modify",
      "workspace has local changes not captured in the active changeset",
      "Run vn modify --sync to capture local changes and sync in one "
      "patchset (or vn modify then vn sync).");
  e.remediation_command = "vn modify --sync";
  return e;
}

// Each open entry is tested by climbing its parent links until changeset turns up. With B on A and
// C on B, asking for A lists B and C in the tree's order. A closed entry on the way does not stop
// the climb, so C is still listed when B is abandoned.
std::vector<OpenDependentOutput> OpenDependentsOf(
    const v1::ChangesetStack& tree, std::string_view changeset) {
  // The links of closed entries are recorded too, since a climb may have to pass through them.
  std::map<std::string, std::string> parent;
  for (const auto& e : tree.entries())
    parent[e.changeset_id()] = e.parent_changeset_id();
  std::vector<OpenDependentOutput> out;
  for (const auto& e : tree.entries()) {
    if (!IsOpen(e) || e.changeset_id().empty()) continue;
    // Up the parent links, each changeset once, to the changeset or a root.
    std::set<std::string> seen;
    std::string at = e.changeset_id();
    // The insert into seen fails on the second visit to an id, which ends the climb when parent
    // links form a loop. A parent the tree does not hold turns at into the empty string and ends
    // it as well.
    while (!at.empty() && at != changeset && seen.insert(at).second) {
      auto it = parent.find(at);
      at = it == parent.end() ? "" : it->second;
    }
    // After a loop, at still holds some other id, hence the second comparison. The empty check
    // also makes an empty changeset match nothing.
    if (at.empty() || at != changeset) continue;
    out.push_back(
        {e.changeset_id(), e.has_changeset() ? e.changeset().title() : ""});
  }
  return out;
}

// Climbs from changeset to its root and collects the submitted entries, changeset itself included.
// Each is inserted at the front, so the result runs from the root upward: for submitted A,
// submitted B on A and draft C on B, asking for C gives A, B.
std::vector<std::string> LandedOnPath(const v1::ChangesetStack& tree,
                                      std::string_view changeset) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  const v1::ChangesetStackEntry* e =
      StackEntryByChangesetSelector(&tree, changeset);
  // Ends on a parent the tree lacks, or on an id already visited, so looping links can't hang it.
  while (e != nullptr && seen.insert(e->changeset_id()).second) {
    if (e->has_changeset() && Trim(e->changeset().status()) == "submitted")
      out.insert(out.begin(), e->changeset_id());
    if (e->parent_changeset_id().empty()) break;
    e = StackEntryByChangesetSelector(&tree, e->parent_changeset_id());
  }
  return out;
}

// A tree counts as landed when it is closed, has entries and its current changeset was submitted.
// Closed alone is not enough, because a changeset may also end as abandoned.
Result<bool> StackLanded(const Context& ctx,
                         const v1::ChangesetServiceClient& changesets,
                         const v1::ChangesetStack* tree,
                         std::string_view current_changeset) {
  if (tree == nullptr || tree->entries_size() == 0 ||
      tree->status() != "closed")
    return false;
  // With no current changeset to ask about, the tree's closed status decides alone.
  if (Trim(current_changeset).empty()) return true;
  return ChangesetLanded(ctx, changesets, tree, current_changeset);
}

// Answers from the tree when it carries the changeset's status, and otherwise asks the server, so
// a call may cost a request and may fail with its error.
Result<bool> ChangesetLanded(const Context& ctx,
                             const v1::ChangesetServiceClient& changesets,
                             const v1::ChangesetStack* tree,
                             std::string_view changeset) {
  std::string id = Trim(changeset);
  if (id.empty()) return false;
  const v1::Changeset* found = nullptr;
  if (tree != nullptr) {
    for (const auto& e : tree->entries())
      if (e.changeset_id() == id && e.has_changeset()) found = &e.changeset();
  }
  std::string status = found ? found->status() : "";
  // A changeset present in the tree but with an empty status tells nothing, so it is fetched like
  // an absent one.
  if (found == nullptr || status.empty()) {
    v1::GetChangesetRequest req;
    req.set_changeset_id(id);
    auto cs = changesets.GetChangeset(ctx, req);
    if (!cs) {
      rpc::Code code = rpc::CodeOf(cs.error());
      // A changeset that is gone or hidden from this user is reported as not landed, which lets
      // the caller go on. Other errors are passed up, since they leave the question unanswered.
      if (code == rpc::Code::kNotFound || code == rpc::Code::kPermissionDenied)
        return false;
      return Fail(cs.error());
    }
    status = (*cs)->status();
  }
  return status == "submitted";
}

// Picks the patchset the workspace most likely held, from the strongest evidence to the weakest:
// the exact id, then the last patchset on the same base commit, then the current one. An id that
// matches nothing falls through to the next rule instead of failing. The result points into cs.
const v1::Patchset* SelectSyncPreSnapshotPatchset(
    const v1::Changeset* cs, std::string_view patchset_id,
    std::string_view base_commit) {
  if (cs == nullptr) return nullptr;
  if (!patchset_id.empty()) {
    for (const auto& p : cs->patchsets())
      if (p.id() == patchset_id) return &p;
  }
  if (!base_commit.empty()) {
    // Searched from the end, so the latest listed of several on one base wins: for p1 and p2 on c1
    // and p3 on c2, a base of c1 gives p2.
    for (int i = cs->patchsets_size() - 1; i >= 0; --i)
      if (cs->patchsets(i).base_commit_id() == base_commit)
        return &cs->patchsets(i);
  }
  if (cs->patchsets_size() == 0) return nullptr;
  return Current(*cs);
}

// Ids are compared, not ages: a current patchset with an id other than the held one counts as
// newer. Holding p1 while the tree's current is p2 returns p2; holding p2 returns null. The result
// points into tree.
const v1::Patchset* PatchsetNewerThanHeld(const v1::ChangesetStack& tree,
                                          std::string_view changeset,
                                          std::string_view held_patchset) {
  // Without a record of what the checkout holds there is nothing to compare with.
  if (Trim(held_patchset).empty()) return nullptr;
  const v1::ChangesetStackEntry* e =
      StackEntryByChangesetSelector(&tree, Trim(changeset));
  const v1::Patchset* now =
      e != nullptr && e->has_changeset() ? Current(e->changeset()) : nullptr;
  return now != nullptr && now->id() != held_patchset ? now : nullptr;
}

// Drops the edits that the newer patchset already makes, leaving those it does not account for.
// When the held patchset is still current, the edits come back unchanged.
worktree::FileEdits EditsBeyondNewerPatchset(const v1::ChangesetStack& tree,
                                             std::string_view current_changeset,
                                             std::string_view held_patchset,
                                             worktree::FileEdits edits) {
  const v1::Patchset* now =
      PatchsetNewerThanHeld(tree, current_changeset, held_patchset);
  if (now == nullptr) return edits;
  // Keys and values point into the tree's own patchset, so the map copies no edit and must not
  // outlive tree.
  std::map<std::string_view, const v1::FileEdit*> holds;
  for (const v1::FileEdit& f : now->file_edits()) holds[f.path()] = &f;
  std::erase_if(edits, [&](const v1::FileEdit& edit) {
    auto it = holds.find(edit.path());
    if (it == holds.end()) return false;
    const v1::FileEdit& f = *it->second;
    // A deletion is matched by operation alone. If just one side deletes the path, the two
    // disagree and the edit stays.
    if (edit.op() == "delete" || f.op() == "delete") return edit.op() == f.op();
    // An edit with no content hash can't be proven equal and is kept. A mode of 0 on either side
    // is taken as unspecified and matches whatever the other side has; two nonzero modes must be
    // equal.
    return !edit.content_hash().empty() &&
           edit.content_hash() == f.content_hash() &&
           (edit.mode() == 0 || f.mode() == 0 || edit.mode() == f.mode());
  });
  return edits;
}

// Rebuilds the files the workspace held before the sync: base plus the patchsets from the root up
// to the current changeset. When the tree still describes the checkout, the worktree helper does
// it. Otherwise the chain is walked here, choosing for each changeset the patchset the checkout
// stood on.
Result<BaseSnapshot> SyncStackPreSnapshot(
    clibase::App& app, const Context& ctx, Conn conn, const BaseSnapshot& base,
    const v1::ChangesetStack* tree, const Deps& deps, const UserConfig& user,
    const Config& cfg, std::string_view current_changeset,
    std::string_view held_patchset, bool landed) {
  std::string current = Trim(current_changeset);
  if (tree == nullptr || current.empty()) return base;
  worktree::Host host = WorktreeHostOf(deps, &app);
  v1::ChangesetServiceClient changesets(conn);
  worktree::StackClient client{conn ? &changesets : nullptr, &host, user};
  const std::string& tree_base = tree->base_commit_id();
  // A checkout that holds an older patchset of its changeset than the
  // current one (a landing elsewhere replayed it, or another workspace
  // followed it) shows the changesets below as that patchset stood on them:
  // the tree's current patchsets are not what it holds.
  const bool holds_older =
      PatchsetNewerThanHeld(*tree, current, held_patchset) != nullptr;
  // The tree can be used as it is when nothing landed, the held patchset is current and the base
  // commits agree. A base commit missing on either side is not treated as a disagreement.
  if (!landed && !holds_older &&
      (base.commit_id.empty() || tree_base.empty() ||
       base.commit_id == tree_base)) {
    v1::ChangesetStack copy = *tree;
    return worktree::StackSnapshotThroughChangesetFromBase(ctx, client, base,
                                                           &copy, current, cfg);
  }
  // A copy is needed because load writes fetched changesets into it. Its base commit is cleared
  // since the patchsets are laid on base, whose commit may differ from the tree's.
  v1::ChangesetStack copy = *tree;
  copy.clear_base_commit_id();
  std::map<std::string, int> index;
  for (int i = 0; i < copy.entries_size(); ++i)
    if (!copy.entries(i).changeset_id().empty())
      index[copy.entries(i).changeset_id()] = i;
  const v1::ChangesetStackEntry* start =
      StackEntryByChangesetSelector(&copy, current);
  if (start == nullptr) {
    return worktree::StackSnapshotThroughChangesetFromBase(ctx, client, base,
                                                           &copy, current, cfg);
  }
  Context actx = AuthContextOf(deps, &app, ctx, user);
  // The entry's changeset with its patchsets, fetched when the tree lacks it.
  auto load = [&](int i) -> Status {
    v1::ChangesetStackEntry* e = copy.mutable_entries(i);
    // Patchsets already present are kept, so calling load again on the same entry costs no
    // request.
    if (e->has_changeset() && e->changeset().patchsets_size() > 0) return Ok();
    v1::GetChangesetRequest req;
    req.set_changeset_id(e->changeset_id());
    auto cs = changesets.GetChangeset(actx, req);
    if (cs) {
      *e->mutable_changeset() = std::move(**cs);
      return Ok();
    }
    rpc::Code code = rpc::CodeOf(cs.error());
    // The changeset the entry already has, though without patchsets, is good enough when the
    // server can't supply a fuller one. With no changeset at all the error is returned.
    if ((code == rpc::Code::kUnimplemented || code == rpc::Code::kNotFound) &&
        e->has_changeset())
      return Ok();
    return Fail(cs.error());
  };
  // One changeset of the walk and the patchset chosen for it. Both are copies, so a later load
  // that replaces an entry's changeset can't change a step already taken.
  struct Step {
    std::optional<v1::Changeset> cs;
    std::optional<v1::Patchset> patchset;
  };
  std::vector<Step> steps;
  std::set<std::string> visited;
  // Patchset id to entry position. Filling it may fetch every changeset, so it waits until a base
  // patchset has to be found without a parent link.
  std::optional<std::map<std::string, int>> owners;
  // The current changeset's patchset is the one the checkout holds, which
  // another workspace may have followed with a newer one (landed or not):
  // what the checkout has beyond the held one is the user's, not a revert of
  // the newer one.
  std::string hint(held_patchset);
  // The entries are kept apart in memory: the start's place is found by
  // looking, not by pointer arithmetic.
  int at = -1;
  for (int i = 0; i < copy.entries_size() && at < 0; ++i)
    if (&copy.entries(i) == start) at = i;
  while (at >= 0) {
    const std::string id = copy.entries(at).changeset_id();
    // Stops on a repeated changeset, which would otherwise be applied twice or loop without end.
    if (!visited.insert(id).second) break;
    VN_CHECK_OK(load(at));
    const v1::ChangesetStackEntry& e = copy.entries(at);
    Step step;
    const v1::Changeset* cs = e.has_changeset() ? &e.changeset() : nullptr;
    if (cs) step.cs = *cs;
    // On the first round hint is the held patchset, afterwards the one the child was based on. If
    // C's held c1 is based on b1 and B's current is b2, B contributes b1, as the checkout saw it.
    const v1::Patchset* ps =
        SelectSyncPreSnapshotPatchset(cs, hint, base.commit_id);
    if (ps) step.patchset = *ps;
    steps.push_back(std::move(step));
    // Clearing the hint for other base kinds keeps the child's patchset id from being looked up in
    // its parent.
    hint = ps && ps->base_kind() == "patchset" ? ps->base_patchset_id() : "";
    // An explicit parent link outranks the base patchset in choosing the next entry; the hint then
    // just selects the patchset within it. A parent outside the tree ends the walk.
    if (!e.parent_changeset_id().empty()) {
      auto it = index.find(e.parent_changeset_id());
      at = it == index.end() ? -1 : it->second;
      continue;
    }
    // Neither a parent nor a base patchset: this is the root.
    if (hint.empty()) break;
    if (!owners) {
      owners.emplace();
      for (int i = 0; i < copy.entries_size(); ++i) {
        VN_CHECK_OK(load(i));
        if (!copy.entries(i).has_changeset()) continue;
        for (const auto& p : copy.entries(i).changeset().patchsets())
          (*owners)[p.id()] = i;
      }
    }
    auto it = owners->find(hint);
    at = it == owners->end() ? -1 : it->second;
  }
  BaseSnapshot out;
  out.commit_id = base.commit_id;
  out.files = base.files;
  // The steps were gathered from the current changeset down, so they are applied in reverse: a
  // patchset's edits assume that those below it are already in place.
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->patchset) {
      worktree::FileEdits edits(it->patchset->file_edits().begin(),
                                it->patchset->file_edits().end());
      VN_CHECK_OK(worktree::ApplyFileEditsToSnapshot(&out, edits, cfg));
    } else if (it->cs) {
      // Reached when the changeset listed no patchsets even after load; the helper works from the
      // changeset itself.
      VN_CHECK_OK(
          worktree::ApplyCurrentPatchsetToSnapshot(&out, &*it->cs, cfg));
    }
  }
  // The result stays labelled with base's commit, whatever applying the patchsets did to that
  // field.
  out.commit_id = base.commit_id;
  return out;
}

bool HoldsAnOlderPatchset(const v1::ChangesetStack& tree, const State& state) {
  return NewerPatchsetThanHeld(tree, state.current_changeset_id,
                               state.current_patchset_id)
      .has_value();
}

// Returns the changeset the workspace should be on after the sync and whether the tree needs a
// restack. An open current changeset is kept. A closed one gives way to an open child or one based
// on submitted work, then to the tree's active or root entry, then to the first open entry.
NextOpenChangeset NextOpenStackChangesetForSync(const v1::ChangesetStack* tree,
                                                std::string_view current) {
  NextOpenChangeset out{std::string(current), false};
  if (tree == nullptr || tree->status() == "closed") return out;
  std::set<std::string> submitted, submitted_patchsets;
  const v1::ChangesetStackEntry* fallback = nullptr;
  bool restack = false;
  for (const auto& e : tree->entries()) {
    if (e.has_changeset() && e.changeset().status() == "submitted") {
      submitted.insert(e.changeset_id());
      for (const auto& p : e.changeset().patchsets())
        if (!p.id().empty()) submitted_patchsets.insert(p.id());
      // Added apart from the list, since a changeset may name its current patchset without
      // carrying it. Empty ids are kept out of the set so that a changeset with no base patchset
      // never matches below.
      if (!e.changeset().current_patchset_id().empty())
        submitted_patchsets.insert(e.changeset().current_patchset_id());
    }
    if (!IsOpen(e)) continue;
    if (fallback == nullptr && !e.changeset_id().empty()) fallback = &e;
    if (e.state() == "needs_restack") restack = true;
    // No parent link, yet the patchset still sits on another patchset: it has to be moved to the
    // main line.
    if (e.parent_changeset_id().empty() && e.has_changeset()) {
      const v1::Patchset* p = Current(e.changeset());
      if (p && p->base_kind() == "patchset") restack = true;
    }
  }
  // A second pass, because an entry may be listed before its submitted parent, when the set is not
  // yet complete.
  for (const auto& e : tree->entries())
    if (IsOpen(e) && submitted.contains(e.parent_changeset_id()))
      restack = true;
  // No open entry with an id remains, so current is returned as given with no restack.
  if (fallback == nullptr) return out;
  const v1::ChangesetStackEntry* cur =
      StackEntryByChangesetSelector(tree, current);
  if (cur && IsOpen(*cur)) return {cur->changeset_id(), restack};
  for (const auto& e : tree->entries()) {
    if (!IsOpen(e) || e.changeset_id().empty()) continue;
    // Covers an abandoned current changeset as well as a submitted one: its open child takes over
    // either way.
    bool child = cur && e.parent_changeset_id() == cur->changeset_id();
    bool on_submitted = false;
    if (e.has_changeset()) {
      const v1::Patchset* p = Current(e.changeset());
      on_submitted = p && submitted_patchsets.contains(p->base_patchset_id());
    }
    if (child || on_submitted) return {e.changeset_id(), true};
  }
  for (const std::string& id :
       {tree->active_entry_id(), tree->root_entry_id()}) {
    if (id.empty()) continue;
    for (const auto& e : tree->entries())
      if (e.changeset_id() == id && IsOpen(e)) return {id, true};
  }
  return {fallback->changeset_id(), true};
}

// An entry with the right id but no changeset is skipped, and no match at all gives an empty
// result, the same as having no conflicts.
ShownConflicts ShownChangesetConflicts(const v1::ChangesetStack& tree,
                                       std::string_view changeset_id) {
  for (const auto& e : tree.entries()) {
    if (e.changeset_id() != changeset_id || !e.has_changeset()) continue;
    worktree::PatchsetConflicts got =
        worktree::CurrentPatchsetConflicts(e.changeset());
    return ShownConflicts{std::move(got.patchset_id), std::move(got.conflicts)};
  }
  return {};
}

// Fills three lists with different rules. For X with conflicts in a, a and b, then Y with one in
// b: TreeConflicts gets {a, b} and {b}, Conflicts gets all four records, and ConflictPaths holds a
// and b with a count of 2.
void AddChangesetConflicts(std::string_view changeset_id,
                           const std::vector<WorkspaceConflict>& conflicts,
                           SyncOutput* out) {
  // Returning first keeps a clean changeset from adding an empty group or turning the status into
  // "conflicts".
  if (conflicts.empty()) return;
  TreeConflictOutput& cs = out->TreeConflicts.emplace_back();
  cs.changeset_id = std::string(changeset_id);
  for (const auto& c : conflicts) {
    if (std::find(cs.paths.begin(), cs.paths.end(), c.path) == cs.paths.end())
      cs.paths.push_back(c.path);
    out->Conflicts.push_back(c);
    // Two changesets of the tree may conflict in one path: it is listed,
    // and counted, once.
    if (std::find(out->ConflictPaths.begin(), out->ConflictPaths.end(),
                  c.path) != out->ConflictPaths.end())
      continue;
    out->ConflictPaths.push_back(c.path);
    out->ConflictCount++;
  }
  out->Status = "conflicts";
}

void AddShownConflicts(std::string_view changeset_id,
                       const ShownConflicts& shown, SyncOutput* out) {
  AddChangesetConflicts(changeset_id, shown.conflicts, out);
}

}  // namespace vn::cmd::workspacecmd
