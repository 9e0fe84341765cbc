/*
 * Tests the Gleam rules through the keys found in a source, the text of three-way merges, and the
 * reasons given when a module would define or import a name twice. Since types, constants and
 * functions are leaves, two sides can edit neighbouring declarations but not the same one. Merge
 * tables list base, ours, theirs and the expected text, with nullopt for a refusal. The refusal
 * tables put the two clashing names at different places, so that the clash is one of names and not
 * of position.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/kinds/brace/brace_langs_testing.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge::brace {
namespace gleam_test {

using testing_keys::Keys;
using testing_keys::MergeCase;
using testing_keys::RunMerges;

// Keys hold the declaration's name alone: "pub", "opaque", type parameters and attributes drop
// out, and constructors such as "Circle" are symbols, not keys. "Dynamic" has no body and ends at
// its name.
TEST(GleamKeys, NameTypesConstantsAndFunctions) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"pub type Shape { Circle(r: Float) Square(s: Float) }\n"
       "pub opaque type Id { Id(String) }\n"
       "pub type Pair(a, b) = #(a, b)\n"
       "pub type Dynamic\n"
       "pub const answer: Int = 42\n"
       "fn main() { io.println(\"x\") }\n",
       {"type:Shape", "type:Id", "type:Pair", "type:Dynamic", "const:answer",
        "fn:main"}},
      {"@external(erlang, \"lists\", \"reverse\")\n"
       "pub fn reverse(l: List(a)) -> List(a)\n"
       "pub fn other() { Nil }\n"
       "pub fn long() ->\n  Result(Int, Nil) {\n  Ok(1)\n}\n",
       {"fn:reverse", "fn:other", "fn:long"}},
  };
  // In the second source "reverse" has no body and ends because the next line starts with "pub".
  // In "long" the line after "->" starts with "Result", which starts no declaration, so the scan
  // runs on to the body's "{".
  for (const Case& c : cases) {
    EXPECT_EQ(Keys(".gleam", c.src), c.want) << c.src;
  }
}

// "let" is an identifier but none of the keywords handled, "@ 1" lacks the attribute's name, and
// "f {" lacks the "(" that must follow a function name. After "@deprecated" the recogniser meets
// "import", which it doesn't take as a declaration.
TEST(GleamKeys, RefusesWhatItCannotDelimit) {
  for (std::string_view src : {
           "let x = 1\n",                     // a statement at the top level
           "@ 1\nfn f() { 1 }\n",             // a malformed attribute
           "pub fn f { 1 }\n",                // no parameter list
           "@deprecated(\"x\")\nimport a\n",  // an import after an attribute
           "fn f() { 'a' }\n",                // a single quote does not lex
       }) {
    // One bad statement fails the whole source: the valid function after "@ 1" is not reported
    // either.
    EXPECT_EQ(Keys(".gleam", src), std::vector<std::string>{"<fails>"}) << src;
  }
}

const char kImports[] = "import gleam/io\nimport gleam/list\n\n";
// Ends right after the last "}" and its newline, so cases that append a function start it with
// "\n" to get the blank line between declarations.
const char kDecls[] =
    "pub type Shape {\n  Circle(r: Float)\n}\n\n"
    "pub fn area(s: Shape) -> Float {\n  case s {\n    Circle(r) -> r *. r\n"
    "  }\n}\n";

// Puts the shared imports before the given declarations; cases that change the imports spell out
// the whole file instead.
std::string Module(std::string_view decls) {
  return std::string(kImports) + std::string(decls);
}

// Functions added at one place come out with theirs first, so "b" precedes "a". Items of a shared
// selective import follow neither side's order: {type Option, Some} and {type Option, None} give
// {None, Some, type Option}, which is byte order. The two edits of "area" touch opposite ends of
// one expression and still refuse, because a function merges whole.
TEST(GleamMerge, MergesDeclarationsAndImports) {
  std::vector<MergeCase> cases = {
      {"both add different functions at the end", Module(kDecls),
       Module(std::string(kDecls) + "\npub fn a() -> Int {\n  1\n}\n"),
       Module(std::string(kDecls) + "\npub fn b() -> Int {\n  2\n}\n"),
       Module(std::string(kDecls) + "\npub fn b() -> Int {\n  2\n}\n\n"
                                    "pub fn a() -> Int {\n  1\n}\n")},
      {"both edit different declarations standing next to each other",
       Module("pub const a = 1\npub const b = 2\n"),
       Module("pub const a = 10\npub const b = 2\n"),
       Module("pub const a = 1\npub const b = 20\n"),
       "import gleam/io\nimport gleam/list\n\npub const a = 10\n"
       "pub const b = 20\n"},
      {"both extend the imports", Module(kDecls),
       "import gleam/io\nimport gleam/list\nimport gleam/string\n\n" +
           std::string(kDecls),
       "import gleam/io\nimport gleam/list\n"
       "import gleam/option.{type Option, Some}\n\n" +
           std::string(kDecls),
       "import gleam/io\nimport gleam/list\n"
       "import gleam/option.{type Option, Some}\nimport gleam/string\n\n" +
           std::string(kDecls)},
      {"both add items to one selective import",
       "import gleam/option.{type Option}\nimport gleam/io\n\n" +
           std::string(kDecls),
       "import gleam/option.{type Option, Some}\nimport gleam/io\n\n" +
           std::string(kDecls),
       "import gleam/option.{type Option, None}\nimport gleam/io\n\n" +
           std::string(kDecls),
       "import gleam/option.{None, Some, type Option}\nimport gleam/io\n\n" +
           std::string(kDecls)},
      {"a function changed differently on both sides", Module(kDecls),
       Module("pub type Shape {\n  Circle(r: Float)\n}\n\n"
              "pub fn area(s: Shape) -> Float {\n  case s {\n"
              "    Circle(r) -> 3.14 *. r *. r\n  }\n}\n"),
       Module("pub type Shape {\n  Circle(r: Float)\n}\n\n"
              "pub fn area(s: Shape) -> Float {\n  case s {\n"
              "    Circle(r) -> r *. r *. 3.0\n  }\n}\n"),
       std::nullopt},
      {"top-level statements refuse", "let x = 1\nfn f() { 1 }\n",
       "let x = 1\nfn f() { 1 }\nfn g() { 2 }\n",
       "let x = 1\nfn f() { 1 }\nfn h() { 3 }\n", std::nullopt},
      {"a CRLF base keeps its line ends", "fn f() {\r\n  1\r\n}\r\n",
       "fn f() {\r\n  1\r\n}\r\nfn g() {\r\n  2\r\n}\r\n",
       "fn f() {\r\n  1\r\n}\r\nfn h() {\r\n  3\r\n}\r\n",
       "fn f() {\r\n  1\r\n}\r\nfn h() {\r\n  3\r\n"
       "}\r\nfn g() {\r\n  2\r\n}\r\n"},
      {"a lone carriage return refuses", "fn f() { 1 }\n",
       "fn f() { 1 }\rfn g() { 2 }\n", "fn f() { 1 }\nfn h() { 3 }\n",
       std::nullopt},
      {"a NUL byte refuses", "fn f() { 1 }\n",
       std::string("fn f() { 1 }\nfn g() { 2 }") + '\0' + "\n",
       "fn f() { 1 }\nfn h() { 3 }\n", std::nullopt},
  };
  RunMerges("src/shapes.gleam", cases);
}

TEST(GleamValidate, ReportsNewDuplicates) {
  const std::string base = "fn f() { 1 }\n";
  // Base has "f" once and the hand-written merged text has it twice, so the second is new. Ours
  // and theirs add unrelated functions and bring no duplicate of their own.
  Verdict v =
      ValidateMerged("a.gleam", base, base + "fn g() { 2 }\n",
                     base + "fn h() { 3 }\n", "fn f() { 1 }\nfn f() { 2 }\n");
  // Two functions "f" repeat both the key "fn:f" and the symbol "value:f"; the reason names the
  // key.
  EXPECT_EQ(v.reason, "gleam: duplicate declaration \"fn:f\"");
}

// Both sides bind one value at different places: a constructor in two
// types or twice in one, a label twice in one constructor, a constant and
// a function of one name. The compiler rejects each as a duplicate
// definition, so both roads refuse; one label in two constructors is legal.
TEST(GleamValidate, CountsConstructorsLabelsAndValues) {
  // The line breaks and indentation matter, because the cases find their insertion points by exact
  // text such as "  )\n" or "  Green\n". Reformatting this module means changing those anchors
  // too.
  const std::string base =
      "pub type Shape {\n  Circle(radius: Float)\n  Square(\n"
      "    side: Float,\n  )\n}\n\npub type Colour {\n  Red\n  Green\n}\n\n"
      "pub fn area(s: Shape) -> Float {\n  0.0\n}\n";
  using testing_refusals::InsertAfter;
  // Keys alone would miss these clashes: "const:zero" and "fn:zero" differ, but both bind
  // "value:zero", and "Dot" belongs to two separately keyed types. The last case passes because a
  // label is recorded under its constructor, giving "value:Square::label:name" and
  // "value:Named::label:name".
  testing_refusals::ExpectRefusals(
      "src/shapes.gleam",
      {
          {"a constructor of two types", base,
           InsertAfter(base, "  )\n", "  Dot\n"),
           InsertAfter(base, "  Green\n", "  Dot\n"),
           "gleam: duplicate declaration \"value:Dot\""},
          {"a constructor twice in one type", base,
           InsertAfter(base, "  Red\n", "  Blue\n"),
           InsertAfter(base, "  Green\n", "  Blue\n"),
           "gleam: duplicate declaration \"value:Blue\""},
          {"a label twice in one constructor", base,
           InsertAfter(base, "Square(\n", "    name: String,\n"),
           InsertAfter(base, "side: Float,\n", "    name: String,\n"),
           "gleam: duplicate declaration \"value:Square::label:name\""},
          {"a constant and a function of one name", base,
           InsertAfter(base, "  Green\n}\n", "\npub const zero = 0.0\n"),
           base + "\npub fn zero() -> Float {\n  0.0\n}\n",
           "gleam: duplicate declaration \"value:zero\""},
          {"one label in two constructors", base,
           InsertAfter(base, "Square(\n", "    name: String,\n"),
           InsertAfter(base, "  Green\n", "  Named(name: String)\n"), ""},
      });
}

TEST(GleamMerge, DeepNestingRefusesQuickly) {
  // The 100000 nested lists sit inside one function body and are balanced, so the refusal can't
  // come from a missing bracket.
  std::string deep = "fn f() { " + std::string(100000, '[') +
                     std::string(100000, ']') + " }\n";
  // Measures CPU time of the calling thread, which leaves out time spent waiting while other
  // processes run.
  auto start = testutil::ThreadCpuTime();
  EXPECT_EQ(TryAutoMerge("a.gleam", "fn f() { 1 }\n", deep,
                         "fn f() { 1 }\nfn g() { 2 }\n"),
            std::nullopt);
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(2));
}

// Both sides import one name at different places, a module's alias or an
// unqualified value: the compiler rejects the name imported twice, so both
// roads refuse; two names are legal.
TEST(GleamValidate, CountsTheNamesImportsBind) {
  // Two imports give two separate insertion points, one after "gleam/io" and one after
  // "gleam/list", so neither side's line touches the other's.
  const std::string base =
      "import gleam/io\nimport gleam/list\n\npub fn f() {\n  1\n}\n";
  using testing_refusals::InsertAfter;
  // A module alias and an unqualified value are counted under different prefixes: "as t" binds
  // "import:mod:t" while "{go}" binds "import:go". The module paths differ in each case, so the
  // bound name is what clashes; with "go" and "stop" nothing does.
  testing_refusals::ExpectRefusals(
      "src/a.gleam",
      {
          {"one alias for two modules", base,
           InsertAfter(base, "gleam/io\n", "import a/text as t\n"),
           InsertAfter(base, "gleam/list\n", "import b/text as t\n"),
           "gleam: duplicate declaration \"import:mod:t\""},
          {"one value from two modules", base,
           InsertAfter(base, "gleam/io\n", "import a/x.{go}\n"),
           InsertAfter(base, "gleam/list\n", "import b/y.{go}\n"),
           "gleam: duplicate declaration \"import:go\""},
          {"two values", base,
           InsertAfter(base, "gleam/io\n", "import a/x.{go}\n"),
           InsertAfter(base, "gleam/list\n", "import b/y.{stop}\n"), ""},
      });
}

}  // namespace gleam_test
}  // namespace vn::merge::brace
