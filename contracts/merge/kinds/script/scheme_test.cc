/*
 * Scheme merging is tested here through the general entry points, TryAutoMerge and ValidateMerged,
 * with the text handed over under a .scm path. Most merge cases derive their versions from one
 * base text by small substitutions and state either the exact merged text or a refusal. The
 * validator cases compare the reason it returns, where an empty reason means the text is accepted.
 * A last test bounds the CPU time spent on very deep nesting.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

struct SchemeCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Replaces the first occurrence only. from must occur in s: when find returns npos, replace throws
// std::out_of_range, so a mistyped pattern fails the test instead of comparing unchanged texts.
std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// The cases find their edit points by text, so a change here must keep "(* 2 x)", "(x px)",
// "(main)" and "(srfi 1))" present. The second parenthesis of the last one closes the import
// group, which lets a case add a set just before the end of the group.
const std::string kBase =
    "#!/usr/bin/env scheme-script\n\n(import (scheme base) (srfi 1))\n\n"
    ";; doubles\n(define (double x)\n  (* 2 x))\n\n"
    "(define-record-type point (make-point x y) point? (x px))\n\n"
    "(main)\n";

TEST(SchemeMerge, MergesImportsDefinitionsAndForms) {
  // The expected order matters: where both sides add at one place, the addition of theirs comes
  // first, as (srfi 69) before (srfi 13). The NUL case passes the length 13 because a string built
  // from the bare literal would stop at the NUL.
  SchemeCase cases[] = {
      {"both add definitions after the same one: keyed, theirs first", kBase,
       Sub(kBase, "(* 2 x))\n", "(* 2 x))\n\n(define a 1)\n"),
       Sub(kBase, "(* 2 x))\n", "(* 2 x))\n\n(define-values (b c) (f))\n"),
       Sub(kBase, "(* 2 x))\n",
           "(* 2 x))\n\n(define-values (b c) (f))\n\n(define a 1)\n")},
      {"both edit different definitions", kBase,
       Sub(kBase, "(* 2 x)", "(+ x x)"), Sub(kBase, "(x px)", "(y py)"),
       Sub(Sub(kBase, "(* 2 x)", "(+ x x)"), "(x px)", "(y py)")},
      {"both extend one import group: set by set", kBase,
       Sub(Sub(kBase, "(srfi 1))", "(srfi 1) (srfi 13))"), "(* 2 x)",
           "(+ x x)"),
       Sub(kBase, "(srfi 1))", "(srfi 1) (srfi 69))"),
       Sub(Sub(kBase, "(srfi 1))", "(srfi 1) (srfi 69) (srfi 13))"), "(* 2 x)",
           "(+ x x)")},
      {"an import group over several lines is rewritten one set a line",
       "(import\n    (scheme base)\n    (srfi 1))\n\n(define a 1)\n",
       "(import\n    (scheme base)\n    (srfi 1)\n    (srfi 13))\n\n(define a "
       "1)\n",
       "(import\n    (scheme base)\n    (srfi 1) (srfi 69))\n\n(define a 1)\n",
       "(import\n    (scheme base)\n    (srfi 1)\n    (srfi 69)\n    (srfi "
       "13)\n)\n"
       "\n(define a 1)\n"},
      {"one definition changed differently on both sides", kBase,
       Sub(kBase, "(* 2 x)", "(* 3 x)"), Sub(kBase, "(* 2 x)", "(* 4 x)"),
       std::nullopt},
      {"an imperative form changed on one side", kBase,
       Sub(kBase, "(main)", "(main 1)"), Sub(kBase, "(* 2 x)", "(* 4 x)"),
       std::nullopt},
      {"the same import set twice in one group", kBase,
       Sub(kBase, "(srfi 1))", "(srfi 1) (srfi   1))"),
       Sub(kBase, "(* 2 x)", "(* 4 x)"), std::nullopt},
      {"two forms on one line: the structural path would write it twice",
       "(define a 1) (display a)\n\n(define b 2)\n",
       "(define a 1) (display a)\n\n(define b 2)\n\n(define c 3)\n",
       "(define a 1) (display a)\n\n(define b 2)\n\n(define d 4)\n",
       std::nullopt},
      {"a definition and a later define-values of the same name",
       "(define x 1)\n\n(define-values (x y) (f))\n",
       "(define x 2)\n\n(define-values (x y) (f))\n",
       "(define x 3)\n\n(define-values (x y) (f))\n", std::nullopt},
      {"both sides turn a CRLF base to LF",
       "(define a 1)\r\n\r\n(define b 2)\r\n", "(define a 3)\n\n(define b 2)\n",
       "(define a 1)\n\n(define b 4)\n", "(define a 3)\n\n(define b 4)\n"},
      {"a lone carriage return", "(define a 1)\n", "(define a 1)\r",
       "(define b 1)\n", std::nullopt},
      {"a NUL", "(define a 1)\n", std::string("(define a \0)\n", 13),
       "(define b 1)\n", std::nullopt},
  };
  for (const SchemeCase& c : cases) {
    // want is an optional, so a refusal and an empty merged text would compare as different
    // results.
    EXPECT_EQ(TryAutoMerge("lib/m.scm", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

TEST(SchemeValidate, ReasonsAndReaderReadings) {
  // The base declares f once, so the first case below, which binds f again through define-values,
  // is a duplicate the merge introduced. Repeating (main) is accepted, as it defines nothing.
  const std::string base = "(define (f x) x)\n";
  const std::string syntax =
      "scheme: merged output has syntax or unbalanced parenthesis error";
  struct Case {
    std::string merged;
    std::string reason;
  } cases[] = {
      {"(define (f x) x)\n(define-values (f g) (h))\n",
       "scheme: duplicate definition \"sym:f\""},
      {"(define (f x) [list x])\n#| a #| b |# c |#\n'(a b) ,@xs #'f\n", ""},
      {"(a ]\n", syntax},
      {"(a #;(b) c)\n#; #;(d) e f\n", ""},  // datum comments
      {"(a #;)\n", syntax},
      {"(a ;(b)\n c)\n#\\( #\\space #(1 2) #u8(1 2) |a b| \"a \\\" b\"\n", ""},
      {"\"abc\\", syntax},
      {"#| open\n", syntax},
      {"(main)\n(main)\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        ValidateMerged("a.scm", base, base + "(g)\n", base + "(h)\n", c.merged)
            .reason,
        c.reason)
        << c.merged;
  }
  // A base that does not read judges nothing.
  EXPECT_EQ(ValidateMerged("a.scm", "(", "(", "(", "((").reason, "");
}

TEST(SchemeMerge, DeepNestingRefusesQuickly) {
  auto start = testutil::ThreadCpuTime();
  std::string deep(100000, '(');
  EXPECT_EQ(TryAutoMerge("a.scm", deep, deep + "1", deep + "2"), std::nullopt);
  // The same depth with each parenthesis closed, so here unbalanced input cannot be what causes
  // the refusal.
  std::string closed = deep + std::string(100000, ')') + "\n";
  EXPECT_EQ(TryAutoMerge("a.scm", closed, closed + "(a)\n", closed + "(b)\n"),
            std::nullopt);
  // The limit covers both merges together, along with building their inputs.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vn::merge
