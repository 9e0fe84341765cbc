/*
 * Turns a MoveJournal into its JSON record under the workspace root and back, and words the
 * refusal for a move that was cut short. WriteMoveJournal has to succeed before the move writes
 * its first checkout file, and RemoveMoveJournal ends the record's life. In between,
 * ReadMoveJournal hands a later command the journal that InterruptedMoveTexts and
 * InterruptedMoveError describe. A record that doesn't read still yields a journal, with damage
 * set and the rest empty, which is why both of those look at damage first.
 */
#include "cli/internal/workspace/move_journal.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/journal.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/json.h"

namespace vn::workspace {

namespace {

// Shortens an id for messages: "cs_0123456789ab" becomes "0123456789", and a shorter id is kept
// whole. An empty id stays empty, which InterruptedMoveTexts takes as a target that isn't known.
std::string Short(std::string_view id) {
  std::string_view s = id;
  if (s.starts_with("cs_")) s.remove_prefix(3);
  return std::string(s.substr(0, 10));
}

}  // namespace

bool IsRestackMove(const MoveJournal& j) {
  // The space in the prefix keeps other words out: "vn restack --continue" matches, "vn restacked"
  // would not.
  return j.command == "vn restack" || j.command.starts_with("vn restack ");
}

namespace {

// A move whose rerun finishes it: a restack's, or one along the tree that
// names no changeset (up, down, top, bottom), whose rerun goes on to the
// changeset the record names.
bool RerunFinishes(const MoveJournal& j) {
  // These are compared whole, so a command recorded with arguments, such as "vn up 2", is not
  // matched and gets the plain vn switch hint.
  return IsRestackMove(j) || j.command == "vn up" || j.command == "vn down" ||
         j.command == "vn top" || j.command == "vn bottom";
}

}  // namespace

// An absent side is written as well, with an empty hash and mode 0, since the shape check requires
// every field. Modes are plain decimal numbers: 0100644 is stored as 33188.
encoding::Json MovedFileToJson(const MovedFile& f) {
  encoding::Json j = encoding::Json::object();
  j["path"] = f.path;
  j["before_present"] = f.before_present;
  j["before_hash"] = f.before_hash;
  j["before_mode"] = static_cast<int64_t>(f.before_mode);
  j["after_present"] = f.after_present;
  j["after_hash"] = f.after_hash;
  j["after_mode"] = static_cast<int64_t>(f.after_mode);
  return j;
}

MovedFile MovedFileFromJson(const nlohmann::json& j) {
  // The range is that of uint32_t, so the cast cannot cut a value; a mode that JsonIntField
  // doesn't give becomes 0.
  auto mode = [&](const char* key) {
    return static_cast<uint32_t>(
        JsonIntField(j, key, 0, 0xffffffff).value_or(0));
  };
  // Filled by position, so the order must follow the declaration of MovedFile. Swapping the two
  // hashes would still compile and would mix up the sides.
  return {JsonStringField(j, "path"),
          JsonBoolField(j, "before_present"),
          JsonStringField(j, "before_hash"),
          mode("before_mode"),
          JsonBoolField(j, "after_present"),
          JsonStringField(j, "after_hash"),
          mode("after_mode")};
}

std::string MoveJournalPath(std::string_view root) {
  return JournalPath(root, kMoveJournal);
}

std::optional<MoveJournal> ReadMoveJournal(std::string_view root) {
  auto record = ReadJournal(root, kMoveJournal);
  // Two layers to tell apart: an outer error is a record that doesn't read, an empty inner value
  // is no record at all.
  if (record && !*record) return std::nullopt;
  MoveJournal out;
  if (!record) {
    // Still a move cut short, of a target the record no longer tells.
    out.damage = record.error();
    return out;
  }
  const nlohmann::json& j = **record;
  // WriteMoveJournal leaves out some keys when their value is empty; those have to read as empty
  // strings here for a record to survive the round trip.
  auto str = [&](const char* key) { return JsonStringField(j, key); };
  out.command = str("command");
  out.from_changeset_id = str("from_changeset_id");
  out.to_changeset_id = str("to_changeset_id");
  out.to_stack_id = str("to_stack_id");
  out.to_base_commit_id = str("to_base_commit_id");
  out.layer_before = str("layer_before");
  out.tree_shape = str("tree_shape");
  // No carried key leaves out.carried unset, which is not the same as a carried move with empty
  // lists. Inside it, at() throws on a missing key, so this part relies on the shape check having
  // run in ReadJournal.
  if (j.contains("carried")) {
    const nlohmann::json& c = j.at("carried");
    CarriedMove carried;
    for (const auto& w : c.at("writes"))
      carried.writes.push_back(MovedFileFromJson(w));
    for (const auto& conflict : c.at("conflicts")) {
      // The shape's check has decoded each one already.
      (void)FromJson(conflict, &carried.conflicts.emplace_back());
    }
    for (const auto& p : c.at("merged"))
      carried.merged.push_back(p.get<std::string>());
    carried.backup_dir = JsonStringField(c, "backup_dir");
    out.carried = std::move(carried);
  }
  return out;
}

Status WriteMoveJournal(std::string_view root, const MoveJournal& j) {
  // Keys land in the file in the order they are set here, and a test compares that file byte for
  // byte, so reordering these lines changes the format.
  encoding::Json out = encoding::Json::object();
  out["command"] = j.command;
  out["from_changeset_id"] = j.from_changeset_id;
  out["to_changeset_id"] = j.to_changeset_id;
  if (!j.to_stack_id.empty()) out["to_stack_id"] = j.to_stack_id;
  if (!j.to_base_commit_id.empty())
    out["to_base_commit_id"] = j.to_base_commit_id;
  if (!j.layer_before.empty()) out["layer_before"] = j.layer_before;
  if (!j.tree_shape.empty()) out["tree_shape"] = j.tree_shape;
  // Once a move carries edits, all four keys are written even when empty, because the reader looks
  // up the lists without asking whether they exist.
  if (j.carried) {
    encoding::Json writes = encoding::Json::array();
    for (const MovedFile& w : j.carried->writes)
      writes.push_back(MovedFileToJson(w));
    encoding::Json conflicts = encoding::Json::array();
    for (const Conflict& c : j.carried->conflicts)
      conflicts.push_back(ToJson(c));
    encoding::Json merged = encoding::Json::array();
    for (const std::string& p : j.carried->merged) merged.push_back(p);
    encoding::Json carried = encoding::Json::object();
    carried["writes"] = std::move(writes);
    carried["conflicts"] = std::move(conflicts);
    carried["merged"] = std::move(merged);
    carried["backup_dir"] = j.carried->backup_dir;
    out["carried"] = std::move(carried);
  }
  // No checkout file is written before the record is on stable storage.
  return WriteJournal(root, kMoveJournal, out);
}

Status RemoveMoveJournal(std::string_view root) {
  return RemoveJournal(root, kMoveJournal);
}

std::pair<std::string, std::string> InterruptedMoveTexts(const MoveJournal& j) {
  if (j.damage) {
    // A clibase error brings its own message and hint; another kind of error has only its text, so
    // the hint stays empty.
    auto texts = clibase::AsError(*j.damage);
    if (texts) return {texts->message, texts->hint};
    return {j.damage->Text(), ""};
  }
  const std::string to = Short(j.to_changeset_id);
  const std::string cmd = j.command.empty() ? "vn switch" : j.command;
  if (to.empty()) {
    return {fmt::format("{} was cut short; the checkout stands between two "
                        "changesets",
                        cmd),
            "Run vn switch <changeset> to finish it."};
  }
  // For "vn up" to cs_0123456789ab this gives "Run vn up again (or vn switch 0123456789) to finish
  // it."; for "vn switch" it names only the switch with its target, since the recorded command
  // lacks one.
  std::string hint =
      RerunFinishes(j)
          ? fmt::format("Run {} again (or vn switch {}) to finish it.", cmd, to)
          : fmt::format("Run vn switch {} to finish it.", to);
  return {fmt::format("{} to {} was cut short; the checkout stands between "
                      "two changesets",
                      cmd, to),
          std::move(hint)};
}

Error InterruptedMoveError(const MoveJournal& j) {
  // Passed on unwrapped, so a caller can still recognize it as a damaged record rather than as
  // interrupted_switch.
  if (j.damage) return *j.damage;
  auto [message, hint] = InterruptedMoveTexts(j);
  return clibase::UserError("interrupted_switch", std::move(message),
                            std::move(hint));
}

}  // namespace vn::workspace
