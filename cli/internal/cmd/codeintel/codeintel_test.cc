// The pure rules of vn codeintel: reading a target position, the server path
// of a relative path, and the short commit shown in text output.
#include "cli/internal/cmd/codeintel/codeintel.h"

#include <gtest/gtest.h>

namespace vn::cmd::codeintel {
namespace {

// One row per input. An empty error means the parse must succeed and the three fields are
// compared; otherwise only the message is, so the path and numbers of failing rows are
// placeholders.
TEST(ParseTargetPos, ReadsPathLineAndColumnOrRefusesWithTheRightMessage) {
  struct Case {
    std::string in;
    std::string path;
    int line, col;
    std::string error;  // message when it fails
  };
  // The drive-letter row shows that the last two colons separate line and column, so earlier ones
  // stay in the path. Blanks around the whole target are accepted, but not inside a number.
  // 4294967297 is 2^32 + 1 and would wrap to column 1 in 32 bits, so it must be refused.
  const Case cases[] = {
      {"server/main.go:42:10", "server/main.go", 42, 10, ""},
      {"  a.go:+3:4  ", "a.go", 3, 4, ""},
      {"C:\\src\\main.go:3:4", "C:\\src\\main.go", 3, 4, ""},
      {"main.go:0:5", "", 0, 0, "invalid line number in \"main.go:0:5\""},
      {"main.go:3", "", 0, 0, "invalid target \"main.go:3\""},
      {":3:4", "", 0, 0, "invalid target \":3:4\""},
      {"main.go:3:x", "", 0, 0, "invalid column number in \"main.go:3:x\""},
      {"main.go: 3:4", "", 0, 0, "invalid line number in \"main.go: 3:4\""},
      {"main.go:3:4294967297", "", 0, 0,
       "invalid column number in \"main.go:3:4294967297\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = parseTargetPos(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->path, c.path);
      EXPECT_EQ(got->line, c.line);
      EXPECT_EQ(got->column, c.col);
    } else {
      ASSERT_FALSE(got);
      const std::string text = got.error().Text();
      // Compares the first line only, so further lines of the error text can change freely.
      // Without a newline, find returns npos and substr keeps the whole text.
      EXPECT_EQ(text.substr(0, text.find('\n')), c.error);
    }
  }
}

TEST(ServerPath, RootsRelativePathsAtTheOnlyIncludedPath) {
  EXPECT_EQ(ServerPath("server/main.go", {"/acme/app/"}),
            "/acme/app/server/main.go");
  // Dot segments are resolved, and the included path works with or without its trailing slash.
  EXPECT_EQ(ServerPath("./x/../main.go", {"/acme/app"}), "/acme/app/main.go");
  // With two included paths there is no single base to choose, so the path is rooted at "/".
  EXPECT_EQ(ServerPath("server/main.go", {"/acme/app", "/acme/lib"}),
            "/server/main.go");
  EXPECT_EQ(ServerPath("server/main.go", {}), "/server/main.go");
  EXPECT_EQ(ServerPath("/acme/app/x.go", {"/other"}), "/acme/app/x.go");
}

TEST(ShortCommit, DropsTheHashPrefixAndKeepsTwelve) {
  EXPECT_EQ(ShortCommit("sha256:" + std::string(64, 'a')), std::string(12, 'a'));
  EXPECT_EQ(ShortCommit("abc"), "abc");
}

TEST(Output, EmptyFieldsAreLeftOut) {
  // precision is written even when empty, unlike the other fields of this record.
  Json j = ResolveOutput{};
  EXPECT_EQ(j.dump(), R"({"precision":""})");
  IndexOutput i;
  i.IndexerName = "idx";
  j = i;
  EXPECT_FALSE(j.contains("indexer_version"));
  EXPECT_EQ(j["indexer_name"], "idx");
  j = ListOutput{};
  // An empty list still appears as [], so a script can loop over indexes without testing for the
  // key.
  EXPECT_EQ(j.dump(), R"({"indexes":[]})");
}

}  // namespace
}  // namespace vn::cmd::codeintel
