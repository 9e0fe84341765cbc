// Claude Code: one JSON-lines file per session in
// <home>/.claude/projects/<project folder>/, where the project folder is the
// working directory with its separators and underscores turned into hyphens.
// An assistant message spread over several lines (one per content block, all
// with the same message id) becomes one turn; tool results on user lines are
// paired with the calls that declared them.
#include <map>

#include "cli/internal/transcripts/internal.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::transcripts {

namespace {

struct ClaudeUsage {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_input_tokens = 0;
  int64_t cache_creation_input_tokens = 0;
};

struct ClaudeMessage {
  std::string id;
  std::string role;
  std::string model;
  const json* content = nullptr;
  ClaudeUsage usage;
};

// The fixed shape of one line; a field of the wrong type rejects the line.
struct ClaudeLine {
  std::string type;
  std::string uuid;
  std::string session_id;
  std::string version;
  std::string cwd;
  std::string timestamp;
  bool is_meta = false;
  bool is_sidechain = false;
  ClaudeMessage message;
};

bool DecodeUsage(const json& obj, ClaudeUsage* u) {
  const json* v = Member(obj, "usage");
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_object()) return false;
  return DecodeInt64(*v, "input_tokens", &u->input_tokens) &&
         DecodeInt64(*v, "output_tokens", &u->output_tokens) &&
         DecodeInt64(*v, "cache_read_input_tokens",
                     &u->cache_read_input_tokens) &&
         DecodeInt64(*v, "cache_creation_input_tokens",
                     &u->cache_creation_input_tokens);
}

bool DecodeLine(const json& j, ClaudeLine* l) {
  if (!j.is_object()) return false;
  if (!DecodeString(j, "type", &l->type) ||
      !DecodeString(j, "uuid", &l->uuid) ||
      !DecodeString(j, "sessionId", &l->session_id) ||
      !DecodeString(j, "version", &l->version) ||
      !DecodeString(j, "cwd", &l->cwd) ||
      !DecodeString(j, "timestamp", &l->timestamp) ||
      !DecodeBool(j, "isMeta", &l->is_meta) ||
      !DecodeBool(j, "isSidechain", &l->is_sidechain))
    return false;
  const json* m = Member(j, "message");
  if (m == nullptr || m->is_null()) return true;
  if (!m->is_object()) return false;
  ClaudeMessage& msg = l->message;
  if (!DecodeString(*m, "id", &msg.id) ||
      !DecodeString(*m, "role", &msg.role) ||
      !DecodeString(*m, "model", &msg.model) || !DecodeUsage(*m, &msg.usage))
    return false;
  msg.content = Member(*m, "content");
  return true;
}

struct ClaudeToolUse {
  std::string use_id;
  ToolCall call;
};

struct AssistantBlocks {
  std::string text;
  std::string thinking;
  std::vector<ClaudeToolUse> uses;
};

AssistantBlocks extractClaudeAssistantBlocks(const json* content) {
  AssistantBlocks out;
  if (content == nullptr) return out;
  if (content->is_string()) {
    out.text = strings::Trim(content->get_ref<const std::string&>());
    return out;
  }
  if (!content->is_array()) return out;
  std::vector<std::string> texts, thinking;
  for (const json& block : *content) {
    if (!block.is_object()) continue;
    std::string kind = strings::ToLower(stringField(block, {"type"}));
    if (kind == "text") {
      std::string t = stringField(block, {"text"});
      if (!t.empty()) texts.push_back(std::move(t));
    } else if (kind == "thinking") {
      std::string t = stringField(block, {"thinking", "text"});
      if (!t.empty()) thinking.push_back(std::move(t));
    } else if (kind == "tool_use") {
      std::string name = stringField(block, {"name"});
      if (name.empty()) continue;
      const json* input = Member(block, "input");
      if (input != nullptr && !input->is_object()) input = nullptr;
      ClaudeToolUse use;
      if (const json* id = Member(block, "id"); id && id->is_string())
        use.use_id = id->get<std::string>();
      use.call.path = extractToolInputPath(input);
      use.call.summary = summarizeToolInput(name, input);
      use.call.is_write = isWriteToolName(name);
      use.call.name = std::move(name);
      out.uses.push_back(std::move(use));
    }
  }
  for (size_t i = 0; i < texts.size(); i++)
    out.text += (i ? "\n" : "") + texts[i];
  for (size_t i = 0; i < thinking.size(); i++)
    out.thinking += (i ? "\n" : "") + thinking[i];
  return out;
}

using ToolUseIndex = std::map<std::string, std::pair<size_t, size_t>>;

// Pairs tool results with their calls; true when the line holds results and
// no text, so that it is no user turn.
bool attachClaudeToolResults(const json* content, std::vector<Turn>& turns,
                             const ToolUseIndex& index) {
  if (content == nullptr || !content->is_array() || content->empty())
    return false;
  bool has_text = false, has_result = false;
  for (const json& block : *content) {
    if (!block.is_object()) continue;
    std::string kind = strings::ToLower(stringField(block, {"type"}));
    if (kind == "text") {
      if (!stringField(block, {"text"}).empty()) has_text = true;
    } else if (kind == "tool_result") {
      has_result = true;
      const json* id = Member(block, "tool_use_id");
      if (id == nullptr || !id->is_string()) continue;
      auto it = index.find(id->get<std::string>());
      if (it == index.end()) continue;
      auto [ti, ci] = it->second;
      if (ti >= turns.size() || ci >= turns[ti].tool_calls.size()) continue;
      ToolCall& call = turns[ti].tool_calls[ci];
      ContentParts result = extractTextFromContent(Member(block, "content"));
      if (!result.text.empty()) call.output = std::move(result.text);
      const json* err = Member(block, "is_error");
      if (err != nullptr && err->is_boolean() && err->get<bool>())
        call.is_error = true;
    }
  }
  return has_result && !has_text;
}

}  // namespace

std::string encodeClaudeProjectDir(std::string_view dir) {
  std::string out = paths::Clean(dir);
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == '_') c = '-';
  }
  return out;
}

Discovered discoverClaudeTranscript(const Getenv& env, std::string_view root,
                                    std::string_view cwd,
                                    std::string_view home) {
  if (std::string p = strings::Trim(env("CLAUDE_TRANSCRIPT_PATH")); !p.empty())
    return {p, true};
  if (home.empty()) return {};
  const std::string projects =
      platform::Join(platform::Join(home, ".claude"), "projects");
  std::vector<std::string> dirs;
  for (std::string_view d : {cwd, root}) {
    if (d.empty()) continue;
    std::string dir = platform::Join(projects, encodeClaudeProjectDir(d));
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
      dirs.push_back(dir);
  }
  // The id names a file; one holding a separator or ".." could name any
  // other, so it is not used at all.
  std::string session = strings::Trim(env("CLAUDE_SESSION_ID"));
  if (!SafeName(session)) session.clear();
  if (!session.empty()) {
    for (const std::string& d : dirs) {
      std::string f = platform::Join(d, session + ".jsonl");
      if (IsExistingFile(f)) return {f, true};
    }
  }
  std::string newest =
      newestMatchingFile(dirs, [](std::string_view name, const std::string&) {
        return name.ends_with(".jsonl") && !name.starts_with("agent-");
      });
  return {newest, !newest.empty() && !session.empty()};
}

Result<SessionTranscript> parseClaudeTranscript(const std::string& path) {
  SessionTranscript t;
  t.harness = "claude";
  t.transcript_path = path;
  std::map<std::string, size_t> messages;
  ToolUseIndex tool_uses;
  VN_CHECK_OK(
      openJSONLLines(path, [&](int64_t n, std::string_view text) -> Status {
        json j = ParseJSON(text);
        ClaudeLine l;
        if (!DecodeLine(j, &l)) return Ok();
        if (!l.version.empty()) t.harness_version = l.version;
        if (!l.session_id.empty() && t.external_session_id.empty())
          t.external_session_id = l.session_id;
        if (!l.cwd.empty() && t.cwd.empty()) t.cwd = l.cwd;
        if (l.is_meta || l.is_sidechain) return Ok();
        std::string role = strings::ToLower(
            strings::Trim(Blank(l.message.role) ? l.type : l.message.role));
        if (role == "user") {
          if (attachClaudeToolResults(l.message.content, t.turns, tool_uses))
            return Ok();
          std::string text = extractTextFromContent(l.message.content).text;
          if (Blank(text)) return Ok();
          Turn turn;
          turn.event_id = l.uuid;
          turn.line_offset = n;
          turn.role = "user";
          turn.timestamp = l.timestamp;
          turn.content = std::move(text);
          t.turns.push_back(std::move(turn));
          return Ok();
        }
        if (role != "assistant") return Ok();
        AssistantBlocks b = extractClaudeAssistantBlocks(l.message.content);
        if (b.text.empty() && b.thinking.empty() && b.uses.empty()) return Ok();
        const ClaudeUsage& u = l.message.usage;
        const int64_t in = u.input_tokens + u.cache_read_input_tokens +
                           u.cache_creation_input_tokens;
        const int64_t out = u.output_tokens;
        size_t index;
        if (auto it = messages.find(l.message.id);
            !l.message.id.empty() && it != messages.end()) {
          index = it->second;
          Turn& turn = t.turns[index];
          turn.content = appendNonEmptyLine(turn.content, b.text);
          turn.thinking = appendNonEmptyLine(turn.thinking, b.thinking);
          if (!l.message.model.empty()) {
            turn.model = l.message.model;
            turn.provider = inferProvider(turn.model);
          }
          turn.input_tokens = std::max(turn.input_tokens, in);
          turn.output_tokens = std::max(turn.output_tokens, out);
          if (!l.uuid.empty()) turn.event_id = l.uuid;
          turn.line_offset = n;
        } else {
          Turn turn;
          turn.event_id = l.uuid;
          turn.line_offset = n;
          turn.role = "assistant";
          turn.timestamp = l.timestamp;
          turn.model = l.message.model;
          turn.provider = inferProvider(turn.model);
          turn.content = b.text;
          turn.thinking = b.thinking;
          turn.input_tokens = in;
          turn.output_tokens = out;
          index = t.turns.size();
          t.turns.push_back(std::move(turn));
          if (!l.message.id.empty()) messages[l.message.id] = index;
        }
        Turn& turn = t.turns[index];
        for (ClaudeToolUse& use : b.uses) {
          if (!use.use_id.empty())
            tool_uses[use.use_id] = {index, turn.tool_calls.size()};
          turn.tool_calls.push_back(std::move(use.call));
        }
        return Ok();
      }));
  if (t.external_session_id.empty())
    t.external_session_id = BaseWithoutExt(path);
  return t;
}

}  // namespace vn::transcripts
