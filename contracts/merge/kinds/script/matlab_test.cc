/*
 * Runs TryAutoMerge and ValidateMerged over MATLAB and Octave sources. Most inputs are small
 * substitutions on shared texts, so a case shows just the edit each side makes. Merge cases
 * compare the whole result, with nullopt for a refusal; validation cases compare the reason, where
 * an empty one means accepted. The last test bounds the processor time spent on deeply nested
 * input.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// Each case gives its texts in full, so the comparison also pins the order and the blank lines of
// the result.
struct MatlabCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Replaces the first occurrence of from and leaves later ones. from must occur in s: otherwise
// find gives npos and replace throws std::out_of_range, so a pattern that no longer fits the
// sources stops the test.
std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// The quote is used both ways: after x it is a transpose, in b it opens a string. That string
// holds the word end, which must not close g.
const std::string kFuncs =
    "% doubles\nfunction y = f(x)\n  y = 2 * x';\nend\n\n"
    "function [a, b] = g(x)\n  a = x; b = {'end', \"q\"};\nend\n";

// Height's value runs over a line break inside brackets, so its declaration ends only at "3]"; the
// cases that add a property insert after that text.
const std::string kClass =
    "classdef (Sealed) Shape < handle\n"
    "  properties\n    Width = 1\n    Height = [1 2 ...\n      3]\n  end\n\n"
    "  methods\n    function a = area(obj)\n      a = obj.Width;\n    end\n\n"
    "    function p = perimeter(obj)\n      p = 2 * obj.Width;\n    end\n"
    "  end\nend\n";

TEST(MatlabMerge, MergesFunctionsClassesAndMembers) {
  // Where both sides insert at one place, theirs comes first: ours adds h and theirs k after f,
  // and the result reads f, k, h, g. A changed class header beside a method edit is refused, but
  // if only its white space changed, base's header is written and the method edits merge. The CRLF
  // case expects LF, since both sides moved to it.
  MatlabCase cases[] = {
      {"both edit different functions", kFuncs, Sub(kFuncs, "2 * x'", "3 * x'"),
       Sub(kFuncs, "a = x;", "a = -x;"),
       Sub(Sub(kFuncs, "2 * x'", "3 * x'"), "a = x;", "a = -x;")},
      {"both add functions after the same one: theirs first", kFuncs,
       Sub(kFuncs, "x';\nend\n", "x';\nend\n\nfunction h()\nend\n"),
       Sub(kFuncs, "x';\nend\n", "x';\nend\n\nfunction k()\nend\n"),
       Sub(kFuncs, "x';\nend\n",
           "x';\nend\n\nfunction k()\nend\n\nfunction h()\nend\n")},
      {"one function changed differently on both sides", kFuncs,
       Sub(kFuncs, "2 * x'", "3 * x'"), Sub(kFuncs, "2 * x'", "4 * x'"),
       std::nullopt},
      {"both edit different methods of one class", kClass,
       Sub(kClass, "a = obj.Width;", "a = obj.Width * obj.Height;"),
       Sub(kClass, "p = 2 * obj.Width;", "p = 4 * obj.Width;"),
       Sub(Sub(kClass, "a = obj.Width;", "a = obj.Width * obj.Height;"),
           "p = 2 * obj.Width;", "p = 4 * obj.Width;")},
      {"both add properties to one section: theirs first", kClass,
       Sub(kClass, "      3]\n", "      3]\n    Depth\n"),
       Sub(kClass, "      3]\n", "      3]\n    Color = 'r'\n"),
       Sub(kClass, "      3]\n", "      3]\n    Color = 'r'\n    Depth\n")},
      {"a class header changed on one side, a method on the other", kClass,
       Sub(Sub(kClass, "< handle", "< matlab.mixin.Copyable"), "a = obj.Width;",
           "a = 1;"),
       Sub(kClass, "p = 2 * obj.Width;", "p = 4 * obj.Width;"), std::nullopt},
      {"white space in the class header on one side: base's header stays",
       kClass,
       Sub(Sub(kClass, "(Sealed) Shape", "(Sealed)  Shape"), "a = obj.Width;",
           "a = 1;"),
       Sub(kClass, "p = 2 * obj.Width;", "p = 4 * obj.Width;"),
       Sub(Sub(kClass, "a = obj.Width;", "a = 1;"), "p = 2 * obj.Width;",
           "p = 4 * obj.Width;")},
      {"a script statement added on one side", "x = 1;\n\n" + kFuncs,
       "x = 1;\ndisp(x)\n\n" + kFuncs,
       "x = 1;\n\n" + Sub(kFuncs, "2 * x'", "4 * x'"), std::nullopt},
      {"the comment above a statement on one side, a function on the other",
       "x = 1;\n\n" + kFuncs, "% one\n  x = 1;\n\n" + kFuncs,
       "x = 1;\n\n" + Sub(kFuncs, "2 * x'", "4 * x'"),
       "% one\n  x = 1;\n\n" + Sub(kFuncs, "2 * x'", "4 * x'")},
      {"a comment cut off from the first function", "% c\n\n" + kFuncs,
       "% c\n\n" + Sub(kFuncs, "2 * x'", "3 * x'"),
       "% c\n\n" + Sub(kFuncs, "a = x;", "a = -x;"), std::nullopt},
      {"both sides turn a CRLF base to LF",
       "function f()\r\nend\r\n\r\nfunction g()\r\nend\r\n",
       "function f()\n  x = 2;\nend\n\nfunction g()\nend\n",
       "function f()\nend\n\nfunction g()\n  y = 1;\nend\n",
       "function f()\n  x = 2;\nend\n\nfunction g()\n  y = 1;\nend\n"},
      {"a lone carriage return", "function f()\nend\n", "function f()\rend\n",
       "function g()\nend\n", std::nullopt},
      {"a NUL", "function f()\nend\n", std::string("function f()\0\nend\n", 17),
       "function g()\nend\n", std::nullopt},
  };
  for (const MatlabCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("src/Shape.m", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

TEST(MatlabValidate, ReasonsAndLexerReadings) {
  // One reason serves unclosed brackets, unclosed strings and unmatched block ends, so these cases
  // do not tell which of them was found.
  const std::string syntax =
      "matlab: merged output has syntax or unbalanced end/delimiter error";
  // The accepted cases pin readings that are easy to get wrong: end as an index in a(end) or a
  // field in s.end closes no block, block comments nest, and a quote is doubled inside its string.
  // Repeated script statements are no duplicates, while a second Width is.
  struct Case {
    std::string merged;
    std::string reason;
  } cases[] = {
      {Sub(kClass, "  end\nend\n",
           "\n    function a = area(obj)\n    end\n  end\nend\n"),
       "matlab: duplicate definition \"classdef:Shape::fn:area\""},
      {Sub(kClass, "    Width = 1\n", "    Width = 1\n    Width\n"),
       "matlab: duplicate definition \"classdef:Shape::prop:Width\""},
      {kClass + "\nx = 1;\nx = 1;\n", ""},
      {"switch x\ncase 'end'\ny = 1;\nend\n", syntax},
      {"x = a(end) + s.end + c{end-1};\n%{\nend\n%{\n%}\n%}\ny = [a' b'];\n"
       "z = 'it''s' + \"say \"\"hi\"\"\";\nw = 1 + ...\n  2;\n",
       ""},
      {"function f()\n", ""},
      {"x = 'abc\n", syntax},
      {"x = 1; %{\ny = (1]\n", syntax},
      {"function f()\n  methods(obj)\nend\n", syntax},
      {"x = 1; # c\n#{\nend\n#}\nif x\n  y = 1;\nendif\n", ""},
      {"if x\n  y = 1;\nendif\nendwhile\n", syntax},
      {"do = 1;\ny = do + 1;\n", ""},
  };
  // The three inputs differ from one another and from each merged text, so no case passes merely
  // by equalling a side.
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateMerged("Shape.m", kClass, kClass + "% a\n",
                             kClass + "% b\n", c.merged)
                  .reason,
              c.reason)
        << c.merged;
  }
  // A base that does not read: only a side's own text passes.
  EXPECT_EQ(ValidateMerged("f.m", "x = (\n", "a", "b", "((").reason,
            "matlab: the base does not parse, so the merged text cannot be "
            "checked");
}

// Octave's files close blocks with words named after them ("endfunction",
// "endif", "end_unwind_protect", "until"), comment with "#" and escape a
// double quote with a backslash; any .m file may start a matrix element
// with a quote after a space, name a variable "properties" and continue a
// function's header with "...": the reader reads them all, so a function
// both sides add at two places is refused by both roads, as Octave's parser
// rejects it, and functions of two names pass.
TEST(MatlabValidate, ReadsOctavesDialect) {
  using testing_refusals::InsertAfter;
  const std::string base =
      "## -*- texinfo -*-\n## @deftypefn {} {@var{y} =} f (@var{x})\n"
      "## @end deftypefn\n\nfunction y = f (x)\n  y = 0;\n  if (x != 0)\n"
      "    y = 1;\n  endif\n  do\n    x--;\n  until (x < 0)\n"
      "  unwind_protect\n    y += 1;\n  unwind_protect_cleanup\n"
      "    disp (\"done\");\n  end_unwind_protect\n"
      "  y = [\"<a href=\\\"\" x \"\\\">\" 'b' x 'c'];\n  properties = 1;\n"
      "endfunction\n\nfunction [a, b] = ...\n    g ()\n  # nothing\n"
      "endfunction\n\n%!assert (f (1), 2)\n";
  // ours adds h after f, while theirs below adds its own h after g. The places differ, so only the
  // name shows the clash.
  const std::string ours = InsertAfter(base, "properties = 1;\nendfunction\n",
                                       "\nfunction h ()\nendfunction\n");
  testing_refusals::ExpectRefusals(
      "f.m", {
                 {"one function added after f and after g", base, ours,
                  InsertAfter(base, "# nothing\nendfunction\n",
                              "\nfunction h ()\n  disp (1);\nendfunction\n"),
                  "matlab: duplicate definition \"fn:h\""},
                 {"functions of two names", base, ours,
                  InsertAfter(base, "# nothing\nendfunction\n",
                              "\nfunction k ()\nendfunction\n"),
                  ""},
             });
}

// A file's functions may go without "end", each running on to the next
// function's header: the reader reads them (a stray "end" or a class
// definition in such a file does not read), so a function both sides add at
// two places is refused by both roads and functions of two names pass.
TEST(MatlabValidate, ReadsFunctionsWithoutEnd) {
  using testing_refusals::InsertAfter;
  // The only end here closes the if, not g; the reader must tell the two apart to see that these
  // functions go without one.
  const std::string base =
      "function a = f(x)\n  a = x;\n\n% g's note\nfunction b = g(x)\n"
      "  if x\n    b = 1;\n  end\n";
  const std::string ours = InsertAfter(base, "a = x;\n", "\nfunction h()\n");
  // In the stray end case g would be closed while f is not, a mix that does not read.
  testing_refusals::ExpectRefusals(
      "f.m",
      {
          {"one function added after f and after g", base, ours,
           base + "\nfunction h()\n  disp(1)\n",
           "matlab: duplicate definition \"fn:h\""},
          {"functions of two names", base, ours, base + "\nfunction k()\n", ""},
          {"a stray end", base, ours, base + "end\n",
           "matlab: merged output has syntax or unbalanced end/delimiter "
           "error"},
      });
  // Edits in f and in g merge although neither function has an end to mark where it stops.
  EXPECT_EQ(TryAutoMerge("f.m", base, InsertAfter(base, "a = x;", " % o"),
                         InsertAfter(base, "b = 1;", " % t")),
            InsertAfter(InsertAfter(base, "a = x;", " % o"), "b = 1;", " % t"));
}

TEST(MatlabMerge, DeepNestingRefusesQuickly) {
  // Thread time rather than wall time, so waiting on a loaded machine does not count.
  auto start = testutil::ThreadCpuTime();
  // A reader that recursed once per bracket could run out of stack here. The sides differ only
  // after the brackets, so neither equals base or the other.
  std::string deep = "x = " + std::string(100000, '[');
  EXPECT_EQ(TryAutoMerge("a.m", deep, deep + "1", deep + "2"), std::nullopt);
  std::string blocks;
  for (int i = 0; i < 100000; ++i) blocks += "if x\n";
  EXPECT_EQ(TryAutoMerge("a.m", blocks, blocks + "a", blocks + "b"),
            std::nullopt);
  // The limit covers both merges together. Work growing with the square of the depth would take
  // some ten billion steps and miss it.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vn::merge
