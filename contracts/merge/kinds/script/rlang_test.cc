/*
 * Runs the R merge through the public TryAutoMerge and ValidateMerged calls, so path lookup,
 * lexing, parsing and joining are tested together. Tables of small R sources give the exact merged
 * text or a refusal, and the exact reason for a rejected result. Most merge inputs are one shared
 * source with a small replacement, which keeps each case down to the edit that matters. A last
 * test puts a time limit on very deep bracket nesting.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// An expected refusal is nullopt rather than some text, so a case can tell "refused" from "merged
// to something else".
struct RCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Replaces the first occurrence only. If from is absent, find gives npos and replace throws
// std::out_of_range, so a case whose pattern no longer fits kBase fails loudly instead of testing
// unchanged text.
std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// Holds each form the parser tells apart: a directive, a commented function with "<-", one with
// "=" and its brace on the next line, and a plain statement. Changing it affects every case built
// with Sub.
const std::string kBase =
    "library(stats)\n\n"
    "# scales\nscale <- function(x) {\n  x * 2\n}\n\n"
    "shift = function(x)\n{\n  x + 1\n}\n\n"
    "run(scale(1))\n";

TEST(RLangMerge, MergesLibrariesFunctionsAndStatements) {
  // Full output text is compared, so item order and blank lines are part of the contract: where
  // both sides add after the same item, theirs comes first. The NUL case passes a length of 7
  // (five characters, the NUL and the newline) because a plain literal would stop at the NUL. Line
  // endings matter too: a fully CRLF base may become LF on both sides, while a mixed base is
  // refused.
  RCase cases[] = {
      {"both add functions after the same one: keyed, theirs first", kBase,
       Sub(kBase, "  x * 2\n}\n", "  x * 2\n}\n\na <- function() 1\n"),
       Sub(kBase, "  x * 2\n}\n", "  x * 2\n}\n\nb <- function() 2\n"),
       Sub(kBase, "  x * 2\n}\n",
           "  x * 2\n}\n\nb <- function() 2\n\na <- function() 1\n")},
      {"both edit different functions", kBase, Sub(kBase, "x * 2", "x * 3"),
       Sub(kBase, "x + 1", "x + 2"),
       Sub(Sub(kBase, "x * 2", "x * 3"), "x + 1", "x + 2")},
      {"both extend the library block", kBase,
       Sub(kBase, "library(stats)\n", "library(stats)\nlibrary(\"a\")\n"),
       Sub(kBase, "library(stats)\n", "library(stats)\nrequire(b)\n"),
       Sub(kBase, "library(stats)\n",
           "library(stats)\nrequire(b)\nlibrary(\"a\")\n")},
      {"one function changed differently on both sides", kBase,
       Sub(kBase, "x * 2", "x * 3"), Sub(kBase, "x * 2", "x * 4"),
       std::nullopt},
      {"a top-level statement changed on one side", kBase,
       Sub(kBase, "run(scale(1))", "run(scale(2))"),
       Sub(kBase, "x + 1", "x + 2"), std::nullopt},
      {"the comment above a statement changed on one side",
       "f <- function() 1\n\nx <- 1\n", "f <- function() 2\n\nx <- 1\n",
       "f <- function() 1\n\n# one\nx <- 1\n",
       "f <- function() 2\n\n# one\nx <- 1\n"},
      {"the same package twice on one side", kBase,
       Sub(kBase, "library(stats)\n", "library(stats)\nlibrary(\"stats\")\n"),
       Sub(kBase, "x + 1", "x + 2"), std::nullopt},
      {"a directive-block comment cut off from its directive",
       "library(a)\n\nf <- function() 1\n",
       "library(a)\n# note\n\nlibrary(b)\n\nf <- function() 1\n",
       "library(a)\nlibrary(c)\n\nf <- function() 1\n", std::nullopt},
      {"a string over two lines stays one statement",
       "x <- \"a\nb\"\n\nf <- function() 1\n",
       "x <- \"a\nb\"\n\ng <- function() 1\n\nf <- function() 1\n",
       "x <- \"a\nb\"\n\nh <- function() 2\n\nf <- function() 1\n",
       "x <- \"a\nb\"\n\nh <- function() 2\n\ng <- function() 1\n\n"
       "f <- function() 1\n"},
      {"both sides turn a CRLF base to LF",
       "f <- function() 1\r\n\r\ng <- function() 2\r\n",
       "f <- function() 3\n\ng <- function() 2\n",
       "f <- function() 1\n\ng <- function() 4\n",
       "f <- function() 3\n\ng <- function() 4\n"},
      {"a base with mixed line endings",
       "f <- function() 1\r\n\ng <- function() 2\r\n",
       "f <- function() 3\n\ng <- function() 2\n",
       "f <- function() 1\n\ng <- function() 4\n", std::nullopt},
      {"a lone carriage return", "f <- function() 1\n", "f <- function() 1\r",
       "g <- function() 1\n", std::nullopt},
      {"a NUL", "f <- function() 1\n", std::string("f <- \0\n", 7),
       "g <- function() 1\n", std::nullopt},
  };
  for (const RCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("R/m.R", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
  // The profile file has no .R extension, so this checks that its name alone selects the same
  // merge.
  EXPECT_EQ(TryAutoMerge(".Rprofile", "f <- function() 1\n\ng <- function() 2\n",
                         "f <- function() 3\n\ng <- function() 2\n",
                         "f <- function() 1\n\ng <- function() 4\n"),
            "f <- function() 3\n\ng <- function() 4\n");
}

TEST(RLangValidate, ReasonsAndLexerReadings) {
  // The lexer cases probe both directions: brackets and quotes inside raw strings or comments must
  // not count, while a wrong closer, an open bracket or an escaped last quote must be reported.
  // The duplicate case shows that the reason ends with the full key, prefix included.
  const std::string base = "f <- function(x) x\n";
  struct Case {
    std::string merged;
    std::string reason;
  } cases[] = {
      {"f <- function(x) x\nf <- function(x) 2\n",
       "r: duplicate function \"fn:f\""},
      {"x <- r\"(a \" ) b)\"\ny <- R'--[x]--'\nz <- x %in% y\n", ""},
      {"x <- r\"a\"\n", "r: merged output has syntax or unbalanced delimiter "
                       "error"},
      {"x <- c(1, 2]\n", "r: merged output has syntax or unbalanced delimiter "
                         "error"},
      {"# a comment (\n`my f` <- function() 1\n", ""},
      {"f <- function(x) x\n\n(\n", "r: merged output has syntax or "
                                    "unbalanced delimiter error"},
      {"x <- \"a\\\"\n", "r: merged output has syntax or unbalanced delimiter "
                         "error"},
  };
  for (const Case& c : cases) {
    // Each side adds a different function to the base, so both differ from it and from each other,
    // while the text under test is supplied by hand.
    EXPECT_EQ(ValidateMerged("a.R", base, base + "g <- function() 1\n",
                             base + "h <- function() 1\n", c.merged)
                  .reason,
              c.reason)
        << c.merged;
  }
}

TEST(RLangMerge, DeepNestingRefusesQuickly) {
  auto start = testutil::ThreadCpuTime();
  // The brackets never close, and both sides change the text in different ways, so equal inputs
  // cannot settle the result early. The limit guards against work that grows much faster than the
  // 100000 brackets.
  std::string deep = "x <- " + std::string(100000, '(');
  EXPECT_EQ(TryAutoMerge("a.R", deep, deep + "1", deep + "2"), std::nullopt);
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vn::merge
