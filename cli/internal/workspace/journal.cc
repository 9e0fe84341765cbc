/*
 * Reads, writes and removes the JSON records that vn commands keep on disk while their work is
 * under way, and words the error for a damaged one. Each journal ties a file name to a table of
 * fields and a text on how to recover. ReadJournal builds the path, and ReadRecordFile parses the
 * file and has CheckFields and CheckValue walk the value against the table, calling each other for
 * nested objects. A caller so gets no record, a record of the expected shape, or an error that
 * names the first bad field. Writing does not check the shape.
 */
#include "cli/internal/workspace/journal.h"

#include <fmt/format.h>

#include "cli/internal/workspace/metadata.h"
#include "platform/fs.h"

namespace vn::workspace {
namespace {

using nlohmann::json;
using K = FieldKind;

// Keeps a recorded mode within 32 unsigned bits, so 4294967295 is the highest one the tables using
// it allow.
constexpr int64_t kModeMax = std::numeric_limits<uint32_t>::max();

// This and the two functions below fill a local value and drop it: only whether FromJson accepts
// the object matters. They share one signature so that a table can name them as a field's check.
Status StateRecord(const json& j) {
  State s;
  return FromJson(j, &s);
}
Status ConflictRecord(const json& j) {
  Conflict c;
  return FromJson(j, &c);
}
Status ConflictStateRecord(const json& j) {
  ConflictState c;
  return FromJson(j, &c);
}

// ---- the shapes of the workspace's journals ----

constexpr RecordField kFileEditFields[] = {
    {"op"},
    {"path"},
    {"content_hash"},
    {"mode", K::kCount, true, kModeMax},
    {"blob_id", K::kString, false},
};

// The order matters here: kCarriedFields takes the first seven entries, "path" through
// "after_mode", as a shape of its own. A field put in among them would push "after_mode" out of
// that shape.
constexpr RecordField kSyncWriteFields[] = {
    {"path"},
    {"before_present", K::kBool},
    {"before_hash"},
    {"before_mode", K::kCount, true, kModeMax},
    {"after_present", K::kBool},
    {"after_hash"},
    {"after_mode", K::kCount, true, kModeMax},
    {"remote", K::kBool},
    {"blob", K::kBool},
    {"size", K::kCount},
};

constexpr RecordField kRegenerateFields[] = {
    {"path"},
    {"rule_dir"},
    {"command"},
    {"check"},
};

// An entry gives, in order, the key, kind, whether it is required, the highest count, the fields
// of a nested object and a check function. An empty {} only fills the place before a check.
// "output" names no fields, so any object passes there, whatever it holds.
constexpr RecordField kSyncFields[] = {
    {"old_base"},
    {"target"},
    {"changeset_id"},
    {"expected_patchset_id"},
    {"patchset_due", K::kBool},
    // Absent from a journal written before a sync owed a kind of patchset.
    {"patchset_kind", K::kString, false},
    {"edits_known", K::kBool},
    {"edits", K::kObjects, true, 0, kFileEditFields},
    {"conflicts", K::kObjects, true, 0, {}, ConflictRecord},
    {"writes", K::kObjects, true, 0, kSyncWriteFields},
    {"backup", K::kStrings},
    {"no_regenerate", K::kBool},
    {"regenerate", K::kObjects, true, 0, kRegenerateFields},
    {"regenerated", K::kBool},
    {"tree", K::kBool},
    {"checkout_written", K::kBool},
    {"state", K::kRecord, true, 0, {}, StateRecord},
    {"conflict_record_set", K::kBool},
    {"conflict_record", K::kRecord, true, 0, {}, ConflictStateRecord},
    {"output", K::kObject},
};

// A record without "submit_owed" still passes, so code that reads it must cope with the key being
// absent.
constexpr RecordField kCreateFields[] = {
    {"fresh", K::kBool},
    {"tree_id"},
    {"parent_changeset_id"},
    {"parent_patchset_id"},
    {"base_commit_id"},
    {"title"},
    {"changeset_id"},
    {"patchset_id"},
    {"standalone", K::kBool},
    {"listed", K::kBool},
    {"known_changeset_ids", K::kStrings},
    {"known_tree_ids", K::kStrings},
    {"submit_owed", K::kBool, false},
};

// The limit is octal: seven digits of 7, or 2097151, much lower than kModeMax. A regular file's
// 0100644 fits.
constexpr RecordField kModifyEditFields[] = {
    {"op"},
    {"path"},
    {"content_hash"},
    {"mode", K::kCount, true, 07777777},
};

constexpr RecordField kModifyFields[] = {
    {"changeset_id"},
    {"expected_patchset_id"},
    {"base_commit_id"},
    {"edits", K::kObjects, true, 0, kModifyEditFields},
};

constexpr RecordField kInsertFields[] = {
    {"tree_id"},
    {"base_changeset_id"},
    {"base_patchset_id"},
    {"title"},
    {"known_changeset_ids", K::kStrings},
    {"moved_changeset_id"},
    {"changeset_id"},
    {"patchset_id"},
    {"state_written", K::kBool},
    {"reparented", K::kBool},
};

// A write is recorded by the path and the two sides of a sync's write.
constexpr RecordField kCarriedFields[] = {
    {"writes", K::kObjects, true, 0, {kSyncWriteFields, 7}},
    {"conflicts", K::kObjects, true, 0, {}, ConflictRecord},
    {"merged", K::kStrings},
    {"backup_dir"},
};

// Only the command and the two changeset ids must be there. "carried" may be left out, but once
// present it is checked in full against kCarriedFields.
constexpr RecordField kMoveFields[] = {
    {"command"},
    {"from_changeset_id"},
    {"to_changeset_id"},
    {"to_stack_id", K::kString, false},
    {"to_base_commit_id", K::kString, false},
    {"layer_before", K::kString, false},
    {"tree_shape", K::kString, false},
    {"carried", K::kObject, false, 0, kCarriedFields},
};

// The words finish the sentence "want ..." in CheckValue's errors.
std::string_view KindName(FieldKind k) {
  switch (k) {
    case K::kString:
      return "a string";
    case K::kBool:
      return "true or false";
    case K::kCount:
      return "a whole number of 0 or more";
    case K::kStrings:
      return "a list of strings";
    case K::kObject:
    case K::kRecord:
      return "an object";
    case K::kObjects:
      return "a list of objects";
  }
  // Reached only by a value outside the enum. With no default label, a compiler can warn when a
  // new kind has no case.
  return "a value";
}

// Declared ahead because it and CheckFields call each other.
Status CheckValue(const json& v, const RecordField& f, const std::string& at);

// Stops at the first field that fails. Only the keys of the shape are looked up, so a key the
// table does not know is ignored, and an empty shape accepts any object.
Status CheckFields(const json& j, RecordShape shape, const std::string& at) {
  if (!j.is_object()) {
    return Fail(at.empty() ? std::string("not an object")
                           : fmt::format("{}: not an object", at));
  }
  for (const RecordField& f : shape) {
    // Builds the place an error names: "edits" at the top gives field "edits", its third element
    // field "edits"[2], and a path inside that field "edits"[2]."path".
    const std::string here = fmt::format(
        "{}{}\"{}\"", at.empty() ? "field " : at, at.empty() ? "" : ".", f.key);
    auto it = j.find(f.key);
    if (it == j.end()) {
      // Optional means the key may be absent. A key present with null still goes to CheckValue,
      // and is not taken as missing.
      if (f.required) return Fail(here + ": missing");
      continue;
    }
    VN_CHECK_OK(CheckValue(*it, f, here));
  }
  return Ok();
}

Status CheckValue(const json& v, const RecordField& f, const std::string& at) {
  auto want = [&] {
    return Fail(fmt::format("{}: want {}", at, KindName(f.kind)));
  };
  switch (f.kind) {
    case K::kString:
      return v.is_string() ? Ok() : want();
    case K::kBool:
      return v.is_boolean() ? Ok() : want();
    case K::kCount:
      return JsonInt(v, 0, f.max) ? Ok() : want();
    case K::kStrings:
      if (!v.is_array()) return want();
      for (const json& e : v)
        if (!e.is_string()) return want();
      return Ok();
    case K::kObject:
      return CheckFields(v, f.fields, at);
    case K::kRecord:
      if (!v.is_object()) return want();
      // The check is called with no test for null, so a kRecord entry in a table must name one.
      if (Status st = f.check(v); !st)
        return Fail(fmt::format("{}: {}", at, st.error().Text()));
      return Ok();
    case K::kObjects:
      if (!v.is_array()) return want();
      // An empty list passes, as there is no element to fail.
      for (size_t i = 0; i < v.size(); ++i) {
        const std::string elem = fmt::format("{}[{}]", at, i);
        if (f.check != nullptr) {
          // A copy of the field turned into a kRecord sends each element through the case above,
          // so it must be an object before the check sees it, and its error carries the element's
          // index.
          RecordField one = f;
          one.kind = K::kRecord;
          VN_CHECK_OK(CheckValue(v[i], one, elem));
        } else {
          VN_CHECK_OK(CheckFields(v[i], f.fields, elem));
        }
      }
      return Ok();
  }
  // A kind outside the enum fails the record instead of letting it through unchecked.
  return want();
}

}  // namespace

// The last text of each journal is shown to the user by DamagedRecordError::UserError, which adds
// a sentence after it, so it has to end as a full sentence.
const Journal kSyncJournal{
    "sync-journal.json", kSyncFields,
    "It records a vn sync (or vn modify --sync) cut short: move it aside and "
    "run vn sync again, which starts over from the workspace's base and "
    "takes up a patchset that run made."};
const Journal kCreateJournal{
    "create-journal.json", kCreateFields,
    "It records a vn create cut short, which may have made its changeset: "
    "move it aside; if vn status then names that changeset, the run only "
    "owed its submit (vn submit); if it names none and vn cs list shows the "
    "run's draft, abandon it (vn cs abandon <changeset>) before vn create, "
    "which would make a second one."};
const Journal kModifyJournal{
    "modify-journal.json", kModifyFields,
    "It records a vn modify cut short, which may have uploaded its patchset: "
    "move it aside and run vn modify again; if that patchset is on the "
    "server, vn modify says so and vn sync takes it up."};
const Journal kInsertJournal{
    "insert-journal.json", kInsertFields,
    "It records a vn insert cut short, which may have made its changeset: "
    "move it aside and look at the tree (vn deps); if the new changeset "
    "stands there, abandon it (vn cs abandon <changeset>) before vn insert, "
    "which would make a second one."};
// The file is named for the switch, not the move. Unlike the other journals' texts, this one does
// not say to move the file aside, since the command it names finishes the move.
const Journal kMoveJournal{
    "switch-journal.json", kMoveFields,
    "It records a checkout move cut short: run vn switch <changeset> with the "
    "changeset that move went to (the one a vn detach detached, or that a "
    "vn switch named; vn deps shows the tree), which finishes it."};

// The array is static because the span only points at it. A journal left out of it would get the
// general advice at the end of DamagedRecordWayOut instead of its own.
std::span<const Journal* const> WorkspaceJournals() {
  static const Journal* const kAll[] = {&kSyncJournal, &kCreateJournal,
                                        &kModifyJournal, &kInsertJournal,
                                        &kMoveJournal};
  return kAll;
}

Status CheckRecordShape(const json& j, RecordShape shape) {
  return CheckFields(j, shape, "");
}

// Success has two forms: an empty optional when there is no file, and the parsed record otherwise.
// Callers must test both the result and the optional.
Result<std::optional<json>> ReadRecordFile(const std::string& path,
                                           RecordShape shape) {
  auto data = platform::ReadFile(path);
  if (!data) {
    if (platform::IsNotExist(data.error())) return std::optional<json>{};
    // A record that cannot be read (a folder at its name, say) holds
    // nothing the command can take up: it is damaged, with its way out.
    return Fail(DamagedRecordAt(path, data.error().Text()));
  }
  json j;
  Status st = ReadJSONBytes(*data, &j);
  // The shape is weighed only once the bytes have parsed, and either failure is reported as the
  // same kind of damage.
  if (st) st = CheckRecordShape(j, shape);
  if (!st) return Fail(DamagedRecordAt(path, st.error().Text()));
  return std::optional<json>(std::move(j));
}

// A writer whose fields drift from the table is not stopped here; the record is called damaged
// when it is next read.
Status WriteRecordFile(const std::string& path, const encoding::Json& record,
                       mode_t mode) {
  return WriteCompactJSONFile(path, record, mode);
}

// A file already gone counts as removed, so a cleanup can be run again.
Status RemoveRecordFile(const std::string& path) {
  auto st = platform::Remove(path);
  if (!st && !platform::IsNotExist(st.error())) return st;
  return Ok();
}

std::string JournalPath(std::string_view root, const Journal& journal) {
  return fmt::format("{}/.vn/{}", root, journal.file);
}

Result<std::optional<json>> ReadJournal(std::string_view root,
                                        const Journal& journal) {
  return ReadRecordFile(JournalPath(root, journal), journal.shape);
}

Status WriteJournal(std::string_view root, const Journal& journal,
                    const encoding::Json& record) {
  return WriteRecordFile(JournalPath(root, journal), record, 0644);
}

Status RemoveJournal(std::string_view root, const Journal& journal) {
  return RemoveRecordFile(JournalPath(root, journal));
}

// The reason is copied into a string because callers pass a view of another error's text, which
// this error may outlive.
Error DamagedRecordAt(const std::string& path, std::string_view what) {
  Error e(&kErrInvalidArgument, fmt::format("{} is damaged: {}", path, what));
  e.With(std::make_shared<const DamagedRecordError>(path, std::string(what)));
  return e;
}

clibase::UserErrorTexts DamagedRecordError::UserError() const {
  return {"workspace_record_damaged",
          fmt::format("{} is damaged: {}", path, what),
          fmt::format("{} vn doctor checks every record.",
                      DamagedRecordWayOut(platform::Base(path)))};
}

// Matches the bare file name exactly, journals first, then the other workspace records.
std::string_view DamagedRecordWayOut(std::string_view name) {
  for (const Journal* j : WorkspaceJournals()) {
    if (j->file == name) return j->way_out;
  }
  if (name == "slice.json") {
    return "It binds the folder to its slice: restore it from a backup, or "
           "check the slice out in a new folder (vn init --changeset "
           "<changeset> ./<folder> when this one was on the changeset its "
           "state.json names, else vn init <account/slice> ./<folder>) and "
           "copy your edited files there.";
  }
  if (name == "state.json") {
    return "It names the workspace's changeset: restore it from a backup; or, "
           "if the workspace was on a changeset (vn cs list shows your "
           "drafts), check that changeset out in a new folder (vn init "
           "--changeset <changeset> ./<folder>) and copy your edited files "
           "there, as a vn create here would make a second one; if it was on "
           "none, move it aside and the workspace stands on its base.";
  }
  // Needs its own branch: the general advice below, to move the file aside, would make the
  // left-out files read as deleted.
  if (name == "refused-paths.json") {
    return "It lists the files this checkout leaves out, which without it "
           "read as deleted: restore it from a backup, or check the slice "
           "out in a new folder (vn init, with --changeset <changeset> when "
           "this one was on a changeset) and copy your edited files there.";
  }
  if (name == "base_snapshot.bin" || name == "base_snapshot.json") {
    return "It records the files of the workspace's base, and a command that "
           "reads the workspace rebuilds it from the server's tree of that "
           "base: run it again once the server answers (or, if it cannot, run "
           "vn init <account/slice> in a new folder and move your edits "
           "there).";
  }
  // Ends in a semicolon because UserError goes on with "vn doctor checks every record."
  return "Move it aside and run the command again;";
}

}  // namespace vn::workspace
