/*
 * Feeds small Go sources to the merger and the validator and compares what comes back with an
 * exact text, an exact reason or a refusal. Merges go through TryAutoMerge with a base and two
 * edited sides, many of them made by replacing a piece of a shared base. Validation goes through
 * ValidateMerged with a merged text, or through ExpectRefusals with a base, two sides and a
 * reason. Texts are compared byte for byte, so tabs, blank lines and the order of the two sides'
 * additions are all pinned.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// The tables fill this by position: name, base, ours, theirs, want. An empty optional matches a
// refusal and nothing else; a merge that produced an empty text would not compare equal to it.
struct Case {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Replaces the first occurrence and works on its own copy, so a shared base can be edited again
// and again. Choose a piece that first occurs where the edit belongs. A piece that is absent is
// reported with its text, and replace then throws std::out_of_range for npos, so a mistyped piece
// cannot pass as an unchanged side.
std::string Sub(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
  return s;
}

// EXPECT rather than ASSERT lets the remaining cases run after a failure, and the case name tells
// which row failed. The name m.go is the one thing in the call that says the texts are Go.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(TryAutoMerge("m.go", c.base, c.ours, c.theirs), c.want) << c.name;
  }
}

// F prints 1 and G prints 2 so that "(1)" and "(2)" each occur once, and a replacement can aim at
// either function. Changing these numbers breaks the edits built on them.
const std::string kBase =
    "package m\n"
    "\n"
    "import (\n"
    "\t\"fmt\"\n"
    ")\n"
    "\n"
    "func F() {\n"
    "\tfmt.Println(1)\n"
    "}\n"
    "\n"
    "func G() {\n"
    "\tfmt.Println(2)\n"
    "}\n";

// Three import groups parted by blank lines. An import added to one group has to come back in that
// group, with the blank lines where they were.
const std::string kGroups =
    "package m\n\nimport (\n\t\"fmt\"\n\t\"strings\"\n\n\t\"github.com/a/b\"\n"
    "\n\t\"corp.example/internal/c\"\n)\n\nvar _ = fmt.Sprint\n";

TEST(GoMerge, DeclarationsAndImports) {
  // When both sides insert at one place, theirs comes before ours: B then A after F, and "c": 3
  // before "b": 2 in the map. Integer map keys are matched by value, so 16: 2 and 0x10: 3 are two
  // values for one key and the merge refuses. Importing "os" both plainly and as x refuses as
  // well, since one path would stand under two names.
  RunCases({
      {"both append functions after the same one: theirs first", kBase,
       Sub(kBase, "(1)\n}\n", "(1)\n}\n\nfunc A() {}\n"),
       Sub(kBase, "(1)\n}\n", "(1)\n}\n\nfunc B() {}\n"),
       Sub(kBase, "(1)\n}\n", "(1)\n}\n\nfunc B() {}\n\nfunc A() {}\n")},
      {"both edit different functions", kBase, Sub(kBase, "(1)", "(10)"),
       Sub(kBase, "(2)", "(20)"),
       Sub(Sub(kBase, "(1)", "(10)"), "(2)", "(20)")},
      {"both add imports: rendered, standard library first", kBase,
       Sub(kBase, "\t\"fmt\"\n", "\t\"fmt\"\n\t\"os\"\n"),
       Sub(kBase, "\t\"fmt\"\n", "\t\"fmt\"\n\n\t\"example.com/x\"\n"),
       Sub(kBase, "\t\"fmt\"\n",
           "\t\"fmt\"\n\t\"os\"\n\n\t\"example.com/x\"\n")},
      {"both add imports to different groups: the groups stay", kGroups,
       Sub(kGroups, "\t\"strings\"\n", "\t\"os\"\n\t\"strings\"\n"),
       Sub(kGroups, "\t\"github.com/a/b\"\n",
           "\t\"github.com/a/b\"\n\t\"github.com/z/z\"\n"),
       Sub(Sub(kGroups, "\t\"strings\"\n", "\t\"os\"\n\t\"strings\"\n"),
           "\t\"github.com/a/b\"\n",
           "\t\"github.com/a/b\"\n\t\"github.com/z/z\"\n")},
      {"one path under two names", kBase,
       Sub(kBase, "\t\"fmt\"\n", "\t\"fmt\"\n\tx \"os\"\n"),
       Sub(kBase, "\t\"fmt\"\n", "\t\"fmt\"\n\t\"os\"\n"), std::nullopt},
      {"a function changed differently on both sides", kBase,
       Sub(kBase, "(1)", "(10)"), Sub(kBase, "(1)", "(11)"), std::nullopt},
      {"a deletion against a change", kBase,
       Sub(kBase, "\nfunc G() {\n\tfmt.Println(2)\n}\n", ""),
       Sub(kBase, "(2)", "(3)"), std::nullopt},
      {"a side that imports C refuses", "package m\n\nfunc F() {}\n",
       "package m\n\nimport \"C\"\n\nfunc F() {}\n",
       "package m\n\nfunc F() {}\n\nfunc G() {}\n", std::nullopt},
      {"a one-literal merge of a map in one function",
       "package m\n\nfunc T() map[string]int {\n\treturn map[string]int{\"a\": "
       "1}\n}\n",
       "package m\n\nfunc T() map[string]int {\n\treturn map[string]int{\"a\": "
       "1, \"b\": 2}\n}\n",
       "package m\n\nfunc T() map[string]int {\n\treturn map[string]int{\"a\": "
       "1, \"c\": 3}\n}\n",
       "package m\n\nfunc T() map[string]int {\n\treturn map[string]int{\"a\": "
       "1, \"c\": 3, \"b\": 2}\n}\n"},
      {"map keys 16 and 0x10 are one entry",
       "package m\n\nvar _ = 0\n\nfunc T() map[int]int {\n\treturn "
       "map[int]int{1: 1}\n}\n",
       "package m\n\nvar _ = 0\n\nfunc T() map[int]int {\n\treturn "
       "map[int]int{1: 1, 16: 2}\n}\n",
       "package m\n\nvar _ = 0\n\nfunc T() map[int]int {\n\treturn "
       "map[int]int{1: 1, 0x10: 3}\n}\n",
       std::nullopt},
  });
}

// In a map literal a named key (a constant, pkg.Name) may have the value of
// another side's literal key: such entries never merge by their names.
TEST(GoMerge, MapEntriesWithNamedKeysRefuse) {
  // Builds one version whose map holds "a": 1 followed by the given entries; an empty argument
  // gives the base. Entries bring their own two tabs, trailing comma and newline. The string_view
  // is turned into a std::string because the literal before it cannot be added to a view.
  auto file = [](std::string_view entries) {
    return "package m\n\nimport \"net/http\"\n\nvar K = \"k\"\n\n"
           "var _ = http.MethodGet\n\nfunc F() map[string]int {\n"
           "\treturn map[string]int{\n\t\t\"a\": 1,\n" +
           std::string(entries) + "\t}\n}\n";
  };
  // K holds "k" and http.MethodGet is "GET", so each refused pair would be one key at run time
  // though the spellings differ. The last row inserts at the same place with literal keys on both
  // sides and merges, which shows that the named key causes the refusal and not the shared
  // position.
  RunCases({
      {"a variable against the literal of its value", file(""),
       file("\t\tK: 3,\n"), file("\t\t\"k\": 4,\n"), std::nullopt},
      {"a package constant against the literal of its value", file(""),
       file("\t\thttp.MethodGet: 3,\n"), file("\t\t\"GET\": 4,\n"),
       std::nullopt},
      {"literal keys merge by value", file(""), file("\t\t\"b\": 2,\n"),
       file("\t\t\"c\": 3,\n"), file("\t\t\"c\": 3,\n\t\t\"b\": 2,\n")},
  });
  // Field names of a struct literal are still keys.
  const std::string s =
      "package m\n\ntype O struct{ A, B, C int }\n\nfunc F() O {\n"
      "\treturn O{A: 1}\n}\n";
  // B and C are field names and cannot stand for a value held elsewhere, so different names are
  // different entries. Both are added after A: 1, and theirs comes first again: A, C, B.
  EXPECT_EQ(TryAutoMerge("m.go", s, Sub(s, "A: 1", "A: 1, B: 2"),
                         Sub(s, "A: 1", "A: 1, C: 3")),
            Sub(s, "A: 1", "A: 1, C: 3, B: 2"));
}

TEST(GoMerge, ImportCommentsAreNeverLost) {
  // The trailing comment belongs to the "fmt" line. The cases edit that line, or add imports
  // around "os", to see where the comment ends up.
  const std::string base =
      "package m\n\nimport (\n\t\"fmt\" // printing\n\t\"os\"\n)\n\n"
      "func F() { fmt.Println(os.Args) }\n";
  // In the first row theirs drops "fmt" while ours rewrites its comment, so taking the deletion
  // would lose ours' text. In the second, the comment stands apart after a blank line and belongs
  // to no import, leaving no sure place for it in a block written anew. In the last, "io" and
  // "strings" are sorted in around "os", while the doc above the block and the comment on "fmt"
  // both survive.
  RunCases({
      {"a spec deleted on one side while the other changed its comment", base,
       Sub(Sub(base, "\t\"fmt\" // printing\n", "\t\"fmt\" // printing!\n"),
           "\t\"os\"\n", "\t\"os\"\n\t\"io\"\n"),
       Sub(Sub(base, "\t\"fmt\" // printing\n", ""), "\t\"os\"\n",
           "\t\"os\"\n\t\"strings\"\n"),
       std::nullopt},
      {"a comment of no spec with a re-rendered block refuses",
       Sub(base, "\t\"os\"\n", "\t\"os\"\n\n\t// end of list\n"),
       Sub(base, "\t\"os\"\n", "\t\"os\"\n\t\"io\"\n\n\t// end of list\n"),
       Sub(base, "\t\"os\"\n", "\t\"os\"\n\t\"strings\"\n\n\t// end of list\n"),
       std::nullopt},
      {"the import declaration's doc is carried into the rendered block",
       Sub(base, "import (", "// Imports.\nimport ("),
       Sub(Sub(base, "import (", "// Imports.\nimport ("), "\t\"os\"\n",
           "\t\"io\"\n\t\"os\"\n"),
       Sub(Sub(base, "import (", "// Imports.\nimport ("), "\t\"os\"\n",
           "\t\"os\"\n\t\"strings\"\n"),
       "package m\n\n// Imports.\nimport (\n\t\"fmt\" // printing\n\t\"io\"\n"
       "\t\"os\"\n\t\"strings\"\n)\n\nfunc F() { fmt.Println(os.Args) }\n"},
  });
}

TEST(GoMerge, TextAndNesting) {
  // The NUL row passes the length 11 (nine characters, the newline and the NUL), because a
  // std::string built from the bare literal would stop before the NUL. Two rows write "x :=  1"
  // with two spaces: in the base it refuses, since formatting would rewrite a line nobody touched,
  // but in a function that theirs adds it is formatted to one space.
  RunCases({
      {"a lone carriage return", "package m\n", "package m\n\nvar x = 1\n",
       "package m\rvar y = 1\n", std::nullopt},
      {"a NUL", "package m\n", "package m\n\nvar x = 1\n",
       std::string("package m\n\0", 11), std::nullopt},
      {"CRLF sides give CRLF output", "package m\r\n\r\nfunc F() {}\r\n",
       "package m\r\n\r\nfunc F() { F() }\r\n",
       "package m\r\n\r\nfunc F() {}\r\n\r\nfunc G() {}\r\n",
       "package m\r\n\r\nfunc F() { F() }\r\n\r\nfunc G() {}\r\n"},
      {"three package names", "package a\n", "package b\n", "package c\n",
       std::nullopt},
      {"the standard layout would make two base lines one text twice",
       "package m\n\nvar a = []int{\n\t1,\n}\n\nvar b = []int{\n\t1 ,\n}\n",
       "package m\n\nvar a = []int{\n\t1,\n}\n\nvar b = []int{\n\t1 "
       ",\n}\n\nfunc A() {}\n",
       "package m\n\nfunc B() {}\n\nvar a = []int{\n\t1,\n}\n\nvar b = "
       "[]int{\n\t1 ,\n}\n",
       std::nullopt},
      {"a base outside the standard layout refuses rather than rewrite "
       "lines neither side touched",
       "package m\n\nfunc F() {\n\tx :=  1\n\t_ = x\n}\n",
       "package m\n\nfunc F() {\n\tx :=  1\n\t_ = x\n}\n\nfunc A() {}\n",
       "package m\n\nfunc B() {}\n\nfunc F() {\n\tx :=  1\n\t_ = x\n}\n",
       std::nullopt},
      {"what a side wrote outside the standard layout is formatted",
       "package m\n\nfunc F() {}\n",
       "package m\n\nfunc F() {}\n\nfunc A() {}\n",
       "package m\n\nfunc B() {\n\tx :=  1\n\t_ = x\n}\n\nfunc F() {}\n",
       "package m\n\nfunc B() {\n\tx := 1\n\t_ = x\n}\n\nfunc F() {}\n\nfunc "
       "A() {}\n"},
  });
  // One expression inside 100000 pairs of parentheses, enough to exhaust the stack of a parser
  // that recursed once per pair without a limit.
  std::string deep = "package m\n\nvar x = " + std::string(100000, '(') + "1" +
                     std::string(100000, ')') + "\n";
  // Measures this thread's CPU time instead of elapsed time, so a busy machine does not fail the
  // limit below.
  auto start = testutil::ThreadCpuTime();
  // Ours and theirs also change x in different ways, so a refusal is due in any event. What
  // matters here is that it comes back at all, and within the five seconds.
  EXPECT_EQ(TryAutoMerge("m.go", "package m\n\nvar x = 1\n", deep,
                         "package m\n\nvar x = 2\n"),
            std::nullopt);
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

// Declarations on consecutive lines are one group the formatter aligns (one-
// line functions, trailing comments): a merge by declarations keeps the
// blank lines between them as the versions have them, so that a group
// neither side touched comes back as base has it and a group a side changed
// is aligned as the formatter aligns it.
TEST(GoMerge, DeclarationGroupsKeepTheirLayout) {
  // The formatter lines up the braces of consecutive one-line functions. "setsigpc(x uint64)" is
  // 18 characters and "sigsp() uintptr" 15, so the latter gets four spaces before its brace
  // instead of one.
  const std::string group =
      "func (c *ctx) setsigpc(x uint64) { c.set_pc(x) }\n"
      "func (c *ctx) sigsp() uintptr    { return uintptr(c.sp()) }\n"
      "func (c *ctx) siglr() uintptr    { return uintptr(c.lr()) }\n";
  // A blank line keeps sigpc out of the group, so it has a single space before its brace. The two
  // variables form a second kind of group, aligned by their trailing comments.
  const std::string base =
      "package m\n\nfunc F() {\n\tprintln(1)\n}\n\n"
      "func (c *ctx) sigpc() uintptr { return uintptr(c.pc()) }\n\n" +
      group +
      "\nvar a = 1   // one\nvar bbb = 2 // two\n\n"
      "func G() {\n\tprintln(2)\n}\n";
  // Both sides add a function after G: the line merge conflicts.
  const std::string a = "\nfunc A() {}\n", b = "\nfunc B() {}\n";
  // "sigfaultaddress() uint64" is 24 characters, six more than the widest before it, so the three
  // older lines each gain six spaces.
  const std::string wider =
      "func (c *ctx) setsigpc(x uint64)       { c.set_pc(x) }\n"
      "func (c *ctx) sigsp() uintptr          { return uintptr(c.sp()) }\n"
      "func (c *ctx) siglr() uintptr          { return uintptr(c.lr()) }\n"
      "func (c *ctx) sigfaultaddress() uint64 { return c.fault() }\n";
  // Without the blank line sigpc becomes a member of the group, and its 15 characters need four
  // spaces like those of sigsp.
  const std::string joined =
      "func (c *ctx) sigpc() uintptr    { return uintptr(c.pc()) }\n" + group;
  // Each row ends with b before a, the usual order for two additions at one place. Ours adds A in
  // every row, and the expected texts differ in the group alone: untouched, widened by ours, or
  // joined by theirs.
  RunCases({
      {"groups neither side touched", base, base + a, base + b, base + b + a},
      {"a member one side added realigns its group", base,
       Sub(base, group, wider) + a, base + b, Sub(base, group, wider) + b + a},
      {"one side joins a function to a group", base, base + a,
       Sub(base,
           "func (c *ctx) sigpc() uintptr { return uintptr(c.pc()) }\n\n" +
               group,
           joined) +
           b,
       Sub(base,
           "func (c *ctx) sigpc() uintptr { return uintptr(c.pc()) }\n\n" +
               group,
           joined) +
           b + a},
  });
}

TEST(GoValidate, Reasons) {
  // An empty reason means the merged text is accepted. Run declared twice is reported when the
  // base had it once, but not when the base already had it twice. T.M counts as one method for a
  // value and a pointer receiver. Map keys compare by value: "a" equals `a`, and 'A' equals 65.
  // The named key K is not taken for "k".
  struct V {
    std::string base, merged, reason;
  } cases[] = {
      {"package m\n\nfunc Run() {}\n",
       "package m\n\nfunc Run() {}\n\nfunc Run() {}\n",
       "go: duplicate top-level declaration \"pkg:Run\""},
      {"package m\n\nfunc Run() {}\n\nfunc Run() {}\n",
       "package m\n\nfunc Run() {}\n\nfunc Run() {}\n", ""},
      {"package m\n\ntype T int\n\nfunc (T) M() {}\n",
       "package m\n\ntype T int\n\nfunc (T) M() {}\n\nfunc (*T) M() {}\n\n"
       "func init() {}\n\nfunc init() {}\n\nvar Z, Z int\n",
       "go: duplicate top-level declaration \"method:T.M\""},
      {"package m\n", "package m\n\nfunc {\n",
       "go: merged output has syntax error: m.go:3:6: expected 'IDENT', found "
       "'{'"},
      {"package m\n\nvar m = map[string]int{\"a\": 1}\n",
       "package m\n\nvar m = map[string]int{\"a\": 1, `a`: 2}\n",
       "go: duplicate key \"a\" in map literal"},
      {"package m\n\nvar m = map[string][]map[rune]int{}\n",
       "package m\n\nvar m = map[string][]map[rune]int{\"x\": {{'A': 1, 65: "
       "2}}}\n",
       "go: duplicate key \"65\" in map literal"},
      {"package m\n\nvar m = map[string]int{}\n",
       "package m\n\nvar m = map[string]int{K: 1, \"k\": 2}\n"
       "\nvar s = []int{1: 1, 2: 2}\n",
       ""},
      {"package", "anything",
       "go: the base does not parse, so the merged text cannot be checked"},
  };
  for (const V& c : cases) {
    // The sides are the base plus a different comment each, so they differ from the base and from
    // each other without declaring anything. A reported duplicate therefore comes from the merged
    // text alone.
    Verdict v = ValidateMerged("m.go", c.base, c.base + "//o\n",
                               c.base + "//t\n", c.merged);
    EXPECT_EQ(v.reason, c.reason) << c.merged;
  }
}

// Both sides add one name at different places of one struct, interface or
// import list: the compiler rejects it (a field and a method of one type
// share their selector, an import's name stands in the package's block), so
// both roads refuse. Methods of one name on two types, fields alike in two
// structs, blank names and embedded interfaces repeat freely.
// Both sides add one name to one function's parameters or results at
// different places: the compiler rejects it redeclared in the block, so
// both roads refuse; one name in two functions is legal.
TEST(GoValidate, CountsTheParametersOfEachFunction) {
  using testing_refusals::InsertAfter;
  // Each parameter and result has its own line, so the two sides can add a name at separate places
  // and leave each other's lines alone.
  const std::string base =
      "package m\n\ntype T struct{}\n\nfunc F(\n\ta int,\n\tb int,\n) int {\n"
      "\treturn a + b\n}\n\nfunc (t T) M(\n\tx int,\n) (\n\terr error,\n) {\n"
      "\treturn nil\n}\n";
  // The types play no part: c int and c string still clash as "F:c". Parameters and results of one
  // function are counted together, which is why n in both lists of M is a duplicate. The last row
  // expects no reason, as each function has its own c.
  testing_refusals::ExpectRefusals(
      "m.go", {
                  {"a parameter after a and after b", base,
                   InsertAfter(base, "\ta int,\n", "\tc int,\n"),
                   InsertAfter(base, "\tb int,\n", "\tc string,\n"),
                   "go: duplicate parameter \"F:c\""},
                  {"a method's parameter and result of one name", base,
                   InsertAfter(base, "\tx int,\n", "\tn int,\n"),
                   InsertAfter(base, "\terr error,\n", "\tn int,\n"),
                   "go: duplicate parameter \"T.M:n\""},
                  {"one name in two functions", base,
                   InsertAfter(base, "\ta int,\n", "\tc int,\n"),
                   InsertAfter(base, "\tx int,\n", "\tc int,\n"), ""},
              });
}

TEST(GoValidate, CountsTheNamesOfStructsInterfacesAndImports) {
  using testing_refusals::InsertAfter;
  const std::string base =
      "package m\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n\n"
      "type T struct {\n\tA int\n\tB struct {\n\t\tX int\n\t}\n"
      "\tC int\n}\n\ntype I interface {\n\terror\n\tF()\n\tG()\n}\n\n"
      "type U struct {\n\tA int\n}\n\nvar _, _ = fmt.Sprint, os.Exit\n";
  // Names are counted by their owner, nested ones by the full path, as in "T.B.N". An embedded
  // fmt.Stringer takes the name Stringer, and the path "example.com/x/v2" counts as x, without its
  // version ending. In the row with methods on two types, the inner call first puts C into U; the
  // outer one then uses "C int, A int, closing brace" as its anchor, a run of lines that T does
  // not contain.
  testing_refusals::ExpectRefusals(
      "m.go",
      {
          {"a field of one name after A and after C", base,
           InsertAfter(base, "struct {\n\tA int\n", "\tN int\n"),
           InsertAfter(base, "\tC int\n", "\tN string\n"),
           "go: duplicate field or method \"T.N\""},
          {"a field of one name in a nested struct", base,
           InsertAfter(base, "\t\tX int\n", "\t\tN int\n"),
           InsertAfter(base, "\tB struct {\n", "\t\tN int\n"),
           "go: duplicate field or method \"T.B.N\""},
          {"an interface method after F and after G", base,
           InsertAfter(base, "\tF()\n", "\tH()\n"),
           InsertAfter(base, "\tG()\n", "\tH(int)\n"),
           "go: duplicate field or method \"I.H\""},
          {"a field and a method of one name", base,
           InsertAfter(base, "\tC int\n", "\tN string\n"),
           base + "\nfunc (t *T) N() {}\n",
           "go: duplicate field or method \"T.N\""},
          {"an embedded field and a field of its name", base,
           InsertAfter(base, "struct {\n\tA int\n", "\tfmt.Stringer\n"),
           InsertAfter(base, "\tC int\n", "\tStringer int\n"),
           "go: duplicate field or method \"T.Stringer\""},
          {"one import name twice", base,
           InsertAfter(base, "\t\"fmt\"\n", "\t\"path\"\n"),
           InsertAfter(base, "\t\"os\"\n", "\tpath \"path/filepath\"\n"),
           "go: duplicate top-level declaration \"pkg:path\""},
          {"an import named as a function", base,
           InsertAfter(base, "\t\"os\"\n", "\t\"example.com/x/v2\"\n"),
           base + "\nfunc x() {}\n",
           "go: duplicate top-level declaration \"pkg:x\""},
          {"methods of one name on two types, fields alike in two structs",
           base, base + "\nfunc (T) N() {}\n",
           InsertAfter(InsertAfter(base, "type U struct {\n", "\tC int\n"),
                       "\tC int\n\tA int\n}\n", "\nfunc (*U) N() {}\n"),
           ""},
          {"blank fields, blank imports and embedded interfaces", base,
           InsertAfter(InsertAfter(base, "struct {\n\tA int\n", "\t_ int\n"),
                       "\t\"fmt\"\n", "\t_ \"embed\"\n"),
           InsertAfter(InsertAfter(InsertAfter(base, "\tC int\n", "\t_ int\n"),
                                   "\t\"os\"\n", "\t_ \"unsafe\"\n"),
                       "\tG()\n", "\tfmt.Stringer\n"),
           ""},
      });
}

}  // namespace
}  // namespace vn::merge
