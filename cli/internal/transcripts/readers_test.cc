// The five harness readers on small hand-made fixtures of each agent's files.
#include <gtest/gtest.h>

#include "cli/internal/transcripts/transcripts_test_util.h"

namespace vn::transcripts {
namespace {

using testenv::Env;
using testenv::Lines;
using testenv::Put;
using testenv::PutAt;
using testenv::TempDir;

// The three assistant lines a1, a2 and a3 share message id m1 and must fold into one turn. With
// the prompt u1 and the text of u5 that makes 3 turns. The meta line u3, the sidechain line u4,
// the summary, the broken line and the image-only message give none.
TEST(ClaudeTest, ParseTurnsToolsAndSession) {
  TempDir dir;
  const std::string f = dir / "s.jsonl";
  Put(f,
      Lines({
          R"({"type":"user","uuid":"u1","sessionId":"S1","version":"2.0.1","cwd":"/w","timestamp":"T1","message":{"role":"user","content":"please fix a.go"}})",
          R"({"type":"assistant","uuid":"a1","timestamp":"T2","message":{"id":"m1","role":"assistant","model":"claude-sonnet-4","content":[{"type":"text","text":"Looking"}],"usage":{"input_tokens":10,"output_tokens":3,"cache_read_input_tokens":5}}})",
          R"({"type":"assistant","uuid":"a2","timestamp":"T3","message":{"id":"m1","role":"assistant","content":[{"type":"thinking","thinking":"hmm"}],"usage":{"input_tokens":12,"output_tokens":1}}})",
          R"({"type":"assistant","uuid":"a3","timestamp":"T4","version":"2.0.2","message":{"id":"m1","role":"assistant","content":[{"type":"tool_use","id":"tu1","name":"Edit","input":{"file_path":"/w/a.go","old_string":"x"}}]}})",
          R"({"type":"user","uuid":"u2","timestamp":"T5","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":[{"type":"text","text":"done"}],"is_error":true}]}})",
          R"({"type":"user","uuid":"u3","isMeta":"yes","cwd":"/ignored","message":{"role":"user","content":"meta text"}})",
          R"({"type":"user","uuid":"u4","isSidechain":true,"message":{"role":"user","content":"side"}})",
          R"({"type":"user","uuid":"u5","timestamp":"T7","message":{"content":[{"type":"tool_result","tool_use_id":"zz","content":"x"},{"type":"text","text":"also this"}]}})",
          R"({"type":"summary","summary":"x"})",
          "not json",
          R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"image"}]}})",
      }));
  auto t = parseClaudeTranscript(f);
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->harness, "claude");
  // The session id comes from the first line. The version is the later 2.0.2 of line a3, while the
  // cwd stays /w although the meta line u3 names /ignored.
  EXPECT_EQ(t->external_session_id, "S1");
  EXPECT_EQ(t->harness_version, "2.0.2");
  EXPECT_EQ(t->cwd, "/w");
  ASSERT_EQ(t->turns.size(), 3u);
  const Turn& a = t->turns[1];
  EXPECT_EQ(a.role, "assistant");
  EXPECT_EQ(a.event_id, "a3");
  EXPECT_EQ(a.line_offset, 4);
  EXPECT_EQ(a.timestamp, "T2");
  EXPECT_EQ(a.content, "Looking");
  EXPECT_EQ(a.thinking, "hmm");
  EXPECT_EQ(a.model, "claude-sonnet-4");
  EXPECT_EQ(a.provider, "anthropic");
  // Input is 10 plus the 5 cache-read tokens of a1. The usage of 12 and 1 on a2 belongs to the
  // same message, so it is not added: a sum would give 27 and 4.
  EXPECT_EQ(a.input_tokens, 15);
  EXPECT_EQ(a.output_tokens, 3);
  ASSERT_EQ(a.tool_calls.size(), 1u);
  EXPECT_EQ(a.tool_calls[0].path, "/w/a.go");
  // The output and the error flag arrive in the later user line u2 and are joined to the call
  // through tool_use_id tu1. That line has no text of its own, so it makes no turn.
  EXPECT_EQ(a.tool_calls[0].output, "done");
  EXPECT_TRUE(a.tool_calls[0].is_error);
  EXPECT_TRUE(a.tool_calls[0].is_write);
  EXPECT_EQ(t->turns[0].content, "please fix a.go");
  // Line u5 holds a tool result for the unknown id zz next to a text block. The result is dropped
  // and the text still makes a user turn.
  EXPECT_EQ(t->turns[2].content, "also this");
  EXPECT_EQ(t->turns[2].event_id, "u5");

  // Without a sessionId in the records the file name, less its extension, serves as the session
  // id.
  Put(dir / "named.jsonl",
      R"({"type":"user","message":{"role":"user","content":"hi"}})");
  EXPECT_EQ(parseClaudeTranscript(dir / "named.jsonl")->external_session_id,
            "named");
  EXPECT_FALSE(parseClaudeTranscript(dir / "missing.jsonl"));
}

TEST(ClaudeTest, ProjectFolderAndDiscovery) {
  // Slashes, backslashes and underscores each turn into a dash, a doubled slash gives one dash and
  // a trailing slash gives none. The colon of a drive letter stays.
  EXPECT_EQ(encodeClaudeProjectDir("/home/dev/my_proj"), "-home-dev-my-proj");
  EXPECT_EQ(encodeClaudeProjectDir("/home/dev//proj/"), "-home-dev-proj");
  EXPECT_EQ(encodeClaudeProjectDir("C:\\Users\\dev\\proj"),
            "C:-Users-dev-proj");

  TempDir home;
  const std::string projects = home / ".claude/projects";
  const std::string root_dir = projects + "/-ws-root";
  const std::string cwd_dir = projects + "/-ws-root-sub";
  // The last argument orders the files by age, a larger number being newer. The wanted file is the
  // oldest on purpose, so that finding it later can be due to its id alone.
  PutAt(root_dir + "/wanted.jsonl", "{}", 1000);
  PutAt(cwd_dir + "/newer.jsonl", "{}", 2000);
  // Both this file and notes.txt are newer than newer.jsonl and must lose: one for its agent-
  // prefix, the other for its extension.
  PutAt(cwd_dir + "/agent-newest.jsonl", "{}", 3000);
  PutAt(cwd_dir + "/notes.txt", "", 4000);
  Env env;
  auto run = [&] {
    return discoverClaudeTranscript(env.Fn(), "/ws/root", "/ws/root/sub",
                                    home.path());
  };
  Discovered d = run();
  EXPECT_EQ(d.path, cwd_dir + "/newer.jsonl");
  EXPECT_FALSE(d.exact);
  // The id is trimmed before use and is looked up in the folder of the root as well as in that of
  // the cwd. It beats the newer file.
  env.vars["CLAUDE_SESSION_ID"] = " wanted ";
  d = run();
  EXPECT_EQ(d.path, root_dir + "/wanted.jsonl");
  EXPECT_TRUE(d.exact);
  // An id without a file falls back to the newest transcript, yet the result still counts as
  // exact. In scope.cc an exact hit skips the age limit and the demand for evidence.
  env.vars["CLAUDE_SESSION_ID"] = "gone";
  d = run();
  EXPECT_EQ(d.path, cwd_dir + "/newer.jsonl");
  EXPECT_TRUE(d.exact);
  // An id that could name another folder is not used at all.
  PutAt(home / ".claude/secret.jsonl", "{}", 5000);
  // Joined to a project folder this id would lead up to .claude/secret.jsonl, which exists and is
  // the newest file. Unlike the id gone above, a refused id leaves exact false.
  env.vars["CLAUDE_SESSION_ID"] = "../../secret";
  d = run();
  EXPECT_EQ(d.path, cwd_dir + "/newer.jsonl");
  EXPECT_FALSE(d.exact);
  // A path given in the environment wins over the session id, which is still set, and is returned
  // although no such file exists. The caller has to check it.
  env.vars["CLAUDE_TRANSCRIPT_PATH"] = "/given/path.jsonl";
  d = run();
  EXPECT_EQ(d.path, "/given/path.jsonl");
  EXPECT_TRUE(d.exact);
  // With no variables set and an empty home there is nowhere to look, and the answer is an empty
  // path, not an error.
  EXPECT_EQ(discoverClaudeTranscript(Env{}.Fn(), "/ws", "/ws", "").path, "");
}

// Codex writes the same prompt as an event and as a response item, and spreads one assistant step
// over many records. The 16 lines below must come out as 3 turns: the prompt, the two tool calls,
// and the final message.
TEST(CodexTest, ParseRecords) {
  TempDir dir;
  // The header takes 45 characters and the plus signs 300, so the patch of 345 is longer than the
  // 240 that a summary keeps.
  const std::string patch = "*** Begin Patch\n*** Update File: src/a.go\n@@\n" +
                            std::string(300, '+');
  json custom = {{"type", "response_item"},
                 {"id", "r1"},
                 {"timestamp", "t3"},
                 {"payload",
                  {{"type", "custom_tool_call"},
                   {"name", "apply_patch"},
                   {"call_id", "c1"},
                   {"input", patch}}}};
  const std::string f = dir / "rollout-2025-x.jsonl";
  Put(f,
      Lines({
          R"({"type":"session_meta","payload":{"id":"T-1","cli_version":"0.5","cwd":"/w","model":"gpt-5"}})",
          R"({"type":"event_msg","timestamp":"t1","payload":{"type":"user_message","message":"fix it"}})",
          R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1}}}})",
          R"({"type":"response_item","timestamp":"t2","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"fix it"},{"type":"reasoning","text":"r"}]}})",
          R"({"type":"response_item","payload":{"type":"message","role":"developer","content":"sys"}})",
          R"({"type":"response_item","payload":null})",
          custom.dump(),
          R"({"type":"response_item","payload":{"type":"function_call","name":"shell","call_id":"c2","arguments":"{\"command\":[\"ls\"]}"}})",
          R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"ok"}})",
          R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c2","output":{"x":1}}})",
          R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"nope","output":"x"}})",
          R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":100,"output_tokens":7}}}})",
          R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":120,"output_tokens":9}}}})",
          R"({"type":"turn_context","payload":{"model":"o3","cwd":"/ignored"}})",
          R"({"type":"event_msg","payload":{"type":"agent_message","message":"done"}})",
          R"({"type":"event_msg","payload":{"type":"agent_reasoning","text":"why"}})",
      }));
  auto t = parseCodexTranscript(f);
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->external_session_id, "T-1");
  EXPECT_EQ(t->harness_version, "0.5");
  EXPECT_EQ(t->cwd, "/w");
  ASSERT_EQ(t->turns.size(), 3u);
  EXPECT_EQ(t->turns[0].role, "user");
  EXPECT_EQ(t->turns[0].content, "fix it");
  EXPECT_EQ(t->turns[0].thinking, "r");
  EXPECT_EQ(t->turns[0].input_tokens, 0);
  const Turn& calls = t->turns[1];
  EXPECT_EQ(calls.role, "assistant");
  EXPECT_EQ(calls.content, "");
  EXPECT_EQ(calls.event_id, "r1");
  EXPECT_EQ(calls.line_offset, 7);
  EXPECT_EQ(calls.model, "gpt-5");
  EXPECT_EQ(calls.provider, "openai");
  // Two counts, 100 and 120, follow the calls. The turn ends with 120 and not with their sum of
  // 220, and likewise with 9 output tokens and not 16.
  EXPECT_EQ(calls.input_tokens, 120);
  EXPECT_EQ(calls.output_tokens, 9);
  ASSERT_EQ(calls.tool_calls.size(), 2u);
  // An apply_patch call has no path field, so the path is read from the Update File line inside
  // the patch text.
  EXPECT_EQ(calls.tool_calls[0].path, "src/a.go");
  EXPECT_TRUE(calls.tool_calls[0].is_write);
  EXPECT_EQ(calls.tool_calls[0].summary, patch.substr(0, 240) + "…");
  EXPECT_EQ(calls.tool_calls[0].output, "ok");
  EXPECT_EQ(calls.tool_calls[1].summary, "{\"command\":[\"ls\"]}");
  // The output for c2 is a JSON object and not text, so it is left empty. The output for the
  // unknown call id nope is dropped.
  EXPECT_EQ(calls.tool_calls[1].output, "");
  EXPECT_EQ(t->turns[2].content, "done");
  // The turn_context record switches the model for what follows. The earlier turn keeps gpt-5 from
  // the session metadata, and the reasoning of the last line joins the turn before it.
  EXPECT_EQ(t->turns[2].model, "o3");
  EXPECT_EQ(t->turns[2].thinking, "why");

  Put(dir / "rollout-nameonly.jsonl",
      R"({"type":"event_msg","payload":{"type":"user_message","text":"x"}})");
  // The fallback id is the whole file name without its extension, with the rollout- prefix kept.
  EXPECT_EQ(
      parseCodexTranscript(dir / "rollout-nameonly.jsonl")->external_session_id,
      "rollout-nameonly");
}

TEST(CodexTest, Discovery) {
  TempDir home;
  const std::string s = home / ".codex/sessions/2025/01";
  // One metadata line with just the cwd, which is what ties a rollout file to a workspace in the
  // scan.
  auto meta = [](std::string_view cwd) {
    return "{\"type\":\"session_meta\",\"payload\":{\"cwd\":\"" +
           std::string(cwd) + "\"}}\n";
  };
  PutAt(s + "/02/rollout-in-ws.jsonl", meta("/ws/app"), 1000);
  PutAt(s + "/03/rollout-elsewhere-abc123.jsonl", meta("/other"), 2000);
  PutAt(s + "/03/rollout-late-meta.jsonl", "\n\n\n\n\n" + meta("/ws"), 3000);
  Env env;
  auto run = [&] {
    return discoverCodexTranscript(env.Fn(), "/ws", "/ws", home.path());
  };
  Discovered d = run();
  // The cwd /ws/app lies under the workspace /ws and is accepted. The newer file from /other is
  // passed over.
  EXPECT_EQ(d.path, s + "/02/rollout-in-ws.jsonl");
  EXPECT_FALSE(d.exact);
  // Both variables match a file here, and the thread id must win. It is found in the file name, so
  // the foreign cwd /other does not matter.
  env.vars["CODEX_THREAD_ID"] = "abc123";
  env.vars["CODEX_SESSION_ID"] = "in-ws";
  d = run();
  EXPECT_EQ(d.path, s + "/03/rollout-elsewhere-abc123.jsonl");
  EXPECT_TRUE(d.exact);
  // An unknown thread id ends the search: neither the session id in-ws, which is still set, nor
  // the workspace scan is tried. The Claude and OpenCode readers fall back in this case.
  env.vars["CODEX_THREAD_ID"] = "nothing-has-this";
  EXPECT_EQ(run().path, "");
  env.vars.clear();
  // CODEX_HOME replaces the .codex folder of the home, so the rollouts stored there are no longer
  // seen.
  env.vars["CODEX_HOME"] = home / "empty";
  EXPECT_EQ(run().path, "");
}

// Cursor records come in several shapes: role and text at the top level or under message, calls
// under toolCalls or tool_calls, and usage keys in two spellings. The fixture mixes them, even
// within one line.
TEST(CursorIdeTest, ParseAndDiscovery) {
  TempDir dir;
  const std::string f = dir / "c.jsonl";
  Put(f,
      Lines({
          R"({"cursorVersion":"1.2","sessionId":"C1","cwd":"/w","model":"gpt-4.1","role":"user","text":"","prompt":"do x","id":"e1"})",
          R"({"type":"assistant","timestamp":"t2","message":{"content":[{"type":"text","text":"ok"}],"toolCalls":[{"function":{"name":"edit_file","arguments":"{\"target_file\":\"a.go\"}"}}],"tool_calls":[{"name":"read","path":"/w/top.go","input":{"path":"/w/other.go"},"output":"res"},{"input":{}}],"usage":{"inputTokens":4,"completion_tokens":2}}})",
          R"({"role":"system","text":"x"})",
          R"({"message":{"role":"assistant","model":"claude-4"},"text":"ignored"})",
      }));
  auto t = parseCursorTranscript(f);
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->harness_version, "1.2");
  EXPECT_EQ(t->external_session_id, "C1");
  // The system line makes no turn. Neither does the last line, where a message object without
  // content hides the text beside it.
  ASSERT_EQ(t->turns.size(), 2u);
  // The text field is present but empty, so the prompt field is used.
  EXPECT_EQ(t->turns[0].content, "do x");
  EXPECT_EQ(t->turns[0].event_id, "e1");
  // The model named on the user line is not put on the user turn. It is remembered instead and
  // fills in for the assistant turn, whose own record names none.
  EXPECT_EQ(t->turns[0].model, "");
  const Turn& a = t->turns[1];
  EXPECT_EQ(a.role, "assistant");
  EXPECT_EQ(a.model, "gpt-4.1");
  EXPECT_EQ(a.input_tokens, 4);
  EXPECT_EQ(a.output_tokens, 2);
  // Both call lists are read, toolCalls first. The third entry has no name and is dropped, which
  // leaves 2.
  ASSERT_EQ(a.tool_calls.size(), 2u);
  EXPECT_EQ(a.tool_calls[0].name, "edit_file");
  // The arguments are a JSON string inside the JSON record and have to be parsed again to reach
  // target_file.
  EXPECT_EQ(a.tool_calls[0].path, "a.go");
  EXPECT_TRUE(a.tool_calls[0].is_write);
  // A path on the call itself goes before the one in its input.
  EXPECT_EQ(a.tool_calls[1].path, "/w/top.go");
  EXPECT_EQ(a.tool_calls[1].output, "res");

  TempDir home;
  const std::string p = home / ".cursor/projects";
  // The project folder is looked for with and without a leading dash, and the newest file of both
  // wins.
  PutAt(p + "/home-dev-my-proj/agent-transcripts/old.jsonl", "{}", 1000);
  PutAt(p + "/-home-dev-my-proj/agent-transcripts/new.jsonl", "{}", 2000);
  // This nested file is the newest, but the plain scan does not look into subfolders. It is found
  // once its name is given as the session id.
  PutAt(p + "/home-dev-my-proj/agent-transcripts/S9/S9.jsonl", "{}", 9000);
  Env env;
  auto run = [&] {
    return discoverCursorTranscript(env.Fn(), "", "/home/dev/my_proj",
                                    home.path());
  };
  EXPECT_EQ(run().path, p + "/-home-dev-my-proj/agent-transcripts/new.jsonl");
  env.vars["CURSOR_SESSION_ID"] = "S9";
  Discovered d = run();
  EXPECT_EQ(d.path, p + "/home-dev-my-proj/agent-transcripts/S9/S9.jsonl");
  EXPECT_TRUE(d.exact);
}

// Storage spreads a session over three folders: the session file, message/ with a folder per
// session id, and part/ with a folder per message id. The reader has to follow the ids from one to
// the next.
TEST(OpenCodeTest, StorageAndExport) {
  TempDir data;
  const std::string st = data / "opencode/storage";
  PutAt(st + "/session/proj/ses_1.json",
        R"({"id":"ses_1","directory":"/w","version":"0.9"})", 1000);
  Put(st + "/message/ses_1/msg_a.json",
      R"({"id":"msg_a","role":"user","createdAt":"t1"})");
  Put(st + "/part/msg_a/p1.json", R"({"type":"text","text":"hello"})");
  Put(st + "/message/ses_1/msg_b.json", R"({"id":"msg_b","role":"system"})");
  Put(st + "/message/ses_1/msg_c.json",
      R"({"id":"msg_c","role":"assistant","modelID":"claude-opus","tokens":{"input":5,"output":6},"content":"fallback"})");
  Put(st + "/part/msg_c/p1.json",
      R"({"type":"tool","tool":"write","state":{"status":"Error","error":"denied","input":{"path":"/w/b.go"}}})");
  Put(st + "/part/msg_c/p2.json", R"({"type":"reasoning","text":"think"})");
  Put(st + "/part/msg_c/p3.json", "not json");
  auto t = parseOpenCodeTranscript(st + "/session/proj/ses_1.json");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->external_session_id, "ses_1");
  EXPECT_EQ(t->harness_version, "0.9");
  EXPECT_EQ(t->cwd, "/w");
  ASSERT_EQ(t->turns.size(), 2u);
  EXPECT_EQ(t->turns[0].content, "hello");
  // Here the line offset is the place of the message in the session. The system message msg_b
  // makes no turn but still takes number 2, so msg_c gets 3.
  EXPECT_EQ(t->turns[0].line_offset, 1);
  const Turn& a = t->turns[1];
  EXPECT_EQ(a.line_offset, 3);
  // The parts of msg_c hold a tool call, reasoning and a broken file but no text, so the message's
  // own content is used. The broken part does not fail the parse.
  EXPECT_EQ(a.content, "fallback");
  EXPECT_EQ(a.thinking, "think");
  EXPECT_EQ(a.provider, "anthropic");
  EXPECT_EQ(a.input_tokens, 5);
  ASSERT_EQ(a.tool_calls.size(), 1u);
  // The status is compared without regard to case, and the error text stands in for the missing
  // output.
  EXPECT_TRUE(a.tool_calls[0].is_error);
  EXPECT_EQ(a.tool_calls[0].output, "denied");
  EXPECT_EQ(a.tool_calls[0].path, "/w/b.go");

  // Too deep for the storage folder to be found: identity, no turns.
  Put(st + "/a/b/c/d/ses_1.json", R"({"id":"ses_1"})");
  auto deep = parseOpenCodeTranscript(st + "/a/b/c/d/ses_1.json");
  ASSERT_TRUE(deep);
  EXPECT_TRUE(deep->turns.empty());
  // A session id that would leave the storage folder reads nothing.
  Put(st + "/session/evil.json", R"({"id":"../message/ses_1"})");
  // The id would resolve to message/ses_1, which holds real messages, so an empty result shows
  // that the id was refused and not merely that nothing was there.
  EXPECT_TRUE(
      parseOpenCodeTranscript(st + "/session/evil.json")->turns.empty());

  // An exported session is a single file. Its messages may be wrapped in info and parts or be
  // flat, and both forms appear here.
  Put(data / "exp.json",
      R"({"info":{"version":"1"},"messages":[{"info":{"role":"user","id":"m1"},"parts":[{"type":"text","text":"hi"}]},5,{"role":"assistant","content":"bye"}]})");
  auto e = parseOpenCodeTranscript(data / "exp.json");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->external_session_id, "exp");
  ASSERT_EQ(e->turns.size(), 2u);
  // The stray number 5 is skipped but counted, so the second turn gets place 3.
  EXPECT_EQ(e->turns[1].line_offset, 3);
  EXPECT_EQ(e->turns[1].content, "bye");
  // Valid JSON is not enough: a top level that is not an object is an error.
  Put(data / "bad.json", "[1]");
  EXPECT_FALSE(parseOpenCodeTranscript(data / "bad.json"));

  // This file sits right under session/ and not in a project folder, and the scan must find it
  // there too.
  PutAt(st + "/session/ses_2.json", R"({"id":"ses_2","directory":"/w/sub"})",
        2000);
  PutAt(st + "/session/ses_3.json", R"({"id":"ses_3","directory":"/else"})",
        3000);
  Env env;
  env.vars["XDG_DATA_HOME"] = data.path();
  auto run = [&] {
    return discoverOpenCodeTranscript(env.Fn(), "/w", "/w", "/no/home");
  };
  Discovered d = run();
  // ses_2 in /w/sub is newer than ses_1 in /w and lies under the root. ses_3 is newer still but
  // belongs to /else.
  EXPECT_EQ(d.path, st + "/session/ses_2.json");
  EXPECT_FALSE(d.exact);
  // An id from the environment overrides the directory check, so ses_3 is now accepted.
  env.vars["OPENCODE_SESSION_ID"] = "ses_3";
  d = run();
  EXPECT_EQ(d.path, st + "/session/ses_3.json");
  EXPECT_TRUE(d.exact);
  // An id that matches no session falls back to the scan by directory.
  env.vars["OPENCODE_SESSION_ID"] = "ses_unknown";
  EXPECT_EQ(run().path, st + "/session/ses_2.json");
}

TEST(AntigravityTest, ParseAndDiscovery) {
  TempDir home;
  const std::string brain = home / ".gemini/antigravity/brain";
  const std::string f = brain + "/c-42/.system_generated/logs/transcript.jsonl";
  PutAt(
      f,
      Lines({
          R"({"conversation_id":"other","role":"user_request","content":"go in /ws/app","id":"s1","timestamp":"t1"})",
          R"({"type":"planner_response","model":"gemini-2.5","thought":"plan","tool_calls":[{"name":"write_to_file","args":{"TargetFile":"/ws/app/x.py"}}],"usage":{"prompt_tokens":3}})",
          R"({"role":"system","content":"x"})",
          R"({"author":"model","content":[{"type":"text","text":"t"},{"type":"thinking","thinking":"th"}]})",
      }),
      1000);
  auto t = parseAntigravityTranscript(f);
  ASSERT_TRUE(t) << t.error().Text();
  // The folder name c-42 wins over the conversation_id "other" inside the records.
  EXPECT_EQ(t->external_session_id, "c-42");
  ASSERT_EQ(t->turns.size(), 3u);
  // The speaker may stand in role, type or author: user_request maps to user, planner_response and
  // model to assistant. The system line is dropped, which leaves 3 turns.
  EXPECT_EQ(t->turns[0].role, "user");
  EXPECT_EQ(t->turns[1].role, "assistant");
  EXPECT_EQ(t->turns[1].model, "gemini-2.5");
  EXPECT_EQ(t->turns[1].provider, "google");
  EXPECT_EQ(t->turns[1].input_tokens, 3);
  ASSERT_EQ(t->turns[1].tool_calls.size(), 1u);
  EXPECT_TRUE(t->turns[1].tool_calls[0].is_write);
  EXPECT_EQ(t->turns[2].content, "t");
  EXPECT_EQ(t->turns[2].thinking, "th");
  // The last record names no model and inherits the one of the assistant turn before it.
  EXPECT_EQ(t->turns[2].model, "gemini-2.5");

  // Outside the logs layout there is no conversation folder to read the id from, so the one in the
  // record is used.
  PutAt(home / "loose.jsonl",
        R"({"conversationId":"cid","role":"user","text":"x"})", 1);
  EXPECT_EQ(
      parseAntigravityTranscript(home / "loose.jsonl")->external_session_id,
      "cid");

  // Newer transcripts that do not name the workspace, or stand outside the
  // logs layout or in a skipped folder, are passed over.
  PutAt(brain + "/c-43/.system_generated/logs/transcript.jsonl", "{} elsewhere",
        2000);
  PutAt(brain + "/node_modules/c/.system_generated/logs/transcript.jsonl",
        "/ws/app", 3000);
  PutAt(brain + "/c-44/logs/transcript.jsonl", "/ws/app", 4000);
  Env env;
  auto run = [&] {
    return discoverAntigravityTranscript(env.Fn(), "/ws/app", "", home.path());
  };
  Discovered d = run();
  EXPECT_EQ(d.path, f);
  EXPECT_FALSE(d.exact);
  env.vars["AGY_APP_DATA_DIR"] = home / ".gemini/antigravity";
  // Slashes around the id are trimmed. The transcript of c-43 does not name the workspace, yet it
  // is accepted because its id was asked for.
  env.vars["AGY_CONVERSATION_ID"] = "/c-43/";
  d = run();
  EXPECT_EQ(d.path, brain + "/c-43/.system_generated/logs/transcript.jsonl");
  EXPECT_TRUE(d.exact);
  // Joined to the brain folder this id would resolve to f as well. Exact being false is what shows
  // that the id was refused and that the scan found the file.
  env.vars["AGY_CONVERSATION_ID"] = "c-43/../c-42";
  d = run();
  EXPECT_EQ(d.path, f);
  EXPECT_FALSE(d.exact);
  // A blank variable counts as unset, so the next one is read. Its path is returned without a file
  // behind it.
  env.vars["AGY_TRANSCRIPT_PATH"] = " ";
  env.vars["ANTIGRAVITY_TRANSCRIPT_PATH"] = "/given";
  EXPECT_EQ(run().path, "/given");
}

}  // namespace
}  // namespace vn::transcripts
