// Cursor: JSON-lines transcripts in <home>/.cursor/projects/<project
// key>/agent-transcripts, one line per message, either the message itself or
// a line object holding it under "message". Also the reader of loosely shaped
// tool-call lists that the Antigravity reader shares.
#include "cli/internal/transcripts/internal.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::transcripts {

namespace {

// The first object-valued member of the keys, else nullptr.
const json* ObjectMember(const json& obj, std::string_view key) {
  const json* v = Member(obj, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

// A member that is an object, or a JSON text that decodes to one (kept in
// *holder).
const json* ObjectOrObjectText(const json& obj, std::string_view key,
                               json* holder) {
  const json* v = Member(obj, key);
  if (v == nullptr) return nullptr;
  if (v->is_object()) return v;
  if (v->is_string()) {
    *holder = ParseJSON(v->get_ref<const std::string&>());
    if (holder->is_object()) return holder;
  }
  return nullptr;
}

}  // namespace

std::vector<ToolCall> parseGenericToolCalls(const json& list) {
  std::vector<ToolCall> out;
  if (!list.is_array()) return out;
  for (const json& entry : list) {
    if (!entry.is_object()) continue;
    const json* fn = ObjectMember(entry, "function");
    std::string name = stringField(entry, {"name", "tool", "tool_name"});
    if (name.empty() && fn != nullptr) name = stringField(*fn, {"name"});
    if (name.empty()) continue;
    json holder;
    const json* input = ObjectMember(entry, "input");
    if (input == nullptr)
      input = ObjectOrObjectText(entry, "arguments", &holder);
    if (input == nullptr) input = ObjectOrObjectText(entry, "args", &holder);
    if (input == nullptr && fn != nullptr) {
      const json* args = Member(*fn, "arguments");
      if (args != nullptr && args->is_string()) {
        holder = ParseJSON(args->get_ref<const std::string&>());
        if (holder.is_object()) input = &holder;
      }
    }
    ToolCall call;
    call.path = stringField(entry, {"path", "file_path"});
    if (call.path.empty()) call.path = extractToolInputPath(input);
    call.summary = stringField(entry, {"summary"});
    if (call.summary.empty()) call.summary = summarizeToolInput(name, input);
    call.output = stringField(entry, {"output", "result"});
    call.is_write = isWriteToolName(name);
    call.name = std::move(name);
    out.push_back(std::move(call));
  }
  return out;
}

Discovered discoverCursorTranscript(const Getenv& env, std::string_view root,
                                    std::string_view cwd,
                                    std::string_view home) {
  if (std::string p = strings::Trim(env("CURSOR_TRANSCRIPT_PATH")); !p.empty())
    return {p, true};
  if (home.empty()) return {};
  const std::string projects =
      platform::Join(platform::Join(home, ".cursor"), "projects");
  std::vector<std::string> dirs;
  auto add = [&](std::string dir) {
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
      dirs.push_back(std::move(dir));
  };
  for (std::string_view d : {cwd, root}) {
    if (d.empty()) continue;
    std::string key = encodeClaudeProjectDir(d);
    if (key.starts_with('-')) key.erase(0, 1);
    add(platform::Join(platform::Join(projects, key), "agent-transcripts"));
    add(platform::Join(platform::Join(projects, "-" + key),
                       "agent-transcripts"));
  }
  std::string session = strings::Trim(env("CURSOR_SESSION_ID"));
  if (!SafeName(session)) session.clear();
  if (!session.empty()) {
    for (const std::string& d : dirs) {
      for (std::string f :
           {platform::Join(d, session + ".jsonl"),
            platform::Join(platform::Join(d, session), session + ".jsonl")}) {
        if (IsExistingFile(f)) return {f, true};
      }
    }
  }
  std::string newest =
      newestMatchingFile(dirs, [](std::string_view name, const std::string&) {
        return name.ends_with(".jsonl");
      });
  return {newest, !newest.empty() && !session.empty()};
}

Result<SessionTranscript> parseCursorTranscript(const std::string& path) {
  SessionTranscript t;
  t.harness = "cursor";
  t.transcript_path = path;
  std::string running_model;
  VN_CHECK_OK(
      openJSONLLines(path, [&](int64_t n, std::string_view text) -> Status {
        json line = ParseJSON(text);
        if (!line.is_object()) return Ok();
        if (auto v = stringField(
                line, {"cursorVersion", "cursor_version", "version"});
            !v.empty())
          t.harness_version = v;
        if (auto v = stringField(line, {"sessionId", "session_id"});
            !v.empty() && t.external_session_id.empty())
          t.external_session_id = v;
        if (auto v = stringField(line, {"cwd"}); !v.empty() && t.cwd.empty())
          t.cwd = v;
        if (auto v = stringField(line, {"model", "modelName", "model_name"});
            !v.empty())
          running_model = v;
        const json* msg_obj = ObjectMember(line, "message");
        const json& msg = msg_obj != nullptr ? *msg_obj : line;
        std::string role = stringField(msg, {"role"});
        if (role.empty()) role = stringField(line, {"role", "type"});
        role = strings::ToLower(role);
        if (role != "user" && role != "assistant") return Ok();
        ContentParts c = extractTextFromContent(Member(msg, "content"));
        if (c.text.empty()) c.text = stringField(msg, {"text", "prompt"});
        if (c.thinking.empty())
          c.thinking = stringField(msg, {"thinking", "thought"});
        for (const char* key : {"toolCalls", "tool_calls"}) {
          const json* list = Member(msg, key);
          if (list == nullptr || !list->is_array()) continue;
          for (ToolCall& call : parseGenericToolCalls(*list))
            c.tool_calls.push_back(std::move(call));
        }
        if (c.text.empty() && c.thinking.empty() && c.tool_calls.empty())
          return Ok();
        Turn turn;
        turn.event_id = stringField(line, {"uuid", "id", "event_id"});
        if (turn.event_id.empty()) turn.event_id = stringField(msg, {"id"});
        turn.timestamp = stringField(line, {"timestamp", "createdAt"});
        if (turn.timestamp.empty())
          turn.timestamp = stringField(msg, {"timestamp"});
        turn.line_offset = n;
        turn.role = role;
        if (role == "assistant") {
          turn.model = stringField(msg, {"model", "modelName", "model_name"});
          if (turn.model.empty()) turn.model = running_model;
        }
        turn.provider = inferProvider(turn.model);
        if (const json* usage = ObjectMember(msg, "usage")) {
          turn.input_tokens = int64Field(
              *usage, {"input_tokens", "inputTokens", "prompt_tokens"});
          turn.output_tokens = int64Field(
              *usage, {"output_tokens", "outputTokens", "completion_tokens"});
        }
        turn.content = std::move(c.text);
        turn.thinking = std::move(c.thinking);
        turn.tool_calls = std::move(c.tool_calls);
        t.turns.push_back(std::move(turn));
        return Ok();
      }));
  if (t.external_session_id.empty())
    t.external_session_id = BaseWithoutExt(path);
  return t;
}

}  // namespace vn::transcripts
