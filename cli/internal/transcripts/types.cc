// Harness names, and the two operations of a scoped conversation: masking its
// secrets and turning it into the server's attach request.
#include "cli/internal/transcripts/internal.h"
#include "contracts/secretmask/secretmask.h"
#include "core/strings/strings.h"

namespace vn::transcripts {

namespace v1 = ::vornwell::core::v1;

// Trimming and lower-casing come first because the table holds only lower-case spellings: "
// Claude-Code " becomes "claude-code" and then matches "claude". The whole name has to match, so
// "claude code" with a space finds no alias.
std::string NormalizeHarness(std::string_view name) {
  std::string n = strings::TrimLower(name);
  struct Alias {
    std::string_view name;
    std::string_view harness;
  };
  static constexpr Alias kAliases[] = {
      {"codex", "codex"},
      {"codex-cli", "codex"},
      {"codex_cli", "codex"},
      {"openai-codex", "codex"},
      {"claude", "claude"},
      {"claudecode", "claude"},
      {"claude-code", "claude"},
      {"claude_code", "claude"},
      {"agy", "agy"},
      {"antigravity", "agy"},
      {"cursor", "cursor"},
      {"opencode", "opencode"},
      {"open-code", "opencode"},
      {"open_code", "opencode"},
  };
  for (const Alias& a : kAliases) {
    if (n == a.name) return std::string(a.harness);
  }
  // An unknown name is no error here. It goes back in its cleaned form, so " Vim " gives "vim" and
  // an empty name stays empty; rejecting it is left to the caller.
  return n;
}

// Works in place, so mode must be set before the call: a slice whose mode is still empty loses its
// tool outputs, and setting the mode afterwards doesn't bring them back.
void ScopedSlice::Redact() {
  auto mask = [](std::string& s) {
    s = secretmask::RedactCommonSecrets(s).first;
  };
  for (Turn& turn : turns) {
    mask(turn.content);
    mask(turn.thinking);
    for (ToolCall& call : turn.tool_calls) {
      mask(call.summary);
      if (mode == "full") {
        mask(call.output);
      } else {
        call.output.clear();
      }
    }
  }
  redacted = true;
}

// Copies the fields as they stand and masks nothing, so Redact has to run first if the request is
// to carry masked text.
v1::AttachPatchsetConversationRequest ScopedSlice::ToAttachRequest(
    std::string_view changeset_id, std::string_view patchset_id) const {
  v1::AttachPatchsetConversationRequest req;
  req.set_changeset_id(std::string(changeset_id));
  req.set_patchset_id(std::string(patchset_id));
  req.set_harness(harness);
  req.set_harness_version(harness_version);
  req.set_external_session_id(external_session_id);
  req.set_mode(mode);
  req.set_redacted(redacted);
  req.set_start_cursor(start_cursor);
  req.set_end_cursor(end_cursor);
  for (size_t i = 0; i < turns.size(); i++) {
    const Turn& t = turns[i];
    v1::ConversationTurn* out = req.add_turns();
    // Counts from 0 within the slice, whatever line the turn had in its transcript. The line
    // itself isn't sent; the source event id is the link back.
    out->set_index(static_cast<int32_t>(i));
    out->set_role(t.role);
    out->set_timestamp(t.timestamp);
    out->set_model(t.model);
    out->set_provider(t.provider);
    out->set_content(t.content);
    out->set_thinking(t.thinking);
    for (const ToolCall& c : t.tool_calls) {
      v1::ConversationToolCall* call = out->add_tool_calls();
      call->set_name(c.name);
      call->set_path(c.path);
      call->set_summary(c.summary);
      call->set_output(c.output);
      call->set_is_error(c.is_error);
    }
    out->set_input_tokens(t.input_tokens);
    out->set_output_tokens(t.output_tokens);
    out->set_source_event_id(t.event_id);
  }
  return req;
}

}  // namespace vn::transcripts
