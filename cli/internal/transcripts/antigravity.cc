// Antigravity ("agy"): one folder per conversation in a "brain" folder of its
// application data, with the steps as JSON lines in
// <brain>/<conversation id>/.system_generated/logs/transcript.jsonl.
#include "cli/internal/transcripts/internal.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::transcripts {

namespace {

constexpr std::string_view kTranscriptTail =
    "/.system_generated/logs/transcript.jsonl";

std::string MapRole(std::string_view role) {
  std::string r = strings::ToLower(role);
  if (r == "user" || r == "user_input" || r == "user_request") return "user";
  if (r == "assistant" || r == "agent" || r == "model" ||
      r == "planner_response")
    return "assistant";
  return "";
}

std::string FirstNonBlankEnv(const Getenv& env,
                             std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (std::string v = strings::Trim(env(n)); !v.empty()) return v;
  }
  return "";
}

}  // namespace

bool agyTranscriptMentionsWorkspace(const std::string& path,
                                    std::string_view root,
                                    std::string_view cwd) {
  if (root.empty() && cwd.empty()) return false;
  auto data = platform::ReadFile(path);
  if (!data) return false;
  for (std::string_view d : {root, cwd}) {
    if (Blank(d)) continue;
    std::string clean = paths::Clean(strings::Trim(d));
    if (data->find(clean) != std::string::npos ||
        data->find(ForwardSlashes(clean)) != std::string::npos)
      return true;
  }
  return false;
}

Discovered discoverAntigravityTranscript(const Getenv& env,
                                         std::string_view root,
                                         std::string_view cwd,
                                         std::string_view home) {
  if (std::string p = FirstNonBlankEnv(
          env, {"AGY_TRANSCRIPT_PATH", "ANTIGRAVITY_TRANSCRIPT_PATH"});
      !p.empty())
    return {p, true};
  if (home.empty()) return {};
  std::vector<std::string> brains;
  auto add = [&](std::string dir) {
    dir = paths::Clean(dir);
    if (std::find(brains.begin(), brains.end(), dir) == brains.end())
      brains.push_back(std::move(dir));
  };
  for (const char* var : {"AGY_APP_DATA_DIR", "ANTIGRAVITY_APP_DATA_DIR",
                          "JETSKI_APP_DATA_DIR"}) {
    if (std::string v = strings::Trim(env(var)); !v.empty())
      add(platform::Join(v, "brain"));
  }
  const std::string gemini = platform::Join(home, ".gemini");
  for (const char* app : {"antigravity-cli", "antigravity", "jetski"})
    add(platform::Join(platform::Join(gemini, app), "brain"));

  std::string id = FirstNonBlankEnv(
      env, {"AGY_CONVERSATION_ID", "ANTIGRAVITY_CONVERSATION_ID"});
  while (id.starts_with('/')) id.erase(0, 1);
  while (id.ends_with('/')) id.pop_back();
  // The id names one folder; an id that could name another (a separator or
  // "..") is not used.
  if (SafeName(id)) {
    for (const std::string& brain : brains) {
      std::string f = platform::Join(brain, id) + std::string(kTranscriptTail);
      if (IsExistingFile(f)) return {f, true};
    }
  }
  std::string best;
  int64_t best_mtime = 0;
  for (const std::string& brain : brains) {
    WalkDir(
        brain,
        [](const DirEntry& d) {
          return d.name == ".git" || d.name == "scratch" ||
                 d.name == "node_modules" || d.name == "browser_sandbox";
        },
        [&](const DirEntry& e) {
          if (e.name != "transcript.jsonl" ||
              !ForwardSlashes(e.path).ends_with(kTranscriptTail))
            return;
          if (!best.empty() && e.mtime_ns <= best_mtime) return;
          if (!agyTranscriptMentionsWorkspace(e.path, root, cwd)) return;
          best = e.path;
          best_mtime = e.mtime_ns;
        });
  }
  return {best, false};
}

Result<SessionTranscript> parseAntigravityTranscript(const std::string& path) {
  SessionTranscript t;
  t.harness = "agy";
  t.transcript_path = path;
  const std::string slashed = ForwardSlashes(path);
  std::vector<std::string_view> segs = paths::Segments(slashed);
  for (size_t i = segs.size(); i-- > 1;) {
    if (segs[i] == ".system_generated") {
      t.external_session_id = std::string(segs[i - 1]);
      break;
    }
  }
  const bool id_from_path = !t.external_session_id.empty();
  std::string running_model;
  VN_CHECK_OK(
      openJSONLLines(path, [&](int64_t n, std::string_view text) -> Status {
        json line = ParseJSON(text);
        if (!line.is_object()) return Ok();
        if (auto v = stringField(line,
                                 {"harness_version", "agy_version", "version"});
            !v.empty())
          t.harness_version = v;
        if (auto v = stringField(
                line, {"conversation_id", "conversationId", "session_id"});
            !v.empty() && !id_from_path && t.external_session_id.empty())
          t.external_session_id = v;
        std::string model =
            stringField(line, {"model", "model_name", "modelName"});
        if (!model.empty()) running_model = model;
        std::string role =
            MapRole(stringField(line, {"role", "author", "type"}));
        if (role.empty()) return Ok();
        ContentParts c;
        c.text = stringField(
            line, {"content", "text", "response", "user_response", "message"});
        c.thinking = stringField(line, {"thought", "thinking", "reasoning"});
        for (const char* key : {"tool_calls", "toolCalls"}) {
          const json* list = Member(line, key);
          if (list == nullptr || !list->is_array()) continue;
          for (ToolCall& call : parseGenericToolCalls(*list))
            c.tool_calls.push_back(std::move(call));
        }
        if (c.text.empty() && c.thinking.empty() && c.tool_calls.empty())
          c = extractTextFromContent(Member(line, "content"));
        if (c.text.empty() && c.thinking.empty() && c.tool_calls.empty())
          return Ok();
        Turn turn;
        turn.event_id =
            stringField(line, {"id", "step_id", "uuid", "event_id"});
        turn.line_offset = n;
        turn.role = role;
        turn.timestamp = stringField(line, {"timestamp", "created_at"});
        if (role == "assistant")
          turn.model = model.empty() ? running_model : model;
        turn.provider = inferProvider(turn.model);
        if (const json* usage = Member(line, "usage");
            usage && usage->is_object()) {
          turn.input_tokens =
              int64Field(*usage, {"input_tokens", "prompt_tokens"});
          turn.output_tokens =
              int64Field(*usage, {"output_tokens", "completion_tokens"});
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
