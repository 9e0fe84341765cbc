// The workspace hook cursor: hook events, floors, the file's form, damaged
// files and concurrent writers.
#include <gtest/gtest.h>

#include <thread>

#include "cli/internal/transcripts/transcripts_test_util.h"

namespace vn::transcripts {
namespace {

using testenv::Get;
using testenv::Lines;
using testenv::Put;
using testenv::TempDir;

std::string Payload(json j) { return j.dump(); }

TEST(CursorTest, HookEventsMoveThePoints) {
  TempDir ws;
  const std::string root = ws.path();
  const std::string t = ws / "transcript.jsonl";
  Put(t, "");
  const std::string p = Payload({{"session_id", "S"}, {"transcript_path", t}});
  // A session start on an empty transcript sets no floor; a later one does,
  // and a third does not move it.
  ASSERT_TRUE(RecordHookEvent(root, "Claude", "session-start", p));
  auto c = LoadWorkspaceCursors(root);
  ASSERT_TRUE(c);
  const SessionCursor* s = c->FindSession("claude", "S", "");
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->floor);
  EXPECT_EQ(c->active_session_key, "claude:S");
  Put(t, Lines({R"({"uuid":"e1"})", R"({"id":"e2","uuid":7})", "x"}));
  ASSERT_TRUE(RecordHookEvent(root, "claude", "SessionStart", p));
  Put(t, Lines({R"({"uuid":"e1"})", R"({"uuid":"e3"})", "x", "y"}));
  ASSERT_TRUE(RecordHookEvent(root, "claude", "session_start", p));
  c = LoadWorkspaceCursors(root);
  s = c->FindSession("claude", "S", "");
  ASSERT_TRUE(s->floor);
  EXPECT_EQ(s->floor->event_id, "e1");  // e2's line has a uuid of another type
  EXPECT_EQ(s->floor->line, 3);

  // A prompt, then two edits inside the workspace: the changeset start is the
  // prompt, set once.
  ASSERT_TRUE(RecordHookEvent(root, "claude", "",
                              Payload({{"session_id", "S"},
                                       {"hook_event_name", "UserPromptSubmit"},
                                       {"event_id", "P1"}})));
  ASSERT_TRUE(
      RecordHookEvent(root, "claude", "PostToolUse",
                      Payload({{"session_id", "S"},
                               {"tool_name", "Read"},
                               {"tool_input", {{"file_path", ws / "a.go"}}}})));
  c = LoadWorkspaceCursors(root);
  EXPECT_FALSE(c->FindSession("claude", "S", "")->changeset_start);
  for (std::string id : {"E1", "E2"}) {
    ASSERT_TRUE(RecordHookEvent(
        root, "claude", "post-tool-use",
        Payload({{"session_id", "S"},
                 {"tool_name", "Edit"},
                 {"event_id", id},
                 {"tool_input", {{"file_path", ws / "a.go"}}}})));
  }
  c = LoadWorkspaceCursors(root);
  s = c->FindSession("claude", "S", "");
  ASSERT_TRUE(s->changeset_start);
  EXPECT_EQ(s->changeset_start->event_id, "P1");
  EXPECT_EQ(s->latest_prompt->event_id, "P1");

  // Advancing clears it; an edit outside the root does not start the next
  // changeset, one without a file does.
  ASSERT_TRUE(AdvanceWorkspaceFloor(root, "claude", "S", "", std::nullopt));
  c = LoadWorkspaceCursors(root);
  s = c->FindSession("claude", "S", "");
  EXPECT_FALSE(s->changeset_start);
  EXPECT_EQ(s->floor->event_id, "e3");
  EXPECT_EQ(s->floor->line, 4);
  EXPECT_FALSE(s->floor->timestamp.empty());
  ASSERT_TRUE(RecordHookEvent(
      root, "codex", "edit",
      Payload({{"thread_id", "T"}, {"file_path", "/outside/x.go"}})));
  ASSERT_TRUE(RecordHookEvent(root, "cursor", "afterFileEdit",
                              Payload({{"conversation_id", "K"}})));
  c = LoadWorkspaceCursors(root);
  EXPECT_FALSE(c->FindSession("codex", "T", "")->changeset_start);
  EXPECT_TRUE(c->FindSession("cursor", "K", "")->changeset_start);
  EXPECT_EQ(c->active_session_key, "cursor:K");

  // A session named only by its transcript takes the file's name.
  ASSERT_TRUE(RecordHookEvent(
      root, "agy", "stop", Payload({{"transcript_path", "/x/y/run-1.jsonl"}})));
  c = LoadWorkspaceCursors(root);
  EXPECT_NE(c->FindSession("agy", "run-1", ""), nullptr);
  EXPECT_NE(c->FindSession("agy", "", "/x//y/./run-1.jsonl"), nullptr);
}

TEST(CursorTest, DroppedEventsAndFloors) {
  TempDir ws;
  const std::string root = ws.path();
  // No session id (a payload that is no JSON among them), no harness or no
  // root: nothing is written.
  ASSERT_TRUE(RecordHookEvent(root, "claude", "prompt", "{not json"));
  ASSERT_TRUE(RecordHookEvent(root, "", "prompt", R"({"session_id":"S"})"));
  ASSERT_TRUE(RecordHookEvent("", "claude", "prompt", R"({"session_id":"S"})"));
  ASSERT_TRUE(AdvanceWorkspaceFloor(root, "", "", "", std::nullopt));
  // A tool input nested 400,000 levels deep, well under the 1 MiB a hook
  // reads, is no payload either: copied whole, it would exhaust the stack.
  const std::string deep = R"({"session_id":"S","tool_input":{"a":)" +
                           std::string(400000, '[') + std::string(400000, ']') +
                           "}}";
  ASSERT_TRUE(RecordHookEvent(root, "claude", "PostToolUse", deep));
  EXPECT_FALSE(platform::Stat(CursorPath(root)));

  // An unknown session named with a harness is created, made active and
  // given the floor.
  ASSERT_TRUE(
      RecordHookEvent(root, "claude", "prompt", R"({"session_id":"A"})"));
  ASSERT_TRUE(AdvanceWorkspaceFloor(root, "codex", "new", "",
                                    CursorPoint{"ev", 9, "t"}));
  auto c = LoadWorkspaceCursors(root);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->active_session_key, "codex:new");
  EXPECT_EQ(c->FindSession("codex", "new", "")->floor->line, 9);
  // Without anything named, the active session's floor moves.
  ASSERT_TRUE(AdvanceWorkspaceFloor(root, "", "", "", std::nullopt));
  c = LoadWorkspaceCursors(root);
  EXPECT_EQ(c->FindSession("codex", "new", "")->floor->line, 0);

  // Without an active key, the most recently updated session is active.
  WorkspaceCursors w;
  w.sessions["a:1"] = {"a", "", "1", "", "2025-01-02T00:00:00Z"};
  w.sessions["b:2"] = {"b", "", "2", "", "2025-01-03T00:00:00Z"};
  EXPECT_EQ(w.ActiveSession()->session_id, "2");
  w.active_session_key = "a:1";
  EXPECT_EQ(w.ActiveSession()->session_id, "1");
}

TEST(CursorTest, FileFormAndDamagedFiles) {
  TempDir ws;
  const std::string root = ws.path();
  WorkspaceCursors w;
  w.active_session_key = "codex:z";
  SessionCursor s{"codex", "0.5", "z", "", "2025-01-01T00:00:00Z"};
  s.floor = CursorPoint{"", 4, ""};
  w.sessions["codex:z"] = s;
  w.sessions["claude:a"] = {"claude", "", "a", "/t.jsonl",
                            "2025-01-01T00:00:01Z"};
  ASSERT_TRUE(SaveWorkspaceCursors(root, w));
  EXPECT_EQ(Get(CursorPath(root)), R"({
  "version": 1,
  "active_session_key": "codex:z",
  "sessions": {
    "claude:a": {
      "harness": "claude",
      "session_id": "a",
      "transcript_path": "/t.jsonl",
      "updated_at": "2025-01-01T00:00:01Z"
    },
    "codex:z": {
      "harness": "codex",
      "harness_version": "0.5",
      "session_id": "z",
      "updated_at": "2025-01-01T00:00:00Z",
      "floor": {
        "line": 4
      }
    }
  }
}
)");
  auto back = LoadWorkspaceCursors(root);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sessions.size(), 2u);
  EXPECT_EQ(back->sessions["codex:z"].floor->line, 4);

  // A file that does not decode is an error naming it, and no event replaces
  // it.
  for (std::string bad :
       {"{not json", R"({"version": "1"})", R"({"sessions": {"x": 3}})",
        R"({"sessions": {"x": {"floor": {"line": "7"}}}})"}) {
    Put(CursorPath(root), bad);
    auto l = LoadWorkspaceCursors(root);
    ASSERT_FALSE(l) << bad;
    EXPECT_NE(l.error().Text().find(CursorPath(root)), std::string::npos);
    EXPECT_FALSE(
        RecordHookEvent(root, "claude", "prompt", R"({"session_id":"S"})"));
    EXPECT_FALSE(AdvanceWorkspaceFloor(root, "claude", "S", "", std::nullopt));
    EXPECT_EQ(Get(CursorPath(root)), bad);
  }
  Put(CursorPath(root), R"({"sessions": null, "version": 0})");
  auto empty = LoadWorkspaceCursors(root);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->version, 1);
  EXPECT_TRUE(empty->sessions.empty());
}

// Hook processes of one workspace run at once; every session they record
// survives.
TEST(CursorTest, ConcurrentWritersLoseNothing) {
  TempDir ws;
  const std::string root = ws.path();
  constexpr int kWriters = 6, kEvents = 8;
  std::vector<std::jthread> writers;
  for (int w = 0; w < kWriters; w++) {
    writers.emplace_back([&, w] {
      for (int e = 0; e < kEvents; e++) {
        std::string id = std::to_string(w) + "-" + std::to_string(e);
        ASSERT_TRUE(RecordHookEvent(root, "claude", "prompt",
                                    json({{"session_id", id}}).dump()));
      }
    });
  }
  writers.clear();
  auto c = LoadWorkspaceCursors(root);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->sessions.size(), size_t{kWriters * kEvents});
}

}  // namespace
}  // namespace vn::transcripts
