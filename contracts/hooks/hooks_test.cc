/*
 * Tests hook parsing and matching through the public functions only. ParseAndMatch reads one valid
 * file and follows its hooks through Match, then covers the root folder and ParseEvent. Refuses
 * feeds in bad entries and bad files and compares the full error texts, so rewording a message in
 * the parser means changing it here too.
 */
#include "contracts/hooks/hooks.h"

#include <gtest/gtest.h>

namespace vn::hooks {
namespace {

using V = std::vector<std::string>;

// The three hooks differ on purpose: fmt has a glob and the default events, all names its events
// with a repeat in another case, and lint leaves everything optional out.
TEST(HooksTest, ParseAndMatch) {
  auto f = Parse("acme/app/", R"(version: 1
hooks:
  - name: fmt
    paths: ["*.go"]
    run: gofmt -l .
    working_dir: ./tools
    timeout: 15m
    autofix: true
  - name: all
    events: [Pre-Modify, pre-modify, commit-msg]
    run: " make check "
    working_dir: .
  - name: lint
    run: make lint
)");
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->dir, "acme/app");
  ASSERT_EQ(f->hooks.size(), 3u);
  EXPECT_EQ(f->hooks[0].events, (V{"pre-create", "pre-modify"}));
  EXPECT_EQ(f->hooks[0].working_dir, "tools");
  EXPECT_EQ(f->hooks[0].timeout, std::chrono::minutes(15));
  // Pre-Modify and pre-modify fold into one event.
  EXPECT_EQ(f->hooks[1].events, (V{"pre-modify", "commit-msg"}));
  EXPECT_EQ(f->hooks[1].run, "make check");
  EXPECT_EQ(f->hooks[1].working_dir, "");
  EXPECT_EQ(f->hooks[2].timeout, std::chrono::seconds(60));

  // Reduces matches to hook names, so one comparison checks both the selection and the file order.
  auto names = [](const std::vector<MatchedHook>& m) {
    V out;
    for (const auto& h : m) out.push_back(h.hook.name);
    return out;
  };
  // Only the first two paths are inside acme/app. The third is a sibling, the fourth is the folder
  // itself, and the last shares its letters but not the "acme/app/" prefix.
  V paths = {"acme/app/app.go", "acme/app/pkg/x.go", "acme/other.go",
             "acme/app", "acme/application/x"};
  auto created = f->Match("pre-create", paths);
  EXPECT_EQ(names(created), (V{"fmt", "lint"}));
  // The glob *.go does not cross a slash, so app.go matches and pkg/x.go does not. The lint hook
  // has no globs and gets both.
  EXPECT_EQ(created[0].matched_paths, V{"acme/app/app.go"});
  EXPECT_EQ(created[1].matched_paths,
            (V{"acme/app/app.go", "acme/app/pkg/x.go"}));
  // Only "all" names commit-msg, and it has no globs, so an empty path list still selects it. The
  // next line shows that pre-create gets no such exception.
  EXPECT_EQ(names(f->Match("commit-msg", {})), V{"all"});
  EXPECT_TRUE(f->Match("pre-create", {}).empty());
  EXPECT_TRUE(f->Match("pre-create", {"acme/other.go"}).empty());

  auto root =
      Parse("", "version: 1\nhooks: [{name: x, paths: ['**/*.go'], run: r}]\n");
  ASSERT_TRUE(root);
  // For the root folder the leading slash is dropped before matching, yet the result keeps the
  // caller's spelling.
  auto m = root->Match("pre-create", {"/acme/x.go"});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].matched_paths, V{"/acme/x.go"});
  EXPECT_EQ(ParseEvent(" Pre-Create "), std::optional<Event>("pre-create"));
  EXPECT_FALSE(ParseEvent("post-create"));
}

TEST(HooksTest, Refuses) {
  // Errors about the file as a whole start with this name; the per-hook errors in the table carry
  // no file name.
  const std::string f = "/acme/.vornwell/hooks.yaml";
  struct Case {
    std::string hook, want;
  } cases[] = {
      {"{name: -x, run: r}",
       "hook 1: name \"-x\" must match ^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"},
      {"{name: lint, run: r}, {name: ' lint', run: r}",
       "hook 2: duplicate hook name \"lint\""},
      {"{name: x}", "hook \"x\": run is required"},
      {"{name: x, run: r, events: [post]}",
       "hook \"x\": unknown event \"post\" (expected pre-create, pre-modify, "
       "or commit-msg)"},
      {"{name: x, run: r, paths: [/src/**]}",
       "hook \"x\": invalid path glob \"/src/**\" (use relative globs such as "
       "**/*.go)"},
      {"{name: x, run: r, paths: ['']}",
       "hook \"x\": invalid path glob \"\" (use relative globs such as "
       "**/*.go)"},
      {"{name: x, run: r, paths: ['[abc']}",
       "hook \"x\": invalid path glob \"[abc\" (use relative globs such as "
       "**/*.go)"},
      {"{name: x, run: r, working_dir: ../x}",
       "hook \"x\": working_dir \"../x\" must be a relative path inside the "
       "folder"},
      {"{name: x, run: r, working_dir: /x}",
       "hook \"x\": working_dir \"/x\" must be a relative path inside the "
       "folder"},
      {"{name: x, run: r, working_dir: a/../..}",
       "hook \"x\": working_dir \"a/../..\" must be a relative path inside the "
       "folder"},
      {"{name: x, run: r, timeout: 0s}",
       "hook \"x\": invalid timeout \"0s\" (use a positive duration such as "
       "30s or 2m)"},
      {"{name: x, run: r, timeout: -5s}",
       "hook \"x\": invalid timeout \"-5s\" (use a positive duration such as "
       "30s or 2m)"},
      {"{name: x, run: r, timeout: 16m}",
       "hook \"x\": timeout 16m0s exceeds maximum 15m0s"},
      {"{name: x, run: r, timeout: 15m500ms}",
       "hook \"x\": timeout 15m0.5s exceeds maximum 15m0s"},
      {"{name: x, run: r, timeout: 90m}",
       "hook \"x\": timeout 1h30m0s exceeds maximum 15m0s"},
  };
  // Each entry is spliced into a YAML flow list, which is why the duplicate-name case can hold two
  // hooks in one string.
  for (const Case& c : cases) {
    auto got = Parse("/acme", "version: 1\nhooks: [" + c.hook + "]\n");
    ASSERT_FALSE(got) << c.hook;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  EXPECT_EQ(Parse("/acme", "version: 2\n").error().Text(),
            f + ": version must be 1");
  // A missing version stays 0 and gets the same message as a wrong one.
  EXPECT_EQ(Parse("/acme", "hooks: []\n").error().Text(),
            f + ": version must be 1");
  EXPECT_EQ(Parse("/acme", "version: 1\nhook: []\n").error().Text(),
            f + ": yaml: unmarshal errors:\n  line 2: field hook not found in "
                "type hooks.rawFile");
  // Empty input fails as EOF before the version is looked at.
  EXPECT_EQ(Parse("/acme", "").error().Text(), f + ": EOF");
}

}  // namespace
}  // namespace vn::hooks
