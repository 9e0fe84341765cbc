/*
 * Fixes what the manifest reader accepts, which values it fills in and the exact text of its
 * refusals. The path test sets the strict ParseManifestPath beside the looser IsManifestPath. The
 * two large Parse tests work as a pair: several values right at a limit are accepted in one, and
 * values just past it are refused in the other. Messages are compared whole, so a reworded error
 * needs its row changed too.
 */
#include "contracts/slicemanifest/slicemanifest.h"

#include <gtest/gtest.h>

namespace vn::slicemanifest {
namespace {

TEST(ManifestPathTest, Table) {
  auto mp = ParseManifestPath("/Acme/.vornwell/slices/Web.yaml");
  ASSERT_TRUE(mp);
  EXPECT_EQ(mp->account, "acme");
  EXPECT_EQ(mp->slice, "web");
  // Each path breaks one rule: a capital extension, a folder between the account and .vornwell, no
  // leading "/", and an empty slice name. Capitals are folded in the names above, but not in the
  // extension.
  for (const char* p :
       {"/acme/.vornwell/slices/web.YAML", "/acme/x/.vornwell/slices/web.yaml",
        "acme/.vornwell/slices/web.yaml", "/acme/.vornwell/slices/.yaml"}) {
    EXPECT_FALSE(ParseManifestPath(p)) << p;
  }
  // The strict parser refuses both of these shapes, but the looser test takes them. It still wants
  // a lower-case extension and a slice name.
  EXPECT_TRUE(IsManifestPath("/acme/x/.vornwell/slices/web.yaml"));
  EXPECT_TRUE(IsManifestPath("acme/.vornwell/slices/web.yaml"));
  EXPECT_FALSE(IsManifestPath("/acme/.vornwell/slices/web.YAML"));
  EXPECT_FALSE(IsManifestPath("/acme/.vornwell/slices/.yaml"));
}

TEST(ParseTest, Accepts) {
  // The account comes with blanks, slashes and a capital, which must not survive in the result.
  // The raw string keeps \r\n and \t as escapes, so it is the YAML decoder that turns them into
  // control characters.
  auto f = Parse(" /Acme/ ", "web", R"(version: 1
description: "line one\r\nline\ttwo"
paths: [acme/app, /acme/lib, /acme/app]
mirror:
  url: HTTPS://github.example/acme/web.git
  token_secret: GH_TOKEN
  open_pull_requests: true
)");
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->account, "acme");
  // CR LF becomes a plain line feed and the tab stays, whereas a lone CR is refused in the table
  // below.
  EXPECT_EQ(f->description, "line one\nline\ttwo");
  // Once "acme/app" gains its leading "/" it equals the third entry, so three paths leave two.
  EXPECT_EQ(f->paths, (std::vector<std::string>{"/acme/app", "/acme/lib"}));
  ASSERT_TRUE(f->mirror);
  // The manifest sets neither these three nor mirror_changesets. MirrorConfig starts with empty
  // texts and false, so Parse has to supply the values.
  EXPECT_EQ(f->mirror->mode, "push");
  EXPECT_EQ(f->mirror->branch, "main");
  EXPECT_EQ(f->mirror->pr_identity, "author");
  EXPECT_TRUE(f->mirror->mirror_changesets);
  // The account root is accepted for home; the same path is refused for web below.
  EXPECT_TRUE(Parse("acme", "home", "version: 1\npaths: [/acme]\n"));
  EXPECT_TRUE(Parse("acme", "web",
                    "version: 1\npaths: [/acme/a]\ndescription: " +
                        std::string(500, 'x') + "\n"));
  // 60 is the shortest interval, with 59 refused below. The interval and the webhook secret pass
  // here because the mode is follow.
  EXPECT_TRUE(Parse("acme", "web",
                    "version: 1\npaths: [/acme/a]\nmirror: {url: "
                    "'https://h/x', mode: follow, poll_interval_seconds: 60, "
                    "webhook_secret: HOOK, branch: feature/x}\n"));
}

TEST(ParseTest, Refuses) {
  struct Case {
    std::string slice, body, want;
  } cases[] = {
      {"web", "paths: []", "paths must include at least one directory"},
      {"web", "paths: [/acme/app, /acme/app/sub]",
       "paths \"/acme/app\" and \"/acme/app/sub\" overlap"},
      {"web", "paths: [/acme]",
       "custom slice cannot include account root \"/acme\"; choose a "
       "subdirectory under /acme"},
      {"web", "paths: [/acme/.vornwell/x]",
       "custom slice cannot include \"/acme/.vornwell/x\"; account-root "
       ".vornwell configuration is managed through home"},
      {"web", "paths: [/other/x]", "path \"/other/x\" must stay under /acme"},
      {"web", "paths: [/]",
       "invalid path \"/\": path must include at least an account segment: "
       "\"/\""},
      {"web", "paths: ['']", "invalid path \"\": path is empty"},
      {"home", "paths: [/acme/app]",
       "the home slice paths must be [\"/acme\"]"},
      {"web", "paths: [/acme/a]\ndescription: " + std::string(501, 'x'),
       "description is 501 characters; the limit is 500"},
      {"web", "paths: [/acme/a]\ndescription: \"a\\rb\"",
       "description holds a control character (U+000D)"},
      {"web", "paths: [/acme/a]\nmirror: {url: 'https://me:pw@h/x'}",
       "mirror.url must not embed credentials; use mirror.token_secret"},
      {"web", "paths: [/acme/a]\nmirror: {url: 'https://me@h/x'}",
       "mirror.url must not embed credentials; use mirror.token_secret"},
      {"web", "paths: [/acme/a]\nmirror: {url: 'ssh://h/x'}",
       "mirror.url must be an http(s) repository URL"},
      {"web", "paths: [/acme/a]\nmirror: {}", "mirror.url is required"},
      {"web",
       "paths: [/acme/a, /acme/b]\nmirror: {url: 'https://h/x', mode: follow}",
       "mirror.mode=follow requires a slice with a single root folder"},
      {"web",
       "paths: [/acme/a]\nmirror: {url: 'https://h/x', poll_interval_seconds: "
       "60}",
       "mirror.poll_interval_seconds is only supported with "
       "mirror.mode=follow"},
      {"web",
       "paths: [/acme/a]\nmirror: {url: 'https://h/x', mode: follow, "
       "poll_interval_seconds: 59}",
       "mirror.poll_interval_seconds must be between 60 and 86400"},
      {"web", "paths: [/acme/a]\nmirror: {url: 'https://h/x', mode: pull}",
       "mirror.mode must be push or follow, not \"pull\""},
      {"web", "paths: [/acme/a]\nmirror: {url: 'https://h/x', branch: a..b}",
       "mirror.branch \"a..b\" is invalid"},
      {"web",
       "paths: [/acme/a]\nmirror: {url: 'https://h/x', branch: 'refs~1'}",
       "mirror.branch \"refs~1\" is invalid"},
      {"web", "paths: [/acme/a]\nmirror: {url: 'https://h/x', branch: -x}",
       "mirror.branch \"-x\" is invalid"},
      {"web",
       "paths: [/acme/a]\nmirror: {url: 'https://h/x', open_pull_requests: "
       "true}",
       "mirror.open_pull_requests requires mirror.token_secret"},
      {"web",
       "paths: [/acme/a]\nmirror: {url: 'https://h/x', pr_identity: mirror, "
       "require_user_identity: true}",
       "mirror.require_user_identity cannot be used with "
       "mirror.pr_identity=mirror"},
      {"web",
       "paths: [/acme/a]\nmirror: {url: 'https://h/x', token_secret: lower}",
       "mirror.token_secret \"lower\" must match ^[A-Z_][A-Z0-9_]*$"},
      {"web",
       "paths: [/acme/a]\nmirror: {url: 'https://h/x', webhook_secret: HOOK}",
       "mirror.webhook_secret is only supported with mirror.mode=follow"},
  };
  for (const Case& c : cases) {
    // The version line goes in front of each body, so the failure comes from the body and not from
    // the version check.
    auto got = Parse("acme", c.slice, "version: 1\n" + c.body + "\n");
    // An ASSERT, because error() is read next. It also ends the test, so rows after a wrongly
    // accepted one are not tried.
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // Empty input fails while decoding, before the version is looked at. The next input decodes, and
  // its only fault is the absent version.
  EXPECT_EQ(Parse("acme", "web", "").error().Text(), "slice manifest: EOF");
  EXPECT_EQ(Parse("acme", "web", "paths: [/acme/a]\n").error().Text(),
            "slice manifest: version must be 1");
}

}  // namespace
}  // namespace vn::slicemanifest
