/*
 * Exercises the secret helpers that need no server: env templates, scope flags, names, values read
 * from a stream and private files. The tests call the helpers directly, with a FakeApp for
 * in-memory streams and a TempDir for real files, and share no state, so each can run alone.
 * Several cases compare a whole error message, so rewording one in the helpers means changing it
 * here too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/internal/cmd/secret/internal.h"
#include "testing/testutil/fake_app.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::secret {
namespace {

// One template mixes the lines the parser must tell apart: bare, single-quoted and double-quoted
// placeholders are filled, while a comment, spaces around the equals sign and mismatched quotes
// leave a line untouched.
TEST(SecretEnvTemplateTest, PlaceholdersAreFoundFilledAndQuoted) {
  const std::string tmpl =
      "# DB=vornwell-secret:IN_COMMENT\n"
      "  export DB=\"vornwell-secret:DB_URL\"\r\n"
      "KEY = vornwell-secret:SPACED\n"
      "TOKEN='vornwell-secret:TOKEN'\n"
      "AGAIN=vornwell-secret:TOKEN\n"
      "MISMATCH=\"vornwell-secret:TOKEN'\n"
      "PLAIN=value\r\n";
  auto parsed = ParseEnvTemplate(tmpl);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // TOKEN is filled on two lines but listed once, and the order is that of first appearance.
  EXPECT_EQ(parsed->names, (std::vector<std::string>{"DB_URL", "TOKEN"}));
  std::string out = RenderEnvTemplate(
      parsed->lines, {{"DB_URL", "postgres://u:p@h/db"}, {"TOKEN", "it's $x"}});
  // The template's own quotes are dropped and the value decides the new ones: the URL needs none,
  // while the quote in it's $x is written by closing the string, escaping the quote and opening it
  // again. A filled line ends in a plain LF, but an untouched one keeps its CRLF.
  EXPECT_EQ(out,
            "# DB=vornwell-secret:IN_COMMENT\n"
            "  export DB=postgres://u:p@h/db\n"
            "KEY = vornwell-secret:SPACED\n"
            "TOKEN='it'\\''s $x'\n"
            "AGAIN='it'\\''s $x'\n"
            "MISMATCH=\"vornwell-secret:TOKEN'\n"
            "PLAIN=value\r\n");

  // Everything after the prefix counts as the name, so a trailing note fails the parse. Lines are
  // counted from 1.
  auto bad = ParseEnvTemplate("A=1\nB=vornwell-secret:TOKEN # note\n");
  ASSERT_FALSE(bad);
  auto e = clibase::AsError(bad.error());
  EXPECT_EQ(e->code, "invalid_template");
  EXPECT_EQ(e->message, "line 2: \"TOKEN # note\" is not a secret name");

  // A blank would split the word in a shell and a leading '#' would start a comment, hence the
  // quotes on the last two.
  for (auto [value, want] : std::vector<std::pair<std::string, std::string>>{
           {"", ""},
           {"a-b_c.d/e:f@g+h,i=j", "a-b_c.d/e:f@g+h,i=j"},
           {"a b", "'a b'"},
           {"#x", "'#x'"}}) {
    EXPECT_EQ(ShellQuoteEnvValue(value), want) << value;
  }
}

TEST(SecretScopeTest, FoldersSlicesAndNames) {
  EXPECT_EQ(SecretPathFlag(" /acme/web/ ").value(), "/acme/web");
  auto rel = SecretPathFlag("acme/web");
  ASSERT_FALSE(rel);
  EXPECT_EQ(clibase::AsError(rel.error())->message,
            "--path acme/web must be absolute, starting with /<account>");
  auto root = SecretPathFlag("/");
  ASSERT_FALSE(root);
  EXPECT_EQ(clibase::AsError(root.error())->message,
            "--path /: path must include at least an account segment: \"/\"");

  EXPECT_EQ(SecretSliceRef("acme", "Web_App").value().slice(), "web-app");
  EXPECT_EQ(SecretSliceRef("acme", "web").value().account(), "acme");
  EXPECT_EQ(SecretSliceRef("acme", "other:web").value().account(), "other");

  ScopeFlags f;
  f.paths = {"/acme/a"};
  f.slices = {"web"};
  f.all_slices = true;
  auto scope = f.Scope("acme");
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->paths_size(), 1);
  EXPECT_EQ(scope->slices(0).slice(), "web");
  EXPECT_TRUE(scope->all_slices());

  EXPECT_TRUE(CheckSecretName("CI_TOKEN"));
  EXPECT_TRUE(CheckSecretName("_X9"));
  // The name is not trimmed before the check, so the leading blank in " CI" is enough to fail it.
  for (std::string_view bad : {"", "ci_token", "9X", " CI", "A-B"})
    EXPECT_FALSE(CheckSecretName(bad)) << bad;
}

TEST(SecretValueTest, PipedValuesLoseOneLineEndAndHaveALimit) {
  struct Case {
    std::string in;
    std::string want;  // empty: fails
    std::string code;
  };
  // The limit is 49152 bytes after trimming: with CRLF the third input has 49154 and passes, while
  // 49153 bytes without a line end fail. A lone newline trims to nothing and counts as no value.
  for (const Case& c : std::vector<Case>{
           {" v a l \r\n", " v a l ", ""},
           {"v\n\n", "v\n", ""},
           {std::string(49152, 'x') + "\r\n", std::string(49152, 'x'), ""},
           {std::string(49153, 'x'), "", "invalid_argument"},
           {"", "", "secret_value_required"},
           {"\n", "", "secret_value_required"}}) {
    testutil::FakeApp app;
    app.in.str(c.in);
    auto v = ReadSecretValue(app, Context::Background(), "TOKEN");
    if (c.code.empty()) {
      ASSERT_TRUE(v) << v.error().Text();
      EXPECT_EQ(*v, c.want);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(clibase::AsError(v.error())->code, c.code);
    }
    EXPECT_EQ(app.err.str(), "") << "no prompt without a terminal";
  }
}

TEST(SecretEnvFileTest, PrivateFilesAreCreatedExclusivelyOrReplaced) {
  testutil::TempDir dir;
  const std::string path = dir / "env.prod";
  ASSERT_TRUE(WritePrivateFile(path, "A=1\n", false));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(WritePrivateFile(path, "A=2\n", false))
      << "an existing file is never replaced without --force";
  EXPECT_EQ(testutil::ReadAll(path), "A=1\n");
  // The link's target does not exist, so a plain creating open would follow the link and make that
  // file; the call has to refuse instead.
  ASSERT_EQ(::symlink("elsewhere", (dir / "link").c_str()), 0);
  EXPECT_FALSE(WritePrivateFile(dir / "link", "A=1\n", false))
      << "a link is never written through";
  ASSERT_TRUE(WritePrivateFile(path, "A=3\n", true));
  EXPECT_EQ(testutil::ReadAll(path), "A=3\n");
  // Replacing must leave the mode private as well, so it is read again after the forced write.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace vn::cmd::secret
