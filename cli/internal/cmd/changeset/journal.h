// The journals of the changeset commands whose run changes the server and
// then the workspace's state: the next run finds what an interrupted one did
// on the server and takes it up instead of doing it twice or refusing.
//
// The journal of a vn create under way, .vn/create-journal.json: before its
// first call that makes something on the server, a create records where the
// new changeset goes (its tree, parent and title), and then each id as the
// server gives it (the tree, the changeset, the first patchset). It is
// removed once the state names the new changeset (a create that submits
// keeps it, owing the submit, until the submit is made). The next create at
// the same position finds what the interrupted one made (by its recorded id,
// or, when the run was cut short before it could record the id, as the one
// tree or entry that was not there before the first call) and reuses it, so
// a create cut short at any point never makes a second changeset; one cut
// short before its submit is finished by the next create --submit.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_JOURNAL_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_JOURNAL_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"

namespace vn::cmd::changeset {

namespace v1 = ::vornwell::core::v1;

struct CreateJournal {
  bool fresh = false;  // the create starts a tree of its own
  std::string tree_id;
  std::string parent_changeset_id;
  std::string parent_patchset_id;
  std::string base_commit_id;
  std::string title;
  std::string changeset_id;
  std::string patchset_id;
  // What stood before the first call, so that a retry finds what the run
  // made without its title: the entries of the tree it joins, or (for a
  // create that starts a tree) the slice's open trees.
  // vn cs create: a changeset of no tree (known_changeset_ids then lists
  // the slice's drafts).
  bool standalone = false;
  bool listed = false;  // the two lists below were recorded
  std::vector<std::string> known_changeset_ids;
  std::vector<std::string> known_tree_ids;
  // vn create --submit: recorded before the state names the changeset, so
  // that a run cut short between that and its submit leaves the submit
  // owed, and the rerun makes it once.
  bool submit_owed = false;
};

// .vn/create-journal.json of the workspace at root.
std::string CreateJournalPath(std::string_view root);
// The journal, none when there is none; a damaged one is its damaged-record
// error, since the changeset it would name cannot be known.
Result<std::optional<CreateJournal>> ReadCreateJournal(std::string_view root);
Status WriteCreateJournal(std::string_view root, const CreateJournal& j);
Status RemoveCreateJournal(std::string_view root);

// The journal of a vn modify under way, .vn/modify-journal.json: before it
// uploads the patchset, a modify records the changeset, the patchset it
// expects to replace, the base and the edits; it is removed once the state
// names the new patchset. The next modify that finds the server's current
// patchset newer than the state's, with exactly the journalled edits on the
// journalled base, takes that patchset for the state's own: the upload
// happened, only its record was lost.
struct ModifyJournal {
  std::string changeset_id;
  std::string expected_patchset_id;
  std::string base_commit_id;
  std::vector<v1::FileEdit> edits;
};
std::string ModifyJournalPath(std::string_view root);
// The journal, none when there is none, a damaged one's error.
Result<std::optional<ModifyJournal>> ReadModifyJournal(std::string_view root);
Status WriteModifyJournal(std::string_view root, const ModifyJournal& j);
Status RemoveModifyJournal(std::string_view root);
// The patchset of the changeset that the journalled modify uploaded, when
// the changeset's current patchset is it; none otherwise.
const v1::Patchset* JournalledModifyPatchset(const ModifyJournal& j,
                                             const v1::Changeset& cs);

// Whether the edits of a patchset are those given: the same operations,
// paths, contents and modes, in any order.
bool SameFileEdits(const google::protobuf::RepeatedPtrField<v1::FileEdit>& got,
                   const std::vector<v1::FileEdit>& want);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_JOURNAL_H_
