#include <gtest/gtest.h>

#include "cli/internal/transcripts/internal.h"
#include "cli/internal/workspace/workspace_test_util.h"

namespace vn::transcripts {
namespace {

using workspace::testutil::Put;
using workspace::testutil::TempDir;

TEST(HarnessRulesTest, NamesProvidersAndWriteTools) {
  const std::pair<std::string, std::string> harness[] = {
      {" CLAUDE_CODE ", "claude"}, {"ANTIGRAVITY", "agy"},
      {"open-code", "opencode"},   {"codex_cli", "codex"},
      {"openai-codex", "codex"},   {"Cursor", "cursor"},
      {"gemini", "gemini"},        {"", ""},
  };
  for (const auto& [in, want] : harness) EXPECT_EQ(NormalizeHarness(in), want);

  const std::pair<std::string, std::string> provider[] = {
      {"Claude-Sonnet-4", "anthropic"},
      {"o3-mini", "openai"},
      {"codex-mini", "openai"},
      {"gpt-5", "openai"},
      {"gemini-2.5-pro", "google"},
      {"router/vendor/model", "router"},
      {"llama-3", ""},
      {"  ", ""},
  };
  for (const auto& [in, want] : provider) EXPECT_EQ(inferProvider(in), want);

  for (std::string_view w : {"MultiEdit", " write ", "apply_patch",
                             "multi_replace_file_content", "NotebookEdit"})
    EXPECT_TRUE(isWriteToolName(w)) << w;
  for (std::string_view w : {"bash", "read_file", "apply-patch", ""})
    EXPECT_FALSE(isWriteToolName(w)) << w;
}

TEST(HarnessRulesTest, PathsAgainstTheWorkspace) {
  const std::string r = "/home/dev/ws";
  EXPECT_EQ(normalizeToolPath("  /home/dev/ws/src/a.go ", r), "src/a.go");
  EXPECT_EQ(normalizeToolPath("/home/dev/ws/./src/../lib/b.go", r), "lib/b.go");
  EXPECT_EQ(normalizeToolPath("/home/dev/ws", r), "/home/dev/ws");
  EXPECT_EQ(normalizeToolPath("/home/dev/other/x", r), "/home/dev/other/x");
  EXPECT_EQ(normalizeToolPath("src\\win\\a.go", r), "src/win/a.go");
  EXPECT_EQ(normalizeToolPath("", r), "");

  struct Case {
    std::string path, root;
    bool want;
  };
  const Case under[] = {
      {"/home/dev/ws", r, true},
      {"/home/dev/ws/a/b", r, true},
      {"/home/dev/wsx/a", r, false},
      {"/home/dev/other", r, false},
      {"src/a.go", r, true},
      {"..foo", r, false},
      {"../x", r, false},
      {"a/../../x", r, false},
      {"/home/dev/ws/a", "", false},
      {"", r, false},
  };
  for (const Case& c : under)
    EXPECT_EQ(pathUnderRoot(c.path, c.root), c.want) << c.path;

  EXPECT_TRUE(sessionCWDMatchesWorkspace("/home/dev/ws/sub", r, "/tmp"));
  EXPECT_TRUE(sessionCWDMatchesWorkspace("/tmp/x", "", "/tmp"));
  EXPECT_FALSE(sessionCWDMatchesWorkspace("rel/dir", r, ""));
  EXPECT_FALSE(sessionCWDMatchesWorkspace("/x", "", ""));
}

TEST(JSONLinesTest, WalkCountsEveryLine) {
  TempDir dir;
  const std::string f = dir / "t.jsonl";
  Put(f, "{\"a\":1}\r\n\nplain text\n   {\"b\":2}");
  std::vector<std::pair<int64_t, std::string>> seen;
  ASSERT_TRUE(openJSONLLines(f, [&](int64_t n, std::string_view l) {
    seen.emplace_back(n, std::string(l));
    return Ok();
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, std::string>>{
                      {1, "{\"a\":1}"}, {4, "{\"b\":2}"}}));

  int visits = 0;
  auto st = openJSONLLines(f, [&](int64_t, std::string_view) {
    visits++;
    return Status(Fail("stop"));
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "stop");
  EXPECT_EQ(visits, 1);

  auto missing = openJSONLLines(dir / "none.jsonl",
                                [](int64_t, std::string_view) { return Ok(); });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kErrFileNotExist)) << missing.error().Text();
}

// A line of exactly 16 MiB is read; one byte more ends the walk with an error
// after the lines before it were visited.
TEST(JSONLinesTest, LineLimit) {
  TempDir dir;
  const std::string body =
      "{\"x\":\"" + std::string(kMaxTranscriptLine - 8, 'a') + "\"}";
  ASSERT_EQ(body.size(), kMaxTranscriptLine);
  Put(dir / "ok.jsonl", "{}\n" + body + "\n{}\n");
  int lines = 0;
  size_t longest = 0;
  ASSERT_TRUE(
      openJSONLLines(dir / "ok.jsonl", [&](int64_t, std::string_view l) {
        lines++;
        longest = std::max(longest, l.size());
        return Ok();
      }));
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(longest, kMaxTranscriptLine);

  Put(dir / "long.jsonl", "{}\n" + body + "a\n{}\n");
  lines = 0;
  auto st = openJSONLLines(dir / "long.jsonl", [&](int64_t, std::string_view) {
    lines++;
    return Ok();
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(lines, 1);
}

TEST(ToolInputTest, PathsSummariesAndBlocks) {
  json input = {{"command", std::string(300, 'x')}};
  std::string s = summarizeToolInput("bash", &input);
  EXPECT_EQ(s.size(), 243u);
  EXPECT_TRUE(s.ends_with("…"));
  // A cut never splits a character.
  json wide = {{"query", std::string(239, 'a') + "é" + std::string(20, 'b')}};
  EXPECT_EQ(summarizeToolInput("grep", &wide), std::string(239, 'a') + "…");
  json other = {{"b", 1}, {"a", "x"}};
  EXPECT_EQ(summarizeToolInput("t", &other), "{\"a\":\"x\",\"b\":1}");
  json empty = json::object();
  EXPECT_EQ(summarizeToolInput("t", &empty), "");
  EXPECT_EQ(summarizeToolInput("t", nullptr), "");
  json deep = json::object();
  json* at = &deep;
  for (int i = 0; i < 5000; i++) at = &((*at)["k"] = json::object());
  EXPECT_EQ(summarizeToolInput("t", &deep), "");  // too deep to write out

  json path_keys = {{"path", 5}, {"TargetFile", " /w/a.go "}};
  EXPECT_EQ(extractToolInputPath(&path_keys), "/w/a.go");
  EXPECT_EQ(extractApplyPatchPath(
                "*** Begin Patch\n  *** Update File: src/a.go \n*** Add File: "
                "b"),
            "src/a.go");
  EXPECT_EQ(extractApplyPatchPath("--- a/x\n+++ b/lib/x.c\n"), "lib/x.c");
  EXPECT_EQ(extractApplyPatchPath("nothing"), "");
  EXPECT_EQ(appendNonEmptyLine(" ", " b "), "b");
  EXPECT_EQ(appendNonEmptyLine("a", "  "), "a");
  EXPECT_EQ(appendNonEmptyLine("a", "b"), "a\nb");

  json blocks = json::parse(R"([
    {"type": "text", "text": " hello "},
    "not a block",
    {"type": "Reasoning", "summary": "think"},
    {"type": "tool_call", "name": "edit_file",
     "arguments": "{\"file_path\": \"/w/x.go\", \"old\": 1}"},
    {"type": "tool_use", "name": "apply_patch",
     "input": "*** Update File: src/p.go\n@@"},
    {"type": "tool_use", "input": {}},
    {"type": "image"}
  ])");
  ContentParts c = extractTextFromContent(&blocks);
  EXPECT_EQ(c.text, "hello");
  EXPECT_EQ(c.thinking, "think");
  ASSERT_EQ(c.tool_calls.size(), 2u);
  EXPECT_EQ(c.tool_calls[0].name, "edit_file");
  EXPECT_EQ(c.tool_calls[0].path, "/w/x.go");
  EXPECT_EQ(c.tool_calls[0].summary, "/w/x.go");
  EXPECT_TRUE(c.tool_calls[0].is_write);
  EXPECT_EQ(c.tool_calls[1].path, "src/p.go");
  json text = " plain ";
  EXPECT_EQ(extractTextFromContent(&text).text, "plain");
  json number = 42;
  EXPECT_EQ(extractTextFromContent(&number).text, "42");
  EXPECT_EQ(extractTextFromContent(nullptr).text, "");

  json nums = {{"a", "7"}, {"b", 3.9}, {"c", -2.5}, {"d", true}};
  EXPECT_EQ(int64Field(nums, {"a", "b"}), 3);
  EXPECT_EQ(int64Field(nums, {"c"}), -2);
  EXPECT_EQ(int64Field(nums, {"d", "none"}), 0);
  EXPECT_EQ(stringField(nums, {"b", "a"}), "7");
}

TEST(ScopedSliceTest, RedactAndAttachRequest) {
  auto make = [](std::string mode) {
    ScopedSlice s;
    s.harness = "claude";
    s.harness_version = "2.1";
    s.external_session_id = "sess";
    s.transcript_path = "/t.jsonl";
    s.mode = std::move(mode);
    s.start_cursor = "u1";
    s.end_cursor = "line:9";
    s.end_line = 9;
    s.models = {"m"};
    s.input_tokens = 5;
    for (int i = 0; i < 3; i++) {
      Turn t;
      t.event_id = "e" + std::to_string(i);
      t.line_offset = i + 1;
      t.role = i % 2 ? "assistant" : "user";
      t.content = "key AKIAIOSFODNN7EXAMPLE";
      t.thinking = "password=hunter2secret";
      t.input_tokens = i;
      t.tool_calls.push_back({"bash", "a.go",
                              "curl -H 'Authorization: Bearer abcdefghijklmnop"
                              "qrstuvwxyz0123'",
                              "token ghp_abcdefghijklmnopqrstuvwxyz0123456789",
                              true, false});
      s.turns.push_back(std::move(t));
    }
    return s;
  };
  for (std::string mode : {"messages", "full"}) {
    ScopedSlice s = make(mode);
    s.Redact();
    EXPECT_TRUE(s.redacted);
    for (const Turn& t : s.turns) {
      EXPECT_EQ(t.content.find("AKIA"), std::string::npos) << t.content;
      EXPECT_EQ(t.thinking.find("hunter2"), std::string::npos) << t.thinking;
      const ToolCall& c = t.tool_calls[0];
      EXPECT_EQ(c.summary.find("abcdefghijklmnop"), std::string::npos)
          << c.summary;
      EXPECT_EQ(c.name, "bash");
      EXPECT_EQ(c.path, "a.go");
      if (mode == "full") {
        EXPECT_NE(c.output.find("[REDACTED]"), std::string::npos) << c.output;
        EXPECT_EQ(c.output.find("ghp_abc"), std::string::npos);
      } else {
        EXPECT_EQ(c.output, "");
      }
    }
    auto req = s.ToAttachRequest("cs_1", "ps_2");
    EXPECT_EQ(req.changeset_id(), "cs_1");
    EXPECT_EQ(req.patchset_id(), "ps_2");
    EXPECT_EQ(req.harness(), "claude");
    EXPECT_EQ(req.harness_version(), "2.1");
    EXPECT_EQ(req.external_session_id(), "sess");
    EXPECT_EQ(req.mode(), mode);
    EXPECT_TRUE(req.redacted());
    EXPECT_EQ(req.start_cursor(), "u1");
    EXPECT_EQ(req.end_cursor(), "line:9");
    ASSERT_EQ(req.turns_size(), 3);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(req.turns(i).index(), i);
      EXPECT_EQ(req.turns(i).source_event_id(), "e" + std::to_string(i));
      EXPECT_EQ(req.turns(i).input_tokens(), i);
      EXPECT_TRUE(req.turns(i).tool_calls(0).is_error());
    }
  }
}

}  // namespace
}  // namespace vn::transcripts
