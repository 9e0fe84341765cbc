#include "contracts/merge/kinds/go_python_proto/python.h"

#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

struct Case {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

std::string Sub(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
  return s;
}

const std::string kBase =
    "\"\"\"Module doc.\"\"\"\n"
    "\n"
    "import os\n"
    "from a import b, c\n"
    "\n"
    "def f():\n"
    "    return 1\n"
    "\n"
    "\n"
    "def g():\n"
    "    return 2\n";

void RunCases(const std::vector<Case>& cases,
              const std::string& path = "m.py") {
  for (const Case& c : cases) {
    EXPECT_EQ(TryAutoMerge(path, c.base, c.ours, c.theirs), c.want) << c.name;
  }
}

TEST(PythonMerge, DeclarationsAndImports) {
  RunCases({
      {"both add different functions after the same one: keyed, theirs first",
       kBase, Sub(kBase, "return 1\n", "return 1\n\n\ndef x():\n    pass\n"),
       Sub(kBase, "return 1\n", "return 1\n\n\ndef y():\n    pass\n"),
       Sub(kBase, "return 1\n",
           "return 1\n\n\ndef y():\n    pass\n\n\ndef x():\n    pass\n")},
      {"both edit different functions: the line merge", kBase,
       Sub(kBase, "return 1", "return 10"), Sub(kBase, "return 2", "return 20"),
       Sub(Sub(kBase, "return 1", "return 10"), "return 2", "return 20")},
      {"both extend one from-import: names sorted", kBase,
       Sub(kBase, "b, c", "b, c, d"), Sub(kBase, "b, c", "b, c, e"),
       Sub(kBase, "b, c", "b, c, d, e")},
      {"both add imports at one place", kBase,
       Sub(kBase, "import os\n", "import os\nimport re\n"),
       Sub(kBase, "import os\n", "import os\nimport sys\n"),
       Sub(kBase, "import os\n", "import os\nimport sys\nimport re\n")},
      {"a __future__ import comes first, a blank line after it", kBase,
       Sub(kBase, "b, c\n", "b, c\nfrom __future__ import annotations\n"),
       Sub(kBase, "import os\n", "import os\nimport sys\n"),
       "\"\"\"Module doc.\"\"\"\n\nfrom __future__ import annotations\n\n"
       "import os\nimport sys\nfrom a import b, c\n\ndef f():\n    return 1\n"
       "\n\ndef g():\n    return 2\n"},
      {"imports both add to two groups stay in their groups",
       "import os\n\nimport requests\n\n\ndef f():\n    return 1\n",
       "import os\nimport sys\n\nimport requests\n\n\ndef f():\n"
       "    return 1\n",
       "import os\n\nimport requests\nimport yaml\n\n\ndef f():\n"
       "    return 1\n",
       "import os\nimport sys\n\nimport requests\nimport yaml\n\n\n"
       "def f():\n    return 1\n"},
      {"a function changed differently on both sides", kBase,
       Sub(kBase, "return 1", "return 10"), Sub(kBase, "return 1", "return 11"),
       std::nullopt},
      {"a deletion against a change", kBase,
       Sub(kBase, "\n\ndef g():\n    return 2\n", ""),
       Sub(kBase, "return 2", "return 3"), std::nullopt},
      {"a top-level statement changed on both sides", "x = 1\nprint(x)\n",
       "x = 1\nprint(x, 1)\n", "x = 1\nprint(x, 2)\n", std::nullopt},
      {"a removed import against an alias change", "from a import b, c\n",
       "from a import c\n", "from a import b as z, c\n", std::nullopt},
      {"imports that would bind one name twice", "import os\n",
       "import os\nfrom x import re\n", "import os\nimport re\n", std::nullopt},
  });
}

// The blank lines after a docstring, after the imports, before the first
// definition and between items and members are written as base has them where
// no side changed them (two in the usual layout, any number in others) and
// as the side that changed them has them, whether the rest merges by lines
// or by definitions.
TEST(PythonMerge, BlankLinesAreTheVersions) {
  const std::string pep8 =
      "\"\"\"Doc.\"\"\"\nimport os\nimport sys\n\n\ndef f():\n    return 1\n"
      "\n\ndef g():\n    return 2\n";
  const std::string three = Sub(pep8, "sys\n\n\n", "sys\n\n\n\n");
  const std::string cls =
      "class C:\n    x = 1\n    y = 2\n\n    def a(self):\n        pass\n"
      "    def b(self):\n        pass\n\n\n    def c(self):\n        pass\n";
  const std::string mixed =
      "import os\n\n\ndef b():\n    pass\n\ndef c():\n    pass\n\n\n"
      "X = 1\nY = 2\n\nZ = 3\n";
  auto imported = [](const std::string& s, const std::string& name) {
    return Sub(s, "import sys\n", "import sys\nimport " + name + "\n");
  };
  const std::string a = "\n\ndef a():\n    pass\n";
  const std::string t = "\n\ndef t():\n    pass\n";
  RunCases({
      {"both add imports, the rest merges by lines", pep8, imported(pep8, "re"),
       imported(pep8, "json"), imported(imported(pep8, "re"), "json")},
      {"both add a definition at one place", pep8, pep8 + a, pep8 + t,
       pep8 + t + a},
      {"three blank lines, both add imports and definitions", three,
       imported(three, "re") + a, imported(three, "json") + t,
       imported(imported(three, "re"), "json") + t + a},
      {"items apart by one blank line or two, both add a definition", mixed,
       mixed + a, mixed + t,
       mixed + "\ndef t():\n    pass\n\ndef a():\n    pass\n"},
      {"members apart by no blank line or two, both add a method", cls,
       cls + "\n    def o(self):\n        pass\n",
       cls + "\n    def t(self):\n        pass\n",
       cls + "\n    def t(self):\n        pass\n\n    def o(self):\n"
             "        pass\n"},
      {"one side takes a blank line away", pep8,
       Sub(pep8, "sys\n\n\n", "sys\n\n") + a, pep8 + t,
       Sub(pep8, "sys\n\n\n", "sys\n\n") + t + a},
  });
}

TEST(PythonMerge, ClassesAndDictLiterals) {
  const std::string cls =
      "class C:\n"
      "    \"\"\"Doc.\"\"\"\n"
      "\n"
      "    def a(self):\n"
      "        return 1\n"
      "\n"
      "    def b(self):\n"
      "        return 2\n";
  const std::string fn =
      "def table():\n"
      "    return {\n"
      "        \"a\": 1,\n"
      "        \"b\": 2,\n"
      "    }\n";
  RunCases({
      {"ours adds a method, theirs changes another", cls,
       Sub(cls, "return 2\n", "return 2\n\n    def c(self):\n        pass\n"),
       Sub(cls, "return 1", "return 100"),
       Sub(Sub(cls, "return 2\n",
               "return 2\n\n    def c(self):\n        pass\n"),
           "return 1", "return 100")},
      {"both add a member at one place: theirs first, one blank line each", cls,
       Sub(cls, "return 1\n", "return 1\n    def x(self):\n        pass\n"),
       Sub(cls, "return 1\n", "return 1\n    y = 2\n"),
       "class C:\n    \"\"\"Doc.\"\"\"\n\n    def a(self):\n        return 1\n"
       "\n    y = 2\n\n    def x(self):\n        pass\n\n    def b(self):\n"
       "        return 2\n"},
      {"a method and an attribute of one name clash", cls,
       Sub(cls, "return 2\n", "return 2\n    def f(self):\n        pass\n"),
       Sub(cls, "return 2\n", "return 2\n    f = 1\n"), std::nullopt},
      {"both add keys at the end of one dict", fn,
       Sub(fn, "\"b\": 2,\n", "\"b\": 2,\n        \"x\": 3,\n"),
       Sub(fn, "\"b\": 2,\n", "\"b\": 2,\n        \"y\": 4,\n"),
       Sub(fn, "\"b\": 2,\n",
           "\"b\": 2,\n        \"y\": 4,\n        \"x\": 3,\n")},
      {"one dict entry changed differently", fn, Sub(fn, "1,", "10,"),
       Sub(fn, "1,", "11,"), std::nullopt},
      {"keys 1 and True are one key", "def t():\n    return {1: 'a'}\n",
       "def t():\n    return {1: 'a', 'x': 2}\n",
       "def t():\n    return {1: 'a', True: 'b'}\n", std::nullopt},
      {"a one-line dict keeps its spacing", "def t():\n    return { 'a': 1 }\n",
       "def t():\n    return { 'a': 1, 'b': 2 }\n",
       "def t():\n    return { 'a': 1, 'c': 3 }\n",
       "def t():\n    return { 'a': 1, 'c': 3, 'b': 2 }\n"},
  });
}

// A definition that neither side keeps where it was but that a side moved
// into a new class or renamed: one new home on both sides is one move; two
// homes, or one against the other side's deletion, are a conflict.
TEST(PythonMerge, ADefinitionMovedApartRefuses) {
  const std::string base =
      "def a():\n    return 1\n\n\ndef b(x):\n    y = x + 1\n    return y\n";
  auto in_class = [](std::string_view name) {
    return "def a():\n    return 1\n\n\nclass " + std::string(name) +
           ":\n    def b(x):\n        y = x + 1\n        return y\n";
  };
  auto renamed = [](std::string_view name) {
    return "def a():\n    return 1\n\n\ndef " + std::string(name) +
           "(x):\n    y = x + 1\n    return y\n";
  };
  const std::string deleted = "def a():\n    return 1\n";
  RunCases({
      {"moved into different new classes", base, in_class("O"), in_class("T"),
       std::nullopt},
      {"renamed two ways", base, renamed("c"), renamed("d"), std::nullopt},
      {"moved by one side, deleted by the other", base, in_class("O"), deleted,
       std::nullopt},
      {"renamed alike on both sides", base, renamed("c"), renamed("c"),
       renamed("c")},
  });
}

// Where the order of a class's assignments is meaning (the fields of a
// dataclass-like class make its constructor, an enum's auto() members count
// up), both sides adding some between the same two members is a conflict:
// either order changes one side's class.
TEST(PythonMerge, FieldsBothAddInOneGapRefuse) {
  auto cls = [](const std::string& head, const std::string& fields) {
    return head + "    x: int\n" + fields + "\n    def f(self):\n" +
           "        return 1\n";
  };
  const std::string o = "    o: int\n", t = "    t: int = 2\n";
  struct Shape {
    std::string name, head;
  } refused[] = {
      {"a dataclass", "@dataclass\nclass P:\n"},
      {"a dataclass by its module",
       "@dataclasses.dataclass(frozen=True)\n"
       "class P:\n"},
      {"an attrs class", "@attr.s(auto_attribs=True)\nclass P:\n"},
      {"an attrs class by define", "@define\nclass P:\n"},
      {"a NamedTuple", "class P(typing.NamedTuple):\n"},
      {"a pydantic model", "class P(BaseModel):\n"},
      {"a Django model", "class P(models.Model):\n"},
  };
  std::vector<Case> cases;
  for (const Shape& s : refused) {
    cases.push_back({s.name, cls(s.head, ""), cls(s.head, o), cls(s.head, t),
                     std::nullopt});
  }
  const std::string dc = "@dataclass\nclass P:\n";
  cases.push_back({"dataclass fields added in different gaps merge",
                   cls(dc, "    y: int\n"), cls(dc, o + "    y: int\n"),
                   cls(dc, "    y: int\n" + t),
                   cls(dc, o + "    y: int\n" + t)});
  auto colours = [](const std::string& added) {
    return "class C(Enum):\n    RED = auto()\n" + added +
           "    GREEN = auto()\n";
  };
  cases.push_back({"auto() members both insert in one gap", colours(""),
                   colours("    BLUE = auto()\n"),
                   colours("    PINK = auto()\n"), std::nullopt});
  cases.push_back({"auto() member beside a valued one in one gap", colours(""),
                   colours("    BLUE = auto()\n"), colours("    PINK = 9\n"),
                   std::nullopt});
  auto valued = [](const std::string& added) {
    return "class C(IntEnum):\n    RED = 1\n" + added + "    GREEN = 2\n";
  };
  cases.push_back({"valued members both insert in one gap", valued(""),
                   valued("    BLUE = 3\n"), valued("    PINK = 4\n"),
                   valued("    PINK = 4\n    BLUE = 3\n")});
  RunCases(cases);
}

TEST(PythonMerge, TextAndLineEnds) {
  RunCases({
      {"both sides turn a CRLF base to LF", "def f():\r\n    return 1\r\n",
       "def f():\n    return 2\n",
       "def f():\n    return 1\n\n\ndef g():\n    pass\n",
       "def f():\n    return 2\n\n\ndef g():\n    pass\n"},
      {"a lone carriage return refuses", "x = 1\n", "x = 1\nz = 0\n",
       "x = 1\ry = 2\n", std::nullopt},
      {"a NUL refuses", "x = 1\ny = 1\n", std::string("x = 2\0\ny = 1\n", 12),
       "x = 1\ny = 2\n", std::nullopt},
      {"mixed indentation refuses", "def f():\n    pass\n",
       "def f():\n    pass\n\tpass\n", "def f():\n    return 1\n",
       std::nullopt},
  });
}

TEST(PythonLexer, LogicalLines) {
  auto l = py::LexLogicalLines(
      "x = (1,\n  2)  # c\nif a:  \\\n  \n    b\ns = f'{d[\"k\"]}' + rb'x'\n");
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 3u);
  EXPECT_EQ((*l)[0].startLine, 1);
  EXPECT_EQ((*l)[0].endLine, 2);
  EXPECT_EQ((*l)[0].trailingComment, "# c");
  EXPECT_EQ((*l)[2].tokens.size(), 5u);
  auto n = py::LexLogicalLines("a = 0x_ff + 1_000.5e-3j + .5 + 1e\n");
  ASSERT_TRUE(n);
  int numbers = 0;
  for (const py::Token& t : (*n)[0].tokens) numbers += t.kind == py::kNumber;
  EXPECT_EQ(numbers, 4);
  // A format spec is text, "#" and quotes included, but for its own fields.
  for (const char* good :
       {"s = f'{id(x):#x}'\n", "s = f'{x!r:>{w}}'\n", "s = f\"{a[1:2]:'^9}\"\n",
        "s = f'{ {1: 2}[1]:#o}'\n"}) {
    EXPECT_TRUE(py::LexLogicalLines(good)) << good;
  }
  for (const char* bad : {"x = (1\n", "x = 'a\n", "x = \\ 1\n", "x = )\n",
                          "f'{a'\n", "if a:\n\tb\nif c:\n    d\n"}) {
    EXPECT_FALSE(py::LexLogicalLines(bad)) << bad;
  }
}

constexpr char kUnread[] =
    "python: the base does not parse, so the merged text cannot be checked";

TEST(PythonValidate, Reasons) {
  struct V {
    std::string base, merged, reason;
  } cases[] = {
      {"def f():\n    pass\n", "def f():\n    pass\ndef f():\n    pass\n",
       "python: duplicate definition \"sym:f\""},
      {"def f():\n    pass\ndef f():\n    pass\n",
       "def f():\n    pass\ndef f():\n    pass\n", ""},
      {"class C:\n    def m(self):\n        pass\n",
       "class C:\n    def m(self):\n        pass\n    def m(self):\n        "
       "pass\n",
       "python: duplicate definition \"sym:C::def:m\""},
      {"x = 1\n",
       "_ = 1\n_ = 2\nif __name__ == '__main__':\n    a\n"
       "if __name__ == '__main__':\n    b\n",
       ""},
      {"x = 1\n", std::string("x = \0\n", 6),
       "python: merged output is not valid UTF-8 text"},
      {"x = 1\n", "x = 1\ry\n",
       "python: merged output has invalid line endings"},
      {"x = 1\n", "x = (1\n",
       "python: merged output has syntax or indentation error"},
      {"x = (1\n", "x = (2\n", kUnread},
      {"x = 1\n", "x = 1\nimport os\n",
       "python: merged output has syntax or block-structure error"},
      // Bases the merger reads with their line ends folded, or refuses at
      // one step or another: judged as far as they read, and a merged text
      // their names cannot be counted against is refused.
      {"def f():\r\n    pass\r\n", "def f():\n    pass\ndef f():\n    pass\n",
       "python: duplicate definition \"sym:f\""},
      {"x = 1\ry\n", "x = (1\n", kUnread},
      {std::string("x = \0\n", 6), "x = (1\n", kUnread},
      {"x = 1\nimport os\n", "x = (1\n",
       "python: merged output has syntax or indentation error"},
      // One whose import follows a statement is read for its names.
      {"x = 1\nimport os\n", "def f():\n    pass\ndef f():\n    pass\n",
       "python: duplicate definition \"sym:f\""},
  };
  for (const V& c : cases) {
    const std::string ours = c.base + "#o\n", theirs = c.base + "#t\n";
    Verdict v = ValidateMerged("m.py", c.base, ours, theirs, c.merged);
    EXPECT_EQ(v.reason, c.reason) << c.merged;
    // The same judgement once the merger has read the sides into the
    // merge's scratch.
    MergeScratch scratch(c.base, ours, theirs);
    const MergeInput in{"m.py", ".py", c.base, ours, theirs, &scratch};
    kPythonRow.merge(in);
    EXPECT_EQ(kPythonRow.validate(in, c.merged).reason, c.reason)
        << "after the merger: " << c.merged;
  }
}

// The indentation Python's tokenizer and parser refuse, as a line merge
// leaves it when one side re-indents a block and the other adds a line at
// its edge: judged when base indents soundly.
TEST(PythonValidate, IndentationAsPythonReadsIt) {
  const std::string cls =
      "class A:\n    def m(self):\n        pass\n\n    def n(self):\n"
      "        pass\n";
  struct V {
    std::string base, merged, reason;
  } cases[] = {
      {cls,
       "class A:\n    def m(self):\n        pass\n\ndef n(self):\n    pass\n"
       "        return 2\n",
       "python: merged output: unexpected indent"},
      {"x = 1\n", "    x = 1\n", "python: merged output: unexpected indent"},
      {"def f():\n    if a:\n        b()\n",
       "def f():\n    if a:\n        b()\n  c()\n",
       "python: merged output: unindent does not match any outer indentation "
       "level"},
      {cls, "class A:\n    def m(self):\n\n    def n(self):\n        pass\n",
       "python: merged output: expected an indented block"},
      {"x = 1\n", "x = 1\nif x:\n",
       "python: merged output: expected an "
       "indented block"},
      // Sound: a block closed to an outer level, a one-line block, brackets
      // and comments at any indentation.
      {cls,
       "class A:\n    def m(self):\n        if x:\n            pass\n"
       "def n(self):\n    pass\n",
       ""},
      {"x = 1\n", "if x: y()\nz = [\n  1,\n      2]\n  # note\nw = 1\n", ""},
      // A base that already breaks the rule is judged no further, and the
      // merged text is not vouched for.
      {"x = 1\n  y = 2\n", "x = 1\n  y = 3\n", kUnread},
  };
  for (const V& c : cases) {
    const std::string ours = c.base + "#o\n", theirs = c.base + "#t\n";
    EXPECT_EQ(ValidateMerged("m.py", c.base, ours, theirs, c.merged).reason,
              c.reason)
        << c.merged;
    MergeScratch scratch(c.base, ours, theirs);
    const MergeInput in{"m.py", ".py", c.base, ours, theirs, &scratch};
    kPythonRow.merge(in);
    EXPECT_EQ(kPythonRow.validate(in, c.merged).reason, c.reason)
        << "after the merger: " << c.merged;
  }
}

TEST(PythonMerge, DeepNestingIsRefusedQuickly) {
  std::string deep =
      "x = " + std::string(100000, '(') + std::string(100000, ')') + "\n";
  auto start = testutil::ThreadCpuTime();
  EXPECT_EQ(TryAutoMerge("m.py", "x = 1\n", deep, "x = 2\n"), std::nullopt);
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

// Both sides add one parameter to one function definition or lambda (a
// dataclass field's default) at different places: Python rejects the
// duplicate argument (a SyntaxError), so both roads refuse; one parameter in
// two functions is legal.
TEST(PythonValidate, CountsTheParametersOfEachDefinition) {
  const std::string base =
      "def f(\n    a,\n    b,\n):\n    return a\n\n\nclass K:\n"
      "    async def m(\n        self,\n        *,\n        x,\n    ):\n"
      "        return x\n\n\n@dataclass\nclass D:\n"
      "    key: Callable = field(\n        default=lambda\n        p,\n"
      "        q: p,\n    )\n";
  using testing_refusals::InsertAfter;
  testing_refusals::ExpectRefusals(
      "m.py", {
                  {"a parameter after a and after b", base,
                   InsertAfter(base, "    a,\n", "    c,\n"),
                   InsertAfter(base, "    b,\n", "    c=1,\n"),
                   "python: duplicate argument \"c\" in a function definition"},
                  {"a keyword-only parameter and a positional one", base,
                   InsertAfter(base, "self,\n", "        y,\n"),
                   InsertAfter(base, "        x,\n", "        y=2,\n"),
                   "python: duplicate argument \"y\" in a function definition"},
                  {"a lambda's parameter before p and after it", base,
                   InsertAfter(base, "default=lambda\n", "        r,\n"),
                   InsertAfter(base, "        p,\n", "        r,\n"),
                   "python: duplicate argument \"r\" in a function definition"},
                  {"one parameter in a lambda and a definition", base,
                   InsertAfter(base, "default=lambda\n", "        r,\n"),
                   InsertAfter(base, "    a,\n", "    r,\n"), ""},
                  {"one parameter in two functions", base,
                   InsertAfter(base, "    a,\n", "    y,\n"),
                   InsertAfter(base, "        x,\n", "        y=2,\n"), ""},
              });
}

// Both sides add one member to an Enum at different places: Python rejects
// the name reused (a TypeError at import), so both roads refuse, also in a
// module whose import follows a statement, which no merge by structure
// takes but whose names are read all the same, and in one whose f-string
// formats a number with "#" ("{id(x):#x}"), which the reader once took for
// a comment and read no further.
TEST(PythonValidate, CountsAnEnumsMembersWhereAnImportFollowsAStatement) {
  const std::string base =
      "X = 1\n\nimport enum\n\n\nclass C(enum.Enum):\n    A = 1\n    B = 2\n";
  const std::string spec =
      "import enum\n\n\ndef name(x):\n    return f\"<{id(x):#x}>\"\n\n\n"
      "class C(enum.Enum):\n    A = 1\n    B = 2\n";
  using testing_refusals::InsertAfter;
  testing_refusals::ExpectRefusals(
      "m.py", {
                  {"a member after A and after B", base,
                   InsertAfter(base, "A = 1\n", "    K = 3\n"),
                   InsertAfter(base, "B = 2\n", "    K = 4\n"),
                   "python: duplicate definition \"sym:C::assign:K\""},
                  {"members of two names", base,
                   InsertAfter(base, "A = 1\n", "    K = 3\n"),
                   InsertAfter(base, "B = 2\n", "    L = 4\n"), ""},
                  {"a member after A and after B where an f-string's format "
                   "spec holds a \"#\"",
                   spec, InsertAfter(spec, "A = 1\n", "    K = 3\n"),
                   InsertAfter(spec, "B = 2\n", "    K = 4\n"),
                   "python: duplicate definition \"sym:C::assign:K\""},
              });
}

// Both sides add a function of one name at different places: both roads
// refuse where a side adds a byte order mark (no token) and drops the final
// line end; where the base does not read (a bracket ours closes), its names
// are not counted, so the line merge's answer is not vouched for.
TEST(PythonValidate, RefusesWhatItCannotCount) {
  using testing_refusals::InsertAfter;
  const std::string rest = "\n\ndef a():\n    pass\n\n\ndef b():\n    pass\n";
  const std::string sound =
      "\"\"\"A module.\"\"\"\nimport os\n\nx = (1)\n" + rest;
  const std::string broken =
      "\"\"\"A module.\"\"\"\nimport os\n\nx = (1\n" + rest;
  const std::string ours_c = "\n\ndef c():\n    return 1\n";
  const std::string theirs_c = "\n\ndef c():\n    return 2\n";
  std::string marked =
      "\xEF\xBB\xBF" + InsertAfter(sound, "def a():\n    pass\n", ours_c);
  marked.pop_back();
  testing_refusals::ExpectRefusals(
      "m.py", {
                  {"ours adds a byte order mark", sound, marked,
                   InsertAfter(sound, "x = (1)\n", theirs_c),
                   "python: duplicate definition \"sym:c\""},
                  {"in a base that does not read", broken,
                   InsertAfter(sound, "def a():\n    pass\n", ours_c),
                   broken + theirs_c, kUnread},
              });
}

}  // namespace
}  // namespace vn::merge
