#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

struct RubyCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

const std::string kBase =
    "# frozen_string_literal: true\n\nrequire 'json'\n\n"
    "class Greeter\n  def hi\n    :hi\n  end\n\n  def bye\n    :bye\n  end\n"
    "end\n\nLIMIT = 3\n";

std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

const std::string kNested =
    "module S\n  module N\n    def a\n    end\n\n    # Doc of b.\n"
    "    def b\n    end\n  end\n\n  #  Doc of b.\nend\n";

TEST(RubyMerge, MergesRequiresDeclarationsAndClassMembers) {
  RubyCase cases[] = {
      {"both add methods at the end of one class: member by member", kBase,
       Sub(kBase, "    :bye\n  end\n", "    :bye\n  end\n\n  def a\n  end\n"),
       Sub(kBase, "    :bye\n  end\n", "    :bye\n  end\n\n  def b\n  end\n"),
       "# frozen_string_literal: true\n\nrequire 'json'\n\n"
       "class Greeter\n  def hi\n    :hi\n  end\n\n  def bye\n    :bye\n  end\n"
       "\n  def b\n  end\n\n  def a\n  end\nend\n\nLIMIT = 3\n"},
      {"both edit different methods of one class", kBase,
       Sub(kBase, ":hi\n", ":hello\n"), Sub(kBase, ":bye\n", ":ciao\n"),
       Sub(Sub(kBase, ":hi\n", ":hello\n"), ":bye\n", ":ciao\n")},
      {"both extend the require block", kBase,
       Sub(kBase, "require 'json'\n", "require 'json'\nrequire 'set'\n"),
       Sub(kBase, "require 'json'\n", "require 'json'\nrequire 'time'\n"),
       Sub(kBase, "require 'json'\n",
           "require 'json'\nrequire 'time'\nrequire 'set'\n")},
      {"both add top-level declarations at the end", kBase,
       kBase + "\ndef a\nend\n", kBase + "\nB = 2\n",
       kBase + "\nB = 2\n\ndef a\nend\n"},
      {"one method changed differently on both sides", kBase,
       Sub(kBase, ":hi\n", ":a\n"), Sub(kBase, ":hi\n", ":b\n"), std::nullopt},
      {"the class line changed on one side, a member added on the other", kBase,
       Sub(kBase, "class Greeter\n", "class Greeter < Base\n"),
       Sub(kBase, "    :bye\n  end\n", "    :bye\n  end\n\n  def b\n  end\n"),
       Sub(Sub(kBase, "class Greeter\n", "class Greeter < Base\n"),
           "    :bye\n  end\n", "    :bye\n  end\n\n  def b\n  end\n")},
      {"a visibility line added on one side of a class both change", kBase,
       Sub(kBase, "  def bye\n", "  private\n\n  def bye\n") + "X = 1\n",
       Sub(kBase, "    :bye\n  end\n", "    :bye\n  end\n\n  def b\n  end\n") +
           "Y = 1\n",
       std::nullopt},
      {"a top-level statement changed on both sides", "puts 1\n\ndef a\nend\n",
       "puts 2\n\ndef a\nend\n", "puts 3\n\ndef a\nend\n", std::nullopt},
      {"both sides turn a CRLF base to LF",
       "def a\r\n  1\r\nend\r\n\r\ndef b\r\n  2\r\nend\r\n",
       "def a\n  10\nend\n\ndef b\n  2\nend\n",
       "def a\n  1\nend\n\ndef b\n  20\nend\n",
       "def a\n  10\nend\n\ndef b\n  20\nend\n"},
      {"a lone carriage return", "def a\nend\n", "def a\r\nend\r",
       "def b\nend\n", std::nullopt},
      {"a NUL", "def a\nend\n", std::string("def a\n\0\nend\n", 11),
       "def b\nend\n", std::nullopt},
      // The comment's text stands again below, spaced otherwise, so that
      // only the kind can tell where each insertion stood.
      {"both insert methods of a nested module under a method's comment",
       kNested,
       Sub(kNested, "# Doc of b.\n", "# Doc of b.\n    def o\n    end\n\n"),
       Sub(kNested, "# Doc of b.\n", "# Doc of b.\n    def t\n    end\n\n"),
       std::nullopt},
      {"a require repeated on one side", "require 'a'\n\ndef x\nend\n",
       "require 'a'\nrequire \"a\"\n\ndef x\nend\n",
       "require 'a'\n\ndef x\n  1\nend\n", std::nullopt},
  };
  for (const RubyCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("lib/a.rb", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

TEST(RubyValidate, Reasons) {
  const std::string base = "class A\n  def run\n  end\nend\n";
  struct Case {
    std::string merged;
    std::string reason;
  } cases[] = {
      {"class A\n  def run\n  end\n\n  def go\n  end\nend\n", ""},
      {"class A\n  def run\n  end\n\n  def run\n  end\nend\n",
       "ruby: duplicate definition \"class:A::def:run\""},
      {"class A\n  include M\n  include M\nend\n", ""},
      {"class A\n  def run\n  end\n", "ruby: merged output has syntax or "
                                      "unbalanced block/delimiter error"},
      {"class A\n  def run\n    x = \"#{\"}\"}\"\n  end\nend\n", ""},
      {"class A\n  def run\r  end\nend\n",
       "ruby: merged output is not valid UTF-8 text"},
  };
  for (const Case& c : cases) {
    Verdict v = ValidateMerged("a.rb", base, base + "X = 1\n", base + "Y = 1\n",
                               c.merged);
    EXPECT_EQ(v.reason, c.reason) << c.merged;
  }
}

// The lexer's readings that decide whether a text balances, seen through the
// validator of a base that lexes.
TEST(RubyValidate, LexerReadings) {
  const std::string base = "def a\nend\n";
  struct Case {
    std::string text;
    bool lexes;
  } cases[] = {
      {"x = <<~SQL\n  select 1\n  SQL\nputs x\n", true},
      {"foo(<<A, <<B)\na\nA\nb\nB\n", true},
      {"class << self\n  def a; end\nend\n", true},
      {"x = if y then 1 else 2 end\n", true},
      {"return if x\n", true},
      {"attr_reader :end\n", true},
      {"foo(:end)\n", true},
      {"def foo = 42\n", true},
      {"def foo(a = 1)\nend\n", true},
      {"a = /x y/i\n", true},
      {"  =begin\nx\n=end\n", true},
      {"=begin\nx\n  =end\n", false},
      {"__END__\n(((", true},
      {"x = %w[a b] + %i(c)\n", true},
      {"x = <<'", false},
      // Shapes of real files, each of which ruby -c takes: a quoted marker that
      // holds punctuation, a command's first argument (a here-document, a
      // symbol, a percent literal, a regular expression) after a blank, a
      // loop's "do", a method named by a keyword or an operator, a number's
      // method, an interpolation's code as code, an expression "if" after
      // "<<", a line that ends with a dot, a here-document opened in an
      // interpolation.
      {"X.class_eval <<-'end;', __FILE__\n  def a\n  end\nend;\n", true},
      {"x = <<'..end x'\n  y\n..end x\n", true},
      {"abort <<MSG\n  can't find\nMSG\n", true},
      {"while x do\n  y\nend\n", true},
      {"until a or\n    b do\n  c\nend\n", true},
      {"for i in 0...n do\n  p i\nend\n", true},
      {"def for(x)\nend\n", true},
      {"def /(x); y(:/, x) end\n", true},
      {"def f(x) /\\)/n end\n", true},
      {"k = 1.class\n", true},
      {"s = \"#{$'}\"\n", true},
      {"s = \"#{n ? %[-#{n}] : ''}\"\n", true},
      {"s = \"#{to_s.gsub(/'/, '&apos;')}'\"\n", true},
      {"remove_method :a= if b\n", true},
      {"trace :end do |tp|\nend\n", true},
      {"x.sub %r{/$}, ''\n", true},
      {"if path.match /x\\)/\nend\n", true},
      {"m << if a\n  1\nelse\n  2\nend\n", true},
      {"r = /a(?# ^[ )/x\nif b\nend\n", true},
      {"x = [:$*, :$\"]\n", true},
      {"a.\n  for(x)\n", true},
      // A here-document an interpolation opens has its body below the line.
      {"s = \"#{<<-\"A;\"} #{<<-\"B;\".chomp}\"\n  f(\n  A;\n  g)\n  B;\n",
       true},
      // The first unescaped "/" ends a regular expression, inside a class
      // too, as ruby reads it.
      {"r = /[/]/\n", false},
  };
  for (const Case& c : cases) {
    Verdict v = ValidateMerged("a.rb", base, "x\n", "y\n", c.text);
    bool lex_error = v.reason.find("unbalanced") != std::string::npos;
    EXPECT_EQ(!lex_error, c.lexes) << c.text << ": " << v.reason;
  }
}

// Files of real shapes the lexer reads (a here-document whose quoted marker
// holds punctuation, a loop's "do", a command's symbol argument before a
// modifier "if") are counted: a method both sides add to one module at two
// places, which ruby defines twice (the later hiding the earlier), is refused
// on both roads.
TEST(RubyValidate, CountsFilesOfRealShapes) {
  const std::string tail = "  def a\n  end\n\n  def b\n  end\nend\n";
  const std::string shapes[] = {
      "module M\n  X.class_eval <<-'end;', __FILE__\n    def h\n    end\n"
      "  end;\n\n",
      "module M\n  def w\n    while x do\n      y\n    end\n  end\n\n",
      "module M\n  remove_method :h= if method_defined?(:h=)\n\n",
  };
  for (const std::string& head : shapes) {
    const std::string base = head + tail;
    testing_refusals::ExpectRefusals(
        "m.rb", {{head, base,
                  testing_refusals::InsertAfter(base, "def a\n  end\n",
                                                "\n  def c\n  end\n"),
                  testing_refusals::InsertAfter(base, "def b\n  end\n",
                                                "\n  def c\n    1\n  end\n"),
                  "ruby: duplicate definition \"module:M::def:c\""}});
  }
}

// A class's body is read from its file's tokens where they read it as the
// lexer would read the body alone; where the header line leaves a
// here-document, a bracket or a continued line open into the body, or the
// body leaves a bracket open into the end line, the body is read alone.
// Nested classes merge and count alike.
TEST(RubyMerge, ClassBodiesReadInPlaceAnswerAsReadAlone) {
  // Each side adds a method where "^" stands.
  struct Case {
    std::string name, text;
    std::optional<std::string> want;
  } cases[] = {
      {"a plain body", "class A\n  def a\n  end\n^end\n",
       "class A\n  def a\n  end\n\n  def c\n  end\n\n  def b\n  end\n"
       "end\n"},
      {"a nested class", "module M\n  class A\n    def a\n    end\n^  end\nend\n",
       "module M\n  class A\n    def a\n    end\n\n  def c\n  end\n\n"
       "  def b\n  end\n  end\nend\n"},
      {"a here-document opened on the header line",
       "class A; X = <<~EOS\n  text\nEOS\n  def a\n  end\n^end\n",
       std::nullopt},
      {"a continued header line", "class A < \\\n  B\n  def a\n  end\n^end\n",
       std::nullopt},
      {"a bracket open across the header",
       "class A < f(\n  1)\n  def a\n  end\n^end\n",
       std::nullopt},
      {"a bracket open into the end line",
       "class A\n  def a\n  end\n^  x = f(\nend)\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TryAutoMerge("a.rb", Sub(c.text, "^", ""),
                           Sub(c.text, "^", "\n  def b\n  end\n"),
                           Sub(c.text, "^", "\n  def c\n  end\n")),
              c.want)
        << c.name;
  }
  // The duplicate count reads the nested class the same way.
  const std::string nested =
      "module M\n  class A\n    def a\n    end\n  end\nend\n";
  EXPECT_EQ(ValidateMerged("a.rb", nested, nested + "# o\n", nested + "# t\n",
                           Sub(nested, "    end\n  end",
                               "    end\n\n    def a\n    end\n  end"))
                .reason,
            "ruby: duplicate definition \"module:M::class:A::def:a\"");
}

TEST(RubyMerge, DeepNestingRefusesQuickly) {
  auto start = testutil::ThreadCpuTime();
  std::string brackets(100000, '(');
  EXPECT_EQ(TryAutoMerge("a.rb", brackets, brackets + "1", brackets + "2"),
            std::nullopt);
  std::string interp;
  for (int i = 0; i < 50000; ++i) interp += "\"#{";
  EXPECT_EQ(TryAutoMerge("a.rb", interp, interp + "1", interp + "2"),
            std::nullopt);
  std::string classes;
  for (int i = 0; i < 2000; ++i) classes += "class A" + std::to_string(i) + "\n";
  for (int i = 0; i < 2000; ++i) classes += "end\n";
  std::string o = classes, t = classes;
  o.insert(o.find("class A1999\n") + 12, "def x\nend\n");
  t.insert(t.find("class A1999\n") + 12, "def y\nend\n");
  EXPECT_EQ(TryAutoMerge("a.rb", classes, o, t), std::nullopt);
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vn::merge
