// The record of a checkout move under way, .vn/switch-journal.json: before
// vn switch (or up, down, top, bottom) writes the first file of the
// changeset it moves to, it records where it comes from and where it goes;
// the record is removed once the state names the target. A checkout left
// between the two by a kill is then known for what it is: the next move
// takes the files that already hold the target's content for its own
// writes, not for the user's uncaptured edits, and finishes the move; every
// other command that would change the workspace refuses until then, so the
// half-moved files are never uploaded as edits.
#ifndef VN_CLI_INTERNAL_WORKSPACE_MOVE_JOURNAL_H_
#define VN_CLI_INTERNAL_WORKSPACE_MOVE_JOURNAL_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/workspace/metadata.h"
#include "core/base/error.h"
#include "core/encoding/json.h"

namespace vn::workspace {

// One file a move or a sync writes: the path, its content and mode as the
// run read it and as it writes it (absent: no file).
struct MovedFile {
  std::string path;
  bool before_present = false;
  std::string before_hash;
  uint32_t before_mode = 0;
  bool after_present = false;
  std::string after_hash;
  uint32_t after_mode = 0;

  bool operator==(const MovedFile&) const = default;
};

// The journal record of a written file, and the file of a record that has
// passed its journal's shape check (which requires each of these fields).
encoding::Json MovedFileToJson(const MovedFile& f);
MovedFile MovedFileFromJson(const nlohmann::json& j);

// A switch onto a tree from a checkout on none, which carries the user's
// edits onto the tree's changeset: what it comes to, recorded before its
// first write, so that its rerun takes a file that holds what was written
// for done and one that holds neither side for the user's.
struct CarriedMove {
  std::vector<MovedFile> writes;
  std::vector<Conflict> conflicts;  // of the paths merged with conflicts
  std::vector<std::string> merged;  // the paths both sides changed
  std::string backup_dir;           // the copies of the edits it merged
};

struct MoveJournal {
  std::string command;  // "vn switch", "vn up", ...
  std::string from_changeset_id;
  std::string to_changeset_id;
  // The tree the checkout moves into (a tree edit names it always, as it
  // may leave the workspace in another tree) and, onto a tree of another
  // base commit, that commit (empty when the move keeps the base).
  std::string to_stack_id;
  std::string to_base_commit_id;
  // A lazy workspace's move: a digest of the layer's edits as the move found
  // them, written just before the mount daemon is asked to carry it out, so
  // that the next move knows a layer the request never reached.
  std::string layer_before;
  // A tree edit's move recorded before the edit's first server call: the
  // tree's shape as it stood then (each changeset with its parent and
  // place), so that the move finishing it can tell an edit that never
  // reached the server (the shape unchanged) from one that did.
  std::string tree_shape;
  std::optional<CarriedMove> carried;
  // The damaged-record error of a record that no longer reads: a move was
  // cut short, to a target the record no longer tells.
  std::optional<Error> damage;
};

// Whether a restack (vn restack or vn restack --continue) wrote the record:
// its rerun finishes the move, as a switch does.
bool IsRestackMove(const MoveJournal& j);

std::string MoveJournalPath(std::string_view root);
// None when there is none; a damaged record reads as a move of unknown
// target that holds the record's error.
std::optional<MoveJournal> ReadMoveJournal(std::string_view root);
Status WriteMoveJournal(std::string_view root, const MoveJournal& j);
Status RemoveMoveJournal(std::string_view root);

// The message and hint that name a move left half-done and how to finish
// it (of a damaged record: its error's, which name the file).
std::pair<std::string, std::string> InterruptedMoveTexts(const MoveJournal& j);
// The refusal of a command that would change a checkout a move left
// half-done: interrupted_switch, naming the move and how to finish it, or
// the damaged-record error of a record that no longer reads.
Error InterruptedMoveError(const MoveJournal& j);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_MOVE_JOURNAL_H_
