/*
 * Runs whole Haskell modules through the merge and the validator and compares the results with
 * exact texts or reasons. TryAutoMerge is given a base and two sides and must return the merged
 * text or nullopt; ValidateMerged is given a merged text as well and must return a reason, empty
 * when it accepts. The later tests build both sides by inserting lines into a local base and pass
 * rows of name, base, two sides and expected reason to ExpectRefusals. The tests share just the
 * constant kBase and the helper Sub, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

struct HsCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Replaces the first occurrence of from and leaves later ones alone. The text must hold from:
// otherwise find gives npos and replace throws std::out_of_range, so an edit to kBase that drops a
// searched piece fails the test loudly.
std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

const std::string kBase =
    "{-# LANGUAGE GADTs #-}\n\nmodule M (f, g) where\n\nimport Data.List\n\n"
    "f :: Int -> Int\nf 0 = 1\nf n = n\n\ng :: Int\ng = 2\n";

TEST(HaskellMerge, MergesPragmasImportsAndDeclarations) {
  HsCase cases[] = {
      {"both add declarations after the same one", kBase,
       Sub(kBase, "f n = n\n", "f n = n\n\na = 1\n"),
       Sub(kBase, "f n = n\n", "f n = n\n\nb = 2\n"),
       Sub(kBase, "f n = n\n", "f n = n\n\nb = 2\n\na = 1\n")},
      {"both edit different declarations", kBase,
       Sub(kBase, "f 0 = 1", "f 0 = 0"), Sub(kBase, "g = 2", "g = 3"),
       Sub(Sub(kBase, "f 0 = 1", "f 0 = 0"), "g = 2", "g = 3")},
      {"both extend the import block", kBase,
       Sub(kBase, "import Data.List\n", "import Data.List\nimport Data.Char\n"),
       Sub(kBase, "import Data.List\n",
           "import Data.List\nimport Data.Maybe\n"),
       Sub(kBase, "import Data.List\n",
           "import Data.List\nimport Data.Maybe\nimport Data.Char\n")},
      {"both extend the pragma block", kBase,
       Sub(kBase, "#-}\n", "#-}\n{-# LANGUAGE A #-}\n"),
       Sub(kBase, "#-}\n", "#-}\n{-# LANGUAGE B #-}\n"),
       Sub(kBase, "#-}\n", "#-}\n{-# LANGUAGE B #-}\n{-# LANGUAGE A #-}\n")},
      {"one declaration changed differently on both sides", kBase,
       Sub(kBase, "g = 2", "g = 3"), Sub(kBase, "g = 2", "g = 4"),
       std::nullopt},
      {"a fixity changed differently on both sides",
       "infixl 6 <+>\n\nf = 1\n\ng = 2\n", "infixl 7 <+>\n\nf = 0\n\ng = 2\n",
       "infixr 6 <+>\n\nf = 1\n\ng = 0\n", std::nullopt},
      {"an instance head changed differently on both sides",
       "instance Show T where\n  show _ = \"\"\n\nf = 1\n",
       "instance Show U where\n  show _ = \"\"\n\nf = 2\n",
       "instance Show V where\n  show _ = \"\"\n\nf = 3\n", std::nullopt},
      {"a top-level splice, body conflict", "makeLenses ''T\n\nf = 1\n",
       "makeLenses ''U\n\nf = 1\n", "makeLenses ''V\n\nf = 1\n", std::nullopt},
      {"text above the first pragma", "-- c\n{-# LANGUAGE A #-}\nf = 1\n",
       "-- c\n{-# LANGUAGE A #-}\nf = 2\n",
       "-- c\n{-# LANGUAGE A #-}\nf = 1\ng = 1\n", std::nullopt},
      {"both sides turn a CRLF base to LF", "f = 1\r\n\r\ng = 2\r\n",
       "f = 3\n\ng = 2\n", "f = 1\n\ng = 4\n", "f = 3\n\ng = 4\n"},
      {"a lone carriage return", "f = 1\n", "f = 2\r", "g = 1\n", std::nullopt},
      {"a NUL", "f = 1\n", std::string("f = \0\n", 6), "g = 1\n", std::nullopt},
  };
  for (const HsCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("src/M.hs", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

TEST(HaskellValidate, Reasons) {
  // The sides add x = 1 and y = 1, which no merged text below contains, yet some rows expect an
  // empty reason. These rows therefore test what is wrong within the merged text itself, not
  // whether it kept the sides' additions.
  const std::string base = "f :: Int\nf = 1\n";
  struct Case {
    std::string merged;
    std::string reason;
  } cases[] = {
      {"f :: Int\nf = 1\n\ng = 2\n", ""},
      {"f :: Int\nf :: Int\nf = 1\n",
       "haskell: duplicate type signature in merged output"},
      {"f :: Int\nf = 1\ng = 1\nf = 2\n",
       "haskell: duplicate top-level definition \"val:f\""},
      {"f = (1\n",
       "haskell: merged output has syntax or unbalanced delimiter "
       "error"},
      {"f = \"caf\xc3\xa9\" -- \xc3\xa9\n", ""},
      {"f = caf\xc3\xa9\n",
       "haskell: merged output has syntax or unbalanced "
       "delimiter error"},
      {"f = 1\n g = 2\nh = 3\n  where\nmodule X\n", ""},
      {"module X\nf = 1\n", "haskell: merged output failed structural parse"},
  };
  // The non-ASCII rows differ in place alone: the same two bytes pass inside a string or a comment
  // and fail the lexer inside a name.
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateMerged("M.hs", base, base + "x = 1\n", base + "y = 1\n",
                             c.merged)
                  .reason,
              c.reason)
        << c.merged;
  }
}

TEST(HaskellMerge, DeepNestingRefusesQuickly) {
  auto start = testutil::ThreadCpuTime();
  // None of the 100000 brackets closes, so the lexer must report failure, and do so without
  // running out of stack. The sides end in 1 and 2 so that they differ from the base and from each
  // other.
  std::string deep = "f = " + std::string(100000, '(');
  EXPECT_EQ(TryAutoMerge("a.hs", deep, deep + "1", deep + "2"), std::nullopt);
  std::string comments;
  for (int i = 0; i < 100000; ++i) comments += "{-";
  EXPECT_EQ(TryAutoMerge("a.hs", comments, comments + "1", comments + "2"),
            std::nullopt);
  // Blocks nested in blocks: each block's bindings are read once.
  std::string lets = "f = ";
  // Gives let a = let a = ... 1 in a in a, about 40000 tokens in 8000 nested blocks.
  // RepeatedInBlocks goes from the innermost let outwards, and past lets each block jump over the
  // one inside it, its "in" included; stopping before that "in" would end the outer block too
  // early. Rereading the inner blocks for each let would cost some 160 million token steps. The
  // name a is bound 8000 times but once per block, so nothing repeats.
  for (int i = 0; i < 8000; ++i) lets += "let a = ";
  lets += "1";
  for (int i = 0; i < 8000; ++i) lets += " in a";
  lets += "\n";
  EXPECT_TRUE(ValidateMerged("a.hs", lets, lets + "g = 1\n", lets + "h = 1\n",
                             lets + "g = 1\nh = 1\n")
                  .ok);
  // The limit covers all three inputs, as start is taken before the first.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

// Both sides add one constructor or record field at different places, or a
// field and a function of one name: the module's scope holds both, so GHC
// rejects the name declared twice and both roads refuse; a constructor named as
// its type is legal.
TEST(HaskellValidate, CountsConstructorsAndRecordFields) {
  using testing_refusals::InsertAfter;
  const std::string base =
      "module M where\n\ndata Shape\n  = Circle Double\n  | Rect\n"
      "      { width :: Double\n      , height :: Double\n      }\n"
      "  deriving (Show)\n\ndata Color = Red | Green\n\n"
      "area :: Shape -> Double\narea (Circle r) = r\n"
      "area (Rect w h) = w * h\n";
  // CountConstructors lists a field under both "field:" and "val:". A field added twice repeats
  // both keys, and the expected reason names the "field:" one; a field beside a function repeats
  // "val:depth" alone. The type Box and its constructor Box differ in prefix, so the last row
  // passes.
  testing_refusals::ExpectRefusals(
      "M.hs",
      {
          {"a constructor of one name in two types", base,
           InsertAfter(base, "= Circle Double\n", "  | Square Double\n"),
           base + "\ndata Box = Square Int\n",
           "haskell: duplicate top-level definition \"constructor:Square\""},
          {"a field of one name after width and after height", base,
           InsertAfter(base, "width :: Double\n", "      , depth :: Double\n"),
           InsertAfter(base, "height :: Double\n", "      , depth :: Int\n"),
           "haskell: duplicate top-level definition \"field:depth\""},
          {"a field and a function of one name", base,
           InsertAfter(base, "width :: Double\n", "      , depth :: Double\n"),
           base + "\ndepth :: Int\ndepth = 1\n",
           "haskell: duplicate top-level definition \"val:depth\""},
          {"a constructor named as its type", base,
           InsertAfter(base, "= Circle Double\n", "  | Square Double\n"),
           base + "\ndata Box = Box Int\n", ""},
      });
}

// Both sides add a method of one name to one class at different places, or
// a method and a top-level binding of one name: GHC rejects the multiple
// declarations, so both roads refuse; a default implementation in the
// class body declares no second method.
TEST(HaskellValidate, CountsClassMethods) {
  using testing_refusals::InsertAfter;
  const std::string base =
      "module M where\n\nclass Shape a where\n  area :: a -> Double\n"
      "  name :: a -> String\n  name _ = \"shape\"\n\nunit :: Double\n"
      "unit = 1\n";
  // Inserted lines need the two blanks of indent, because CountClassMethods reads statements at
  // the column of the body's first token. "size, depth :: a -> Double" yields val:size and
  // val:depth, while "size _ = 0" yields nothing, since no "::" follows the name.
  testing_refusals::ExpectRefusals(
      "M.hs",
      {
          {"a method after area and after name", base,
           InsertAfter(base, "area :: a -> Double\n", "  size :: a -> Int\n"),
           InsertAfter(base, "name _ = \"shape\"\n",
                       "  size, depth :: a -> Double\n"),
           "haskell: duplicate top-level definition \"val:size\""},
          {"a method and a binding of one name", base,
           InsertAfter(base, "area :: a -> Double\n", "  scale :: a -> a\n"),
           base + "\nscale :: Int -> Int\nscale = id\n",
           "haskell: duplicate top-level definition \"val:scale\""},
          {"a method and its default implementation", base,
           InsertAfter(base, "area :: a -> Double\n", "  size :: a -> Int\n"),
           InsertAfter(base, "name _ = \"shape\"\n", "  size _ = 0\n"), ""},
      });
}

// Both sides bind one name at different places of one block: an
// instance's method, a function of a where block, a let's binding, a
// signature; GHC rejects the conflicting definitions, so both roads refuse.
// Blocks of two equations are scopes of their own, an equation joining the
// ones before it continues its function, and an infix definition defines
// its operator, not its first pattern.
TEST(HaskellValidate, CountsTheBindingsOfEachBlock) {
  using testing_refusals::InsertAfter;
  const std::string base =
      "module M where\n\ndata T = T\n\ninstance Show T where\n"
      "  show T = \"a\"\n  showsPrec _ _ = id\n\nf :: Int -> Int\n"
      "f x = g x\n  where\n    g 0 = 1\n    g _ = h\n    h = 2\n\n"
      "k :: Int\nk =\n  let a = 1\n      b = 2\n  in a + b\n\n"
      "n :: Int -> Int\nn 0 = q\n  where q = 1\nn _ = q\n  where q = 2\n";
  // A name counts again only when another binding stands between its equations. With m inserted
  // twice the where block reads g, g, m, h, m, so m starts a second group; g 1 = 3 lands between
  // the equations of g and stays in one. The infix "x <+> _" and the prefix "(<+>) _ y" both give
  // the name "(<+>)", so they collide, whereas "x `op` _" gives op and leaves x free.
  testing_refusals::ExpectRefusals(
      "M.hs",
      {
          {"an instance's method after show and after showsPrec", base,
           InsertAfter(base, "show T = \"a\"\n", "  showList _ = id\n"),
           InsertAfter(base, "showsPrec _ _ = id\n", "  showList _ s = s\n"),
           "haskell: conflicting definitions for \"showList\" in merged "
           "output"},
          {"a where block's function after g and after h", base,
           InsertAfter(base, "g _ = h\n", "    m = 1\n"),
           InsertAfter(base, "h = 2\n", "    m = 2\n"),
           "haskell: conflicting definitions for \"m\" in merged output"},
          {"a let binding after a and after b", base,
           InsertAfter(base, "let a = 1\n", "      c = 1\n"),
           InsertAfter(base, "b = 2\n", "      c = 2\n"),
           "haskell: conflicting definitions for \"c\" in merged output"},
          {"an operator defined in one block twice", base,
           InsertAfter(base, "g _ = h\n", "    x <+> _ = x\n"),
           InsertAfter(base, "h = 2\n", "    (<+>) _ y = y\n"),
           "haskell: conflicting definitions for \"(<+>)\" in merged "
           "output"},
          {"a where block's signature twice", base,
           InsertAfter(base, "  where\n", "    g :: Int -> Int\n"),
           InsertAfter(base, "h = 2\n", "    g :: Int -> Int\n"),
           "haskell: duplicate type signatures for \"g\" in merged output"},
          {"one name in the where blocks of two equations", base,
           InsertAfter(base, "where q = 1\n", "        r = 1\n"),
           InsertAfter(base, "where q = 2\n", "        r = 2\n"), ""},
          {"an equation joining its function's", base,
           InsertAfter(base, "g 0 = 1\n", "    g 1 = 3\n"),
           InsertAfter(base, "h = 2\n", "    j = 3\n"), ""},
          {"an operator and a variable named as its pattern", base,
           InsertAfter(base, "g _ = h\n", "    x `op` _ = x\n"),
           InsertAfter(base, "h = 2\n", "    x = 3\n"), ""},
      });
}

}  // namespace
}  // namespace vn::merge
