// Coding-agent transcripts: the session logs that Claude Code, Codex, Cursor,
// OpenCode and Antigravity keep on disk, read into one model of turns and tool
// calls; the cut of a conversation down to the turns that produced one
// changeset, masked and turned into an attach request; and the per-workspace
// hook cursor .vn/transcript_cursor.json that the agents' hooks feed.
//
// Transcripts are read, never written. Their content is never trusted to be
// well formed: a line or value that cannot be read is skipped, a value of the
// wrong type counts as absent, and only opening or reading a file fails.
#ifndef VN_CLI_INTERNAL_TRANSCRIPTS_TRANSCRIPTS_H_
#define VN_CLI_INTERNAL_TRANSCRIPTS_TRANSCRIPTS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/encoding/time.h"
#include "proto/core/v1/changeset.pb.h"

namespace vn::transcripts {

// The supported harnesses, in discovery order.
inline constexpr std::string_view kHarnesses[] = {"claude", "codex", "cursor",
                                                  "opencode", "agy"};

struct ToolCall {
  std::string name;
  std::string path;     // as the agent wrote it
  std::string summary;  // at most 240 bytes plus "…"
  std::string output;
  bool is_error = false;
  bool is_write = false;
};

struct Turn {
  std::string event_id;
  int64_t line_offset = 0;  // 1-based JSON line, or the reader's position
  std::string role;         // "user", "assistant"
  std::string timestamp;    // as written; compared only as text
  std::string model;
  std::string provider;
  std::string content;
  std::string thinking;
  std::vector<ToolCall> tool_calls;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
};

struct SessionTranscript {
  std::string harness;
  std::string harness_version;
  std::string external_session_id;
  std::string cwd;
  std::string transcript_path;
  std::vector<Turn> turns;
};

// The part of one transcript that belongs to one changeset.
struct ScopedSlice {
  std::string harness;
  std::string harness_version;
  std::string external_session_id;
  std::string transcript_path;
  std::string mode;  // "messages" or "full"
  bool redacted = false;
  std::string start_cursor;
  std::string end_cursor;
  int64_t end_line = 0;
  std::string end_timestamp;
  std::vector<std::string> models;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  std::vector<Turn> turns;

  // Masks secrets in contents, thinking and tool summaries; tool outputs are
  // masked in mode "full" and dropped in any other mode.
  void Redact();
  ::vornwell::core::v1::AttachPatchsetConversationRequest ToAttachRequest(
      std::string_view changeset_id, std::string_view patchset_id) const;
};

// ---- the hook cursor file ----

// A position inside a transcript; keys omitted when empty or zero.
struct CursorPoint {
  std::string event_id;
  int64_t line = 0;
  std::string timestamp;

  bool isEmpty() const {
    return event_id.empty() && line <= 0 && timestamp.empty();
  }
};

struct SessionCursor {
  std::string harness;
  std::string harness_version;
  std::string session_id;
  std::string transcript_path;
  std::string updated_at;  // RFC 3339, UTC
  std::optional<CursorPoint> floor;
  std::optional<CursorPoint> latest_prompt;
  std::optional<CursorPoint> changeset_start;
};

struct WorkspaceCursors {
  int version = 1;
  std::string active_session_key;
  // Keyed by canonical harness, ":" and session id.
  std::map<std::string, SessionCursor> sessions;

  // The session under the active key, else the most recently updated one.
  const SessionCursor* ActiveSession() const;
  SessionCursor* ActiveSession();
  // By harness and session id, else by the cleaned transcript path.
  const SessionCursor* FindSession(std::string_view harness,
                                   std::string_view session_id,
                                   std::string_view transcript_path) const;
  SessionCursor* FindSession(std::string_view harness,
                             std::string_view session_id,
                             std::string_view transcript_path);
};

// The path of .vn/transcript_cursor.json under a workspace root.
std::string CursorPath(std::string_view root);

// A missing file gives an empty record; a file that does not decode is an
// error that names it (it is never read as empty, so no save replaces it).
Result<WorkspaceCursors> LoadWorkspaceCursors(std::string_view root);
// Replaces the file atomically; nothing to do for an empty root.
Status SaveWorkspaceCursors(std::string_view root,
                            const WorkspaceCursors& cursors);

// Feeds one agent hook event (payload: the hook's JSON) into the workspace's
// cursor file. Events without root, harness or session id are dropped. The
// read-modify-write holds an exclusive lock on the cursor file.
Status RecordHookEvent(std::string_view root, std::string_view harness,
                       std::string_view event, std::string_view payload);

// Moves a session's floor to the point (or, without one, to its transcript's
// current end) after a changeset took its turns; under the same lock.
Status AdvanceWorkspaceFloor(std::string_view root, std::string_view harness,
                             std::string_view session_id,
                             std::string_view transcript_path,
                             const std::optional<CursorPoint>& point);

// ---- scoping ----

struct ScopeRequest {
  std::string workspace_root;  // may be empty
  std::string working_dir;     // stands in for the root when that is empty
  std::string harness;         // any alias; may be empty
  std::string transcript_path;
  std::string mode;         // "messages" (default) or "full", any case
  std::string start_event;  // an event id or "line:<n>"
  std::vector<std::string> changed_paths;  // account-rooted
  std::string home_dir;                    // empty: the user's home directory
  std::chrono::nanoseconds max_age{0};     // zero or less: 24 hours
  std::function<encoding::Time()> clock;   // absent: the system clock
  // The run's environment (the agents' transcript and session variables);
  // absent reads every variable as unset.
  std::function<std::string(std::string_view)> getenv;
};

// The masked turns of the conversation that produced the changed paths, from
// the transcript named outright, the cursor file's active session, or
// discovery over the five harnesses.
Result<ScopedSlice> ExtractScopedSlice(const ScopeRequest& req);

// The canonical harness of an alias ("claude-code" -> "claude"), else the
// trimmed lower-case name.
std::string NormalizeHarness(std::string_view name);

}  // namespace vn::transcripts

#endif  // VN_CLI_INTERNAL_TRANSCRIPTS_TRANSCRIPTS_H_
