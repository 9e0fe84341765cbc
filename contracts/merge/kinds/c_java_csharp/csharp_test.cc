/*
 * Pins which C# merges go through, byte for byte, and which are refused and why. The first tests
 * parse a class and compare member keys, then run TryAutoMerge on a base and two sides; the
 * validation table hands finished text to ValidateMerged and compares the reason, where an empty
 * one means accepted. The later tests derive both sides from one base with InsertAfter and give
 * them to ExpectRefusals with the expected reason, again empty for a legal result. The inserts are
 * anchored on exact lines of the base, spaces included, so a base and its anchors have to change
 * together.
 */
#include "contracts/merge/kinds/c_java_csharp/csharp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// want is the whole merged file, so blank lines, order and line ends count. An empty string would
// stand for a merge that yields an empty file, which is not the same as a refusal.
struct MergeCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Looks at the first declaration alone and returns the keys of its members in source order.
// Whatever step fails, the result is the single entry `<fails>`, so a failure can't be mistaken
// for a class without members, which gives an empty list.
std::vector<std::string> MemberKeys(std::string_view src) {
  std::optional<csharp::ParsedFile> f = csharp::ParseFile(src);
  if (!f || f->decls.empty() || !f->decls[0].container) return {"<fails>"};
  // The container belongs to f's first declaration and the members are read from f's own tokens,
  // so f has to stay alive until the keys are copied out.
  std::optional<csharp::Members> m =
      csharp::ParseMembers(f->src, f->toks, *f->decls[0].container, false);
  if (!m) return {"<fails>"};
  std::vector<std::string> out;
  for (const csharp::Decl& d : m->members) out.push_back(d.key);
  return out;
}

// A method's key holds its name, the count of its type parameters and its parameter types.
// Parameter names, default values and `params` drop out, so `H(int a = 5)` gives `method:H(int)`,
// while `ref` stays. Return types are left out too, except for a conversion, whose target type is
// part of its name. Fields declared together share one key with sorted names: `int b, a;` gives
// `fields:a,b`. The last two classes must fail: one has a region in its body, the other a comment
// with blank lines on both sides, which belongs to no member.
TEST(CSharpKeys, NameMembersAcrossSides) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"class C {\n  void F(int a) {}\n  void F(string s) {}\n"
       "  void F<T>(T x) {}\n  void G(ref int a) {}\n  void H(int a = 5) {}\n"
       "  void K(params int[] xs) {}\n}\n",
       {"method:F(int)", "method:F(string)", "method:F<1>(T)",
        "method:G(ref int)", "method:H(int)", "method:K(int[])"}},
      {"class C {\n  public C(int x) : base(x) { }\n  static C() { }\n"
       "  ~C() { }\n  int this[int i, string k] { get; }\n}\n",
       {"ctor:int", "cctor:C", "dtor:C", "indexer:int,string"}},
      {"class C {\n  public static C operator +(C a, C b) => a;\n"
       "  public static implicit operator int(C c) => 0;\n"
       "  void IDisposable.Dispose() {}\n  (int, int) Pair() => (1, 2);\n}\n",
       {"op:+(C,C)", "op:implicit:int(C)", "method:IDisposable.Dispose()",
        "method:Pair()"}},
      {"class C {\n  int b, a;\n  Dictionary<string, int> map = new();\n"
       "  public event EventHandler Changed = null;\n  event EventHandler A, "
       "B;\n  public int X { get; set; } = 5;\n  public int Y => 42;\n}\n",
       {"fields:a,b", "field:map", "event:Changed", "events:A,B", "prop:X",
        "prop:Y"}},
      {"class Map<K, V> {\n  delegate void Handler<T>(T item);\n"
       "  record struct P { }\n  record Q(int X);\n}\n",
       {"type:Handler<1>", "type:P", "type:Q"}},
      {"class C {\n#region r\n  int a;\n#endregion\n}\n", {"<fails>"}},
      {"class C {\n  int a;\n\n  // loose\n\n  int b;\n}\n", {"<fails>"}},
  };
  // The vectors are compared in order, so a key in the wrong place fails as well as a wrong key.
  for (const Case& c : cases) EXPECT_EQ(MemberKeys(c.src), c.want) << c.src;
}

// The two fields stand on neighbouring lines on purpose. A merge by lines commonly treats edits of
// a and of b as one conflict, so a result holding both shows that the members were merged one by
// one.
const char kClass[] =
    "using System;\n\nnamespace N\n{\n    class A\n    {\n        int a = 0;\n"
    "        int b = 0;\n    }\n}\n";

// The refusals in this table matter as much as the merges. A region around the classes rules out
// the split into members, so the edits of neighbouring fields a and b stay a conflict. A top-level
// statement, a NUL byte, a lone carriage return and a method and a property both named X also end
// in nullopt, although the two sides touch different places in several of these cases.
TEST(CSharpMerge, MergesDeclarationsUsingsAndMembers) {
  std::vector<MergeCase> cases = {
      {"ours adds a using, theirs a class far below",
       "using System;\n\nclass A {}\n\nclass B {}\n",
       "using System;\nusing System.IO;\n\nclass A {}\n\nclass B {}\n",
       "using System;\n\nclass A {}\n\nclass B {}\n\nclass C {}\n",
       "using System;\nusing System.IO;\n\nclass A {}\n\nclass B {}\n\n"
       "class C {}\n"},
      {"both add usings and edit adjacent members of one class", kClass,
       "using System;\nusing Zed;\n\nnamespace N\n{\n    class A\n    {\n"
       "        int a = 1;\n        int b = 0;\n    }\n}\n",
       "using System;\nusing Alpha;\n\nnamespace N\n{\n    class A\n    {\n"
       "        int a = 0;\n        int b = 2;\n    }\n}\n",
       "using System;\nusing Alpha;\nusing Zed;\n\nnamespace N\n{\n"
       "    class A\n    {\n        int a = 1;\n        int b = 2;\n"
       "    }\n}\n"},
      {"both add different classes at one place",
       "namespace N;\n\nclass A {}\n",
       "namespace N;\n\nclass A {}\nclass B {}\n",
       "namespace N;\n\nclass A {}\nclass C {}\n",
       "namespace N;\n\nclass A {}\nclass C {}\nclass B {}\n"},
      {"one member changed differently on both sides", kClass,
       "using System;\n\nnamespace N\n{\n    class A\n    {\n        int a = "
       "1;\n"
       "        int b = 0;\n    }\n}\n",
       "using System;\n\nnamespace N\n{\n    class A\n    {\n        int a = "
       "2;\n"
       "        int b = 0;\n    }\n}\n",
       std::nullopt},
      {"a region around the classes keeps the body to the line merge",
       "#region r\nclass A {\n  int a;\n  int b;\n}\n#endregion\n",
       "#region r\nclass A {\n  int a = 1;\n  int b;\n}\n#endregion\n",
       "#region r\nclass A {\n  int a;\n  int b = 2;\n}\n#endregion\n",
       std::nullopt},
      {"a top-level statement", "class A {}\n", "class A {}\nint x = 1;\n",
       "class A {}\nclass B {}\n", std::nullopt},
      {"a comment after a namespace's closing brace is kept",
       "namespace N {\n  class A {}\n  class B {}\n} // N\n",
       "namespace N {\n  class A { int a; }\n  class B {}\n} // N\n",
       "namespace N {\n  class A {}\n  class B { int b; }\n} // N\n",
       "namespace N {\n  class A { int a; }\n  class B { int b; }\n} // N\n"},
      {"a pragma right under the usings stays there",
       "using System;\nusing N;\n#pragma warning disable 219\n\nclass C {}\n",
       "using System;\nusing N;\nusing System.Linq;\n"
       "#pragma warning disable 219\n\nclass C {}\n",
       "using System;\nusing System.IO;\nusing N;\n"
       "#pragma warning disable 219\n\nclass C {}\n",
       "using System;\nusing System.IO;\nusing N;\nusing System.Linq;\n"
       "#pragma warning disable 219\n\nclass C {}\n"},
      {"usings both add to two groups stay in their groups",
       "using System;\n\nusing Acme.A;\n\nclass C {}\n",
       "using System;\nusing System.IO;\n\nusing Acme.A;\n\nclass C {}\n",
       "using System;\n\nusing Acme.A;\nusing Acme.B;\n\nclass C {}\n",
       "using System;\nusing System.IO;\n\nusing Acme.A;\nusing Acme.B;\n\n"
       "class C {}\n"},
      {"a block comment after a using directive stays whole",
       "using A; /* one\n two */\nusing B;\n\nclass C {}\n",
       "using A; /* one\n two */\nusing B;\nusing D;\n\nclass C {}\n",
       "using A; /* one\n two */\nusing B;\nusing E;\n\nclass C {}\n",
       "using A; /* one\n two */\nusing B;\nusing D;\nusing E;\n\nclass C "
       "{}\n"},
      {"a method and a property of one name added on the two sides",
       "class A {\n  int a;\n  int b;\n}\n",
       "class A {\n  int a = 1;\n  int b;\n  void X() {}\n}\n",
       "class A {\n  int a;\n  int b = 2;\n  int X { get; }\n}\n",
       std::nullopt},
      {"CRLF comes back CRLF", "class A {\r\n  int a;\r\n  int b;\r\n}\r\n",
       "class A {\r\n  int a = 1;\r\n  int b;\r\n}\r\n",
       "class A {\r\n  int a;\r\n  int b = 2;\r\n}\r\n",
       "class A {\r\n  int a = 1;\r\n  int b = 2;\r\n}\r\n"},
      {"a NUL", "class A {}\n", std::string("class A {}\0\n", 12),
       "class A {}\nclass B {}\n", std::nullopt},
      {"a lone carriage return", "class A {}\n", "class A {}\rclass C {}\n",
       "class A {}\nclass B {}\n", std::nullopt},
  };
  for (const MergeCase& c : cases) {
    // The optionals are compared whole, so a refusal where text is wanted fails, and so does text
    // where a refusal is wanted.
    EXPECT_EQ(TryAutoMerge("src/A.cs", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
  // A namespace nested 100000 deep. Code that calls itself once per level could run out of stack
  // here, and code that reads the rest of the file again at each level would take quadratic time.
  // The expected outcome is a refusal, reached without a crash and within the time limit.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "namespace N {\n";
  deep += "class A {}\n";
  for (int i = 0; i < 100000; ++i) deep += "}\n";
  std::string ours = deep, theirs = deep;
  // The 10 is the length of `class A {}`. Both sides edit the innermost class, each in its own
  // way, so neither side equals the base or the other and the merge can't be settled by picking
  // one of them.
  ours.replace(ours.find("class A {}"), 10, "class A { int a; }");
  theirs.replace(theirs.find("class A {}"), 10, "class A { int b; }");
  // CPU time of this thread is measured instead of elapsed time, so that a busy machine does not
  // fail the test.
  auto start = testutil::ThreadCpuTime();
  EXPECT_FALSE(TryAutoMerge("A.cs", deep, ours, theirs).has_value());
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

// Members of a type both sides changed are written as they stand: a
// verbatim string's lines, a class whose braces sit in the first column
// inside a namespace and adjacent fields keep their bytes.
TEST(CSharpMerge, MembersKeepTheirLayoutAndVerbatimStrings) {
  // The layout is uneven on purpose. The string's second line is indented by two spaces and its
  // third by none, and both are part of its value, so indenting the members anew would change the
  // program. Class B stands in the first column although it is inside the namespace.
  const std::string base =
      "namespace N\n"
      "{\n"
      "    class A\n"
      "    {\n"
      "        const string Text = @\"line1\n"
      "  indented\n"
      "line3\";\n"
      "        int a = 0;\n"
      "        int b = 0;\n"
      "    }\n"
      "class B\n"
      "{\n"
      "    int c = 0;\n"
      "    int d = 0;\n"
      "}\n"
      "}\n";
  // Takes s by value, so the base stays as it is, and replaces the first match. The text in from
  // has to occur in s: otherwise find returns npos and replace throws std::out_of_range.
  auto sub = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Ours changes a and c, theirs b and d. Both classes are thus changed on both sides, and each
  // pair of edits sits on neighbouring lines, so neither class can be taken whole from one side.
  std::string ours =
      sub(sub(base, "int a = 0;", "int a = 1;"), "int c = 0;", "int c = 1;");
  std::string theirs =
      sub(sub(base, "int b = 0;", "int b = 2;"), "int d = 0;", "int d = 2;");
  // Built from ours plus the two edits of theirs, so the bytes outside the four edited lines are
  // those of the base.
  std::string want =
      sub(sub(ours, "int b = 0;", "int b = 2;"), "int d = 0;", "int d = 2;");
  EXPECT_EQ(TryAutoMerge("A.cs", base, ours, theirs), want);
}

// Two parts of a partial class are accepted, yet their members count together: F in both parts is
// reported under `type:A`. Members are told apart by name and not by kind there, so a field X and
// a property X collide. Where the base has a region in its body, does not lex or does not split, a
// class that occurs twice in the merged text is not reported. Merged text that does not lex is
// reported even then.
TEST(CSharpValidate, ReportsLexErrorsSplitsAndDuplicates) {
  struct Case {
    std::string name;
    std::string base, merged;
    std::string want;
  } cases[] = {
      {"merged does not lex", "class A {}\n", "class A {\n",
       "csharp: merged output has syntax or unbalanced delimiter error"},
      {"merged does not split", "class A {}\n", "using X\nclass A {}\n",
       "csharp: merged output failed structural parse"},
      {"a class twice inside a namespace", "namespace N {\n  class A {}\n}\n",
       "namespace N {\n  class A {}\n  class A {}\n}\n",
       "csharp: duplicate declaration \"namespace:N::type:A\""},
      {"two parts of a partial class",
       "namespace N {\n  partial class A {}\n}\n",
       "namespace N {\n  partial class A {}\n  partial class A {}\n}\n", ""},
      {"a method in both parts of a partial class", "partial class A {}\n",
       "partial class A {\n  void F() {}\n}\npartial class A {\n"
       "  void F() {}\n}\n",
       "csharp: duplicate declaration \"type:A::member:F\""},
      {"a field and a property of one name", "class A {}\n",
       "class A {\n  int X;\n  int X { get; }\n}\n",
       "csharp: duplicate declaration \"type:A::member:X\""},
      {"a region in the base body", "#region r\nclass A {}\n#endregion\n",
       "#region r\nclass A {}\nclass A {}\n#endregion\n", ""},
      // Bases the merger refuses: what it read of them must not pass for a
      // base that parses.
      {"base does not lex", "class A {\n", "class A {}\nclass A {}\n", ""},
      {"base does not split", "using X\nclass A {}\n",
       "class A {}\nclass A {}\n", ""},
      {"base does not split, merged does not lex", "using X\nclass A {}\n",
       "class A {\n",
       "csharp: merged output has syntax or unbalanced delimiter error"},
  };
  // Each side is the base plus a class of its own, so both differ from the base and from each
  // other. The merged text comes from the table and is not computed from them, which lets a case
  // hold text that a merge would not yield.
  for (const Case& c : cases) {
    const std::string ours = c.base + "class O1 {}\n";
    const std::string theirs = c.base + "class T1 {}\n";
    Verdict v = ValidateMerged("A.cs", c.base, ours, theirs, c.merged);
    EXPECT_EQ(v.reason, c.want) << c.name;
    // The same judgement once the merger has read base into the scratch.
    MergeScratch scratch(c.base, ours, theirs);
    // The input points to the scratch, so the merge and the validation below work on the same one.
    // It is made anew for each case, and nothing read from one base can reach the next.
    const MergeInput in{"A.cs", ".cs", c.base, ours, theirs, &scratch};
    // The merge's result is dropped; the call is made for what it leaves in the scratch. It has to
    // come before validate, or the second check would only repeat the first.
    kCSharpRow.merge(in);
    EXPECT_EQ(kCSharpRow.validate(in, c.merged).reason, c.want)
        << "after the merger: " << c.name;
  }
}

// A comment within a using directive, which the set merge cannot write
// again: the using region merges as text, so one side's edit within a
// directive that the other side replaced refuses instead of being lost.
TEST(CSharpMerge, KeepsAnEditWithinAUsingDirective) {
  // Starts with a newline, which leaves a blank line between the usings and the class.
  const std::string body = "\nclass A\n{\n}\n";
  // Here ours alone has a comment between `using` and the semicolon. One side is enough: ParseFile
  // sets usings_as_text for it and MergeUsings then compares the three regions as text. Ours and
  // theirs both differ from the base and from each other, so there is no side to pick.
  EXPECT_EQ(TryAutoMerge("A.cs", "using E;\n" + body,
                         "using /* keep */ E;\n" + body, "using F;\n" + body),
            std::nullopt);
  // The same road with a merge that succeeds. The using region of theirs equals the base, so ours,
  // with G added, is taken; the field x comes from the class body of theirs. The comment within
  // the directive survives because the region is copied as it stands.
  EXPECT_EQ(TryAutoMerge("A.cs", "using /* a */ E;\n" + body,
                         "using /* a */ E;\nusing G;\n" + body,
                         "using /* a */ E;\n\nclass A\n{\n  int x;\n}\n"),
            "using /* a */ E;\nusing G;\n\nclass A\n{\n  int x;\n}\n");
}

// Both sides bind one name at different places of one enum or using list:
// the compiler rejects a member defined twice (CS0102) and one alias
// declared twice (CS1537), so both roads refuse; members alike in two
// enums and overloads are legal.
TEST(CSharpValidate, CountsEnumMembersAndUsingAliases) {
  using testing_refusals::InsertAfter;
  // Color has three members, one with a value and one with an attribute on a line of its own, so
  // that names have to be found among both. Green and its attribute separate the two places where
  // Cyan is inserted.
  const std::string base =
      "using System;\nusing Io = System.IO;\n\nnamespace N\n{\n"
      "    enum Color\n    {\n        Red = 1,\n        [Obsolete]\n"
      "        Green,\n        Blue,\n    }\n\n    enum Size\n    {\n"
      "        Small,\n    }\n\n    class A\n    {\n"
      "        void Run() { }\n    }\n}\n";
  // In the first case the additions differ in text, `Cyan,` and `[Obsolete] Cyan = 7,`, and still
  // bind one name. Merged by lines they would stand side by side without a conflict: Red, Cyan,
  // Green, Blue, Cyan. The reason gives the path down to the member, namespace, type, then name.
  // In the last case Cyan goes once into Color and once into Size, and Run gains an overload for
  // int and one for string, so nothing is defined twice.
  testing_refusals::ExpectRefusals(
      "a.cs",
      {
          {"a member of one name after Red and after Blue", base,
           InsertAfter(base, "Red = 1,\n", "        Cyan,\n"),
           InsertAfter(base, "Blue,\n", "        [Obsolete] Cyan = 7,\n"),
           "csharp: duplicate declaration \"namespace:N::type:Color::member:"
           "Cyan\""},
          {"one alias for two namespaces", base,
           InsertAfter(base, "using System;\n", "using C = System.Text;\n"),
           InsertAfter(base, "System.IO;\n", "using C = System.Collections;\n"),
           "csharp: duplicate declaration \"using:C\""},
          {"members alike in two enums, overloads", base,
           InsertAfter(InsertAfter(base, "Red = 1,\n", "        Cyan,\n"),
                       "void Run() { }\n", "        void Run(int x) { }\n"),
           InsertAfter(InsertAfter(base, "Small,\n", "        Cyan,\n"),
                       "    {\n        void Run() { }\n",
                       "        void Run(string s) { }\n"),
           ""},
      });
}

// Both sides declare one alias in one namespace body's using directives:
// mcs rejects the alias declared twice (CS1537), so both roads refuse; one
// alias in two namespaces, or in the file's usings and a namespace's, is
// legal.
TEST(CSharpValidate, CountsTheAliasesOfNamespaceBodies) {
  using testing_refusals::InsertAfter;
  // N holds an alias and a plain using directive, which gives two separate places for an insert
  // within one namespace. M has a using list of its own for the case that spans two namespaces.
  const std::string base =
      "using System;\n\nnamespace N\n{\n    using Io = System.IO;\n"
      "    using System.Text;\n\n    class A\n    {\n    }\n}\n\n"
      "namespace M\n{\n    using System.Linq;\n\n    class B\n    {\n"
      "    }\n}\n";
  // The reason names the scope: `namespace:N::using:C` here, where an alias at the top of the file
  // is reported as plain `using:C`. The two inserts in N have the line `using System.Text;`
  // between them. In the legal cases C is bound once in N and once in M, or once at the top of the
  // file and once in N, where the inner alias hides the outer one.
  testing_refusals::ExpectRefusals(
      "a.cs",
      {
          {"an alias after Io and after System.Text", base,
           InsertAfter(base, "System.IO;\n", "    using C = System.Text;\n"),
           InsertAfter(base, "using System.Text;\n",
                       "    using C = System.Collections;\n"),
           "csharp: duplicate declaration \"namespace:N::using:C\""},
          {"one alias in two namespaces", base,
           InsertAfter(base, "System.IO;\n", "    using C = System.Text;\n"),
           InsertAfter(base, "System.Linq;\n",
                       "    using C = System.Collections;\n"),
           ""},
          {"one alias in the file and in a namespace", base,
           InsertAfter(base, "using System;\n", "using C = System.Text;\n"),
           InsertAfter(base, "using System.Text;\n",
                       "    using C = System.Collections;\n"),
           ""},
      });
}

// Both sides add one parameter to one method's or constructor's list at
// different places: mcs rejects the parameter name declared twice (CS0100),
// so both roads refuse; parameters of one generic type under attributes, of
// two names, are legal.
TEST(CSharpValidate, CountsTheParametersOfEachMethod) {
  // The parameters stand on lines of their own, so the two sides can add to one list without
  // touching the same line. F's return type is a dotted generic name and its second parameter has
  // a default value, so the list has to be found behind angle brackets and read past an equals
  // sign.
  const std::string base =
      "class A\n{\n    public A(\n        int a,\n        int b)\n    {\n"
      "    }\n\n    System.Collections.Generic.List<int> F(\n"
      "        ref int x,\n        int y = 0) => null;\n}\n";
  using testing_refusals::InsertAfter;
  // The merged constructor would read `long c, int a, int c, int b`: the types differ, but the
  // name alone decides. For F the two additions are `out int z` and `int[] z`, so the name has to
  // be found behind a modifier and behind array brackets. The legal case is the reverse, one type
  // under the names m and n, where the attribute in front of n brings a dotted name that is no
  // parameter.
  testing_refusals::ExpectRefusals(
      "A.cs",
      {
          {"a constructor's parameter after a and before it", base,
           InsertAfter(base, "        int a,\n", "        int c,\n"),
           InsertAfter(base, "public A(\n", "        long c,\n"),
           "csharp: duplicate parameter \"c\""},
          {"a method's parameter after x and before it", base,
           InsertAfter(base, "ref int x,\n", "        out int z,\n"),
           InsertAfter(base, "F(\n", "        int[] z,\n"),
           "csharp: duplicate parameter \"z\""},
          {"typed alike under two names", base,
           InsertAfter(base, "ref int x,\n",
                       "        System.Collections.Generic.List<int> m,\n"),
           InsertAfter(base, "F(\n",
                       "        [System.Runtime.InteropServices.Optional] "
                       "System.Collections.Generic.List<int> n,\n"),
           ""},
      });
}

// Both sides add one parameter to one lambda's list at different places: mcs
// rejects the parameter name declared twice (CS0100), so both roads refuse;
// discards and a switch expression's arms, patterns that may name one
// constant twice, are legal.
TEST(CSharpValidate, CountsTheParametersOfEachLambda) {
  // The arm `(Color.Red, Color.Blue) => 1` has the shape of a lambda, a list in parentheses
  // followed by an arrow. It is here so that the check has to tell the two apart.
  const std::string base =
      "class A\n{\n    System.Func<int, int, int> F = (\n        a,\n"
      "        b) => a;\n\n    int G(Color c, Color d) => (c, d) switch\n"
      "    {\n        (Color.Red,\n         Color.Blue) => 1,\n"
      "        _ => 0,\n    };\n}\n";
  using testing_refusals::InsertAfter;
  // The first case would give the list `c, a, c, b`. In the second, ours has `a, _, b` and theirs
  // turns the arm into `(Color.Red, Color.Red, Color.Blue)`. These are patterns matched by
  // position and declare nothing, so the repeated constant is no repeated parameter.
  testing_refusals::ExpectRefusals(
      "A.cs",
      {
          {"a lambda's parameter after a and before it", base,
           InsertAfter(base, "        a,\n", "        c,\n"),
           InsertAfter(base, "F = (\n", "        c,\n"),
           "csharp: duplicate parameter \"c\""},
          {"discards and an arm's constants", base,
           InsertAfter(base, "        a,\n", "        _,\n"),
           InsertAfter(base, "(Color.Red,\n", "         Color.Red,\n"), ""},
      });
}

// Both sides add one case to one switch at different places: mcs rejects the
// label that occurs twice (CS0152), so both roads refuse; a goto case names
// a label, and one label in two switches is legal.
TEST(CSharpValidate, CountsTheLabelsOfEachSwitch) {
  // `goto case 2;` puts the words `case 2` into the first switch a second time, so counting the
  // words instead of the labels would find a duplicate in the base itself. Both switches have a
  // `case 1`, which makes the base a check of the scope as well.
  const std::string base =
      "class A\n{\n    int F(int x, int y)\n    {\n        switch (x)\n"
      "        {\n            case 1:\n                goto case 2;\n"
      "            case 2:\n                return 2;\n        }\n"
      "        switch (y)\n        {\n            case 1:\n"
      "                return 5;\n        }\n        return 0;\n    }\n}\n";
  using testing_refusals::InsertAfter;
  // Both sides add `case 3` to the switch on x, ours between 1 and 2, theirs after 2. Their bodies
  // return 3 and 4, so the sections are not equal text, and the label is what collides. In the
  // legal case theirs adds it to the switch on y instead.
  testing_refusals::ExpectRefusals(
      "A.cs",
      {
          {"a case after 1 and after 2", base,
           InsertAfter(base, "goto case 2;\n",
                       "            case 3:\n                return 3;\n"),
           InsertAfter(base, "                return 2;\n",
                       "            case 3:\n                return 4;\n"),
           "csharp: duplicate case label \"3\""},
          {"one label in two switches", base,
           InsertAfter(base, "goto case 2;\n",
                       "            case 3:\n                return 3;\n"),
           InsertAfter(base, "                return 5;\n",
                       "            case 3:\n                return 6;\n"),
           ""},
      });
}

// Both sides declare one local in one method at different places: mcs
// rejects the local already defined in the scope (CS0128) and the one
// giving a different meaning to an outer one (CS0136), also across two
// sections of one switch, so both roads refuse; sibling blocks and lambda
// bodies are legal.
TEST(CSharpValidate, CountsTheLocalsOfEachBlock) {
  // Besides the method's own block there are two nested ones, the body of the `if` with d and the
  // body of the lambda with e. They are siblings, so one name may be declared in each of them.
  const std::string base =
      "class A\n{\n    int F(int x)\n    {\n        int a = 1;\n"
      "        string b = \"\";\n        if (x > 0)\n        {\n"
      "            int d = 2;\n        }\n"
      "        System.Func<int> g = () =>\n        {\n"
      "            int e = 3;\n            return e;\n        };\n"
      "        return a;\n    }\n}\n";
  // The sections of a switch have no braces and share one scope in C#: a local declared under
  // `case 1` is also known under `case 2`.
  const std::string sw =
      "class A\n{\n    int F(int x)\n    {\n        switch (x)\n        {\n"
      "            case 1:\n                return 1;\n            case 2:\n"
      "                return 2;\n        }\n        return 0;\n    }\n}\n";
  using testing_refusals::InsertAfter;
  // The first case hides the name twice: in ours c is the second variable of `int m = 0, c = 1;`,
  // in theirs it follows the nullable type `int?`. In the second case h is declared in the
  // method's block and again, as a const, in the block of the `if`; C# forbids that too, though
  // the blocks differ. The two k in the sibling blocks never share a scope.
  testing_refusals::ExpectRefusals(
      "A.cs",
      {
          {"a local after a and after b", base,
           InsertAfter(base, "        int a = 1;\n",
                       "        int m = 0, c = 1;\n"),
           InsertAfter(base, "        string b = \"\";\n",
                       "        int? c = null;\n"),
           "csharp: duplicate local \"c\""},
          {"an outer local and a nested block's", base,
           InsertAfter(base, "        int a = 1;\n", "        var h = 0;\n"),
           InsertAfter(base, "            int d = 2;\n",
                       "            const int h = 4;\n"),
           "csharp: duplicate local \"h\""},
          {"sibling blocks", base,
           InsertAfter(base, "            int d = 2;\n",
                       "            int k = 5;\n"),
           InsertAfter(base, "            int e = 3;\n",
                       "            int k = 6;\n"),
           ""},
          {"two sections of one switch", sw,
           InsertAfter(sw, "            case 1:\n",
                       "                int c = 1;\n"),
           InsertAfter(sw, "            case 2:\n",
                       "                int c = 2;\n"),
           "csharp: duplicate local \"c\""},
      });
}

// Both sides add one type parameter to one list, or one interface to one
// class's base list, at different places: mcs rejects the duplicate type
// parameter (CS0692) and the interface already listed (CS0528), so both
// roads refuse; one generic interface with two arguments, and one
// interface in two classes' lists, are legal.
TEST(CSharpValidate, CountsTypeParametersAndInterfacesOfEachDeclaration) {
  // Type parameters and base types stand on lines of their own, so each list takes an insert at
  // two places. ITag exists with and without a type parameter, and these are two different
  // interfaces. B gives a second base list for the case with two classes.
  const std::string base =
      "using System;\n\ninterface ITag {}\n\ninterface ITag<X> {}\n\nclass A<\n"
      "    T,\n    U> :\n    IDisposable,\n    ICloneable\n{\n"
      "    public void Dispose() {}\n\n    public object Clone() => this;\n"
      "}\n\nclass B :\n    IDisposable\n{\n    public void Dispose() {}\n}\n";
  using testing_refusals::InsertAfter;
  // The first case would give the list `V, T, V, U`, the second the bases ITag, IDisposable, ITag,
  // ICloneable. `global::ITag` names the same interface as ITag, so the two count as one and the
  // reason gives the short name. `ITag<int>` and `ITag<string>` are distinct types that one class
  // may implement together, so type arguments have to be part of the comparison.
  testing_refusals::ExpectRefusals(
      "A.cs", {
                  {"a class's type parameter after T and before it", base,
                   InsertAfter(base, "    T,\n", "    V,\n"),
                   InsertAfter(base, "class A<\n", "    V,\n"),
                   "csharp: duplicate type parameter \"V\""},
                  {"an interface after IDisposable and before it", base,
                   InsertAfter(base, "    IDisposable,\n", "    ITag,\n"),
                   InsertAfter(base, "U> :\n", "    ITag,\n"),
                   "csharp: duplicate base type \"ITag\""},
                  {"an interface with and without its namespace", base,
                   InsertAfter(base, "    IDisposable,\n", "    ITag,\n"),
                   InsertAfter(base, "U> :\n", "    global::ITag,\n"),
                   "csharp: duplicate base type \"ITag\""},
                  {"one generic interface with two arguments", base,
                   InsertAfter(base, "    IDisposable,\n", "    ITag<int>,\n"),
                   InsertAfter(base, "U> :\n", "    ITag<string>,\n"), ""},
                  {"one interface in two classes", base,
                   InsertAfter(base, "    IDisposable,\n", "    ITag,\n"),
                   InsertAfter(base, "class B :\n", "    ITag,\n"), ""},
              });
}

// Both sides add a local and a nested scope's variable of one name to one
// method at different places: mcs rejects a for's variable, a nested
// block's local, a catch's exception or a lambda's parameter that a local
// of the block around names, before it or after it (CS0136), and two
// locals of one block, a pattern's or an out argument's variable or a
// deconstruction's among them, or a constructor's parameter and its body's
// local (CS0128), so both roads refuse; two for loops' variables and one
// pattern's variable in two methods are legal.
TEST(CSharpValidate, CountsTheVariablesOfEachNestedScope) {
  // F offers a for loop with a variable and a block of its own, G a second method with its own
  // scope. The constructor has `: base()` between its parameters and its body, so the body has to
  // be matched to the list across it.
  const std::string base =
      "using System;\nusing System.Collections.Generic;\n\nclass A\n{\n"
      "    int F(object o, List<string> xs)\n    {\n        int a = 1;\n"
      "        string b = \"\";\n        for (int i = 0; i < 3; i++)\n"
      "        {\n            a += i;\n        }\n        return a;\n    }\n\n"
      "    int G(object o)\n    {\n        int d = 2;\n        return d;\n"
      "    }\n\n    A(\n        int p,\n        int r) : base()\n    {\n"
      "        p += r;\n    }\n}\n";
  // Anchors in F's outer block. Text put after a and text put after b are parted by the line that
  // declares b, so the two inserts don't touch the same place.
  const std::string a = "        int a = 1;\n",
                    b = "        string b = \"\";\n";
  // Starts with the loop's last statement and ends past its closing brace, so an insert lands in
  // F's own block. The statement alone as an anchor would put it inside the loop.
  const std::string after_for = "            a += i;\n        }\n";
  // The scope of k is this loop alone, which is why two such loops in a row are legal while a k in
  // the block around them is not.
  const std::string for_k =
      "        for (int k = 0; k < 2; k++)\n        {\n            a += k;\n"
      "        }\n";
  // A pattern variable in the condition of an `if` belongs to the block around the statement and
  // stays known after it. Two such conditions in one block therefore declare s twice.
  const std::string if_s =
      "        if (o is string s)\n        {\n            a = s.Length;\n"
      "        }\n";
  using testing_refusals::InsertAfter;
  // Order makes no difference to the rule: a k inside the loop collides with a k declared after
  // it, just as an outer k collides with a later loop's. The variables of `out var n` and `var (p,
  // q)` count as locals of the block, and a parameter q added to the constructor collides with a q
  // in its body. A lambda's pattern variable stays in the lambda, so its s and the s of a later
  // condition are accepted, whereas a lambda's parameter x and a local x are refused.
  testing_refusals::ExpectRefusals(
      "A.cs",
      {
          {"a local and a later for's variable", base,
           InsertAfter(base, a, "        int k = 0;\n"),
           InsertAfter(base, b, for_k), "csharp: duplicate local \"k\""},
          {"a nested block's local and a later local", base,
           InsertAfter(base, "            a += i;\n",
                       "            int k = i;\n"),
           InsertAfter(base, after_for, "        int k = 0;\n"),
           "csharp: duplicate local \"k\""},
          {"a catch's exception and a later local", base,
           InsertAfter(base, b,
                       "        try\n        {\n            a = 2;\n        }\n"
                       "        catch (Exception e)\n        {\n"
                       "            a = 3;\n        }\n"),
           InsertAfter(base, after_for, "        int e = 0;\n"),
           "csharp: duplicate local \"e\""},
          {"a lambda's parameter and a later local", base,
           InsertAfter(base, a, "        Func<int, int> h = x => x + 1;\n"),
           InsertAfter(base, b, "        int x = 0;\n"),
           "csharp: duplicate local \"x\""},
          {"one pattern's variable in two conditions", base,
           InsertAfter(base, a, if_s),
           InsertAfter(base, b,
                       "        if (o is string s)\n        {\n"
                       "            a = s.GetHashCode();\n        }\n"),
           "csharp: duplicate local \"s\""},
          {"an out argument's variable and a local", base,
           InsertAfter(base, a, "        int.TryParse(\"1\", out var n);\n"),
           InsertAfter(base, b, "        int n = 3;\n"),
           "csharp: duplicate local \"n\""},
          {"a deconstruction's variable and a local", base,
           InsertAfter(base, a, "        var (p, q) = (1, 2);\n"),
           InsertAfter(base, b, "        int p = 0;\n"),
           "csharp: duplicate local \"p\""},
          {"a constructor's parameter and a local", base,
           InsertAfter(base, "        int p,\n", "        int q,\n"),
           InsertAfter(base, "int r) : base()\n    {\n",
                       "        int q = 0;\n"),
           "csharp: duplicate local \"q\""},
          {"two for loops' variables", base, InsertAfter(base, a, for_k),
           InsertAfter(base, b,
                       "        for (int k = 0; k < 2; k++)\n        {\n"
                       "            a -= k;\n        }\n"),
           ""},
          {"a lambda's pattern variable and a condition's", base,
           InsertAfter(base, a,
                       "        Func<object, bool> f = p => p is string s && "
                       "s.Length > 0;\n"),
           InsertAfter(base, b, if_s), ""},
          {"one pattern's variable in two methods", base,
           InsertAfter(base, a, if_s),
           InsertAfter(base, "        int d = 2;\n",
                       "        if (o is string s)\n        {\n"
                       "            d = s.Length;\n        }\n"),
           ""},
      });
}

}  // namespace
}  // namespace vn::merge
