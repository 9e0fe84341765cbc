// A comment a side writes right below the last line of a declaration, or
// right above it, that the other side deletes whole tells of what is gone:
// dropped, it is a side's line lost; kept, it stands beside the next
// declaration as if it told of that one. Every kind that reads comments
// refuses such a merge, whatever it would have written.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

TEST(OrphanedComments, AppendedBesideADeletedDeclarationRefuse) {
  struct Case {
    const char* path;
    std::string before;   // what stands above the declaration
    std::string decl;     // the declaration ours deletes
    std::string after;    // what stands below it
    std::string comment;  // what theirs writes right below its last line
  } cases[] = {
      {"a.toml", "v = 1\n\n", "[b]\ny = 2\n", "", "# about b\n"},
      {"a.ini", "[a]\nx=1\n\n", "[b]\ny=2\n", "", "; about b\n"},
      {"BUILD", "cc_library(name = \"a\")\n\n", "b = _b\n", "", "# about b\n"},
      {"a.yaml", "a: 1\n", "b: 2\n", "c: 3\n", "# about b\n"},
      {"main.tf", "resource \"r\" \"a\" {\n  x = 1\n}\n\n",
       "resource \"r\" \"b\" {\n  x = 2\n}\n", "", "# about b\n"},
      {"a.rb", "def a\n  1\nend\n\n", "def b\n  2\nend\n", "", "# about b\n"},
      {"a.hs", "module M where\n\na :: Int\na = 1\n\n", "b :: Int\nb = 2\n", "",
       "-- about b\n"},
      {"a.erl", "-module(m).\n\na() -> 1.\n\n", "b() -> 2.\n", "",
       "% about b\n"},
      {"a.R", "a <- function(x) {\n  1\n}\n\n", "b <- function(x) {\n  2\n}\n",
       "", "# about b\n"},
      {"a.go", "package p\n\n", "import (\n\t\"fmt\"\n)\n", "\nfunc f() {}\n",
       "// about fmt\n"},
      // Fixed form writes its comments in the first column.
      {"a.f", "      PROGRAM P\n      X = 1\n      END\n\n",
       "      SUBROUTINE S\n      Y = 2\n      END\n", "", "C     ABOUT S\n"},
  };
  for (const Case& c : cases) {
    const std::string base = c.before + c.decl + c.after;
    const std::string ours = c.before + c.after;
    const std::string theirs = c.before + c.decl + c.comment + c.after;
    EXPECT_EQ(TryAutoMerge(c.path, base, ours, theirs), std::nullopt) << c.path;
    EXPECT_EQ(TryAutoMerge(c.path, base, theirs, ours), std::nullopt)
        << c.path << ", sides exchanged";
  }
}

// The comment keeps what it tells of where the other side rewrote that
// line rather than deleting it, or where a blank line parts the two.
TEST(OrphanedComments, BesideARewrittenLineOrPartedByABlankLineMerge) {
  EXPECT_EQ(
      TryAutoMerge("a.toml", "v = 1\n\n[b]\ny = 2\n", "v = 1\n\n[b]\ny = 3\n",
                   "v = 1\n\n[b]\ny = 2\n# about y\n"),
      "v = 1\n\n[b]\ny = 3\n# about y\n");
  EXPECT_EQ(TryAutoMerge("a.ini", "[a]\nx=1\n\n[b]\ny=2\n", "[a]\nx=1\n",
                         "[a]\nx=1\n\n[b]\ny=2\n\n; the new one\n[c]\nz=3\n"),
            "[a]\nx=1\n\n; the new one\n[c]\nz=3\n");
}

}  // namespace
}  // namespace vn::merge
