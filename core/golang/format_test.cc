/*
 * The formatter is tested on whole files: a table of inputs is compared byte for byte with the
 * expected text, and a second table checks the errors for text that does not parse. A last test
 * covers build constraints, which are read from both comment forms into one expression and written
 * back as "+build" lines. The tables are independent of each other and need no files on disk.
 */
#include "core/golang/format.h"

#include <gtest/gtest.h>

#include <string>

#include "core/golang/build_constraint.h"

namespace vn::golang {
namespace {

// Each output is what gofmt writes for the input.
TEST(FormatSource, LaysOutFilesAsGofmtDoes) {
  // The name describes the rule a case is about and labels its failures, as the source alone would
  // be hard to recognize in the output.
  struct Case {
    std::string name, src, want;
  } cases[] = {
      {"imports sorted by run, duplicates dropped, comments kept",
       "package p\n\nimport (\n\t\"os\"\n\t\"fmt\" // "
       "printing\n\t\"os\"\n\n\tz \"zeta\"\n\t\"alpha\"\n)\n",
       "package p\n\nimport (\n\t\"fmt\" // "
       "printing\n\t\"os\"\n\n\t\"alpha\"\n\tz \"zeta\"\n)\n"},
      {"columns aligned, blank lines folded, numbers canonical",
       "package p\n\nconst (\n\ta = 0X1F // hex\n\tlonger = 1E5\n\n\n\tc = "
       "0B101 // binary\n)\n\nvar x = 012i\n",
       "package p\n\nconst (\n\ta      = 0x1F // hex\n\tlonger = 1e5\n\n\tc = "
       "0b101 // binary\n)\n\nvar x = 12i\n"},
      {"struct fields and tags aligned",
       "package p\n\ntype T struct {\n\tName string `json:\"name\"`\n\tAge int "
       "// years\n\tEmbedded\n}\n",
       "package p\n\ntype T struct {\n\tName string `json:\"name\"`\n\tAge  "
       "int    // years\n\tEmbedded\n}\n"},
      {"build lines gathered and completed",
       "// +build linux,amd64 darwin\n\n// Package p does things.\npackage p\n",
       "//go:build (linux && amd64) || darwin\n// +build linux,amd64 "
       "darwin\n\n// Package p does things.\npackage p\n"},
      {"doc comment in the standard layout",
       "package p\n\n// F does ``this''.\n//   code\n// - not a list\n//\n//  "
       "- a list\n//  - more\n//go:noinline\nfunc F() {}\n",
       "package p\n\n// F does \u201cthis\u201d.\n//\n//\tcode\n//\n// - not a "
       "list\n//\n//   - a list\n//   - more\n//\n//go:noinline\nfunc F() "
       "{}\n"},
      {"short function body on one line, binary spacing by depth",
       "package p\n\nfunc f(a, b int) int { return a*b + (a - b)*2 }\n\nfunc "
       "g() {\n\tx := []int{1,\n\t\t2, 3}\n\t_ = x[1 : len(x)-1]\n}\n",
       "package p\n\nfunc f(a, b int) int { return a*b + (a-b)*2 }\n\nfunc g() "
       "{\n\tx := []int{1,\n\t\t2, 3}\n\t_ = x[1 : len(x)-1]\n}\n"},
      {"label, switch and comments in place",
       "package p\n\nfunc f(x int) {\nloop:\n\tfor {\n\t\tswitch x {\n\t\tcase "
       "1: // one\n\t\t\tbreak loop\n\t\t/* two */ case 2:\n\t\t}\n\t}\n}\n",
       "package p\n\nfunc f(x int) {\nloop:\n\tfor {\n\t\tswitch x {\n\t\tcase "
       "1: // one\n\t\t\tbreak loop\n\t\t\t/* two */\n\t\tcase "
       "2:\n\t\t}\n\t}\n}\n"},
      {"multi-line raw string ends alignment",
       "package p\n\nvar (\n\ta = `x\ny` // c1\n\tbbbbbb = 1 // c2\n)\n",
       "package p\n\nvar (\n\ta = `x\ny`  // c1\n\tbbbbbb = 1 // c2\n)\n"},
  };
  for (const Case& c : cases) {
    std::expected<std::string, std::string> got = FormatSource("a.go", c.src);
    // Has to be an ASSERT, since the next lines dereference the result. The error text is read
    // only when the assertion fails, the one case in which there is an error.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
    // Formatting is idempotent.
    EXPECT_EQ(FormatSource("a.go", *got).value_or("?"), c.want) << c.name;
  }
}

// Inputs are refused with the file name and position in front. The 5000 nested parentheses are
// checked by "a.go:2:" alone, so that case fixes the line but neither column nor wording.
TEST(FormatSource, RefusesWhatDoesNotParse) {
  struct Case {
    std::string src, error;
  } cases[] = {
      {"package p\nfunc f() {\n", "a.go:2:12: expected '}', found 'EOF'"},
      {"func f() {}\n", "a.go:1:1: expected 'package', found 'func'"},
      {"package p\nvar x = " + std::string(5000, '(') + "1" +
           std::string(5000, ')') + "\n",
       "a.go:2:"},
  };
  for (const Case& c : cases) {
    std::expected<std::string, std::string> got = FormatSource("a.go", c.src);
    ASSERT_FALSE(got.has_value()) << c.src;
    // Compared as a prefix, so further text after the expected message does not fail the case.
    EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
  }
}

// In a "+build" line a blank means or, a comma means and, and separate lines are joined by and. So
// "linux && (amd64 || arm64)" needs two lines, while "!(a && b)" becomes "!a || !b" and fits on
// one as "!a !b".
TEST(BuildConstraint, ReadsBothFormsAndWritesPlusBuildLines) {
  struct Case {
    std::string line, expr;
    std::vector<std::string> plus;
  } cases[] = {
      {"//go:build linux && (amd64 || arm64)",
       "linux && (amd64 || arm64)",
       {"// +build linux", "// +build amd64 arm64"}},
      {"//go:build !(a && b)", "!(a && b)", {"// +build !a !b"}},
      {"//go:build (a)", "a", {"// +build a"}},
      {"// +build a,!b c", "(a && !b) || c", {"// +build a,!b c"}},
      {"// +build !!a", "ignore", {"// +build ignore"}},
  };
  for (const Case& c : cases) {
    std::optional<BuildExpr> x = ParseBuildLine(c.line);
    // Stops the test when a line is not recognized, because the expression is dereferenced right
    // after.
    ASSERT_TRUE(x.has_value()) << c.line;
    // Written from the parsed expression, so redundant parentheses vanish: "(a)" comes out as "a".
    // A double negation in a "+build" line is read as the tag "ignore".
    EXPECT_EQ(x->String(), c.expr) << c.line;
    EXPECT_EQ(PlusBuildLines(*x), c.plus) << c.line;
  }
  // A missing operand, a double negation in the "go:build" form, and a word that merely begins
  // with "go:build" are all refused.
  EXPECT_FALSE(ParseBuildLine("//go:build a &&").has_value());
  EXPECT_FALSE(ParseBuildLine("//go:build !!a").has_value());
  EXPECT_FALSE(ParseBuildLine("//go:buildx").has_value());
  // Extra blanks before the plus sign are accepted, but "+build" must be a whole word, so
  // "+builds" does not count.
  EXPECT_TRUE(IsPlusBuildLine("//   +build x"));
  EXPECT_FALSE(IsPlusBuildLine("// +builds x"));
}

}  // namespace
}  // namespace vn::golang
