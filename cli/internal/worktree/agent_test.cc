/*
 * Drives RunAgentSetup against throwaway project folders and checks both the report it returns and
 * the files it leaves on disk. Folder supplies the agent.yaml and a Host pointing at it, so a test
 * adds just the settings, skill or hook files its case starts from. Two tests run setup again on
 * the same folder, because a second run has to recognise its own output and report no change. The
 * last test needs no folder: it hands a filled AgentSetupOutput to the text and JSON writers.
 */
#include "cli/internal/worktree/agent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/testutil/testutil.h"

namespace vn::worktree {
namespace {

namespace fs = std::filesystem;

// The parser throws on malformed text, so a broken file ends the test with an exception rather
// than a failed EXPECT.
nlohmann::json ReadJson(const std::string& path) {
  return nlohmann::json::parse(testutil::ReadAll(path));
}

// An error that carries no clibase::Error gives "", so a comparison with an expected code fails
// instead of reading through null.
std::string CodeOf(const vn::Error& e) {
  auto* d = e.As<clibase::Error>();
  return d ? d->code : "";
}

// A folder with an agent.yaml and a host whose working directory is it.
struct Folder {
  // Has to stay above dir: members are initialised in declaration order, and dir is built from
  // tmp.
  testutil::TempDir tmp;
  std::string dir = tmp / "proj";
  Host host;
  explicit Folder(std::string_view yaml) {
    testutil::WriteFile(dir + "/.vornwell/agent.yaml", yaml);
    host.dir = dir;
    // Fails on each call, so setup runs as it would outside a workspace and has host.dir to go by.
    host.workspace_root = [] {
      return Result<std::string>(std::unexpected(vn::Error("no workspace")));
    };
  }
};

TEST(AgentSetupTest, DefaultsToClaudeAndIsIdempotent) {
  Folder f("version: 1\n");
  // After the host come the config option, the harness names, the dry-run flag and the hooks flag.
  // All are empty or false here, which is what brings out the default harness.
  auto r = RunAgentSetup(f.host, "", {}, false, false);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->harnesses, std::vector<std::string>{"claude"});
  EXPECT_EQ(r->settings_action, "created");
  EXPECT_EQ(r->settings_path, ".claude/settings.json");
  // With no ignore patterns and no mcp section there is nothing to add, yet the file is still
  // created, as an empty object with a newline.
  EXPECT_EQ(testutil::ReadAll(f.dir + "/.claude/settings.json"), "{}\n");
  auto again = RunAgentSetup(f.host, "", {}, false, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->settings_action, "unchanged");
}

TEST(AgentSetupTest, DenyRulesAndMcpKeepUserSettings) {
  Folder f(
      "version: 1\nignore: [\"secrets/**\", \"build/**\"]\nmcp:\n  enabled: "
      "true\n");
  // Each seeded value is a trap: a rule that setup would add again, a deny entry that is not a
  // string, a flag set against the config, an integer too large for a signed 64-bit type, and
  // characters that get escaped.
  testutil::WriteFile(f.dir + "/.claude/settings.json",
                      R"j({"permissions":{"deny":["Read(secrets/**)",7]},
                          "enableAllProjectMcpServers":false,
                          "big":12345678901234567890,"z":"<&>"})j");
  auto r = RunAgentSetup(f.host, "", {}, false, false);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->settings_action, "updated");
  EXPECT_EQ(r->added_deny_rules, std::vector<std::string>{"Read(build/**)"});
  const std::string text = testutil::ReadAll(f.dir + "/.claude/settings.json");
  auto j = nlohmann::json::parse(text);
  // The user's entries keep their order, the 7 included, and the new rule goes at the end.
  EXPECT_EQ(j["permissions"]["deny"],
            nlohmann::json({"Read(secrets/**)", 7, "Read(build/**)"}));
  // The config enables mcp, but a false the user wrote explicitly wins.
  EXPECT_EQ(j["enableAllProjectMcpServers"], false);
  // Searched in the raw text: the number is above the signed 64-bit maximum, and a trip through a
  // double would change its last digits.
  EXPECT_NE(text.find("12345678901234567890"), std::string::npos)
      << "integers stay exact";
  EXPECT_NE(text.find("\\u003c\\u0026\\u003e"), std::string::npos);
  // In the seeded file "big" came after the flag; in the output it comes before it, as keys are
  // written in sorted order.
  EXPECT_LT(text.find("\"big\""), text.find("\"enableAllProjectMcpServers\""));
}

TEST(AgentSetupTest, MalformedSettingsAreNeverOverwritten) {
  struct Case {
    std::string content;
    std::string message;
  };
  // The second row is valid JSON but an array, and it gets the same message as broken text because
  // the top level has to be an object.
  const std::vector<Case> cases = {
      {"{not json", "is not valid JSON"},
      {"[1]", "is not valid JSON"},
      {R"({"permissions":[]})", "non-object \"permissions\" field"},
      {R"({"permissions":{"deny":{}}})",
       "non-array \"permissions.deny\" field"},
  };
  for (const auto& c : cases) {
    // The ignore pattern gives setup a deny rule to add, so the run has a reason to change the
    // file it must refuse.
    Folder f("version: 1\nignore: [\"x/**\"]\n");
    testutil::WriteFile(f.dir + "/.claude/settings.json", c.content);
    auto r = RunAgentSetup(f.host, "", {}, false, false);
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(CodeOf(r.error()), "invalid_settings_json");
    EXPECT_NE(r.error().Text().find(c.message), std::string::npos)
        << r.error().Text();
    EXPECT_EQ(testutil::ReadAll(f.dir + "/.claude/settings.json"), c.content);
  }
}

TEST(AgentSetupTest, SkillsAndHooksForAllHarnesses) {
  // One skill names a folder holding a SKILL.md, the other names a single file.
  Folder f("version: 1\nskills: [skills/review, tools/lint.md]\n");
  testutil::WriteFile(f.dir + "/skills/review/SKILL.md", "# review");
  testutil::WriteFile(f.dir + "/tools/lint.md", "# lint");
  // A file in place of a link is left alone; a stale link is made again.
  testutil::WriteFile(f.dir + "/.codex/skills/review/SKILL.md", "mine");
  fs::create_directories(f.dir + "/.pi/skills/review");
  // The target does not exist, so the link dangles: a check that follows links would see nothing
  // at this path.
  fs::create_symlink("stale", f.dir + "/.pi/skills/review/SKILL.md");
  testutil::WriteFile(f.dir + "/.claude/settings.json",
                      R"({"hooks":{"Stop":[{"hooks":[{"type":"command",
                          "command":"vn workspace agent-hook other stop"}]}],
                          "SessionStart":"not a list"}})");

  // Comes before the real run, which creates the very files the next two checks want absent.
  auto dry = RunAgentSetup(f.host, "", {"all"}, true, true);
  ASSERT_TRUE(dry) << dry.error().Text();
  EXPECT_FALSE(fs::exists(f.dir + "/.cursor/hooks.json"));
  EXPECT_FALSE(fs::exists(f.dir + "/.agents/skills/review/SKILL.md"));

  auto r = RunAgentSetup(f.host, "", {"all"}, false, true);
  ASSERT_TRUE(r) << r.error().Text();
  // "all" expands to these five names in this order. Cursor is not one of them, though it gets a
  // hooks file below.
  EXPECT_EQ(r->harnesses, (std::vector<std::string>{"claude", "codex", "agy",
                                                    "opencode", "pi"}));
  // Keyed by target, so the checks do not depend on the order of the projections.
  std::map<std::string, std::string> actions;
  for (const auto& s : r->skill_projections) {
    actions[s.target] = s.action;
  }
  EXPECT_EQ(actions[".claude/skills/review/SKILL.md"], "linked");
  EXPECT_EQ(actions[".codex/skills/review/SKILL.md"], "skipped_existing");
  EXPECT_EQ(actions[".pi/skills/review/SKILL.md"], "relinked");
  // The projected name comes from the folder, not the file: tools/lint.md turns up as
  // tools/SKILL.md.
  EXPECT_EQ(actions[".claude/skills/tools/SKILL.md"], "linked");
  EXPECT_EQ(testutil::ReadAll(f.dir + "/.claude/skills/review/SKILL.md"),
            "# review");
  EXPECT_EQ(testutil::ReadAll(f.dir + "/.codex/skills/review/SKILL.md"),
            "mine");

  // An ASSERT, because the next line indexes the third element.
  ASSERT_EQ(r->hook_projections.size(), 3u);
  EXPECT_EQ(r->hook_projections[2].harness, "cursor");
  auto claude = ReadJson(f.dir + "/.claude/settings.json");
  EXPECT_EQ(claude["hooks"]["Stop"].size(), 1u)
      << "already mentions agent-hook";
  // The string seeded under SessionStart has given way to a list holding the generated entry.
  EXPECT_EQ(claude["hooks"]["SessionStart"][0]["hooks"][0]["command"],
            "vn workspace agent-hook claude session-start");
  EXPECT_EQ(claude["hooks"]["PostToolUse"][0]["matcher"],
            "Edit|Write|MultiEdit|NotebookEdit");
  EXPECT_EQ(claude["hooks"]["SessionStart"][0]["hooks"][0]["timeout"], 5);
  auto cursor = ReadJson(f.dir + "/.cursor/hooks.json");
  EXPECT_EQ(cursor["version"], 1);
  EXPECT_EQ(cursor["hooks"]["afterFileEdit"][0]["command"],
            "vn workspace agent-hook cursor edit");
  auto codex = ReadJson(f.dir + "/.codex/hooks.json");
  EXPECT_EQ(codex["hooks"].size(), 3u);

  auto second = RunAgentSetup(f.host, "", {"all"}, false, true);
  ASSERT_TRUE(second);
  for (const auto& h : second->hook_projections)
    EXPECT_EQ(h.action, "unchanged");
  // The user's own file under .codex is passed over again on each run, so skipped_existing is as
  // steady a result as unchanged.
  for (const auto& s : second->skill_projections) {
    EXPECT_TRUE(s.action == "unchanged" || s.action == "skipped_existing")
        << s.target << " " << s.action;
  }
  // claude,codex writes no Cursor file.
  Folder g("version: 1\n");
  // A single argument holding both names: it is split at the comma and the space is dropped.
  auto two = RunAgentSetup(g.host, "", {"claude, codex"}, false, true);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->hook_projections.size(), 2u);
  EXPECT_FALSE(fs::exists(g.dir + "/.cursor"));
}

TEST(AgentSetupTest, ConfigAndSkillErrors) {
  struct Case {
    std::string yaml;
    std::string option;
    std::vector<std::string> harness;
    std::string code;
    std::string message;
  };
  // Rows with a code expect that failure. The last row has none and expects success: "." names a
  // folder, and the agent.yaml inside it is found.
  const std::vector<Case> cases = {
      {"version: 1\nskills: [../x]\n", "", {}, "invalid_config", "\"../x\""},
      {"version: 1\nskills: [missing]\n",
       "",
       {},
       "skill_not_found",
       "configured skill \"missing\" not found at "},
      {"version: 1\n", "", {"emacs"}, "invalid_argument", "unknown harness"},
      {"version: 1\n",
       "nowhere",
       {},
       "file_not_found",
       "cannot read nowhere: "},
      {"version: 1\n", ".", {}, "", ""},
  };
  for (const auto& c : cases) {
    Folder f(c.yaml);
    auto r = RunAgentSetup(f.host, c.option, c.harness, false, false);
    if (c.code.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->config_path, ".vornwell/agent.yaml");
      continue;
    }
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_EQ(CodeOf(r.error()), c.code) << r.error().Text();
    EXPECT_NE(r.error().Text().find(c.message), std::string::npos)
        << r.error().Text();
  }
  // Built by hand, since Folder always writes an agent.yaml and this case needs a directory
  // without one.
  testutil::TempDir empty;
  Host h;
  h.dir = empty.path();
  h.workspace_root = [] {
    return Result<std::string>(std::unexpected(vn::Error("no workspace")));
  };
  auto none = RunAgentSetup(h, "", {}, false, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(CodeOf(none.error()), "no_agent_config");
}

TEST(AgentSetupTest, TextReport) {
  AgentSetupOutput o;
  o.config_path = ".vornwell/agent.yaml";
  o.dry_run = true;
  o.harnesses = {"claude", "codex"};
  o.settings_path = ".claude/settings.json";
  o.settings_action = "would_update";
  o.added_deny_rules = {"Read(a)", "Read(b)"};
  // The first command has no name and prints as its bare run line; the second prints as "lint:
  // make lint". Its working directory shows up in the JSON but not in the text.
  o.verify_commands = {{"", "make test", ""}, {"lint", "make lint", "sub"}};
  o.mcp = AgentMCPOutput{true, "stdio", ""};
  std::ostringstream out;
  FormatAgentSetupText(out, o, "https://web.example");
  EXPECT_EQ(out.str(),
            "[dry-run] agent harness setup from .vornwell/agent.yaml "
            "(harnesses: claude, codex)\n"
            "  .claude/settings.json: would_update\n"
            "    added permissions.deny: Read(a), Read(b)\n"
            "  verify commands:\n    - make test\n    - lint: make lint\n"
            "  mcp: enabled (stdio)\n");
  // An empty target_dir is still written, while a verify command's empty name and working_dir are
  // left out.
  EXPECT_EQ(
      encoding::MarshalJSON(encoding::Json(o)),
      R"({"config_path":".vornwell/agent.yaml","target_dir":"","dry_run":true,)"
      R"("harnesses":["claude","codex"],"settings_path":".claude/settings.json",)"
      R"j("settings_action":"would_update","added_deny_rules":["Read(a)","Read(b)"],)j"
      R"("verify_commands":[{"run":"make test"},{"name":"lint","run":"make lint",)"
      R"("working_dir":"sub"}],"mcp":{"enabled":true,"endpoint":"stdio"}})");
  // Without an endpoint the run's web address is named.
  o.mcp->endpoint.clear();
  // Empties the buffer, so the search below cannot match text from the first report.
  out.str("");
  FormatAgentSetupText(out, o, "https://web.example");
  EXPECT_NE(out.str().find("  mcp: enabled (https://web.example/mcp (or vn "
                           "mcp))\n"),
            std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace vn::worktree
