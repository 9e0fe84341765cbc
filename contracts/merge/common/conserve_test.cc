#include "contracts/merge/common/conserve.h"

#include <gtest/gtest.h>

namespace vn::merge {
namespace {

// Each case is one merge result judged against its inputs: ok, or the start
// of the fault's text. Base has three functions, each side edits one.
TEST(ConservationFault, JudgesEachResultUnitByUnit) {
  const std::string base = "int a;\n\nvoid f() {\n  g();\n}\n\nint b;\n";
  const std::string ours = "int a = 1;\n\nvoid f() {\n  g();\n}\n\nint b;\n";
  const std::string theirs = "int a;\n\nvoid f() {\n  g();\n}\n\nint b = 2;\n";
  struct Case {
    std::string name;
    std::string ours, theirs, merged;
    unsigned renders;
    std::string fault;  // empty: kept
  } cases[] = {
      {"both sides' changes", ours, theirs,
       "int a = 1;\n\nvoid f() {\n  g();\n}\n\nint b = 2;\n", 0, ""},
      {"an unchanged line lost", ours, theirs,
       "int a = 1;\n\nvoid f() {\n}\n\nint b = 2;\n", 0,
       "merge: base line 4 (\"g();\"), which neither side changed, is "
       "missing or out of order"},
      {"an unchanged line moved", ours, theirs,
       "void f() {\n  g();\n}\n\nint a = 1;\n\nint b = 2;\n", 0,
       "merge: base line 3"},
      {"moved where the kind sets the order", ours, theirs,
       "void f() {\n  g();\n}\n\nint a = 1;\n\nint b = 2;\n", kRendersOrder,
       ""},
      {"a side's change lost", ours, theirs,
       "int a = 1;\n\nvoid f() {\n  g();\n}\n\nint b;\n", 0,
       "merge: line \"int b;\" stands 1 times, more than the sides give (0)"},
      {"an unchanged line twice", ours, theirs,
       "int a = 1;\n\nvoid f() {\n  g();\n  g();\n}\n\nint b = 2;\n", 0,
       "merge: line \"g();\" stands 2 times, more than the sides give (1)"},
      {"a line neither side has", ours, theirs,
       "int a = 1;\n\nvoid f() {\n  g();\n}\n\nint b = 2;\nint c;\n", 0,
       "merge: line \"int c;\" stands 1 times, more than the sides give (0)"},
      {"a line both sides add may stand twice", "int x;\n" + ours,
       theirs + "int x;\n",
       "int x;\nint a = 1;\n\nvoid f() {\n  g();\n}\n\nint b = 2;\nint x;\n", 0,
       ""},
      {"a function both sides renamed differently, kept twice",
       "int a;\n\nvoid g() {\n  g();\n}\n\nint b;\n",
       "int a;\n\nvoid h() {\n  g();\n}\n\nint b;\n",
       "int a;\n\nvoid g() {\n  g();\n}\nvoid h() {\n  g();\n}\n\nint b;\n", 0,
       "merge: line \"g();\" stands 2 times"},
      {"a side's deletion undone", "int a;\n\nint b;\n", theirs,
       "int a;\n\nvoid f() {\n  g();\n}\n\nint b = 2;\n", 0,
       "merge: line \"\" stands 2 times, more than the sides give (1)"},
      {"a function one side deleted and the other renamed, kept renamed",
       "int a;\n\nint b;\n", "int a;\n\nvoid h() {\n  g();\n}\n\nint b;\n",
       "int a;\n\nvoid h() {\n  g();\n}\n\nint b;\n", kRendersLayout,
       "merge: base line 3 (\"void f() {\") is deleted by one side and "
       "changed by the other"},
      {"white space changed", ours, theirs,
       "int a = 1;\n\nvoid f() {\n\tg();\n}\n\nint b = 2;\n", 0,
       "merge: base line 4"},
      {"an extra blank line", ours, theirs,
       "int a = 1;\n\nvoid f() {\n  g();\n}\n\n\nint b = 2;\n", 0,
       "merge: line \"\" stands 3 times"},
      {"blank lines the kind's", ours, theirs,
       "int a = 1;\nvoid f() {\n  g();\n}\n\n\nint b = 2;\n",
       kRendersBlankLines, ""},
      {"line ends changed", ours, theirs,
       "int a = 1;\r\n\r\nvoid f() {\r\n  g();\r\n}\r\n\r\nint b = 2;\r\n", 0,
       "merge: base line 2"},
      {"line ends and a byte-order mark the kind's", ours, theirs,
       "\xEF\xBB\xBFint a = 1;\r\n\r\nvoid f() {\r\n  g();\r\n}\r\n\r\nint b "
       "= 2;",
       kRendersLineEnds, ""},
      {"layout the kind's", ours, theirs,
       "int a = 1;\nvoid f()\n{\n    g();\n}\nint b = 2;\n", kRendersLayout,
       ""},
      {"a token of an unchanged line lost under layout", ours, theirs,
       "int a = 1;\nvoid f()\n{\n    g;\n}\nint b = 2;\n", kRendersLayout,
       "merge: base line 4 (\"g();\")"},
      {"a line moved to another depth", ours, theirs,
       "int a = 1;\nvoid f() {\n}\ng();\nint b = 2;\n",
       kRendersLayout | kKeepsIndentation, "merge: base line 4"},
      {"a line re-indented keeping its depth", ours, theirs,
       "int a = 1;\n\n\nvoid f() {\n  g();\n}\nint b = 2;\n",
       kRendersLayout | kKeepsIndentation, ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string> fault =
        ConservationFault(base, c.ours, c.theirs, c.merged, c.renders);
    if (c.fault.empty()) {
      EXPECT_EQ(fault, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(fault.has_value()) << c.name;
      EXPECT_TRUE(fault->starts_with(c.fault)) << c.name << ": " << *fault;
    }
  }
}

// A side deletes one of two equal blocks: no diff can tell which copy it
// meant, so where the other side changed the other copy the merge is not
// sure, whichever copy the line diff took as deleted.
TEST(ConservationFault, DeletionOfOneOfTwoEqualBlocks) {
  const std::string base = "x = 1\nf(x)\n\nx = 1\nf(x)\n\nend\n";
  const std::string one_block = "x = 1\nf(x)\n\nend\n";
  struct Case {
    std::string name, theirs, merged, fault;
  } cases[] = {
      {"the first copy changed", "y = 1\nf(x)\n\nx = 1\nf(x)\n\nend\n",
       "y = 1\nf(x)\n\nend\n",
       "merge: base line 1 (\"x = 1\") is deleted by one side and changed by "
       "the other"},
      {"the second copy changed", "x = 1\nf(x)\n\ny = 1\nf(x)\n\nend\n",
       "y = 1\nf(x)\n\nend\n", "merge: base line "},
      {"a line past both copies changed",
       "x = 1\nf(x)\n\nx = 1\nf(x)\n\nstop\n", "x = 1\nf(x)\n\nstop\n", ""},
  };
  for (const Case& c : cases) {
    for (const auto& [ours, theirs] :
         {std::pair{one_block, c.theirs}, std::pair{c.theirs, one_block}}) {
      std::optional<std::string> fault =
          ConservationFault(base, ours, theirs, c.merged);
      if (c.fault.empty()) {
        EXPECT_EQ(fault, std::nullopt) << c.name;
      } else {
        ASSERT_TRUE(fault.has_value()) << c.name;
        EXPECT_TRUE(fault->starts_with(c.fault)) << c.name << ": " << *fault;
      }
    }
  }
}

// Lists a kind merges element by element: what stays of the line, and its
// punctuation.
TEST(ConservationFault, ListsMergedWithinALine) {
  struct Case {
    std::string name, base, ours, theirs, merged;
    unsigned renders;
    bool kept;
  } cases[] = {
      {"names joined into one list", "x(a, b)\n", "x(a, b, c)\n",
       "x(a, d, b)\n", "x(a, d, b, c)\n", kRendersLayout, true},
      {"the same as a new line", "x(a, b)\n", "x(a, b, c)\n", "x(a, d, b)\n",
       "x(a, d, b, c)\n", 0, false},
      {"a trailing comma the layout's", "x(\n  a)\n", "x(\n  a, b)\n",
       "y\nx(\n  a)\n", "y\nx(\n  a,\n  b,\n)\n", kRendersLayout, true},
      {"a name lost from a list", "x(a, b)\n", "x(a, b, c)\n", "x(a, d, b)\n",
       "x(a, b, c)\n", kRendersLayout, true},
      {"two statements joined", "import z;\n", "import z;\nimport {a} 'm';\n",
       "import {b} \"m\";\nimport z;\n", "import {a, b} \"m\";\nimport z;\n",
       kRendersLayout, false},
      {"two statements joined, punctuation the kind's", "import z;\n",
       "import z;\nimport {a} 'm';\n", "import {b} \"m\";\nimport z;\n",
       "import {a, b} \"m\";\nimport z;\n", kRendersPunctuation, true},
      {"every name of a line removed, by one side or the other",
       "import A, {b} from \"m\";\nf();\n", "import A from \"m\";\nf();\n",
       "import {b} from \"m\";\nf();\n", "f();\n", kRendersLayout, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!ConservationFault(c.base, c.ours, c.theirs, c.merged, c.renders)
                   .has_value(),
              c.kept)
        << c.name;
  }
}

// A kind that sorts a block compares its rendered form, and the sides as
// written tell a deletion against a change that the sorting pairs apart.
// The one call with the written sides answers what the rendered rule and
// the written sides' rule (c) answer apart, whether or not a side is
// rendered (a side given as the same text is read once).
TEST(ConservationFault, ReadsTheSidesAsWrittenBesideTheirRenderedForm) {
  const std::string base = "import m;\nimport b;\nx\n";
  const std::string ours = "import m;\nx\n";               // deletes b
  const std::string theirs = "import m;\nimport z;\nx\n";  // b becomes z
  const std::string sorted_base = "import b;\nimport m;\nx\n";
  struct Case {
    std::string name;
    std::string_view rendered_base, rendered_ours, rendered_theirs, merged;
    const char* fault;  // nullptr: kept
  } cases[] = {
      {"theirs' change kept, ours' deletion lost", sorted_base, ours, theirs,
       "import m;\nimport z;\nx\n",
       "merge: base line 2 (\"import b;\") is deleted by one side and "
       "changed by the other"},
      {"ours' deletion kept, theirs' change lost", sorted_base, ours, theirs,
       "import m;\nx\n", "merge: base line 2 (\"import b;\") is deleted"},
      {"nothing rendered", base, ours, theirs, "import m;\nimport z;\nx\n",
       "merge: base line 2"},
      {"an unchanged line lost in the rendered form", sorted_base, ours, theirs,
       "import z;\nx\n", "merge: base line 2 (\"import m;\")"},
  };
  const std::array<std::string_view, 3> written = {base, ours, theirs};
  for (const Case& c : cases) {
    std::optional<std::string> apart = ConservationFault(
        c.rendered_base, c.rendered_ours, c.rendered_theirs, c.merged);
    if (!apart) apart = DeletedAgainstChangedFault(base, ours, theirs);
    const std::optional<std::string> fault =
        ConservationFault(c.rendered_base, c.rendered_ours, c.rendered_theirs,
                          c.merged, kRendersNothing, &written);
    EXPECT_EQ(fault, apart) << c.name;
    if (c.fault == nullptr) {
      EXPECT_EQ(fault, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(fault.has_value()) << c.name;
      EXPECT_TRUE(fault->starts_with(c.fault)) << c.name << ": " << *fault;
    }
  }
}

// A line is read once per text it stands in; a later version that repeats
// it reads it alike only where the text after it reads alike: a comma that
// ends it is layout before a closing bracket and a token before anything
// else. Base, ours and theirs are the same in each case: ours deletes b and
// its comma, theirs adds c.
TEST(ConservationFault, ReadsARepeatedLineByWhatFollowsIt) {
  const std::string base = "f(a,\n  b)\nx\n";
  const std::string ours = "f(a)\nx\n";
  const std::string theirs = "f(a,\n  b)\nx\nc\n";
  struct Case {
    std::string name, merged;
    const char* fault;  // nullptr: kept
  } cases[] = {
      {"base's first line, its comma before a bracket", "f(a,\n)\nx\nc\n",
       nullptr},
      {"base's first line, its comma before a name", "f(a,\n  d)\nx\nc\n",
       "merge: token \",\" stands 1 times, more than the sides give (0)"},
      {"ours' deletion lost", "f(a,\n  b)\nx\nc\n",
       "merge: token \",\" stands 1 times"},
      {"both sides' changes, as ours wrote the call", "f(a)\nx\nc\n", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> fault =
        ConservationFault(base, ours, theirs, c.merged, kRendersLayout);
    if (c.fault == nullptr) {
      EXPECT_EQ(fault, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(fault.has_value()) << c.name;
      EXPECT_TRUE(fault->starts_with(c.fault)) << c.name << ": " << *fault;
    }
  }
}

// A version is read where it begins and ends as base does from base's own
// reading, up to the lines that read alike in both: a line that begins
// differently but ends as one of base's, a trailing comma before what the
// version changes, the merged result as base's bytes copied elsewhere.
TEST(ConservationFault, ReadsWhatAVersionSharesWithBaseAsBaseReadsIt) {
  struct Case {
    std::string name, base, ours, theirs, merged;
    unsigned renders;
    const char* fault;  // nullptr: kept
  } cases[] = {
      {"a line's end shared", "ab c\n", "xb c\n", "ab c\nd\n", "xb c\nd\n",
       kRendersLayout, nullptr},
      {"a line's end shared, line by line", "ab c\n", "xb c\n", "ab c\nd\n",
       "xb c\nd\n", 0, nullptr},
      {"a line's end shared, ours' change lost", "ab c\n", "xb c\n",
       "ab c\nd\n", "ab c\nd\n", kRendersLayout,
       "merge: token \"ab\" stands 1 times, more than the sides give (0)"},
      {"a comma before the change", "f(a,\n  b,\n  c)\ny\n",
       "f(a,\n  b,\n)\ny\n", "f(a,\n  b,\n  c)\nz\n", "f(a,\n  b,\n)\nz\n",
       kRendersLayout, nullptr},
      {"a comma before the change, counted", "f(a,\n  b,\n  c)\ny\n",
       "f(a,\n  b,\n)\ny\n", "f(a,\n  b,\n  c)\nz\n", "f(a,\n  b,\n  d)\nz\n",
       kRendersLayout,
       "merge: token \",\" stands 2 times, more than the sides give (1)"},
      {"base's bytes copied, both changes lost", "a\nb\nc\n", "a\nB\nc\n",
       "a\nb\nC\n", std::string("a\nb\nc\n"), 0,
       "merge: line \"b\" stands 1 times, more than the sides give (0)"},
      {"base's bytes copied, under layout", "a\nb\nc\n", "a\nB\nc\n",
       "a\nb\nC\n", std::string("a\nb\nc\n"), kRendersLayout,
       "merge: token \"b\" stands 1 times, more than the sides give (0)"},
      {"a byte-order mark and line ends shared",
       "\xEF\xBB\xBF"
       "a\r\nb\r\n",
       "\xEF\xBB\xBF"
       "a\r\nb\r\nc\r\n",
       "\xEF\xBB\xBF"
       "a\r\nb\r\n",
       "\xEF\xBB\xBF"
       "a\r\nb\r\nc\r\n",
       kRendersLineEnds, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> fault =
        ConservationFault(c.base, c.ours, c.theirs, c.merged, c.renders);
    if (c.fault == nullptr) {
      EXPECT_EQ(fault, std::nullopt) << c.name;
    } else {
      EXPECT_EQ(fault, c.fault) << c.name;
    }
  }
}

}  // namespace
}  // namespace vn::merge
