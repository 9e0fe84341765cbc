// The journal of a vn insert under way, .vn/insert-journal.json: before its
// first call that makes something on the server, an insert records where
// the new changeset goes (the tree, the base changeset and its patchset, the
// title) with the tree's changesets as they stood, and then each step as it
// is done: the changeset's id, its first patchset, the state naming it, the
// dependent moved onto it. It is removed once the tree is restacked. The
// next insert below the same base finds what the interrupted one made (by
// its recorded id, or as the one entry of the tree that was not there
// before) and goes on from the step it reached, so that an insert cut short
// anywhere never makes a second changeset nor moves a dependent twice.
#ifndef VN_CLI_INTERNAL_CMD_STACK_INSERT_JOURNAL_H_
#define VN_CLI_INTERNAL_CMD_STACK_INSERT_JOURNAL_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::cmd::stack {

struct InsertJournal {
  std::string tree_id;
  std::string base_changeset_id;
  std::string base_patchset_id;
  std::string title;
  std::vector<std::string> known_changeset_ids;
  // The dependent of the base that moves onto the new changeset (the
  // workspace's own changeset), empty when none does.
  std::string moved_changeset_id;
  std::string changeset_id;
  std::string patchset_id;
  bool state_written = false;
  bool reparented = false;
};

std::string InsertJournalPath(std::string_view root);
// None when there is none; a damaged one is its damaged-record error, since
// what it made cannot be known.
Result<std::optional<InsertJournal>> ReadInsertJournal(std::string_view root);
Status WriteInsertJournal(std::string_view root, const InsertJournal& j);
Status RemoveInsertJournal(std::string_view root);

}  // namespace vn::cmd::stack

#endif  // VN_CLI_INTERNAL_CMD_STACK_INSERT_JOURNAL_H_
