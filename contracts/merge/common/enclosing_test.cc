#include "contracts/merge/common/enclosing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "contracts/merge/merge.h"
#include "core/diffutil/merge3.h"

namespace vn::merge {
namespace {

// Two methods of one body, swapped by ours (a line merge sees two rewritten
// headers), and a line theirs added to one of them.
const std::string kRubyBase =
    "module M\n"
    "  def self.safe_load(input, *args)\n"
    "    ::Psych.load input\n"
    "  end\n"
    "\n"
    "  def self.load(input)\n"
    "    ::Psych.load input\n"
    "  end\n"
    "end\n";

// Two Go tests that embed one program in a raw string: the lines within
// carry no indentation an enclosing block could be read from.
std::string GoTest(const std::string& name, const std::string& dir,
                   const std::string& extra, const std::string& use) {
  return "func " + name + "(t *testing.T) {\n\tdir := \"" + dir +
         "\"\n\tsrc := []byte(`\npackage main\nfunc main() {\n" + extra +
         "\tprintln(\"hi\")\n}\n`)\n\t" + use + "(dir, src)\n}\n";
}
const std::string kGoHead = "package p\n\nimport \"testing\"\n\n";
const std::string kGoA = GoTest("TestA", "a", "", "build");
const std::string kGoB = GoTest("TestB", "b", "", "check");
const std::string kGoAEdited =
    GoTest("TestA", "a", "\tprintln(\"x\")\n", "build");

// A class whose body one side re-indents from two columns to four, and a
// method the other side adds to the class << self block (the line merge's
// diff matched re-indented lines far from where they stood, and placed the
// method after another one).
const std::string kRubyIndentBase =
    "class C\n  class << self\n    def parse(s)\n      s\n    end\n  end\n"
    "\n  def each\n    x\n  end\nend\n";
const std::string kRubyIndentOurs =
    "class C\n  class << self\n    def parse(s)\n      s\n    end\n\n"
    "    def load\n      :load\n    end\n  end\n\n  def each\n    x\n"
    "  end\nend\n";
const std::string kRubyIndentTheirs =
    "class C\n    class << self\n        def parse(s)\n            s\n"
    "        end\n    end\n\n    def each\n        x\n    end\nend\n";

TEST(EnclosingRuleTest, ALineThatMovedToAnotherBlockIsRefused) {
  struct Case {
    const char* name;
    std::string path, base, ours, theirs;
    bool refused;
    // The line merge's answer, where its diff is not that of the line merge
    // run here.
    std::string merged = "";
  } cases[] = {
      {"two functions embedding one program swapped, a line added to one "
       "copy",
       "g_test.go", kGoHead + kGoA + "\n" + kGoB, kGoHead + kGoB + "\n" + kGoA,
       kGoHead + kGoAEdited + "\n" + kGoB, true},
      {"a line added to one copy of an embedded program, the other side "
       "editing beside it",
       "g_test.go", kGoHead + kGoA + "\n" + kGoB,
       kGoHead + kGoA + "\n" + GoTest("TestB", "c", "", "check"),
       kGoHead + kGoAEdited + "\n" + kGoB, false},
      {"a class re-indented, a method added to a block within it", "c.rb",
       kRubyIndentBase, kRubyIndentOurs, kRubyIndentTheirs, true,
       "class C\n    class << self\n        def parse(s)\n            s\n"
       "        end\n    end\n\n    def each\n        x\n    end\n\n"
       "    def load\n      :load\n    end\nend\n"},
      {"a reorder of two methods against a line added to one", "m.rb",
       kRubyBase,
       "module M\n  def self.load(input)\n    ::Psych.load input\n  end\n\n"
       "  def self.safe_load(input, *args)\n    ::Psych.load input\n  end\n"
       "end\n",
       "module M\n  def self.safe_load(input, *args)\n    ::Psych.load input\n"
       "    check(args)\n  end\n\n  def self.load(input)\n"
       "    ::Psych.load input\n  end\nend\n",
       true},
      {"a method moved to another class against a line added to it", "m.py",
       "class A:\n    def f(self):\n        x = 1\n        return x\n\n\n"
       "class B:\n    def g(self):\n        x = 1\n        return x\n",
       "class A:\n    def g(self):\n        x = 1\n        return x\n\n\n"
       "class B:\n    def f(self):\n        x = 1\n        return x\n",
       "class A:\n    def f(self):\n        x = 1\n        log(x)\n"
       "        return x\n\n\nclass B:\n    def g(self):\n        x = 1\n"
       "        return x\n",
       true},
      {"two functions of one multi-line header shape swapped, a line added "
       "to one",
       "g.sol",
       "contract G {\n    function a(\n        uint256 x\n    ) internal "
       "returns "
       "(bool) {\n        return x > 0;\n    }\n\n    function b(\n        "
       "uint256 x\n    ) internal returns (bool) {\n        return x > 0;\n"
       "    }\n}\n",
       "contract G {\n    function b(\n        uint256 x\n    ) internal "
       "returns "
       "(bool) {\n        return x > 0;\n    }\n\n    function a(\n        "
       "uint256 x\n    ) internal returns (bool) {\n        return x > 0;\n"
       "    }\n}\n",
       "contract G {\n    function a(\n        uint256 x\n    ) internal "
       "returns "
       "(bool) {\n        uint256 y = 0;\n        return x > 0;\n    }\n\n"
       "    function b(\n        uint256 x\n    ) internal returns (bool) {\n"
       "        return x > 0;\n    }\n}\n",
       true},
      {"two methods with their braces on lines of their own swapped, a line "
       "added to one",
       "h.php",
       "<?php\nclass H\n{\n    public function a(): bool\n    {\n"
       "        return true;\n    }\n\n    public function b(): bool\n    {\n"
       "        return true;\n    }\n}\n",
       "<?php\nclass H\n{\n    public function b(): bool\n    {\n"
       "        return true;\n    }\n\n    public function a(): bool\n    {\n"
       "        return true;\n    }\n}\n",
       "<?php\nclass H\n{\n    public function a(): bool\n    {\n"
       "        $x = 0;\n        return true;\n    }\n\n"
       "    public function b(): bool\n    {\n        return true;\n    }\n}\n",
       true},
      {"a header renamed by one side, a line added by the other", "m.rb",
       kRubyBase,
       "module M\n  def self.safe_load2(input, *args)\n"
       "    ::Psych.load input\n  end\n\n  def self.load(input)\n"
       "    ::Psych.load input\n  end\nend\n",
       "module M\n  def self.safe_load(input, *args)\n    ::Psych.load input\n"
       "    check(args)\n  end\n\n  def self.load(input)\n"
       "    ::Psych.load input\n  end\nend\n",
       false},
      {"lines added to two blocks", "m.rb", kRubyBase,
       "module M\n  def self.safe_load(input, *args)\n    first\n"
       "    ::Psych.load input\n  end\n\n  def self.load(input)\n"
       "    ::Psych.load input\n  end\nend\n",
       "module M\n  def self.safe_load(input, *args)\n    ::Psych.load input\n"
       "  end\n\n  def self.load(input)\n    ::Psych.load input\n"
       "    second\n  end\nend\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The line merge is clean (as git's is); its answer is judged by
    // ValidateMerged, as the structural merge's is, and TryAutoMerge holds
    // its own answers to the same rule.
    diffutil::Merge3Result line;
    if (c.merged.empty()) {
      line =
          diffutil::Merge3WithHunks(c.base, c.ours, c.theirs, "ours", "theirs");
      ASSERT_TRUE(line.hunks.empty());
    } else {
      line.merged = c.merged;
    }
    const Verdict v =
        ValidateMerged(c.path, c.base, c.ours, c.theirs, line.merged);
    EXPECT_EQ(!v.ok, c.refused) << v.reason << "\n" << line.merged;
    const std::optional<FileKind> kind = ClassifyMergePath(c.path);
    ASSERT_TRUE(kind.has_value());
    const CommentLine comment =
        BuiltinKinds()[static_cast<size_t>(*kind)].comment_line;
    EXPECT_EQ(EnclosingFault(c.base, c.ours, c.theirs, line.merged, comment)
                  .has_value(),
              c.refused);
    if (c.refused) {
      EXPECT_EQ(TryAutoMerge(c.path, c.base, c.ours, c.theirs), std::nullopt);
    }
  }
}

// An opener a file repeats, with no header line of its own above it, or an
// added line it repeats, says nothing of where the line belongs: the rule
// passes them.
TEST(EnclosingRuleTest, RepeatedOpenersAndLinesAreLeftAlone) {
  const std::string base = "loop do\n  x\nend\nloop do\n  x\nend\n";
  const std::string ours = "loop do\n  x\nend\nloop do\n  w\nend\n";
  const std::string theirs = "loop do\n  x\n  z\nend\nloop do\n  x\nend\n";
  const diffutil::Merge3Result line =
      diffutil::Merge3WithHunks(base, ours, theirs, "ours", "theirs");
  ASSERT_TRUE(line.hunks.empty());
  EXPECT_FALSE(EnclosingFault(base, ours, theirs, line.merged, HashCommentLine)
                   .has_value())
      << line.merged;
}

}  // namespace
}  // namespace vn::merge
