/*
 * Checks go.mod support at several levels: whole merges, the reader and writer on their own, the
 * validator's reasons, and the kind's row of functions. The merge, validation and rendering tests
 * are tables whose rows stand alone, with SCOPED_TRACE identifying the row that fails. Many merge
 * sides are edits of one shared module text, so a row shows just what a side changed. Expected
 * texts are compared byte for byte, so a change in section order, spacing or block layout shows up
 * here.
 */
#include "contracts/merge/kinds/build_files/gomod.h"

#include <gtest/gtest.h>

#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

struct Case {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Holds a direct and an indirect requirement in one block. The merger writes the two kinds in
// blocks of their own, so even an untouched requirement can move in the expected text; the row
// where both end up indirect expects one block.
const std::string kMod =
    "module example.com/m\n"
    "\n"
    "go 1.21\n"
    "\n"
    "require (\n"
    "\tgolang.org/x/a v1.0.0\n"
    "\tgolang.org/x/c v1.2.0 // indirect\n"
    ")\n";

// Changes the first place where from occurs. A from that kMod lacks is reported, so a mistyped
// edit cannot pass as a side that changed nothing.
std::string With(std::string_view from, std::string_view to) {
  std::string s = kMod;
  size_t at = s.find(from);
  if (at == std::string::npos) ADD_FAILURE() << from;
  s.replace(at, from.size(), to);
  return s;
}

TEST(GoModMerge, MergesDirectivesAndEntries) {
  // Fields of one entry merge apart: ours raises x/a to v1.1.0, theirs marks it indirect, and the
  // result has both. Two different versions for one requirement refuse, as does a deletion against
  // a change. When both sides add a path and only one marks it indirect, the direct form is
  // expected. The text with a NUL is built with its length, 19, since a plain literal would end at
  // the NUL.
  std::vector<Case> cases = {
      {"one raises a version, the other adds a requirement", kMod,
       With("x/a v1.0.0", "x/a v1.1.0"),
       With("\tgolang.org/x/c", "\tgolang.org/x/b v0.3.0\n\tgolang.org/x/c"),
       "module example.com/m\n\ngo 1.21\n\nrequire (\n\tgolang.org/x/a "
       "v1.1.0\n\tgolang.org/x/b v0.3.0\n)\n\nrequire (\n\tgolang.org/x/c "
       "v1.2.0 // indirect\n)\n"},
      {"both raise one requirement differently", kMod,
       With("x/a v1.0.0", "x/a v1.1.0"), With("x/a v1.0.0", "x/a v1.2.0"),
       std::nullopt},
      {"a version raised and the same requirement marked indirect", kMod,
       With("x/a v1.0.0", "x/a v1.1.0"),
       With("x/a v1.0.0", "x/a v1.0.0 // indirect"),
       "module example.com/m\n\ngo 1.21\n\nrequire (\n\tgolang.org/x/a v1.1.0 "
       "// indirect\n\tgolang.org/x/c v1.2.0 // indirect\n)\n"},
      {"a deletion against a version change refuses", kMod,
       With("\tgolang.org/x/a v1.0.0\n", ""), With("x/a v1.0.0", "x/a v1.1.0"),
       std::nullopt},
      {"both add one path, one direct and one indirect", "module m\n",
       "module m\n\nrequire x.org/y v1.0.0\n",
       "module m\n\nrequire x.org/y v1.0.0 // indirect\n",
       "module m\n\nrequire x.org/y v1.0.0\n"},
      {"the go version changed and a comment added to the go line", kMod,
       With("go 1.21", "go 1.22"), With("go 1.21", "go 1.21 // pinned"),
       "module example.com/m\n\ngo 1.22 // pinned\n\nrequire (\n\tgolang.org/"
       "x/a v1.0.0\n)\n\nrequire (\n\tgolang.org/x/c v1.2.0 // indirect\n)\n"},
      {"toolchain deleted on one side and changed on the other",
       "module m\n\ntoolchain go1.21.0\n", "module m\n",
       "module m\n\ntoolchain go1.22.0\n", std::nullopt},
      {"the module path changed differently", "module m\n", "module m2\n",
       "module m3\n", std::nullopt},
      {"replace: the target on one side, the comment on the other",
       "module m\n\nreplace a.org/x v1.0.0 => b.org/x v1.0.1\n",
       "module m\n\nreplace a.org/x v1.0.0 => b.org/x v1.0.2\n",
       "module m\n\nreplace a.org/x v1.0.0 => b.org/x v1.0.1 // fork\n",
       "module m\n\nreplace a.org/x v1.0.0 => b.org/x v1.0.2 // fork\n"},
      {"entries written unsorted come out sorted, local replace kept",
       "module m\n\nrequire (\n\tz.org/z v1.0.0\n\ta.org/a v1.0.0\n)\n",
       "module m\n\nrequire (\n\tz.org/z v1.0.0\n\ta.org/a v1.0.0\n)\n\n"
       "replace a.org/a => ../a\n",
       "module m\n\nrequire (\n\tz.org/z v1.1.0\n\ta.org/a v1.0.0\n)\n",
       "module m\n\nrequire (\n\ta.org/a v1.0.0\n\tz.org/z v1.1.0\n)\n\n"
       "replace a.org/a => ../a\n"},
      {"a single exclude entry keeps the block form a side used",
       "module m\n\nexclude (\n\ta.org/a v1.0.0\n)\n",
       "module m\n\nexclude (\n\ta.org/a v1.0.0\n)\n\nretract v0.1.0\n",
       "module m\n\ngo 1.20\n\nexclude (\n\ta.org/a v1.0.0\n)\n",
       "module m\n\ngo 1.20\n\nexclude (\n\ta.org/a v1.0.0\n)\n\n"
       "retract v0.1.0\n"},
      {"a comment above a closing parenthesis refuses", kMod,
       With("// indirect\n)", "// indirect\n\t// stray\n)"),
       With("go 1.21", "go 1.22"), std::nullopt},
      {"a floating top-level comment refuses", kMod,
       With("go 1.21\n", "go 1.21\n\n// alone\n"), With("go 1.21", "go 1.22"),
       std::nullopt},
      {"CRLF sides come back CRLF", "module m\r\n\r\ngo 1.20\r\n",
       "module m\r\n\r\ngo 1.21\r\n",
       "module m\r\n\r\ngo 1.20\r\n\r\nrequire a.org/a v1.0.0\r\n",
       "module m\r\n\r\ngo 1.21\r\n\r\nrequire a.org/a v1.0.0\r\n"},
      {"mixed line endings refuse", "module m\n\ngo 1.20\n",
       "module m\r\n\ngo 1.21\n", "module m\n\ngo 1.20\ntoolchain go1.21.0\n",
       std::nullopt},
      {"a NUL byte refuses", "module m\n\ngo 1.20\n", "module m\n\ngo 1.21\n",
       std::string("module m\n\ngo 1.20\0\n", 19), std::nullopt},
      {"a lone carriage return refuses", "module m\n\ngo 1.20\n",
       "module m\n\ngo 1.21\r", "module m\n\ngo 1.20\ntoolchain go1.21.0\n",
       std::nullopt},
      {"a one-line indirect requirement beside one a side adds",
       "module m\n\ngo 1.20\n\nrequire x.org/i v1.0.0 // indirect\n",
       "module m\n\ngo 1.20\n\nrequire x.org/i v1.0.0 // indirect\n\n"
       "require x.org/o v1.0.0\n",
       "module m\n\ngo 1.20\n\nrequire x.org/i v1.0.0 // indirect\n\n"
       "exclude x.org/t v0.1.0\n\nreplace x.org/t => ../t\n",
       "module m\n\ngo 1.20\n\nrequire x.org/o v1.0.0\n\n"
       "require x.org/i v1.0.0 // indirect\n\nexclude x.org/t v0.1.0\n\n"
       "replace x.org/t => ../t\n"},
      {"no side ends with a line feed", "module m\n\ngo 1.20",
       "module m\n\ngo 1.21", "module m\n\ngo 1.20\n\ntool a.org/t",
       "module m\n\ngo 1.21\n\ntool a.org/t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got =
        TryAutoMerge("mod/go.mod", c.base, c.ours, c.theirs);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << *got;
      continue;
    }
    // Ends the whole test rather than the row, since *got below needs a value; later rows are then
    // not run.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *c.want);
  }
}

TEST(GoModParse, ReadsLinesStrictly) {
  using gomod::Parse;
  // Among the refusals, "retract [v1.0.0]" gives three tokens where one or five are read, "replace
  // b => c" has a target with neither a version nor a local path, and the byte order mark sticks
  // to "module", which then matches no keyword. The repeated requirement is refused only because
  // allowDup is false.
  for (const char* bad : {
           "",
           "  \n",
           "// only a comment\n",
           "module a\nmodule b\n",
           "module a\nrequire b v1\nrequire b v2\n",
           "module a\nrequire (\n",
           "module a\nfoo bar\n",
           "module a /* c */\n",
           "module a\nreplace b => c\n",
           "module a\nreplace b => c v1 => d\n",
           "module a\nretract [v1.0.0]\n",
           "module a\ngodebug =x\n",
           "\xEF\xBB\xBFmodule a\n",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Parse(bad, false));
  }
  // allowDup lifts the check for list entries alone: the second module on the next line is still
  // refused, because the record has one slot for it.
  EXPECT_TRUE(Parse("module a\nrequire b v1\nrequire b v2\n", true));
  EXPECT_FALSE(Parse("module a\nmodule b\n", true));
  auto p = Parse(
      "// top\n\nmodule \"a b\"\nrequire (\n\t// doc\n\tx v1.0.0 // indirect; "
      "why\n)\nreplace c => ./c\nretract [v1.0.0, v1.1.0]\n"
      "godebug default=go1.21\nexclude () \n",
      false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->leadingComments, gomod::Doc{"// top"});
  EXPECT_EQ(p->moduleDir->value, "a b");
  ASSERT_EQ(p->requires_.size(), 1u);
  EXPECT_TRUE(p->requires_[0].indirect);
  EXPECT_EQ(p->requires_[0].extraComment, "// why");
  EXPECT_EQ(p->requires_[0].doc, gomod::Doc{"// doc"});
  // The empty block leaves this flag and no entry, so the rendering below has no exclude section.
  EXPECT_TRUE(p->hadBlock["exclude"]);
  // Sections come out in the writer's order, not the text's: godebug moves from after retract to
  // before require. The lone requirement keeps the block it was read in.
  EXPECT_EQ(gomod::Render(*p),
            "// top\n\nmodule \"a b\"\n\ngodebug default=go1.21\n\nrequire "
            "(\n\t// doc\n\tx v1.0.0 // indirect; why\n)\n\nreplace c => ./c"
            "\n\nretract [v1.0.0, v1.1.0]\n");
  EXPECT_EQ(gomod::FormatToken(""), "\"\"");
  EXPECT_EQ(gomod::FormatToken("a//b"), "\"a//b\"");
  EXPECT_EQ(gomod::FormatToken("a/*b"), "a/*b");
  // A line nested 100,000 deep is refused, not read.
  EXPECT_FALSE(
      Parse("module a\nrequire " + std::string(100000, '(') + "\n", false));
}

TEST(GoModValidate, ReportsRepeatedEntries) {
  struct V {
    std::string base, merged, want;
  };
  // A doubled requirement is refused over a base that has it once and accepted over a base that
  // repeats it too. A doubled retract is accepted, and of two repeated keys, require:z and tool:b,
  // only the first is reported. A base that does not parse is named as the reason when the merged
  // text does not parse either; with a readable merged text the verdict is valid. An empty want
  // stands for a valid verdict.
  V cases[] = {
      {"module m\nrequire a v1.0.0\n",
       "module m\nrequire a v1.0.0\nrequire a v1.1.0\n",
       "go.mod: duplicate directive \"require:a\""},
      {"module m\nrequire a v1.0.0\nrequire a v1.1.0\n",
       "module m\nrequire a v1.0.0\nrequire a v1.1.0\n", ""},
      {"module m\n", "module m\nrequire z v1\nrequire z v2\ntool b\ntool b\n",
       "go.mod: duplicate directive \"require:z\""},
      {"module m\n", "module m\ngo 1\ngo 2\n",
       "go.mod: merged output has syntax error or duplicate singleton "
       "directive"},
      {"module m\n", "go 1.20\n",
       "go.mod: merged output has syntax error or duplicate singleton "
       "directive"},
      {"module m\n", "module m\nretract v1.0.0\nretract v1.0.0\n", ""},
      {"not a go.mod\n", "neither\n",
       "go.mod: the base does not parse, so the merged text cannot be "
       "checked"},
      {"not a go.mod\n", "module t\n", ""},
  };
  for (const V& v : cases) {
    SCOPED_TRACE(v.merged);
    // The two sides are the same for all rows, so the rows differ by base and merged text alone.
    Verdict r =
        ValidateMerged("go.mod", v.base, "module o\n", "module t\n", v.merged);
    EXPECT_EQ(r.reason, v.want);
    EXPECT_EQ(r.ok, v.want.empty());
  }
}

// The conservation rule compares the sides in the merger's layout; a side the
// merger read is taken in that layout from the merge, and must come out as
// rendering it afresh does.
TEST(GoModRender, SidesTheMergerReadRenderAsReadAfresh) {
  struct R {
    std::string name, base, ours, theirs;
  };
  const R cases[] = {
      {"entries in blocks and alone, comments, a version raised", kMod,
       With("x/a v1.0.0", "x/a v1.1.0"),
       With(")\n", ")\n\n// tools\nrequire golang.org/x/d v0.1.0\n")},
      {"replace, exclude and a comment on the module line",
       "module m // the module\n\nexclude x.org/e v1.0.0\n",
       "module m // the module\n\nexclude x.org/e v1.0.0\n"
       "replace x.org/r => ../r\n",
       "module m // the module\n\ngo 1.22\n\nexclude x.org/e v1.0.0\n"},
      {"a side with CRLF line ends is not taken from the merge",
       "module m\r\n\r\nrequire a.org/b v1.0.0\r\n",
       "module m\r\n\r\nrequire a.org/b v1.1.0\r\n",
       "module m\r\n\r\nrequire (\r\n\ta.org/b v1.0.0\r\n\tc.org/d "
       "v1\r\n)\r\n"},
  };
  for (const R& c : cases) {
    SCOPED_TRACE(c.name);
    MergeScratch scratch(c.base, c.ours, c.theirs);
    const MergeInput in{"go.mod", ".mod", c.base, c.ours, c.theirs, &scratch};
    // The same texts without a scratch, so this rendering cannot draw on the merge and has to read
    // the side itself.
    const MergeInput fresh{"go.mod", ".mod", c.base, c.ours, c.theirs, nullptr};
    // Has to come before the renderings, since the test is about what the merge leaves in scratch
    // for them.
    ASSERT_TRUE(kGoModRow.merge(in).has_value());
    for (std::string_view side : {in.base, in.ours, in.theirs}) {
      std::optional<std::string> rendered = kGoModRow.render(in, side);
      ASSERT_TRUE(rendered.has_value()) << side;
      // Both are optionals, so a fresh rendering that fails is a mismatch too, as rendered is
      // known to hold a text.
      EXPECT_EQ(rendered, kGoModRow.render(fresh, side)) << side;
    }
  }
}

}  // namespace
}  // namespace vn::merge
