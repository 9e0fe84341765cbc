// Scoping a conversation to a changeset: the cut of the turns and the choice
// of the transcript.
#include <gtest/gtest.h>

#include "cli/internal/transcripts/transcripts_test_util.h"

namespace vn::transcripts {
namespace {

using testenv::Env;
using testenv::Lines;
using testenv::Put;
using testenv::PutAt;
using testenv::TempDir;

Turn User(std::string id, int64_t line, std::string text) {
  Turn t;
  t.event_id = std::move(id);
  t.line_offset = line;
  t.role = "user";
  t.content = std::move(text);
  t.timestamp = "2025-01-01T00:00:" + std::to_string(10 + line) + "Z";
  return t;
}

Turn Assistant(std::string id, int64_t line, std::string text,
               std::vector<ToolCall> calls = {}) {
  Turn t = User(std::move(id), line, std::move(text));
  t.role = "assistant";
  t.tool_calls = std::move(calls);
  return t;
}

ToolCall Write(std::string path) {
  return {"Edit", std::move(path), "", "", false, true};
}

std::vector<std::string> Ids(const std::vector<Turn>& turns) {
  std::vector<std::string> out;
  for (const Turn& t : turns) out.push_back(t.event_id);
  return out;
}

using V = std::vector<std::string>;

// u1 a1 u2 a2(edit outside the changeset, in the workspace) u3 a3(edit of a
// changed path) a4(edit outside the workspace, silent)
std::vector<Turn> Conversation() {
  return {User("u1", 1, "hello"),
          Assistant("a1", 2, "hi"),
          User("u2", 3, "tidy notes"),
          Assistant("a2", 4, "", {Write("/ws/notes.md")}),
          User("u3", 5, "now fix billing"),
          Assistant("a3", 6, "done", {Write("/ws/acme/app/bill.go")}),
          Assistant("a4", 7, "", {Write("/elsewhere/tmp.txt")})};
}

TEST(SliceTurnsTest, StartsAndCuts) {
  const V changed = {"/acme/app/bill.go"};
  const auto turns = Conversation();
  // The first write of a changed path, moved back to its prompt; the silent
  // edit outside the workspace is dropped.
  SliceCut c = sliceTurnsForChangeset(turns, nullptr, "", "/ws", true, changed);
  EXPECT_EQ(Ids(c.turns), (V{"u3", "a3"}));
  EXPECT_EQ(c.start_cursor, "u3");
  EXPECT_EQ(c.end_cursor, "a3");
  EXPECT_EQ(c.end_line, 6);
  // No write of a changed path: the first write inside the workspace.
  c = sliceTurnsForChangeset(turns, nullptr, "", "/ws", true, {"/acme/x.go"});
  EXPECT_EQ(Ids(c.turns), (V{"u2", "a2", "u3", "a3"}));
  // An explicit start is used as found, without moving back.
  c = sliceTurnsForChangeset(turns, nullptr, "line:4", "/ws", true, changed);
  EXPECT_EQ(Ids(c.turns), (V{"a2", "u3", "a3"}));
  c = sliceTurnsForChangeset(turns, nullptr, "a1", "/ws", true, changed);
  EXPECT_EQ(c.start_cursor, "a1");

  SessionCursor s;
  // The hooks' changeset start on an assistant turn moves back to its prompt.
  s.changeset_start = CursorPoint{"a1", 0, ""};
  c = sliceTurnsForChangeset(turns, &s, "", "/ws", true, changed);
  EXPECT_EQ(c.start_cursor, "u1");
  // A floor given as a line drops everything up to the last turn at or
  // before it.
  s = {};
  s.floor = CursorPoint{"", 5, ""};
  c = sliceTurnsForChangeset(turns, &s, "", "", false, {});
  EXPECT_EQ(Ids(c.turns), (V{"a3", "a4"}));
  // After a floor without evidence the slice starts at the first prompt past
  // it; without a floor at the last prompt.
  s.floor = CursorPoint{"a1", 0, ""};
  c = sliceTurnsForChangeset(turns, &s, "", "", false, {});
  EXPECT_EQ(c.start_cursor, "u2");
  c = sliceTurnsForChangeset(turns, nullptr, "", "", false, {});
  EXPECT_EQ(c.start_cursor, "u3");
  // A floor on the last turn leaves nothing.
  s.floor = CursorPoint{"a4", 0, ""};
  EXPECT_TRUE(
      sliceTurnsForChangeset(turns, &s, "", "", false, {}).turns.empty());
  // A floor by time alone.
  s.floor = CursorPoint{"", 0, turns[1].timestamp};
  EXPECT_EQ(sliceTurnsForChangeset(turns, &s, "", "", false, {}).start_cursor,
            "u2");
}

TEST(SliceTurnsTest, EvidenceAndMentions) {
  std::vector<Turn> talk = {User("u1", 1, "what about payments?"),
                            Assistant("a1", 2, "see acme/app/pay/ledger.go"),
                            User("u2", 3, "ok")};
  // No edits: evidence comes from a mention of the path without its account
  // folder, moved back to the prompt.
  SliceCut c = sliceTurnsForChangeset(talk, nullptr, "", "/ws", true,
                                      {"/acme/app/pay/ledger.go"});
  EXPECT_EQ(Ids(c.turns), (V{"u1", "a1", "u2"}));
  // Neither edits nor mentions: nothing when evidence is needed.
  EXPECT_TRUE(sliceTurnsForChangeset(talk, nullptr, "", "/ws", true,
                                     {"/acme/app/other.go"})
                  .turns.empty());
  // A short last segment is no needle of its own.
  EXPECT_TRUE(sliceTurnsForChangeset({User("u", 1, "a.go b")}, nullptr, "",
                                     "/ws", true, {"/x/y/a.go"})
                  .turns.empty());
  // A slice made only of silent outside edits keeps them all.
  std::vector<Turn> outside = {Assistant("a", 1, "", {Write("/tmp/x")})};
  EXPECT_EQ(
      Ids(sliceTurnsForChangeset(outside, nullptr, "", "/ws", false, {}).turns),
      V{"a"});
  EXPECT_EQ(findCursorIndex(talk, nullptr), -1);
}

// A Claude Code session of one workspace on disk, with its files dated
// `mtime` seconds after the epoch.
struct World {
  TempDir home;
  TempDir ws;
  Env env;
  std::string Session(std::string_view name, int64_t mtime,
                      std::string_view edited) {
    std::string dir =
        home / (".claude/projects/" + encodeClaudeProjectDir(ws.path()));
    std::string f = dir + "/" + std::string(name) + ".jsonl";
    json use = {{"type", "tool_use"},
                {"id", "t1"},
                {"name", "Write"},
                {"input",
                 {{"file_path", edited.starts_with('/')
                                    ? std::string(edited)
                                    : ws.path() + "/" + std::string(edited)}}}};
    json a = {{"type", "assistant"},
              {"uuid", std::string(name) + "-a"},
              {"message",
               {{"id", "m"},
                {"role", "assistant"},
                {"model", "claude-x"},
                {"content", json::array({use})},
                {"usage", {{"input_tokens", 3}, {"output_tokens", -1}}}}}};
    json u = {{"type", "user"},
              {"uuid", std::string(name) + "-u"},
              {"sessionId", std::string(name)},
              {"message",
               {{"role", "user"}, {"content", "go password=hunter2secret"}}}};
    PutAt(f, Lines({u.dump(), a.dump()}), mtime);
    return f;
  }
  ScopeRequest Request(std::vector<std::string> changed) {
    ScopeRequest r;
    r.workspace_root = ws.path();
    r.working_dir = ws.path();
    r.changed_paths = std::move(changed);
    r.home_dir = home.path();
    r.getenv = env.Fn();
    r.clock = [] { return encoding::Time::Unix(100000); };
    return r;
  }
};

TEST(ExtractScopedSliceTest, DiscoveryAndMasking) {
  World w;
  w.Session("s1", 100000 - 3600, "acme/app/a.go");
  auto s = ExtractScopedSlice(w.Request({"/acme/app/a.go"}));
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->external_session_id, "s1");
  EXPECT_EQ(s->mode, "messages");
  EXPECT_TRUE(s->redacted);
  EXPECT_EQ(s->models, V{"claude-x"});
  EXPECT_EQ(s->input_tokens, 3);
  EXPECT_EQ(s->output_tokens, 0);  // a negative count is left out
  ASSERT_EQ(s->turns.size(), 2u);
  EXPECT_EQ(s->turns[0].content, "go password=[REDACTED]");
  EXPECT_EQ(s->turns[1].provider, "anthropic");
  EXPECT_EQ(s->turns[1].tool_calls[0].path, "acme/app/a.go");

  // Discovery looks at the newest session of each harness; one that neither
  // edited nor mentioned the changed files is passed over, naming the
  // harnesses tried.
  w.Session("s2", 100000 - 60, "/elsewhere/z.go");
  auto none = ExtractScopedSlice(w.Request({"/acme/app/a.go"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(),
            "no recent coding-agent transcript matched files in this changeset "
            "(checked: claude; pass --conversation-harness or --transcript to "
            "attach explicitly)");
  // Naming the harness makes the scope explicit: no evidence is needed.
  ScopeRequest r = w.Request({"/acme/app/a.go"});
  r.harness = "Claude-Code";
  r.mode = " FULL ";
  s = ExtractScopedSlice(r);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->external_session_id, "s2");
  EXPECT_EQ(s->mode, "full");
  // Its silent edit outside the workspace is left out.
  ASSERT_EQ(s->turns.size(), 1u);
  EXPECT_EQ(s->turns[0].role, "user");

  r.mode = "everything";
  auto bad = ExtractScopedSlice(r);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "unsupported conversation mode \"everything\" (want messages or "
            "full)");
}

TEST(ExtractScopedSliceTest, StaleSessionsAndMessages) {
  World w;
  w.Session("ancient", 100000 - 3 * 86400, "acme/app/a.go");
  auto s = ExtractScopedSlice(w.Request({"/acme/app/a.go"}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(),
            "no recent active agent transcript found for workspace " +
                w.ws.path() +
                " (skipped 1 stale session(s) older than 24h0m0s; pass "
                "--conversation-harness and --transcript to attach "
                "explicitly)");
  ScopeRequest r = w.Request({});
  r.harness = "codex";
  EXPECT_EQ(ExtractScopedSlice(r).error().Text(),
            "no active codex transcript found for workspace " + w.ws.path() +
                " (pass --transcript <path> or install hooks via vn workspace "
                "agent-setup)");
  r.harness = "claude";
  EXPECT_TRUE(ExtractScopedSlice(r).error().Text().starts_with(
      "no recent claude transcript found for workspace "));
  // An exact session is used however old it is.
  w.env.vars["CLAUDE_SESSION_ID"] = "ancient";
  r = w.Request({"/acme/app/a.go"});
  r.getenv = w.env.Fn();
  ASSERT_TRUE(ExtractScopedSlice(r));
  r.harness = "gemini";
  EXPECT_EQ(ExtractScopedSlice(r).error().Text(),
            "no active gemini transcript found for workspace " + w.ws.path() +
                " (pass --transcript <path> or install hooks via vn workspace "
                "agent-setup)");
}

TEST(ExtractScopedSliceTest, GivenPathAndActiveSession) {
  World w;
  const std::string newer = w.Session("newer", 100000 - 10, "acme/app/a.go");
  // A path under a .codex folder is read as Codex; an unknown harness fails.
  Put(w.home / ".codex/sessions/x.jsonl",
      R"({"type":"event_msg","payload":{"type":"user_message","message":"hi"}})");
  ScopeRequest r = w.Request({});
  r.transcript_path = w.home / ".codex/sessions/x.jsonl";
  auto s = ExtractScopedSlice(r);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->harness, "codex");
  r.harness = "vim";
  EXPECT_EQ(ExtractScopedSlice(r).error().Text(),
            "unsupported harness \"vim\" (supported: claude, codex, cursor, "
            "opencode, agy)");

  // The cursor file's active session wins over a newer discovered file.
  const std::string older = w.Session("older", 100000 - 5000, "acme/app/a.go");
  ASSERT_TRUE(RecordHookEvent(
      w.ws.path(), "claude", "prompt",
      json({{"session_id", "older"}, {"transcript_path", older}}).dump()));
  s = ExtractScopedSlice(w.Request({"/acme/app/a.go"}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->external_session_id, "older");
  // Asked for another harness, the active session is passed over.
  r = w.Request({});
  r.harness = "cursor";
  EXPECT_TRUE(ExtractScopedSlice(r).error().Text().starts_with(
      "no active cursor transcript"));
  // A floor past the last turn leaves nothing in the active session; without
  // a harness discovery then runs and finds the newer session.
  ASSERT_TRUE(AdvanceWorkspaceFloor(w.ws.path(), "claude", "older", "",
                                    CursorPoint{"older-a", 0, ""}));
  s = ExtractScopedSlice(w.Request({"/acme/app/a.go"}));
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->transcript_path, newer);
}

}  // namespace
}  // namespace vn::transcripts
