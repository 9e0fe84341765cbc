// The records a command keeps while its work is under way, so that a run
// cut short is finished by the next one rather than done twice or lost: the
// journals of a workspace's .vn folder (a sync's, a create's, a modify's, an
// insert's and a checkout move's) and the runner's record of each check run
// it has not finished. One facility serves them all: where a journal lives,
// its atomic replacement (a temporary file in the same folder, flushed, then
// renamed over the old one), its read with the record's shape checked as well
// as its syntax, its removal, and the one damaged-record error that names the
// file and the way out of it. Each command keeps only what its own record
// holds: the mapping of its fields.
//
// A record is only ever written whole by the command it belongs to, so one
// that does not decode, or decodes to another shape (a key missing, a value
// of another kind), was damaged outside it: it is never taken for a record
// of nothing to do.
#ifndef VN_CLI_INTERNAL_WORKSPACE_JOURNAL_H_
#define VN_CLI_INTERNAL_WORKSPACE_JOURNAL_H_

#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/encoding/json.h"

namespace vn::workspace {

// What the value of a record's key is.
enum class FieldKind {
  kString,
  kBool,
  kCount,    // an integer from 0 to the field's max
  kStrings,  // a list of strings
  kObject,   // an object of the field's own fields (none given: any object)
  kObjects,  // a list of such objects
  kRecord,   // an object the field's check decodes
};

// One key of a record. A key the shape does not name is ignored, so that a
// field added later does not make an older reader refuse.
struct RecordField {
  std::string_view key;
  FieldKind kind = FieldKind::kString;
  bool required = true;  // every record the writer makes has it
  int64_t max = std::numeric_limits<int64_t>::max();  // of a kCount
  std::span<const RecordField> fields = {};          // of a kObject or kObjects
  Status (*check)(const nlohmann::json&) = nullptr;  // of a kRecord
};
using RecordShape = std::span<const RecordField>;

// Ok when j is an object of the shape; else why not, naming the first key
// that differs ("field \"writes\"[2].\"path\": want a string").
Status CheckRecordShape(const nlohmann::json& j, RecordShape shape);

// The record of the file at path: none when there is no file; the record
// when its text decodes to the shape; else the damaged-record error naming
// the file. Any other failure to read it is returned as it is.
Result<std::optional<nlohmann::json>> ReadRecordFile(const std::string& path,
                                                     RecordShape shape);
// Replaces the file with the record (compact JSON and a newline), made with
// mode, atomically and flushed to stable storage with its folder.
Status WriteRecordFile(const std::string& path, const encoding::Json& record,
                       mode_t mode);
// Removes the file; none there is no failure.
Status RemoveRecordFile(const std::string& path);

// A journal of a workspace: its file in the .vn folder, the shape of its
// record, and the way out of a damaged one (the hint of its error).
struct Journal {
  std::string_view file;
  RecordShape shape;
  std::string_view way_out;
};

// The journals a workspace keeps.
extern const Journal kSyncJournal;    // vn sync, vn modify --sync
extern const Journal kCreateJournal;  // vn create, vn cs create
extern const Journal kModifyJournal;  // vn modify
extern const Journal kInsertJournal;  // vn insert
extern const Journal kMoveJournal;    // vn switch and every tree move
std::span<const Journal* const> WorkspaceJournals();

// <root>/.vn/<file>.
std::string JournalPath(std::string_view root, const Journal& journal);
// ReadRecordFile, WriteRecordFile (mode 0644) and RemoveRecordFile of the
// journal of the workspace at root.
Result<std::optional<nlohmann::json>> ReadJournal(std::string_view root,
                                                  const Journal& journal);
Status WriteJournal(std::string_view root, const Journal& journal,
                    const encoding::Json& record);
Status RemoveJournal(std::string_view root, const Journal& journal);

// The damaged-record error of the file at path: the user error
// workspace_record_damaged, "<path> is damaged: <what>", with the way out
// that fits the file (DamagedRecordWayOut of its name).
Error DamagedRecordAt(const std::string& path, std::string_view what);
// The way out of a damaged record of that file name: a journal's own, or
// that of the workspace's other records; a general one for any other.
std::string_view DamagedRecordWayOut(std::string_view file_name);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_JOURNAL_H_
