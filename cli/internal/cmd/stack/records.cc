// The tree's output records and text forms, the matching of typed changeset
// selectors, the order of an entry's dependents, and what the commands share
// about restack answers, conflict records and refusals.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/worktree/conflict.h"
#include "contracts/model/model.h"

namespace vn::cmd::stack {

// ---- Field tables ----

const clibase::FieldTable<StackEntryOutput>& StackEntryOutput::JSONFields() {
  using F = clibase::FieldTable<StackEntryOutput>;
  using R = StackEntryOutput;
  static const F table{F::Always("changeset_id", &R::changeset_id),
                       F::OmitEmpty("changeset_handle", &R::changeset_handle),
                       F::OmitEmpty("patchset_id", &R::patchset_id),
                       F::OmitEmpty("patchset_number", &R::patchset_number),
                       F::OmitEmpty("base_changeset_id", &R::base_changeset_id),
                       F::OmitEmpty("base_patchset_id", &R::base_patchset_id),
                       F::Always("display_order", &R::display_order),
                       F::Always("sibling_order", &R::sibling_order),
                       F::Always("depth", &R::depth),
                       F::Always("state", &R::state),
                       F::OmitEmpty("status", &R::status)};
  return table;
}

const clibase::FieldTable<RefusedPathsOutput>&
RefusedPathsOutput::JSONFields() {
  using F = clibase::FieldTable<RefusedPathsOutput>;
  // The key has a value when something was refused: an empty list yields nullopt, not an empty
  // array. StackOutput and SwitchOutput both embed this record, so the key is spelled the same way
  // in each.
  static const F table{F::Custom(
      "refused_paths",
      [](const RefusedPathsOutput& r) -> std::optional<encoding::Json> {
        if (r.paths.empty()) return std::nullopt;
        return ::vn::workspace::ToJson(r.paths);
      })};
  return table;
}

const clibase::FieldTable<StackOutput>& StackOutput::JSONFields() {
  using F = clibase::FieldTable<StackOutput>;
  using R = StackOutput;
  // The commands fill different parts of this record. RunShow sets changesets through
  // StackOutputFromProto; RunRestack sets updated_changesets and leaves changesets unset. Since
  // changesets is an Always field, its key is written in both cases, as a list or as null.
  static const F table{
      F::Always("dependency_id", &R::dependency_id),
      F::Always("status", &R::status),
      F::OmitEmpty("active_changeset_id", &R::active_changeset_id),
      F::OmitEmpty("root_changeset_id", &R::root_changeset_id),
      F::Always("changesets", &R::changesets),
      F::OmitEmpty("submit_status", &R::submit_status),
      F::OmitEmpty("updated_changesets", &R::updated_changesets),
      F::Embed(&R::refused)};
  return table;
}

const clibase::FieldTable<SwitchOutput>& SwitchOutput::JSONFields() {
  using F = clibase::FieldTable<SwitchOutput>;
  using R = SwitchOutput;
  static const F table{F::Always("changeset_id", &R::changeset_id),
                       F::OmitEmpty("patchset_id", &R::patchset_id),
                       F::OmitEmpty("patchset_number", &R::patchset_number),
                       F::OmitEmpty("dependency_id", &R::dependency_id),
                       F::OmitEmpty("web_url", &R::web_url),
                       F::Embed(&R::refused),
                       F::OmitEmpty("kept_paths", &R::kept_paths),
                       F::OmitEmpty("merged_paths", &R::merged_paths),
                       F::OmitEmpty("conflict_paths", &R::conflict_paths),
                       F::OmitEmpty("backup_dir", &R::backup_dir)};
  return table;
}

// ---- Records and printers ----

std::string NormalizeEntryState(std::string_view state) {
  // Trim serves the comparison alone: " needs_restack " becomes "needs_base_update", while " open
  // " comes back with its spaces. StackOutputFromProto and PrintStackEntries both map the state
  // here, so the JSON and the text form stay in step.
  if (Trim(state) == "needs_restack") return "needs_base_update";
  return std::string(state);
}

std::string DisplayID(std::string_view id) {
  return clibase::FirstNonEmpty({model::ShortChangesetID(id), id});
}

// Copies the tree into the JSON record, entries in the order the server sent them.
// active_changeset_id is the server's active entry here; RunShow overwrites it afterwards when the
// workspace stands on a changeset of that tree.
StackOutput StackOutputFromProto(const v1::ChangesetStack& tree) {
  StackOutput out;
  out.dependency_id = tree.id();
  out.status = tree.status();
  out.active_changeset_id = tree.active_entry_id();
  out.root_changeset_id = tree.root_entry_id();
  // Makes the optional list present before the loop, so a tree without entries gives an empty list
  // and not null.
  out.changesets.emplace();
  for (const v1::ChangesetStackEntry& e : tree.entries()) {
    StackEntryOutput o;
    o.changeset_id = e.changeset_id();
    o.base_changeset_id = e.parent_changeset_id();
    o.base_patchset_id = e.parent_patchset_id();
    o.display_order = e.display_order();
    o.sibling_order = e.sibling_order();
    o.depth = e.depth();
    o.state = NormalizeEntryState(e.state());
    // Handle, patchset and status come from the embedded changeset. An entry without one keeps the
    // defaults of these fields and is still listed by its id, order and state.
    if (e.has_changeset()) {
      const v1::Changeset& cs = e.changeset();
      o.changeset_handle = model::ShortChangesetID(cs.id());
      o.patchset_id = cs.current_patchset_id();
      o.patchset_number = cs.current_patchset_number();
      o.status = cs.status();
    }
    out.changesets->push_back(std::move(o));
  }
  return out;
}

void PrintStackEntries(std::ostream& w, const v1::ChangesetStack& tree) {
  w << "changesets:\n";
  if (tree.entries_size() == 0) {
    w << "  none\n";
    return;
  }
  for (const v1::ChangesetStackEntry& e : tree.entries()) {
    std::string handle = DisplayID(e.changeset_id());
    // The entry's state is the fallback word; a status on the embedded changeset replaces it
    // below. A needs_restack entry with status "draft" prints "draft", one with no status prints
    // "needs_base_update".
    std::string status = NormalizeEntryState(e.state());
    int64_t number = 0;
    if (e.has_changeset()) {
      const v1::Changeset& cs = e.changeset();
      handle =
          clibase::FirstNonEmpty({model::ShortChangesetID(cs.id()), handle});
      if (!cs.status().empty()) status = cs.status();
      number = cs.current_patchset_number();
    }
    std::string indent;
    // The bound is inclusive, so a root at depth 0 still stands two spaces in, under the heading,
    // and depth 2 gets six.
    for (int64_t i = 0; i <= e.depth(); ++i) indent += "  ";
    if (number >= 1) {
      w << fmt::format("{}{} patchset {} {}\n", indent, handle, number, status);
    } else {
      w << fmt::format("{}{} {}\n", indent, handle, status);
    }
  }
}

void PrintStackWithActive(std::ostream& w, const v1::ChangesetStack& tree,
                          std::string_view active) {
  w << "dependencies: " << tree.id() << "\n";
  w << "status: " << tree.status() << "\n";
  // The caller's changeset wins over the tree's own active entry. RunShow passes an empty one when
  // the workspace is not on this tree, and the server's choice is shown; with both empty the line
  // is left out.
  const std::string chosen =
      clibase::FirstNonEmpty({active, tree.active_entry_id()});
  if (!chosen.empty()) {
    w << "active: "
      << clibase::FirstNonEmpty({model::ShortChangesetID(chosen), chosen})
      << "\n";
  }
  PrintStackEntries(w, tree);
}

bool SameChangesetSelector(std::string_view a, std::string_view b) {
  return model::SameChangesetSelector(a, b);
}

std::optional<std::string> ChangesetSelectorBody(std::string_view text) {
  auto prefix = model::ChangesetIDLookupPrefix(text);
  if (!prefix) return std::nullopt;
  // Cuts three characters off the lookup prefix. A prefix of exactly three gives an empty string,
  // and substr throws std::out_of_range on a shorter one, so this relies on
  // ChangesetIDLookupPrefix returning at least three.
  return prefix->substr(3);
}

// The result points into *tree and dies when that tree is replaced, as Reparent does with its
// tree, so callers copy the id or look it up again. If several entries match, the first in tree
// order is returned. A blank selector or a null tree finds nothing.
const v1::ChangesetStackEntry* StackEntryByChangesetSelector(
    const v1::ChangesetStack* tree, std::string_view selector) {
  const std::string s = Trim(selector);
  if (s.empty() || tree == nullptr) return nullptr;
  for (const v1::ChangesetStackEntry& e : tree->entries()) {
    if (SameChangesetSelector(s, e.changeset_id())) return &e;
    if (e.has_changeset() &&
        SameChangesetSelector(s, model::ShortChangesetID(e.changeset().id())))
      return &e;
  }
  return nullptr;
}

// Collects the direct children of parent_id, whatever their status, as pointers into *tree.
// parent_id is compared as it stands, without trimming; an empty one selects the entries that have
// no parent.
std::vector<const v1::ChangesetStackEntry*> StackChildren(
    const v1::ChangesetStack* tree, std::string_view parent_id) {
  std::vector<const v1::ChangesetStackEntry*> out;
  if (tree == nullptr) return out;
  for (const v1::ChangesetStackEntry& e : tree->entries()) {
    if (e.parent_changeset_id() == parent_id) out.push_back(&e);
  }
  // Sibling orders can be equal, so the id breaks ties and the result does not depend on how the
  // server listed the entries: (2,b), (1,c), (2,a) gives c, a, b.
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) {
    if (a->sibling_order() != b->sibling_order())
      return a->sibling_order() < b->sibling_order();
    return a->changeset_id() < b->changeset_id();
  });
  return out;
}

std::vector<std::string> changedPathsFromEdits(
    const std::vector<v1::FileEdit>& edits) {
  return changeset::ChangedPathsFromEdits(edits);
}

std::vector<CheckOutput> CurrentPatchsetChecks(const Context& ctx, Conn conn,
                                               std::string_view changeset_id,
                                               std::string_view patchset_id) {
  return changeset::CurrentPatchsetChecks(ctx, std::move(conn), changeset_id,
                                          patchset_id);
}

// ---- Shared by the commands ----

bool IsPreTreeState(const State& st) {
  // A changeset or patchset id without a tree id marks the unsupported format. A workspace with
  // all three ids empty does not count, and gets NoActiveStackError where a tree is needed.
  return st.active_stack_id.empty() &&
         (!st.current_changeset_id.empty() || !st.current_patchset_id.empty());
}

vn::Error PreTreeError() {
  return UserFail("unsupported_workspace_state",
                  "workspace metadata is from an unsupported pre-dependency "
                  "format",
                  "Run vn init in a new directory or use a one-time migration "
                  "tool.");
}

vn::Error NoActiveStackError(std::string hint) {
  return UserFail("no_active_stack", "no active dependency tree in workspace",
                  std::move(hint));
}

// Fetches a tree whose id may come from the command line, which is why kNotFound gets its own code
// and a message naming the id. RunShow passes the workspace's current patchset id as held.
Result<v1::ChangesetStack> GetTypedTree(const Context& actx,
                                        v1::ChangesetStackServiceClient& stacks,
                                        std::string_view id,
                                        const std::string& held) {
  v1::GetStackRequest req;
  req.set_stack_id(std::string(id));
  auto tree = worktree::GetTree(actx, stacks, req, {held});
  if (tree) return std::move(**tree);
  return Fail(clibase::WithDomainErrorHints(
      tree.error(),
      {{clibase::StatusCode::kNotFound,
        {"stack_not_found",
         fmt::format("no dependency tree {} on the server", id),
         "Run vn stack without an argument for this workspace's tree, or vn "
         "cs list to find your changesets.",
         nullptr}}}));
}

Result<LocalState> LoadTreeState(clibase::App& app, const Deps& deps,
                                 bool need_tree, std::string hint) {
  VN_TRY(local, deps.loadLocalState(&app));
  // Tested before the missing tree: a workspace in the unsupported format has no tree id either,
  // and would otherwise get the no_active_stack answer.
  if (IsPreTreeState(local.state)) return Fail(PreTreeError());
  if (need_tree && local.state.active_stack_id.empty())
    return Fail(NoActiveStackError(std::move(hint)));
  return local;
}

Result<std::shared_ptr<::vn::rpc::Channel>> DialFor(clibase::App& app,
                                                    const Context& ctx,
                                                    const UserConfig& user) {
  return app.DialServer(ctx, user.server_addr);
}

const v1::Patchset* CurrentOf(const v1::Changeset& cs) {
  return changeset::CurrentPatchset(cs);
}

// Picks the first changeset, in the order of the answer, whose current patchset has conflicts.
// Both pointers lead into *restack, which must outlive them; a null answer or one without
// conflicts gives the empty pair.
Conflicted FirstConflicted(const v1::RestackResponse* restack) {
  if (restack == nullptr) return {};
  for (const v1::Changeset& cs : restack->entries()) {
    const v1::Patchset* ps = CurrentOf(cs);
    if (ps != nullptr && ps->conflicts_size() > 0) return {&cs, ps};
  }
  return {};
}

ConflictState RestackConflictState(const Conflicted& c,
                                   std::string_view fallback_base) {
  ConflictState out;
  if (c.changeset == nullptr || c.patchset == nullptr) return out;
  // A patchset that names no base commit takes the caller's: with a blank base_commit_id and the
  // fallback "c1", both the old and the new base become "c1". If both are blank, the two fields
  // are set to the empty string.
  const std::string base = Blank(c.patchset->base_commit_id())
                               ? std::string(fallback_base)
                               : c.patchset->base_commit_id();
  out.old_base_commit_id = out.new_base_commit_id =
      Blank(base) ? std::string() : base;
  out.changeset_id = c.changeset->id();
  out.patchset_id = c.patchset->id();
  std::vector<const v1::PatchsetConflict*> list;
  for (const auto& pc : c.patchset->conflicts()) list.push_back(&pc);
  out.conflicts = worktree::ConflictsFromProto(list);
  return out;
}

vn::Error ConflictsLeftError(size_t paths) {
  clibase::Error e = clibase::UserError(
      "sync_conflicts", fmt::format("{} path(s) hold conflict markers", paths),
      "Resolve the conflicts, then run vn restack --continue.");
  e.remediation_command = "vn restack --continue";
  return e;
}

// The pointers are passed on as they are, so the changesets client and the host must live as long
// as the StackClient is used.
worktree::StackClient StackClientOf(
    const v1::ChangesetServiceClient* changesets, const worktree::Host* host,
    const UserConfig& user) {
  return worktree::StackClient{changesets, host, user};
}

vn::Error ParentLoopError(std::string_view changeset_id) {
  return UserFail("stack_parent_loop",
                  fmt::format("dependency tree parent links loop at "
                              "changeset {}",
                              changeset_id),
                  "Run vn deps to inspect the dependency tree.");
}

// Follows parent links from changeset_id towards the root and fails if one comes back to an entry
// already passed. RunRestack calls it before building the snapshot through a changeset. Links off
// this path are not looked at, so Ok speaks for this one chain, not for the whole tree.
Status CheckParentLinks(const v1::ChangesetStack* tree,
                        std::string_view changeset_id) {
  const std::string start = Trim(changeset_id);
  if (tree == nullptr || start.empty()) return Ok();
  std::map<std::string_view, const v1::ChangesetStackEntry*> by_id;
  for (const v1::ChangesetStackEntry& e : tree->entries()) {
    if (!e.changeset_id().empty()) by_id[e.changeset_id()] = &e;
  }
  std::set<std::string_view> seen;
  for (std::string_view id = start;;) {
    auto it = by_id.find(id);
    if (it == by_id.end()) return Ok();
    // insert reports false for an id met before. With a on b, b on c and c on b, a walk from a
    // marks a, b and c, then meets b again, so the error names b, where the loop closes, and not
    // the start. The set can hold no more ids than the tree has entries, so the walk ends.
    if (!seen.insert(it->first).second) return Fail(ParentLoopError(id));
    id = it->second->parent_changeset_id();
    if (id.empty()) return Ok();
  }
}

vn::Error DirtyError(const State& state, std::string_view doing,
                     bool shows_older) {
  // The narrower case comes first, since the next test would accept it too. doing is a phrase such
  // as "restacking", set after the word "before".
  if (!state.current_changeset_id.empty() && shows_older) {
    return UserFail(
        "workspace_dirty",
        "workspace has local changes not captured in the active entry, over "
        "the changesets below it as they stood before the dependency tree "
        "changed",
        fmt::format("Copy your edits aside and undo them, run vn restack to "
                    "show the tree as it stands, then bring the edits back "
                    "and run vn modify before {} (a modify now would take "
                    "the files of the tree as it stood for your edits).",
                    doing));
  }
  if (!state.current_changeset_id.empty()) {
    return UserFail("workspace_dirty",
                    "workspace has local changes not captured in the active "
                    "entry",
                    fmt::format("Run vn modify before {}.", doing));
  }
  // Without a current changeset there is no entry for vn modify to update, so the advice is to
  // create one or drop the edits.
  return UserFail("workspace_dirty", "workspace has uncommitted local changes",
                  fmt::format("Create a changeset or discard local edits "
                              "before {}.",
                              doing));
}

}  // namespace vn::cmd::stack
