// The helpers every harness reader shares, and the readers themselves, for the
// files of this package and its tests.
#ifndef VN_CLI_INTERNAL_TRANSCRIPTS_INTERNAL_H_
#define VN_CLI_INTERNAL_TRANSCRIPTS_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/transcripts/transcripts.h"
#include "core/base/error.h"
#include "core/strings/strings.h"

namespace vn::transcripts {

using json = nlohmann::json;

// The largest line a transcript may hold, and the largest the cursor's tail
// reader takes.
inline constexpr size_t kMaxTranscriptLine = 16 << 20;
inline constexpr size_t kMaxTailLine = 8 << 20;
inline constexpr size_t kMaxSummary = 240;

// The run's environment as the discovery reads it.
using Getenv = std::function<std::string(std::string_view)>;

using strings::Blank;
// The last "/"-separated element without its extension (from its last ".").
std::string BaseWithoutExt(std::string_view path);
std::string ForwardSlashes(std::string_view s);
// The relative path from a cleaned absolute root to a cleaned absolute path,
// "/"-separated; ".." segments where the path leaves the root.
std::string RelativePath(std::string_view root, std::string_view path);
bool IsAbs(std::string_view p);
// Whether a name taken from the environment, a hook payload or a transcript
// may stand as one element of a path: not empty, no separator, no "..".
bool SafeName(std::string_view name);
// The text cut to at most 240 bytes (at a character boundary) followed by
// "…" when it is longer.
std::string CutSummary(std::string s);

// A JSON text parsed without exceptions; discarded on failure.
json ParseJSON(std::string_view text);
const json* Member(const json& obj, std::string_view key);

// Typed fields under Go's decoding rules: an absent key or null leaves the
// value as it is and succeeds; a value of another type fails.
bool DecodeString(const json& obj, std::string_view key, std::string* out);
bool DecodeBool(const json& obj, std::string_view key, bool* out);
bool DecodeInt64(const json& obj, std::string_view key, int64_t* out);

// ---- the shared rules ----

std::string inferProvider(std::string_view model);
bool isWriteToolName(std::string_view name);
std::string normalizeToolPath(std::string_view path, std::string_view root);
bool pathUnderRoot(std::string_view path, std::string_view root);
bool sessionCWDMatchesWorkspace(std::string_view session_dir,
                                std::string_view root,
                                std::string_view working_dir);

// Calls visit with the 1-based number and the trimmed bytes of each line that
// begins with "{"; lines are counted whether visited or not.
using LineVisitor = std::function<Status(int64_t, std::string_view)>;
Status openJSONLLines(const std::string& path, const LineVisitor& visit);
// The same walk over every line with another line limit; the visitor sees
// the raw line without its line feed (and carriage return).
Status ReadLines(const std::string& path, size_t max_line,
                 const std::function<Status(int64_t, std::string_view)>& visit);

// One directory entry as seen without following a link at it.
struct DirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  bool info_ok = false;
  int64_t mtime_ns = 0;
};
// The entries of a folder in name order; a folder that cannot be listed is
// an error.
Result<std::vector<DirEntry>> ListDir(const std::string& dir);
// Every entry below a folder, in name order, depth first; skip_dir decides
// whether a folder is entered. Unreadable folders are passed over.
void WalkDir(const std::string& root,
             const std::function<bool(const DirEntry&)>& skip_dir,
             const std::function<void(const DirEntry&)>& visit);
// Whether path names an existing file (links followed) that is no folder.
bool IsExistingFile(const std::string& path);

std::string newestMatchingFile(
    const std::vector<std::string>& dirs,
    const std::function<bool(std::string_view name, const std::string& path)>&
        match);

std::string extractToolInputPath(const json* input);
std::string summarizeToolInput(std::string_view name, const json* input);
std::string extractApplyPatchPath(std::string_view patch);
std::string appendNonEmptyLine(std::string_view acc, std::string_view line);
std::string stringField(const json& obj,
                        std::initializer_list<const char*> keys);
int64_t int64Field(const json& obj, std::initializer_list<const char*> keys);

struct ContentParts {
  std::string text;
  std::string thinking;
  std::vector<ToolCall> tool_calls;
};
ContentParts extractTextFromContent(const json* content);

// ---- the harness readers ----

struct Discovered {
  std::string path;  // empty when nothing was found
  bool exact = false;
};

std::string encodeClaudeProjectDir(std::string_view dir);

Discovered discoverClaudeTranscript(const Getenv& env, std::string_view root,
                                    std::string_view cwd,
                                    std::string_view home);
Discovered discoverCodexTranscript(const Getenv& env, std::string_view root,
                                   std::string_view cwd, std::string_view home);
Discovered discoverCursorTranscript(const Getenv& env, std::string_view root,
                                    std::string_view cwd,
                                    std::string_view home);
Discovered discoverOpenCodeTranscript(const Getenv& env, std::string_view root,
                                      std::string_view cwd,
                                      std::string_view home);
Discovered discoverAntigravityTranscript(const Getenv& env,
                                         std::string_view root,
                                         std::string_view cwd,
                                         std::string_view home);

bool codexSessionMatchesWorkspace(const std::string& path,
                                  std::string_view root, std::string_view cwd);
bool agyTranscriptMentionsWorkspace(const std::string& path,
                                    std::string_view root,
                                    std::string_view cwd);
std::string findOpenCodeStorageRoot(std::string_view file);

Result<SessionTranscript> parseClaudeTranscript(const std::string& path);
Result<SessionTranscript> parseCodexTranscript(const std::string& path);
Result<SessionTranscript> parseCursorTranscript(const std::string& path);
Result<SessionTranscript> parseOpenCodeTranscript(const std::string& path);
Result<SessionTranscript> parseAntigravityTranscript(const std::string& path);

std::vector<ToolCall> parseGenericToolCalls(const json& list);

Result<SessionTranscript> parseTranscript(std::string_view harness,
                                          const std::string& path);
std::string detectHarnessFromPath(std::string_view path);

// ---- scoping ----

struct SliceCut {
  std::vector<Turn> turns;
  std::string start_cursor;
  std::string end_cursor;
  int64_t end_line = 0;
  std::string end_timestamp;
};
SliceCut sliceTurnsForChangeset(const std::vector<Turn>& turns,
                                const SessionCursor* session,
                                std::string_view start_event,
                                std::string_view workspace,
                                bool evidence_required,
                                const std::vector<std::string>& changed);
int findCursorIndex(const std::vector<Turn>& turns, const CursorPoint* point);

struct TranscriptTail {
  int64_t lines = 0;
  std::string last_event_id;
};
TranscriptTail currentTranscriptTail(std::string_view path);

}  // namespace vn::transcripts

#endif  // VN_CLI_INTERNAL_TRANSCRIPTS_INTERNAL_H_
