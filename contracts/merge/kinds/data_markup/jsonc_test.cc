/*
 * Drives the merge and validation of JSON with comments through TryAutoMerge and ValidateMerged,
 * so a path, not a direct call, picks the code under test. The merge cases are a table of base,
 * ours, theirs and the exact bytes wanted, with nullopt for a refusal. The validation cases pass a
 * merged text directly and look at the verdict. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

struct JsoncCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

TEST(JSONCMerge, MergesMembersWithTheirComments) {
  // Several cases share this base, and their wanted texts repeat its bytes, so an edit here must
  // be carried into them. Its trailing comma matters: a rebuilt object keeps one whenever base has
  // it, so an added last member is also written with a comma.
  const std::string base =
      "// settings\n{\n  // the target\n  \"target\": \"es5\", // old\n"
      "  \"strict\": true,\n}\n";
  // In the insertion case, "t" and "o" both go in below the comment about b, so each side reads
  // that comment as its own member's; it is written once, above "t", and "o" follows from its key
  // on. The floating case refuses although "x" and "y" changed separately, because the blank line
  // under the comment leaves its owner unclear. The NUL string needs its explicit length of 10,
  // since a plain literal would end at the NUL.
  JsoncCase cases[] = {
      {"members added on both sides keep their comments", base,
       "// settings\n{\n  // the target\n  \"target\": \"es5\", // old\n"
       "  \"strict\": true,\n  /* ours */ \"a\": 1,\n}\n",
       "// settings\n{\n  // the target\n  \"target\": \"es5\", // old\n"
       "  \"b\": \"x && y\", // theirs\n  \"strict\": true,\n}\n",
       "// settings\n{\n  // the target\n  \"target\": \"es5\", // old\n"
       "  \"b\": \"x && y\", // theirs\n  \"strict\": true,\n"
       "  /* ours */ \"a\": 1,\n}\n"},
      {"blank lines and blanks after a comma between members stay",
       "{\n  // c\n  \"a\": 1,  \n\n  \"b\": 2\n}\n",
       "{\n  // c\n  \"a\": 5,  \n\n  \"b\": 2\n}\n",
       "{\n  // c\n  \"a\": 1,  \n\n  \"b\": 3\n}\n",
       "{\n  // c\n  \"a\": 5,  \n\n  \"b\": 3\n}\n"},
      {"the white space between two members set apart by the sides",
       "{\n  \"a\": 1,\n\n  \"b\": 2\n}\n", "{\n  \"a\": 5,\n  \"b\": 2\n}\n",
       "{\n  \"a\": 1,\n\n\n  \"b\": 3\n}\n", std::nullopt},
      {"a comment changed by ours, a value by theirs", base,
       "// settings\n{\n  // the target, kept low\n  \"target\": \"es5\", "
       "// old\n  \"strict\": true,\n}\n",
       "// settings\n{\n  // the target\n  \"target\": \"es5\", // old\n"
       "  \"strict\": false,\n}\n",
       "// settings\n{\n  // the target, kept low\n  \"target\": \"es5\", "
       "// old\n  \"strict\": false,\n}\n"},
      {"a comment and the value of one member: both kept", base,
       "// settings\n{\n  // the target, kept low\n  \"target\": \"es5\", "
       "// old\n  \"strict\": true,\n}\n",
       "// settings\n{\n  // the target\n  \"target\": \"es6\", // old\n"
       "  \"strict\": true,\n}\n",
       "// settings\n{\n  // the target, kept low\n  \"target\": \"es6\", "
       "// old\n  \"strict\": true,\n}\n"},
      {"one inline comment changed differently", base,
       "// settings\n{\n  // the target\n  \"target\": \"es5\", // a\n"
       "  \"strict\": true,\n}\n",
       "// settings\n{\n  // the target\n  \"target\": \"es5\", // b\n"
       "  \"strict\": true,\n}\n",
       std::nullopt},
      {"a floating comment in an object both changed",
       "{\n  // a\n\n  \"x\": 1,\n  \"y\": 2\n}\n",
       "{\n  // a\n\n  \"x\": 10,\n  \"y\": 2\n}\n",
       "{\n  // a\n\n  \"x\": 1,\n  \"y\": 20\n}\n", std::nullopt},
      {"insertions between comments and their members, nested and not",
       "{\n  \"x\": {\n    \"a\": 1,\n    // about b\n    \"b\": 2\n  },\n"
       "  // about z\n  \"z\": 3\n}\n",
       "{\n  \"x\": {\n    \"a\": 1,\n    // about b\n    \"o\": 1,\n    "
       "\"b\": 2\n  },\n  // about z\n  \"p\": 1,\n  \"z\": 3\n}\n",
       "{\n  \"x\": {\n    \"a\": 1,\n    // about b\n    \"t\": 2,\n    "
       "\"b\": 2\n  },\n  // about z\n  \"z\": 3\n}\n",
       "{\n  \"x\": {\n    \"a\": 1,\n    // about b\n    \"t\": 2,\n    "
       "\"o\": 1,\n    \"b\": 2\n  },\n  // about z\n  \"p\": 1,\n  "
       "\"z\": 3\n}\n"},
      {"a NUL", "{}", std::string("{\"a\": \"\0\"}", 10), "{\"b\":1}",
       std::nullopt},
      {"an unterminated block comment", "{}", "{} /* x", "{\"a\":1}",
       std::nullopt},
      {"CRLF and a byte-order mark",
       "\xEF\xBB\xBF{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}",
       "\xEF\xBB\xBF{\r\n  \"a\": 10,\r\n  \"b\": 2\r\n}",
       "\xEF\xBB\xBF{\r\n  \"a\": 1,\r\n  \"b\": 20\r\n}",
       "\xEF\xBB\xBF{\r\n  \"a\": 10,\r\n  \"b\": 20\r\n}"},
  };
  // Both sides changed the array, so a refusal is due at any depth; the point is that 100000
  // nested brackets return at all, without recursion using up the stack.
  EXPECT_EQ(
      TryAutoMerge("a.jsonc", "[]",
                   std::string(100000, '[') + std::string(100000, ']'), "[1]"),
      std::nullopt);
  for (const JsoncCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("tsconfig.json", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// The repeated "a" fails when Object cannot insert the key a second time. The reason is compared
// word for word, so the message and this test change together.
TEST(JSONCValidate, ReportsWhatDoesNotRead) {
  EXPECT_EQ(ValidateMerged("x.jsonc", "{}", "{\"o\":1}", "{\"t\":1}",
                           "{\"a\":1, \"a\":2}")
                .reason,
            "jsonc: merged output has syntax error or duplicate key");
  // A base that does not read itself excuses the merged text, so even a lone closing brace passes.
  EXPECT_TRUE(ValidateMerged("x.jsonc", "{", "{\"o\":1}", "{\"t\":1}", "}").ok);
  EXPECT_TRUE(ValidateMerged("x.jsonc", "{}", "{\"o\":1}", "{\"t\":1}",
                             "{/*c*/\"a\":1,}")
                  .ok);
}

}  // namespace
}  // namespace vn::merge
