#include "contracts/merge/common/conserve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "contracts/merge/common/numbered.h"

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

// A line that neither side changed is read as a line: its units stand
// together, not within a line a side wrote, and its operators count where
// the kind writes punctuation of its own.
TEST(ConservationFault, ReadsAnUnchangedLineAsALine) {
  struct Case {
    std::string name, base, ours, theirs, merged;
    unsigned renders;
    bool kept;
  } cases[] = {
      {"two lines dropped where a side's line repeats them",
       "def f(x):\n    x += 1\n    return x\n",
       "def f(x):\n    x += 1\n    return x\n    x += 1; return x\n",
       "def f(x):\n    x += 1\n    return x\n",
       "def f(x):\n    x += 1; return x\n", kRendersLayout | kKeepsIndentation,
       false},
      {"both lines and the side's line kept",
       "def f(x):\n    x += 1\n    return x\n",
       "def f(x):\n    x += 1\n    return x\n    x += 1; return x\n",
       "def g(x):\n    x += 1\n    return x\n",
       "def g(x):\n    x += 1\n    return x\n    x += 1; return x\n",
       kRendersLayout | kKeepsIndentation, true},
      {"a line dropped beside a side's line that extends it",
       "a = f(x)\nb = 2\n", "a = f(x)\na = f(x) + 1\nb = 2\n",
       "a = f(x)\nb = 3\n", "a = f(x) + 1\nb = 3\n", kRendersLayout, false},
      {"an unchanged line's units spread over two lines", "f(a) g(b)\nz\n",
       "f(a) g(b)\nf(a)\ng(b)\nz\n", "f(a) g(b)\ny\n", "f(a)\ng(b)\ny\n",
       kRendersLayout, false},
      {"a brace joined to the line above it, the kind's layout",
       "class A\n{\n  int x;\n}\n", "class A\n{\n  int x;\n  int y;\n}\n",
       "class B\n{\n  int x;\n}\n", "class B {\n  int x;\n  int y;\n}\n",
       kRendersLayout, true},
      {"a negation dropped, punctuation the kind's", "if (!ok) {\n}\nf();\n",
       "if (!ok) {\n}\nf();\ng();\n", "h();\nif (!ok) {\n}\nf();\n",
       "h();\nif (ok) {\n}\nf();\ng();\n", kRendersPunctuation, false},
      {"a minus become a plus, punctuation the kind's", "a = b - c;\nf();\n",
       "a = b - c;\nf();\ng();\n", "h();\na = b - c;\nf();\n",
       "h();\na = b + c;\nf();\ng();\n", kRendersPunctuation, false},
      {"brackets and quotes the kind's", "import {a} from 'm';\nf(!x);\n",
       "import {a} from 'm';\nf(!x);\ng();\n",
       "h();\nimport {a} from 'm';\nf(!x);\n",
       "h();\nimport { a } from \"m\"\nf(!x);\ng();\n", kRendersPunctuation,
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!ConservationFault(c.base, c.ours, c.theirs, c.merged, c.renders)
                   .has_value(),
              c.kept)
        << c.name;
  }
}

// Clean merges broken on purpose, under every combination of what a kind
// may render but order: a line dropped beside a side's line that repeats
// it, one of two equal lines dropped, an operator of an unchanged line
// changed, two unchanged lines swapped. The clean merge keeps the rule and
// every broken one fails it. The texts are drawn from a fixed seed.
TEST(ConservationFault, RefusesEveryCleanMergeBrokenOnPurpose) {
  const std::vector<std::string> pool = {
      "a = b - c", "if (!ok) go()", "x += 1",     "return x",
      "n = m * 2", "k = i < j",     "p = q == r", "s = t / u",
      "w = v & 1", "done()",        "y -= z",     "e = f > g",
  };
  const std::pair<std::string_view, std::string_view> operators[] = {
      {"-", "+"},   {"!", ""},  {"+=", "-="}, {"*", "/"},   {"<", ">"},
      {"==", "!="}, {"/", "*"}, {"&", "|"},   {"-=", "+="}, {">", "<"},
  };
  constexpr unsigned kFlags[] = {kRendersLineEnds, kRendersBlankLines,
                                 kRendersLayout, kKeepsIndentation,
                                 kRendersPunctuation};
  auto join = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    // Base: eight distinct lines, one of them twice in a row, indented
    // alike; ours adds after lines 2 and 3 a line that joins them, theirs
    // changes the last line.
    std::vector<std::string> lines = pool;
    std::shuffle(lines.begin(), lines.end(), rng);
    lines.resize(8);
    const std::string indent(rng() % 2 == 0 ? 0 : 4, ' ');
    for (std::string& l : lines) l = indent + l;
    lines.insert(lines.begin() + 5, lines[5]);
    std::vector<std::string> ours = lines, theirs = lines;
    const std::string joined = lines[2] + "; " + lines[3].substr(indent.size());
    ours.insert(ours.begin() + 4, joined);
    theirs.back() = indent + "changed()";
    std::vector<std::string> merged = ours;
    merged.back() = theirs.back();
    struct Broken {
      std::string name;
      std::vector<std::string> lines;
    };
    std::vector<Broken> broken;
    for (size_t drop : {size_t{2}, size_t{3}, size_t{6}}) {
      std::vector<std::string> m = merged;
      m.erase(m.begin() + static_cast<std::ptrdiff_t>(drop));
      broken.push_back({"line " + std::to_string(drop) + " dropped", m});
    }
    for (size_t k = 0; k + 1 < merged.size(); ++k) {
      if (k == 4 || k + 1 == 4 || k + 1 == merged.size() - 1 ||
          merged[k] == merged[k + 1]) {
        continue;
      }
      std::vector<std::string> m = merged;
      std::swap(m[k], m[k + 1]);
      broken.push_back({"lines " + std::to_string(k) + " swapped", m});
      break;
    }
    for (size_t k = 0; k < merged.size() - 1; ++k) {
      if (k == 4) continue;
      for (const auto& [from, to] : operators) {
        const size_t at = merged[k].find(from);
        if (at == std::string::npos) continue;
        std::vector<std::string> m = merged;
        m[k].replace(at, from.size(), to);
        broken.push_back({"an operator of line " + std::to_string(k), m});
        break;
      }
    }
    const std::string b = join(lines), o = join(ours), t = join(theirs);
    for (unsigned set = 0; set < (1u << std::size(kFlags)); ++set) {
      unsigned renders = 0;
      for (size_t f = 0; f < std::size(kFlags); ++f) {
        if ((set & (1u << f)) != 0) renders |= kFlags[f];
      }
      EXPECT_EQ(ConservationFault(b, o, t, join(merged), renders), std::nullopt)
          << "round " << round << " renders " << renders << "\n"
          << join(merged);
      for (const Broken& x : broken) {
        EXPECT_TRUE(
            ConservationFault(b, o, t, join(x.lines), renders).has_value())
            << x.name << ", round " << round << " renders " << renders << "\n"
            << join(x.lines);
      }
    }
  }
}

// The lines of texts numbered in the order first seen, equal lines alike,
// as a plain map over every line numbers them: what a text shares with the
// first at its ends is taken from the first's numbers, which must come out
// the same, line ends and the lack of a final one included.
TEST(NumberLines, NumbersAsEveryLineReadInTurn) {
  struct Case {
    std::string name;
    std::vector<std::string> texts;
  } cases[] = {
      {"shared head and tail",
       {"a\nb\nc\nd\n", "a\nb\nX\nc\nd\n", "a\nc\nd\n"}},
      {"no final line end", {"a\nb\nc", "a\nB\nc", "a\nb\nc\nd"}},
      {"a final line end added", {"a\nb", "a\nb\n", "x\na\nb"}},
      {"a side a prefix of base", {"a\nb\nc\n", "a\nb\n", "a\nb\nc\nc\n"}},
      {"shared bytes within a line", {"abc\nxyz\n", "abd\nxyz\n", "abc\nxz\n"}},
      {"lines repeated", {"a\na\nb\na\n", "a\nb\nb\na\n", "b\na\na\n"}},
      {"line ends of both kinds", {"a\r\nb\r\n", "a\r\nb\n", "a\nb\r\n"}},
      {"empty texts", {"", "a\n", ""}},
      {"the same text", {"a\nb\n", "a\nb\n", "a\nb\n"}},
  };
  for (const Case& c : cases) {
    std::map<std::string, int> seen;
    std::vector<std::vector<int>> want;
    for (const std::string& text : c.texts) {
      std::vector<int>& ids = want.emplace_back();
      for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        ids.push_back(seen.emplace(text.substr(at, end - at),
                                   static_cast<int>(seen.size()))
                          .first->second);
        at = end;
      }
    }
    const std::vector<std::string_view> views(c.texts.begin(), c.texts.end());
    EXPECT_EQ(internal::NumberLines(views), want) << c.name;
  }
}

}  // namespace
}  // namespace vn::merge
