/*
 * Runs whole OCaml texts through the public merge and validation calls and compares the exact
 * merged text or the exact reason. The merge tests give a base and two edited sides, where nullopt
 * stands for a refusal; the validation tests give a merged text directly, where an empty reason
 * stands for acceptance. The tests of constructors, labels and type names pass their cases to a
 * shared helper that takes the reason expected for each pair of edits. Most edits are made by
 * inserting or replacing text in a base, so the wording of a base and of the snippets searched in
 * it must change together.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

struct MlCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Replaces the first match only. If from does not occur, find gives npos and replace throws
// std::out_of_range, so a snippet that no longer fits its base stops the test.
std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// Holds a header comment, an open, a plain binding, an "and" chain and a module. "x + 1" occurs
// only in f and "let a = 1" only inside M, so each edit below hits one item.
const std::string kBase =
    "(* lib *)\n\nopen Printf\n\nlet f x =\n  x + 1\n\n"
    "let rec g x = h x\nand h x = x\n\nmodule M = struct\n  let a = 1\nend\n";

TEST(OCamlMerge, MergesOpensAndBindings) {
  // Where both sides add at one place, the expected text has the addition of theirs first: b
  // before a, and Array before List. The NUL case passes a length of 10, since a string built from
  // the bare literal would end before the NUL.
  MlCase cases[] = {
      {"both add bindings after the same one", kBase,
       Sub(kBase, "  x + 1\n", "  x + 1\n\nlet a = 1\n"),
       Sub(kBase, "  x + 1\n", "  x + 1\n\nlet b = 2\n"),
       Sub(kBase, "  x + 1\n", "  x + 1\n\nlet b = 2\n\nlet a = 1\n")},
      {"both edit different bindings", kBase, Sub(kBase, "x + 1", "x + 2"),
       Sub(kBase, "let a = 1", "let a = 3"),
       Sub(Sub(kBase, "x + 1", "x + 2"), "let a = 1", "let a = 3")},
      {"both extend the open block", kBase,
       Sub(kBase, "open Printf\n", "open Printf\nopen List\n"),
       Sub(kBase, "open Printf\n", "open Printf\nopen Array\n"),
       Sub(kBase, "open Printf\n", "open Printf\nopen Array\nopen List\n")},
      {"one binding changed differently on both sides", kBase,
       Sub(kBase, "x + 1", "x + 2"), Sub(kBase, "x + 1", "x + 3"),
       std::nullopt},
      {"a top-level expression changed on both sides",
       "let f = 1\n\nlet () = print_int f\n",
       "let f = 2\n\nlet () = print_int 2\n",
       "let f = 3\n\nlet () = print_int 3\n", std::nullopt},
      {"an include changed differently on both sides",
       "include Make (A)\n\nlet x = 1\n\nlet y = 2\n",
       "include Make (B)\n\nlet x = 3\n\nlet y = 2\n",
       "include Make (C)\n\nlet x = 1\n\nlet y = 4\n", std::nullopt},
      {"a multi-line string stays whole", "let s = \"a\nb\"\n\nlet t = 1\n",
       "let s = \"a\nb\"\n\nlet t = 2\n",
       "let s = \"a\nb\"\n\nlet u = 0\n\nlet t = 1\n",
       "let s = \"a\nb\"\n\nlet u = 0\n\nlet t = 2\n"},
      {"two items on one line", "let x = 1 let y = 2\n\nlet z = 3\n",
       "let x = 1 let y = 2\n\nlet z = 4\n\nlet a = 1\n",
       "let x = 1 let y = 2\n\nlet z = 5\n\nlet b = 1\n", std::nullopt},
      {"both sides turn a CRLF base to LF", "let a = 1\r\n\r\nlet b = 2\r\n",
       "let a = 3\n\nlet b = 2\n", "let a = 1\n\nlet b = 4\n",
       "let a = 3\n\nlet b = 4\n"},
      {"a lone carriage return", "let a = 1\n", "let a = 2\r", "let b = 1\n",
       std::nullopt},
      {"a NUL", "let a = 1\n", std::string("let a = \0\n", 10), "let b = 1\n",
       std::nullopt},
  };
  for (const MlCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("lib/a.ml", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// The accepted cases cover a nested comment that holds a string with "*)", a quoted string that
// contains "|}", a numeric character escape and CRLF line ends. In the last failing one the quote
// inside the comment opens a string that swallows the "*)".
TEST(OCamlValidate, ReasonsAndLexerReadings) {
  // The two sides only add x and y to this base; the merged texts below are not made from them. In
  // the first case the second f comes from an "and", so it is found through the symbols and not
  // through an item's key.
  const std::string base = "let f = 1\n";
  struct Case {
    std::string merged;
    std::string reason;
  } cases[] = {
      {"let f = 1\nlet rec g x = h x and f x = x\n",
       "ocaml: duplicate top-level binding \"let:f\""},
      {"(* a (* b *) \"*)\" *)\nlet s = {id|x|}y|id}\nlet c = '\\065'\n", ""},
      {"module M = struct let x = 1\n",
       "ocaml: merged output has syntax or unbalanced delimiter error"},
      {"(* \"a *)\n",
       "ocaml: merged output has syntax or unbalanced "
       "delimiter error"},
      {"let f = 1\r\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateMerged("a.ml", base, base + "let x = 1\n",
                             base + "let y = 1\n", c.merged)
                  .reason,
              c.reason)
        << c.merged;
  }
}

// MlLex keeps open brackets in a vector and the nesting of comments in a counter, without
// recursion, so depth costs it no call stack. Neither input ever closes what it opens.
TEST(OCamlMerge, DeepNestingRefusesQuickly) {
  auto start = testutil::ThreadCpuTime();
  std::string deep = "let x = " + std::string(100000, '[');
  EXPECT_EQ(TryAutoMerge("a.ml", deep, deep + "1", deep + "2"), std::nullopt);
  std::string comments;
  // This makes 200,000 bytes that open 100,000 comment levels and close none.
  for (int i = 0; i < 100000; ++i) comments += "(*";
  EXPECT_EQ(TryAutoMerge("a.mli", comments, comments + "1", comments + "2"),
            std::nullopt);
  // CPU time of this thread is measured, so other load on the machine does not count against the
  // limit.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

// Both sides add one constructor or record label to one type at different
// places: ocamlc rejects the name defined twice in one type, so both roads
// refuse, in a module's signature or structure too; two types may share a
// constructor or a label.
TEST(OCamlValidate, CountsConstructorsAndLabelsOfEachType) {
  using testing_refusals::InsertAfter;
  // Each type has two places to insert at, so the two sides' additions lie apart, and the name
  // they share shows up only when the names are counted.
  const std::string base =
      "type shape =\n  | Circle of float\n  | Square of float\n\n"
      "type point = {\n  x : float;\n  y : float;\n}\n\nlet f x = x\n";
  // In the first case both additions count as type:shape.Dot. In the third they are type:shape.Dot
  // and type:more.Dot, and the x of p is type:p.x beside type:point.x, so nothing repeats.
  testing_refusals::ExpectRefusals(
      "m.ml", {
                  {"a constructor after Circle and after Square", base,
                   InsertAfter(base, "| Circle of float\n", "  | Dot\n"),
                   InsertAfter(base, "| Square of float\n", "  | Dot of int\n"),
                   "ocaml: duplicate top-level binding \"type:shape.Dot\""},
                  {"a label after x and after y", base,
                   InsertAfter(base, "x : float;\n", "  z : float;\n"),
                   InsertAfter(base, "y : float;\n", "  mutable z : int;\n"),
                   "ocaml: duplicate top-level binding \"type:point.z\""},
                  {"a constructor and a label in two types", base,
                   InsertAfter(base, "| Circle of float\n", "  | Dot\n"),
                   base + "\ntype more = Dot | Line of { x : int }\n\ntype p = "
                          "{ x : int }\n",
                   ""},
              });
  // The same in a module's signature and structure; a function's locally
  // abstract type and a let's "and" define no type.
  const std::string inner =
      "module M : sig\n  type point = {\n    x : float;\n    y : float;\n"
      "  }\nend = struct\n  type point = {\n    x : float;\n    y : float;\n"
      "  }\n  let f (type a) (v : a) = v\n  let g = Some 1 and h = Some 2\n"
      "end\n";
  // The signature is block 1 of M and the structure block 2: z added twice to the signature gives
  // module:M.1:type:point.z two times, while one z in each block gives M.1 and M.2. The second
  // case needs the long anchor because "x : float;" occurs in both blocks. In the third, Some
  // follows the "=" of a let and is no constructor definition.
  testing_refusals::ExpectRefusals(
      "m.ml",
      {
          {"a label after x and after y in a signature", inner,
           InsertAfter(inner, "x : float;\n", "    z : float;\n"),
           InsertAfter(inner, "y : float;\n", "    z : int;\n"),
           "ocaml: duplicate top-level binding \"module:M.1:type:point.z\""},
          {"labels alike in the signature and the structure", inner,
           InsertAfter(inner, "x : float;\n", "    z : float;\n"),
           InsertAfter(inner,
                       "end = struct\n  type point = {\n    x : float;\n",
                       "    z : float;\n"),
           ""},
          {"a constructor of one name in two lets", inner,
           InsertAfter(inner, "and h = Some 2", " and i = Some 3"),
           InsertAfter(inner, "let g = Some 1", " and j = Some 4"), ""},
      });
}

// Both sides define one type name in one module's structure at different
// places: ocamlc rejects the multiple definition of the type name, so both
// roads refuse; one name in a signature and its structure, or in two
// modules, is legal.
TEST(OCamlValidate, CountsTheTypeNamesOfEachStructure) {
  using testing_refusals::InsertAfter;
  // Type a stands in both the signature and the structure of M, so every case also checks that
  // this pair is accepted.
  const std::string base =
      "module M : sig\n  type a\nend = struct\n  type a = int\n"
      "  type b = float\nend\n\nmodule N = struct\n  type d = int\nend\n";
  // Two types c in M's structure both count as module:M.2:type:c. With one of them in N the names
  // are module:M.2:type:c and module:N.1:type:c, and the merge is legal.
  testing_refusals::ExpectRefusals(
      "m.ml",
      {
          {"a type after a and after b", base,
           InsertAfter(base, "  type a = int\n", "  type c = int\n"),
           InsertAfter(base, "  type b = float\n", "  type c = string\n"),
           "ocaml: duplicate top-level binding \"module:M.2:type:c\""},
          {"one name in two modules", base,
           InsertAfter(base, "  type a = int\n", "  type c = int\n"),
           InsertAfter(base, "  type d = int\n", "  type c = int\n"), ""},
      });
}

}  // namespace
}  // namespace vn::merge
