/*
 * Checks parsing, rule lookup and the union merge through the public functions, with YAML and
 * texts written inline. Refusals are mostly compared as whole messages, so a change of wording in
 * the parser or the YAML layer shows up here. The lookup test builds a small tree in a temporary
 * folder and reads it through a callback, while the others work in memory.
 */
#include "contracts/mergerules/mergerules.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace vn::mergerules {
namespace {

TEST(ParseTest, Accepts) {
  // The folder is given with its closing slash here and without it below; dir keeps the form it
  // was given, and matching has to work for both.
  auto f = Parse("/acme/app/", "version: 1\n");
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->dir, "/acme/app/");
  EXPECT_TRUE(f->rules.empty());
  EXPECT_FALSE(f->merge_on_submit.has_value());
  EXPECT_EQ(f->MatchRule("/acme/app/x"), nullptr);

  // The rules cover a plain strategy, a padded one with a repeated recheck name, regenerate with a
  // separate check key, and the short form with a space after the colon plus a command.
  auto g = Parse("/acme", R"(version: 1
merge_on_submit: false
rules:
  - paths: [vendor/**]
    merge: ours
  - paths: ["**/*.lock"]
    merge: " union "
    recheck: [lint, " lint ", test]
    recheck_on_base_change: true
  - paths: [gen/**]
    merge: regenerate
    check: build
  - paths: [api/**]
    merge: "regenerate: build"
    command: make gen
)");
  ASSERT_TRUE(g) << g.error().Text();
  EXPECT_EQ(g->merge_on_submit, std::optional<bool>(false));
  ASSERT_EQ(g->rules.size(), 4u);
  EXPECT_EQ(g->rules[1].strategy, "union");
  EXPECT_EQ(g->rules[1].recheck, (std::vector<std::string>{"lint", "test"}));
  EXPECT_EQ(g->rules[2].check, "build");
  EXPECT_EQ(g->rules[3].strategy, "regenerate");
  EXPECT_EQ(g->rules[3].check, "build");
  EXPECT_EQ(g->rules[3].command, "make gen");
  // vendor/a.lock fits the globs of both the first and the second rule, so this depends on their
  // order.
  EXPECT_EQ(g->Match("/acme/vendor/a.lock"),
            std::optional<Strategy>("ours"));  // first rule wins
  EXPECT_EQ(g->Match("/acme/x/y.lock"), std::optional<Strategy>("union"));
  EXPECT_EQ(g->Match("/acme/y.lock"), std::optional<Strategy>("union"));
  // Without its leading slash the path does not start with "/acme/" and counts as outside the
  // folder.
  EXPECT_FALSE(g->Match("acme/y.lock"));
  EXPECT_FALSE(g->Match("/other/y.lock"));
  EXPECT_TRUE(g->HasBaseChangeRecheck());
  EXPECT_NE(g->MatchBaseChangeRecheck("/acme/b.lock"), nullptr);
  EXPECT_EQ(g->MatchBaseChangeRecheck("/acme/vendor/b.lock"),
            nullptr);  // the first match lacks the flag
}

// Errors about the file as a whole start with the config path, while errors about one rule start
// with the rule's number and carry no path.
TEST(ParseTest, Refuses) {
  const std::string f = "/acme/.vornwell/merge.yaml: ";
  // A file with no version key keeps the default 0 from RawFile, so "rules: []" earns the same
  // message as "version: 2".
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", f + "EOF"},
      {"version: 2\n", "/acme/.vornwell/merge.yaml: version must be 1"},
      {"rules: []\n", "/acme/.vornwell/merge.yaml: version must be 1"},
      {"version: 1\nrules:\n  - paths: [a]\n    merge: ours\n    "
       "recheck_on_base_chang: true\n",
       f + "yaml: unmarshal errors:\n  line 5: field recheck_on_base_chang not "
           "found in type mergerules.rawRule"},
      {"version: 1\nrules: [{paths: [a], merge: Union}]\n",
       "rule 1: merge must be ast, line, fail, union, newest, ours, recheck, "
       "regenerate, or regenerate:<check>, not \"Union\""},
      {"version: 1\nrules: [{paths: [a], merge: regenerate}]\n",
       "rule 1: merge regenerate requires command, check, or merge: "
       "regenerate:<check>"},
      {"version: 1\nrules: [{paths: [a], merge: 'regenerate:build', check: "
       "lint}]\n",
       "rule 1: merge \"regenerate:build\" conflicts with check \"lint\""},
      {"version: 1\nrules: [{paths: [a], merge: 'regenerate: '}]\n",
       "rule 1: merge \"regenerate: \" must name a check after regenerate:"},
      {"version: 1\nrules: [{paths: [a], merge: ours, command: x}]\n",
       "rule 1: command is only supported with merge: regenerate"},
      {"version: 1\nrules: [{paths: [a], merge: ours, check: x}]\n",
       "rule 1: check is only supported with merge: regenerate (use recheck: "
       "[...] for verification checks)"},
      {"version: 1\nrules: [{paths: [a], merge: ours}, {paths: [/abs], merge: "
       "ours}]\n",
       "rule 2: invalid pattern \"/abs\" (relative globs such as **/go.sum)"},
      {"version: 1\nrules: [{paths: ['[ab'], merge: ours}]\n",
       "rule 1: invalid pattern \"[ab\" (relative globs such as **/go.sum)"},
      {"version: 1\nrules: [{paths: [], merge: ours}]\n",
       "rule 1: paths is required"},
      {"version: 1\nrules: [{paths: [a], merge: ours, recheck: [' ']}]\n",
       "rule 1: recheck entries must be non-empty check names"},
  };
  for (const Case& c : cases) {
    auto got = Parse("/acme/", c.text);
    // The assertion has to stop the test, since error() is read on the next line, and it prints
    // the YAML to show which case failed.
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(ParseTest, LargeFilesAndAliasLimits) {
  // A merge file has no size limit of its own: thousands of rules, written out
  // or through an alias, are read.
  std::string big = "version: 1\nrules:\n";
  for (int i = 0; i < 1700; i++)
    big += "  - {paths: [gen" + std::to_string(i) + "/**], merge: ours}\n";
  auto many = Parse("/acme", big);
  ASSERT_TRUE(many) << many.error().Text();
  EXPECT_EQ(many->rules.size(), 1700u);
  std::string text =
      "version: 1\nrules:\n  - &r {paths: [a, b, c], merge: ours}\n";
  // Each alias counts as a rule of its own: the anchored rule and 2000 references make 2001.
  for (int i = 0; i < 2000; i++) text += "  - *r\n";
  auto aliased = Parse("/acme", text);
  ASSERT_TRUE(aliased) << aliased.error().Text();
  EXPECT_EQ(aliased->rules.size(), 2001u);

  // What aliases expand to is bounded relative to the file, so a short text
  // cannot make the reader do unbounded work.
  std::string bomb = "version: 1\nrules:\n  - &r {merge: ours, paths: [a";
  // The anchored rule ends up with 1001 paths, and 1000 aliases to it would expand to 1,001,000
  // path entries from roughly ten kilobytes of text.
  for (int i = 0; i < 1000; i++) bomb += ", a";
  bomb += "]}\n";
  for (int i = 0; i < 1000; i++) bomb += "  - *r\n";
  auto got = Parse("/acme", bomb);
  ASSERT_FALSE(got);
  // Only the start of the message is compared, which leaves the limit it goes on to name free to
  // change.
  EXPECT_TRUE(got.error().Text().starts_with(
      "/acme/.vornwell/merge.yaml: yaml alias expansion exceeds "))
      << got.error().Text();
}

// Three files are in play: /acme accepts everything, /acme/app covers lock files alone, and
// /acme/bad does not parse. Each lookup shows which of them decides.
TEST(LookupTest, NearestFileOnDisk) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "mergerules_XXXXXX").string();
  // mkdtemp replaces the X characters in the buffer itself, so tmpl must be writable and root can
  // be set only after this call.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::filesystem::path root = tmpl;
  auto write = [&](const std::string& rel, const std::string& text) {
    // The leading slash is cut off because joining an absolute path with operator/ would throw
    // root away and point at the real file system.
    auto p = root / rel.substr(1);
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a lookup reads it.
    std::ofstream(p) << text;
  };
  write("/acme/.vornwell/merge.yaml",
        "version: 1\nrules: [{paths: ['**'], merge: union}]\n");
  write("/acme/app/.vornwell/merge.yaml",
        "version: 1\nrules: [{paths: ['*.lock'], merge: ours}]\n");
  write("/acme/bad/.vornwell/merge.yaml", "version: 3\n");
  std::vector<std::string> reads;
  ReadFunc read =
      [&](const std::string& config_path) -> Result<vornwellcfg::ConfigFile> {
    reads.push_back(config_path);
    std::ifstream in(root / config_path.substr(1));
    // A missing file is answered as not found and not as an error; that is what lets the search go
    // on to the folder above, as the /acme/lib case needs.
    if (!in) return vornwellcfg::ConfigFile{};
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return vornwellcfg::ConfigFile{bytes, true};
  };
  auto hit = LookupRule("/acme/app/x.lock", read);
  // The first test is that the lookup succeeded, the second that it found a rule. The miss below
  // succeeds but is empty.
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ((*hit)->dir, "/acme/app");
  EXPECT_EQ((*hit)->rule.strategy, "ours");
  auto miss = LookupRule("/acme/app/src/f.txt",
                         read);  // the nearer file has no matching rule
  ASSERT_TRUE(miss);
  EXPECT_FALSE(*miss);
  auto root_rule = LookupRule("/acme/lib/f.txt", read);
  ASSERT_TRUE(root_rule && *root_rule);
  EXPECT_EQ((*root_rule)->rule.strategy, "union");
  // A broken nearer file is an error; the lookup does not fall back to /acme, whose "**" would
  // have matched.
  auto bad = LookupRule("/acme/bad/f", read);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "/acme/bad/.vornwell/merge.yaml: version must be 1");
  std::filesystem::remove_all(root);
}

TEST(MergeUnionTest, Table) {
  struct Case {
    // In the second row b is in the base but gone locally, so it is dropped from the remote text
    // while the remote d stays. In the row ending in d, the local side has three blank lines
    // against two in the base, so one blank line and d are appended.
    std::string base, local, remote, want;
  } cases[] = {
      {"a\nb\n", "a\nb\nc\n", "a\nb\nd\n", "a\nb\nd\nc\n"},
      {"a\nb\n", "a\n", "a\nb\nd\n", "a\nd\n"},
      {"", "", "", ""},
      {"a\r\nb\r\n", "a\r\nb\r\nc\r\n", "a\r\nb\r\n", "a\nb\nc\n"},
      // Repeated lines are content: blank separators and closing lines survive.
      {"", "", "x\nx\n", "x\nx\n"},
      {"a\n\nb\n\nc\n", "a\n\nb\n\nc\n\nd\n", "a\n\nb\n\nc\n",
       "a\n\nb\n\nc\n\nd\n"},
      {"}\n}\n", "}\n", "}\n}\n", "}\n"},
      // A line both sides added appears once.
      {"a\n", "a\nn\n", "a\nn\n", "a\nn\n"},
      {"a\n", "", "a\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeUnion(c.base, c.local, c.remote), c.want)
        << c.local << "|" << c.remote;
  }
  EXPECT_TRUE(SplitLines("\n\n").empty());
  // Only CR LF and LF end a line: the CR between b and c stays inside its line, the inner empty
  // line is kept, and the final ones are dropped.
  EXPECT_EQ(SplitLines("a\r\n\nb\rc\n\n"),
            (std::vector<std::string>{"a", "", "b\rc"}));
}

}  // namespace
}  // namespace vn::mergerules
