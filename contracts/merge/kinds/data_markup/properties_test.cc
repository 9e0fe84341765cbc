/*
 * Runs whole texts through TryAutoMerge and ValidateMerged under a .properties name and compares
 * the exact text or reason that comes back. The merge cases cover order, comments, escapes and
 * line ends, along with inputs that must be refused, where nullopt is the expected result. The
 * validation cases check which duplicate or syntax error is reported.
 */
#include <gtest/gtest.h>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

struct PropCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

TEST(PropertiesMerge, MergesEntriesByKey) {
  // The blank line makes # app the leading comment, while # the b belongs to b. The three entries
  // use different separators, which must come back as written.
  const std::string base = "# app\n\na=1\n# the b\nb = 2\nc: 3\n";
  // The text with a NUL needs its length given, since a string built from the bare literal would
  // end at that byte.
  PropCase cases[] = {
      {"different entries changed, theirs' order", base,
       "# app\n\na=10\n# the b\nb = 2\nc: 3\n",
       "# app\n\nc: 30\na=1\n# the b\nb = 2\n",
       // ours' a keeps the blank line it had after the leading comments.
       "# app\n\nc: 30\n\na=10\n# the b\nb = 2\n"},
      {"each side's insertion stays between its neighbours", base,
       "# app\n\na=1\nx=1\n# the b\nb = 2\nc: 3\n",
       "# app\n\na=1\n# the b\nb = 2\nc: 3\nd=4\n",
       "# app\n\na=1\nx=1\n# the b\nb = 2\nc: 3\nd=4\n"},
      {"a doc comment and the value of one entry", base,
       "# app\n\na=1\n# the bee\nb = 2\nc: 3\n",
       "# app\n\na=1\n# the b\nb = 20\nc: 3\n", std::nullopt},
      {"a continued value and escapes", "k = first \\\n    second\na\\=b = c\n",
       "k = first \\\n    second\na\\=b = d\n",
       "z=0\nk = first \\\n    second\na\\=b = c\n",
       "z=0\nk = first \\\n    second\na\\=b = d\n"},
      {"a floating comment", base, "# app\n\na=1\n# lost\n\nb = 2\nc: 3\n",
       "# app\n\na=9\n# the b\nb = 2\nc: 3\n", std::nullopt},
      {"a continuation on the last line", "a=1\n", "a=1\nb=\\", "a=2\n",
       std::nullopt},
      {"a bad escape", "a=1\n", "a=\\u12\n", "a=2\n", std::nullopt},
      {"a lone carriage return", "a=1\n", "a=2\rb=1\n", "a=3\n", std::nullopt},
      {"a NUL", "a=1\n", std::string("a=\0\n", 4), "b=1\n", std::nullopt},
      {"no final line feed", "a=1\nb=2", "a=10\nb=2", "a=1\nb=20",
       "a=10\nb=20"},
      {"CRLF comes back CRLF", "a=1\r\nb=2\r\n", "a=10\r\nb=2\r\n",
       "a=1\r\nb=20\r\n", "a=10\r\nb=20\r\n"},
  };
  for (const PropCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("app.properties", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// Both sides insert an entry between a comment and the entry it documents:
// the comment stays once, above both insertions, as each side had it.
TEST(PropertiesMerge, ACommentStaysWithTheEntryItDocuments) {
  // When each side is read, its new entry takes the comment and the blank line above it; both go
  // back to javax.xml.parsers before matching, and theirs' insertion is written before ours'.
  const std::string base = "a=1\n\n# The parser to use.\njavax.xml.parsers=x\n";
  EXPECT_EQ(TryAutoMerge("jaxp.properties", base,
                         "a=1\n\n# The parser to use.\nours=1\n"
                         "javax.xml.parsers=x\n",
                         "a=1\n\n# The parser to use.\ntheirs=2\n"
                         "javax.xml.parsers=x\n"),
            "a=1\n\n# The parser to use.\ntheirs=2\nours=1\n"
            "javax.xml.parsers=x\n");
}

TEST(PropertiesValidate, ReportsTheSmallestNewDuplicate) {
  // In the first case b repeats first in the text, yet a is reported, being the smaller key. In
  // the second the base already holds the duplicate, so the reason stays empty.
  struct Case {
    std::string base, merged, want;
  } cases[] = {
      {"a=1\nb=1\n", "b=1\nb=2\na=1\na=2\n", "properties: duplicate key \"a\""},
      {"a=1\na=2\n", "a=1\na=2\n", ""},
      {"a=1\n", "a=\\",
       "properties: merged output has invalid .properties "
       "syntax"},
  };
  for (const Case& c : cases) {
    // Both sides must be readable here, or the syntax error of the last case would not be
    // reported.
    Verdict v =
        ValidateMerged("a.properties", c.base, "o=1\n", "t=1\n", c.merged);
    EXPECT_EQ(v.reason, c.want) << c.merged;
  }
}

}  // namespace
}  // namespace vn::merge
