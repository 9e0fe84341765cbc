/*
 * Checks how Makefiles merge three ways by feeding small base, ours and theirs texts to the merge
 * calls and comparing the result with an exact text or with nullopt for a refusal. Many table rows
 * are edits of one shared base, so a row shows just what each side changed. Path classification is
 * checked on its own. The validator is also driven directly, with hand-written merged texts,
 * because it judges a result against its base whether or not a merge produced it.
 */
#include <gtest/gtest.h>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

struct MakeCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Swaps the first occurrence only, so a pattern must first appear at the spot a row means to edit.
// A pattern that is not found fails the test and returns the text unchanged, so a mistyped row
// cannot pass unnoticed as a side without edits.
std::string Replace(std::string s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The rows search this text for fragments such as "all test\n", "-O2" and "./app --test", each of
// which occurs once. An edit here that repeats or removes one of them shifts or breaks the rows
// built on it.
const std::string kBase =
    "# build\n"
    "\n"
    "CC = gcc\n"
    "CFLAGS := -O2\n"
    "\n"
    ".PHONY: all test\n"
    "\n"
    "all: app\n"
    "\n"
    "app: main.o\n"
    "\t$(CC) -o $@ $^\n"
    "\n"
    "test: app\n"
    "\t./app --test\n";

TEST(MakeMerge, MergesVariablesRulesAndPhony) {
  // Where both sides add at the same spot, the expected text puts theirs first: ours adds clean
  // and theirs adds lint after "all test", and the result reads "all test lint clean". Expected
  // texts are compared byte for byte, including blank lines, line ends and a missing final line
  // feed.
  MakeCase cases[] = {
      {"both add to the .PHONY list", kBase,
       Replace(kBase, "all test\n", "all test clean\n"),
       Replace(kBase, "all test\n", "all test lint\n"),
       Replace(kBase, "all test\n", "all test lint clean\n")},
      {"theirs removes a name ours keeps, ours adds one", kBase,
       Replace(kBase, "all test\n", "all test clean\n"),
       Replace(kBase, "all test\n", "all\n"),
       Replace(kBase, "all test\n", "all clean\n")},
      {"a .PHONY comment stays after the names",
       ".PHONY: all # the goals\nall:\n", ".PHONY: all x # the goals\nall:\n",
       ".PHONY: all y # the goals\nall:\n",
       ".PHONY: all y x # the goals\nall:\n"},
      {"different variables and recipes change", kBase,
       Replace(kBase, "CC = gcc", "CC = clang"),
       Replace(kBase, "./app --test", "./app --test --verbose"),
       Replace(Replace(kBase, "CC = gcc", "CC = clang"), "./app --test",
               "./app --test --verbose")},
      {"one variable changed differently", kBase, Replace(kBase, "-O2", "-O3"),
       Replace(kBase, "-O2", "-Os"), std::nullopt},
      {"a rule ours added before the first rule stays the default goal", kBase,
       Replace(kBase, "\nall: app\n", "\nfirst:\n\techo first\n\nall: app\n"),
       kBase + "\nclean:\n\trm -f app\n",
       Replace(kBase, "\nall: app\n", "\nfirst:\n\techo first\n\nall: app\n") +
           "\nclean:\n\trm -f app\n"},
      {"ours adds a variable under another", kBase,
       Replace(kBase, "CFLAGS := -O2\n", "CFLAGS := -O2\nLDFLAGS = -lm\n"),
       Replace(kBase, "CC = gcc", "CC = cc"),
       Replace(
           Replace(kBase, "CFLAGS := -O2\n", "CFLAGS := -O2\nLDFLAGS = -lm\n"),
           "CC = gcc", "CC = cc")},
      {"both add one directive", "A = 1\n", "A = 1\ninclude extra.mk\n",
       "A = 1\ninclude extra.mk\n", "A = 1\ninclude extra.mk\n"},
      {"both add a conditional block", "A = 1\n",
       "A = 1\nifdef X\nB = 1\nendif\n", "A = 1\nifdef Y\nB = 2\nendif\n",
       std::nullopt},
      {"one variable set twice", "A = 1\n", "A = 1\nA += 2\n", "A = 2\n",
       std::nullopt},
      {"one target in two rules", "all:\n", "all:\nx:\n\techo\nx: y\n",
       "all: z\n", std::nullopt},
      {"a recipe after a blank line, a comment before the next rule",
       "a:\n\n\techo a\n\n# b's\nb:\n\techo b\n",
       "a:\n\n\techo a\n\n# b's\nb:\n\techo b2\n",
       "a:\n\n\techo A\n\n# b's\nb:\n\techo b\n",
       "a:\n\n\techo A\n\n# b's\nb:\n\techo b2\n"},
      {"a rule added right below a variable stays there", "A = 1\nB = 2\n",
       "A = 1\nB = 2\nall:\n\techo\n", "A = 1\nB = 3\n",
       "A = 1\nB = 3\nall:\n\techo\n"},
      {"the empty lines above a rule as the versions set them",
       "A = 1\n\n\nall:\n\techo\n", "A = 1\n\n\nall:\n\techo\n\nx:\n\techo x\n",
       "A = 2\n\n\nall:\n\techo\nB = 1\n",
       "A = 2\n\n\nall:\n\techo\nB = 1\n\nx:\n\techo x\n"},
      {"the empty lines above a rule set apart by the sides",
       "A = 1\n\nall:\n\techo\n", "A = 1\nall:\n\techo\nB = 1\n",
       "A = 1\n\n\nall:\n\techo\nC = 1\n", std::nullopt},
      {"colons inside parentheses and :=", "x := $(shell a:b)\na(b:c) : d\n",
       "x := $(shell a:b)\na(b:c) : d e\n", "x := $(shell a:c)\na(b:c) : d\n",
       "x := $(shell a:c)\na(b:c) : d e\n"},
      {"a tab-started line outside a rule", "A = 1\n", "A = 1\n\tB = 2\n",
       "A = 2\n", std::nullopt},
      {"a stray endif", "A = 1\n", "A = 1\nendif\n", "A = 2\n", std::nullopt},
      {"a define without endef", "A = 1\n", "A = 1\ndefine X\nx\n", "A = 2\n",
       std::nullopt},
      {"no final line feed anywhere", "A = 1", "A = 2", "A = 1\nB = 1",
       "A = 2\nB = 1"},
      {"a CRLF base and sides", "A = 1\r\nB = 1\r\n", "A = 2\r\nB = 1\r\n",
       "A = 1\r\nB = 2\r\n", "A = 2\r\nB = 2\r\n"},
      {"mixed line endings", "A = 1\nB = 1\n", "A = 2\r\nB = 1\n",
       "A = 1\nB = 2\n", std::nullopt},
      {"a lone carriage return", "A = 1\n", "A = 2\rB = 1\n", "A = 1\nC = 1\n",
       std::nullopt},
      {"a NUL", "A = 1\n", std::string("A = \0\n", 6), "A = 1\nC = 1\n",
       std::nullopt},
      {"a floating comment", "A = 1\nB = 1\n", "A = 1\n# x\n\nB = 1\n",
       "A = 1\nB = 2\n", std::nullopt},
      {"three empty files", "", "", "", ""},
  };
  // Comparing optionals keeps a refusal apart from an empty result: the row with three empty files
  // expects a merge that succeeds with an empty text, not nullopt.
  for (const MakeCase& c : cases) {
    EXPECT_EQ(tryAutoMergeRaw("Makefile", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// Both sides insert an item between a comment and the item it documents: the
// merge would write both insertions above the comment, away from where the
// sides put them, so it refuses.
TEST(MakeMerge, ACommentStaysWithTheItemItDocuments) {
  // OURS and THEIRS neither read nor set each other, so the order of the two settings gives no
  // reason to refuse; the comment above the rule does.
  EXPECT_EQ(
      TryAutoMerge("Makefile", "CC = cc\n\n# Build it.\nall:\n\tcc a.c\n",
                   "CC = cc\n\n# Build it.\nOURS = 1\nall:\n\tcc a.c\n",
                   "CC = cc\n\n# Build it.\nTHEIRS = 2\nall:\n\tcc a.c\n"),
      std::nullopt);
}

TEST(MakeMerge, DispatchNamesIgnoreCase) {
  // The list covers a path with a directory, the GNU spelling and a file known by its extension
  // alone, each in varying case.
  for (const char* path :
       {"Makefile", "src/makefile", "GNUmakefile", "MAKEFILE", "rules.MK"}) {
    EXPECT_EQ(ClassifyMergePath(path), FileKind::kMake) << path;
  }
  // A name that merely begins with Makefile is not taken for one.
  EXPECT_EQ(ClassifyMergePath("Makefile.am"), std::nullopt);
}

TEST(MakeMerge, DeepNestingIsRefused) {
  std::string conds;
  // The blocks are balanced, 100000 openings and as many closings, so the refusal cannot be put
  // down to a missing endif. Code that recursed once per level could run out of stack here instead
  // of returning.
  for (int i = 0; i < 100000; ++i) conds += "ifdef A\n";
  for (int i = 0; i < 100000; ++i) conds += "endif\n";
  EXPECT_EQ(
      TryAutoMerge("Makefile", "A = 1\n", "A = 2\n" + conds, "A = 1\nB = 1\n"),
      std::nullopt);
}

// A repeated target is reported only when the merge raised its count: install going from one rule
// to two is an error, two in both texts is not. Double-colon rules and .PRECIOUS may repeat.
// Unbalanced conditionals are likewise reported only when the base was balanced, so the base
// holding a lone endif lets a bad merged text through.
TEST(MakeValidate, CountsTargetsAgainstTheBase) {
  struct Case {
    std::string base, merged, want;
  } cases[] = {
      {"install:\n\tcp a b\n", "install:\n\tcp a b\ninstall:\n\tcp c d\n",
       "makefile: duplicate target \"install\""},
      {"install:\n", ".PRECIOUS: a\n.PRECIOUS: b\ninstall::\ninstall::\n", ""},
      {"install:\ninstall:\n", "install:\ninstall:\n", ""},
      {"ifdef A\nB=1\nendif\n", "ifdef A\nB=1\n",
       "makefile: merged output has syntax or unbalanced conditional error"},
      {"endif\n", "ifdef A\n", ""},
  };
  for (const Case& c : cases) {
    // Both sides are fixed, well-formed one-line texts, so the verdict in each row turns on the
    // base and the merged text alone.
    Verdict v =
        ValidateMerged("Makefile", c.base, "X = 1\n", "Y = 1\n", c.merged);
    // An empty want stands for a valid verdict, which must have no reason and have ok set.
    EXPECT_EQ(v.reason, c.want) << c.merged;
    EXPECT_EQ(v.ok, c.want.empty()) << c.merged;
  }
}

// Both sides insert statements at one place: where one sets a variable
// that the other reads or sets, or includes a file beside a setting, the
// order the merge picks changes what the file means, so it refuses;
// statements apart from each other merge.
TEST(MakeMerge, RefusesOrderDependentInsertionsAtOnePlace) {
  const std::string base = "A = 1\nZ = 0\n";
  // Puts the line between A and Z, so both sides of a row insert into the same gap. The line has
  // to bring its own line feed, or it would run into "Z = 0".
  auto at = [&](std::string_view line) {
    return "A = 1\n" + std::string(line) + "Z = 0\n";
  };
  // In the first row := expands at once, so B becomes 5 if "A = 5" lands above it and 1 if it
  // lands below.
  struct Case {
    std::string name, ours, theirs;
    bool merges;
  } cases[] = {
      {"one reads what the other sets", at("B := $(A)\n"), at("A = 5\n"),
       false},
      {"both set one variable", at("C ?= 1\n"), at("C += 2\n"), false},
      {"an include beside a setting", at("include m.mk\n"), at("D = 1\n"),
       false},
      {"apart from each other", at("B := 2\n"), at("C := 3\n"), true},
  };
  for (const Case& c : cases) {
    // Only success or refusal is checked, so the order given to the two independent settings is
    // left open here.
    EXPECT_EQ(TryAutoMerge("Makefile", base, c.ours, c.theirs).has_value(),
              c.merges)
        << c.name;
  }
}

}  // namespace
}  // namespace vn::merge
