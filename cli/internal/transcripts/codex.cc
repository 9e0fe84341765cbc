// Codex: one JSON-lines file per session somewhere below
// <codex home>/sessions; every line is a record with a type and a payload.
#include <map>

#include "cli/internal/transcripts/internal.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::transcripts {

namespace {

// The shape of one line; the payload must be an object.
struct CodexRecord {
  std::string id;
  std::string timestamp;
  std::string type;
  const json* payload = nullptr;
};

bool DecodeRecord(const json& j, CodexRecord* r) {
  if (!j.is_object()) return false;
  if (!DecodeString(j, "id", &r->id) ||
      !DecodeString(j, "timestamp", &r->timestamp) ||
      !DecodeString(j, "type", &r->type))
    return false;
  const json* p = Member(j, "payload");
  if (p == nullptr || p->is_null() || !p->is_object()) return false;
  r->payload = p;
  return true;
}

// The raw text of a JSON text value, else empty.
std::string RawText(const json* v) {
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

class CodexParser {
 public:
  explicit CodexParser(const std::string& path) {
    t_.harness = "codex";
    t_.transcript_path = path;
  }

  void Handle(int64_t line, const CodexRecord& r) {
    const json& p = *r.payload;
    line_ = line;
    event_id_ = r.id;
    if (Blank(event_id_)) event_id_ = stringField(p, {"id"});
    if (Blank(event_id_)) event_id_ = stringField(p, {"call_id"});
    event_id_ = strings::Trim(event_id_);
    timestamp_ = r.timestamp;
    const std::string kind = stringField(p, {"type"});
    if (r.type == "session_meta") {
      if (auto v = stringField(p, {"cli_version", "version"}); !v.empty())
        t_.harness_version = v;
      if (auto v = stringField(p, {"id"}); !v.empty())
        t_.external_session_id = v;
      if (auto v = stringField(p, {"cwd"}); !v.empty()) t_.cwd = v;
      if (auto v = stringField(p, {"model"}); !v.empty()) model_ = v;
    } else if (r.type == "turn_context") {
      if (auto v = stringField(p, {"model"}); !v.empty()) model_ = v;
      if (auto v = stringField(p, {"cwd"}); !v.empty() && t_.cwd.empty())
        t_.cwd = v;
    } else if (r.type == "response_item") {
      if (kind == "message") {
        Message(p);
      } else if (kind == "function_call" || kind == "custom_tool_call") {
        Call(p);
      } else if (kind == "function_call_output" ||
                 kind == "custom_tool_call_output") {
        Output(p);
      }
    } else if (r.type == "event_msg") {
      if (kind == "token_count") {
        Tokens(p);
      } else if (kind == "user_message") {
        if (auto v = stringField(p, {"message", "text"}); !v.empty())
          NewTurn("user", v, "");
      } else if (kind == "agent_message") {
        if (auto v = stringField(p, {"message", "text"}); !v.empty())
          NewTurn("assistant", v, stringField(p, {"model"}));
      } else if (kind == "agent_reasoning") {
        std::string text = stringField(p, {"text"});
        if (!text.empty() && LastIs("assistant"))
          t_.turns.back().thinking =
              appendNonEmptyLine(t_.turns.back().thinking, text);
      }
    }
  }

  SessionTranscript Finish() {
    if (t_.external_session_id.empty())
      t_.external_session_id = BaseWithoutExt(t_.transcript_path);
    return std::move(t_);
  }

 private:
  bool LastIs(std::string_view role) const {
    return !t_.turns.empty() && t_.turns.back().role == role;
  }

  Turn& NewTurn(std::string role, std::string content,
                std::string_view payload_model) {
    Turn turn;
    turn.event_id = event_id_;
    turn.line_offset = line_;
    turn.timestamp = timestamp_;
    if (role == "assistant") {
      turn.model = payload_model.empty() ? model_ : std::string(payload_model);
      turn.provider = inferProvider(turn.model);
    }
    turn.role = std::move(role);
    turn.content = std::move(content);
    t_.turns.push_back(std::move(turn));
    return t_.turns.back();
  }

  void Message(const json& p) {
    std::string role = strings::ToLower(stringField(p, {"role"}));
    if (role != "user" && role != "assistant") return;
    ContentParts c = extractTextFromContent(Member(p, "content"));
    if (c.text.empty() && c.thinking.empty() && c.tool_calls.empty()) return;
    // The same message as an event and as a response item is one turn.
    if (LastIs(role) &&
        strings::Trim(t_.turns.back().content) == strings::Trim(c.text) &&
        c.tool_calls.empty()) {
      if (!Blank(c.thinking))
        t_.turns.back().thinking =
            appendNonEmptyLine(t_.turns.back().thinking, c.thinking);
      return;
    }
    Turn& turn = NewTurn(role, c.text, stringField(p, {"model"}));
    turn.thinking = std::move(c.thinking);
    turn.tool_calls = std::move(c.tool_calls);
  }

  void Call(const json& p) {
    std::string name = stringField(p, {"name"});
    if (name.empty()) return;
    const json* args = Member(p, "arguments");
    std::string raw = args != nullptr && args->is_string()
                          ? RawText(args)
                          : RawText(Member(p, "input"));
    json decoded = raw.empty() ? json() : ParseJSON(raw);
    const json* input = decoded.is_object() ? &decoded : nullptr;
    ToolCall call;
    call.path = extractToolInputPath(input);
    if (call.path.empty() &&
        (strings::ToLower(name) == "apply_patch" ||
         raw.find("*** Update File:") != std::string::npos ||
         raw.find("*** Add File:") != std::string::npos))
      call.path = extractApplyPatchPath(raw);
    call.summary = summarizeToolInput(name, input);
    if (call.summary.empty() && !raw.empty()) call.summary = CutSummary(raw);
    call.is_write = isWriteToolName(name);
    call.name = std::move(name);
    if (!LastIs("assistant"))
      NewTurn("assistant", "", stringField(p, {"model"}));
    Turn& last = t_.turns.back();
    if (std::string id = stringField(p, {"call_id"}); !id.empty())
      calls_[id] = {t_.turns.size() - 1, last.tool_calls.size()};
    last.tool_calls.push_back(std::move(call));
  }

  void Output(const json& p) {
    auto it = calls_.find(stringField(p, {"call_id"}));
    if (it == calls_.end()) return;
    auto [ti, ci] = it->second;
    if (ti >= t_.turns.size() || ci >= t_.turns[ti].tool_calls.size()) return;
    t_.turns[ti].tool_calls[ci].output = stringField(p, {"output"});
  }

  void Tokens(const json& p) {
    const json* info = Member(p, "info");
    if (info == nullptr || !info->is_object()) return;
    const json* usage = Member(*info, "last_token_usage");
    if (usage == nullptr || !usage->is_object() || !LastIs("assistant")) return;
    t_.turns.back().input_tokens = int64Field(*usage, {"input_tokens"});
    t_.turns.back().output_tokens = int64Field(*usage, {"output_tokens"});
  }

  SessionTranscript t_;
  std::string model_;  // the running model
  std::map<std::string, std::pair<size_t, size_t>> calls_;
  int64_t line_ = 0;
  std::string event_id_;
  std::string timestamp_;
};

}  // namespace

bool codexSessionMatchesWorkspace(const std::string& path,
                                  std::string_view root, std::string_view cwd) {
  bool match = false;
  // Only the first five lines are consulted; the walk ends after them.
  (void)ReadLines(
      path, kMaxTranscriptLine,
      [&](int64_t n, std::string_view line) -> Status {
        if (n > 5) return Fail("enough lines");
        std::string_view text = encoding::TrimSpace(line);
        if (!text.starts_with('{')) return Ok();
        json j = ParseJSON(text);
        const json* type = Member(j, "type");
        const json* payload = Member(j, "payload");
        if (type == nullptr || !type->is_string() || *type != "session_meta" ||
            payload == nullptr || !payload->is_object())
          return Ok();
        const json* dir = Member(*payload, "cwd");
        if (dir != nullptr && dir->is_string() &&
            sessionCWDMatchesWorkspace(dir->get<std::string>(), root, cwd)) {
          match = true;
          return Fail("enough lines");
        }
        return Ok();
      });
  return match;
}

Discovered discoverCodexTranscript(const Getenv& env, std::string_view root,
                                   std::string_view cwd,
                                   std::string_view home) {
  if (std::string p = strings::Trim(env("CODEX_TRANSCRIPT_PATH")); !p.empty())
    return {p, true};
  if (home.empty()) return {};
  std::string codex_home = strings::Trim(env("CODEX_HOME"));
  if (codex_home.empty()) codex_home = platform::Join(home, ".codex");
  const std::string sessions = platform::Join(codex_home, "sessions");
  std::string id = strings::Trim(env("CODEX_THREAD_ID"));
  if (id.empty()) id = strings::Trim(env("CODEX_SESSION_ID"));
  std::string best;
  int64_t best_mtime = 0;
  WalkDir(
      sessions, [](const DirEntry&) { return false; },
      [&](const DirEntry& e) {
        if (!e.name.ends_with(".jsonl")) return;
        bool newer = best.empty() || e.mtime_ns > best_mtime;
        if (!newer) return;
        if (!id.empty() ? e.name.find(id) == std::string::npos
                        : !codexSessionMatchesWorkspace(e.path, root, cwd))
          return;
        best = e.path;
        best_mtime = e.mtime_ns;
      });
  return {best, !id.empty() && !best.empty()};
}

Result<SessionTranscript> parseCodexTranscript(const std::string& path) {
  CodexParser parser(path);
  VN_CHECK_OK(openJSONLLines(path, [&](int64_t n, std::string_view text) {
    const json j = ParseJSON(text);
    CodexRecord r;
    if (DecodeRecord(j, &r)) parser.Handle(n, r);
    return Ok();
  }));
  return parser.Finish();
}

}  // namespace vn::transcripts
