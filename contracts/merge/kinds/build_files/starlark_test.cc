/*
 * Drives the Starlark merge through three doors: whole-file merges, the parser and its literal
 * helpers, and the check run on a merged text. Tables of base, ours and theirs go through RunCases
 * into TryAutoMerge, and the outcome must be either one exact text or no text at all. The parser
 * tests pin the item keys, and the ValidateMerged tests pin exact reason strings. Changing a key
 * format, a message or the output spacing therefore shows up here as a failure.
 */
#include "contracts/merge/kinds/build_files/starlark.h"

#include <gtest/gtest.h>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"

namespace vn::merge {
namespace {

// One three-way merge. The rows are brace-initialised in field order, so a new field belongs at
// the end or every row shifts.
struct Case {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Runs every row under one path. It returns void, which the fatal ASSERT_TRUE inside requires.
void RunCases(const std::vector<Case>& cases, const std::string& path) {
  for (const Case& c : cases) {
    // All rows share the same assertion lines, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    // The order of the last three arguments matters: several rows expect theirs' additions before
    // ours', so swapping the sides would fail them.
    std::optional<std::string> got =
        TryAutoMerge(path, c.base, c.ours, c.theirs);
    if (!c.want) {
      // The streamed *got is evaluated only when the expectation fails, which is exactly when got
      // holds a value. The continue then keeps a refused row away from the dereferences below.
      EXPECT_FALSE(got.has_value()) << *got;
      continue;
    }
    // Fatal, because the next line dereferences got. A row that is refused unexpectedly ends the
    // whole table, so later rows are not run until it passes.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *c.want);
  }
}

// Shared base with one load and two targets, a before b. It ends in a line feed, so a row can
// append "\ncc_lib(...)" and get one blank line before the new target. The rows that edit it spell
// out the full text again, so a change here must be repeated in them.
const std::string kBuild =
    "load(\"//rules:defs.bzl\", \"cc_lib\")\n"
    "\n"
    "cc_lib(\n"
    "    name = \"a\",\n"
    "    srcs = [\"a.cc\"],\n"
    "    deps = [\":b\"],\n"
    ")\n"
    "\n"
    "cc_lib(\n"
    "    name = \"b\",\n"
    "    srcs = [\"b.cc\"],\n"
    ")\n";

// Covers items of a file, symbols of a load, arguments of a target and elements of a string list.
// Changes to different parts combine, while different changes to the same part refuse. With srcs
// ["a", "c"], ours adding "b" and theirs adding "d" give ["a", "b", "c", "d"].
TEST(StarlarkMerge, MergesItemsLoadsAndTargets) {
  // Some wanted texts differ from both sides in layout: a one-line target changed by both comes
  // back with one argument a line, and a blank line appears after the docstring once the item
  // below it is merged. The NUL row passes the length 14 because a plain literal would end at the
  // NUL; its bytes are 6 for the first line and 8 for the second.
  std::vector<Case> cases = {
      {"both sides add different targets: theirs' then ours' at the end",
       kBuild, kBuild + "\ncc_lib(name = \"o\")\n",
       kBuild + "\ncc_lib(name = \"t\")\n",
       kBuild + "\ncc_lib(name = \"t\")\n\ncc_lib(name = \"o\")\n"},
      {"ours' addition keeps its place after the item it followed", kBuild,
       "load(\"//rules:defs.bzl\", \"cc_lib\")\n\ncc_lib(\n    name = \"a\",\n"
       "    srcs = [\"a.cc\"],\n    deps = [\":b\"],\n)\n\n"
       "OURS_SRCS = [\"o.cc\"]\n\ncc_lib(name = \"o\", srcs = OURS_SRCS)\n\n"
       "cc_lib(\n    name = \"b\",\n    srcs = [\"b.cc\"],\n)\n",
       kBuild + "\ncc_lib(name = \"t\")\n",
       "load(\"//rules:defs.bzl\", \"cc_lib\")\n\ncc_lib(\n    name = \"a\",\n"
       "    srcs = [\"a.cc\"],\n    deps = [\":b\"],\n)\n\n"
       "OURS_SRCS = [\"o.cc\"]\n\ncc_lib(name = \"o\", srcs = OURS_SRCS)\n\n"
       "cc_lib(\n    name = \"b\",\n    srcs = [\"b.cc\"],\n)\n\n"
       "cc_lib(name = \"t\")\n"},
      {"an addition whose neighbour theirs deleted refuses", "A = 1\nB = 2\n",
       "A = 1\nB = 2\nC = 3\n", "A = 1\n", std::nullopt},
      {"both edit different arguments of one target", kBuild,
       "load(\"//rules:defs.bzl\", \"cc_lib\")\n\ncc_lib(\n    name = \"a\",\n"
       "    srcs = [\"a.cc\", \"o.cc\"],\n    deps = [\":b\"],\n)\n\n"
       "cc_lib(\n    name = \"b\",\n    srcs = [\"b.cc\"],\n)\n",
       "load(\"//rules:defs.bzl\", \"cc_lib\")\n\ncc_lib(\n    name = \"a\",\n"
       "    srcs = [\"a.cc\"],\n    deps = [\":b\", \":t\"],\n)\n\n"
       "cc_lib(\n    name = \"b\",\n    srcs = [\"b.cc\"],\n)\n",
       "load(\"//rules:defs.bzl\", \"cc_lib\")\n\ncc_lib(\n    name = \"a\",\n"
       "    srcs = [\"a.cc\", \"o.cc\"],\n    deps = [\":b\", \":t\"],\n)\n\n"
       "cc_lib(\n    name = \"b\",\n    srcs = [\"b.cc\"],\n)\n"},
      {"both extend one string list: merged element by element, sorted",
       "x(\n    name = \"a\",\n    srcs = [\"a\", \"c\"],\n)\n",
       "x(\n    name = \"a\",\n    srcs = [\"a\", \"b\", \"c\"],\n)\n",
       "x(\n    name = \"a\",\n    srcs = [\"a\", \"c\", \"d\"],\n)\n",
       "x(\n    name = \"a\",\n    srcs = [\"a\", \"b\", \"c\", \"d\"],\n)\n"},
      {"one target on one line, both change it: one argument a line",
       "x(name = \"a\", srcs = [\"a\"], deps = [])\n",
       "x(name = \"a\", srcs = [\"a\", \"o\"], deps = [])\n",
       "x(name = \"a\", srcs = [\"a\"], deps = [\"t\"])\n",
       "x(\n    name = \"a\",\n    srcs = [\"a\", \"o\"],\n    deps = "
       "[\"t\"],\n)\n"},
      {"the comment after a target's closing parenthesis is kept",
       "x(name = \"a\", srcs = [\"a\"], deps = [])  # keep\n",
       "x(name = \"a\", srcs = [\"a\", \"o\"], deps = [])  # keep\n",
       "x(name = \"a\", srcs = [\"a\"], deps = [\"t\"])  # keep\n",
       "x(\n    name = \"a\",\n    srcs = [\"a\", \"o\"],\n    deps = "
       "[\"t\"],\n)"
       "  # keep\n"},
      {"both change a plain string argument differently",
       "x(name = \"a\", v = \"1\")\n", "x(name = \"a\", v = \"2\")\n",
       "x(name = \"a\", v = \"3\")\n", std::nullopt},
      {"both add symbols to one load: plain sorted, then aliases",
       "load(\":d.bzl\", \"b\")\n\nx(name = \"a\")\n",
       "load(\":d.bzl\", \"b\", \"a\")\n\nx(name = \"a\")\n",
       "load(\":d.bzl\", \"b\", z = \"zz\")\n\nx(name = \"a\")\n",
       "load(\":d.bzl\", \"a\", \"b\", z = \"zz\")\n\nx(name = \"a\")\n"},
      {"a local name bound through two modules refuses",
       "load(\":d.bzl\", \"b\")\n",
       "load(\":d.bzl\", \"b\")\nload(\":e.bzl\", "
       "\"c\")\n",
       "load(\":d.bzl\", \"b\", \"c\")\n", std::nullopt},
      {"a def changed differently on both sides", "def f():\n    return 1\n",
       "def f():\n    return 2\n", "def f():\n    return 3\n", std::nullopt},
      {"an assignment changed differently on both sides", "A = 1\nB = 2\n",
       "A = 5\nB = 2\n", "A = 6\nB = 2\n", std::nullopt},
      {"a top-level if added differently on both sides", "A = 1\n",
       "A = 1\nif A:\n    B = 1\n", "A = 1\nif A:\n    B = 2\n", std::nullopt},
      {"a load after a rule call refuses",
       "x(name = \"a\")\nload(\":d.bzl\", \"b\")\n",
       "x(name = \"a\", v = 1)\nload(\":d.bzl\", \"b\")\n",
       "x(name = \"a\")\nload(\":d.bzl\", \"b\", \"c\")\n", std::nullopt},
      {"a floating comment block refuses", "A = 1\n\n# alone\n\nB = 2\n",
       "A = 1\n\n# alone\n\nB = 3\n", "A = 0\n\n# alone\n\nB = 2\n",
       std::nullopt},
      {"docstring and leading comments keep their blank lines",
       "# top\n\n\"\"\"Doc.\"\"\"\nA = 1\n",
       "# top\n\n\"\"\"Doc.\"\"\"\nA = 2\n",
       "# top\n\n\"\"\"Doc.\"\"\"\nA = 1\nB = 1\n",
       "# top\n\n\"\"\"Doc.\"\"\"\n\nA = 2\nB = 1\n"},
      {"CRLF sides come back CRLF", "A = 1\r\nB = 2\r\n", "A = 3\r\nB = 2\r\n",
       "A = 1\r\nB = 2\r\nC = 1\r\n", "A = 3\r\nB = 2\r\nC = 1\r\n"},
      {"no side ends with a line feed", "A = 1\nB = 2", "A = 3\nB = 2",
       "A = 1\nB = 4", "A = 3\nB = 4"},
      {"mixed line endings refuse", "A = 1\nB = 2\n", "A = 3\r\nB = 2\n",
       "A = 1\nB = 4\n", std::nullopt},
      {"a NUL byte refuses", "A = 1\nB = 2\n", "A = 3\nB = 2\n",
       std::string("A = 1\nB = \"\0\"\n", 14), std::nullopt},
      {"a lone carriage return refuses", "A = 1\nB = 2\n", "A = 3\rB = 2\n",
       "A = 1\nB = 4\n", std::nullopt},
      {"an indented line at top level refuses", "A = 1\nB = 2\n",
       "A = 3\n  B = 2\n", "A = 1\nB = 4\n", std::nullopt},
  };
  RunCases(cases, "pkg/BUILD");
}

// Link options and arguments run in the order written: each side's new
// items stay between the neighbours they had there, theirs' first where both
// add between the same two, and a side's reorder stands.
TEST(StarlarkMerge, ListsAndArgumentsKeepEachSidesOrder) {
  // The name and srcs stay fixed, so only linkopts can differ between sides. The caller passes the
  // items already quoted and separated by commas.
  auto lib = [](const std::string& opts) {
    return "cc_library(\n    name = \"x\",\n    srcs = [\"x.cc\"],\n"
           "    linkopts = [" +
           opts + "],\n)\n";
  };
  // Here each item must bring its own indent, comma and line feed, which the item helper below
  // supplies.
  auto column = [](const std::string& items) {
    return "cc_library(\n    name = \"x\",\n    linkopts = [\n" + items +
           "    ],\n)\n";
  };
  auto item = [](const std::string& v) { return "        \"" + v + "\",\n"; };
  // The two parameters differ in shape: srcs is only the inside of a list, while tools is a whole
  // argument line or an empty string that leaves the argument out.
  auto rule = [](const std::string& srcs, const std::string& tools) {
    return "genrule(\n    name = \"g\",\n    srcs = [" + srcs + "],\n" + tools +
           "    cmd = \"$(location :t) $< > $@\",\n)\n";
  };
  const std::string tools = "    tools = [\":t\"],\n";
  // In each linkopts row at least one side is unsorted, so the sorted merge of string lists cannot
  // stand in for the order being tested. In the first, ours puts -lbaz and theirs -lqux between
  // -L/o and -lfoo, and the result reads -L/o, -lqux, -lbaz, -lfoo, -lbar.
  std::vector<Case> cases = {
      {"both insert into one gap of a one-line list",
       lib("\"-L/o\", \"-lfoo\", \"-lbar\""),
       lib("\"-L/o\", \"-lbaz\", \"-lfoo\", \"-lbar\""),
       lib("\"-L/o\", \"-lqux\", \"-lfoo\", \"-lbar\""),
       lib("\"-L/o\", \"-lqux\", \"-lbaz\", \"-lfoo\", \"-lbar\"")},
      {"both insert into one gap of a list a line per item",
       column(item("-L/o") + item("-lfoo") + item("-lbar")),
       column(item("-L/o") + item("-lbaz") + item("-lfoo") + item("-lbar")),
       column(item("-L/o") + item("-lqux") + item("-lfoo") + item("-lbar")),
       column(item("-L/o") + item("-lqux") + item("-lbaz") + item("-lfoo") +
              item("-lbar"))},
      {"ours' reorder stands beside theirs' addition",
       lib("\"-lfoo\", \"-lbar\""), lib("\"-lbar\", \"-lfoo\""),
       lib("\"-lfoo\", \"-lbar\", \"-lm\""),
       lib("\"-lbar\", \"-lfoo\", \"-lm\"")},
      {"both reorder one list differently", lib("\"-la\", \"-lb\", \"-lc\""),
       lib("\"-lb\", \"-la\", \"-lc\""), lib("\"-la\", \"-lc\", \"-lb\""),
       std::nullopt},
      {"an argument ours adds keeps its place among the arguments",
       rule("\"in\"", ""), rule("\"in\"", tools), rule("\"in\", \"more\"", ""),
       rule("\"in\", \"more\"", tools)},
  };
  RunCases(cases, "pkg/BUILD");
}

// Pins the keys that items are given and the inputs the parser turns down.
TEST(StarlarkMerge, ReadsSidesStrictly) {
  using starlark::ParseStarlark;
  // Two calls of one callee without a name: the second is opaque.
  auto p = ParseStarlark("glob_all()\nglob_all()\nX += 1\n", false);
  ASSERT_TRUE(p);
  // Fatal, since the lines below index items 0 to 2.
  ASSERT_EQ(p->items.size(), 3u);
  EXPECT_EQ(p->items[0].key, "call:glob_all");
  // Opaque items are numbered by their own count, not by position: the second item is opaque:0 and
  // the third opaque:1.
  EXPECT_EQ(p->items[1].key, "opaque:0");
  EXPECT_EQ(p->items[2].key, "opaque:1");
  // A positional argument keeps the target name but not the argument merge.
  p = ParseStarlark("x(\"pos\", name = \"t\")\n", false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->items[0].key, "target:t");
  // any_cast needs the exact stored type, const included, and throws std::bad_any_cast on another,
  // so a change of payload type breaks this line at run time, not at compile time.
  EXPECT_FALSE(std::any_cast<std::shared_ptr<const starlark::RuleCall>>(
                   p->items[0].payload)
                   ->canMergeArgs);
  for (const char* bad : {
           "load(\":d.bzl\")\n",                    // no symbol
           "load(\":d.bzl\", # c\n \"a\")\n",       // a comment inside
           "load(\":d.bzl\", \"a\", a = \"b\")\n",  // a name bound twice
           "x = \"open\n",                          // unterminated
           "x = (1]\n",                             // mismatched
           "def 1f():\n    pass\n",                 // not an identifier
           "A = 1\nA = 2\n",                        // repeated key
           "def f():\n    pass\n# c\n    more\n",   // body after a comment
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseStarlark(bad, false));
  }
  // The same text is in the refused list above. Passing true lifts the ban on repeated keys.
  EXPECT_TRUE(ParseStarlark("A = 1\nA = 2\n", true));
}

TEST(StarlarkMerge, LiteralsAndFormatting) {
  using namespace starlark;
  // The value keeps escapes as written: a, backslash, x, 4, 1 come back as five characters, not as
  // "aA".
  auto u = UnquoteString("\"a\\x41\"");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->value, "a\\x41");
  u = UnquoteString("r'a\\n'");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->value, "a\\n");
  // Triple-quoted strings are turned down, not unwrapped.
  EXPECT_FALSE(UnquoteString("\"\"\"abc\"\"\""));
  // The quote in use gets a backslash, and a real line feed becomes the two characters \n.
  EXPECT_EQ(QuoteString("it's\n", '\''), "'it\\'s\\n'");
  EXPECT_EQ(
      FormatLoadCall("//a:b.bzl", {{"x", "x", false}, {"y", "z", true}}, '\''),
      "load('//a:b.bzl', 'x', y = 'z')");
  std::vector<LoadSym> five;
  // Five symbols break onto one line each with a trailing comma, while the two above stay on a
  // single line.
  for (const char* n : {"a", "b", "c", "d", "e"}) five.push_back({n, n, false});
  EXPECT_EQ(FormatLoadCall(":m", five, '"'),
            "load(\n    \":m\",\n    \"a\",\n    \"b\",\n    \"c\",\n    "
            "\"d\",\n    \"e\",\n)");
  // List merges: sorted only when all three sides are.
  EXPECT_EQ(MergeStringList("[\"a\", \"b\"]", "[\"a\", \"b\", \"c\"]",
                            "[\"b\", \"a\"]"),
            "[\"b\", \"a\", \"c\"]");
  // All three sides are sorted here: ours' removal of "b" and theirs' new "d" both hold.
  EXPECT_EQ(MergeStringList("[\"a\", \"b\", \"c\"]", "[\"a\", \"c\"]",
                            "[\"a\", \"b\", \"c\", \"d\"]"),
            "[\"a\", \"c\", \"d\"]");
  // An emptied list collapses to [] even though every side was spread over lines.
  EXPECT_EQ(MergeStringList("[\n    \"a\",\n]", "[\n]", "[\n    \"a\",\n]"),
            "[]");
  // Bare identifiers are not string literals, so there is no merge even though only ours changed.
  EXPECT_FALSE(MergeStringList("[a]", "[a, b]", "[a]"));
}

// A repeat counts against the merge only if the base did not already have it.
TEST(StarlarkValidate, ReportsRepeatsAgainstTheBase) {
  struct V {
    std::string base, merged, want;
  };
  const std::string ok = "A = 1\n";
  // With two new repeats, z before b in the text, b is the one reported. The last row has the same
  // unbalanced text as base and merged, and the reason names the base, not the merged output.
  V cases[] = {
      {"x(name = \"t\")\n", "x(name = \"t\")\nx(name = \"t\")\n",
       "starlark: duplicate target name \"t\""},
      {"x(name = \"t\")\nx(name = \"t\")\n",
       "x(name = \"t\")\nx(name = \"t\")\n", ""},
      {"A = 1\n",
       "x(name = \"z\")\nx(name = \"z\")\nx(name = \"b\")\nx(name = \"b\")\n",
       "starlark: duplicate target name \"b\""},
      {"A = 1\n", "def f():\n  pass\ndef f():\n  pass\n",
       "starlark: duplicate def \"f\""},
      {"A = 1\n", "A = (\n",
       "starlark: merged output has syntax or unbalanced delimiter error"},
      {"A = 1\n", "A = 1\n  B = 2\n",
       "starlark: merged output failed structural parse"},
      {"A = (\n", "A = (\n",
       "starlark: the base does not parse, so the merged text cannot be "
       "checked"},
  };
  for (const V& v : cases) {
    SCOPED_TRACE(v.merged);
    // Ours and theirs are fixed texts that parse, so the outcome depends on base and merged alone.
    Verdict r =
        ValidateMerged("BUILD.bazel", v.base, "B = 1\n", "C = 1\n", v.merged);
    EXPECT_EQ(r.reason, v.want);
    // An empty want stands for acceptance: ok must be true and the reason empty.
    EXPECT_EQ(r.ok, v.want.empty());
  }
  // A structural failure is blamed only when ours and theirs both read;
  // otherwise the merged text's names cannot be counted.
  EXPECT_EQ(
      ValidateMerged("BUILD.bazel", ok, "  B\n", "C = 1\n", "A = 1\n  B = 2\n")
          .reason,
      "starlark: a side does not parse, so the merged text cannot be checked");
}

TEST(StarlarkMerge, DeepNestingRefusesQuickly) {
  // The brackets balance, 100000 each way, so a mismatch cannot be the reason for refusing.
  std::string deep =
      "A = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  EXPECT_FALSE(TryAutoMerge("x.bzl", "A = 1\n", deep, "B = 1\n"));
  EXPECT_FALSE(starlark::CheckSyntax(deep));
  // Passing true relaxes repeated keys only; nesting this deep is still refused.
  EXPECT_FALSE(starlark::ParseStarlark(deep, true));
}

// Both sides bind one name at different places: a call's keyword argument,
// a global that loads, assignments and defs bind. Starlark rejects a
// keyword argument repeated and a global bound twice, so both roads refuse;
// one argument in two calls is legal.
TEST(StarlarkValidate, CountsKeywordArgumentsLoadsAndGlobals) {
  using testing_refusals::InsertAfter;
  // Each anchor string used below occurs once in this text, so every insertion has a single
  // possible place. Keep that true when editing it.
  const std::string base =
      "load(\":a.bzl\", \"x\")\nload(\":b.bzl\", \"y\")\n\nLIBS = [\"a\"]\n\n"
      "cc_library(\n    name = \"lib\",\n    srcs = [\"a.cc\"],\n"
      "    hdrs = [\"a.h\"],\n)\n\ncc_binary(\n    name = \"bin\",\n"
      "    srcs = [\"m.cc\"],\n)\n";
  // Each pair of insertions lands at separate places, so the clash is in the names and not in
  // overlapping lines. For loads the local name counts: "z" and z = "w" both bind global:z.
  // Arguments are counted per target, so deps in lib and deps in bin do not clash, and that row
  // expects an empty reason.
  testing_refusals::ExpectRefusals(
      "BUILD.bazel",
      {
          {"a keyword argument after srcs and after hdrs", base,
           InsertAfter(base, "[\"a.cc\"],\n", "    deps = [\":x\"],\n"),
           InsertAfter(base, "[\"a.h\"],\n", "    deps = [\":y\"],\n"),
           "starlark: name bound twice \"target:lib.deps\""},
          {"one symbol loaded from two files", base,
           InsertAfter(base, "\"x\")\n", "load(\":c.bzl\", \"z\")\n"),
           InsertAfter(base, "\"y\")\n", "load(\":d.bzl\", z = \"w\")\n"),
           "starlark: name bound twice \"global:z\""},
          {"a global assigned twice", base,
           InsertAfter(base, "LIBS = [\"a\"]\n", "\nOPTS = [\"-O2\"]\n"),
           base + "\nOPTS = [\"-O3\"]\n",
           "starlark: name bound twice \"global:OPTS\""},
          {"a def and a global of one name", base,
           InsertAfter(base, "LIBS = [\"a\"]\n", "\ndef helper():\n    pass\n"),
           base + "\nhelper = 1\n",
           "starlark: name bound twice \"global:helper\""},
          {"one keyword argument in two calls", base,
           InsertAfter(base, "[\"a.cc\"],\n", "    deps = [\":x\"],\n"),
           InsertAfter(base, "[\"m.cc\"],\n", "    deps = [\":lib\"],\n"), ""},
      });
}

}  // namespace
}  // namespace vn::merge
