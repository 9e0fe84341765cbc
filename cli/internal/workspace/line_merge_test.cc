#include "cli/internal/workspace/line_merge.h"

#include <gtest/gtest.h>

#include "core/diffutil/merge3.h"
#include "testing/testutil/git_merge.h"
#include "testing/testutil/merge_check.h"

namespace vn::workspace {
namespace {

constexpr char kBase[] = "one\ntwo\nthree\nfour\nfive\n";

TEST(LineMerge, Cases) {
  struct Case {
    const char* name;
    std::string base, ours, theirs;
    std::optional<std::string> want;
  } cases[] = {
      {"both equal", kBase, "x\n", "x\n", "x\n"},
      {"only theirs changed", kBase, kBase, "one\n", "one\n"},
      {"only ours changed", kBase, "one\n", kBase, "one\n"},
      {"different insertions into an empty base", "", "a\n", "b\n",
       std::nullopt},
      {"change line 1, append at the end", kBase,
       "ONE\ntwo\nthree\nfour\nfive\n", "one\ntwo\nthree\nfour\nfive\nsix\n",
       "ONE\ntwo\nthree\nfour\nfive\nsix\n"},
      {"touching changes of lines 2 and 3", kBase,
       "one\nTWO\nthree\nfour\nfive\n", "one\ntwo\nTHREE\nfour\nfive\n",
       "one\nTWO\nTHREE\nfour\nfive\n"},
      {"a deleted line beside a changed one", kBase, "one\nthree\nfour\nfive\n",
       "one\ntwo\nTHREE\nfour\nfive\n", "one\nTHREE\nfour\nfive\n"},
      {"same line, different texts", kBase, "one\nTWO\nthree\nfour\nfive\n",
       "one\nZWEI\nthree\nfour\nfive\n", std::nullopt},
      {"common change applied once", kBase, "one\nTWO\nthree\nfour\nFIVE\n",
       "one\nTWO\nthree\nFOUR\nfive\n", "one\nTWO\nthree\nFOUR\nFIVE\n"},
      {"adjacent lines form one change", kBase, "one\nTWO\nthree\nfour\nfive\n",
       "ONE\nTWO\nthree\nfour\nfive\n", std::nullopt},
      {"both delete the same line", kBase, "one\nthree\nfour\nfive\n",
       "one\nthree\nfour\nfive\nsix\n", "one\nthree\nfour\nfive\nsix\n"},
      {"insertion inside the other side's range", kBase, "one\nX\nfour\nfive\n",
       "one\ntwo\nnew\nthree\nfour\nfive\n", std::nullopt},
      {"removing the final line feed changes the last line", kBase,
       "one\ntwo\nthree\nfour\nfive", "ONE\ntwo\nthree\nfour\nfive\n",
       "ONE\ntwo\nthree\nfour\nfive"},
      {"final line feed against a change of that line", kBase,
       "one\ntwo\nthree\nfour\nfive", "one\ntwo\nthree\nfour\nFIVE\n",
       std::nullopt},
      {"function added on each side apart",
       "int a() {\n  return 1;\n}\n\nint b() {\n  return 2;\n}\n",
       "// header\nint a() {\n  return 1;\n}\n\nint b() {\n  return 2;\n}\n",
       "int a() {\n  return 1;\n}\n\nint b() {\n  return 2;\n}\n\nint c() {\n  "
       "return 3;\n}\n",
       "// header\nint a() {\n  return 1;\n}\n\nint b() {\n  return "
       "2;\n}\n\nint c() {\n  return 3;\n}\n"},
      {"CRLF lines differ from LF lines", "a\r\nb\r\n", "a\nb\r\n",
       "a\r\nB\r\n", "a\nB\r\n"},
  };
  for (const auto& c : cases) {
    auto got = MergeTextLines(c.base, c.ours, c.theirs);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The smallest inputs on which applying both of two touching changes wrote a
// line twice, or joined one side's last line (without its line feed) with a
// line the other side appended. Each is a conflict now.
TEST(LineMerge, TouchingChangesNeverWriteALineTwice) {
  struct Case {
    const char* name;
    std::string base, ours, theirs;
  } cases[] = {
      {"both add a line, one replacing the blank line", "\n",
       "import \"os\"\n\n", "import \"os\"\n"},
      {"both add a line, the other replacing the blank line", "\n\n",
       "X\n\nP\n", "X\n\n\n"},
      {"an insertion before a line the other side replaced", "\n", "c\n",
       "c\n\n"},
      {"a replacement and an appended blank line", "b\n", "\n", "b\n\n"},
      {"a line added among others on one side", "\n", "x\ny\n", "y\n\n"},
      {"a last line without a line feed, then an appended line", "c\n", "c",
       "c\nb"},
      {"a blank line replaced without a line feed, then one appended", "\n",
       "b", "\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MergeTextLines(c.base, c.ours, c.theirs), std::nullopt) << c.name;
    EXPECT_EQ(MergeTextLines(c.base, c.theirs, c.ours), std::nullopt)
        << c.name << ", sides exchanged";
    // The hunk merge, whose diff may align the sides otherwise, conflicts
    // or writes each line as often as the sides justify.
    const auto hunks =
        diffutil::Merge3WithHunks(c.base, c.ours, c.theirs, "o", "t");
    if (hunks.hunks.empty()) {
      EXPECT_EQ(::vn::testutil::OverCountedLine(c.base, c.ours, c.theirs,
                                                hunks.merged),
                std::nullopt)
          << c.name;
    }
  }
  // Touching changes that add different lines still both apply, also where
  // changes that do not touch each other add one line at two places.
  EXPECT_EQ(MergeTextLines("a\nb\nc\nd\n", "X\nb\nZ\nd\n", "a\nY\nc\nX\n"),
            "X\nY\nZ\nX\n");
}

// One side deletes or rewrites lines, the other inserts a line right before
// or right after them: the inserted line belongs to the changed lines, and
// taking both would hang it on whatever stands there after the change (a
// call joins the function above, a decorator the next function, a key the
// section above). git merge-file conflicts on each, and so do both line
// merges of the sync, whichever side makes which change.
TEST(LineMerge, ChangeAgainstAnInsertionAtItsEdgeConflictsAsInGit) {
  struct Case {
    const char* name;
    std::string base, ours, theirs;
  } cases[] = {
      {"python: call appended to a deleted function",
       "def f():\n    a()\n\n\ndef g():\n    b()\n", "def f():\n    a()\n",
       "def f():\n    a()\n\n\ndef g():\n    b()\n    c()\n"},
      {"python: decorator above a deleted function",
       "def f():\n    a()\n\n\ndef g():\n    b()\n\n\ndef h():\n    c()\n",
       "def f():\n    a()\n\n\ndef h():\n    c()\n",
       "def f():\n    a()\n\n\n@pytest.mark.skip(reason=\"slow\")\ndef "
       "g():\n    b()\n\n\ndef h():\n    c()\n"},
      {"python: method re-indented to a function, a line appended to it",
       "class A:\n    def m(self):\n        pass\n\n    def n(self):\n       "
       " pass\n",
       "class A:\n    def m(self):\n        pass\n\ndef n(self):\n    pass\n",
       "class A:\n    def m(self):\n        pass\n\n    def n(self):\n       "
       " pass\n        return 2\n"},
      {"makefile: recipe line added to a deleted rule",
       "a:\n\techo a\n\nb:\n\techo b\n", "a:\n\techo a\n",
       "a:\n\techo a\n\nb:\n\techo b\n\techo c\n"},
      {"yaml: key added under a deleted mapping", "a:\n  x: 1\nb:\n  y: 2\n",
       "a:\n  x: 1\n", "a:\n  x: 1\nb:\n  y: 2\n  z: 3\n"},
      {"yaml: mapping re-indented under another, a key added after it",
       "a:\n  x: 1\nb:\n  y: 2\nc: 3\n", "a:\n  x: 1\n  b:\n    y: 2\nc: 3\n",
       "a:\n  x: 1\nb:\n  y: 2\n  z: 3\nc: 3\n"},
      {"toml: key added to a deleted table", "[a]\nx = 1\n\n[b]\ny = 2\n",
       "[a]\nx = 1\n", "[a]\nx = 1\n\n[b]\ny = 2\nz = 3\n"},
      {"ini: key added to a deleted section", "[a]\nx=1\n[b]\ny=2\n",
       "[a]\nx=1\n", "[a]\nx=1\n[b]\ny=2\nz=3\n"},
      {"markdown: paragraph added to a deleted section",
       "# A\n\ntext a\n\n# B\n\ntext b\n", "# A\n\ntext a\n",
       "# A\n\ntext a\n\n# B\n\ntext b\n\nmore b\n"},
      {"java: annotation above a deleted method",
       "class A {\n  void f() {}\n\n  void g() {}\n\n  void h() {}\n}\n",
       "class A {\n  void f() {}\n\n  void h() {}\n}\n",
       "class A {\n  void f() {}\n\n  @Deprecated\n  void g() {}\n\n  void h() "
       "{}\n}\n"},
      {"c#: attribute above a rewritten method",
       "class A {\n  void F() {}\n\n  void G() {}\n}\n",
       "class A {\n  void F() {}\n\n  void G(int x) {}\n}\n",
       "class A {\n  void F() {}\n\n  [Obsolete]\n  void G() {}\n}\n"},
      {"go: directive above a deleted function",
       "package p\n\nfunc f() {}\n\nfunc g() {}\n\nfunc h() {}\n",
       "package p\n\nfunc f() {}\n\nfunc h() {}\n",
       "package p\n\nfunc f() {}\n\n//export g\nfunc g() {}\n\nfunc h() {}\n"},
  };
  ::vn::testutil::TempDir dir;
  for (const auto& c : cases) {
    for (const bool exchanged : {false, true}) {
      const std::string& ours = exchanged ? c.theirs : c.ours;
      const std::string& theirs = exchanged ? c.ours : c.theirs;
      const std::string name =
          std::string(c.name) + (exchanged ? ", sides exchanged" : "");
      const auto git =
          ::vn::testutil::GitMergeFile(dir.path(), c.base, ours, theirs);
      ASSERT_TRUE(git.has_value()) << "git merge-file cannot be run";
      EXPECT_FALSE(git->clean) << name << ": not a conflict for git";
      EXPECT_EQ(MergeTextLines(c.base, ours, theirs), std::nullopt) << name;
      EXPECT_FALSE(diffutil::Merge3WithHunks(c.base, ours, theirs, "o", "t")
                       .hunks.empty())
          << name;
    }
  }
}

// One side deletes a run of lines whose copy stands beside it, the other
// edits a line the deletion could as well have taken: the side's text is
// the same whichever copy it dropped, so the edit may be of the very element
// it deleted (an attribute renamed in a block of a page the other side
// removes, the block repeated further on). Taking both hides a deletion
// against an edit; both line merges of the sync conflict. git merge-file
// does where the two changes touch; where a line stands between them, its
// diff drops the same copy and it takes both.
TEST(LineMerge, DeletionThatCouldStandOnTheEditedNeighbourConflicts) {
  const std::string pre = "<pre class=\"js\"><code>x()</code></pre>\n";
  auto dts = [](const std::string& first_status) {
    return "&a {\n\tnames;\n\tpins = <&a_pins>;\n\n" + first_status +
           "};\n\n&b {\n\tnames;\n\tpins = <&b_pins>;\n\n"
           "\tstatus = \"okay\";\n\n";
  };
  struct Case {
    const char* name;
    std::string base, ours, theirs;
    bool git_conflicts = true;
  } cases[] = {
      {"edit above a deletion that ends with the edited line's copy",
       "X\nc\nX\nz\n", "X\nz\n", "Y\nc\nX\nz\n"},
      {"html: a block renamed that the other side deletes, the block repeated",
       pre + "<p>one</p>\n" + pre + "<p>two</p>\n", pre + "<p>two</p>\n",
       "<pre id=\"js\"><code>x()</code></pre>\n<p>one</p>\n" + pre +
           "<p>two</p>\n"},
      {"edit of the first line of a block whose deletion slides over it",
       "P\nq\nr\nbody\nP\nq\nr\nend\n", "P\nq\nr\nend\n",
       "P2\nq\nr\nbody\nP\nq\nr\nend\n", false},
      // The diff drops "};" alone and the second node's head apart, a blank
      // line kept between; the two slide together onto the edited line.
      {"devicetree: a line edited at the edge of a node the other side merges "
       "into the next",
       dts("\tstatus = \"okay\";\n") + "\t/delete-property/ x;\n};\n",
       "&a {\n\tnames;\n\tpins = <&a_pins>;\n\n\tstatus = \"okay\";\n\n"
       "\t/delete-property/ x;\n};\n",
       dts("\tmode = \"okay\";\n") + "\t/delete-property/ x;\n};\n"},
  };
  ::vn::testutil::TempDir dir;
  for (const auto& c : cases) {
    for (const bool exchanged : {false, true}) {
      const std::string& ours = exchanged ? c.theirs : c.ours;
      const std::string& theirs = exchanged ? c.ours : c.theirs;
      const std::string name =
          std::string(c.name) + (exchanged ? ", sides exchanged" : "");
      const auto git =
          ::vn::testutil::GitMergeFile(dir.path(), c.base, ours, theirs);
      ASSERT_TRUE(git.has_value()) << "git merge-file cannot be run";
      EXPECT_EQ(git->clean, !c.git_conflicts) << name;
      EXPECT_EQ(MergeTextLines(c.base, ours, theirs), std::nullopt) << name;
      EXPECT_FALSE(diffutil::Merge3WithHunks(c.base, ours, theirs, "o", "t")
                       .hunks.empty())
          << name;
    }
  }
  // Either way round, as the diff may align the deletion with either copy:
  // base X c X z, one side deletes [X c] or [c X], the other edits the line
  // on the far side of the deletion.
  const std::vector<std::string_view> base = {"X\n", "c\n", "X\n", "z\n"};
  const internal::LineChange del_first{0, 2, {}}, del_second{1, 3, {}};
  const internal::LineChange edit_first{0, 1, {"Y\n"}},
      edit_third{2, 3, {"Y\n"}};
  EXPECT_EQ(internal::MergeLineChanges(base, {del_first}, {edit_third}),
            std::nullopt);
  EXPECT_EQ(internal::MergeLineChanges(base, {edit_first}, {del_second}),
            std::nullopt);
  // A deletion with no copy beside it still takes the neighbour's edit.
  EXPECT_EQ(internal::MergeLineChanges(base, {{1, 2, {}}}, {edit_third}),
            (std::vector<std::string_view>{"X\n", "Y\n", "z\n"}));
}

TEST(LineMerge, TieRuleOrdersRemovalsBeforeInsertions) {
  auto ops = internal::LcsLineDiff({"a\n", "b\n"}, {"b\n", "a\n"});
  ASSERT_TRUE(ops);
  std::string kinds;
  for (const auto& op : *ops) kinds += op.kind;
  EXPECT_EQ(kinds, "-=+");
  auto changes = internal::DiffLineChanges({"x\n", "y\n", "x\n"}, {"x\n"});
  ASSERT_TRUE(changes);
  EXPECT_EQ(*changes, (std::vector<internal::LineChange>{{1, 3, {}}}));
}

TEST(LineMerge, HugeFilesAreReportedAsConflicts) {
  std::string base, ours, theirs;
  for (int i = 0; i < 5000; ++i) {
    base += "line " + std::to_string(i) + "\n";
    ours += "ours " + std::to_string(i) + "\n";
    theirs += "theirs " + std::to_string(i) + "\n";
  }
  EXPECT_FALSE(internal::LcsLineDiff(internal::SplitMergeLines(base),
                                     internal::SplitMergeLines(ours)));
  EXPECT_FALSE(MergeTextLines(base, ours, theirs).has_value());
  // A large file whose changes sit at the end keeps working: the common lines
  // at the top take no table.
  const std::string big = base + base;
  const std::string last = "line 4998\nline 4999\n";
  const std::string head = big.substr(0, big.size() - last.size());
  auto merged =
      MergeTextLines(big, big + "o\n", head + "LINE 4998\nline 4999\n");
  ASSERT_TRUE(merged);
  EXPECT_TRUE(*merged == head + "LINE 4998\nline 4999\no\n");
}

// The clean merge and the hunk merge of the sync decide alike: a conflict of
// one is a conflict of the other, and clean results are the same bytes. The
// one place where they differ by design: changes that touch without
// overlapping merge cleanly here but form one conflict block in the hunk
// merge.
TEST(LineMerge, DecidesAsTheHunkMerge) {
  auto lines = [](std::initializer_list<std::pair<int, const char*>> edits) {
    std::vector<std::string> v;
    for (int i = 1; i <= 12; ++i)
      v.push_back("line " + std::to_string(i) + "\n");
    for (const auto& [at, text] : edits) v[static_cast<size_t>(at - 1)] = text;
    std::string out;
    for (const auto& l : v) out += l;
    return out;
  };
  const std::string base = lines({});
  struct Case {
    const char* name;
    std::string base, ours, theirs;
    bool line_clean, hunk_clean;
  } cases[] = {
      {"same change", base, lines({{4, "x\n"}}), lines({{4, "x\n"}}), true,
       true},
      {"same line differently", base, lines({{4, "o\n"}}), lines({{4, "t\n"}}),
       false, false},
      {"far apart", base, lines({{2, "o\n"}}), lines({{10, "t\n"}}), true,
       true},
      {"two lines apart", base, lines({{5, "o\n"}}), lines({{8, "t\n"}}), true,
       true},
      {"touching", base, lines({{5, "o\n"}}), lines({{6, "t\n"}}), true, false},
      {"different inserts at one place", "a\nb\n", "a\nx\nb\n", "a\ny\nb\n",
       false, false},
      {"same insert", "a\nb\n", "a\nx\nb\n", "a\nx\nb\n", true, true},
      {"delete against edit", base, lines({{3, ""}}), lines({{3, "t\n"}}),
       false, false},
      {"both delete the same line", base, lines({{3, ""}}),
       lines({{3, ""}, {9, "t\n"}}), true, true},
      {"insertion inside the other's range", kBase, "one\nX\nfour\nfive\n",
       "one\ntwo\nnew\nthree\nfour\nfive\n", false, false},
      {"final line feed against a change of that line", kBase,
       "one\ntwo\nthree\nfour\nfive", "one\ntwo\nthree\nfour\nFIVE\n", false,
       false},
      {"empty base", "", "a\n", "b\n", false, false},
      {"append and change the first line", base, base + "end\n",
       lines({{1, "first\n"}}), true, true},
      {"scattered on both sides", base,
       lines({{1, "o1\n"}, {6, "o6\n"}, {11, "o11\n"}}),
       lines({{3, "t3\n"}, {9, "t9\n"}}), true, true},
      {"functions added apart",
       "int a() {\n  return 1;\n}\n\nint b() {\n  return 2;\n}\n",
       "// header\nint a() {\n  return 1;\n}\n\nint b() {\n  return 2;\n}\n",
       "int a() {\n  return 1;\n}\n\nint b() {\n  return 2;\n}\n\nint c() {\n  "
       "return 3;\n}\n",
       true, true},
  };
  for (const auto& c : cases) {
    auto clean = MergeTextLines(c.base, c.ours, c.theirs);
    auto hunks =
        diffutil::Merge3WithHunks(c.base, c.ours, c.theirs, "ours", "theirs");
    EXPECT_EQ(clean.has_value(), c.line_clean) << c.name;
    EXPECT_EQ(hunks.hunks.empty(), c.hunk_clean) << c.name;
    if (clean && hunks.hunks.empty()) {
      EXPECT_EQ(*clean, hunks.merged) << c.name;
    }
  }
}

}  // namespace
}  // namespace vn::workspace
