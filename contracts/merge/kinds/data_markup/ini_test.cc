/*
 * Runs small INI texts through TryAutoMerge as setup.cfg and through ValidateMerged as a.ini, so
 * both file endings are used. Merge results are compared byte for byte, which also pins the layout
 * the merge writes, and nullopt stands for a refusal. The validation table compares the reason,
 * empty for a valid verdict.
 */
#include <gtest/gtest.h>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

struct IniCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

TEST(INIMerge, MergesSectionsAndKeys) {
  // The first line is a comment set off by a blank line, so it belongs to the file, while "# the
  // name" belongs to the key below it.
  const std::string base =
      "; settings\n\n[server]\nhost = a\nport = 80\n\n[client]\n# the name\n"
      "name = c\n";
  // The layout shows in the row with top = 1: the result has a blank line before [a] that neither
  // side wrote. In the row on a floating comment the sides edit different sections, so each could
  // be taken whole, yet "# gone?" would be lost and the merge refuses. The NUL row gives the
  // length 8 because a string made from the bare literal would stop at the NUL.
  IniCase cases[] = {
      {"keys added to one section on both sides", base,
       "; settings\n\n[server]\nx = 1\nhost = a\nport = 80\n\n[client]\n"
       "# the name\nname = c\n",
       "; settings\n\n[server]\nhost = a\ny = 2\nport = 80\n\n[client]\n"
       "# the name\nname = c\n",
       "; settings\n\n[server]\nx = 1\nhost = a\ny = 2\nport = 80\n\n[client]\n"
       "# the name\nname = c\n"},
      {"different keys of one section changed", base,
       "; settings\n\n[server]\nhost = b\nport = 80\n\n[client]\n# the name\n"
       "name = c\n",
       "; settings\n\n[server]\nhost = a\nport: 81\n\n[client]\n# the name\n"
       "name = c\n",
       "; settings\n\n[server]\nhost = b\nport: 81\n\n[client]\n# the name\n"
       "name = c\n"},
      {"one key changed on both sides", base,
       "; settings\n\n[server]\nhost = b\nport = 80\n\n[client]\n# the name\n"
       "name = c\n",
       "; settings\n\n[server]\nhost = d\nport = 80\n\n[client]\n# the name\n"
       "name = c\n",
       std::nullopt},
      {"a section only ours adds stays where ours put it", base,
       "; settings\n\n[new]\nk = v\n\n[server]\nhost = a\nport = 80\n\n"
       "[client]\n# the name\nname = c\n",
       "; settings\n\n[server]\nhost = a\nport = 80\n\n[client]\n# the name\n"
       "name = d\n",
       "; settings\n\n[new]\nk = v\n\n[server]\nhost = a\nport = 80\n\n"
       "[client]\n# the name\nname = d\n"},
      {"a floating comment in a section taken whole", base,
       "; settings\n\n[server]\nhost = a\nport = 80\n\n[client]\n# gone?\n\n"
       "name = c\n",
       "; settings\n\n[server]\nhost = z\nport = 80\n\n[client]\n# the name\n"
       "name = c\n",
       std::nullopt},
      {"keys before the first header added only by ours stay before it",
       "[a]\nx = 1\n", "top = 1\n[a]\nx = 1\n", "[a]\nx = 2\n",
       "top = 1\n\n[a]\nx = 2\n"},
      {"CRLF and no final line feed", "[a]\r\nx = 1\r\ny = 2",
       "[a]\r\nx = 10\r\ny = 2", "[a]\r\nx = 1\r\ny = 20",
       "[a]\r\nx = 10\r\ny = 20"},
      {"a continuation line", "[a]\nx = 1\n  more\ny = 2\n",
       "[a]\nx = 1\n  more\ny = 3\n", "[a]\nz = 0\nx = 1\n  more\ny = 2\n",
       "[a]\nz = 0\nx = 1\n  more\ny = 3\n"},
      {"a malformed header", "[a]\nx=1\n", "[a] x\nx=2\n", "[a]\nx=1\ny=1\n",
       std::nullopt},
      {"a NUL", "[a]\nx=1\n", std::string("[a]\nx=\0\n", 8), "[b]\n",
       std::nullopt},
      {"one key added in two letter cases", "[a]\nx = 1\n",
       "[a]\nx = 1\nKey = 1\n", "[a]\nx = 1\nkey = 2\n", std::nullopt},
      {"a key respelled against a change", "[a]\nkey = 1\nz = 1\n",
       "[a]\nKey = 1\nz = 1\n", "[a]\nkey = 2\nz = 1\n", std::nullopt},
  };
  for (const IniCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("setup.cfg", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// Both sides insert a key between a comment and the key it documents: the
// comment stays once, above both insertions, as each side had it.
TEST(INIMerge, ACommentStaysWithTheKeyItDocuments) {
  // Both insertions fall in the same place, between x and port, and theirs comes out before ours.
  EXPECT_EQ(TryAutoMerge("setup.cfg", "[a]\nx = 1\n; the port\nport = 80\n",
                         "[a]\nx = 1\n; the port\nours = 1\nport = 80\n",
                         "[a]\nx = 1\n; the port\ntheirs = 2\nport = 80\n"),
            "[a]\nx = 1\n; the port\ntheirs = 2\nours = 1\nport = 80\n");
}

TEST(INIValidate, ReportsDuplicates) {
  // Port repeats port, as keys are counted in lower case. In the last row base has a broken
  // header, so even a merged text that cannot be read passes.
  struct Case {
    std::string base, merged, want;
  } cases[] = {
      {"[server]\nport=1\n", "[server]\nport=1\nport=2\n",
       "ini: duplicate key \"server.port\""},
      {"[server]\nport=1\n", "[server]\nport=1\nPort=2\n",
       "ini: duplicate key \"server.port\""},
      {"[a]\n", "[a]\n[a]\n", "ini: duplicate section [a]"},
      {"[a]\n", "[a\n", "ini: merged output has invalid INI syntax"},
      {"[a\n", "x", ""},
  };
  for (const Case& c : cases) {
    // Both sides are readable, which the row with the unclosed header needs for its reason to be
    // given.
    Verdict v = ValidateMerged("a.ini", c.base, "[o]\n", "[t]\n", c.merged);
    EXPECT_EQ(v.reason, c.want) << c.merged;
  }
}

}  // namespace
}  // namespace vn::merge
