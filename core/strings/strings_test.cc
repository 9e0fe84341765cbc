/*
 * Checks the string helpers on small tables and single calls. Each trimming row runs through the
 * Unicode and the ASCII form, so the rows show where the two part, and each splitting row is
 * joined again to show that nothing is lost.
 */
#include "core/strings/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vn::strings {
namespace {

using Pieces = std::vector<std::string>;

TEST(Strings, Trim) {
  struct Case {
    std::string_view in, space, ascii;
  } cases[] = {
      {"  a b \t\n", "a b", "a b"},
      {"", "", ""},
      {" \r\n\v\f", "", ""},
      // A no-break space is Unicode white space, not ASCII.
      {"\u00a0x\u00a0", "x", "\u00a0x\u00a0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.space) << c.in;
    EXPECT_EQ(Trim(c.in), c.space) << c.in;
    EXPECT_EQ(TrimASCIISpace(c.in), c.ascii) << c.in;
  }
  // The accented capital is outside ASCII and must come through unchanged.
  EXPECT_EQ(TrimLower("  Hello WORLD\u00c9 "), "hello world\u00c9");
  EXPECT_EQ(ToLower("MiXeD-09"), "mixed-09");
}

TEST(Strings, JoinAndSplitAreInverse) {
  struct Case {
    std::string_view joined;
    Pieces pieces;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a,b,,c", {"a", "b", "", "c"}},
      {",a,", {"", "a", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.joined, ','), c.pieces) << c.joined;
    EXPECT_EQ(Join(c.pieces, ","), c.joined) << c.joined;
  }
  // No pieces and one empty piece both join to "", so splitting "" can't tell them apart and gives
  // one empty piece.
  EXPECT_EQ(Join(Pieces{}, ", "), "");
  EXPECT_EQ(Join(Pieces{"x", "y"}, " or "), "x or y");
}

TEST(Strings, Prefixes) {
  EXPECT_EQ(StripPrefix("refs/heads/main", "refs/heads/"), "main");
  EXPECT_EQ(StripPrefix("main", "refs/"), "main");
  EXPECT_EQ(StripSuffix("file.tar.gz", ".gz"), "file.tar");
  EXPECT_EQ(StripSuffix("gz", "file.gz"), "gz");
  std::string_view s = "--flag=v";
  EXPECT_TRUE(ConsumePrefix(&s, "--"));
  EXPECT_EQ(s, "flag=v");
  // The second try finds no "--" and must leave s alone.
  EXPECT_FALSE(ConsumePrefix(&s, "--"));
  EXPECT_EQ(s, "flag=v");
}

}  // namespace
}  // namespace vn::strings
