// What status and sync show alike: a change as its JSON record, a
// dependency tree as the text block, the tree entry a typed
// changeset id names, the changed paths of edits, and the changesets that
// overlap warnings leave out.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/workspace/internal.h"
#include "contracts/model/model.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"

namespace vn::cmd::workspacecmd {

namespace {

using strings::Trim;

// The short form of an id, or the id itself when that is blank.
std::string Label(std::string_view id) {
  std::string s = model::ShortChangesetID(id);
  if (Trim(s).empty()) return std::string(id);
  return s;
}

}  // namespace

// Empty or zero fields are left out, while lines_counted is written for every change. With added
// 3, removed 0 and counted true the record has lines_added 3, no lines_removed, and lines_counted
// true, so a reader must treat a missing count together with that flag.
encoding::Json PathChangeJSON(const PathChange& c) {
  encoding::Json j = encoding::Json::object();
  j["path"] = c.path;
  j["kind"] = c.kind;
  if (!c.old_path.empty()) j["old_path"] = c.old_path;
  if (c.added != 0) j["lines_added"] = c.added;
  if (c.removed != 0) j["lines_removed"] = c.removed;
  j["lines_counted"] = c.counted;
  if (c.binary) j["binary"] = true;
  return j;
}

void PrintWorkspaceStack(std::ostream& w, const v1::ChangesetStack& tree,
                         std::string_view current_changeset) {
  w << "dependencies: " << tree.id();
  if (!tree.status().empty()) w << " (" << tree.status() << ")";
  w << "\n";
  // The caller's changeset wins over the tree's own active entry; when both are empty the active
  // line is left out.
  const std::string active =
      clibase::FirstNonEmpty({current_changeset, tree.active_entry_id()});
  if (!active.empty()) w << "active: " << Label(active) << "\n";
  w << "changesets:\n";
  if (tree.entries_size() == 0) {
    w << "  none\n";
    return;
  }
  // Entries print in the order the message holds them; display_order is not consulted here.
  for (const auto& e : tree.entries()) {
    std::string label = Label(e.changeset_id());
    std::string state = stack::NormalizeEntryState(e.state());
    if (e.has_changeset()) {
      std::string s = model::ShortChangesetID(e.changeset().id());
      // The changeset's own id and status take precedence over the entry's, but only when not
      // blank or empty, so a sparsely filled changeset still gets the entry's label and state. The
      // status is printed as it stands, without the normalizing the entry's state gets.
      if (!Trim(s).empty()) label = s;
      if (!e.changeset().status().empty()) state = e.changeset().status();
    }
    std::string indent;
    // The bound is inclusive so that a root at depth 0 still sits two spaces under the heading;
    // depth 1 gets four.
    for (int64_t i = 0; i <= e.depth(); ++i) indent += "  ";
    if (e.has_changeset() && e.changeset().current_patchset_number() >= 1) {
      w << fmt::format("{}{} patchset {} {}\n", indent, label,
                       e.changeset().current_patchset_number(), state);
    } else {
      w << fmt::format("{}{} {}\n", indent, label, state);
    }
  }
}

// The result points into tree, so it lives only as long as the tree stays alive and unchanged. The
// first matching entry wins, and a null tree or a blank selector gives null.
const v1::ChangesetStackEntry* StackEntryByChangesetSelector(
    const v1::ChangesetStack* tree, std::string_view selector) {
  const std::string sel = Trim(selector);
  if (tree == nullptr || sel.empty()) return nullptr;
  for (const auto& e : tree->entries()) {
    if (model::SameChangesetSelector(sel, e.changeset_id())) return &e;
    if (e.has_changeset() &&
        model::SameChangesetSelector(
            sel, model::ShortChangesetID(e.changeset().id())))
      return &e;
  }
  return nullptr;
}

// Builds the list with current first, then the entries in tree order, each with its own id before
// its changeset's. Ids are trimmed, blanks dropped and repeats skipped by exact text, so a short
// and a full form of one id would count as two.
std::vector<std::string> ExcludeChangesetIDsFromStack(
    std::string_view current, const v1::ChangesetStack* tree) {
  std::vector<std::string> out;
  auto add = [&](std::string_view id) {
    std::string t = Trim(id);
    if (t.empty()) return;
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  };
  add(current);
  if (tree != nullptr) {
    for (const auto& e : tree->entries()) {
      add(e.changeset_id());
      if (e.has_changeset()) add(e.changeset().id());
    }
  }
  return out;
}

}  // namespace vn::cmd::workspacecmd
