// The workspace hook cursor .vn/transcript_cursor.json: positions inside the
// agent sessions of one workspace, fed by the agents' hooks (session start,
// prompt, edit) and moved on by the changeset commands after an attach.
//
// Every read-modify-write holds an exclusive lock on a lock file beside the
// cursor file, so that two hook processes of one workspace cannot lose each
// other's change; the file itself is replaced whole by a rename. A cursor file
// that exists but does not decode is reported, naming it, and never replaced.
#include <fmt/format.h>

#include <algorithm>

#include "cli/internal/transcripts/internal.h"
#include "core/encoding/json.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace vn::transcripts {

namespace {

constexpr std::string_view kCursorFile = ".vn/transcript_cursor.json";

std::string NowText() {
  return encoding::FormatRFC3339Nano(
      encoding::Time::FromSystem(platform::Now()).UTC());
}

// ---- decoding, with the field types checked ----

bool DecodePoint(const json& obj, std::string_view key,
                 std::optional<CursorPoint>* out) {
  const json* v = Member(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_object()) return false;
  CursorPoint p;
  if (!DecodeString(*v, "event_id", &p.event_id) ||
      !DecodeInt64(*v, "line", &p.line) ||
      !DecodeString(*v, "timestamp", &p.timestamp))
    return false;
  *out = std::move(p);
  return true;
}

bool DecodeSession(const json& v, SessionCursor* s) {
  if (v.is_null()) return true;
  return v.is_object() && DecodeString(v, "harness", &s->harness) &&
         DecodeString(v, "harness_version", &s->harness_version) &&
         DecodeString(v, "session_id", &s->session_id) &&
         DecodeString(v, "transcript_path", &s->transcript_path) &&
         DecodeString(v, "updated_at", &s->updated_at) &&
         DecodePoint(v, "floor", &s->floor) &&
         DecodePoint(v, "latest_prompt", &s->latest_prompt) &&
         DecodePoint(v, "changeset_start", &s->changeset_start);
}

bool DecodeCursors(const json& j, WorkspaceCursors* c) {
  if (!j.is_object()) return false;
  int64_t version = 0;
  if (!DecodeInt64(j, "version", &version) ||
      !DecodeString(j, "active_session_key", &c->active_session_key))
    return false;
  c->version = version == 0 ? 1 : static_cast<int>(version);
  const json* sessions = Member(j, "sessions");
  if (sessions == nullptr || sessions->is_null()) return true;
  if (!sessions->is_object()) return false;
  for (const auto& [key, value] : sessions->items()) {
    SessionCursor s;
    if (!DecodeSession(value, &s)) return false;
    c->sessions[key] = std::move(s);
  }
  return true;
}

// ---- encoding, keys in field order, empty ones left out ----

encoding::Json EncodePoint(const CursorPoint& p) {
  encoding::Json j = encoding::Json::object();
  if (!p.event_id.empty()) j["event_id"] = p.event_id;
  if (p.line != 0) j["line"] = p.line;
  if (!p.timestamp.empty()) j["timestamp"] = p.timestamp;
  return j;
}

encoding::Json EncodeSession(const SessionCursor& s) {
  encoding::Json j = encoding::Json::object();
  j["harness"] = s.harness;
  if (!s.harness_version.empty()) j["harness_version"] = s.harness_version;
  j["session_id"] = s.session_id;
  if (!s.transcript_path.empty()) j["transcript_path"] = s.transcript_path;
  j["updated_at"] = s.updated_at;
  if (s.floor) j["floor"] = EncodePoint(*s.floor);
  if (s.latest_prompt) j["latest_prompt"] = EncodePoint(*s.latest_prompt);
  if (s.changeset_start) j["changeset_start"] = EncodePoint(*s.changeset_start);
  return j;
}

encoding::Json EncodeCursors(const WorkspaceCursors& c) {
  encoding::Json j = encoding::Json::object();
  j["version"] = 1;
  if (!c.active_session_key.empty())
    j["active_session_key"] = c.active_session_key;
  if (!c.sessions.empty()) {
    encoding::Json sessions = encoding::Json::object();
    for (const auto& [key, s] : c.sessions) sessions[key] = EncodeSession(s);
    j["sessions"] = std::move(sessions);
  }
  return j;
}

template <typename Cursors, typename Session>
Session* ActiveIn(Cursors& c) {
  if (c.sessions.empty()) return nullptr;
  if (!c.active_session_key.empty()) {
    auto it = c.sessions.find(c.active_session_key);
    if (it != c.sessions.end()) return &it->second;
  }
  Session* best = nullptr;
  for (auto& [key, s] : c.sessions) {
    if (best == nullptr || s.updated_at > best->updated_at) best = &s;
  }
  return best;
}

template <typename Cursors, typename Session>
Session* FindIn(Cursors& c, std::string_view harness, std::string_view id,
                std::string_view path) {
  if (!id.empty()) {
    auto it =
        c.sessions.find(NormalizeHarness(harness) + ":" + std::string(id));
    if (it != c.sessions.end()) return &it->second;
  }
  if (path.empty()) return nullptr;
  const std::string want = paths::Clean(path);
  for (auto& [key, s] : c.sessions) {
    if (!s.transcript_path.empty() && paths::Clean(s.transcript_path) == want)
      return &s;
  }
  return nullptr;
}

// The read-modify-write of the cursor file under its lock: change gets the
// loaded record and says whether to save it.
Status UpdateCursors(std::string_view root,
                     const std::function<bool(WorkspaceCursors&)>& change) {
  const std::string vn_dir = platform::Join(root, ".vn");
  VN_CHECK_OK(platform::MkdirAll(vn_dir, 0755));
  VN_TRY(lock, platform::LockFile(CursorPath(root) + ".lock", 0600));
  VN_TRY(cursors, LoadWorkspaceCursors(root));
  if (!change(cursors)) return Ok();
  return SaveWorkspaceCursors(root, cursors);
}

struct HookPayload {
  std::string session_id, conversation_id, thread_id, transcript_path, version,
      tool_name, file_path, event_id, hook_event_name;
  json tool_input;  // an object, else null
};

// Keys of the wrong type are ignored one by one; text that is no JSON object
// is an empty payload.
HookPayload DecodePayload(std::string_view text) {
  HookPayload p;
  if (Blank(text)) return p;
  json j = ParseJSON(text);
  if (!j.is_object()) return p;
  auto text_of = [&](const char* key, std::string* out) {
    const json* v = Member(j, key);
    if (v != nullptr && v->is_string()) *out = v->get<std::string>();
  };
  text_of("session_id", &p.session_id);
  text_of("conversation_id", &p.conversation_id);
  text_of("thread_id", &p.thread_id);
  text_of("transcript_path", &p.transcript_path);
  text_of("version", &p.version);
  text_of("tool_name", &p.tool_name);
  text_of("file_path", &p.file_path);
  text_of("event_id", &p.event_id);
  text_of("hook_event_name", &p.hook_event_name);
  if (const json* v = Member(j, "tool_input"); v && v->is_object())
    p.tool_input = *v;
  return p;
}

std::string extractHookFilePath(const HookPayload& p) {
  if (!p.file_path.empty()) return p.file_path;
  if (p.tool_input.is_object()) {
    return stringField(p.tool_input, {"file_path", "path", "Path", "TargetFile",
                                      "target_file", "filename"});
  }
  return "";
}

bool OneOf(std::string_view w, std::initializer_list<std::string_view> words) {
  for (std::string_view x : words) {
    if (w == x) return true;
  }
  return false;
}

}  // namespace

const SessionCursor* WorkspaceCursors::ActiveSession() const {
  return ActiveIn<const WorkspaceCursors, const SessionCursor>(*this);
}
SessionCursor* WorkspaceCursors::ActiveSession() {
  return ActiveIn<WorkspaceCursors, SessionCursor>(*this);
}
const SessionCursor* WorkspaceCursors::FindSession(
    std::string_view harness, std::string_view session_id,
    std::string_view transcript_path) const {
  return FindIn<const WorkspaceCursors, const SessionCursor>(
      *this, harness, session_id, transcript_path);
}
SessionCursor* WorkspaceCursors::FindSession(std::string_view harness,
                                             std::string_view session_id,
                                             std::string_view transcript_path) {
  return FindIn<WorkspaceCursors, SessionCursor>(*this, harness, session_id,
                                                 transcript_path);
}

std::string CursorPath(std::string_view root) {
  return platform::Join(root, kCursorFile);
}

Result<WorkspaceCursors> LoadWorkspaceCursors(std::string_view root) {
  const std::string path = CursorPath(root);
  auto data = platform::ReadFile(path);
  if (!data) {
    if (platform::IsNotExist(data.error())) return WorkspaceCursors{};
    return std::unexpected(data.error());
  }
  WorkspaceCursors c;
  if (!DecodeCursors(ParseJSON(*data), &c)) {
    return Fail(fmt::format(
        "{} is not a valid transcript cursor file; fix or remove it", path));
  }
  return c;
}

Status SaveWorkspaceCursors(std::string_view root,
                            const WorkspaceCursors& cursors) {
  if (root.empty()) return Ok();
  platform::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.dir_mode = 0755;
  return platform::WriteFileAtomic(
      CursorPath(root), encoding::MarshalIndentJSON(EncodeCursors(cursors)),
      opts);
}

TranscriptTail currentTranscriptTail(std::string_view path) {
  TranscriptTail tail;
  if (Blank(path)) return tail;
  // A longer line or a read failure ends the count where it stands.
  (void)ReadLines(std::string(path), kMaxTailLine,
                  [&](int64_t n, std::string_view line) -> Status {
                    tail.lines = n;
                    std::string_view t = encoding::TrimSpace(line);
                    if (!t.starts_with('{')) return Ok();
                    json j = ParseJSON(t);
                    if (!j.is_object()) return Ok();
                    std::string id;
                    for (const char* key : {"uuid", "event_id", "id"}) {
                      const json* v = Member(j, key);
                      if (v == nullptr) continue;
                      if (!v->is_string()) return Ok();
                      if (id.empty()) id = strings::Trim(v->get<std::string>());
                    }
                    if (!id.empty()) tail.last_event_id = std::move(id);
                    return Ok();
                  });
  return tail;
}

Status RecordHookEvent(std::string_view root, std::string_view harness,
                       std::string_view event, std::string_view payload) {
  const std::string h = NormalizeHarness(harness);
  if (root.empty() || h.empty()) return Ok();
  HookPayload p = DecodePayload(payload);
  std::string id;
  for (const std::string* v :
       {&p.session_id, &p.conversation_id, &p.thread_id}) {
    if (!Blank(*v)) {
      id = strings::Trim(*v);
      break;
    }
  }
  if (id.empty() && !p.transcript_path.empty())
    id = BaseWithoutExt(p.transcript_path);
  if (id.empty()) return Ok();
  std::string name = strings::Trim(event);
  if (name.empty()) name = strings::Trim(p.hook_event_name);
  name = strings::ToLower(name);
  std::replace(name.begin(), name.end(), '-', '_');

  return UpdateCursors(root, [&](WorkspaceCursors& c) {
    const std::string key = h + ":" + id;
    SessionCursor& s = c.sessions[key];
    if (s.harness.empty()) {
      s.harness = h;
      s.session_id = id;
    }
    if (!p.transcript_path.empty()) s.transcript_path = p.transcript_path;
    if (!p.version.empty()) s.harness_version = p.version;
    const std::string now = NowText();
    s.updated_at = now;
    c.active_session_key = key;
    TranscriptTail tail = currentTranscriptTail(s.transcript_path);
    CursorPoint point{p.event_id.empty() ? tail.last_event_id : p.event_id,
                      tail.lines, now};
    bool edit = false;
    if (OneOf(name, {"prompt", "userpromptsubmit", "user_prompt_submit",
                     "beforesubmitprompt"})) {
      s.latest_prompt = point;
    } else if (OneOf(name,
                     {"sessionstart", "session_start", "session.start"})) {
      if ((!s.floor || s.floor->isEmpty()) &&
          (tail.lines > 0 || !point.event_id.empty()))
        s.floor = point;
    } else if (OneOf(name, {"edit", "file_edit", "afterfileedit",
                            "after_file_edit"})) {
      edit = true;
    } else if (OneOf(name, {"posttooluse", "post_tool_use"})) {
      edit = isWriteToolName(p.tool_name);
    }
    if (edit) {
      std::string file = extractHookFilePath(p);
      bool inside = file.empty() || pathUnderRoot(file, root);
      if (inside && (!s.changeset_start || s.changeset_start->isEmpty())) {
        s.changeset_start = s.latest_prompt && !s.latest_prompt->isEmpty()
                                ? *s.latest_prompt
                                : point;
      }
    }
    return true;
  });
}

Status AdvanceWorkspaceFloor(std::string_view root, std::string_view harness,
                             std::string_view session_id,
                             std::string_view transcript_path,
                             const std::optional<CursorPoint>& point) {
  if (root.empty()) return Ok();
  return UpdateCursors(root, [&](WorkspaceCursors& c) {
    SessionCursor* s = c.FindSession(harness, session_id, transcript_path);
    if (s == nullptr && !harness.empty() &&
        (!session_id.empty() || !transcript_path.empty())) {
      const std::string h = NormalizeHarness(harness);
      std::string id(session_id);
      if (id.empty()) id = BaseWithoutExt(transcript_path);
      const std::string key = h + ":" + (id.empty() ? "default" : id);
      s = &c.sessions[key];
      s->harness = h;
      s->session_id = id;
      s->transcript_path = std::string(transcript_path);
      c.active_session_key = key;
    }
    if (s == nullptr) s = c.ActiveSession();
    if (s == nullptr) return false;
    const std::string now = NowText();
    CursorPoint floor;
    if (point && !point->isEmpty()) {
      floor = *point;
    } else {
      TranscriptTail tail = currentTranscriptTail(s->transcript_path);
      floor = {tail.last_event_id, tail.lines, now};
    }
    s->floor = floor;
    s->changeset_start.reset();
    s->updated_at = now;
    return true;
  });
}

}  // namespace vn::transcripts
