/*
 * Checks the validator from the outside: small YAML texts go in as strings, and the tests compare
 * the issues, entry names, counts and parsed messages that come back. Most cases pass through One,
 * which wraps a single file in a request and returns its result; ordering and totals over several
 * files use ValidateFiles directly. The path helpers and the struct-to-message converters are also
 * called on their own. The tests share no state, so they can run in any order.
 */
#include "contracts/configvalidate/configvalidate.h"

#include <gtest/gtest.h>

#include "contracts/configvalidate/convert.h"

namespace vn::configvalidate {
namespace {

using V = std::vector<std::string>;

// With kind left unspecified the path decides how the content is parsed; a kind passed here
// overrides the path.
cfgpb::ConfigFileInput Input(
    const std::string& path, const std::string& content,
    cfgpb::ConfigKind kind = cfgpb::CONFIG_KIND_UNSPECIFIED) {
  cfgpb::ConfigFileInput in;
  in.set_path(path);
  in.set_content(content);
  in.set_kind(kind);
  return in;
}

// Asks for the parsed messages too, so callers can inspect merge(), slice() and the like. Index 0
// is right because one input gives one file result, which is returned by value because the
// response dies with the call.
cfgpb::FileValidationResult One(
    const std::string& path, const std::string& content,
    cfgpb::ValidationSeverity sev = cfgpb::VALIDATION_SEVERITY_ERROR,
    cfgpb::ConfigKind kind = cfgpb::CONFIG_KIND_UNSPECIFIED) {
  auto resp = ValidateFiles({Input(path, content, kind)}, sev, true);
  return resp.files(0);
}

TEST(KindTest, Paths) {
  // Backslashes count as separators, and the leading slash is optional.
  EXPECT_EQ(KindFromPath("acme\\app\\.vornwell\\hooks.yaml"),
            cfgpb::CONFIG_KIND_HOOKS);
  // Names are matched with their case, and a known name counts only inside .vornwell.
  EXPECT_FALSE(KindFromPath("/acme/.vornwell/Merge.yaml"));
  EXPECT_FALSE(KindFromPath("/acme/merge.yaml"));
  EXPECT_EQ(KindFromPath("/acme/app/.vornwell/slices/web.yaml"),
            cfgpb::CONFIG_KIND_SLICE);
  EXPECT_EQ(FolderFromConfigPath("acme/app/.vornwell/merge.yaml"), "/acme/app");
  EXPECT_EQ(FolderFromConfigPath(".vornwell/merge.yaml"), "/");
  // Outside .vornwell just the file name is dropped, so the folder is the one holding the file.
  EXPECT_EQ(FolderFromConfigPath("/acme/tools/x.yaml"), "/acme/tools");
  const std::string tmpl = "version: 1\naction: {worker: a.js}\n";
  EXPECT_TRUE(DetectStandaloneTemplate("/acme/tools/deploy.yml", tmpl));
  EXPECT_FALSE(DetectStandaloneTemplate("/acme/.vornwell/deploy.yml", tmpl));
  // version and action alone would qualify; the added rules key is enough to rule the file out.
  EXPECT_FALSE(
      DetectStandaloneTemplate("/acme/tools/deploy.yml", tmpl + "rules: []\n"));
  EXPECT_FALSE(DetectStandaloneTemplate("/acme/tools/deploy.txt", tmpl));
}

TEST(IssueTest, CodesAndLines) {
  struct Case {
    std::string path, content, code;
    int line;
    std::string entry;
  } cases[] = {
      {"/acme/.vornwell/merge.yaml", "", "syntax_error", 0, ""},
      {"/acme/.vornwell/merge.yaml", "version: 2\n", "schema_error", 0, ""},
      {"/acme/.vornwell/merge.yaml", "version: 1\nrulez: []\n", "unknown_field",
       2, ""},
      {"/acme/.vornwell/merge.yaml", "version: 1\nrules: [\n", "syntax_error",
       3, ""},
      {"/acme/.vornwell/owners.yaml",
       "version: 1\nprotect_agent_harness: yes\n", "syntax_error", 2, ""},
      {"/acme/.vornwell/owners.yaml", "version: 1\nowners: [{paths: [a]}]\n",
       "schema_error", 0, ""},
      {"/acme/.vornwell/hooks.yaml", "version: 1\nversion: 1\n", "syntax_error",
       2, ""},
      {"/acme/.vornwell/agent.yaml", "version: one\n", "syntax_error", 1, ""},
      {"/acme/.vornwell/slices/web.yaml", "version: 1\npaths: [/acme]\n",
       "schema_error", 0, ""},
      {"/acme/.vornwell/automations.yaml",
       "version: 1\nautomations:\n  x:\n    on: [push]\n    bogus: 1\n",
       "unknown_field", 5, "x"},
      {"/acme/.vornwell/automations.yaml",
       "version: 1\nautomations:\n  x: {on: [nope], action: {worker: a.js}}\n",
       "schema_error", 0, "x"},
      {"/acme/.vornwell/automations.yaml",
       "version: 1\nautomations:\n  x: &s {on: [push], action: {uses: /acme/t, "
       "with: {k: *s}}}\n",
       "syntax_error", 0, "x"},
      {"/acme/.vornwell/notes.yaml", "a: 1\n", "unsupported_config", 0, ""},
      {"/acme/tools/deploy.yaml", "version: 1\naction: {uses: /x/y}\n",
       "unknown_field", 2, "deploy"},
  };
  for (const Case& c : cases) {
    auto r = One(c.path, c.content);
    // ASSERT rather than EXPECT, because with no issue the issues(0) below would index an empty
    // list.
    ASSERT_EQ(r.issues_size(), 1) << c.path << " " << c.content;
    const auto& issue = r.issues(0);
    EXPECT_EQ(issue.code(), c.code) << issue.message();
    EXPECT_EQ(issue.line(), c.line) << issue.message();
    EXPECT_EQ(issue.entry(), c.entry);
    EXPECT_EQ(issue.severity(), cfgpb::VALIDATION_SEVERITY_ERROR);
    EXPECT_FALSE(r.valid());
  }
  EXPECT_EQ(One("/acme/.vornwell/merge.yaml", "").issues(0).message(),
            "/acme/.vornwell/merge.yaml: EOF");
  // The unsupported name is what gets reported even though the content is empty, which for a known
  // name gave EOF above.
  EXPECT_EQ(One("/acme/.vornwell/notes.yaml", "").issues(0).message(),
            "unsupported config file \"/acme/.vornwell/notes.yaml\" (supported "
            "under .vornwell/: agent.yaml, "
            "automations.yaml, hooks.yaml, owners.yaml, merge.yaml, "
            "slices/<slice>.yaml)");
  // The path says merge, yet the explicit value wins, and the result carries the number back
  // unchanged.
  auto kind2 =
      One("/acme/.vornwell/merge.yaml", "version: 1\n",
          cfgpb::VALIDATION_SEVERITY_ERROR, static_cast<cfgpb::ConfigKind>(2));
  EXPECT_EQ(kind2.issues(0).code(), "unsupported_config");
  EXPECT_EQ(kind2.issues(0).kind(), 2);
  // The first match wins, so 12 and not 3.
  EXPECT_EQ(ExtractLine("a line 12: b line 3:"), 12);
  EXPECT_EQ(ExtractLine("line 0: x"), 0);
  // 99999999999 does not fit a 32-bit int; the result is 0, the same as for no line, rather than a
  // wrapped number.
  EXPECT_EQ(ExtractLine("line 99999999999: x"), 0);
  EXPECT_EQ(ClassifyErrorCode("/acme/.vornwell/merge.yaml: version must be 1"),
            "schema_error");
}

TEST(ValidateTest, EntriesParsedAndCounts) {
  auto merge = One("/acme/.vornwell/merge.yaml",
                   "version: 1\nmerge_on_submit: false\nrules:\n  - {paths: "
                   "[a, b], merge: union}\n"
                   "  - {paths: [c], merge: 'regenerate:build'}\n");
  EXPECT_TRUE(merge.valid());
  // The switch comes first, then one entry per rule with its paths joined by a comma, so two rules
  // give a count of 3.
  EXPECT_EQ(V(merge.entries().begin(), merge.entries().end()),
            (V{"merge_on_submit=false", "a, b", "c"}));
  EXPECT_EQ(merge.entry_count(), 3);
  ASSERT_TRUE(merge.has_merge());
  EXPECT_TRUE(merge.merge().has_merge_on_submit());
  // 'regenerate:build' is split at the colon into the strategy and the check name.
  EXPECT_EQ(merge.merge().rules(1).merge(), cfgpb::MERGE_STRATEGY_REGENERATE);
  EXPECT_EQ(merge.merge().rules(1).check(), "build");
  EXPECT_EQ(merge.merge().dir(), "/acme");

  auto agent = One("/acme/app/.vornwell/agent.yaml",
                   "version: 1\nguides: [g.md]\nverify: [make test, {name: "
                   "lint, run: x}]\nskills: [s]\n"
                   "harnesses: [pi]\nmcp: true\n");
  // A verify command written as plain text is listed by that text, one written as a mapping by its
  // name.
  EXPECT_EQ(V(agent.entries().begin(), agent.entries().end()),
            (V{"guide:g.md", "verify:make test", "verify:lint", "skill:s",
               "harness:pi", "mcp"}));
  auto slice = One("/acme/.vornwell/slices/web.yaml",
                   "version: 1\npaths: [/acme/b, /acme/a]\nmirror: {url: "
                   "'https://h/x.git'}\n");
  // The paths come out sorted although the manifest lists /acme/b first.
  EXPECT_EQ(V(slice.entries().begin(), slice.entries().end()),
            (V{"/acme/a", "/acme/b", "mirror:https://h/x.git"}));
  EXPECT_EQ(slice.slice().account(), "acme");

  // Of good's cache paths only /root/.npm and /root draw a warning: /rootfs/x merely begins with
  // the same letters, and .cache/x is relative. runner also caches /root/.npm but sets runs_on and
  // gets no warning. bad has an empty action and fails without stopping the other two.
  const std::string autos = R"(version: 1
automations:
  good:
    on: [push]
    secrets: {B: SB, A: SA}
    timeout: 90s
    action: {bash: {run: make, cache: [/root/.npm, /rootfs/x, {key: k, paths: [.cache/x, /root]}]}}
  runner:
    on: [push]
    action: {bash: {run: make, runs_on: gpu, cache: [/root/.npm]}}
  bad:
    on: [push]
    action: {}
)";
  auto r = One("/acme/.vornwell/automations.yaml", autos);
  EXPECT_FALSE(r.valid());
  EXPECT_EQ(V(r.entries().begin(), r.entries().end()), (V{"good", "runner"}));
  ASSERT_EQ(r.issues_size(),
            3);  // the bad automation, then /root/.npm and /root of good
  // The 39 characters include the closing quote after /root, so this cannot match the message for
  // /root/.npm.
  EXPECT_EQ(r.issues(2).message().substr(0, 39),
            "automation good: cache path \"/root\" is ");
  EXPECT_EQ(r.issues(0).entry(), "bad");
  EXPECT_EQ(r.issues(1).code(), "unwritable_cache_path");
  EXPECT_EQ(r.issues(1).severity(), cfgpb::VALIDATION_SEVERITY_WARNING);
  EXPECT_EQ(r.issues(1).message(),
            "automation good: cache path \"/root/.npm\" is under /root, which "
            "is not writable by the container runner "
            "user (HOME=/home/runner); use a workspace-relative path such as "
            ".cache/... or /home/runner/.cache/...");
  const auto& good = r.automations().automations().at("good");
  EXPECT_EQ(good.timeout_ms(), 90000);
  ASSERT_EQ(good.secret_bindings_size(), 2);
  // The YAML gives B before A; bindings are ordered by slot.
  EXPECT_EQ(good.secret_bindings(0).slot(), "A");
  EXPECT_FALSE(good.has_manual());
  EXPECT_FALSE(good.action().has_http());

  // The requested severity applies to the failure of bad, while the cache findings were warnings
  // even when errors were asked for. With no error left, the file is valid.
  auto warned = One("/acme/.vornwell/automations.yaml", autos,
                    cfgpb::VALIDATION_SEVERITY_WARNING);
  EXPECT_TRUE(warned.valid());
  EXPECT_EQ(warned.issues(0).severity(), cfgpb::VALIDATION_SEVERITY_WARNING);

  // The inputs are in reverse order to show the sort by path. Version 2 and bad are the two
  // errors; with the two cache warnings that makes four issues.
  auto resp = ValidateFiles({Input("b/.vornwell/merge.yaml", "version: 2\n"),
                             Input("a/.vornwell/automations.yaml", autos)},
                            cfgpb::VALIDATION_SEVERITY_ERROR, false);
  ASSERT_EQ(resp.files_size(), 2);
  EXPECT_EQ(resp.files(0).path(), "a/.vornwell/automations.yaml");
  EXPECT_FALSE(resp.files(0).has_automations());
  EXPECT_EQ(resp.schema_version(), "v1");
  EXPECT_EQ(resp.warning_count(), 2);
  EXPECT_EQ(resp.error_count(), 2);
  EXPECT_FALSE(resp.valid());
  EXPECT_EQ(resp.issues_size(), 4);

  // A warning alone leaves a file valid. The template becomes a single automation named after its
  // file.
  auto tmpl = One("/acme/tools/deploy.yml",
                  "version: 1\naction: {bash: {run: x, cache: [/root]}}\n");
  EXPECT_TRUE(tmpl.valid());
  EXPECT_EQ(tmpl.kind(), cfgpb::CONFIG_KIND_AUTOMATIONS);
  EXPECT_EQ(V(tmpl.entries().begin(), tmpl.entries().end()), V{"deploy"});
  EXPECT_EQ(tmpl.issues(0).code(), "unwritable_cache_path");
  EXPECT_TRUE(tmpl.automations().automations().contains("deploy"));
  EXPECT_EQ(
      One("/acme/.vornwell/deploy.yml", "version: 1\naction: {worker: a.js}\n")
          .issues(0)
          .code(),
      "unsupported_config");
}

TEST(ConvertTest, AbsentAndPresentState) {
  mergerules::File f;
  f.dir = "/acme";
  // "bogus" is no known strategy, so it converts to the unspecified value. merge_on_submit is left
  // unset and must read as absent, not as false.
  f.rules.push_back({{"a"}, "bogus", {}, "", "", false});
  auto m = MergeToProto(f);
  EXPECT_FALSE(m.has_merge_on_submit());
  EXPECT_EQ(m.rules(0).merge(), cfgpb::MERGE_STRATEGY_UNSPECIFIED);
  EXPECT_EQ(m.version(), 1);
  automations::File af;
  af.version = 1;
  af.defaults.emplace();
  auto am = AutomationsToProto(af);
  EXPECT_FALSE(am.defaults().container_network());
  EXPECT_TRUE(am.automations().empty());
  automations::Automation a;
  // 1500.9 ms: the fraction is cut off, not rounded up to 1501.
  a.timeout = std::chrono::microseconds(1500900);
  EXPECT_EQ(AutomationToProto(a).timeout_ms(), 1500);
}

}  // namespace
}  // namespace vn::configvalidate
