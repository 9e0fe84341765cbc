// OpenCode: JSON files in a storage folder, <data>/opencode/storage, with one
// session record per session (session/[<project>/]<id>.json), one file per
// message (message/<session id>/<message>.json) and one per message part
// (part/<message id>/<part>.json); or a whole session exported as one JSON
// document with an "info" object and a "messages" list.
#include "cli/internal/transcripts/internal.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::transcripts {

namespace {

// The ".json" files directly in a folder, in name order.
std::vector<DirEntry> JsonFiles(const std::string& dir) {
  std::vector<DirEntry> out;
  auto entries = ListDir(dir);
  // A folder that is missing or unreadable counts as empty, so a session without messages, or a
  // message without parts, still parses instead of failing.
  if (!entries) return out;
  for (DirEntry& e : *entries) {
    if (!e.is_dir && e.name.ends_with(".json")) out.push_back(std::move(e));
  }
  return out;
}

json ReadJSONObject(const std::string& path) {
  auto data = platform::ReadFile(path);
  if (!data) return json();
  json j = ParseJSON(*data);
  // A null value stands for an unreadable file, a syntax error and a document that is no object
  // alike. An object is never null, so callers tell success from failure with is_null() alone.
  return j.is_object() ? j : json();
}

const json* ObjectMember(const json& obj, std::string_view key) {
  const json* v = Member(obj, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

// One message record ({"info": ..., "parts": [...]}, or the info alone) as a
// turn; none for another role or an empty message.
std::optional<Turn> parseOpenCodeMessage(const json& record, int64_t position) {
  const json* info_obj = ObjectMember(record, "info");
  // When there is no "info" object the record itself plays that part. Both cases are references
  // into record, so nothing here may outlive it.
  const json& info = info_obj != nullptr ? *info_obj : record;
  std::string role = strings::ToLower(stringField(info, {"role"}));
  if (role != "user" && role != "assistant") return std::nullopt;
  Turn turn;
  turn.role = role;
  turn.line_offset = position;
  turn.event_id = stringField(info, {"id"});
  turn.timestamp = stringField(info, {"createdAt", "timestamp"});
  turn.model = stringField(info, {"modelID", "model_id", "model"});
  turn.provider = stringField(info, {"providerID", "provider_id", "provider"});
  // The recorded provider wins; the guess from the model name only fills a gap.
  if (turn.provider.empty()) turn.provider = inferProvider(turn.model);
  if (const json* tokens = ObjectMember(info, "tokens")) {
    turn.input_tokens = int64Field(*tokens, {"input"});
    turn.output_tokens = int64Field(*tokens, {"output"});
  }
  std::string text, thinking;
  if (const json* parts = Member(record, "parts"); parts && parts->is_array()) {
    for (const json& part : *parts) {
      if (!part.is_object()) continue;
      std::string kind = strings::ToLower(stringField(part, {"type"}));
      if (kind == "text") {
        // Parts are joined one per line and blank ones add nothing: "a", " " and "b" give "a\nb".
        text = appendNonEmptyLine(text, stringField(part, {"text"}));
      } else if (kind == "reasoning") {
        thinking = appendNonEmptyLine(thinking,
                                      stringField(part, {"text", "reasoning"}));
      } else if (kind == "tool") {
        std::string name = stringField(part, {"tool", "name"});
        // A call without a name is dropped, because the name decides whether it counts as a write.
        if (name.empty()) continue;
        const json* state = ObjectMember(part, "state");
        // The input may stay null here: extractToolInputPath and summarizeToolInput both answer a
        // null input with an empty string.
        const json* input = state ? ObjectMember(*state, "input") : nullptr;
        ToolCall call;
        call.path = extractToolInputPath(input);
        call.summary = summarizeToolInput(name, input);
        if (state != nullptr) {
          // stringField passes over blank values, so a failed call with an empty "output" shows
          // its "error" text instead.
          call.output = stringField(*state, {"output", "error"});
          call.is_error =
              strings::ToLower(stringField(*state, {"status"})) == "error";
        }
        call.is_write = isWriteToolName(name);
        // The name is moved last, after the summary and the write check have read it.
        call.name = std::move(name);
        turn.tool_calls.push_back(std::move(call));
      }
    }
  }
  // The text parts take precedence; the message's own "content" or "text" serves when they gave
  // nothing.
  turn.content = text.empty() ? stringField(info, {"content", "text"}) : text;
  turn.thinking = std::move(thinking);
  // Reasoning or a tool call alone is enough to keep the turn.
  if (turn.content.empty() && turn.thinking.empty() && turn.tool_calls.empty())
    return std::nullopt;
  return turn;
}

}  // namespace

std::string findOpenCodeStorageRoot(std::string_view file) {
  std::string dir = platform::Dir(file);
  // The search looks at the file's folder and up to three above it. For storage/session/p/s.json
  // it checks "p", then "session", then finds "storage" on the third pass.
  for (int i = 0; i < 4; i++) {
    if (platform::Base(dir) == "storage") return dir;
    std::string up = platform::Dir(dir);
    // At the top of the path Dir gives back its own argument, so going on would repeat the same
    // check.
    if (up == dir) break;
    dir = std::move(up);
  }
  return "";
}

Discovered discoverOpenCodeTranscript(const Getenv& env, std::string_view root,
                                      std::string_view cwd,
                                      std::string_view home) {
  // An explicit path wins over the search below and is returned without a look at the disk; a
  // blank value counts as unset.
  if (std::string p = strings::Trim(env("OPENCODE_TRANSCRIPT_PATH"));
      !p.empty())
    return {p, true};
  if (home.empty()) return {};
  std::string data = strings::Trim(env("XDG_DATA_HOME"));
  if (data.empty())
    data = platform::Join(platform::Join(home, ".local"), "share");
  const std::string sessions = platform::Join(
      platform::Join(platform::Join(data, "opencode"), "storage"), "session");
  auto top = ListDir(sessions);
  if (!top) return {};
  const std::string id = strings::Trim(env("OPENCODE_SESSION_ID"));
  // Session records may lie directly in the session folder or one folder down, so both levels are
  // searched, the upper one first.
  std::vector<std::string> folders{sessions};
  for (const DirEntry& e : *top) {
    if (e.is_dir) folders.push_back(e.path);
  }
  std::string best;
  int64_t best_mtime = 0;
  for (const std::string& folder : folders) {
    for (const DirEntry& f : JsonFiles(folder)) {
      json rec = ReadJSONObject(f.path);
      std::string rec_id, dir;
      // A missing "id" or "directory" decodes to an empty string and passes; a value of another
      // type skips the record. An empty directory can still match by id, but not by workspace.
      if (rec.is_null() || !DecodeString(rec, "id", &rec_id) ||
          !DecodeString(rec, "directory", &dir))
        continue;
      // A match on the session id ends the search at once, whatever workspace the record names and
      // whatever candidate was found before it.
      if (!id.empty() && rec_id == id) return {f.path, true};
      // Without an id match, the newest session of this workspace is taken and reported as not
      // exact. The empty test lets the first candidate in whatever its time, and on equal times
      // the earlier one stays.
      if (sessionCWDMatchesWorkspace(dir, root, cwd) && f.info_ok &&
          (best.empty() || f.mtime_ns > best_mtime)) {
        best = f.path;
        best_mtime = f.mtime_ns;
      }
    }
  }
  return {best, false};
}

Result<SessionTranscript> parseOpenCodeTranscript(const std::string& path) {
  VN_TRY(data, platform::ReadFile(path));
  json doc = ParseJSON(data);
  if (!doc.is_object()) return Fail(path + ": not a JSON object");
  SessionTranscript t;
  t.harness = "opencode";
  t.transcript_path = path;
  // A "messages" list marks the exported form, which holds the whole session. Without it the
  // document is taken as a session record whose messages lie in other files.
  if (const json* messages = Member(doc, "messages");
      messages && messages->is_array()) {
    if (const json* info = ObjectMember(doc, "info")) {
      t.external_session_id = stringField(*info, {"id"});
      t.harness_version = stringField(*info, {"version"});
      t.cwd = stringField(*info, {"directory", "cwd"});
    }
    if (t.harness_version.empty())
      t.harness_version = stringField(doc, {"version"});
    int64_t position = 0;
    for (const json& m : *messages) {
      // The position counts before the checks, so a skipped entry still uses up its number: in [5,
      // {...}] the object gets line offset 2.
      ++position;
      if (!m.is_object()) continue;
      if (auto turn = parseOpenCodeMessage(m, position))
        t.turns.push_back(std::move(*turn));
    }
    if (t.external_session_id.empty())
      t.external_session_id = BaseWithoutExt(path);
    return t;
  }
  t.external_session_id = stringField(doc, {"id"});
  if (t.external_session_id.empty())
    t.external_session_id = BaseWithoutExt(path);
  t.harness_version = stringField(doc, {"version"});
  t.cwd = stringField(doc, {"directory", "cwd"});
  const std::string storage = findOpenCodeStorageRoot(path);
  // The session and message ids become folder names below the storage
  // folder; one that could leave it reads nothing.
  if (storage.empty() || !SafeName(t.external_session_id)) return t;
  const std::string messages_dir =
      platform::Join(platform::Join(storage, "message"), t.external_session_id);
  int64_t position = 0;
  // Turns follow the order of the file names, not a timestamp inside the records. As in the
  // exported form, a file that cannot be read still takes a position.
  for (const DirEntry& f : JsonFiles(messages_dir)) {
    ++position;
    json info = ReadJSONObject(f.path);
    if (info.is_null()) continue;
    std::string message_id = stringField(info, {"id"});
    // A message without an id goes by its file name, "m1.json" becoming "m1". JsonFiles returns
    // names with that ending only, so the subtraction cannot wrap.
    if (message_id.empty())
      message_id =
          f.name.substr(0, f.name.size() - std::string_view(".json").size());
    json parts = json::array();
    // An unfit message id costs the message its parts, not the turn: the empty list stays and the
    // info's own content can still be used.
    if (SafeName(message_id)) {
      for (const DirEntry& p : JsonFiles(
               platform::Join(platform::Join(storage, "part"), message_id))) {
        json part = ReadJSONObject(p.path);
        if (!part.is_null()) parts.push_back(std::move(part));
      }
    }
    // The separate files are put together in the shape of an exported message, so
    // parseOpenCodeMessage serves both forms. The info and the parts are moved and must not be
    // used afterwards.
    json record = {{"info", std::move(info)}, {"parts", std::move(parts)}};
    if (auto turn = parseOpenCodeMessage(record, position))
      t.turns.push_back(std::move(*turn));
  }
  return t;
}

}  // namespace vn::transcripts
