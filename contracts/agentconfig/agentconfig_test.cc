/*
 * Feeds small YAML documents to Parse and checks both the values it returns and the exact text of
 * its refusals. The accepting test first sees a document fail on one null entry, then reads the
 * same document without it, and goes on to the harness helpers. The refusing test runs a table of
 * bodies, each placed under the version line so that only the body can be at fault.
 */
#include "contracts/agentconfig/agentconfig.h"

#include <gtest/gtest.h>

namespace vn::agentconfig {
namespace {

using V = std::vector<std::string>;

TEST(AgentConfigTest, Accepts) {
  auto f = Parse("/acme/app", R"(version: 1
guides: ["docs\\guide.md", ./a, a]
ignore: ["**/*.pb.go", "**/*.pb.go"]
verify:
  - make test
  - {name: lint, run: make lint, working_dir: ./tools}
  -
skills: [skills/x]
mcp: stdio
harnesses: [Claude, claude, all]
)");
  ASSERT_FALSE(f);  // the null verify entry has no command
  // Entries are counted from zero, so the third list item is verify[2]; one entry without a
  // command refuses the whole document.
  EXPECT_EQ(f.error().Text(), "verify[2]: run command is required");

  auto g = Parse("/acme/app/", R"(version: 1
guides: ["docs\\guide.md", ./a, a]
ignore: ["**/*.pb.go", "**/*.pb.go"]
verify:
  - make test
  - {name: lint, run: make lint, working_dir: ./tools}
skills: [skills/x]
mcp: stdio
harnesses: [Claude, claude, all]
)");
  ASSERT_TRUE(g) << g.error().Text();
  EXPECT_EQ(g->dir, "/acme/app");
  // The backslash path comes out with a slash, and ./a cleans to a, which then equals the third
  // entry and is dropped as a duplicate.
  EXPECT_EQ(g->guides, (V{"docs/guide.md", "a"}));
  EXPECT_EQ(g->ignore, V{"**/*.pb.go"});
  ASSERT_EQ(g->verify.size(), 2u);
  EXPECT_EQ(g->verify[0].name, "");
  EXPECT_EQ(g->verify[0].run, "make test");
  EXPECT_EQ(g->verify[1].working_dir, "tools");
  ASSERT_TRUE(g->mcp);
  EXPECT_TRUE(g->mcp->enabled);
  EXPECT_EQ(g->mcp->endpoint, "stdio");
  // Claude folds to claude, the second entry repeats it, and all then adds the other four names
  // without listing claude again.
  EXPECT_EQ(g->harnesses, (V{"claude", "codex", "agy", "opencode", "pi"}));

  auto off = Parse("", "version: 1\nmcp: false\n");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->mcp->enabled);
  auto slice_only = Parse("", "version: 1\nmcp: {slice: acme/web}\n");
  ASSERT_TRUE(slice_only);
  EXPECT_TRUE(slice_only->mcp->enabled);
  EXPECT_EQ(slice_only->mcp->endpoint, "");
  auto bare = Parse("", "version: 1\nmcp: ~\n");
  ASSERT_TRUE(bare);
  // A null mcp leaves the optional empty, whereas false gives a config that is present but
  // disabled; callers can tell the two apart.
  EXPECT_FALSE(bare->mcp);
  EXPECT_EQ(*NormalizeHarnesses({"antigravity", "agy"}), V{"agy"});
  EXPECT_EQ(HarnessSkillDirs(" Codex "),
            (V{".agents/skills", ".codex/skills"}));
  // Case and outer spaces are forgiven here, but the alias antigravity is not resolved; normalize
  // names first.
  EXPECT_TRUE(HarnessSkillDirs("antigravity").empty());
}

TEST(AgentConfigTest, Refuses) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"guides: ['a/../..']",
       "guides: path \"a/../..\" must stay inside the folder"},
      {"guides: [/x]",
       "guides: path \"/x\" must be a non-empty relative path inside the "
       "folder"},
      {"skills: ['']",
       "skills: path \"\" must be a non-empty relative path inside the folder"},
      {"ignore: [../x]",
       "ignore: invalid path glob \"../x\" (use relative globs such as "
       "**/*.pb.go)"},
      {"ignore: ['[ab']",
       "ignore: invalid path glob \"[ab\" (use relative globs such as "
       "**/*.pb.go)"},
      {"ignore: [/x]",
       "ignore: invalid path glob \"/x\" (use relative globs such as "
       "**/*.pb.go)"},
      {"verify: [{name: lint, run: a}, {name: lint, run: b}]",
       "verify[1]: duplicate verify command name \"lint\""},
      {"verify: [{name: -x, run: a}]",
       "verify[0]: name \"-x\" must match ^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"},
      {"verify: [{run: a, working_dir: ../x}]",
       "verify[0]: working_dir \"../x\" must be a relative path inside the "
       "folder"},
      {"verify:\n  - [a]",
       "verify entry must be a command string or mapping (line 3)"},
      {"mcp: ftp://x",
       "mcp.endpoint \"ftp://x\" must be \"stdio\" or an http(s):// URL"},
      {"mcp: 'true'",
       "mcp.endpoint \"true\" must be \"stdio\" or an http(s):// URL"},
      {"mcp: 3", "mcp must be a boolean, endpoint string, or mapping (line 2)"},
      {"harnesses: [cursor]",
       "harnesses: unknown harness \"cursor\" (expected claude, codex, agy, "
       "opencode, pi, or all)"},
      {"verify: [{run: a, bogus: 1}]",
       "/acme/.vornwell/agent.yaml: yaml: unmarshal errors:\n  line 2: field "
       "bogus not found in type agentconfig.rawVerify"},
  };
  for (const Case& c : cases) {
    auto got = Parse("/acme", "version: 1\n" + c.body + "\n");
    ASSERT_FALSE(got) << c.body;
    std::string text = got.error().Text();
    // Some refusals carry the config path in front and others do not. It is cut off unless the
    // case expects it, so the table can hold the bare message.
    if (text.starts_with("/acme/.vornwell/agent.yaml: ") &&
        !c.want.starts_with("/")) {
      text = text.substr(std::string("/acme/.vornwell/agent.yaml: ").size());
    }
    EXPECT_EQ(text, c.want);
  }
  EXPECT_EQ(Parse("", "").error().Text(), "/.vornwell/agent.yaml: EOF");
  EXPECT_EQ(Parse("", "version: 0\n").error().Text(),
            "/.vornwell/agent.yaml: version must be 1");
}

}  // namespace
}  // namespace vn::agentconfig
