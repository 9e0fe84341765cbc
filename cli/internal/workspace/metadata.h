// The records a full workspace keeps as JSON in its .vn directory, the user
// configuration record, the errors that name a damaged workspace, a reserved
// path and a path outside the slice, the search for a workspace root, and the
// JSON and atomic file writes every metadata file goes through.
#ifndef VN_CLI_INTERNAL_WORKSPACE_METADATA_H_
#define VN_CLI_INTERNAL_WORKSPACE_METADATA_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/error.h"
#include "core/base/error.h"
#include "core/encoding/json.h"
#include "platform/fs.h"

namespace vn::workspace {

// The user configuration file's record.
struct UserConfig {
  std::string server_addr;
  std::string token;
  std::string subject_id;
  std::map<std::string, std::string> aliases;  // omitted when empty
  std::string active_account;                  // omitted when empty
  std::optional<bool> attach_conversation;     // omitted when unset
  std::string conversation_mode;               // omitted when empty

  bool AttachConversationEnabled() const {
    return attach_conversation.value_or(false);
  }
  bool AttachConversationConfigured() const {
    return attach_conversation.has_value();
  }
  void SetAttachConversation(bool v) { attach_conversation = v; }
};

// The slice binding, .vn/slice.json.
struct Config {
  std::string account;
  std::string slice;
  std::string slice_id;
  std::string definition_hash;
  std::vector<std::string> included_paths;  // account-rooted
  std::string base_commit_id;
  std::string conversation_id;  // omitted when empty
};

// The workspace state, .vn/state.json.
struct State {
  std::string current_changeset_id;
  std::string current_patchset_id;
  std::string base_commit_id;
  std::string active_stack_id;  // omitted when empty
};

// One conflicting region of a file.
struct ConflictHunk {
  int64_t start_line = 0;
  int64_t end_line = 0;
  std::string base;    // omitted when empty
  std::string ours;    // omitted when empty
  std::string theirs;  // omitted when empty
  std::string symbol;  // omitted when empty
};

// One conflicted path. The fingerprints, hashes and hunks are omitted when
// empty.
struct Conflict {
  std::string path;
  std::string
      conflict_class;  // "content", "add/add", "delete/modify-local", ...
  std::string old_base_commit_id;
  std::string new_base_commit_id;
  std::string base_fingerprint;
  std::string local_fingerprint;
  std::string remote_fingerprint;
  std::string base_content_hash;
  std::string local_content_hash;
  std::string remote_content_hash;
  std::vector<ConflictHunk> hunks;
};

// The conflicts of the last sync or restack, .vn/conflicts.json.
struct ConflictState {
  std::string old_base_commit_id;
  std::string new_base_commit_id;
  std::string changeset_id;  // omitted when empty
  std::string patchset_id;   // omitted when empty
  std::vector<Conflict> conflicts;
};

// JSON forms, keys in declared order. FromJson fills only the keys present
// (null reads as empty) and fails on a value of the wrong type.
encoding::Json ToJson(const UserConfig& v);
encoding::Json ToJson(const Config& v);
encoding::Json ToJson(const State& v);
encoding::Json ToJson(const ConflictHunk& v);
encoding::Json ToJson(const Conflict& v);
encoding::Json ToJson(const ConflictState& v);
Status FromJson(const nlohmann::json& j, UserConfig* v);
Status FromJson(const nlohmann::json& j, Config* v);
Status FromJson(const nlohmann::json& j, State* v);
Status FromJson(const nlohmann::json& j, ConflictHunk* v);
Status FromJson(const nlohmann::json& j, Conflict* v);
Status FromJson(const nlohmann::json& j, ConflictState* v);

// The fixed errors of the package, tested with Error::Is.
inline constexpr ErrorKind kErrNotInWorkspace{"not in a vornwell workspace"};
inline constexpr ErrorKind kErrWorkspaceDamaged{
    "workspace has lost its slice binding"};
inline constexpr ErrorKind kErrReservedPath{
    "path refers to reserved .vn metadata"};
inline constexpr ErrorKind kErrOutsideSlice{
    "path is outside the workspace slice"};
inline constexpr ErrorKind kErrInvalidPath{"path holds a NUL byte"};

// Details of the three error records, found with Error::As; each error made by
// the functions below also Is its fixed kind.
struct DamagedError : ErrorDetail {
  explicit DamagedError(std::string d) : vn_dir(std::move(d)) {}
  std::string vn_dir;
};
struct ReservedPathError : ErrorDetail {
  explicit ReservedPathError(std::string p, bool git_folder = false)
      : path(std::move(p)), git(git_folder) {}
  std::string path;
  bool git = false;  // a .git segment, not .vn
};
struct OutsideSliceError : ErrorDetail {
  explicit OutsideSliceError(std::string p) : path(std::move(p)) {}
  std::string path;
};
// A path no file can have as it stands, such as one a server listed: a byte
// no file name can carry (paths::HasForbiddenPathByte), or an empty, "." or
// ".." name that would make it name another place. why says which, for the
// report of refused paths; the message shows the path quoted and escaped.
struct InvalidPathError : ErrorDetail {
  InvalidPathError(std::string p, std::string w)
      : path(std::move(p)), why(std::move(w)) {}
  std::string path;
  std::string why;
};
// A record of a workspace's .vn folder that does not decode (a cut or
// garbled file) or decodes to another shape: the user error names the file
// and a way out that fits it (DamagedRecordWayOut, journal.h).
struct DamagedRecordError : clibase::UserCodedError {
  DamagedRecordError(std::string p, std::string w)
      : path(std::move(p)), what(std::move(w)) {}
  clibase::UserErrorTexts UserError() const override;
  std::string path;
  std::string what;
};
// The failure cause of reading path, as a damaged record when path is in a
// .vn folder (the cause kept); other failures are returned unchanged.
Error DamagedRecord(const std::string& path, const Error& cause);

Error NewDamagedError(std::string vn_dir);
Error NewReservedPathError(std::string path);
// A .git segment in a path that repository content would place into a
// checkout (the reserved-path kind, like .vn).
Error NewGitFolderPathError(std::string path);
Error NewOutsideSliceError(std::string path);
// The InvalidPathError of a path holding a forbidden byte.
Error NewInvalidPathError(std::string path);
// Ok unless the path holds a forbidden byte; then a NewInvalidPathError.
Status CheckPathBytes(std::string_view path);
// Ok when an account-rooted path names one place as it stands: "/" and then
// names that are neither empty, "." nor "..", with no forbidden byte. A
// backslash or a blank is a byte of a name on this platform, never a
// separator or padding to trim: a path from the server or the scan is a name
// to check, never one to resolve. Else an InvalidPathError.
Status CheckPlainGlobalPath(std::string_view path);

// The nearest directory from start upwards whose .vn holds slice.json. The
// first .vn directory without slice.json stops the search with a DamagedError.
Result<std::string> FindRoot(const std::string& start);

// Reads and decodes a JSON file into the record. A read failure (a missing file
// included) is returned unchanged. Keys the record does not know are ignored.
Status ReadJSONBytes(std::string_view data, nlohmann::json* out);
// The integer v holds when it is one within [min, max] (max >= 0).
std::optional<int64_t> JsonInt(const nlohmann::json& v, int64_t min,
                               int64_t max);
// The integer field key of the object obj within [min, max]; 0 when the field
// is missing or null, nothing when it is no integer or out of range.
std::optional<int64_t> JsonIntField(const nlohmann::json& obj, const char* key,
                                    int64_t min, int64_t max);
// The string field key of the object obj; empty when it is missing or no
// string.
std::string JsonStringField(const nlohmann::json& obj, const char* key);
// The boolean field key of the object obj; false when it is missing or no
// boolean.
bool JsonBoolField(const nlohmann::json& obj, const char* key);
template <typename T>
Status ReadJSONFile(const std::string& path, T* rec);
// The shape a stored state, binding or conflict record must have beyond the
// kinds of its values, which FromJson checks: one that names none of its
// keys ({} or {"x": [1, 2]}) is no such record, where a record of some of
// its keys reads as one that leaves the others empty. Other records have no
// such rule.
Status CheckStoredRecord(const nlohmann::json& j, const State*);
Status CheckStoredRecord(const nlohmann::json& j, const Config*);
Status CheckStoredRecord(const nlohmann::json& j, const ConflictState*);
template <typename T>
Status CheckStoredRecord(const nlohmann::json&, const T*) {
  return Ok();
}

// Writes the record as indented (two spaces) or compact JSON with one final
// newline, through WriteAtomicFile.
Status WriteJSONFile(const std::string& path, const encoding::Json& v,
                     mode_t mode);
Status WriteCompactJSONFile(const std::string& path, const encoding::Json& v,
                            mode_t mode);
template <typename T>
Status WriteJSONFile(const std::string& path, const T& rec, mode_t mode) {
  return WriteJSONFile(path, ToJson(rec), mode);
}
template <typename T>
Status WriteCompactJSONFile(const std::string& path, const T& rec,
                            mode_t mode) {
  return WriteCompactJSONFile(path, ToJson(rec), mode);
}

// Replaces the file atomically: missing directories are made with 0755 when the
// mode grants group or other bits, else 0700; the data goes to a unique
// temporary file in the same directory, which is given the mode, flushed to
// stable storage and renamed over the target. On failure the old file is
// untouched and no temporary file is left.
Status WriteAtomicFile(const std::string& path, std::string_view data,
                       mode_t mode);

// WriteAtomicFile in two steps, for a record whose content is known before
// the work it must follow is done: Prepare writes the data to the temporary
// file beside path, Flush takes it to stable storage (it may run on another
// thread while that work goes on), and Commit flushes it if it was not,
// renames it over path and flushes the folder. Until Commit the old file is
// untouched; one dropped uncommitted removes its temporary file.
class PreparedFile {
 public:
  static Result<PreparedFile> Prepare(const std::string& path,
                                      std::string_view data, mode_t mode);
  PreparedFile(PreparedFile&& o) noexcept;
  PreparedFile& operator=(PreparedFile&&) = delete;
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  ~PreparedFile();

  Status Flush();
  Status Commit();

 private:
  PreparedFile() = default;
  std::string path_, tmp_;
  mode_t mode_ = 0644;
  platform::File file_;
  bool flushed_ = false;
  bool done_ = false;  // committed, or its temporary file removed
};
// The record as WriteJSONFile writes it, prepared.
Result<PreparedFile> PrepareJSONFile(const std::string& path,
                                     const encoding::Json& v, mode_t mode);

// The account-rooted form of a typed path: backslashes read as "/", trimmed,
// "/" put in front, cleaned lexically; "" gives "/".
std::string CleanGlobalPath(std::string_view path);
// The workspace-relative path of an account-rooted path (its leading "/"
// dropped), the path taken as it stands (CheckPlainGlobalPath): a path of
// the tree is never cleaned into another file's path. Refuses a path that
// names no single place, .vn segments and paths outside the binding's
// included paths.
Result<std::string> RelPath(std::string_view path, const Config& cfg);
bool HasReservedVnSegment(std::string_view path);

// ---- template definitions ----

namespace internal {
Result<std::string> ReadWholeFile(const std::string& path);
}  // namespace internal

template <typename T>
Status ReadJSONFile(const std::string& path, T* rec) {
  auto data = internal::ReadWholeFile(path);
  if (!data && !platform::IsNotExist(data.error()))
    return Fail(DamagedRecord(path, data.error()));
  if (!data) return Fail(data.error());
  nlohmann::json j;
  if (auto st = ReadJSONBytes(*data, &j); !st) {
    return Fail(DamagedRecord(path, st.error()));
  }
  if (auto st = FromJson(j, rec); !st) {
    return Fail(DamagedRecord(path, st.error()));
  }
  if (auto st = CheckStoredRecord(j, static_cast<const T*>(rec)); !st) {
    return Fail(DamagedRecord(path, st.error()));
  }
  return Ok();
}

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_METADATA_H_
