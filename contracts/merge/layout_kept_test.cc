// The layout of lines neither side touched stays as base has it where both
// sides change one file: the blank lines between two lines that stand next
// to each other in all three versions, a side's blank line added between
// them, and the spacing of members on one line. A merger that writes its
// own layout for what it combines keeps these, or the merge refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

struct UntouchedLayoutCase {
  std::string name, path, base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

std::string TsClass(const std::string& opener, const std::string& members) {
  return "class A {\n" + opener + members + "}\n";
}

std::string RustImpl(const std::string& opener, const std::string& members) {
  return "impl A {\n" + opener + members + "}\n";
}

TEST(LayoutNeitherSideTouched, StaysAsBaseHasIt) {
  const std::string f = "  f() {\n    return 1;\n  }\n";
  const std::string g = "  g() {\n    return 2;\n  }\n";
  const std::string h = "  h() {\n    return 3;\n  }\n";
  const std::string i = "  i() {\n    return 4;\n  }\n";
  const std::string rf = "    fn f() {\n        1;\n    }\n";
  const std::string rg = "    fn g() {\n        2;\n    }\n";
  const std::string rh = "    fn h() {\n        3;\n    }\n";
  const std::string ri = "    fn i() {\n        4;\n    }\n";
  const UntouchedLayoutCase cases[] = {
      {"class members both sides append to, written close", "a.ts",
       TsClass("", f + g), TsClass("", f + g + h), TsClass("", f + g + i),
       TsClass("", f + g + i + h)},
      {"a blank line a side sets below a class's opener", "a.ts",
       TsClass("", f + g), TsClass("\n", f + g + h), TsClass("", f + g + i),
       TsClass("\n", f + g + i + h)},
      {"a blank line a side sets above a class's closer", "a.ts",
       TsClass("", f + g), TsClass("", f + g + h + "\n"),
       TsClass("", f + g + i), TsClass("", f + g + i + h + "\n")},
      {"impl members both sides append to, written close", "a.rs",
       RustImpl("", rf + rg), RustImpl("", rf + rg + rh),
       RustImpl("", rf + rg + ri), RustImpl("", rf + rg + ri + rh)},
      {"a blank line a side sets below an impl's opener", "a.rs",
       RustImpl("", rf + rg), RustImpl("\n", rf + rg + rh),
       RustImpl("", rf + rg + ri), RustImpl("\n", rf + rg + ri + rh)},
      {"both sides set the blank lines below an opener apart", "a.rs",
       RustImpl("", rf + rg), RustImpl("\n", rf + rg + rh),
       RustImpl("\n\n", rf + rg + ri), std::nullopt},
      {"a minified JSON object both sides change", "a.json",
       "{\"a\":1,\"b\":2,\"c\":3}\n", "{\"a\":1,\"b\":2,\"c\":4}\n",
       "{\"a\":0,\"b\":2,\"c\":3}\n", "{\"a\":0,\"b\":2,\"c\":4}\n"},
      {"a minified JSON object nested", "a.json",
       "{\"a\":1,\"b\":{\"x\":1,\"y\":2}}\n",
       "{\"a\":1,\"b\":{\"x\":1,\"y\":3}}\n",
       "{\"a\":1,\"b\":{\"x\":0,\"y\":2}}\n",
       "{\"a\":1,\"b\":{\"x\":0,\"y\":3}}\n"},
      {"one-line JSON members a side writes close", "a.json",
       "{\"a\":1, \"b\":2, \"c\":3}\n", "{\"a\":1,\"b\":2,\"c\":4}\n",
       "{\"a\":0, \"b\":2, \"c\":3}\n", "{\"a\":0,\"b\":2,\"c\":4}\n"},
      {"a form feed line both sides insert above", "a.c",
       "int a;\n\f\nint b;\n", "int a;\nint x;\n\f\nint b;\n",
       "int a;\nint y;\n\f\nint b;\n", "int a;\nint y;\nint x;\n\f\nint b;\n"},
      {"a form feed line in a namespace", "a.cc",
       "namespace n {\nint a;\n\f\nint b;\n}\n",
       "namespace n {\nint a;\nint x;\n\f\nint b;\n}\n",
       "namespace n {\nint a;\nint y;\n\f\nint b;\n}\n",
       "namespace n {\nint a;\nint y;\nint x;\n\f\nint b;\n}\n"},
      {"a form feed line in a class", "A.java",
       "class A {\n  int a;\n\f\n  int b;\n}\n",
       "class A {\n  int a;\n  int x;\n\f\n  int b;\n}\n",
       "class A {\n  int a;\n  int y;\n\f\n  int b;\n}\n",
       "class A {\n  int a;\n  int y;\n  int x;\n\f\n  int b;\n}\n"},
      // Each insertion would bring the form feed above it along.
      {"a form feed line both sides insert below", "a.c",
       "int a;\n\f\nint b;\n", "int a;\n\f\nint x;\nint b;\n",
       "int a;\n\f\nint y;\nint b;\n", std::nullopt},
      // Uses written again leaf by leaf would drop the comment after one.
      {"a use with a comment after it beside another side's use", "a.rs",
       "use a::b;\n\nfn main() {}\n",
       "use a::b;\nuse e::f; // keep\n\nfn main() {}\n",
       "use a::b;\nuse g::h;\n\nfn main() {}\n", std::nullopt},
      {"a comment a side puts after a use", "a.rs",
       "use e::f;\nuse x::y;\n\nfn main() {}\n",
       "use e::f; // keep\nuse x::y;\nuse o::p;\n\nfn main() {}\n",
       "use e::f;\nuse x::y;\nuse g::h;\n\nfn main() {}\n", std::nullopt},
      // Each merge below wrote the other side's new line next to the line
      // a side had parted from its neighbour by a blank line, and dropped
      // the blank line.
      {"a blank line a side sets below a JSON object's opener", "a.json",
       "{\n  \"a\": 1,\n  \"b\": 2\n}\n",
       "{\n\n  \"c\": 3,\n  \"a\": 1,\n  \"b\": 2\n}\n",
       "{\n  \"d\": 4,\n  \"a\": 1,\n  \"b\": 2\n}\n", std::nullopt},
      {"a blank line a side sets above a JSON object's closer", "a.json",
       "{\n  \"a\": 1,\n  \"b\": 2\n}\n",
       "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n\n}\n",
       "{\n  \"a\": 1,\n  \"b\": 2,\n  \"d\": 4\n}\n", std::nullopt},
      {"a blank line a side sets at the top of a C# namespace", "a.cs",
       "namespace N\n{\n    class A { }\n}\n",
       "namespace N\n{\n\n    class B { }\n\n    class A { }\n}\n",
       "namespace N\n{\n    class C { }\n\n    class A { }\n}\n", std::nullopt},
      // The entries of a go.mod block are written one a line.
      {"a blank line a side sets among a require block's entries", "go.mod",
       "module m\n\ngo 1.21\n\nrequire (\n\ta.com/x v1.0.0\n"
       "\tb.com/y v1.0.0\n)\n",
       "module m\n\ngo 1.21\n\nrequire (\n\ta.com/x v1.0.0\n\n"
       "\tb.com/y v1.0.0\n)\n",
       "module m\n\ngo 1.21\n\nrequire (\n\ta.com/x v1.0.0\n"
       "\tb.com/y v1.2.0\n)\n",
       std::nullopt},
      // The other side's key would stand below the blank line.
      {"a blank line a side sets above its YAML key, the other's first",
       "a.yaml", "a: 1\nb: 2\n", "a: 1\nb: 2\n\nc: 3\n", "a: 1\nb: 2\nd: 4\n",
       std::nullopt},
      {"a blank line a side sets above its YAML key, written first", "a.yaml",
       "a: 1\nb: 2\n", "a: 1\nb: 2\nd: 4\n", "a: 1\nb: 2\n\nc: 3\n",
       "a: 1\nb: 2\n\nc: 3\nd: 4\n"},
      // The merge wrote a blank line before the heading.
      {"a Markdown heading a side adds right after text", "a.md",
       "# T\n\ntext\n", "# T\n\ntext\n## H\n", "# T\n\ntext\n\n## G\n\ng\n",
       std::nullopt},
      {"a Markdown heading a side adds right after text, written first", "a.md",
       "# T\n\ntext\n", "# T\n\ntext\n\n## G\n\ng\n", "# T\n\ntext\n## H\n",
       std::nullopt},
      // The import merges write the imports again with the blank line a
      // side set between two of them, the other side's addition in the gap
      // before or after it.
      {"a blank line a side sets below a Haskell import", "M.hs",
       "module M where\n\nimport A\n\nf = 1\n",
       "module M where\n\nimport A\n\nimport B\n\nf = 1\n",
       "module M where\n\nimport A\nimport C\n\nf = 1\n",
       "module M where\n\nimport A\nimport C\n\nimport B\n\nf = 1\n"},
      {"a blank line a side sets between Haskell imports", "M.hs",
       "module M where\nimport A\nimport B\n\nf = 1\n",
       "module M where\nimport A\n\nimport B\nimport C\n\nf = 1\n",
       "module M where\nimport A\nimport B\nimport D\n\nf = 1\n",
       "module M where\nimport A\n\nimport B\nimport D\nimport C\n\nf = 1\n"},
      {"a blank line a side sets among Fortran uses", "m.f90",
       "module m\n  use a\ncontains\nend module m\n",
       "module m\n  use a\n\n  use b\ncontains\nend module m\n",
       "module m\n  use a\n  use c\ncontains\nend module m\n",
       "module m\n  use a\n  use c\n\n  use b\ncontains\nend module m\n"},
      {"a blank line a side sets among Solidity imports", "C.sol",
       "pragma solidity ^0.8.0;\nimport \"a.sol\";\n\ncontract C {\n"
       "    uint x;\n}\n",
       "pragma solidity ^0.8.0;\nimport \"a.sol\";\n\nimport \"b.sol\";\n\n"
       "contract C {\n    uint x;\n}\n",
       "pragma solidity ^0.8.0;\nimport \"a.sol\";\nimport \"c.sol\";\n\n"
       "contract C {\n    uint x;\n}\n",
       "pragma solidity ^0.8.0;\nimport \"a.sol\";\nimport \"c.sol\";\n\n"
       "import \"b.sol\";\n\ncontract C {\n    uint x;\n}\n"},
  };
  for (const UntouchedLayoutCase& c : cases) {
    EXPECT_EQ(TryAutoMerge(c.path, c.base, c.ours, c.theirs), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vn::merge
